// test_snapshot_refresh.cpp: snapshot refresh against a fake linked server that answers
// from a script: the complete form reads every source before it replaces the rows (a
// source that cannot be read raises and the table keeps its rows), the incremental form
// sends the positions, applies "+" and "-" records through the key index, moves the
// positions only after a whole answer applied, and the next start time computed in one
// step.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/schema_objects/snapshot.h"
#include "core/err_names.h"
#include "net/dblink.h"
#include "stmt/ddl_alter_fixture.h"
#include "storage/btree/btidx.h"
#include "tools/snapshot_refresh.h"
#include "types/composite/composite.h"
#include "types/lob/lob.h"

namespace {

// One scripted cell: an integer, a text, or NULL.
struct Cell {
    enum { INT, TEXT, NUL, LOB } kind;
    int i;
    std::string s;
};
Cell I(int v) { return {Cell::INT, v, ""}; }
Cell S(const char* v) { return {Cell::TEXT, 0, v}; }
Cell N() { return {Cell::NUL, 0, ""}; }
Cell L(const std::string& v) { return {Cell::LOB, 0, v}; }

// What the fake server answers, per query text prefix: column types (by name), rows, the
// reported positions; and what it was sent.
struct Script {
    bool ok = true;  // false: an error answer
    std::vector<std::string> types;
    std::vector<std::vector<Cell>> rows;
    uint64_t trans_pos = 0, sync_pos = 0;
};
struct Peer {
    static inline bool login_ok = true;
    static inline bool seal_ok = true;  // the sealed password opens
    static inline Script answer;
    static inline std::vector<std::string> sent;
};

class ScriptResult : public LinkResult {
public:
    explicit ScriptResult(const Script& s) : s(s) {
        const size_t n = std::max<size_t>(s.types.size(), 1);
        rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * n));
        rec->kind = RECORD_KIND;
        rec->n_cols = int16_t(s.types.size());
    }
    ~ScriptResult() override {
        for (int i = 0; i < rec->n_cols; i++) var_clear(&rec->cols[i]);
        mc_free(rec);
    }
    Record* GetNextRecord() override {
        if (!s.ok || next >= s.rows.size()) return nullptr;
        const std::vector<Cell>& r = s.rows[next++];
        for (int i = 0; i < rec->n_cols; i++) {
            OMVar* c = &rec->cols[i];
            var_clear(c);
            const Cell& v = r[size_t(i)];
            if (v.kind == Cell::INT) {
                var_set_fixed(c, 4);
                c->val.i4 = v.i;
            } else if (v.kind == Cell::TEXT) {
                var_set_bytes(c, v.s.data(), uint32_t(v.s.size()));
            } else if (v.kind == Cell::LOB) {
                lob_make_owned(c, v.s.data(), uint32_t(v.s.size()), 0);  // as a link answer holds one
            }
        }
        return rec;
    }
    int GetFieldNumber() override { return int(s.types.size()); }
    const char* GetColName(int i) override { return i == 0 ? "#F" : "C"; }
    const char* GetColTypeName(int i) override { return s.types[size_t(i)].c_str(); }
    int32_t GetColPreciScale(int) override { return 0; }
    int GetEffectNum() override { return 1; }
    int GetResultType() override { return 2; }
    const char* GetErrInfo() override { return nullptr; }
    bool ResultIsOk() override { return s.ok; }
    uint64_t GetSyncTransPos() override { return s.trans_pos; }
    uint64_t GetSyncPos() override { return s.sync_pos; }

private:
    Script s;
    size_t next = 0;
    Record* rec;
};

class ScriptSession : public LinkSession {
public:
    bool Login(const char*, uint16_t, const char*, const char*, const char*, const char*) override {
        return Peer::login_ok;
    }
    LinkResult* DirectExcute(const char* sql) override {
        Peer::sent.push_back(sql);
        return new ScriptResult(Peer::answer);
    }
};

LinkSession* script_session(int) { return new ScriptSession(); }
char* clear_password(const char* sealed) {
    if (!Peer::seal_ok) om_raise2(ERR_LVL_ERROR, ERR_BAD_DECRYPT_PASSWORD);  // as the link layer refuses it
    return mc_strdup(curr_mem(), sealed ? sealed : "");
}
const LinkSessionOps script_ops = {script_session, clear_password};

struct SnapRefreshTest : AlterDdlTest {
    int saved_db = 0;
    std::string int_t, char_t;  // the type names of the table's two columns
    void start() override {
        AlterDdlTest::start();
        saved_db = _curr_thd->db_id;
        _curr_thd->db_id = DB;
        link_session_ops = &script_ops;
        Peer::login_ok = true;
        Peer::seal_ok = true;
        Peer::answer = Script{};
        Peer::sent.clear();
        ASSERT_EQ(run("CREATE TABLE S (ID INTEGER NOT NULL, V VARCHAR(20))"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE UNIQUE INDEX S_ID ON S(ID)"), 0) << _curr_thd->err_text;
        Table* t = table("S");
        int_t = t->fields[0].type->name;
        char_t = t->fields[1].type->name;
        ASSERT_EQ(in_trans([] {
                      std::string c = "SYSTEM@127.0.0.1:5139";
                      reg_db_link(DB, "L1", c.data(), "U1", "pw", nullptr, 0);
                  }),
                  0);
    }
    void TearDown() override {
        link_session_ops = &link_session_ops_default;
        _curr_thd->db_id = saved_db;
        AlterDdlTest::TearDown();
    }
    // A snapshot "SN" of the table (S by default) with one source per link, each asking
    // "SELECT * FROM <table>"; its id.
    int snapshot(int mode, int64_t start, int period, const std::vector<const char*>& links, const char* tab = "S") {
        int id = 0;
        std::string q = std::string("SELECT * FROM ") + tab;
        EXPECT_EQ(in_trans([&] {
                      id = reg_snapshot(DB, 1, const_cast<char*>("SN"), id_of(tab), start, period, mode);
                      for (const char* l : links) reg_snap_source(DB, id, const_cast<char*>(l), q.data());
                  }),
                  0);
        return id;
    }
    static void put_rows(const std::vector<std::pair<int, const char*>>& rows) {
        Table* t = table("S");
        for (auto& [id, v] : rows) {
            Record* r = new_sys_record(t);
            var_set_fixed(&r->cols[0], 4);
            r->cols[0].val.i4 = id;
            var_set_bytes(&r->cols[1], v, uint32_t(strlen(v)));
            insert_table_row(t, r, 0);
        }
    }
    // The rows of S as "id:v", sorted.
    // Each read stands for a statement of its own, numbered as the request handler numbers
    // them: a statement does not read what its own command wrote.
    static void next_statement() {
        if (_curr_thd->trans) _curr_thd->trans->cmd_num++;
    }
    static Strs rows() {
        next_statement();
        Strs out;
        CScan s(0, table("S"), nullptr, nullptr, false);
        if (s.begin())
            while (s.next()) {
                char* v = get_field_str(&s, "V");
                out.push_back(std::to_string(get_field_i4(&s, "ID")) + ":" + (v ? v : "null"));
            }
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::pair<int64_t, int64_t> positions(int id) {
        next_statement();
        OMVar k = i4(id);
        CScan s(0, tab(SYSTAB_SNAPSRCS), "SNAPSHOT_ID", &k, false);
        if (!s.begin() || !s.next()) return {-99, -99};
        return {get_field_i8(&s, "LAST_TRANS_ID"), get_field_i8(&s, "LAST_SYNC_POS")};
    }
    static void set_positions(int id, int64_t trans, int64_t sync) {
        OMVar k = i4(id);
        Table* t = tab(SYSTAB_SNAPSRCS);
        CScan s(0, t, "SNAPSHOT_ID", &k, true);
        ASSERT_TRUE(s.begin() && s.next());
        Record* r = new_sys_record(t);
        set_field_i8(r, t, "LAST_TRANS_ID", trans);
        set_field_i8(r, t, "LAST_SYNC_POS", sync);
        s.update(r);
    }
    static int64_t start_of(int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_SNAPSHOTS), "SNAPSHOT_ID", &k, false);
        return s.begin() && s.next() ? get_field_i8(&s, "START_T") : -1;
    }
    int refresh() { return in_trans([] { do_snapshot(DB); }); }
};

TEST_F(SnapRefreshTest, CompleteRefreshReplacesTheRowsAndMovesTheStart) {
    committed([] { put_rows({{9, "old"}}); });
    const int id = snapshot(0, 1000, 10, {"L1"});
    Peer::answer.types = {int_t, char_t};
    Peer::answer.rows = {{I(1), S("a")}, {I(2), N()}};
    const int64_t before = get_sys_time();
    ASSERT_EQ(refresh(), 0) << _curr_thd->err_text;
    EXPECT_EQ(rows(), (Strs{"1:a", "2:null"}));
    ASSERT_EQ(Peer::sent.size(), 1u);
    EXPECT_EQ(Peer::sent[0], "SELECT * FROM S") << "the complete form sends the query unchanged";
    const int64_t next = start_of(id);
    EXPECT_GT(next, before);
    EXPECT_EQ((next - 1000) % 10, 0);
}

TEST_F(SnapRefreshTest, ACompleteSourceThatCannotBeReadRaisesAndTheTableKeepsItsRows) {
    committed([] { put_rows({{9, "old"}}); });
    struct {
        const char* what;
        std::vector<const char*> links;
        bool login_ok;
        bool answer_ok;
        bool types_match;
        int error;
    } cases[] = {
        {"no such link after a good source", {"L1", "NOLINK"}, true, true, true, ERR_DBLINK_EXIST},
        {"a refused login", {"L1"}, false, true, true, ERR_REMOTE_CONNECT},
        {"an error answer", {"L1"}, true, false, true, ERR_REMOTE_CONNECT},
        {"columns that do not match", {"L1"}, true, true, false, ERR_VAL_NUM},
    };
    for (auto& c : cases) {
        const int id = snapshot(0, 1000, 10, c.links);
        Peer::login_ok = c.login_ok;
        Peer::answer.ok = c.answer_ok;
        Peer::answer.types = c.types_match ? std::vector<std::string>{int_t, char_t} : std::vector<std::string>{int_t};
        Peer::answer.rows = {{I(1), S("a")}};
        if (!c.types_match) Peer::answer.rows = {{I(1)}};
        EXPECT_EQ(refresh(), c.error) << c.what;
        EXPECT_EQ(rows(), (Strs{"9:old"})) << c.what;
        EXPECT_EQ(start_of(id), 1000) << c.what;
        ASSERT_EQ(in_trans([] { drop_snapshot(DB, "SN"); }), 0);
    }
}

// Rows that cannot be stored (here the same key from two sources) fail the refresh after
// the old rows went: rolling the caller's transaction back brings them back.
TEST_F(SnapRefreshTest, ACompleteRefreshThatFailsWhileStoringIsUndoneByARollback) {
    committed([] { put_rows({{9, "old"}}); });
    snapshot(0, 1000, 10, {"L1", "L1"});
    Peer::answer.types = {int_t, char_t};
    Peer::answer.rows = {{I(1), S("a")}};
    EXPECT_EQ(refresh(), ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(rows(), (Strs{"9:old"}));
}

TEST_F(SnapRefreshTest, IncrementalRefreshAppliesTheChangesAfterThePositions) {
    committed([] { put_rows({{1, "a"}, {2, "b"}}); });
    const int id = snapshot(SNAP_REFRESH_FAST, 1000, 10, {"L1"});
    committed([&] { set_positions(id, -5, 7); });
    Peer::answer.types = {char_t, int_t, char_t};
    Peer::answer.rows = {
        {S("+"), I(1), S("A")},  // the row of key 1 updated
        {S("+"), I(3), S("c")},  // inserted
        {S("+"), I(3), S("C")},  // the same key again: updates what the first inserted
        {S("-"), I(2), S("b")},  // deleted
        {S("-"), I(7), S("x")},  // a key the snapshot does not hold
        {S("?"), I(8), S("y")},  // unknown action: passed over
        {N(), I(9), S("z")},     // no action: passed over
    };
    Peer::answer.trans_pos = 100;
    Peer::answer.sync_pos = 200;
    ASSERT_EQ(refresh(), 0) << _curr_thd->err_text;
    ASSERT_EQ(Peer::sent.size(), 1u);
    EXPECT_EQ(Peer::sent[0], "SELECT * FROM S FOR SNAPSHOT OF 0 AFTER  -5 START AT 7");
    EXPECT_EQ(rows(), (Strs{"1:A", "3:C"}));
    EXPECT_EQ(positions(id), (std::pair<int64_t, int64_t>{100, 200}));

    // an answer without positions sets both to 0: the next refresh asks for everything
    Peer::answer.rows = {{S("+"), I(4), S("d")}};
    Peer::answer.trans_pos = Peer::answer.sync_pos = 0;
    ASSERT_EQ(refresh(), 0) << _curr_thd->err_text;
    EXPECT_EQ(Peer::sent.back(), "SELECT * FROM S FOR SNAPSHOT OF 0 AFTER  100 START AT 200");
    EXPECT_EQ(rows(), (Strs{"1:A", "3:C", "4:d"}));
    EXPECT_EQ(positions(id), (std::pair<int64_t, int64_t>{0, 0}));
}

TEST_F(SnapRefreshTest, AnIncrementalApplyErrorKeepsThePositionsAndUnreadableSourcesAreSkipped) {
    const int id = snapshot(SNAP_REFRESH_FAST, 1000, 10, {"L1"});
    committed([&] { set_positions(id, 10, 20); });
    Peer::answer.types = {char_t, int_t, char_t};
    Peer::answer.rows = {{S("+"), I(1), S("a")}, {S("+"), N(), S("bad")}, {S("+"), I(2), S("b")}};
    Peer::answer.trans_pos = 100;
    Peer::answer.sync_pos = 200;
    ASSERT_EQ(refresh(), 0) << _curr_thd->err_text;
    EXPECT_EQ(rows(), Strs{}) << "the source's answer is taken back whole; the rest is drained";
    EXPECT_EQ(positions(id), (std::pair<int64_t, int64_t>{10, 20}));

    // a row a second unique index refuses takes back the rows applied before it too: the
    // table matches the positions it keeps
    committed([] { put_rows({{5, "e"}}); });
    ASSERT_EQ(run("CREATE UNIQUE INDEX S_V ON S(V)"), 0) << _curr_thd->err_text;
    Peer::answer.rows = {{S("+"), I(1), S("a")}, {S("+"), I(6), S("e")}};
    ASSERT_EQ(refresh(), 0) << _curr_thd->err_text;
    EXPECT_EQ(rows(), (Strs{"5:e"}));
    EXPECT_EQ(positions(id), (std::pair<int64_t, int64_t>{10, 20}));

    // an answer whose columns do not follow the action column, and a refused login: the
    // source keeps its positions
    Peer::answer.rows = {};
    Peer::answer.types = {int_t, char_t};
    ASSERT_EQ(refresh(), 0);
    Peer::answer.types = {char_t, int_t, char_t};
    Peer::login_ok = false;
    ASSERT_EQ(refresh(), 0);
    EXPECT_EQ(positions(id), (std::pair<int64_t, int64_t>{10, 20}));
    // a stored password that no longer opens fails the refresh and moves nothing
    Peer::login_ok = true;
    Peer::seal_ok = false;
    ASSERT_EQ(refresh(), ERR_BAD_DECRYPT_PASSWORD);
    EXPECT_EQ(positions(id), (std::pair<int64_t, int64_t>{10, 20}));
}

// Large objects arrive owned by the answer's cell, which the next record reuses: the
// stored rows keep their own copies.
TEST_F(SnapRefreshTest, LargeObjectsOfBothFormsAreStoredWhole) {
    ASSERT_EQ(run("CREATE TABLE LB (ID INTEGER NOT NULL, C CLOB)"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE UNIQUE INDEX LB_ID ON LB(ID)"), 0) << _curr_thd->err_text;
    Table* t = table("LB");
    const std::string clob_t = t->fields[1].type->name;
    const std::string big(20000, 'q');
    auto stored = [] {
        Strs out;
        CScan s(0, table("LB"), nullptr, nullptr, false);
        if (s.begin())
            while (s.next()) {
                std::string v = "null";
                const int c = get_field_no(table("LB"), "C");
                if (const Blob* b = lob_desc(&s.cur[c])) {
                    OMVar bytes{};
                    const uint32_t n = load_lob_data(b, &bytes);
                    v.assign(static_cast<const char*>(var_data(&bytes)), n);
                    var_clear(&bytes);
                }
                out.push_back(std::to_string(get_field_i4(&s, "ID")) + ":" +
                              (v.size() > 20 ? std::to_string(v.size()) + "x" + v.substr(0, 1) : v));
            }
        std::sort(out.begin(), out.end());
        return out;
    };
    snapshot(0, 1000, 10, {"L1"}, "LB");
    Peer::answer.types = {int_t, clob_t};
    Peer::answer.rows = {{I(1), L("first")}, {I(2), L(big)}};
    ASSERT_EQ(refresh(), 0) << _curr_thd->err_text;
    EXPECT_EQ(stored(), (Strs{"1:first", "2:20000xq"}));

    ASSERT_EQ(in_trans([] { drop_snapshot(DB, "SN"); }), 0);
    snapshot(SNAP_REFRESH_FAST, 1000, 10, {"L1"}, "LB");
    Peer::answer.types = {char_t, int_t, clob_t};
    Peer::answer.rows = {{S("+"), I(1), L("changed")}, {S("+"), I(3), L("new")}};
    ASSERT_EQ(refresh(), 0) << _curr_thd->err_text;
    EXPECT_EQ(stored(), (Strs{"1:changed", "2:20000xq", "3:new"}));
}

TEST_F(SnapRefreshTest, MissingTableOrKeyIndexEndsTheRefresh) {
    ASSERT_EQ(in_trans([] { reg_snapshot(DB, 1, const_cast<char*>("GONE"), 0x7ABCDE, 1000, 10, 0); }), 0);
    EXPECT_EQ(refresh(), ERR_ID_TAB_NO_EXIST);
    ASSERT_EQ(in_trans([] { drop_snapshot(DB, "GONE"); }), 0);

    ASSERT_EQ(run("CREATE TABLE NK (ID INTEGER, V VARCHAR(20))"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE INDEX NK_ID ON NK(ID)"), 0) << _curr_thd->err_text;
    ASSERT_EQ(in_trans([&] { reg_snapshot(DB, 1, const_cast<char*>("NK"), id_of("NK"), 1000, 10, 1); }), 0);
    EXPECT_EQ(refresh(), ERR_SNAPSHOT_NO_UNIQUE_INDEX);
}

TEST_F(SnapRefreshTest, KeyIndexChoice) {
    ASSERT_EQ(run("CREATE TABLE K (A INTEGER NOT NULL, B INTEGER NOT NULL, C INTEGER NOT NULL)"), 0);
    ASSERT_EQ(run("CREATE UNIQUE INDEX K_AB ON K(A, B)"), 0);
    ASSERT_EQ(run("CREATE UNIQUE INDEX K_C ON K(C)"), 0);
    ASSERT_EQ(run("CREATE UNIQUE INDEX K_B ON K(B)"), 0);
    Index* idx = choose_snap_index(table("K"));
    ASSERT_NE(idx, nullptr);
    EXPECT_STREQ(idx->name, "K_C") << "fewer keys score higher; the earlier wins a tie";
    ASSERT_EQ(run("CREATE TABLE P (A INTEGER NOT NULL, B INTEGER NOT NULL, C INTEGER NOT NULL, PRIMARY KEY (A, B))"), 0)
        << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE UNIQUE INDEX P_C ON P(C)"), 0);
    idx = choose_snap_index(table("P"));
    ASSERT_NE(idx, nullptr);
    EXPECT_TRUE(idx->IS_PRIMARY) << "a primary key of two columns (180) beats a unique one of one (90)";
}

TEST(SnapNextStart, ComputedInOneStep) {
    const int64_t Y = 365LL * 86400 * 1000000;  // a year of microseconds
    const struct {
        int64_t start, now, period, want;
    } cases[] = {
        {90, 100, 10, 110},             // one period in the past
        {100, 100, 10, 110},            // not after now: moves
        {95, 100, 10, 105},             // the first step after now
        {200, 100, 10, 200},            // in the future: unchanged
        {0, 1000, 0, 1200},             // no period: steps of 600
        {0, 1000, -5, 1200},            // a negative period too
        {0, 50 * Y, 1, 50 * Y + 1},     // fifty years of one-microsecond steps
        {INT64_MAX - 5, INT64_MAX - 1, 10, INT64_MAX},  // saturates
    };
    for (auto& c : cases)
        EXPECT_EQ(snap_next_start(c.start, c.now, c.period), c.want) << c.start << " " << c.now << " " << c.period;
}

TEST(SnapFastQuery, TextAndSizeForAnyPositions) {
    char* t = snap_fast_query("SELECT * FROM T", 3, INT64_MIN, INT64_MAX);
    EXPECT_STREQ(t, "SELECT * FROM T FOR SNAPSHOT OF 3 AFTER  -9223372036854775808 START AT 9223372036854775807");
    mc_free(t);
}

}  // namespace
