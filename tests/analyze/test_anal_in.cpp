// test_anal_in.cpp: conditions over comparisons: the constant shortcuts with a
// comparison operand, NOT pushed through negators, BETWEEN as two comparisons, IN lists
// with their NULL candidates kept (UNKNOWN, never FALSE, when nothing matches), row IN,
// and the simple CASE's comparison.
#include <gtest/gtest.h>

#include <string>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "types/registry.h"

namespace {

struct AnalInTest : AnalTest {
    static Expr* cond(const std::string& expr, Query** qout = nullptr) {
        SelectStmt* s = nullptr;
        Query* q = from(("SELECT * FROM T WHERE " + expr).c_str(), &s);
        q->clause = 3;
        if (qout) *qout = q;
        return parse_expr(q, s->where);
    }
    static ExprAttr* col(Query* q, const char* name) { return attr(parse_attr(q, DB, 0, nullptr, name)); }
    static ExprOp* op(Expr* e, const char* name) {
        EXPECT_EQ(e->tag, T_ExprOp);
        auto* o = static_cast<ExprOp*>(e);
        EXPECT_STREQ(o->op, name);
        return o;
    }
    static bool is_null_const(Expr* e) { return e->tag == T_ExprConst && var_is_null(&static_cast<ExprConst*>(e)->value); }
};

TEST_F(AnalInTest, ShortcutsAndNegationOverComparisons) {
    Query* q = nullptr;
    Expr* e = cond("a = 1 OR TRUE");
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_EQ(static_cast<ExprConst*>(e)->value.val.b[0], 1);
    e = cond("a = 1 AND TRUE", &q);
    ExprOp* eq = op(e, "=");
    EXPECT_EQ(eq->left, col(q, "A"));
    // an UNKNOWN constant (the fold of d = NULL) with a = 1 is kept by AND and by OR
    for (const char* text : {"a = 1 AND d = NULL", "a = 1 OR d = NULL"}) {
        e = cond(text);
        EXPECT_TRUE(e->tag == T_ExprAnd || e->tag == T_ExprOr) << text << " " << e->tag;
    }
    // NOT (a < 1 AND d > 2) is a >= 1 OR d <= 2
    e = cond("NOT (a < 1 AND d > 2)", &q);
    ASSERT_EQ(e->tag, T_ExprOr);
    ExprOp* l = op(static_cast<ExprBool*>(e)->left, ">=");
    ExprOp* r = op(static_cast<ExprBool*>(e)->right, "<=");
    EXPECT_EQ(l->left, col(q, "A"));
    EXPECT_EQ(r->left, col(q, "D"));
    // the negation of a comparison written elsewhere in the query is that node
    SelectStmt* s = nullptr;
    q = from("SELECT * FROM T WHERE a >= 1 AND NOT (a < 1)", &s);
    q->clause = 3;
    e = parse_expr(q, s->where);
    EXPECT_EQ(e->tag, T_ExprOp);  // x AND x is x
}

TEST_F(AnalInTest, BetweenIsTwoComparisons) {
    Query* q = nullptr;
    Expr* e = cond("a BETWEEN 1 AND 10", &q);
    ASSERT_EQ(e->tag, T_ExprAnd);
    op(static_cast<ExprBool*>(e)->left, ">=");
    op(static_cast<ExprBool*>(e)->right, "<=");
    EXPECT_EQ(q->no_plan_reuse, 1);
    e = cond("a NOT BETWEEN 1 AND 10");
    ASSERT_EQ(e->tag, T_ExprOr);
    op(static_cast<ExprBool*>(e)->left, "<");
    op(static_cast<ExprBool*>(e)->right, ">");
    // written twice: one node
    SelectStmt* s = nullptr;
    q = from("SELECT * FROM T WHERE a BETWEEN 1 AND 10 OR c", &s);
    q->clause = 3;
    Expr* first = parse_expr(q, reinterpret_cast<OperExpr*>(s->where)->left);
    Expr* again = parse_expr(q, reinterpret_cast<OperExpr*>(s->where)->left);
    EXPECT_EQ(first, again);
}

TEST_F(AnalInTest, InListsKeepNullCandidates) {
    Query* q = nullptr;
    // x IN (1, y, 2): ExprIn(x, [1, 2]) OR x = y
    Expr* e = cond("a IN (1, id, 2)", &q);
    ASSERT_EQ(e->tag, T_ExprOr);
    auto* in = static_cast<ExprIn*>(static_cast<ExprBool*>(e)->left);
    ASSERT_EQ(in->tag, T_ExprIn);
    EXPECT_EQ(in->tested, col(q, "A"));
    EXPECT_EQ(length(in->values), 2);
    ExprOp* eq = op(static_cast<ExprBool*>(e)->right, "=");
    EXPECT_EQ(eq->right, col(q, "ID"));
    // NOT IN chains its comparisons by AND
    e = cond("a NOT IN (1, id, 2)");
    ASSERT_EQ(e->tag, T_ExprAnd);
    op(static_cast<ExprBool*>(e)->right, "<>");
    // NULL candidates are kept: never dropped, never a FALSE constant
    struct Case {
        const char* text;
        uint8_t negated;
        int values;
        int nulls;
    } cases[] = {{"a IN (1, NULL, 2)", 0, 3, 1}, {"a NOT IN (1, NULL)", 1, 2, 1}, {"a IN (NULL, NULL)", 0, 2, 2}};
    for (const Case& c : cases) {
        e = cond(c.text);
        ASSERT_EQ(e->tag, T_ExprIn) << c.text;
        in = static_cast<ExprIn*>(e);
        EXPECT_EQ(in->negated, c.negated) << c.text;
        EXPECT_EQ(length(in->values), c.values) << c.text;
        int nulls = 0;
        foreach (cell, in->values) {
            auto* v = static_cast<Expr*>(lfirst(cell));
            EXPECT_EQ(v->type, SysTypeI4) << c.text;
            nulls += is_null_const(v);
        }
        EXPECT_EQ(nulls, c.nulls) << c.text;
    }
    // the same list twice is one node
    SelectStmt* s = nullptr;
    q = from("SELECT * FROM T WHERE a IN (1, 2) AND a IN (1, 2)", &s);
    q->clause = 3;
    EXPECT_EQ(parse_expr(q, s->where)->tag, T_ExprIn);
    // more than 2,048 comparisons
    for (int n : {2048, 2049}) {
        std::string text = "a IN (";
        for (int i = 0; i < n; i++) text += (i ? ", id" : "id");
        text += ", 1)";
        EXPECT_EQ(raised([&] { cond(text); }), n > 2048 ? ERR_IN_PARAM_EXCEED : 0) << n;
    }
    EXPECT_EQ(raised([&] { cond("a IN (1, g)"); }), ERR_CANNOT_CONVERT_TYPE);
    EXPECT_EQ(raised([&] { cond("j IN ('a', 'b')"); }), ERR_IN_TYPE_NO_COMPARE);
}

TEST_F(AnalInTest, RowIn) {
    Query* q = nullptr;
    Expr* e = cond("(a, id) IN ((1, 2), (3, 4))", &q);
    ASSERT_EQ(e->tag, T_ExprVIn);
    auto* v = static_cast<ExprVIn*>(e);
    EXPECT_EQ(length(v->rows), 2);
    EXPECT_EQ(lfirst(v->row), col(q, "A"));
    EXPECT_EQ(raised([&] { cond("(a, id) IN ((1, d))"); }), ERR_VECTOR_NOT_CONST);
    EXPECT_EQ(raised([&] { cond("(a, id) IN ((1, 2, 3))"); }), ERR_VAR_VALUE_COUNT);
}

TEST_F(AnalInTest, SimpleCaseComparesItsOperand) {
    Query* q = nullptr;
    Expr* e = select_item("SELECT CASE a WHEN 1 THEN 'one' ELSE 'other' END FROM T", &q);
    ASSERT_EQ(e->tag, T_ExprCase);
    auto* w = static_cast<ExprWhen*>(lfirst(static_cast<ExprCase*>(e)->whens));
    ExprOp* eq = op(w->cond, "=");
    EXPECT_EQ(eq->left, col(q, "A"));
}

}  // namespace

namespace {
// The lookup index of the shared expressions: the oldest equal entry among many, AND in
// either order, and an index rebuilt when the list is replaced.
TEST_F(AnalInTest, SharedLookupIndexFindsTheOldestEqualEntry) {
    std::string text;
    for (int i = 0; i < 300; i++) text += (i ? " AND a <> " : "a <> ") + std::to_string(i);
    SelectStmt* s = nullptr;
    Query* q = from(("SELECT * FROM T WHERE " + text + " AND c").c_str(), &s);
    q->clause = 3;
    Expr* all = parse_expr(q, s->where);
    ASSERT_EQ(all->tag, T_ExprAnd);
    // the comparison with 5 written again is the node made first
    SelectStmt* again = nullptr;
    from("SELECT * FROM T WHERE a <> 5 AND c", &again);
    auto* cmp = reinterpret_cast<OperExpr*>(again->where)->left;
    Expr* e5 = parse_expr(q, cmp);
    int found = 0;
    foreach (cell, q->derived_exprs) found += lfirst(cell) == e5;
    EXPECT_EQ(found, 1);
    Expr* first_equal = nullptr;
    foreach (cell, q->derived_exprs) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        if (e->tag == T_ExprOp && static_cast<ExprOp*>(e)->right->tag == T_ExprConst &&
            static_cast<ExprConst*>(static_cast<ExprOp*>(e)->right)->value.val.i4 == 5 && !first_equal)
            first_equal = e;
    }
    EXPECT_EQ(e5, first_equal);
    // AND with its operands swapped is the same node
    Expr* c = parse_attr(q, DB, 0, nullptr, "C");
    auto* probe = reinterpret_cast<ExprBool*>(newNode(expr_record_size(T_ExprAnd), T_ExprAnd));
    probe->type = SysTypeBool;
    probe->precision = -1;
    probe->left = c;
    probe->right = static_cast<ExprBool*>(all)->left;
    EXPECT_EQ(share_expr(q, probe), all);
    // a list replaced by the caller: nothing of the old one is found
    q->derived_exprs = nullptr;
    Expr* fresh = parse_expr(q, cmp);
    EXPECT_NE(fresh, e5);
    EXPECT_EQ(length(q->derived_exprs), 1);
}
}  // namespace
