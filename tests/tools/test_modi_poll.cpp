// test_modi_poll.cpp: the poll built-in over modify logs written here by the log writer:
// rows of every action with their columns and SQL texts, the stored position and the next
// poll going on from it, a file switch, filters (and texts that are not one condition),
// row items without a table description under each "ignore_when_meta_err", explicit
// starts, LOB rows, the client's '.' and a cancelled session.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/settings.h"
#include "storage/file/mount.h"
#include "stmt/ddl_fixture.h"
#include "tools/modi_cat.h"
#include "tools/modi_log.h"
#include "tools/modi_log_test_hooks.h"
#include "tools/modi_poll.h"
#include "tools/modi_poll_test_hooks.h"
#include "cluster/membership/gather_nodes.h"
#include "tools/tools_init.h"
#include "txn/trans.h"

namespace {

using Bytes = std::string;

// Keeps the low 16 bits, lowest byte first. The record builders below rely on the wrap: -1 goes
// out as FF FF, the marker that ends an update or delete record.
void put16(Bytes& b, int v) {
    uint8_t x[2];
    put_u16le(x, uint16_t(v));
    b.append(reinterpret_cast<char*>(x), 2);
}
void put32(Bytes& b, int64_t v) {
    uint8_t x[4];
    put_u32le(x, uint32_t(v));
    b.append(reinterpret_cast<char*>(x), 4);
}
// Low half first, so the two calls make one little-endian 8-byte value: 0x0000000100000002 becomes
// 02 00 00 00 01 00 00 00.
void put64(Bytes& b, int64_t v) {
    put32(b, v & 0xFFFFFFFF);
    put32(b, int64_t(uint64_t(v) >> 32));
}

// One row as the client reads it: the twelve integer columns and the three byte columns.
struct Row {
    // In the order of the column description: 0 TRAN_ID, 1 ACTION, 2 PARTI_NO, 3 SRC_NID, 4 DB_ID,
    // 5 OBJ_ID, 6 DILIVER_TIME, 7 COMMIT_TIME, 8 FNO, 9 FPOS, 10 LOB_NUM, 11 DAT_LEN. The tests
    // index this array directly, so a new column shifts their numbers too.
    int64_t v[12];
    std::string data, sql, undo;
    int64_t tran() const { return v[0]; }
    int64_t action() const { return v[1]; }
    int64_t fno() const { return v[8]; }
    int64_t fpos() const { return v[9]; }
};
struct Answer {
    int cols = -1;  // -1: no column description
    std::vector<std::string> names;
    std::vector<int> types;
    std::vector<Row> rows;
    std::vector<std::string> messages;
};

// A reading cursor over the bytes sent to the client. It holds a reference, so the string must
// outlive it. Numbers are big-endian here, while the log records built above are little-endian.
struct Wire {
    const std::string& s;
    size_t p = 0;
    uint32_t u32() {
        EXPECT_LE(p + 4, s.size());
        uint32_t v = get_u32be(reinterpret_cast<const uint8_t*>(s.data() + p));
        p += 4;
        return v;
    }
    std::string lv() {
        uint32_t n = u32();
        std::string out = s.substr(p, n);
        p += n;
        return out;
    }
    // An integer column comes as a length and that many big-endian bytes. A 4-byte value needs its
    // sign extended by hand: FF FF FF FE accumulates to 4294967294 and the cast makes it -2. An
    // 8-byte value already fills the result, and an empty one gives 0.
    int64_t num() {
        std::string b = lv();
        int64_t v = 0;
        for (unsigned char c : b) v = v << 8 | c;
        if (b.size() == 4) v = int32_t(v);
        return v;
    }
};

// Splits the sent bytes into messages by their leading code: 'A' is the column description, 'R' a
// row, 'M' a text message. Without an 'A' the column count stays -1, which the tests use to prove
// that a call was refused before anything was described to the client.
Answer decode(const std::string& sent) {
    Answer a;
    Wire w{sent};
    while (w.p < sent.size()) {
        char code = sent[w.p++];
        if (code == 'A') {
            a.cols = int(w.u32());
            for (int i = 0; i < a.cols; i++) {
                a.names.push_back(w.lv());
                a.types.push_back(int(w.u32()));
                EXPECT_EQ(w.u32(), 0xFFFFFFFFu);
                EXPECT_EQ(w.u32(), 0u);
            }
        } else if (code == 'R') {
            Row r;
            for (int64_t& v : r.v) v = w.num();
            r.data = w.lv();
            r.sql = w.lv();
            r.undo = w.lv();
            a.rows.push_back(r);
        } else if (code == 'M') {
            a.messages.push_back(w.lv());
        } else {
            // An unknown code has no known length, so the next message cannot be found; the loop
            // ends here and keeps what was decoded so far.
            ADD_FAILURE() << "unexpected code " << code;
            break;
        }
    }
    return a;
}

constexpr int OBJ = 0x100020;     // the described table
// In decimal this is 1048609, the number spelled out in the filter text and in the expected
// message further down; change them together.
constexpr int UNKNOWN = 0x100021;  // a table the log never described

// Each test writes its own log through write() and reads it back through poll(). The settings that
// tests change are globals, so start() saves them and TearDown() puts them back.
struct ModiPollTest : DdlCataTest {
    int saved_retry = 0, saved_tries = 0, saved_ignore = 0;
    bool saved_supp = false;
    int64_t saved_pice = 0;
    ModiLog* log = nullptr;

    void start() override {
        DdlCataTest::start();
        saved_retry = modi_open_retry_ms;
        saved_tries = modi_next_file_tries;
        saved_pice = modi_pice_len;
        saved_ignore = g_ignore_when_meta_err;
        saved_supp = g_log_supplement;
        modi_open_retry_ms = 0;
        modi_next_file_tries = 2;
        // Large enough that a test's few small records stay in one file; the tests that need a
        // file switch lower it to 300 before their first write.
        modi_pice_len = 1 << 20;
        mkdir((root + "/MODI").c_str(), 0770);
        add_mount("/MODI", (root + "/MODI").c_str());
        modi_gather_num = 1;
        // Creates the subscriber that Call names by default; without it a poll ends with
        // ERR_SUBSCRIPTION_NOT_FOUND.
        EXPECT_EQ(in_trans([] {
                      OMVar args[2]{};
                      var_set_bytes(&args[0], "SUB", 3);
                      var_set_bytes(&args[1], "SYSDBA", 6);
                      bldin_create_subscriber(args, nullptr);
                  }),
                  0);
    }
    // The log goes first, while the settings and the directories of the base fixture are still in
    // place. Deleting it does nothing when the test wrote no record.
    void TearDown() override {
        delete log;
        test_modi_reset();
        modi_open_retry_ms = saved_retry;
        modi_next_file_tries = saved_tries;
        modi_pice_len = saved_pice;
        g_ignore_when_meta_err = saved_ignore;
        g_log_supplement = saved_supp;
        modi_gather_num = 0;
        DdlCataTest::TearDown();
    }

    // Opened at the first write and not in start(), so that a test can change settings such as the
    // piece size before the log is constructed.
    void open_log() {
        if (!log) log = new ModiLog(DB, 0, 0);
    }
    // Writes one record; its (fno, fpos).
    std::pair<int, int64_t> write(uint8_t act, int obj, const Bytes& data, int lob_num = 0, int64_t tran = 7) {
        open_log();
        ModiData* d = modi_alloc_item(int32_t(data.size()));
        d->head.tran_id = tran;
        d->head.action = act;
        d->head.src_nid = 1;
        d->head.db_id = DB;
        d->head.obj_id = obj;
        d->head.lob_num = int16_t(lob_num);
        d->head.dat_len = int32_t(data.size());
        // Microseconds with a tail of 999, so that rounding and truncation differ: the poll must
        // answer 5000 ms, not 5001.
        d->head.diliver_time = 5000999;
        d->head.commit_time = 6000999;
        memcpy(d->data(), data.data(), data.size());
        log->write_item(d);
        // The writer fills in the file number and offset, so they are read after write_item and
        // copied out before the item is freed.
        std::pair<int, int64_t> at{int(d->head.fno), int64_t(d->head.fpos)};
        modi_free_item(d);
        return at;
    }
    // CREATE of table T1 (a, b, c) of schema S.
    void describe() {
        Bytes d;
        std::string text = "SET SCHEMA TO S;CREATE TABLE T1 (a INT, b VARCHAR, c INT)";
        // A CREATE record is a 4-byte text length, the text, a 2-byte description length and the
        // description. Row records carry no column names, so the poll needs this description to
        // turn later rows of the table into SQL.
        put32(d, int64_t(text.size()));
        d += text;
        Bytes desc;
        put32(desc, DB);
        put32(desc, 1);
        put32(desc, OBJ);
        put16(desc, 2);
        desc += "T1";
        put16(desc, 3);
        const char* cols[] = {"a", "b", "c"};
        for (int i = 0; i < 3; i++) {
            put16(desc, i);
            put16(desc, 1);
            desc += cols[i];
        }
        // The description is built apart because its length stands before it. Here it is 33 bytes:
        // 12 for the three ids, 4 for the name, 2 for the column count and 5 for each of three
        // columns.
        put16(d, int(desc.size()));
        d += desc;
        write(MODI_ACT_CREATE, OBJ, d);
    }
    // The common start of row records: a 16-byte ROWID, here all 01 bytes, then the length and
    // text of the qualified table name. The ROWID shows up again in the undo text of the first
    // test.
    static Bytes head(const char* name) {
        Bytes b(16, '\x01');
        put16(b, int(strlen(name)));
        b += name;
        return b;
    }
    // After the column count, each column is a type, a length and the value's bytes. Length 0 is
    // the form for NULL, as column c has it, so b must not be empty here. For (1, "x") the record
    // is 24 + 8 + 5 + 4 = 41 bytes.
    static Bytes insert(int a, const char* b) {
        Bytes d = head("S.T1");
        put16(d, 3);
        put16(d, TYPE_I4);
        put16(d, 4);
        put32(d, a);
        put16(d, TYPE_CHAR);
        put16(d, int(strlen(b)));
        d += b;
        put16(d, TYPE_I4);
        put16(d, 0);
        return d;
    }
    // Three parts follow the head: the table's column count, the key columns that find the row,
    // and the changed columns with their new values. Entries start with the column number, since
    // not all columns are present: 0 is a, the key, and 1 is b.
    static Bytes update(int key, const char* b) {
        Bytes d = head("S.T1");
        put16(d, 3);
        put16(d, 1);
        put16(d, 0);
        put16(d, TYPE_I4);
        put16(d, 4);
        put32(d, key);
        put16(d, 1);
        put16(d, 1);
        put16(d, TYPE_CHAR);
        put16(d, int(strlen(b)));
        d += b;
        // Stands where the column count of the old row would be: this record carries no old
        // values.
        put16(d, -1);
        return d;
    }
    // Like the key part of an update, but with no table column count before it.
    static Bytes remove(int key) {
        Bytes d = head("S.T1");
        put16(d, 1);
        put16(d, 0);
        put16(d, TYPE_I4);
        put16(d, 4);
        put32(d, key);
        put16(d, -1);
        return d;
    }
    // A statement without a table description has an 8-byte pair, database and schema, in its
    // place; the length 8 in front sits where describe() writes its 33.
    static Bytes ddl(const std::string& text) {
        Bytes d;
        put32(d, int64_t(text.size()));
        d += text;
        put16(d, 8);
        put32(d, DB);
        put32(d, 1);
        return d;
    }

    struct Call {
        const char* subs = "SUB";
        int parti = 0;
        const char* filter = nullptr;
        int64_t budget = 1LL << 40;  // everything written, without waiting
        bool save = false;
        int64_t fno = -1;            // -1: NULL
        int64_t off = -1;            // -1: NULL
        // 0 returns both DATA and the SQL texts, 1 leaves DATA empty, 2 leaves SQL and SQL_UNDO
        // empty. Other values are refused.
        int mode = 0;
    };
    // Polls; the error number (0 when none) and the answer the client got.
    int poll(const Call& c, Answer* out, int* level = nullptr) {
        // Drops the bytes of earlier calls, so the decoded answer belongs to this poll alone.
        fs.sent.clear();
        int err = raised([&] {
            OMVar args[8]{};
            if (c.subs) var_set_bytes(&args[0], c.subs, uint32_t(strlen(c.subs)));
            var_set_fixed(&args[1], 4);
            args[1].val.i4 = c.parti;
            if (c.filter) var_set_bytes(&args[2], c.filter, uint32_t(strlen(c.filter)));
            var_set_i8(&args[3], c.budget);
            var_set_bool(&args[4], c.save ? 1 : 0);
            // An argument that is not set stays zeroed, which is how NULL is passed; a negative
            // file number or offset in Call therefore means NULL.
            if (c.fno >= 0) {
                var_set_fixed(&args[5], 4);
                args[5].val.i4 = int32_t(c.fno);
            }
            if (c.off >= 0) var_set_i8(&args[6], c.off);
            var_set_fixed(&args[7], 4);
            args[7].val.i4 = c.mode;
            OMVar result{};
            bldin_poll_modify_data(args, &result);
        }, level);
        *out = decode(fs.sent);
        // The answer is decoded after an error too, so a test can check what reached the client
        // before the poll failed.
        return err;
    }
    Answer poll_ok(const Call& c) {
        Answer a;
        EXPECT_EQ(poll(c, &a), 0);
        return a;
    }
    static std::vector<int64_t> actions(const Answer& a) {
        std::vector<int64_t> v;
        for (const Row& r : a.rows) v.push_back(r.action());
        return v;
    }
};

TEST_F(ModiPollTest, EveryActionComesBackWithItsColumnsAndSql) {
    describe();
    // The transaction number needs more than 32 bits, so a TRAN_ID cut to four bytes would fail
    // the comparison.
    auto ins = write(MODI_ACT_INSERT, OBJ, insert(1, "x"), 0, 0x1122334455LL);
    write(MODI_ACT_UPDATE, OBJ, update(1, "y"));
    write(MODI_ACT_DELETE, OBJ, remove(1));
    write(MODI_ACT_TRUNCATE, OBJ, ddl("SET SCHEMA TO S;TRUNCATE TABLE T1"));
    write(MODI_ACT_AUDIT, 0, ddl("AUDIT SELECT ON T1"));

    Answer a = poll_ok(Call{});
    ASSERT_EQ(a.cols, 15);
    const std::vector<std::string> names = {"TRAN_ID", "ACTION", "PARTI_NO", "SRC_NID", "DB_ID",
                                            "OBJ_ID", "DILIVER_TIME", "COMMIT_TIME", "FNO", "FPOS",
                                            "LOB_NUM", "DAT_LEN", "DATA", "SQL", "SQL_UNDO"};
    const std::vector<int> types = {6, 5, 5, 5, 5, 5, 13, 13, 5, 6, 5, 5, 33, 30, 30};
    EXPECT_EQ(a.names, names);
    EXPECT_EQ(a.types, types);
    ASSERT_EQ(actions(a), (std::vector<int64_t>{8, 1, 2, 3, 13, 15}));
    const Row& r = a.rows[1];
    EXPECT_EQ(r.tran(), 0x1122334455LL);
    EXPECT_EQ(r.v[2], 0);          // partition
    EXPECT_EQ(r.v[3], 1);          // source node
    EXPECT_EQ(r.v[4], DB);
    EXPECT_EQ(r.v[5], OBJ);
    EXPECT_EQ(r.v[6], 5000);       // microseconds to milliseconds, truncated
    EXPECT_EQ(r.v[7], 6000);
    EXPECT_EQ(r.fno(), ins.first);
    EXPECT_EQ(r.fpos(), ins.second);
    EXPECT_EQ(r.v[10], 0);
    EXPECT_EQ(r.v[11], int64_t(insert(1, "x").size()));
    EXPECT_EQ(r.data, insert(1, "x"));
    EXPECT_EQ(r.sql, "INSERT INTO \"S\".\"T1\" ( \"a\",\"b\",\"c\" ) VALUES (1,'x',null)");
    EXPECT_EQ(r.undo, "");  // no supplemental logging
    EXPECT_EQ(a.rows[0].sql, "SET SCHEMA TO S;CREATE TABLE T1 (a INT, b VARCHAR, c INT)");
    EXPECT_EQ(a.rows[2].sql, "UPDATE \"S\".\"T1\" SET \"b\"='y' WHERE \"a\"=1");
    EXPECT_EQ(a.rows[3].sql, "DELETE FROM \"S\".\"T1\" WHERE \"a\"=1");
    EXPECT_EQ(a.rows[4].sql, "SET SCHEMA TO S;TRUNCATE TABLE T1");
    EXPECT_EQ(a.rows[5].sql, "AUDIT SELECT ON T1");

    // with supplemental logging the insert's undo; mode 1 drops DATA, mode 2 the texts
    g_log_supplement = true;
    Call c;
    c.mode = 1;
    a = poll_ok(c);
    ASSERT_EQ(a.rows.size(), 6u);
    EXPECT_EQ(a.rows[1].data, "");
    // The log was written before the setting changed, so the undo text is made while polling. The
    // ROWID is in base64: three 01 bytes give AQEB, five times over, and the sixteenth gives AQ==.
    EXPECT_EQ(a.rows[1].undo, "DELETE FROM \"T1\" WHERE ROWID='AQEBAQEBAQEBAQEBAQEBAQ=='");
    c.mode = 2;
    a = poll_ok(c);
    EXPECT_EQ(a.rows[1].data, insert(1, "x"));
    EXPECT_EQ(a.rows[1].sql, "");
    EXPECT_EQ(a.rows[1].undo, "");
    // a budget of one byte gives exactly the first item
    c = Call{};
    c.budget = 1;
    EXPECT_EQ(actions(poll_ok(c)), (std::vector<int64_t>{8}));
}

TEST_F(ModiPollTest, SavedPositionLetsTheNextPollGoOnAcrossFiles) {
    modi_pice_len = 300;  // a few records per file
    describe();
    for (int i = 0; i < 4; i++) write(MODI_ACT_INSERT, OBJ, insert(i, "v"), 0, 100 + i);
    Call c;
    c.save = true;
    Answer a = poll_ok(c);
    ASSERT_EQ(a.rows.size(), 5u);
    std::vector<int64_t> files;
    for (const Row& r : a.rows) files.push_back(r.fno());
    EXPECT_GT(files.back(), 0) << "the items cross at least one file switch";
    int subs = get_subscriber_id("SUB");
    int64_t off = 0;
    // The stored position is the writer's own next write position, behind the last record, so the
    // following poll starts exactly at what is appended next.
    EXPECT_EQ(get_stream_pos(subs, 0, &off), int(log->fno));
    EXPECT_EQ(off, log->woff);

    // nothing new: an empty answer with its column description, the position unchanged
    a = poll_ok(c);
    EXPECT_EQ(a.cols, 15);
    EXPECT_TRUE(a.rows.empty());
    for (int i = 4; i < 8; i++) write(MODI_ACT_INSERT, OBJ, insert(i, "w"), 0, 100 + i);
    a = poll_ok(c);
    ASSERT_EQ(a.rows.size(), 4u);
    EXPECT_EQ(a.rows[0].tran(), 104);
    EXPECT_EQ(a.rows[3].tran(), 107);
    EXPECT_EQ(a.rows[3].sql, "INSERT INTO \"S\".\"T1\" ( \"a\",\"b\",\"c\" ) VALUES (7,'w',null)");
    // without save the position stays where it was
    write(MODI_ACT_INSERT, OBJ, insert(8, "z"), 0, 108);
    c.save = false;
    // Polled twice on purpose: if the first call had moved the position, the second would find
    // nothing.
    EXPECT_EQ(poll_ok(c).rows.size(), 1u);
    EXPECT_EQ(poll_ok(c).rows.size(), 1u);
}

TEST_F(ModiPollTest, FilterSelectsByHeaderAndRefusesAnythingButOneCondition) {
    describe();
    auto first = write(MODI_ACT_INSERT, OBJ, insert(1, "a"), 0, 1);
    write(MODI_ACT_INSERT, UNKNOWN, insert(2, "b"), 0, 2);
    write(MODI_ACT_INSERT, OBJ, insert(3, "c"), 0, 3);
    write(MODI_ACT_DELETE, OBJ, remove(3), 0, 4);
    // One insert below belongs to a table without a description; with 0 here it would fail the
    // poll instead of giving a row.
    g_ignore_when_meta_err = 1;
    // The comparison is strict, so the first insert itself drops out, and the action test removes
    // the CREATE and the delete: transactions 2 and 3 remain. The lower-case names also show that
    // column names match in either case.
    const std::string past = "action = 1 and fpos > " + std::to_string(first.second);
    struct Case {
        const char* filter;
        std::vector<int64_t> trans;
    } cases[] = {
        {past.c_str(), {2, 3}},
        {"OBJ_ID = 1048609", {2}},
        {"ACTION = 3 OR TRAN_ID = 2", {2, 4}},
        {"TRAN_ID IS NULL", {}},
        {"  ", {7, 1, 2, 3, 4}},  // blank: no filter (the CREATE is transaction 7)
    };
    for (const Case& k : cases) {
        Call c;
        c.filter = k.filter;
        Answer a = poll_ok(c);
        std::vector<int64_t> got;
        for (const Row& r : a.rows) got.push_back(r.tran());
        EXPECT_EQ(got, k.trans) << k.filter;
    }

    // refused before the column description goes out
    struct Bad {
        const char* filter;
        int err;
    } bad[] = {
        {"TRAN_ID + 1", ERR_MUST_BOOL},
        {"ACTION = 1; DROP TABLE T1", ERR_PARSE},
        {"ACTION = 1 ORDER BY 1", ERR_PARSE},
        {"ACTION IN (SELECT 1)", ERR_SYS_19245},
        {"NO_SUCH_COL = 1", -1},
    };
    for (const Bad& b : bad) {
        Call c;
        c.filter = b.filter;
        Answer a;
        int err = poll(c, &a);
        // An expected number of -1 accepts any error; it is used where the test does not fix which
        // one is raised.
        if (b.err > 0) EXPECT_EQ(err, b.err) << b.filter;
        else EXPECT_NE(err, 0) << b.filter;
        EXPECT_EQ(a.cols, -1) << b.filter;
    }
}

TEST_F(ModiPollTest, RowItemsWithoutDescriptionFollowTheSetting) {
    describe();
    write(MODI_ACT_INSERT, UNKNOWN, insert(1, "a"), 0, 1);
    write(MODI_ACT_INSERT, OBJ, insert(2, "b"), 0, 2);
    Answer a;
    // With 0 a row that cannot be described fails the whole poll.
    g_ignore_when_meta_err = 0;
    EXPECT_EQ(poll(Call{}, &a), ERR_GENERIC_ERROR);

    // With 1 the row still goes out with its DATA, but with an empty SQL text, and a message names
    // the table.
    g_ignore_when_meta_err = 1;
    a = poll_ok(Call{});
    ASSERT_EQ(a.rows.size(), 3u);
    EXPECT_EQ(a.rows[1].tran(), 1);
    EXPECT_EQ(a.rows[1].data, insert(1, "a"));
    EXPECT_EQ(a.rows[1].sql, "");
    ASSERT_EQ(a.messages.size(), 1u);
    EXPECT_EQ(a.messages[0].substr(0, 41), "table meta info not found,tabid=1048609 p");

    // With 2 the row is left out, and the message is still sent.
    g_ignore_when_meta_err = 2;
    a = poll_ok(Call{});
    EXPECT_EQ(actions(a), (std::vector<int64_t>{8, 1}));
    EXPECT_EQ(a.rows[1].tran(), 2);
    EXPECT_EQ(a.messages.size(), 1u);

    // DATA only needs no description
    Call c;
    // The setting is still 2, which dropped the row a moment ago; it comes back now because no SQL
    // text has to be built.
    c.mode = 2;
    a = poll_ok(c);
    EXPECT_EQ(a.rows.size(), 3u);
    EXPECT_TRUE(a.messages.empty());
}

TEST_F(ModiPollTest, ExplicitStartsAndRefusedCalls) {
    modi_pice_len = 300;
    describe();
    auto second = write(MODI_ACT_INSERT, OBJ, insert(1, "a"), 0, 1);
    for (int i = 2; i < 6; i++) write(MODI_ACT_INSERT, OBJ, insert(i, "a"), 0, i);
    ASSERT_GT(log->fno, 0u);
    // Directory and file names carry their numbers as eight hexadecimal digits, so the buffer
    // below needs nine bytes with the terminator.
    std::string file0 = root + "/MODI/DB" + [] {
        char b[9];
        snprintf(b, sizeof b, "%08X", DB);
        return std::string(b);
    }() + "/DB_00000000_00000000.DMF";
    struct stat st;
    ASSERT_EQ(stat(file0.c_str(), &st), 0);
    int64_t eof_at = int64_t(st.st_size) - MODI_HEAD_SIZE;  // file 0's end record, past the piece size
    ASSERT_GE(eof_at, 300);

    Call c;
    c.fno = 0;
    c.off = second.second;
    EXPECT_EQ(poll_ok(c).rows.front().tran(), 1);
    // The end record is a valid place to start: it yields no row itself, and the poll goes on with
    // file 1.
    c.off = eof_at;
    Answer a = poll_ok(c);
    ASSERT_FALSE(a.rows.empty());
    EXPECT_EQ(a.rows.front().fno(), 1);
    c.fno = log->fno;
    c.off = log->woff;  // the end of what is written
    a = poll_ok(c);
    EXPECT_EQ(a.cols, 15);
    EXPECT_TRUE(a.rows.empty());

    struct Bad {
        const char* what;
        Call call;
        int err;
    } bad[] = {
        {"offset inside a record",
         [&] {
             Call k;
             k.fno = 0;
             k.off = second.second + 3;
             return k;
         }(),
         ERR_BAD_FUNC_ARG},
        {"offset past the file",
         [&] {
             Call k;
             k.fno = 0;
             k.off = st.st_size + 60;
             return k;
         }(),
         ERR_BAD_FUNC_ARG},
        {"file not there",
         [] {
             Call k;
             k.fno = 99;
             k.off = 0;
             return k;
         }(),
         ERR_OPEN_FILE},
        {"unknown subscriber",
         [] {
             Call k;
             k.subs = "NOBODY";
             return k;
         }(),
         ERR_SUBSCRIPTION_NOT_FOUND},
        {"no subscriber",
         [] {
             Call k;
             k.subs = nullptr;
             return k;
         }(),
         ERR_BAD_FUNC_ARG},
        {"partition out of range",
         [] {
             Call k;
             k.parti = 256;
             return k;
         }(),
         ERR_BAD_FUNC_ARG},
        {"mode out of range",
         [] {
             Call k;
             k.mode = 3;
             return k;
         }(),
         ERR_BAD_FUNC_ARG},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(poll(b.call, &a), b.err) << b.what;
        EXPECT_EQ(a.cols, -1) << b.what;
    }
    // the missing file is named by its real path
    poll(bad[2].call, &a);
    // File 99 is 63 in hexadecimal. The call is taken from the table by its index, so the
    // missing-file case must stay third.
    EXPECT_NE(std::string(_curr_thd->err_text).find("/DB_00000000_00000063.DMF,0 "), std::string::npos)
        << _curr_thd->err_text;

    _curr_thd->trig_depth = 1;
    EXPECT_EQ(poll(Call{}, &a), ERR_TRIG_NO_DDL);
    _curr_thd->trig_depth = 0;
}

TEST_F(ModiPollTest, LobReferencesComeBackAsRowsOfTheirOwn) {
    describe();
    Bytes lob = "large object bytes";
    auto at = write(MODI_ACT_LOB, OBJ, lob, 0, 9);
    Bytes d = insert(1, "x");
    // A LOB reference follows the row's data: a 4-byte length, a 4-byte file number and an 8-byte
    // offset. The item's LOB number, 1 in the write below, tells how many follow.
    put32(d, int64_t(lob.size()));
    put32(d, at.first);
    put64(d, at.second);
    write(MODI_ACT_INSERT, OBJ, d, 1, 9);
    Answer a = poll_ok(Call{});
    // The LOB record was written before the insert, yet its row comes after it: it is sent when
    // the insert's reference is followed, and not at its own place in the log.
    ASSERT_EQ(actions(a), (std::vector<int64_t>{8, 1, 4}));
    EXPECT_EQ(a.rows[1].sql, "INSERT INTO \"S\".\"T1\" ( \"a\",\"b\",\"c\" ) VALUES (1,'x',null)");
    const Row& l = a.rows[2];
    EXPECT_EQ(l.tran(), 9);
    EXPECT_EQ(l.fpos(), at.second);
    EXPECT_EQ(l.v[10], 1);
    EXPECT_EQ(l.v[11], int64_t(lob.size()));
    EXPECT_EQ(l.data, lob);
    EXPECT_EQ(l.sql, "");
    // The record itself was written with a time that would read 5000, so a value this large can
    // only come from the clock.
    EXPECT_GT(l.v[6], 1000000000000LL);  // this server's time, in milliseconds

    // a reference that does not lead to its LOB record is refused
    Bytes wrong = insert(2, "y");
    put32(wrong, int64_t(lob.size()));
    put32(wrong, at.first);
    put64(wrong, at.second + 1);
    write(MODI_ACT_INSERT, OBJ, wrong, 1, 10);
    EXPECT_EQ(poll(Call{}, &a), ERR_GENERIC_ERROR);
}

// The second insert refers to a LOB that is not there, so the poll fails partway through that
// item. The stored position must then be the start of this item: any later and the change would be
// lost to the subscriber, any earlier and the first insert would be sent twice.
TEST_F(ModiPollTest, PositionsStoredOnTheWayNeverPassAnUnsentChange) {
    describe();
    write(MODI_ACT_INSERT, OBJ, insert(1, "a"), 0, 1);
    auto bad = write(MODI_ACT_INSERT, OBJ, [] {
        Bytes d = insert(2, "b");
        put32(d, 5);
        put32(d, 0);
        put64(d, 3);  // no LOB record there
        return d;
    }(), 1, 2);
    int64_t saved = modi_poll_save_bytes;
    modi_poll_save_bytes = 1;  // a position after every item
    Call c;
    c.save = true;
    Answer a;
    EXPECT_EQ(poll(c, &a), ERR_GENERIC_ERROR);
    modi_poll_save_bytes = saved;
    int64_t off = 0;
    EXPECT_EQ(get_stream_pos(get_subscriber_id("SUB"), 0, &off), bad.first);
    EXPECT_EQ(off, bad.second) << "the item whose rows did not all go out is read again";
    // The second poll fails at the same item, but the insert's own row goes out before its LOB is
    // looked up, so the first row received is transaction 2.
    EXPECT_EQ(poll(c, &a), ERR_GENERIC_ERROR);
    ASSERT_FALSE(a.rows.empty());
    EXPECT_EQ(a.rows.front().tran(), 2);
}

// The poll stores positions through writers that commit the caller's transaction: it is
// refused while that transaction holds uncommitted changes, which stay as they were.
TEST_F(ModiPollTest, RefusedWhileTheCallersTransactionHoldsChanges) {
    describe();
    write(MODI_ACT_INSERT, OBJ, insert(1, "a"), 0, 1);
    Call c;
    c.save = true;
    // Both rounds open a transaction in the same way; the count of changes alone decides between
    // refusal and success.
    for (int changes : {1, 0}) {
        SCOPED_TRACE(changes);
        begin_trans(false, false);
        TransCtl* t = _curr_thd->trans;
        // The count is set by hand and no row is changed; it is cleared again before the abort.
        t->modify_count = changes;
        // Kept to tell the untouched transaction from one that was committed and replaced by a new
        // active one.
        const uint64_t id = t->trans_id;
        Answer a;
        int err = poll(c, &a);
        if (changes) {
            EXPECT_EQ(err, ERR_TRAN_CANNOT_END);
            EXPECT_EQ(a.cols, -1) << "refused before anything was sent";
            EXPECT_TRUE(_curr_thd->trans->active);
            EXPECT_EQ(_curr_thd->trans->trans_id, id) << "not committed";
            _curr_thd->trans->modify_count = 0;
        } else {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(a.rows.size(), 2u);
        }
        abort_trans(nullptr);
    }
}

// Counts how often the poll read from the client. The replaced operations are plain functions, so
// the counter has to live outside the test.
int g_dots = 0;
int dot_test_in(DBC*) { return 1; }
int dot_read(DBC*, void* b, int n) {
    g_dots++;
    memset(b, '.', size_t(n));
    return n;
}

// The first half stops a poll that has no budget through client input, the second through the
// session's kill flag. Without a working stop either call would wait for new changes and the test
// would hang.
TEST_F(ModiPollTest, WaitingPollEndsAtTheClientsDotOrWhenCancelled) {
    describe();
    for (int i = 0; i < 250; i++) write(MODI_ACT_INSERT, OBJ, insert(i, "v"), 0, i);
    // A copy of the operations with two entries replaced. It lives on this stack frame, so the
    // saved pointer must be put back before the test ends.
    DBCOps ops = *fs.dbc.ops;
    const DBCOps* saved = fs.dbc.ops;
    ops.test_in = dot_test_in;
    ops.read = dot_read;
    fs.dbc.ops = &ops;
    g_dots = 0;
    Call c;
    c.budget = 0;  // no budget: waits for changes until told to stop
    Answer a = poll_ok(c);
    fs.dbc.ops = saved;
    // Input is pending from the start and 251 items are in the log, yet 200 rows go out before the
    // single read: the poll looks at the client after a batch of rows, not after each one.
    EXPECT_EQ(a.rows.size(), 200u);
    EXPECT_EQ(g_dots, 1);

    // a cancelled session ends the wait at the end of the data
    c.fno = log->fno;
    // Starting behind the last record leaves nothing to send, so the poll goes straight to
    // waiting, where it must notice the flag.
    c.off = log->woff;
    _curr_thd->kill_flag = 101;
    int level = 0;
    EXPECT_EQ(poll(c, &a, &level), ERR_ABORT);
    EXPECT_EQ(level, ERR_LVL_ABORT);
    // Raising the error also uses up the flag, so the next statement of the session is not
    // cancelled as well.
    EXPECT_EQ(_curr_thd->kill_flag, 0);
}

}  // namespace
