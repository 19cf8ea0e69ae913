// test_table_row_batch.cpp: the batch road of insert_table_rows against the road of one
// row: the same rows and index entries for a scrambled batch; the first failing row's own
// error (a repeated key inside the batch or against a stored row, a CHECK) with the rows
// before it written and nothing left after a rollback; NULL unique keys; and tables the
// batch leaves to the road of one row.
#include <gtest/gtest.h>

#include "cons_fixture.h"
#include "core/settings.h"
#include "txn/trans.h"

namespace {

struct RowBatchTest : ConsTest {
    void start() override {
        ConsTest::start();
        begin_command(false);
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
    // R(ID primary key, U unique, V) with CHECK V >= 0, and a plain index on V.
    Table* keyed(int id) {
        g_conds["V >= 0"] = [](Table* t) { return cmp_const(t, 2, ">=", 0); };
        std::string n = "B" + std::to_string(id);
        make_table(id, n.c_str(), {{"ID", "INTEGER"}, {"U", "INTEGER"}, {"V", "INTEGER"}},
                   {"\"ID\"", "\"U\"", "~\"V\""});
        add_cons(id, (n + "_UK").c_str(), 'U', "\"U\"");
        add_cons(id, (n + "_CK").c_str(), 'C', "V >= 0");
        return open(id);
    }
    // Rows of (id, u, v) through the batch road; the rows through.
    static int insert_rows(Table* t, const std::vector<std::vector<int>>& vals, std::vector<ROWID>* ids = nullptr) {
        std::vector<Record*> recs;
        for (const auto& v : vals) recs.push_back(row(t, v));
        std::vector<ROWID> out(vals.size());
        int done = -1;
        insert_table_rows(t, recs.data(), int(recs.size()), 0, out.data(), done);
        if (ids) *ids = out;
        return done;
    }
    // The error of a batch that fails, and the rows it reported through.
    static std::pair<int, int> failing(Table* t, const std::vector<std::vector<int>>& vals) {
        std::vector<Record*> recs;
        for (const auto& v : vals) recs.push_back(row(t, v));
        std::vector<ROWID> out(vals.size());
        int done = -1;
        int number = catch_ex([&] { insert_table_rows(t, recs.data(), int(recs.size()), 0, out.data(), done); }).number;
        return {number, done};
    }
    // Live rows with key v by the nth index (on column col); entries of rows rolled back
    // stay in the index until they are cleaned, but name no live row.
    static int live(Table* t, int nth_index, int col, int v) {
        Index* idx = static_cast<Index*>(nth(nth_index, t->indexes));
        Record* r = row(t, {});
        set_int(t, r, col, v);
        XVector1K<long long> pos;
        int kc[1] = {col};
        return get_uk_conflict_rowid(idx, 1, kc, r, pos);
    }
    // Row addresses of the entries of key v in the nth index (on column col).
    static std::vector<uint64_t> entries(Table* t, int nth_index, int col, int v) {
        Index* idx = static_cast<Index*>(nth(nth_index, t->indexes));
        Record* r = row(t, {});
        set_int(t, r, col, v);
        XVector1K<long long> pos;
        int kc[1] = {col};
        get_uk_conflict_rowid(idx, 1, kc, r, pos);
        std::vector<uint64_t> out;
        for (int i = 0; i < pos.size(); i++) out.push_back(uint64_t(pos[i]));
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(RowBatchTest, ScrambledBatchGivesTheRowsAndEntriesOfOneRowAtATime) {
    Table* b = keyed(0x530100);
    Table* one = keyed(0x530200);
    ASSERT_TRUE(table_rows_batched(b, 0));
    // Keys in a scrambled order, V repeating: each index takes the batch in its key order
    // across many leaves and splits; equal V keys keep the rows' order.
    const int N = 3000;
    std::vector<std::vector<int>> vals;
    for (int i = 0; i < N; i++) vals.push_back({(i * 7919) % N + 1, (i * 104729) % N - 5000, i % 7});
    std::vector<ROWID> ids;
    EXPECT_EQ(insert_rows(b, vals, &ids), N);
    for (const auto& v : vals) insert_table_row(one, row(one, v), 0);
    commit();
    EXPECT_EQ(rows_of(b), rows_of(one));
    EXPECT_EQ(int(rows_of(b).size()), N);
    for (int i : {0, 1, 2, 1500, N - 2, N - 1}) {
        EXPECT_EQ(entries(b, 0, 0, vals[size_t(i)][0]), std::vector<uint64_t>{ids[size_t(i)].addr}) << i;
        EXPECT_EQ(entries(b, 1, 1, vals[size_t(i)][1]), std::vector<uint64_t>{ids[size_t(i)].addr}) << i;
    }
    for (int v = 0; v < 7; v++) EXPECT_EQ(entries(b, 2, 2, v).size(), entries(one, 2, 2, v).size()) << v;
    EXPECT_EQ(entries(b, 0, 0, N + 1), std::vector<uint64_t>{});
    // Another batch after the first: its keys interleave with the stored ones.
    std::vector<std::vector<int>> more;
    for (int i = 0; i < 500; i++) more.push_back({N + 1 + (i * 31) % 500, 10000 + i, 1});
    EXPECT_EQ(insert_rows(b, more), 500);
    commit();
    EXPECT_EQ(int(rows_of(b).size()), N + 500);
}

TEST_F(RowBatchTest, FirstFailingRowRaisesItsOwnErrorAndRollbackLeavesNothing) {
    Table* t = keyed(0x530300);
    insert_table_row(t, row(t, {1000, 1000, 0}), 0);
    commit();
    struct Case {
        const char* what;
        std::vector<std::vector<int>> rows;
        int error;
        int done;
    };
    const std::vector<Case> cases = {
        {"a key repeated inside the batch before a failing CHECK",
         {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {2, 4, 0}, {5, 5, -1}},
         ERR_DUP_VAL_ON_INDEX,
         3},
        {"a CHECK before a repeated key", {{1, 1, 0}, {2, 2, -1}, {3, 3, 0}, {1, 4, 0}}, ERR_CHECK_VIOLATED, 1},
        {"a unique key of a stored row", {{1, 1, 0}, {2, 2, 0}, {3, 1000, 0}, {4, 4, -1}}, ERR_DUP_VAL_ON_INDEX, 2},
        {"a repeated unique column inside the batch", {{1, 7, 0}, {2, 8, 0}, {3, 7, 0}}, ERR_DUP_VAL_ON_INDEX, 2},
    };
    for (const Case& c : cases) {
        auto [number, done] = failing(t, c.rows);
        EXPECT_EQ(number, c.error) << c.what;
        EXPECT_EQ(done, c.done) << c.what;
        rollback();
        EXPECT_EQ(rows_of(t), (std::vector<std::vector<int>>{{1000, 1000, 0}})) << c.what;
        EXPECT_EQ(live(t, 0, 0, 1), 0) << c.what;
        EXPECT_EQ(live(t, 1, 1, 1), 0) << c.what;
        EXPECT_EQ(live(t, 0, 0, 1000), 1) << c.what;
    }
}

// A unique column repeated late in the batch stops it there: the rows before go in, each
// index entry naming its own row, whether the batch came in key order or not; the rows
// from the repeat on leave no entry behind.
TEST_F(RowBatchTest, RowsBeforeALateRepeatKeepTheirOwnEntries) {
    const int N = 1000, REPEAT = 600;
    struct Case {
        const char* what;
        int table;
        int step;  // of the primary keys: 1 in key order, else scrambled
    };
    for (const Case& c : {Case{"keys in order", 0x530700, 1}, Case{"keys scrambled", 0x530800, 7919}}) {
        Table* t = keyed(c.table);
        std::vector<std::vector<int>> vals;
        for (int i = 0; i < N; i++) vals.push_back({(i * c.step) % N + 1, i == REPEAT ? 100 : i, (N - i) % 9});
        std::vector<Record*> recs;
        for (const auto& v : vals) recs.push_back(row(t, v));
        std::vector<ROWID> out(static_cast<size_t>(N));
        int done = -1;
        int number = catch_ex([&] { insert_table_rows(t, recs.data(), N, 0, out.data(), done); }).number;
        EXPECT_EQ(number, ERR_DUP_VAL_ON_INDEX) << c.what;
        EXPECT_EQ(done, REPEAT) << c.what;
        commit();
        EXPECT_EQ(int(rows_of(t).size()), REPEAT) << c.what;
        for (int i = 0; i < N; i++) {
            std::vector<uint64_t> want;
            if (i < REPEAT) want.push_back(out[size_t(i)].addr);
            ASSERT_EQ(entries(t, 0, 0, vals[size_t(i)][0]), want) << c.what << " row " << i;
        }
        for (int v = 0; v < 9; v++) {
            size_t want = 0;
            for (int i = 0; i < REPEAT; i++) want += vals[size_t(i)][2] == v;
            EXPECT_EQ(entries(t, 2, 2, v).size(), want) << c.what << " V " << v;
        }
    }
}

// The unique keys are probed for the whole batch: stored keys (live or of a rolled-back row)
// inside the range of the batch's keys make no clash unless equal to one of them, and an
// equal one still fails its own row with the rows before it written.
TEST_F(RowBatchTest, StoredKeysInsideTheBatchRangeClashOnlyWhenEqual) {
    Table* t = keyed(0x530500);
    insert_table_row(t, row(t, {100, 100, 0}), 0);
    insert_table_row(t, row(t, {200, 200, 0}), 0);
    commit();
    insert_table_row(t, row(t, {150, 150, 0}), 0);
    rollback();
    auto range = [](int lo, int hi, int du) {
        std::vector<std::vector<int>> v;
        for (int i = lo; i <= hi; i++) v.push_back({i, i + du, 0});
        return v;
    };
    EXPECT_EQ(insert_rows(t, range(101, 199, 0)), 99);   // 150 among them
    EXPECT_EQ(insert_rows(t, range(20, 99, 1000)), 80);  // below every stored key
    commit();
    EXPECT_EQ(int(rows_of(t).size()), 2 + 99 + 80);
    EXPECT_EQ(live(t, 0, 0, 150), 1);
    auto clash = range(201, 260, 0);
    clash[30][1] = 1050;  // the U of a stored row (50 + 1000)
    auto [number, done] = failing(t, clash);
    EXPECT_EQ(number, ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(done, 30);
    EXPECT_EQ(live(t, 0, 0, 230), 1);
    EXPECT_EQ(live(t, 0, 0, 231), 0);
    rollback();
    EXPECT_EQ(int(rows_of(t).size()), 2 + 99 + 80);
}

// A key of two columns is probed in the order the index keeps: a stored key between the
// batch's least and greatest keys whose second column lies outside theirs still clashes.
TEST_F(RowBatchTest, TwoColumnUniqueKeysAreProbedInTheIndexOrder) {
    make_table(0x530600, "B2", {{"ID", "INTEGER"}, {"U", "INTEGER"}, {"V", "INTEGER"}}, {"\"ID\"", "\"U\",\"V\""});
    add_cons(0x530600, "B2_UK", 'U', "\"U\",\"V\"");
    Table* t = open(0x530600);
    ASSERT_TRUE(table_rows_batched(t, 0));
    insert_table_row(t, row(t, {1, 1, 9}), 0);
    commit();
    auto [number, done] = failing(t, {{10, 1, 5}, {11, 2, 3}, {12, 1, 9}});
    EXPECT_EQ(number, ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(done, 2);
    rollback();
    EXPECT_EQ(insert_rows(t, {{10, 1, 5}, {11, 2, 3}, {12, 1, 8}}), 3);
    commit();
    EXPECT_EQ(int(rows_of(t).size()), 4);
}

TEST_F(RowBatchTest, NullUniqueKeysRepeatAndKeyedRowsStillClash) {
    Table* t = keyed(0x530400);
    std::vector<std::vector<int>> vals;
    for (int i = 1; i <= 50; i++) vals.push_back({i, i % 2 ? NUL : i, 1});
    EXPECT_EQ(insert_rows(t, vals), 50);
    commit();
    EXPECT_EQ(int(rows_of(t).size()), 50);
    EXPECT_EQ(failing(t, {{51, NUL, 1}, {52, 10, 1}}).first, ERR_DUP_VAL_ON_INDEX);
    rollback();
    EXPECT_EQ(int(rows_of(t).size()), 50);
}

TEST_F(RowBatchTest, TablesTheBatchCannotTakeGoOneRowAtATime) {
    Table* t = keyed(0x530500);
    EXPECT_FALSE(table_rows_batched(t, INS_REPLACE));
    EXPECT_FALSE(table_rows_batched(t, INS_SKIP));
    // Without keys checked up front a repeated key would only be found once written.
    g_chk_uk_mode = 1;
    EXPECT_FALSE(table_rows_batched(t, 0));
    g_chk_uk_mode = 2;
    // Skipped rows of the road of one row are answered as markers.
    std::vector<Record*> recs = {row(t, {1, 1, 0}), row(t, {2, 2, -1}), row(t, {3, 3, 0})};
    std::vector<ROWID> out(3);
    int done = 0;
    insert_table_rows(t, recs.data(), 3, INS_SKIP, out.data(), done);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(out[1].rec_id, ROWID_SKIPPED);
    commit();
    EXPECT_EQ(rows_of(t), (std::vector<std::vector<int>>{{1, 1, 0}, {3, 3, 0}}));
}

}  // namespace
