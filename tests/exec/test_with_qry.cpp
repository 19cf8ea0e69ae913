// test_with_qry.cpp: WITH queries: materialised once for every reference, read in the
// order of production by each reference on its own, from work memory or from the spill
// file (read up to the written data), a filter restoring the thread's current row, an
// empty WITH query, and the distributed forms refused until ejectors exist.
#include "exec/subquery/with_qry.h"
#include "exec_test_util.h"
#include "spill_fixture.h"

using namespace exectest;

namespace {

struct WithTest : OpSpillFixture {
    // Column i of the thread's current packed row.
    static Eval* cur_col(int i) {
        auto* e = static_cast<EvalSlotCol*>(mc_alloc0(curr_mem(), sizeof(EvalSlotCol)));
        e->tag = EVAL_SLOT_COL;
        e->type = TYPE_I8;
        e->row_sel = 0;
        e->col_no = i;
        return e;
    }
    static Eval** arr(std::vector<Eval*> v) {
        auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * v.size()));
        for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
        return a;
    }
    static std::vector<std::string> read_all(WithRef* r, char* ws) {
        std::vector<std::string> out;
        if (r->begin(ws))
            while (r->next(ws)) out.push_back(row_text(r, ws));
        return out;
    }
};

TEST_F(WithTest, TwoReferencesReadEveryRowOfOneRun) {
    for (int n : {3, 20000}) {
        PlanBuild pb;
        std::vector<TRow> rows;
        for (int i = 0; i < n; i++) rows.push_back({I(i), I(i)});
        rows[1][1] = NUL;
        MemSource child(2, rows);
        WithQry w(2, cols_of({{&child, TYPE_I8}}), &child);
        WithRef a(2, arr({cur_col(0), cur_col(1)}), &w, nullptr), b(1, arr({cur_col(0)}), &w, nullptr);
        char* ws = new_ws(pb.done());
        if (n > 3) refuse_sga_after(1);  // the rows outgrow work memory: one spill file
        a.init(ws);
        b.init(ws);
        EXPECT_EQ(child.begins, 1);
        if (n > 3) {
            EXPECT_GT(thread_resources(), 0) << "spilled";
        }
        ASSERT_TRUE(a.begin(ws));
        ASSERT_TRUE(a.next(ws));
        EXPECT_EQ(row_text(&a, ws), "0,0");
        auto all_b = read_all(&b, ws);  // b reads on its own position
        ASSERT_EQ(all_b.size(), size_t(n));
        EXPECT_EQ(all_b.back(), std::to_string(n - 1));
        ASSERT_TRUE(a.next(ws));
        EXPECT_EQ(row_text(&a, ws), "1,N");
        auto again = read_all(&a, ws);  // begin starts again at the first row
        ASSERT_EQ(again.size(), size_t(n));
        EXPECT_EQ(again[2], "2,2");
        EXPECT_EQ(child.begins, 1);
        a.clean(ws);
        b.clean(ws);
        w.clean(ws);
        w.clean(ws);
    }
}

TEST_F(WithTest, FilterEmptyAndDistributed) {
    PlanBuild pb;
    MemSource child(1, {{I(1)}, {I(2)}}), none(1, {});
    WithQry w(1, cols_of({{&child, TYPE_I8}}), &child), e(1, cols_of({{&none, TYPE_I8}}), &none);
    WithRef r(1, arr({cur_col(0)}), &w, op(">", cur_col(0), exprtest::k_i8(5)));
    WithRef re(1, arr({cur_col(0)}), &e, nullptr);
    char* ws = new_ws(pb.done());
    SRow* before = reinterpret_cast<SRow*>(ws);  // any marker value
    _curr_thd->cur_srow = before;
    r.init(ws);
    ASSERT_TRUE(r.begin(ws));
    EXPECT_EQ(r.next(ws), 0);
    EXPECT_EQ(_curr_thd->cur_srow, before);
    _curr_thd->cur_srow = nullptr;
    re.init(ws);
    EXPECT_EQ(re.begin(ws), 0);
    EXPECT_EQ(numtest::raised([&] { w.prepare(ws, 1, 0, nullptr); }), ERR_NO_SUPPORT);
    EXPECT_EQ(numtest::raised([&] { r.run(ws, 1, 0, nullptr, 1, 0, 6, 0, nullptr, nullptr, nullptr); }),
              ERR_NO_SUPPORT);
    r.clean(ws);
    re.clean(ws);
    w.clean(ws);
    e.clean(ws);
}

}  // namespace
