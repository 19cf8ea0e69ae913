// test_plan_expr.cpp: expression compilation: which leaves keep their executable tree,
// constants, the errors of kinds that only other planning compiles, the sub-link evaluation
// modes, the expression scores that put cheap conjuncts first, and the one relation an
// expression reads.
#include "plan_fixture.h"

#include "exec/subquery/sub_lk.h"
#include "nodes/walkers.h"
#include "sql/paths/path.h"

namespace {

struct PlanExprTest : PlanTest {
    // LEVEL is analysed while a table of cases is being initialised, so an error raised there is
    // reported here and turned into null. The loop over the cases must therefore check for null
    // before using the expression.
    Expr* level_in(Query* q) {
        try {
            return sel_in(q, "LEVEL");
        } catch (const OMEx& ex) {
            ADD_FAILURE() << ex.number << " " << err_text();
            return nullptr;
        }
    }
};

// A column keeps its executable tree in cached_eval, so a second compilation returns the same
// pointer. A compound leaves cached_eval null and is rebuilt around whatever its columns hold at
// that moment.
TEST_F(PlanExprTest, ColumnsAreCompiledOnceCompoundsAfresh) {
    Query* q = nullptr;
    Expr* a = sel("A", &q);
    Eval* first = plan_expr(curr_mem(), a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->tag, EVAL_FIELD_VAL);
    EXPECT_EQ(first->type, TYPE_I4);
    EXPECT_EQ(plan_expr(curr_mem(), a), first);

    // a compound expression is not kept: once an operator outputs A, a new compilation of
    // A + 1 reads that operator's row
    Expr* sum = sel("A + 1", &q);
    Eval* s1 = plan_expr(curr_mem(), sum);
    EXPECT_EQ(sum->cached_eval, nullptr);
    ASSERT_EQ(s1->tag, EVAL_OPER);
    // This has to come between the two compilations: s1 was built before the column had an
    // operator to read, while s2 must pick up the scan data that now stands for A.
    RowSource* src = from_part(q, {"A"});
    Eval* s2 = plan_expr(curr_mem(), sum);
    EXPECT_NE(s1, s2);
    Eval* operand = static_cast<EvalOper*>(s2)->first;
    ASSERT_EQ(operand->tag, EVAL_SCAN_DATA);
    EXPECT_EQ(static_cast<EvalScanData*>(operand)->scan, src);
}

TEST_F(PlanExprTest, ConstantsAndTypes) {
    // an untyped NULL is the NULL constant
    ExprConst* c = static_cast<ExprConst*>(mc_alloc0(curr_mem(), sizeof(ExprConst)));
    // Only the tag is set. The type pointer stays null from the zeroed allocation, which is what
    // makes the constant untyped and gives TYPE_NULL below.
    c->tag = T_ExprConst;
    Eval* e = plan_expr(curr_mem(), c);
    ASSERT_EQ(e->tag, EVAL_CONST);
    EXPECT_TRUE(var_is_null(&static_cast<EvalConst*>(e)->value));
    EXPECT_EQ(e->type, TYPE_NULL);
    EXPECT_EQ(c->cached_eval, nullptr);

    Expr* k = sel("'abc'");
    Eval* ke = plan_expr(curr_mem(), k);
    ASSERT_EQ(ke->tag, EVAL_CONST);
    EXPECT_EQ(ke->type, k->type->type_id);
    EXPECT_EQ(var_len(&static_cast<EvalConst*>(ke)->value), 3u);
    // No expression compiles to no tree, without an error.
    EXPECT_EQ(plan_expr(curr_mem(), nullptr), nullptr);
}

TEST_F(PlanExprTest, RownumReadsItsQuerysFromPart) {
    Query* q = nullptr;
    Expr* r = sel("ROWNUM", &q);
    ASSERT_EQ(r->tag, T_ExprRownum);
    // The FROM part must be in place before ROWNUM is compiled, because the compiled node holds a
    // pointer to that scan. Like a column, ROWNUM then keeps its tree, so compiling it again
    // returns the same one.
    RowSource* src = from_part(q, {"A"});
    Eval* e = plan_expr(curr_mem(), r);
    ASSERT_EQ(e->tag, EVAL_ROWNUM);
    EXPECT_EQ(static_cast<EvalRownum*>(e)->scan, src);
    EXPECT_EQ(plan_expr(curr_mem(), r), e);
}

TEST_F(PlanExprTest, KindsCompiledElsewhereAreRefused) {
    Query* q = nullptr;
    Expr* prior = nullptr;
    try {
        SelectStmt* s = nullptr;
        q = from("SELECT A FROM T CONNECT BY PRIOR A = ID", &s);
        q->clause = 4;
        Expr* cond = parse_expr(q, s->connect_by);
        // In PRIOR A = ID the PRIOR node is the left operand of the comparison, so it can be
        // compiled alone, outside the condition that gives it a meaning.
        prior = static_cast<ExprOp*>(cond)->left;
        ASSERT_EQ(prior->tag, T_ExprPrior);
        // Set before the cases below call level_in(q), so that LEVEL is analysed in a query that
        // already has its CONNECT BY condition.
        q->connect_by = cond;
    } catch (const OMEx& ex) {
        FAIL() << ex.number << " " << err_text();
    }
    struct Case {
        Expr* e;
        int number;
    } cases[] = {
        {prior, ERR_BAD_PRIOR},
        {level_in(q), ERR_BAD_HIER_PSEUDO_COLUMN},
    };
    for (const Case& c : cases) {
        // A null expression would compile to null without raising, and the failure message would
        // then read the tag through a null pointer.
        ASSERT_NE(c.e, nullptr);
        try {
            plan_expr(curr_mem(), c.e);
            ADD_FAILURE() << "no error for tag " << c.e->tag;
        } catch (const OMEx& ex) {
            EXPECT_EQ(ex.number, c.number);
        }
    }
    // a window call is compiled by the window planning only; a column of a sub-query that
    // has no operator yet cannot be read
    Expr* other = static_cast<Expr*>(mc_alloc0(curr_mem(), sizeof(ExprWindow)));
    other->tag = T_ExprWindow;
    try {
        plan_expr(curr_mem(), other);
        ADD_FAILURE();
    } catch (const OMEx& ex) {
        EXPECT_EQ(ex.number, ERR_EXPR);
    }
    // The relation is zeroed apart from its tag, so the column has neither a tree of its own nor
    // an operator beneath it to read from.
    RSubQry* rel = static_cast<RSubQry*>(mc_alloc0(curr_mem(), sizeof(RSubQry)));
    rel->tag = T_RSubQry;
    ExprAttr* sub_col = static_cast<ExprAttr*>(mc_alloc0(curr_mem(), sizeof(ExprAttr)));
    sub_col->tag = T_ExprColumn;
    sub_col->rel = rel;
    try {
        plan_expr(curr_mem(), sub_col);
        ADD_FAILURE();
    } catch (const OMEx& ex) {
        EXPECT_EQ(ex.number, ERR_EXPR);
    }
}

TEST_F(PlanExprTest, SublinkEvaluationModes) {
    // kind 3 ALL, 4 ANY, 5 single-row comparison, 9 MATCH; codes = > < >= <= other
    struct Case {
        // One extreme of the sub-query's values settles an ordered comparison. Against the values
        // 3 and 7, x > ANY holds once x > 3, so the minimum is enough, while x > ALL needs x > 7,
        // the maximum; for < and <= the two swap. Equality with ANY and inequality with ALL are
        // membership questions, hence the hash. Kinds expected to give 0 do so even when an
        // operator is passed.
        int kind, op, mode;
    } cases[] = {
        {SUBLK_ANY, ROP_EQ, LKMODE_HASH},   {SUBLK_ALL, ROP_EQ, LKMODE_ALL_EQ}, {SUBLK_EXISTS, ROP_EQ, 0},
        {SUBLK_ANY, ROP_GT, LKMODE_MIN},    {SUBLK_ANY, ROP_GE, LKMODE_MIN},    {SUBLK_ALL, ROP_GT, LKMODE_MAX},
        {SUBLK_ALL, ROP_GE, LKMODE_MAX},    {SUBLK_ANY, ROP_LT, LKMODE_MAX},    {SUBLK_ANY, ROP_LE, LKMODE_MAX},
        {SUBLK_ALL, ROP_LT, LKMODE_MIN},    {SUBLK_ALL, ROP_LE, LKMODE_MIN},    {SUBLK_ANY, ROP_NE, LKMODE_ANY_NE},
        {SUBLK_ALL, ROP_NE, LKMODE_HASH},   {SUBLK_COMPARE, ROP_EQ, LKMODE_ONE_ROW},
        {SUBLK_COMPARE, ROP_LT, LKMODE_ONE_ROW}, {SUBLK_MATCH, ROP_NONE, LKMODE_HASH},
        {SUBLK_MATCH, ROP_EQ, LKMODE_HASH}, {SUBLK_EXPR, ROP_NONE, 0},          {SUBLK_NOT_EXISTS, ROP_NONE, 0},
        {SUBLK_UNIQUE, ROP_NONE, 0},        {SUBLK_ROW, ROP_GT, 0},             {SUBLK_EXISTS_ONE, ROP_LT, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sublink_eval_mode(c.kind, c.op), c.mode) << "kind " << c.kind << " op " << c.op;
}

TEST_F(PlanExprTest, ScoresPutCheapConjunctsFirst) {
    Expr* w = where("SELECT A FROM T WHERE LENGTH(B) > 2 AND A = 1");
    ASSERT_EQ(w->tag, T_ExprAnd);
    ExprBool* b = static_cast<ExprBool*>(w);
    Expr* fcall = b->left;
    Expr* eq = b->right;
    // The call returns the score and also swaps the operands in place. A column counts 5, a
    // constant 1, an operator 5 more and LENGTH(B) 30, so the left side is 30 + 1 + 5 = 36 and A =
    // 1 is 5 + 1 + 5 = 11. AND adds nothing itself, and the cheaper 11 moves to the left.
    EXPECT_EQ(adjust_expr(w), 36 + 11);
    EXPECT_EQ(b->left, eq);
    EXPECT_EQ(b->right, fcall);
    // already in order: nothing moves, and a tie keeps the written order
    EXPECT_EQ(adjust_expr(w), 47);
    EXPECT_EQ(b->left, eq);
    Expr* tie = where("SELECT A FROM T WHERE A = 1 OR ID = 2");
    Expr* l = static_cast<ExprBool*>(tie)->left;
    // Both sides score 11, so the operands swap only when the right one is strictly cheaper.
    EXPECT_EQ(adjust_expr(tie), 22);
    EXPECT_EQ(static_cast<ExprBool*>(tie)->left, l);

    struct Case {
        const char* expr;
        int score;
    } cases[] = {
        {"A", 5}, {"1", 1}, {"A + 1", 11}, {"A IS NULL", 5},
        {"CASE WHEN A = 1 THEN 2 END", 100}, {"NVL(A, 1)", 100}, {"LENGTH(B)", 30},
    };
    // Each expression stands as the whole WHERE condition, so the result is its own score with no
    // comparison added.
    for (const Case& c : cases) EXPECT_EQ(adjust_expr(where((std::string("SELECT A FROM T WHERE ") + c.expr).c_str())), c.score) << c.expr;
    EXPECT_EQ(adjust_expr(nullptr), 0);
}

TEST_F(PlanExprTest, TheOneRelationAnExpressionReads) {
    Query* q = nullptr;
    Expr* one = select_item("SELECT T.A + T.ID FROM T, U", &q);
    Relation* found = nullptr;
    // The walk hands each node to the callback, which records the relation in found. T.A and T.ID
    // share one relation object, so the second column does not disturb the first one's answer.
    traver_check_expr(one, get_expr_ref_relation, &found, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, static_cast<ExprAttr*>(static_cast<ExprOp*>(one)->left)->rel);

    Expr* two = select_item("SELECT T.A + U.A + 1 FROM T, U", &q);
    found = nullptr;
    traver_check_expr(two, get_expr_ref_relation, &found, nullptr);
    // Null is also the starting value, so here it means that no single relation covers the
    // expression: U.A conflicts with T.A, and the constant visited along with them does not bring
    // a relation back.
    EXPECT_EQ(found, nullptr);
}

}  // namespace
