// test_modi_send.cpp: change capture on a single node, sender to gather side: row and
// DDL changes of a captured table become items of the record forms, rollbacks drop
// them (wholly, to a savepoint, one command), a commit hands them to the writer with
// its commit time in arrival order per partition and waits for the gather answer; the
// message codec's buffer rules; the gather side's controls and its message thread
// surviving errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_dispatch.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "stmt/ddl_alter_fixture.h"
#include "tools/modi_gather.h"
#include "tools/modi_gather_test_hooks.h"
#include "tools/modi_item.h"
#include "tools/modi_log.h"
#include "tools/modi_log_test_hooks.h"
#include "tools/modi_msg.h"
#include "tools/modi_send.h"
#include "tools/modi_wlock.h"
#include "cluster/membership/gather_nodes.h"
#include "tools/tools_init.h"
#include "storage/table/table_row_seam.h"
#include "txn/trans.h"
#include "txn/trans/trans_proxy.h"
#include "types/lob/lob_store.h"
#include "types/scalar/decimal.h"

namespace {

// What reached the writer: header and data of each item, in order.
struct Written {
    ModiHead head;
    std::string data;
};
std::mutex written_mu;
std::vector<Written> written;
bool fail_next_write = false;

void capture_write(ModiData* d) {
    std::lock_guard<std::mutex> g(written_mu);
    if (fail_next_write) {
        fail_next_write = false;
        modi_free_item(d);
        om_raise2(ERR_LVL_ABORT, ERR_ABORT);  // above level 3: the thread must survive it too
    }
    written.push_back({d->head, std::string(d->data(), size_t(d->head.dat_len))});
    modi_free_item(d);
}

// A stored large object of n bytes, byte i = i mod 251.
void fake_lob_open(LobCtl* ctl, const uint8_t* locator, bool) { ctl->total_len = get_u32le(locator); }
void fake_lob_read(LobCtl*, uint64_t off, void* out, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) static_cast<uint8_t*>(out)[i] = uint8_t((off + i) % 251);
}
const LobStoreOps fake_lobs = {fake_lob_open, fake_lob_read};

// Reads the row and DDL forms back.
struct Reader {
    const std::string& s;
    size_t at = 0;
    bool ok = true;
    int16_t i16() {
        if (at + 2 > s.size()) return ok = false, 0;
        int16_t v = int16_t(get_u16le(reinterpret_cast<const uint8_t*>(s.data() + at)));
        at += 2;
        return v;
    }
    int32_t i32() {
        if (at + 4 > s.size()) return ok = false, 0;
        int32_t v = int32_t(get_u32le(reinterpret_cast<const uint8_t*>(s.data() + at)));
        at += 4;
        return v;
    }
    std::string bytes(size_t n) {
        if (at + n > s.size()) return ok = false, std::string();
        std::string v = s.substr(at, n);
        at += n;
        return v;
    }
    // One value: "NULL", or its bytes ("LOB:" and the bytes for the length-4 form).
    std::string value(bool lob_col = false) {
        int n = uint16_t(i16());
        if (n == 0) return "NULL";
        if (lob_col && n == 4) return "LOB:" + bytes(size_t(i32()));
        return bytes(size_t(n));
    }
    bool done() const { return ok && at == s.size(); }
};

std::string i4s(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

struct ModiTest : AlterDdlTest {
    int saved_num = 0;
    ModiGatherNode* saved_tab = nullptr;
    int saved_state = 0;
    const LobStoreOps* saved_lobs = nullptr;
    const RowRoadOps* saved_road = nullptr;
    const TableChgOps* saved_chg = nullptr;
    const TransModiOps* saved_trans = nullptr;
    ModiGatherNode self{};
    static inline bool thread_up = false;

    void start() override {
        AlterDdlTest::start();
        saved_num = modi_gather_num;
        saved_tab = modi_gather_tab;
        saved_state = clu_nodes[my_node_id].state;
        clu_nodes[my_node_id].state = NODE_STATE_ALIVE;
        self = {my_node_id, 1};
        modi_gather_num = 1;
        modi_gather_tab = &self;
        saved_lobs = lob_store_ops;
        lob_store_ops = &fake_lobs;
        saved_road = row_road_ops;
        saved_chg = table_chg_ops;
        saved_trans = trans_modi_ops;
        init_modi_sender();
        init_modi_log_hash_tab(64);
        if (!thread_up) {
            thread_up = true;
            std::thread([] {
                thd_create(6, 256 * 1024, true);
                modi_msg_handle_daem();
            }).detach();
        }
        modi_srv_started = true;
        test_modi_write_hook = capture_write;
        written.clear();
        g_modi_parti_num = 8;
        g_log_supplement = false;
        g_max_allow_lob_len = 10;
        fs.dbc.disable_binlog = 0;
    }
    void TearDown() override {
        flush_modi_msg_queue();
        test_modi_clear_pending();
        test_modi_write_hook = nullptr;
        modi_srv_started = false;
        modi_gather_num = saved_num;
        modi_gather_tab = saved_tab;
        clu_nodes[my_node_id].state = saved_state;
        lob_store_ops = saved_lobs;
        row_road_ops = saved_road;
        table_chg_ops = saved_chg;
        trans_modi_ops = saved_trans;
        AlterDdlTest::TearDown();
    }
    // T (ID INTEGER, NAME VARCHAR, AMT NUMERIC(10,2)) captured through its flag with ID
    // as its modify key; U the same without the flag.
    Table* make_tables() {
        EXPECT_EQ(run("CREATE TABLE T (ID INTEGER, NAME VARCHAR, AMT NUMERIC(10,2))"), 0) << _curr_thd->err_text;
        EXPECT_EQ(run("CREATE TABLE U (ID INTEGER, NAME VARCHAR, AMT NUMERIC(10,2))"), 0) << _curr_thd->err_text;
        Table* t = table("T");
        t->reg_modify = 1;
        t->mkey_num = 1;
        t->mkeys = static_cast<int32_t*>(mc_alloc0(t->hdr.mem, sizeof(int32_t)));
        t->mkeys[0] = 0;
        return t;
    }
    static Record* row(Table* t, int id, const char* name, const char* amt) {
        Record* r = new_sys_record(t);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = id;
        if (name) var_set_bytes(&r->cols[1], name, uint32_t(strlen(name)));
        if (amt) {
            Decimal d{};
            EXPECT_EQ(str2numeric(amt, int(strlen(amt)), &d, -1), 0);
            var_set_bytes(&r->cols[2], &d, sizeof d);
        }
        return r;
    }
    std::vector<Written> take() {
        flush_modi_msg_queue();
        std::lock_guard<std::mutex> g(written_mu);
        std::vector<Written> w = written;
        written.clear();
        return w;
    }
    // The ID of a row item (the first value after the name and counts).
    static int32_t id_of(const Written& w) {
        Reader r{w.data};
        int act = w.head.action;
        r.bytes(16);
        r.bytes(size_t(uint16_t(r.i16())));
        r.i16();                              // insert, update: column count; delete: key count
        if (act == MODI_ACT_UPDATE) r.i16();  // key count
        if (act != MODI_ACT_INSERT) r.i16();  // key column number
        r.i16();                              // TypeID
        std::string v = r.value();
        return v.size() == 4 ? int32_t(get_u32le(reinterpret_cast<const uint8_t*>(v.data()))) : -1;
    }
};

// The partition follows the key's value only: an all-NULL key is partition 0, trailing
// zero bytes of a fixed CHAR and of a NUMERIC do not count, and bytes from 0x80 up are
// fed as signed bytes (RS hash, 63689 and 378551).
TEST_F(ModiTest, PartitionOfAKey) {
    ASSERT_EQ(run("CREATE TABLE K (C CHAR(6), N NUMERIC(10,2))"), 0) << _curr_thd->err_text;
    Table* t = table("K");
    t->mkey_num = 1;
    t->mkeys = static_cast<int32_t*>(mc_alloc0(t->hdr.mem, 2 * sizeof(int32_t)));
    auto hash_of = [&](const std::string& c) {
        Record* r = new_sys_record(t);
        if (c != "NULL") var_set_bytes(&r->cols[0], c.data(), uint32_t(c.size()));
        return key_hash(t, ROWID{}, r);
    };
    EXPECT_EQ(hash_of("NULL"), 0);
    EXPECT_EQ(hash_of(std::string(3, '\0')), 0) << "nothing left after the trim";
    EXPECT_EQ(hash_of("ab"), hash_of(std::string("ab\0\0\0\0", 6)));
    // h = 0 * 63689 + (-1) = 0xFFFFFFFF for the single byte 0xFF
    g_modi_parti_num = 256;
    EXPECT_EQ(hash_of("\xFF"), int(0xFFFFFFFFu % 256u));
    EXPECT_EQ(hash_of("\x01"), 1);
    // "AB": 65 * (63689 * 378551) + 66: the multiplier moves on after every byte
    EXPECT_EQ(hash_of("AB"), int((65u * (63689u * 378551u) + 66u) % 256u));
    g_modi_parti_num = 8;
    t->mkeys[0] = 1;
    auto num_hash = [&](const char* text, int extra_zeros) {
        Record* r = new_sys_record(t);
        Decimal d{};
        EXPECT_EQ(str2numeric(text, int(strlen(text)), &d, -1), 0);
        std::string b(reinterpret_cast<const char*>(&d), sizeof d);
        size_t n = b.size();
        while (n > 2 && b[n - 1] == 0) n--;
        b.resize(n);
        b.append(size_t(extra_zeros), '\0');
        var_set_bytes(&r->cols[1], b.data(), uint32_t(b.size()));
        return key_hash(t, ROWID{}, r);
    };
    EXPECT_EQ(num_hash("12.5", 0), num_hash("12.5", 3)) << "trailing zero bytes of a NUMERIC";
}

// The three row forms, read back field by field: ROWID, the schema-qualified name, the
// column entries with NUMERIC as text and the empty string as one zero byte; update
// carries the key from the old row and only the changed columns of the new one; with
// "log_supplement" off update and delete end with -1.
TEST_F(ModiTest, RowChangesTravelInTheirRecordForms) {
    Table* t = make_tables();
    ROWID rowid{0x0000000700010002ull, 0};
    for (bool supplement : {false, true}) {
        SCOPED_TRACE(supplement ? "log_supplement on" : "log_supplement off");
        g_log_supplement = supplement;
        TransCtl* c = begin();
        as(c);
        Record* a = row(t, 5, "", "12.50");
        modi_send_insert(t, rowid, a);
        Record* b = row(t, 5, "x", nullptr);
        b->cols[1].buf_word |= VAR_COL_CHANGED;
        b->cols[2].buf_word |= VAR_COL_CHANGED;
        modi_send_update(t, rowid, a, b);
        modi_send_delete(t, rowid, b);
        int64_t tid = int64_t(c->root_trans_id);
        as(own);
        commit(c);
        std::vector<Written> w = take();
        ASSERT_EQ(w.size(), 3u);
        for (const Written& x : w) {
            EXPECT_EQ(x.head.tran_id, tid);
            EXPECT_EQ(x.head.parti_no, w[0].head.parti_no) << "an unchanged key keeps its partition";
            EXPECT_EQ(x.head.obj_id, t->hdr.obj_id);
            EXPECT_EQ(x.head.src_nid, my_node_id);
            EXPECT_GT(x.head.commit_time, 0);
            EXPECT_EQ(x.head.lob_num, 0);
        }
        {
            Reader r{w[0].data};
            EXPECT_EQ(r.bytes(16), std::string(reinterpret_cast<const char*>(&rowid), 16));
            EXPECT_EQ(r.bytes(size_t(uint16_t(r.i16()))), "SYSDBA.T");
            EXPECT_EQ(r.i16(), 3);
            EXPECT_EQ(r.i16(), TYPE_I4);
            EXPECT_EQ(r.value(), i4s(5));
            EXPECT_EQ(r.i16(), t->fields[1].type->type_id);
            EXPECT_EQ(r.value(), std::string(1, '\0')) << "an empty value is one zero byte";
            EXPECT_EQ(r.i16(), TYPE_NUM);
            EXPECT_EQ(r.value(), "12.5") << "NUMERIC as its decimal text";
            EXPECT_TRUE(r.done());
        }
        {
            Reader r{w[1].data};
            r.bytes(16);
            r.bytes(size_t(uint16_t(r.i16())));
            EXPECT_EQ(r.i16(), 3);
            EXPECT_EQ(r.i16(), 1) << "one key column";
            EXPECT_EQ(r.i16(), 0);
            EXPECT_EQ(r.i16(), TYPE_I4);
            EXPECT_EQ(r.value(), i4s(5));
            EXPECT_EQ(r.i16(), 2) << "two changed columns";
            EXPECT_EQ(r.i16(), 1);
            r.i16();
            EXPECT_EQ(r.value(), "x");
            EXPECT_EQ(r.i16(), 2);
            EXPECT_EQ(r.i16(), TYPE_NUM);
            EXPECT_EQ(r.value(), "NULL");
            if (!supplement) {
                EXPECT_EQ(r.i16(), -1);
            } else {
                EXPECT_EQ(r.i16(), 3) << "the whole old row";
                for (int i = 0; i < 3; i++) {
                    EXPECT_EQ(r.i16(), i);
                    r.i16();
                    r.value();
                }
            }
            EXPECT_TRUE(r.done());
        }
        {
            Reader r{w[2].data};
            r.bytes(16);
            r.bytes(size_t(uint16_t(r.i16())));
            EXPECT_EQ(r.i16(), 1);
            EXPECT_EQ(r.i16(), 0);
            EXPECT_EQ(r.i16(), TYPE_I4);
            EXPECT_EQ(r.value(), i4s(5));
            if (!supplement) {
                EXPECT_EQ(r.i16(), -1);
            } else {
                EXPECT_EQ(r.i16(), 3);
                for (int i = 0; i < 3; i++) {
                    r.i16();  // TypeID only: no column number in the delete's old row
                    r.value();
                }
            }
            EXPECT_TRUE(r.done());
        }
    }
}

// The row road sends for a captured table and not for another; a session with
// DISABLE_BINLOG sends nothing, and its commit has nothing to wait for.
TEST_F(ModiTest, OnlyCapturedTablesAndSessionsSend) {
    Table* t = make_tables();
    Table* u = table("U");
    ASSERT_EQ(in_trans([&] {
                  insert_table_row(t, row(t, 1, "a", "1"), 0);
                  insert_table_row(u, row(u, 2, "b", "2"), 0);
              }),
              0)
        << _curr_thd->err_text;
    std::vector<Written> w = take();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].head.obj_id, t->hdr.obj_id);
    EXPECT_EQ(id_of(w[0]), 1);

    fs.dbc.disable_binlog = 1;
    TransCtl* c = begin();
    as(c);
    insert_table_row(t, row(t, 3, "c", "3"), 0);
    modi_send_ddl(MODI_ACT_CREATE, DB, 1, 0, 99, "CREATE VIEW V AS SELECT 1", nullptr, true);
    EXPECT_TRUE(xlist_empty(&c->modi_stubs)) << "nothing sent, so no gather node to tell";
    as(own);
    commit(c);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(test_modi_pending_items(), 0);
}

// A whole rollback drops every item; rollback to a savepoint only the later ones; the
// rollback of one command only that command's.
TEST_F(ModiTest, RollbacksDropTheirItems) {
    Table* t = make_tables();
    TransCtl* c = begin();
    as(c);
    insert_table_row(t, row(t, 1, "a", nullptr), 0);
    insert_table_row(t, row(t, 2, "b", nullptr), 0);
    as(own);
    flush_modi_msg_queue();
    EXPECT_EQ(test_modi_pending_items(), 2);
    rollback(c);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(test_modi_pending_items(), 0);

    c = begin();
    as(c);
    insert_table_row(t, row(t, 1, "a", nullptr), 0);
    create_savepoint("S1");
    insert_table_row(t, row(t, 2, "b", nullptr), 0);
    create_savepoint("S2");
    insert_table_row(t, row(t, 3, "c", nullptr), 0);
    rollback_trans_to("S1");
    insert_table_row(t, row(t, 4, "d", nullptr), 0);
    c->cmd_id = 7;
    insert_table_row(t, row(t, 5, "e", nullptr), 0);
    rollback_cmd(7);
    c->cmd_id = 8;
    insert_table_row(t, row(t, 6, "f", nullptr), 0);
    as(own);
    commit(c);
    std::vector<int> ids;
    for (const Written& w : take()) ids.push_back(id_of(w));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{1, 4, 6}));
}

// A commit that fails before its record is rolled back by its caller: its changes never
// reach the log. It fails when its deferred work raises, or when a gather node refused
// its changes (control 11 with an error as its first argument), which holds for that
// transaction only. Changes made by the deferred work itself are captured with the commit.
TEST_F(ModiTest, FailedCommitWritesNothing) {
    static Table* tt;
    tt = make_tables();
    struct Case {
        const char* why;
        int err;
        void (*fail)(TransCtl* c);
    } cases[] = {
        {"deferred work", ERR_DATA_FORMAT,
         [](TransCtl*) { on_trans_commit([](void*, bool) { om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT); }, nullptr); }},
        {"gather refusal", ERR_DISK_SPACE,
         [](TransCtl* c) {
             deliver_rtrans_msg(RtransMsg{uint16_t(my_node_id + 1), RTRANS_MODI_ANSWER, ERR_DISK_SPACE, 0, c->trans_id});
         }},
    };
    for (const Case& k : cases) {
        TransCtl* c = begin();
        as(c);
        insert_table_row(tt, row(tt, 1, "a", nullptr), 0);
        k.fail(c);
        EXPECT_EQ(raised([&] { commit_trans(c); }), k.err) << k.why;
        as(own);
        rollback(c);
        EXPECT_TRUE(take().empty()) << k.why;
        EXPECT_EQ(test_modi_pending_items(), 0) << k.why;
    }

    TransCtl* c = begin();
    as(c);
    insert_table_row(tt, row(tt, 2, "b", nullptr), 0);
    on_trans_commit([](void*, bool) { insert_table_row(tt, row(tt, 3, "c", nullptr), 0); }, nullptr);
    as(own);
    commit(c);
    std::vector<int> ids;
    for (const Written& w : take()) ids.push_back(id_of(w));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{2, 3}));
    EXPECT_EQ(test_modi_pending_items(), 0);
}

// At commit every item gets the commit time, partitions follow the key hash, and
// within a partition the items keep their arrival order.
TEST_F(ModiTest, CommitWritesInArrivalOrderPerPartition) {
    Table* t = make_tables();
    TransCtl* c = begin();
    as(c);
    for (int i = 1; i <= 40; i++) insert_table_row(t, row(t, i, "r", nullptr), 0);
    Record* again = row(t, 3, "again", nullptr);
    again->cols[1].buf_word |= VAR_COL_CHANGED;
    modi_send_update(t, ROWID{1, 0}, row(t, 3, "r", nullptr), again);
    as(own);
    commit(c);
    std::vector<Written> w = take();
    ASSERT_EQ(w.size(), 41u);
    std::vector<int> last(8, 0);
    std::vector<int> seen(8, 0);
    int64_t when = w[0].head.commit_time;
    for (const Written& x : w) {
        EXPECT_EQ(x.head.commit_time, when);
        int id = id_of(x);
        ASSERT_LT(x.head.parti_no, 8);
        EXPECT_EQ(x.head.parti_no, key_hash(t, ROWID{}, row(t, id, nullptr, nullptr)));
        if (x.head.action == MODI_ACT_INSERT) EXPECT_GT(id, last[x.head.parti_no]) << "arrival order";
        else EXPECT_EQ(id, 3);
        last[x.head.parti_no] = id;
        seen[x.head.parti_no]++;
    }
    int used = 0;
    for (int n : seen) used += n > 0;
    EXPECT_GT(used, 1) << "keys spread over partitions";
}

// A DDL item is copied to every partition this node serves, each copy with its own
// partition number; the text carries the schema prefix and, without a table, the
// 8-byte pair.
TEST_F(ModiTest, DdlIsFiledInEveryOpenPartition) {
    TransCtl* c = begin();
    as(c);
    modi_send_ddl(MODI_ACT_CREATE, DB, 1, 0, 77, "CREATE SEQUENCE Q", nullptr, true);
    modi_send_ddl(MODI_ACT_CREATE, DB, 1, 0, 78, "NOT SENT", nullptr, false);  // not registered, not forced
    as(own);
    commit(c);
    std::vector<Written> w = take();
    ASSERT_EQ(w.size(), 8u);
    std::vector<int> partis;
    for (const Written& x : w) {
        partis.push_back(x.head.parti_no);
        EXPECT_EQ(x.head.action, MODI_ACT_CREATE);
        EXPECT_EQ(x.head.obj_id, 77);
        Reader r{x.data};
        std::string text = "SET SCHEMA TO \"SYSDBA\";CREATE SEQUENCE Q";
        EXPECT_EQ(r.i32(), int32_t(text.size()));
        EXPECT_EQ(r.bytes(text.size()), text);
        EXPECT_EQ(r.i16(), 8);
        EXPECT_EQ(r.i32(), DB);
        EXPECT_EQ(r.i32(), 1);
        EXPECT_TRUE(r.done());
    }
    std::sort(partis.begin(), partis.end());
    EXPECT_EQ(partis, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

    // A statement that defines a table carries its columns (through the catalog's seam,
    // which finds the cached table).
    Table* t = make_tables();
    c = begin();
    as(c);
    table_chg_ops->modi_send_ddl(MODI_ACT_ALTER, DB, 1, OBJ_TYPE_TABLE, t->hdr.obj_id, "ALTER TABLE T ADD X INT");
    as(own);
    commit(c);
    w = take();
    ASSERT_EQ(w.size(), 8u);
    {
        Reader r{w[0].data};
        r.bytes(size_t(r.i32()));
        int16_t len = r.i16();
        size_t start = r.at;
        EXPECT_EQ(r.i32(), DB);
        EXPECT_EQ(r.i32(), 1);
        EXPECT_EQ(r.i32(), t->hdr.obj_id);
        EXPECT_EQ(r.bytes(size_t(r.i16())), "T");
        EXPECT_EQ(r.i16(), 3);
        for (const char* name : {"ID", "NAME", "AMT"}) {
            r.i16();
            EXPECT_EQ(r.bytes(size_t(r.i16())), name);
        }
        EXPECT_EQ(r.at - start, size_t(len));
        EXPECT_TRUE(r.done());
    }

    // The request text itself is never logged raw: a secret the parser has not vouched
    // for is masked.
    const char* request = "ALTER USER U IDENTIFIED BY 'pw-secret'";
    _curr_thd->cur_sql = request;
    c = begin();
    as(c);
    modi_send_ddl(MODI_ACT_ALTER, DB, 1, 0, 79, request, nullptr, true);
    as(own);
    commit(c);
    _curr_thd->cur_sql = nullptr;
    w = take();
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(w[0].data.find("pw-secret"), std::string::npos);

    // The subscriber runs the prefix: a schema name that is not a plain identifier is
    // quoted, so it cannot end the statement and start another.
    ASSERT_EQ(run("CREATE SCHEMA \"X;DROP TABLE T\""), 0) << _curr_thd->err_text;
    int odd = cache_get_schema_id(DB, "X;DROP TABLE T");
    ASSERT_GT(odd, 0);
    c = begin();
    as(c);
    modi_send_ddl(MODI_ACT_CREATE, DB, odd, 0, 80, "CREATE SEQUENCE Q", nullptr, true);
    as(own);
    commit(c);
    w = take();
    ASSERT_EQ(w.size(), 8u);
    Reader r{w[0].data};
    std::string quoted = "SET SCHEMA TO \"X;DROP TABLE T\";CREATE SEQUENCE Q";
    EXPECT_EQ(r.i32(), int32_t(quoted.size()));
    EXPECT_EQ(r.bytes(quoted.size()), quoted);
}

// A large object travels inline up to "max_allow_lob_len" MiB less 3 bytes; one byte
// more is captured as NULL.
TEST_F(ModiTest, LargeObjectLimit) {
    ASSERT_EQ(run("CREATE TABLE L (ID INTEGER, DOC CLOB)"), 0) << _curr_thd->err_text;
    Table* t = table("L");
    t->reg_modify = 1;
    t->mkey_num = 1;
    t->mkeys = static_cast<int32_t*>(mc_alloc0(t->hdr.mem, sizeof(int32_t)));
    ASSERT_TRUE(t->fields[1].type->is_lob);
    Blob b{};
    blob_set_tag(&b, LOB_TAG_STORED);
    for (uint32_t n : {10485756u, 10485757u}) {
        SCOPED_TRACE(n);
        b.len = n;
        put_u32le(b.u.locator, n);
        Record* r = new_sys_record(t);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = 1;
        r->cols[1].len_word = VAR_NOTNULL | VAR_OBJECT | VAR_INDIRECT | 16;
        r->cols[1].val.ptr = &b;
        TransCtl* c = begin();
        as(c);
        modi_send_insert(t, ROWID{}, r);
        as(own);
        commit(c);
        std::vector<Written> w = take();
        ASSERT_EQ(w.size(), 1u);
        Reader rd{w[0].data};
        rd.bytes(16);
        rd.bytes(size_t(uint16_t(rd.i16())));
        EXPECT_EQ(rd.i16(), 2);
        rd.i16();
        rd.value();
        rd.i16();
        std::string v = rd.value(true);
        if (n == 10485756u) {
            ASSERT_EQ(v.size(), size_t(n) + 4);
            bool same = true;
            for (size_t i = 0; i < n; i++) same &= uint8_t(v[4 + i]) == uint8_t(i % 251);
            EXPECT_TRUE(same);
        } else {
            EXPECT_EQ(v, "NULL");
        }
        EXPECT_TRUE(rd.done());
    }
}

// Fixed-width integers never straddle two buffers; byte strings split anywhere; the
// receiver's length is the sum over the chain and the payload comes back whole.
TEST_F(ModiTest, MessageChainRules) {
    modi_msg_room_override = 16;
    ModiDatHead h{};
    h.action = MODI_ACT_INSERT;
    h.trans_id = 42;
    ModiMsgWriter w;
    modi_msg_begin(w, 0, h);
    msg_put_any(w, "0123456789ab", 12);
    msg_put_any(w, "NAME567890", 10);  // starts 4 bytes before the end: split 4 + 6
    modi_put_i16(w, 0x0102);
    msg_put_any(w, "ABCDEFGH", 8);  // fills the second buffer exactly
    modi_put_i16(w, 7);             // opens a third one
    modi_msg_close(w);
    modi_msg_room_override = 0;
    std::vector<uint32_t> lens;
    for (MsgBuff* f = w.head; f; f = f->next_frag) {
        lens.push_back(msg_len(f));
        EXPECT_EQ(get_u64le(msg_bytes(f) + MODI_DAT_TRANS), 42u) << "every buffer repeats the header";
    }
    EXPECT_EQ(lens, (std::vector<uint32_t>{96, 96, 82}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(msg_bytes(w.head->next_frag)) + MODI_DAT_HDR, 6), "567890");
    ASSERT_EQ(modi_msg_payload_len(w.head), 34);
    std::string got(34, '\0');
    modi_msg_copy_payload(w.head, reinterpret_cast<uint8_t*>(got.data()));
    EXPECT_EQ(got, std::string("0123456789abNAME567890\x02\x01" "ABCDEFGH\x07\0", 34));
    MsgBuff* copy = modi_msg_copy(w.head);
    EXPECT_EQ(modi_msg_payload_len(copy), 34);
    msg_set_len(copy->next_frag, 79);
    EXPECT_EQ(modi_msg_payload_len(copy), -1) << "a buffer shorter than its header is damage";
    free_udp_buff(copy);
    free_udp_buff(w.head);
}

// The gather side's controls without a sender: a commit of an unknown transaction is
// answered and writes nothing; rollback to savepoint 3 keeps savepoints 1 and 2.
TEST_F(ModiTest, ControlsOnThePendingTable) {
    auto item = [](int64_t tid, int sp, int parti) {
        ModiData* d = modi_alloc_item(4);
        d->sp_no = sp;
        d->head.tran_id = tid;
        d->head.action = MODI_ACT_INSERT;
        d->head.parti_no = uint8_t(parti);
        d->head.src_nid = uint16_t(my_node_id);
        d->head.dat_len = 4;
        memcpy(d->data(), &sp, 4);
        reg_modi_item(d);
    };
    for (int sp = 1; sp <= 5; sp++) item(9001, sp, sp % 2);
    handle_modi_ctl_msg({MODI_MSG_CTL, my_node_id, 9001, 0, MODI_CTL_TO_SAVEPOINT, my_node_id, 0, 3});
    EXPECT_EQ(test_modi_pending_items(), 2);
    handle_modi_ctl_msg({MODI_MSG_CTL, my_node_id, 9001, 555, MODI_CTL_COMMIT, my_node_id, 0, 0});
    handle_modi_ctl_msg({MODI_MSG_CTL, my_node_id, 9002, 556, MODI_CTL_COMMIT, my_node_id, 0, 0});
    std::vector<Written> w = take();
    ASSERT_EQ(w.size(), 2u);
    for (const Written& x : w) {
        EXPECT_EQ(x.head.commit_time, 555);
        EXPECT_LE(int(get_u32le(reinterpret_cast<const uint8_t*>(x.data.data()))), 2);
    }
    EXPECT_EQ(test_modi_pending_items(), 0);
}

// An error while a message is handled (a writer failing, above level 3 here) or a
// damaged message costs that message only: the thread goes on with the next.
TEST_F(ModiTest, MessageThreadSurvivesErrors) {
    Table* t = make_tables();
    MsgBuff* bad = alloc_udp_lbuff(0);
    msg_set_type(bad, MODI_MSG_DATA);
    msg_set_len(bad, 40);
    deliver_modi_msg(bad);
    fail_next_write = true;
    ASSERT_EQ(in_trans([&] { insert_table_row(t, row(t, 1, "a", nullptr), 0); }), 0);
    EXPECT_TRUE(take().empty()) << "the failed write is lost, not retried";
    ASSERT_EQ(in_trans([&] { insert_table_row(t, row(t, 2, "b", nullptr), 0); }), 0);
    std::vector<Written> w = take();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(id_of(w[0]), 2);
}

// Before the gather service has started a commit is answered at once and its changes
// are not kept; the commit does not wait out its bound.
TEST_F(ModiTest, CommitBeforeTheGatherServiceStartsDoesNotWait) {
    Table* t = make_tables();
    modi_srv_started = false;
    int saved = trans_modi_wait_ms;
    trans_modi_wait_ms = 60000;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(in_trans([&] { insert_table_row(t, row(t, 1, "a", nullptr), 0); }), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    trans_modi_wait_ms = saved;
    EXPECT_LT(ms, 5000);
    modi_srv_started = true;
    EXPECT_TRUE(take().empty());
}

// A commit whose gather node never answers ends after the bound; one whose gather node
// dies while it waits ends at the death.
TEST_F(ModiTest, CommitWaitIsBounded) {
    Table* t = make_tables();
    modi_srv_started = false;
    modi_install_msg_handlers();
    // a gather node that takes the messages and never answers
    msg_set_handler(MODI_MSG_CTL, [](MsgBuff* b) { free_udp_buff(b); });
    msg_set_handler(MODI_MSG_DATA, [](MsgBuff* b) { free_udp_buff(b); });
    int saved = trans_modi_wait_ms;
    trans_modi_wait_ms = 300;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(in_trans([&] { insert_table_row(t, row(t, 1, "a", nullptr), 0); }), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 5000);
    trans_modi_wait_ms = 60000;
    TransCtl* c = begin();
    as(c);
    insert_table_row(t, row(t, 2, "b", nullptr), 0);
    as(own);
    std::thread killer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        trans_modi_on_node_dead(uint16_t(my_node_id));
    });
    t0 = std::chrono::steady_clock::now();
    commit(c);
    killer.join();
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 5000);
    trans_modi_wait_ms = saved;
    modi_install_msg_handlers();
    modi_srv_started = true;
}

// A change started while sending is paused for a joining gather node waits for the
// resume, then goes to the joined node as well; the open transaction got a stub for it.
TEST_F(ModiTest, SenderWaitsForAJoiningGatherNode) {
    Table* t = make_tables();
    int other = my_node_id + 1;
    int saved_other = clu_nodes[other].state;
    clu_nodes[other].state = NODE_STATE_ALIVE;
    ModiGatherNode pair[2] = {{my_node_id, 1}, {other, 0}};
    modi_gather_num = 2;
    modi_gather_tab = pair;
    std::atomic<bool> paused{false}, started{false}, done{false};
    std::thread joiner([&] {
        thd_create(6, 256 * 1024, true);
        pause_modi_send(other);
        paused = true;
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done.load()) << "the change waits while sending is paused";
        resume_modi_send(other);
    });
    while (!paused) std::this_thread::yield();
    TransCtl* c = begin();
    as(c);
    started = true;
    insert_table_row(t, row(t, 1, "a", nullptr), 0);
    done = true;
    joiner.join();
    EXPECT_EQ(pair[1].active, 1);
    std::vector<int> stubs;
    for (XListLink* l = c->modi_stubs.first(); l != &c->modi_stubs; l = l->next)
        stubs.push_back(reinterpret_cast<ModiStub*>(l)->node);
    std::sort(stubs.begin(), stubs.end());
    EXPECT_EQ(stubs, (std::vector<int>{my_node_id, other}));
    // the joined node goes away before the commit: nothing waits for it
    clu_nodes[other].state = NODE_STATE_DEAD;
    as(own);
    commit(c);
    clu_nodes[other].state = saved_other;
    std::vector<Written> w = take();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(id_of(w[0]), 1);
}

// The write lock: a pause for a second node while paused is refused instead of taking
// the held lock again; a resume from another node leaves sending paused; the pausing
// node's death releases it.
TEST_F(ModiTest, SendLockPauseAndResume) {
    int other = my_node_id + 1;
    int saved_other = clu_nodes[other].state;
    clu_nodes[other].state = NODE_STATE_ALIVE;
    std::thread wl([&] {
        thd_create(6, 256 * 1024, true);
        pause_modi_send(other);
        EXPECT_EQ(req_pause_nid, other);
        EXPECT_EQ(raised([&] { pause_modi_send(my_node_id); }), ERR_RESOURCE_BUSY);
        resume_modi_send(my_node_id);  // not the pausing node
        EXPECT_EQ(req_pause_nid, other);
        EXPECT_NE(pthread_rwlock_tryrdlock(&modi_send_lock), 0) << "still paused";
        clu_nodes[other].state = NODE_STATE_DEAD;
        check_unlock_wlock();
        EXPECT_EQ(req_pause_nid, 0);
    });
    wl.join();
    ASSERT_EQ(pthread_rwlock_tryrdlock(&modi_send_lock), 0) << "free again";
    pthread_rwlock_unlock(&modi_send_lock);
    clu_nodes[other].state = saved_other;
}

// A value of a type without a long form never wraps its 16-bit length: up to 65,535
// bytes it travels whole, past that the change (and its statement) is refused.
TEST_F(ModiTest, AValueLongerThanItsLengthFieldIsRefused) {
    Table* t = make_tables();
    for (uint32_t n : {65535u, 65536u, 70000u}) {
        SCOPED_TRACE(n);
        std::string big(n, 'v');
        TransCtl* c = begin();
        as(c);
        int err = raised([&] { modi_send_insert(t, ROWID{}, row(t, 1, big.c_str(), nullptr)); });
        std::string text = _curr_thd->err_text;
        as(own);
        commit(c);
        std::vector<Written> w = take();
        if (n <= 65535) {
            EXPECT_EQ(err, 0);
            ASSERT_EQ(w.size(), 1u);
            Reader r{w[0].data};
            r.bytes(16);
            r.bytes(size_t(uint16_t(r.i16())));
            r.i16();
            r.i16();
            r.value();
            r.i16();
            EXPECT_EQ(r.value(), big);
        } else {
            EXPECT_EQ(err, ERR_COLUMN_DATA_EXCEPTION);
            EXPECT_NE(text.find("NAME"), std::string::npos) << text;
            EXPECT_TRUE(w.empty());
        }
    }
}

// While sending is paused a change waits for the send lock only so long, and a cancel
// ends the wait at once; both fail the statement, and nothing of it is sent. Once
// sending resumes changes go out again.
TEST_F(ModiTest, APausedSenderGivesUpAfterItsBoundOrWhenCancelled) {
    Table* t = make_tables();
    int other = my_node_id + 1;
    int saved_other = clu_nodes[other].state;
    clu_nodes[other].state = NODE_STATE_ALIVE;
    std::atomic<int> phase{0};
    std::thread wl([&] {
        thd_create(6, 256 * 1024, true);
        pause_modi_send(other);
        phase = 1;
        // never longer than a few seconds, whatever the senders do
        for (int i = 0; i < 300 && phase < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        resume_modi_send(other);
    });
    while (phase < 1) std::this_thread::yield();
    const int saved = modi_send_lock_wait_ms;
    TransCtl* c = begin();
    as(c);
    struct Sender {
        const char* what;
        std::function<void()> send;
    } senders[] = {
        {"row", [&] { modi_send_insert(t, ROWID{}, row(t, 1, "a", nullptr)); }},
        {"DDL", [&] { modi_send_ddl(MODI_ACT_CREATE, t->hdr.db_id, 0, 0, 77, "CREATE TABLE Z (A INT)", nullptr, true); }},
    };
    for (const Sender& s : senders) {
        SCOPED_TRACE(s.what);
        modi_send_lock_wait_ms = 200;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(raised(s.send), ERR_OBJECT_LOCK_TIMEOUT);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(ms, 150);
        EXPECT_LT(ms, 2000);
        modi_send_lock_wait_ms = 60000;
        Thd* me = _curr_thd;
        std::thread killer([me] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            me->kill_flag = 101;
        });
        t0 = std::chrono::steady_clock::now();
        int level = 0;
        EXPECT_EQ(raised(s.send, &level), ERR_ABORT);
        EXPECT_EQ(level, ERR_LVL_ABORT);
        killer.join();
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, 2000);
        EXPECT_EQ(me->kill_flag, 0);
    }
    EXPECT_TRUE(xlist_empty(&c->modi_stubs)) << "nothing was addressed";
    phase = 2;
    wl.join();
    modi_send_lock_wait_ms = saved;
    modi_send_insert(t, ROWID{}, row(t, 2, "b", nullptr));
    clu_nodes[other].state = saved_other;  // the resume gave the open transaction a stub for it
    as(own);
    commit(c);
    std::vector<Written> w = take();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(id_of(w[0]), 2);
}

// Controls are not given up: a rollback made while sending is paused waits for the
// resume and then reaches the gather node, which drops the transaction's items.
TEST_F(ModiTest, ARollbackWhileSendingIsPausedWaitsAndIsDelivered) {
    Table* t = make_tables();
    TransCtl* c = begin();
    as(c);
    insert_table_row(t, row(t, 1, "a", nullptr), 0);
    as(own);
    flush_modi_msg_queue();
    ASSERT_EQ(test_modi_pending_items(), 1);
    int other = my_node_id + 1;
    int saved_other = clu_nodes[other].state;
    clu_nodes[other].state = NODE_STATE_ALIVE;
    const int saved = modi_send_lock_wait_ms;
    modi_send_lock_wait_ms = 50;
    std::atomic<bool> paused{false};
    std::thread wl([&] {
        thd_create(6, 256 * 1024, true);
        pause_modi_send(other);
        paused = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        clu_nodes[other].state = NODE_STATE_DEAD;  // its stub from the resume gets no control
        resume_modi_send(other);
    });
    while (!paused) std::this_thread::yield();
    auto t0 = std::chrono::steady_clock::now();
    rollback(c);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    wl.join();
    modi_send_lock_wait_ms = saved;
    clu_nodes[other].state = saved_other;
    EXPECT_GE(ms, 250) << "it waited for the resume";
    flush_modi_msg_queue();
    EXPECT_EQ(test_modi_pending_items(), 0);
    EXPECT_TRUE(take().empty());
}

// Two gather nodes: this one (first entry: major of the even partitions) and a peer.
struct ModiPairTest : ModiTest {
    ModiGatherNode pair[2]{};
    int other = 0, saved_other = 0;
    uint32_t saved_bits = 0;
    void start() override {
        ModiTest::start();
        other = my_node_id + 1;
        saved_other = clu_nodes[other].state;
        clu_nodes[other].state = NODE_STATE_ALIVE;
        saved_bits = clu_nodes[my_node_id].bits;
        clu_nodes[my_node_id].bits |= NODE_MODI_GATHER;
        pair[0] = {my_node_id, 1};
        pair[1] = {other, 1};
        modi_gather_num = 2;
        modi_gather_tab = pair;
        init_modi_log_hash_tab(64);  // the partitions' major flags for this table
    }
    void TearDown() override {
        clu_nodes[other].state = saved_other;
        clu_nodes[my_node_id].bits = saved_bits;
        ModiTest::TearDown();
        init_modi_log_hash_tab(64);
    }
    // An item of trans tid from home node in partition p; its data is the tid.
    static void item(int home, int64_t tid, int p) {
        ModiData* d = modi_alloc_item(8);
        d->head.tran_id = tid;
        d->head.action = MODI_ACT_INSERT;
        d->head.parti_no = uint8_t(p);
        d->head.src_nid = uint16_t(home);
        d->head.dat_len = 8;
        memcpy(d->data(), &tid, 8);
        reg_modi_item(d);
    }
    void ctl(int code, int home, int64_t tid, int64_t time, int p = 0) {
        handle_modi_ctl_msg({code == MODI_CTL_MAJOR_DONE ? MODI_MSG_REPORT : MODI_MSG_CTL, home, tid, time, code,
                             home, p, 0});
    }
    // (tid, commit time) of what was written, in order.
    std::vector<std::pair<int64_t, int64_t>> got() {
        std::vector<std::pair<int64_t, int64_t>> v;
        for (const Written& w : take()) v.push_back({w.head.tran_id, w.head.commit_time});
        return v;
    }
    using Got = std::vector<std::pair<int64_t, int64_t>>;
};

// Partitions 0, 2, 4, 6 are major here and 1, 3, 5, 7 on the peer. At commit the major
// partition's items are written at once; the mirror's wait for the peer's report and
// take its commit time.
TEST_F(ModiPairTest, MajorWritesAtCommitMirrorAtReport) {
    for (int p = 0; p < 8; p++) EXPECT_EQ(modi_parti_major[p], p % 2 == 0) << p;
    int me = my_node_id;
    item(me, 1, 0);
    item(me, 1, 1);
    ctl(MODI_CTL_COMMIT, me, 1, 100);
    EXPECT_EQ(got(), (Got{{1, 100}}));
    EXPECT_EQ(test_modi_pending_items(), 1);
    ctl(MODI_CTL_MAJOR_DONE, me, 1, 101, 1);
    EXPECT_EQ(got(), (Got{{1, 101}})) << "the mirror writes with the major's commit time";
    EXPECT_EQ(test_modi_pending_items(), 0);
}

// On the mirror a report may come before the commit: the entry waits in its commit list
// and entries are written in report order, whatever the order of the commits.
TEST_F(ModiPairTest, MirrorWritesInReportOrder) {
    int me = my_node_id;
    item(me, 2, 1);
    ctl(MODI_CTL_MAJOR_DONE, me, 2, 200, 1);
    EXPECT_TRUE(got().empty()) << "reported, not yet committed";
    ctl(MODI_CTL_COMMIT, me, 2, 200);
    EXPECT_EQ(got(), (Got{{2, 200}}));

    item(me, 3, 1);
    item(me, 4, 1);
    ctl(MODI_CTL_MAJOR_DONE, me, 3, 300, 1);
    ctl(MODI_CTL_MAJOR_DONE, me, 4, 400, 1);
    ctl(MODI_CTL_COMMIT, me, 4, 400);
    EXPECT_TRUE(got().empty()) << "4 waits behind 3";
    ctl(MODI_CTL_COMMIT, me, 3, 300);
    EXPECT_EQ(got(), (Got{{3, 300}, {4, 400}}));

    // A commit whose items all went elsewhere is answered; nothing is written.
    ctl(MODI_CTL_COMMIT, me, 5, 500);
    EXPECT_TRUE(got().empty());
}

// An entry reported but never committed is written once a commit 600 s younger comes
// by, and the entries behind it follow.
TEST_F(ModiPairTest, MirrorEntryThatNeverCommitsIsWrittenAfterTenMinutes) {
    int me = my_node_id;
    item(me, 6, 3);
    item(me, 7, 3);
    ctl(MODI_CTL_MAJOR_DONE, me, 6, 1000, 3);
    ctl(MODI_CTL_MAJOR_DONE, me, 7, 1000 + 599999999, 3);
    ctl(MODI_CTL_COMMIT, me, 7, 1000 + 599999999);
    EXPECT_TRUE(got().empty()) << "599.999999 s is not yet too long";
    item(me, 8, 3);
    ctl(MODI_CTL_MAJOR_DONE, me, 8, 1000 + 600000000, 3);
    ctl(MODI_CTL_COMMIT, me, 8, 1000 + 600000000);
    EXPECT_EQ(got(), (Got{{6, 1000}, {7, 1000 + 599999999}, {8, 1000 + 600000000}}));
}

// While a partition's writer queue is over its bound, a transaction whose change is
// filed for it is refused once, through its home node's answer path. Its items are kept:
// a commit that crossed the refusal still writes them. Transactions whose changes go to
// partitions under the bound are not refused.
TEST_F(ModiPairTest, AChangeForAFullQueueRefusesItsTransactionAtItsHome) {
    static std::vector<std::vector<int64_t>> sent;  // node, transaction, code, first argument
    static RtransNetOps capture = rtrans_net_local;
    capture.send_ctl = [](uint16_t node, uint64_t tid, int code, int a1, int) {
        sent.push_back({node, int64_t(tid), code, a1});
    };
    sent.clear();
    const RtransNetOps* saved = rtrans_net_ops;
    rtrans_net_ops = &capture;
    MLogParti& full = modi_partis[2];
    full.open = 1;
    full.queued_bytes = modi_queue_max_bytes + 1;
    item(other, 20, 2);
    item(other, 20, 2);
    item(other, 21, 4);
    const std::vector<std::vector<int64_t>> refusal{{other, 20, RTRANS_MODI_ANSWER, ERR_DISK_SPACE}};
    EXPECT_EQ(sent, refusal) << "once per transaction, and only for the full partition";
    ctl(MODI_CTL_COMMIT, other, 20, 2000);
    EXPECT_EQ(got(), (Got{{20, 2000}, {20, 2000}})) << "a commit that crossed the refusal loses nothing";
    ctl(MODI_CTL_ROLLBACK, other, 21, 0);
    EXPECT_EQ(test_modi_pending_items(), 0);
    full.open = 0;
    full.queued_bytes = 0;
    rtrans_net_ops = saved;
    EXPECT_EQ(sent.size(), 2u) << "then the commit answer";
    EXPECT_EQ(sent.back(), (std::vector<int64_t>{other, 20, RTRANS_MODI_ANSWER, 0}));
}

// The peer dies: committed mirror entries are written at once, uncommitted ones become
// major. The home node dies: its uncommitted work is dropped, except a mirror entry the
// major already wrote.
TEST_F(ModiPairTest, NodeDeath) {
    int me = my_node_id;
    item(me, 10, 1);  // mirror, committed, not reported
    ctl(MODI_CTL_COMMIT, me, 10, 1010);
    item(me, 11, 3);  // mirror, not committed
    item(other, 12, 0);  // home is the peer, not committed
    item(other, 13, 5);  // home is the peer, reported but its commit never came
    ctl(MODI_CTL_MAJOR_DONE, other, 13, 1013, 5);
    EXPECT_TRUE(got().empty());
    clu_nodes[other].state = NODE_STATE_DEAD;
    modi_on_node_dead(other);
    EXPECT_EQ(pair[1].active, 0) << "no sender addresses the dead node";
    for (int p = 0; p < 8; p++) EXPECT_EQ(modi_parti_major[p], 1) << "every partition is written here now";
    Got g = got();
    std::sort(g.begin(), g.end());
    EXPECT_EQ(g, (Got{{10, 1010}, {13, 1013}}));
    EXPECT_EQ(test_modi_pending_items(), 1) << "11 waits for its commit as a major entry";
    ctl(MODI_CTL_COMMIT, me, 11, 1111);
    EXPECT_EQ(got(), (Got{{11, 1111}}));
}

// A third node that ran transactions dies while both gather nodes live: its uncommitted
// work is dropped, but a mirror entry whose major already wrote it is written here too,
// so the two logs stay alike.
TEST_F(ModiPairTest, HomeNodeDeath) {
    int home = my_node_id + 2;
    int saved = clu_nodes[home].state;
    item(home, 20, 0);  // major here, not committed
    item(home, 21, 1);  // mirror, reported by the major, the commit never came
    ctl(MODI_CTL_MAJOR_DONE, home, 21, 2100, 1);
    item(my_node_id, 22, 1);  // another home's work stays
    clu_nodes[home].state = NODE_STATE_DEAD;
    modi_on_node_dead(home);
    clu_nodes[home].state = saved;
    EXPECT_EQ(got(), (Got{{21, 2100}}));
    EXPECT_EQ(test_modi_pending_items(), 1);
    EXPECT_EQ(modi_parti_major[1], 0) << "the peer lives: partition 1 stays its";
}

// The home node dies while the major lives. A mirror entry whose commit arrived here is
// kept for the major's report (the major writes it too); a reported entry whose commit
// never came is written in its place in the report order, not ahead of the entries
// before it.
TEST_F(ModiPairTest, ADeadHomesCommittedWorkIsWrittenInReportOrder) {
    int home = my_node_id + 2;
    int saved = clu_nodes[home].state;
    item(my_node_id, 23, 3);  // another home's, reported first, its commit still to come
    ctl(MODI_CTL_MAJOR_DONE, my_node_id, 23, 2300, 3);
    item(home, 24, 3);  // reported after it, the home's commit never came
    ctl(MODI_CTL_MAJOR_DONE, home, 24, 2400, 3);
    item(home, 25, 5);  // committed here, not yet reported
    ctl(MODI_CTL_COMMIT, home, 25, 2500);
    clu_nodes[home].state = NODE_STATE_DEAD;
    modi_on_node_dead(home);
    clu_nodes[home].state = saved;
    EXPECT_TRUE(got().empty()) << "24 waits behind 23; 25 waits for its report";
    ctl(MODI_CTL_MAJOR_DONE, home, 25, 2500, 5);
    EXPECT_EQ(got(), (Got{{25, 2500}}));
    ctl(MODI_CTL_COMMIT, my_node_id, 23, 2300);
    EXPECT_EQ(got(), (Got{{23, 2300}, {24, 2400}}));
    EXPECT_EQ(test_modi_pending_items(), 0);
}

// The major of partition 1 dies with entries of several transactions pending here: what
// it reported goes first in report order, then what committed here in commit order
// (not in the table's order); what is still open becomes major.
TEST_F(ModiPairTest, ADeadMajorsEntriesAreWrittenInTheOrderItsLogHasThem) {
    int me = my_node_id;
    item(me, 50, 1);
    item(me, 51, 1);
    ctl(MODI_CTL_MAJOR_DONE, me, 50, 5000, 1);
    ctl(MODI_CTL_MAJOR_DONE, me, 51, 5100, 1);
    ctl(MODI_CTL_COMMIT, me, 51, 5100);  // behind 50, whose commit has not come
    for (int64_t tid : {45, 44, 43}) {  // committed in this order, not reported
        item(me, tid, 1);
        ctl(MODI_CTL_COMMIT, me, tid, tid * 100);
    }
    EXPECT_TRUE(got().empty());
    clu_nodes[other].state = NODE_STATE_DEAD;
    modi_on_node_dead(other);
    EXPECT_EQ(got(), (Got{{51, 5100}, {45, 4500}, {44, 4400}, {43, 4300}}));
    ctl(MODI_CTL_COMMIT, me, 50, 5000);
    EXPECT_EQ(got(), (Got{{50, 5000}})) << "major now: written at its commit";
    EXPECT_EQ(test_modi_pending_items(), 0);
}

}  // namespace
