// test_anal_func.cpp: built-in function and aggregate calls: folding over constants and
// its refusal by the function's options, GROUPING shared, aggregates placed (1270), in
// the query that computes them, equal calls sharing one AggrItem, and their refusals.
#include <gtest/gtest.h>

#include <string>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "types/registry.h"

namespace {

struct AnalFuncTest : AnalTest {};

TEST_F(AnalFuncTest, BuiltinCallsFoldOverConstantsUnlessForbidden) {
    // all-constant arguments: the function runs at analysis
    Expr* e = sel("LENGTH('abcd')");
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_EQ(e->type, SysTypeI4);
    EXPECT_EQ(static_cast<ExprConst*>(e)->value.val.i4, 4);
    // a function whose options forbid folding stays a call
    e = sel("SLEEP(0)");
    ASSERT_EQ(e->tag, T_ExprFunc);
    EXPECT_EQ(static_cast<ExprFunc*>(e)->is_user, 0);
    // over a column: the argument converted to the declared type, the call shared
    SelectStmt* s = nullptr;
    Query* q = from("SELECT LENGTH(a), LENGTH(a) FROM T", &s);
    e = item(q, s, 0);
    ASSERT_EQ(e->tag, T_ExprFunc);
    auto* f = static_cast<ExprFunc*>(e);
    EXPECT_EQ(f->arg_count, 1);
    EXPECT_EQ(static_cast<Expr*>(lfirst(f->args))->type->type_id, TYPE_CHAR);
    EXPECT_EQ(item(q, s, 1), e);
    // a bare name that is a function without arguments
    e = sel("RANDOM");
    ASSERT_EQ(e->tag, T_ExprFunc);
    // a name that is no built-in function is left to the next meanings: 624 at the end
    EXPECT_EQ(raised([&] { sel("NO_SUCH_FUNCTION(1)"); }), ERR_VAR_OR_FUNC_NO_EXIST);
}

TEST_F(AnalFuncTest, GroupingCallsAreShared) {
    SelectStmt* s = nullptr;
    Query* q = from("SELECT GROUPING(a), GROUPING(a), GROUPING_ID(a, d), GROUPING_ID(a, d) FROM T", &s);
    Expr* g = item(q, s, 0);
    ASSERT_EQ(g->tag, T_ExprGrouping);
    EXPECT_EQ(g->type, SysTypeI4);
    EXPECT_EQ(item(q, s, 1), g);
    Expr* gi = item(q, s, 2);
    ASSERT_EQ(gi->tag, T_ExprGroupingId);
    EXPECT_EQ(item(q, s, 3), gi);
    EXPECT_EQ(length(q->grouping_funcs), 2);
    EXPECT_EQ(raised([&] { in_clause("GROUPING(a)", 3); }), ERR_19242);
}

TEST_F(AnalFuncTest, AggregatesArePlacedAndChecked) {
    // COUNT(*): star 1 over the TINYINT constant 1, never converted
    Query* q = nullptr;
    Expr* e = sel("COUNT(*)", &q);
    ASSERT_EQ(e->tag, T_ExprAggr);
    AggrItem* a = static_cast<ExprAggrRef*>(e)->aggr;
    EXPECT_EQ(a->star, 1);
    ASSERT_EQ(a->arg->tag, T_ExprConst);
    EXPECT_EQ(a->arg->type, SysTypeI1);
    EXPECT_EQ(static_cast<ExprConst*>(a->arg)->value.val.i1, 1);
    EXPECT_EQ(e->type, SysTypeI8);
    ASSERT_EQ(length(q->aggrs), 1);
    EXPECT_EQ(a->home, q);
    // placement: the select list, GROUP BY/HAVING and ORDER BY only
    struct Place {
        int clause;
        int err;
    } places[] = {{2, 0}, {4, 0}, {5, 0}, {3, ERR_19242}, {1, ERR_19242}};
    for (const Place& p : places) EXPECT_EQ(raised([&] { in_clause("SUM(a)", p.clause); }), p.err) << p.clause;
    // an aggregate of an aggregate, and MEDIAN with DISTINCT
    EXPECT_EQ(raised([&] { sel("SUM(SUM(a))"); }), ERR_NESTED_AGGR);
    EXPECT_EQ(raised([&] { sel("MEDIAN(DISTINCT e)"); }), ERR_FUNC_10120);
    // equal calls share one AggrItem; DISTINCT makes another call
    SelectStmt* s = nullptr;
    q = from("SELECT SUM(a), SUM(a), SUM(DISTINCT a) FROM T", &s);
    Expr* s1 = item(q, s, 0);
    EXPECT_EQ(item(q, s, 1), s1);
    EXPECT_NE(item(q, s, 2), s1);
    EXPECT_EQ(length(q->aggrs), 2);
    // the argument is converted to the aggregate's input type (COUNT takes any)
    AggrItem* sum = static_cast<ExprAggrRef*>(s1)->aggr;
    EXPECT_EQ(sum->arg->type, get_sys_type(sum->aggr->arg_name));
    e = sel("COUNT(b)", &q);
    EXPECT_EQ(static_cast<ExprAggrRef*>(e)->aggr->arg->tag, T_ExprColumn);
}

TEST_F(AnalFuncTest, AggregateOfOuterColumnsBelongsToTheOuterQuery) {
    Query* outer = from("SELECT * FROM T");
    outer->clause = 2;
    SelectStmt* s = nullptr;
    auto* inner_stmt = reinterpret_cast<SelectStmt*>(parse1("SELECT SUM(t.a) FROM U"));
    s = inner_stmt;
    Query* inner = make_query(1, outer);
    inner->clause = 1;
    parse_from_clause(inner, s->from, REL_QUERY);
    Expr* e = item(inner, s, 0);
    ASSERT_EQ(e->tag, T_ExprAggr);
    EXPECT_EQ(length(inner->aggrs), 0);
    ASSERT_EQ(length(outer->aggrs), 1);
    EXPECT_EQ(static_cast<AggrItem*>(lfirst(outer->aggrs))->home, outer);
    // an argument over the inner query's own columns stays inner
    auto* own = reinterpret_cast<SelectStmt*>(parse1("SELECT SUM(u.a) FROM U"));
    inner = make_query(1, outer);
    inner->clause = 1;
    parse_from_clause(inner, own->from, REL_QUERY);
    e = item(inner, own, 0);
    EXPECT_EQ(length(inner->aggrs), 1);
    EXPECT_EQ(length(outer->aggrs), 1);
}

}  // namespace
