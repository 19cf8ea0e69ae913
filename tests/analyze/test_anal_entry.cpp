// test_anal_entry.cpp: the entry points: request texts to statement lists (90, 1277),
// parse_and_plan's null answers with the error kept and the caller's memory context
// current, the plan through the planner's seam, and the expression dispatcher's limits.
#include <gtest/gtest.h>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "core/session.h"
#include "nodes/tree_depth.h"
#include "sql/dml_plan.h"
#include "sql/dml_road.h"

namespace {

struct AnalEntryTest : AnalTest {};

DMLNode g_plan{};
// The planner's seam sees the analysed query, which the caller frees once planning ends:
// the test keeps a copy of its own fields (only scalar fields are read afterwards).
Query g_planned_copy{};
Query* g_planned = nullptr;
DMLNode* fake_plan(MemCtx*, Query* q) {
    g_planned_copy = *q;
    g_planned = &g_planned_copy;
    return &g_plan;
}

TEST_F(AnalEntryTest, RequestTextsGiveOneNodePerStatement) {
    DBC dbc{};
    List* l = parse_request(&dbc, "delete from t; insert into t values (1)");
    ASSERT_EQ(length(l), 2);
    EXPECT_EQ(static_cast<Node*>(lfirst(l))->tag, T_DeleteStmt);
    EXPECT_EQ(static_cast<Node*>(nth(1, l))->tag, T_InsertStmt);
    EXPECT_EQ(raised([&] { parse_request(&dbc, ""); }), ERR_PARSE);
    EXPECT_EQ(raised([&] { parse_request(&dbc, "delete from t where"); }), ERR_PARSE);
    dbc.language = 1;
    EXPECT_EQ(raised([&] { parse_request(&dbc, "delete from t"); }), ERR_NOT_SUPPORT_TSQL);
}

TEST_F(AnalEntryTest, ParseAndPlanKeepsTheErrorAndTheCallersMemory) {
    MemCtx* before = curr_mem();
    char missing[] = "delete from nosuch";
    EXPECT_EQ(parse_and_plan(before, missing, true), nullptr);
    EXPECT_EQ(thd->err_no, ERR_TAB_NO_EXIST);
    EXPECT_NE(err_text().find("NOSUCH"), std::string::npos);
    EXPECT_EQ(curr_mem(), before);
    // a text that is no DML statement: no plan, no error
    clear_error_slot();
    char ddl[] = "create table t9 (a int)";
    EXPECT_EQ(parse_and_plan(before, ddl, true), nullptr);
    EXPECT_EQ(thd->err_no, 0);
    EXPECT_EQ(curr_mem(), before);
    // a syntax error: null with 90
    char bad[] = "delete from t where";
    EXPECT_EQ(parse_and_plan(before, bad, true), nullptr);
    EXPECT_EQ(thd->err_no, ERR_PARSE);
    // the analysed query goes to the planner's seam, which builds the plan
    clear_error_slot();
    DmlRoadOps ops = dml_road_ops_default;
    ops.plan = fake_plan;
    const DmlRoadOps* saved = dml_road_ops;
    dml_road_ops = &ops;
    char del[] = "delete from t where c";
    DMLNode* p = parse_and_plan(before, del, false);
    dml_road_ops = saved;
    EXPECT_EQ(p, &g_plan);
    ASSERT_NE(g_planned, nullptr);
    EXPECT_EQ(g_planned->kind, 4);
    EXPECT_EQ(g_planned->mode, 1);  // prepared for later execution
    EXPECT_EQ(curr_mem(), before);
    EXPECT_EQ(thd->err_no, 0);
}

// An error keeps the position of the node it was raised at; a success puts the
// caller's position back.
TEST_F(AnalEntryTest, ErrorsKeepTheirNodesPosition) {
    thd->parse_pos = 0;
    EXPECT_EQ(raised([] { analyse("DELETE FROM t WHERE\n  nosuch"); }), ERR_VAR_OR_FUNC_NO_EXIST);
    EXPECT_EQ(thd->parse_pos, 1 << 16 | 2);
    thd->parse_pos = 7;
    Query* q = analyse("DELETE FROM t WHERE\n  c");
    EXPECT_NE(q->where, nullptr);
    EXPECT_EQ(thd->parse_pos, 7);
}

TEST_F(AnalEntryTest, DispatcherRefusesWhatIsNoExpressionAndDeepTrees) {
    Query* q = make_query(1, nullptr);
    // an operator kind the grammar never makes
    OperExpr* o = makeNode(OperExpr, T_OperExpr);
    o->kind = 9;
    EXPECT_EQ(raised([&] { parse_expr(q, reinterpret_cast<Node*>(o)); }), ERR_BAD_SQL_EXPR);
    // a statement node is no expression
    EXPECT_EQ(raised([&] { parse_expr(q, parse1("delete from t")); }), ERR_UNKNOWN_EXPR_TYPE);
    // IS NULL over a constant: BOOLEAN, not folded
    o->kind = 4;
    o->left = reinterpret_cast<Node*>(
        static_cast<TargetItem*>(lfirst(reinterpret_cast<SelectStmt*>(parse1("SELECT 1 FROM T"))->targets))->expr);
    Expr* isnull = parse_expr(q, reinterpret_cast<Node*>(o));
    EXPECT_EQ(isnull->tag, T_ExprIsNull);
    EXPECT_EQ(isnull->type, SysTypeBool);
    EXPECT_EQ(static_cast<ExprUnary*>(isnull)->operand->tag, T_ExprConst);
    // a chain of IS NULL deeper than the tree bound: 1215, the depth put back
    Node* chain = o->left;
    for (int i = 0; i < MAX_TREE_DEPTH + 5; i++) {
        OperExpr* n = makeNode(OperExpr, T_OperExpr);
        n->kind = 4;
        n->left = chain;
        chain = reinterpret_cast<Node*>(n);
    }
    EXPECT_EQ(raised([&] { parse_expr(q, chain); }), ERR_SQL_RECURSION_LIMIT);
    EXPECT_NE(err_text().find("parse expr"), std::string::npos);
    EXPECT_EQ(q->depth, 0);
}

}  // namespace
