// test_table_row_roads.cpp: the insert, update and delete roads on tables loaded from
// catalog rows: protection bits, INSTEAD OF triggers, rows that move (partition change,
// no room where they are) with their old index entries gone at commit, an index insert
// failing after its row was stored, labels on delete under every update policy, and the
// row count of temporary tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/catalog_init.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "harness/fake_session.h"
#include "storage/btree/btidx.h"
#include "storage/heap/heap.h"
#include "storage/table/table_cons.h"
#include "storage/table/table_row_seam.h"
#include "storage/road/table_row_test_hooks.h"
#include "table_fixture.h"
#include "txn/trans.h"

namespace {

// Trigger calls seen by the fake dispatcher: (event, timing); INSTEAD OF answers for
// the events in g_instead.
std::vector<std::pair<int, int>> g_trig;
int g_instead = 0;
bool fake_triggers(Table*, int, int event, int timing, Record*, Record*, bool, UpdateDescri*) {
    g_trig.push_back({event, timing});
    return timing == TRIG_RUN_BEFORE && (g_instead & event);
}

int g_grow_left = 0;
int grow_fault(int op, uint32_t) {
    if (op == ROW_OP_UPDATE && g_grow_left > 0) {
        g_grow_left--;
        return HEAP_NO_ROOM;
    }
    return 0;
}

// Answers 1132 to the update and delete of a row: n times, or for ever when n < 0.
int g_not_major = 0, g_not_major_calls = 0;
int not_major(int op, uint32_t) {
    if (op != ROW_OP_UPDATE && op != ROW_OP_DELETE) return 0;
    if (g_not_major == 0) return 0;
    if (g_not_major > 0) g_not_major--;
    g_not_major_calls++;
    return HEAP_NOT_MAJOR;
}

struct RoadTest : TableLoadTest {
    ConsOps cops{};
    const ConsOps* saved_ops = nullptr;
    FakeSession sess;
    DBC* saved_sess = nullptr;
    int saved_policy = 0;
    void start() override {
        TableLoadTest::start();
        init_table_mgr();
        saved_ops = cons_ops;
        cops = *cons_ops;
        cops.try_run_trigger = fake_triggers;
        cons_ops = &cops;
        saved_sess = _curr_thd->session;
        _curr_thd->session = &sess.dbc;
        g_trig.clear();
        g_instead = 0;
        saved_policy = g_update_policy;
        begin_command(false);
    }
    void TearDown() override {
        cons_ops = saved_ops;
        _curr_thd->session = saved_sess;
        row_store_fault = nullptr;
        g_update_policy = saved_policy;
        TableLoadTest::TearDown();
    }
    static uint32_t gstore(int table) { return create_gstore(uint64_t(DB) << 32 | uint32_t(table), 1, 0, 0, 0); }
    static Record* rec(Table* t, int id, const char* name = "x") {
        Record* r = new_sys_record(t);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = id;
        var_set_bytes(&r->cols[1], name, uint32_t(strlen(name)));
        return r;
    }
    // An update's new record: only ID assigned.
    static Record* set_id(Table* t, int id) {
        Record* r = new_sys_record(t);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = id;
        r->cols[0].buf_word |= VAR_COL_CHANGED;
        return r;
    }
    // An unpartitioned table of ID and NAME with a primary index on ID.
    static Table* keyed_table(int id) {
        add_table(id, ("T" + std::to_string(id)).c_str(), 2, {{"GSTO_NO", int(gstore(id))}});
        add_two_cols(id);
        add_index(id, id + 1, ("PK" + std::to_string(id)).c_str(), "\"ID\"", true, index_store(id + 1));
        Table* t = load_table(DB, id);
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(t->constraints, nullptr);
        return t;
    }
    // (ID, NAME) of every row of the table the current transaction sees, sorted.
    static std::vector<std::pair<int, std::string>> rows(Table* t) {
        std::vector<std::pair<int, std::string>> out;
        int slots = (t->parti_num > 0 ? t->parti_num : 1) * (t->subparti_num > 0 ? t->subparti_num : 1);
        for (int k = 0; k < slots; k++)
            for (uint32_t g = t->gsto_nos[k]; g; g = get_next_gstore(g, nullptr)) {
                Store* s = heap_major_store(g);
                int blk = 0, slot = -1;
                OMVar img{};
                while (next_visible_heap_row(s, blk, slot, &img)) {
                    std::vector<std::string> c = cols(img);
                    int v = 0;
                    memcpy(&v, c[0].data(), std::min<size_t>(c[0].size(), 4));  // trailing zeros are dropped
                    out.push_back({v, c[1]});
                    var_clear(&img);
                }
            }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Row addresses of the index entries of key id.
    static std::vector<uint64_t> entries(Index* idx, int id) {
        XVector1K<long long> pos;
        int key[1] = {0};
        Record* r = new_sys_record(idx->table);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = id;
        get_uk_conflict_rowid(idx, 1, key, r, pos);
        std::vector<uint64_t> out;
        for (int i = 0; i < pos.size(); i++) out.push_back(uint64_t(pos[i]));
        return out;
    }
    using Rows = std::vector<std::pair<int, std::string>>;
    // Ends the command and commits (the queued index deletes run), then starts the next.
    static void commit() {
        end_command();
        commit_trans(nullptr);
        begin_command(false);
    }
    static void rollback() {
        rollback_trans(nullptr);
        commit_trans(nullptr);
        begin_command(false);
    }
};

TEST_F(RoadTest, ProtectionBitsRefuseEachRoad) {
    Table* t = keyed_table(0x310100);
    ROWID r = insert_table_row(t, rec(t, 1), 0);
    g_trig.clear();
    struct Case {
        int mask, err;
        std::function<void()> road;
    } cases[] = {
        {0xA, ERR_TABLE_INSERT_PROTECTED, [&] { insert_table_row(t, rec(t, 2), 0); }},
        {0xC, ERR_TABLE_UPDATE_PROTECTED, [&] { update_table_row(t, r, rec(t, 1), set_id(t, 3), true, 0); }},
        {0x6, ERR_TABLE_DELETE_PROTECTED, [&] { delete_table_row(t, r, rec(t, 1), 0); }},
    };
    for (auto& c : cases) {
        t->acl_mask = c.mask;
        EXPECT_EQ(raised(c.road), c.err);
        EXPECT_NE(strstr(_curr_thd->err_text, t->hdr.name), nullptr) << c.err;
    }
    t->acl_mask = 14;
    EXPECT_EQ(rows(t), (Rows{{1, "x"}}));
    EXPECT_TRUE(g_trig.empty());  // refused before any trigger
    free_table(t);
}

TEST_F(RoadTest, InsteadOfInsertAndDelete) {
    Table* t = keyed_table(0x310200);
    ROWID kept = insert_table_row(t, rec(t, 1), 0);
    g_trig.clear();
    g_instead = TRIG_INSERT | TRIG_DELETE;
    ROWID r = insert_table_row(t, rec(t, 2), 0);
    EXPECT_EQ(r.addr, ROWID_NONE);
    EXPECT_EQ(r.rec_id, ROWID_NOT_STORED);
    delete_table_row(t, kept, rec(t, 1), 0);
    // Nothing stored, nothing deleted; the AFTER triggers ran all the same.
    EXPECT_EQ(g_trig, (std::vector<std::pair<int, int>>{{TRIG_INSERT, TRIG_RUN_BEFORE},
                                                        {TRIG_INSERT, TRIG_RUN_AFTER},
                                                        {TRIG_DELETE, TRIG_RUN_BEFORE},
                                                        {TRIG_DELETE, TRIG_RUN_AFTER}}));
    commit();
    EXPECT_EQ(rows(t), (Rows{{1, "x"}}));
    EXPECT_EQ(entries(get_index(t, 0x310201), 2).size(), 0u);
    // An INSTEAD OF update trigger does not stop the update.
    g_instead = TRIG_UPDATE;
    update_table_row(t, kept, rec(t, 1), set_id(t, 5), true, 0);
    EXPECT_EQ(rows(t), (Rows{{5, "x"}}));
    free_table(t);
}

TEST_F(RoadTest, MovedRowsLeaveNoEntryUnderTheirOldAddress) {
    const int id = 0x310300;
    uint32_t p0 = gstore(id), p1 = gstore(id);
    add_table(id, "MV", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 2}}, {{"PARTI_KEY", "ID"}});
    add_two_cols(id);
    add_parti(id, 0, "P0", "10", {p0});
    add_parti(id, 1, "P1", "MAXVALUES", {p1});
    add_index(id, id + 1, "MV_PK", "\"ID\"", true, index_store(id + 1));
    Table* t = load_table(DB, id);
    ASSERT_NE(t, nullptr);
    Index* pk = get_index(t, id + 1);
    ROWID a = insert_table_row(t, rec(t, 5, "five"), 0);
    ROWID b = insert_table_row(t, rec(t, 6, "six"), 0);
    ROWID c = insert_table_row(t, rec(t, 7, "seven"), 0);
    commit();
    ASSERT_EQ(a.addr >> 32, p0);

    // Another partition: deleted, stored whole in P1 (NAME kept), a new address.
    ROWID a2 = update_heap_table_row(t, a, rec(t, 5, "five"), set_id(t, 50), 0);
    EXPECT_EQ(a2.addr >> 32, p1);
    // The same partition: in place.
    ROWID b2 = update_heap_table_row(t, b, rec(t, 6, "six"), set_id(t, 8), 0);
    EXPECT_EQ(b2.addr, b.addr);
    // No room where it is (the store answers 47): moved within its partition.
    row_store_fault = grow_fault;
    g_grow_left = 1;
    Record* grown = new_sys_record(t);
    var_set_bytes(&grown->cols[1], "seven and more stuff", 20);
    grown->cols[1].buf_word |= VAR_COL_CHANGED;
    ROWID c2 = update_heap_table_row(t, c, rec(t, 7, "seven"), grown, 0);
    EXPECT_NE(c2.addr, c.addr);
    EXPECT_EQ(c2.addr >> 32, p0);
    commit();

    EXPECT_EQ(rows(t), (Rows{{7, "seven and more stuff"}, {8, "six"}, {50, "five"}}));
    EXPECT_EQ(entries(pk, 50), std::vector<uint64_t>{a2.addr});
    EXPECT_EQ(entries(pk, 5), std::vector<uint64_t>{});
    EXPECT_EQ(entries(pk, 8), std::vector<uint64_t>{b.addr});
    EXPECT_EQ(entries(pk, 6), std::vector<uint64_t>{});
    EXPECT_EQ(entries(pk, 7), std::vector<uint64_t>{c2.addr});
    free_table(t);
}

TEST_F(RoadTest, IndexInsertFailingAfterTheRowLeavesNothingOnRollback) {
    Table* t = keyed_table(0x310400);
    Index* pk = get_index(t, 0x310401);
    ROWID first = insert_table_row(t, rec(t, 1, "one"), 0);
    commit();
    // No constraint entry checks the key first: the unique index insert refuses after
    // the heap row was stored.
    EXPECT_EQ(raised([&] { insert_table_row(t, rec(t, 1, "again"), 0); }), ERR_DUP_VAL_ON_INDEX);
    rollback();
    EXPECT_EQ(rows(t), (Rows{{1, "one"}}));
    EXPECT_EQ(entries(pk, 1), std::vector<uint64_t>{first.addr});
    // 0x400 skips the index's own uniqueness check.
    insert_table_row(t, rec(t, 1, "unchecked"), INS_NO_UCHECK);
    EXPECT_EQ(entries(pk, 1).size(), 2u);
    rollback();
    free_table(t);
}

TEST_F(RoadTest, DeleteOfAnotherLabelIsRefusedUnderEveryPolicy) {
    Table* t = keyed_table(0x310500);
    ROWID r = insert_table_row(t, rec(t, 1), 0);
    // NAME stands for the hidden label column of a table under a policy.
    t->ols_pid = 3;
    t->fields[1].ols_pid = 3;
    Record* old = rec(t, 1);
    var_set_i8(&old->cols[1], 0x0002000000000001ll);
    sess.dbc.policy = 0x0003000000000001ll;  // dominates the row's label, but is not equal
    for (int policy = 0; policy <= 4; policy++) {
        g_update_policy = policy;
        EXPECT_EQ(raised([&] { delete_table_row(t, r, old, 0); }), ERR_DELETE_SECURITY_POLICY) << policy;
    }
    sess.dbc.policy = 0x0002000000000001ll;
    delete_table_row(t, r, old, 0);
    t->ols_pid = 0;
    t->fields[1].ols_pid = 0;
    EXPECT_EQ(rows(t), Rows{});
    free_table(t);
}

TEST_F(RoadTest, TemporaryRowCountNeverBelowZero) {
    Table* t = keyed_table(0x310600);
    t->temp_type = 1;
    t->record_num = 0;
    ROWID a = insert_table_row(t, rec(t, 1), 0);
    ROWID b = insert_table_row(t, rec(t, 2), 0);
    EXPECT_EQ(t->record_num, 2);
    t->record_num = 1;  // a count that fell behind
    delete_table_row(t, a, rec(t, 1), 0);
    delete_table_row(t, b, rec(t, 2), 0);
    EXPECT_EQ(t->record_num, 0);
    t->temp_type = 0;
    free_table(t);
}

TEST_F(RoadTest, AddressOfAnotherTableIsRefused) {
    Table* t = keyed_table(0x310700);
    Table* u = keyed_table(0x310710);
    ROWID r = insert_table_row(u, rec(u, 1), 0);
    EXPECT_EQ(raised([&] { delete_table_row(t, r, rec(t, 1), 0); }), ERR_BAD_ROWID_POSITION);
    EXPECT_EQ(raised([&] { update_table_row(t, r, rec(t, 1), set_id(t, 2), false, 0); }), ERR_BAD_ROWID_POSITION);
    EXPECT_EQ(rows(u), (Rows{{1, "x"}}));
    free_table(t);
    free_table(u);
}

}  // namespace

namespace {

TEST_F(RoadTest, NotMajorOnUpdateAndDeleteIsRetriedThenRefused) {
    Table* t = keyed_table(0x310800);
    ROWID a = insert_table_row(t, rec(t, 1), 0);
    ROWID b = insert_table_row(t, rec(t, 2), 0);
    commit();
    row_store_fault = not_major;
    // The major copy moved once: each change is made after one more try.
    g_not_major = 1;
    update_table_row(t, a, rec(t, 1), set_id(t, 3), true, 0);
    g_not_major = 1;
    delete_table_row(t, b, rec(t, 2), 0);
    // Never the major copy: ERR_NOT_MAJOR_COPY after the bounded tries.
    g_not_major = -1;
    g_not_major_calls = 0;
    EXPECT_EQ(raised([&] { delete_table_row(t, a, rec(t, 3), 0); }), ERR_NOT_MAJOR_COPY);
    EXPECT_EQ(g_not_major_calls, ROW_MAJOR_RETRIES);
    EXPECT_EQ(raised([&] { update_table_row(t, a, rec(t, 3), set_id(t, 4), true, 0); }), ERR_NOT_MAJOR_COPY);
    row_store_fault = nullptr;
    commit();
    EXPECT_EQ(rows(t), (Rows{{3, "x"}}));
    free_table(t);
}

}  // namespace
