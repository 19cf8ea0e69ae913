// test_plan_query.cpp: the operators stacked over a query's FROM part: hash or sort grouping
// by the aggregates, the keys a sort grouping takes, DISTINCT folded into the sort, the
// DISTINCT table size, LIMIT handed to the sort, the ROWNUM source, HAVING without GROUP BY,
// and the rows the planned trees give over a small input.
#include "plan_fixture.h"

#include <algorithm>
#include <cmath>

#include "exec/group/aggr.h"
#include "exec/group/hash_group.h"
#include "exec/group/sort_group.h"
#include "exec/order/order_by.h"
#include "exec/row_set/distinct.h"
#include "exec/subquery/sub_qry.h"
#include "storage/sort/sort.h"

namespace {

using PlanQueryTest = PlanTest;

std::vector<Row> abd_rows() {
    // A, B, D: duplicates and NULLs
    return {{I(1), S("x"), I(10)}, {I(2), S("y"), I(20)}, {I(1), S("x"), I(10)},
            {I(2), S("z"), I(5)},  {NUL, S("y"), I(1)},   {I(1), NUL, I(7)}};
}

std::vector<int> key_cols(const CmpItem* k) {
    std::vector<int> v;
    for (; k; k = k->next) v.push_back(k->col);
    return v;
}

TEST_F(PlanQueryTest, HashGroupUnlessAnAggregateNeedsOrder) {
    Query* q = select("SELECT A, SUM(D) FROM T GROUP BY A");
    RowSource* src = from_part(q, {"A", "B", "D"}, abd_rows());
    Scan* root = clauses(q, src);
    ASSERT_EQ(root->tag, TAG_HASH_GROUP);
    HashGroup* g = static_cast<HashGroup*>(root);
    EXPECT_FALSE(g->is_grouping_sets());
    EXPECT_EQ(g->child, src);
    EXPECT_EQ(g->n_keys, 1);
    EXPECT_EQ(g->n_aggrs, 1);
    EXPECT_EQ(g->key_types[0], TYPE_I4);
    EXPECT_EQ(g->node_no, 1);
    EXPECT_EQ(step, 2);
    std::vector<std::string> rows = run(root, q);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"1,27", "2,25", "N,1"}));

    // SUM(DISTINCT D): sort grouping keyed by A, then the ORDER BY on A that the groups
    // were ordered for
    step = 0;
    Query* d = select("SELECT A, SUM(DISTINCT D) FROM T GROUP BY A");
    RowSource* src2 = from_part(d, {"A", "B", "D"}, abd_rows());
    Scan* top = clauses(d, src2);
    ASSERT_EQ(top->tag, TAG_ORDER_BY);
    OrderBy* o = static_cast<OrderBy*>(top);
    EXPECT_EQ(key_cols(o->keys), (std::vector<int>{0}));
    ASSERT_EQ(o->input->tag, TAG_SORT_GROUP);
    SortGroup* sg = static_cast<SortGroup*>(o->input);
    EXPECT_EQ(key_cols(sg->key_items), (std::vector<int>{0}));
    EXPECT_EQ(sg->key_items->dir, 1);
    ASSERT_NE(sg->distinct, nullptr);
    EXPECT_TRUE(sg->distinct[0]);
    EXPECT_EQ(sg->node_no, 1);
    EXPECT_EQ(o->node_no, 3);
    EXPECT_EQ(d->order_items, nullptr);
    EXPECT_EQ(run(top, d), (std::vector<std::string>{"1,17", "2,25", "N,1"}));
}

TEST_F(PlanQueryTest, SortGroupTakesTheOrderByKeys) {
    // ORDER BY D DESC over GROUP BY A, D: the keys are D descending, then A appended
    Query* q = select("SELECT A, D, COUNT(DISTINCT B) FROM T GROUP BY A, D ORDER BY D DESC");
    RowSource* src = from_part(q, {"A", "B", "D"});
    Scan* top = clauses(q, src);
    ASSERT_EQ(top->tag, TAG_ORDER_BY);
    SortGroup* sg = static_cast<SortGroup*>(static_cast<OrderBy*>(top)->input);
    ASSERT_EQ(sg->tag, TAG_SORT_GROUP);
    ASSERT_NE(sg->key_items, nullptr);
    EXPECT_EQ(sg->key_items->dir, -1);
    ASSERT_NE(sg->key_items->next, nullptr);
    EXPECT_EQ(sg->key_items->next->dir, 1);
    // the group's first key reads D (column 2 of the FROM part), its second A (column 0)
    ASSERT_EQ(sg->exprs[0]->tag, EVAL_SCAN_DATA);
    EXPECT_EQ(static_cast<EvalScanData*>(sg->exprs[0])->col_no, 2);
    EXPECT_EQ(static_cast<EvalScanData*>(sg->exprs[1])->col_no, 0);
}

TEST_F(PlanQueryTest, DistinctWithOrderByIsOneSort) {
    Query* q = select("SELECT DISTINCT A, B FROM T ORDER BY B");
    RowSource* src = from_part(q, {"A", "B"}, {{I(1), S("x")}, {I(2), S("a")}, {I(1), S("x")}, {I(0), S("x")}});
    Scan* top = clauses(q, src);
    ASSERT_EQ(top->tag, TAG_ORDER_BY);
    OrderBy* o = static_cast<OrderBy*>(top);
    EXPECT_EQ(o->input, src);
    EXPECT_TRUE(o->distinct);
    EXPECT_EQ(key_cols(o->keys), (std::vector<int>{1, 0}));
    EXPECT_EQ(run(top, q), (std::vector<std::string>{"2,a", "0,x", "1,x"}));
}

TEST_F(PlanQueryTest, DistinctTableSize) {
    struct Case {
        double rows;
        uint32_t size;
    } cases[] = {{50, 200},        {0, 200},           {5000000, 1048576}, {1048576, 1048576}, {300.7, 300},
                 {-1, 200},        {NAN, 200},         {-INFINITY, 200},   {INFINITY, 1048576}};
    for (const Case& c : cases) EXPECT_EQ(distinct_table_size(c.rows), c.size) << c.rows;

    Query* q = select("SELECT DISTINCT A FROM T");
    RowSource* src = from_part(q, {"A"}, {{I(3)}, {I(3)}, {NUL}, {NUL}});
    src->result_num = 50;
    Scan* top = clauses(q, src);
    ASSERT_EQ(top->tag, TAG_DISTINCT);
    EXPECT_EQ(static_cast<Distinct*>(top)->n_buckets, 200u);
    std::vector<std::string> rows = run(top, q);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"3", "N"}));
    src->result_num = 5000000;
    Query* q2 = select("SELECT DISTINCT A FROM T");
    RowSource* src2 = from_part(q2, {"A"});
    src2->result_num = 5000000;
    EXPECT_EQ(static_cast<Distinct*>(clauses(q2, src2))->n_buckets, 1048576u);
}

TEST_F(PlanQueryTest, LimitInSortMovesTheLimit) {
    Query* q = select("SELECT A FROM T ORDER BY A");
    q->limit = 2;
    q->limit_in_sort = 1;
    RowSource* src = from_part(q, {"A"}, {{I(3)}, {I(1)}, {I(2)}, {I(1)}});
    src->result_num = 4;
    src->cost = 10;
    Scan* top = clauses(q, src);
    ASSERT_EQ(top->tag, TAG_ORDER_BY);
    OrderBy* o = static_cast<OrderBy*>(top);
    EXPECT_EQ(o->tie_limit, 2);
    EXPECT_EQ(q->limit, -1);
    EXPECT_DOUBLE_EQ(o->result_num, 4);
    EXPECT_DOUBLE_EQ(o->cost, 10 + 4 * std::log(4.0));
    // the tie limit keeps the rows equal to the last one
    EXPECT_EQ(run(top, q), (std::vector<std::string>{"1", "1"}));

    Query* plain = select("SELECT A FROM T ORDER BY A");
    plain->limit = 2;
    OrderBy* o2 = static_cast<OrderBy*>(clauses(plain, from_part(plain, {"A"})));
    EXPECT_EQ(o2->tie_limit, 0);
    EXPECT_EQ(plain->limit, 2);
}

TEST_F(PlanQueryTest, HavingWithoutGroupByFiltersTheAggregate) {
    for (auto [rows, want] : {std::pair<std::vector<Row>, std::vector<std::string>>{{{I(5)}, {I(7)}}, {"12"}},
                              {{{I(5)}, {I(1)}}, {}}}) {
        step = 0;
        Query* q = select("SELECT SUM(A) FROM T HAVING SUM(A) > 10");
        RowSource* src = from_part(q, {"A"}, rows);
        Scan* top = clauses(q, src);
        ASSERT_EQ(top->tag, TAG_SUB_QRY);
        SubQry* f = static_cast<SubQry*>(top);
        ASSERT_NE(f->filter2, nullptr);
        ASSERT_EQ(f->input->tag, TAG_AGGR);
        EXPECT_EQ(static_cast<Aggr*>(f->input)->child, src);
        EXPECT_EQ(run(top, q), want);
    }
    // without HAVING the aggregation is the top
    Query* q = select("SELECT COUNT(*), MAX(A) FROM T");
    Scan* top = clauses(q, from_part(q, {"A"}, {{I(4)}, {NUL}, {I(9)}}));
    EXPECT_EQ(top->tag, TAG_AGGR);
    EXPECT_EQ(run(top, q), (std::vector<std::string>{"3,9"}));
}

TEST_F(PlanQueryTest, RownumSourceGathersAndStops) {
    Query* q = select("SELECT A, ROWNUM FROM T");
    q->uses_rownum = 1;
    q->where = where_in(q, "ROWNUM <= 2");
    RowSource* src = from_part(q, {"A"}, {{I(7)}, {I(8)}, {I(9)}});
    Scan* top = clauses(q, src);
    ASSERT_EQ(top->tag, TAG_SUB_QRY);
    SubQry* sq = static_cast<SubQry*>(top);
    EXPECT_EQ(sq->input, src);
    EXPECT_EQ(sq->serial, 1);
    EXPECT_NE(sq->stop_cond, nullptr);
    EXPECT_EQ(q->where, nullptr);
    EXPECT_EQ(q->uses_rownum, 0);
    EXPECT_EQ(static_cast<EvalScanData*>(column(q, "A")->cached_eval)->scan, sq);
    EXPECT_EQ(run(top, q), (std::vector<std::string>{"7,1", "8,2"}));
}

TEST_F(PlanQueryTest, RownumSourceStopsOnlyOnRowFreeConditions) {
    Query* q = select("SELECT A, ROWNUM FROM T");
    q->uses_rownum = 1;
    q->where = where_in(q, "ROWNUM <= 2 AND (ROWNUM = 1 OR A = 9)");
    RowSource* src = from_part(q, {"A"}, {{I(7)}, {I(8)}, {I(9)}, {I(9)}});
    Scan* top = clauses(q, src);
    ASSERT_EQ(top->tag, TAG_SUB_QRY);
    SubQry* sq = static_cast<SubQry*>(top);
    EXPECT_NE(sq->stop_cond, nullptr) << "ROWNUM <= 2";
    EXPECT_NE(sq->filter2, nullptr) << "ROWNUM = 1 OR A = 9";
    EXPECT_EQ(q->from_op, sq) << "ROWNUM counts the rows the source passes";
    // 8 is rejected without taking a number, so the first 9 is row 2 and ends the scan
    EXPECT_EQ(run(top, q), (std::vector<std::string>{"7,1", "9,2"}));
}

TEST_F(PlanQueryTest, BareQueryIsItsFromPart) {
    static RowSource* made = nullptr;
    static const PlanTreeOps fake = {
        [](MemCtx*, Query* q, Path*, uint16_t& s, uint8_t slot) -> Scan* {
            made = from_part(q, {"A"});
            made->node_no = ++s;
            made->para = slot;
            return made;
        },
        nullptr, nullptr};
    plan_tree_ops = &fake;
    // only ROWNUM: the FROM part itself (the enclosing sub-query scan gathers)
    Query* q = select("SELECT A FROM T");
    q->uses_rownum = 1;
    q->parallel = 3;
    Scan* s = plan_query(curr_mem(), q, nullptr, step, 2, true);
    EXPECT_EQ(s, made);
    EXPECT_EQ(s->para, 2);
    EXPECT_EQ(s->degree, 3);
    EXPECT_EQ(q->from_op, made);
    // not bare: the ROWNUM source over it, the FROM part feeding its first input
    Query* q2 = select("SELECT A FROM T");
    q2->uses_rownum = 1;
    Scan* top = plan_query(curr_mem(), q2, nullptr, step, 2, false);
    ASSERT_EQ(top->tag, TAG_SUB_QRY);
    EXPECT_EQ(top->para, 2);
    EXPECT_EQ(made->para, 1);
}

}  // namespace
