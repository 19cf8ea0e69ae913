// test_table_row_checks.cpp: the row roads with their constraint entries: a replace that
// deletes two clashing rows through the delete road and still enforces the new row's
// CHECK, a skipped row, a unique swap checked at the command's end, and an INSTEAD OF
// insert on a table with a deferred foreign key followed by a commit that succeeds.
#include <gtest/gtest.h>

#include "cons_fixture.h"
#include "core/settings.h"
#include "txn/trans.h"

namespace {

std::vector<std::pair<int, int>> g_calls;  // (event, timing) of every trigger call
int g_instead = 0;                          // events an INSTEAD OF trigger replaces
bool count_triggers(Table*, int, int event, int timing, Record*, Record*, bool, UpdateDescri*) {
    g_calls.push_back({event, timing});
    return timing == TRIG_RUN_BEFORE && (g_instead & event);
}

struct RoadCheckTest : ConsTest {
    ConsOps cops{};
    const ConsOps* saved = nullptr;
    void start() override {
        ConsTest::start();
        saved = cons_ops;
        cops = *cons_ops;
        cops.try_run_trigger = count_triggers;
        cons_ops = &cops;
        g_calls.clear();
        g_instead = 0;
        begin_command(false);
    }
    void TearDown() override {
        cons_ops = saved;
        ConsTest::TearDown();
    }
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
    static int calls(int event, int timing) {
        return int(std::count(g_calls.begin(), g_calls.end(), std::make_pair(event, timing)));
    }
    // Row addresses of the entries of key v in the index of column col.
    static std::vector<uint64_t> entries(Table* t, int nth_index, int col, int v) {
        Index* idx = static_cast<Index*>(nth(nth_index, t->indexes));
        Record* r = row(t, {});
        set_int(t, r, col, v);
        XVector1K<long long> pos;
        int kc[1] = {col};
        get_uk_conflict_rowid(idx, 1, kc, r, pos);
        std::vector<uint64_t> out;
        for (int i = 0; i < pos.size(); i++) out.push_back(uint64_t(pos[i]));
        return out;
    }
    // R(ID primary key, U unique, V) with CHECK V >= 0.
    Table* keyed(int id) {
        g_conds["V >= 0"] = [](Table* t) { return cmp_const(t, 2, ">=", 0); };
        std::string n = "R" + std::to_string(id);
        make_table(id, n.c_str(), {{"ID", "INTEGER"}, {"U", "INTEGER"}, {"V", "INTEGER"}}, {"\"ID\"", "\"U\""});
        add_cons(id, (n + "_UK").c_str(), 'U', "\"U\"");
        add_cons(id, (n + "_CK").c_str(), 'C', "V >= 0");
        return open(id);
    }
};

TEST_F(RoadCheckTest, ReplaceDeletesEveryClashingRowAndStillChecksTheNewOne) {
    Table* t = keyed(0x520100);
    ROWID a = insert_table_row(t, row(t, {1, 10, 0}), 0);
    ROWID b = insert_table_row(t, row(t, {2, 20, 0}), 0);
    commit();
    g_calls.clear();
    // (1, 20) clashes with a on the key and with b on U: both go, through the delete road.
    ROWID n = insert_table_row(t, row(t, {1, 20, 5}), INS_REPLACE);
    ASSERT_FALSE(rowid_is_marker(n));
    EXPECT_EQ(calls(TRIG_DELETE, TRIG_RUN_BEFORE), 2);
    EXPECT_EQ(calls(TRIG_DELETE, TRIG_RUN_AFTER), 2);
    commit();
    EXPECT_EQ(rows_of(t), (std::vector<std::vector<int>>{{1, 20, 5}}));
    // Every entry of the deleted rows went, under their own values.
    EXPECT_EQ(entries(t, 0, 0, 1), std::vector<uint64_t>{n.addr});
    EXPECT_EQ(entries(t, 0, 0, 2), std::vector<uint64_t>{});
    EXPECT_EQ(entries(t, 1, 1, 10), std::vector<uint64_t>{});
    EXPECT_EQ(entries(t, 1, 1, 20), std::vector<uint64_t>{n.addr});
    (void)a;
    (void)b;
    // The new row's CHECK is enforced after the replace.
    EXPECT_EQ(catch_ex([&] { insert_table_row(t, row(t, {1, 30, -1}), INS_REPLACE); }).number, ERR_CHECK_VIOLATED);
    rollback();
    EXPECT_EQ(rows_of(t), (std::vector<std::vector<int>>{{1, 20, 5}}));
    // Without the flag the clash is an error.
    EXPECT_EQ(catch_ex([&] { insert_table_row(t, row(t, {1, 40, 0}), 0); }).number, ERR_DUP_VAL_ON_INDEX);
    rollback();
}

TEST_F(RoadCheckTest, SkipLeavesTheRowOutWithoutError) {
    Table* t = keyed(0x520200);
    g_calls.clear();
    ROWID r = insert_table_row(t, row(t, {1, 10, -1}), INS_SKIP);
    EXPECT_EQ(r.addr, ROWID_NONE);
    EXPECT_EQ(r.rec_id, ROWID_SKIPPED);
    // BEFORE triggers ran, AFTER ones did not.
    EXPECT_EQ(g_calls, (std::vector<std::pair<int, int>>{{TRIG_INSERT, TRIG_RUN_BEFORE}}));
    insert_table_row(t, row(t, {2, 20, 0}), 0);
    // A unique clash without the replace flag is skipped too.
    EXPECT_EQ(insert_table_row(t, row(t, {2, 30, 0}), INS_SKIP).rec_id, ROWID_SKIPPED);
    commit();
    EXPECT_EQ(rows_of(t), (std::vector<std::vector<int>>{{2, 20, 0}}));
}

TEST_F(RoadCheckTest, UniqueSwapIsCheckedAtTheCommandsEnd) {
    Table* t = keyed(0x520300);
    ROWID a = insert_table_row(t, row(t, {1, 10, 0}), 0);
    ROWID b = insert_table_row(t, row(t, {2, 20, 0}), 0);
    commit();
    // Checked at once, the first half of the swap clashes.
    EXPECT_EQ(catch_ex([&] { update_table_row(t, a, row(t, {1, 10, 0}), assign(t, {1, 10, 0}, {{1, 20}}), true, 0); })
                  .number,
              ERR_DUP_VAL_ON_INDEX);
    rollback();
    // Checked at the command's end, the swap passes.
    g_delay_chk_uk = true;
    update_table_row(t, a, row(t, {1, 10, 0}), assign(t, {1, 10, 0}, {{1, 20}}), true, 0);
    update_table_row(t, b, row(t, {2, 20, 0}), assign(t, {2, 20, 0}, {{1, 10}}), true, 0);
    commit();
    EXPECT_EQ(rows_of(t), (std::vector<std::vector<int>>{{1, 20, 0}, {2, 10, 0}}));
    EXPECT_EQ(entries(t, 1, 1, 20), std::vector<uint64_t>{a.addr});
    EXPECT_EQ(entries(t, 1, 1, 10), std::vector<uint64_t>{b.addr});
    // A change that leaves a real duplicate fails at the command's end.
    update_table_row(t, a, row(t, {1, 20, 0}), assign(t, {1, 20, 0}, {{1, 10}}), true, 0);
    EXPECT_EQ(catch_ex([&] { end_command(); }).number, ERR_DUP_VAL_ON_INDEX);
    rollback();
}

TEST_F(RoadCheckTest, InsteadOfInsertWithADeferredForeignKeyCommits) {
    make_table(0x520400, "IP", {{"ID", "INTEGER"}}, {"\"ID\""});
    make_table(0x520500, "IC", {{"ID", "INTEGER"}, {"PID", "INTEGER"}}, {"\"ID\""});
    add_cons(0x520500, "IC_FK", 'F', "(\"PID\")(\"ID\")", 0x520400, 'U', 'n', 'n', true);
    Table* p = open(0x520400);
    Table* c = open(0x520500);
    (void)p;
    ASSERT_TRUE(cons_of<CheckFKey>(c, CONS_FKEY)->deferred);
    g_instead = TRIG_INSERT;
    g_calls.clear();
    // No parent 99: the key is checked at commit, but nothing was stored to check.
    ROWID r = insert_table_row(c, row(c, {1, 99}), 0);
    EXPECT_EQ(r.addr, ROWID_NONE);
    EXPECT_EQ(r.rec_id, ROWID_NOT_STORED);
    EXPECT_EQ(calls(TRIG_INSERT, TRIG_RUN_AFTER), 1);
    end_command();
    commit_trans(nullptr);
    begin_command(false);
    EXPECT_TRUE(rows_of(c).empty());
}

}  // namespace
