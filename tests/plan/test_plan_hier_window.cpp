// test_plan_hier_window.cpp: CONNECT BY planning (the keys from the equalities with PRIOR,
// the kept columns, the sibling order) and window planning (groups of identical windows,
// the range comparators of RANGE frames, pass-through values), with the rows of small
// hierarchies and windows.
#include "plan_fixture.h"

#include <algorithm>

#include "exec/hierarchy/level_tree.h"
#include "exec/window/window.h"
#include "storage/sort/sort.h"
#include "types/scalar/numeric.h"

namespace {

using PlanHierTest = PlanTest;

TEST_F(PlanHierTest, KeysFromEitherSideOfPrior) {
    for (const char* cond : {"PRIOR ID = A", "A = PRIOR ID"}) {
        step = 0;
        Query* q = select((std::string("SELECT ID, A, LEVEL FROM T START WITH A IS NULL CONNECT BY ") + cond).c_str());
        RowSource* src = from_part(q, {"ID", "A"},
                                   {{I(1), NUL}, {I(2), I(1)}, {I(3), I(1)}, {I(4), I(2)}, {I(5), I(9)}});
        Scan* top = clauses(q, src);
        ASSERT_EQ(top->tag, TAG_LEVEL_TREE) << cond;
        LevelTree* lt = static_cast<LevelTree*>(top);
        EXPECT_EQ(lt->child, src);
        ASSERT_EQ(lt->pair_num, 1) << cond;
        // the parent key reads ID of the parent row, the child key A of the candidate
        EXPECT_EQ(lt->prior_keys[0]->tag, EVAL_PRIOR_COL) << cond;
        EXPECT_EQ(lt->child_keys[0]->tag, EVAL_LTREE_COL) << cond;
        std::vector<std::string> rows = run(top, q);
        EXPECT_EQ(rows, (std::vector<std::string>{"1,N,1", "2,1,2", "4,2,3", "3,1,2"})) << cond;
    }
}

TEST_F(PlanHierTest, ConnectByErrors) {
    Query* q = select("SELECT ID FROM T CONNECT BY PRIOR ID < A");
    RowSource* src = from_part(q, {"ID", "A"});
    EXPECT_EQ(raised([&] { clauses(q, src); }), ERR_BAD_CONNECT_BY);
    Query* s = select("SELECT ID FROM T CONNECT BY PRIOR ID = A ORDER SIBLINGS BY A + 1");
    RowSource* src2 = from_part(s, {"ID", "A"});
    EXPECT_EQ(raised([&] { clauses(s, src2); }), ERR_NO_COMP_FUNC);
}

TEST_F(PlanHierTest, PathKeepsItsColumnAndSiblingsSort) {
    Query* q = select(
        "SELECT ID, SYS_CONNECT_BY_PATH(B, '/') FROM T START WITH A IS NULL CONNECT BY PRIOR ID = A "
        "ORDER SIBLINGS BY ID DESC");
    RowSource* src = from_part(q, {"ID", "A", "B"},
                               {{I(1), NUL, S("r")}, {I(2), I(1), S("p")}, {I(3), I(1), S("q")}, {I(4), I(3), S("s")}});
    Scan* top = clauses(q, src);
    ASSERT_EQ(top->tag, TAG_LEVEL_TREE);
    LevelTree* lt = static_cast<LevelTree*>(top);
    // B is kept although no target selects it alone
    EXPECT_EQ(lt->row_expr_num, 3);
    ASSERT_NE(lt->siblings_order, nullptr);
    EXPECT_EQ(lt->siblings_order->dir, -1);
    EXPECT_EQ(q->order_items, nullptr);
    EXPECT_EQ(run(top, q), (std::vector<std::string>{"1,/r", "3,/r/q", "4,/r/q/s", "2,/r/p"}));
}

using PlanWindowTest = PlanTest;

TEST_F(PlanWindowTest, IdenticalWindowsShareAGroup) {
    Query* q = select(
        "SELECT A, ID, ROW_NUMBER() OVER (PARTITION BY A ORDER BY ID), SUM(D) OVER (PARTITION BY A ORDER BY ID) "
        "FROM T");
    RowSource* src = from_part(q, {"A", "ID", "D"}, {{I(1), I(2), I(5)}, {I(1), I(1), I(3)}, {I(2), I(7), I(4)}});
    Scan* top = clauses(q, src);
    ASSERT_EQ(top->tag, TAG_WINDOW);
    Window* w = static_cast<Window*>(top);
    ASSERT_EQ(w->grp_num, 1);
    EXPECT_EQ(w->groups[0].n_fun, 2);
    EXPECT_EQ(w->groups[0].n_part, 1);
    EXPECT_EQ(w->groups[0].n_sort, 2);
    EXPECT_EQ(w->groups[0].funs[0].first_order_col, 2);
    EXPECT_EQ(w->groups[0].funs[1].arg_col, 3);
    std::vector<std::string> rows = run(top, q);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"1,1,1,3", "1,2,2,8", "2,7,1,4"}));

    Query* d = select(
        "SELECT ROW_NUMBER() OVER (PARTITION BY A ORDER BY ID), SUM(D) OVER (PARTITION BY A ORDER BY ID DESC) FROM T");
    Window* w2 = static_cast<Window*>(clauses(d, from_part(d, {"A", "ID", "D"})));
    EXPECT_EQ(w2->grp_num, 2);
}

TEST_F(PlanWindowTest, RangeComparators) {
    // the table's pairs, and the types without one
    struct Case {
        TypeID key, bound;
        RawCmpFn cmp;
    } cases[] = {
        {TYPE_I4, TYPE_NUM, w_int_cmp_numeric_op}, {TYPE_NUM, TYPE_I8, w_numeric_cmp_int_op},
        {TYPE_I2, TYPE_I8, w_int_cmp_int_op},      {TYPE_R4, TYPE_R8, window_range_cmps[3]},
        {TYPE_R8, TYPE_I4, window_range_cmps[4]},  {TYPE_NUM, TYPE_R8, w_numeric_cmp_r_op},
        {TYPE_R4, TYPE_NUM, w_r_cmp_numeric_op},   {TYPE_DATE, TYPE_DT, window_range_cmps[1]},
        {TYPE_I4, TYPE_I4, nullptr},               {TYPE_DATE, TYPE_D, nullptr},
        {TYPE_I4, TYPE_DATE, nullptr},             {TYPE_CHAR, TYPE_I4, nullptr},
    };
    for (const Case& c : cases) {
        int idx = window_range_cmp_index(c.key, c.bound);
        EXPECT_EQ(idx ? window_range_cmps[idx] : nullptr, c.cmp) << c.key << " " << c.bound;
    }
    // an INTEGER key with a NUMERIC offset: the bound is NUMERIC
    Query* q = select("SELECT SUM(D) OVER (ORDER BY A RANGE BETWEEN 1.5 PRECEDING AND CURRENT ROW) FROM T");
    Window* w = static_cast<Window*>(clauses(q, from_part(q, {"A", "D"})));
    CmpItem* k = w->groups[0].items;
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->range_cmp, reinterpret_cast<SortCmpFn>(w_int_cmp_numeric_op));
    // a DATE key with an interval offset: none (the bound is a DATE, the key's own type)
    Query* dq = select("SELECT COUNT(A) OVER (ORDER BY G RANGE BETWEEN INTERVAL '1' DAY PRECEDING AND CURRENT ROW) FROM T");
    Window* dw = static_cast<Window*>(clauses(dq, from_part(dq, {"G", "A"})));
    EXPECT_EQ(dw->groups[0].items->range_cmp, dw->groups[0].items->cmp);
}

TEST_F(PlanWindowTest, DescendingRangeSwapsItsBounds) {
    Query* q = select("SELECT SUM(D) OVER (ORDER BY A DESC RANGE BETWEEN 1 PRECEDING AND 2 FOLLOWING) FROM T");
    ExprWindow* wf = static_cast<ExprWindow*>(lfirst(q->window_funcs));
    ASSERT_NE(wf->frame_start_expr, nullptr);
    ASSERT_NE(wf->frame_end_expr, nullptr);
    Window* w = static_cast<Window*>(clauses(q, from_part(q, {"A", "D"})));
    WindFun* f = &w->groups[0].funs[0];
    // the compiled start bound is the written end's, and the other way round: the bounds
    // are the key - 1 and the key + 2 (offsets turned for the descending key)
    auto offset_of = [](Eval* e) {
        EXPECT_EQ(e->tag, EVAL_OPER);
        Eval* k = static_cast<EvalOper*>(e)->second;
        while (k && k->tag == EVAL_CAST) k = static_cast<EvalCast*>(k)->operand;
        EXPECT_EQ(k ? k->tag : 0, EVAL_CONST);
        return k ? static_cast<EvalConst*>(k)->value.val.i8 & 0xFF : -1;
    };
    int64_t written_start = offset_of(plan_expr(curr_mem(), wf->frame_start_expr));
    int64_t written_end = offset_of(plan_expr(curr_mem(), wf->frame_end_expr));
    EXPECT_NE(written_start, written_end);
    EXPECT_EQ(offset_of(f->start_expr), written_end);
    EXPECT_EQ(offset_of(f->end_expr), written_start);
}

TEST_F(PlanWindowTest, ColumnsPassThrough) {
    Query* q = select("SELECT A + SUM(D) OVER (PARTITION BY A), LAG(D, 1, -1) OVER (ORDER BY D) FROM T");
    RowSource* src = from_part(q, {"A", "D"}, {{I(1), I(5)}, {I(1), I(3)}, {I(2), I(4)}});
    Scan* top = clauses(q, src);
    ASSERT_EQ(top->tag, TAG_WINDOW);
    Window* w = static_cast<Window*>(top);
    EXPECT_EQ(w->grp_num, 2);
    EXPECT_EQ(w->pass_num, 1);  // A
    EXPECT_EQ(w->col_num, 3);
    // A now reads the window's row, after the two function values
    ASSERT_EQ(column(q, "A")->cached_eval->tag, EVAL_SCAN_DATA);
    EXPECT_EQ(static_cast<EvalScanData*>(column(q, "A")->cached_eval)->scan, top);
    EXPECT_EQ(static_cast<EvalScanData*>(column(q, "A")->cached_eval)->col_no, 2);
    EXPECT_FALSE(var_is_null(&w->groups[1].funs[0].def_value));
    std::vector<std::string> rows = run(top, q);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"6,3", "9,-1", "9,4"}));
}

}  // namespace
