// test_anal_cond.cpp: conditions (AND, OR, NOT with their constant shortcuts and the NOT
// pushed inward, BETWEEN, IN and row IN with their NULL answers) and the conditional forms
// and casts (CASE, DECODE, NVL, NVL2, IF, LEAST, GREATEST, CAST) analysed through the
// grammar over the fixture's tables.
#include <gtest/gtest.h>

#include <string>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "sql/analyze/analyze_later.h"
#include "types/registry.h"

namespace {

struct AnalCondTest : AnalTest {
    static Expr* cond(const std::string& expr) { return where(("SELECT * FROM T WHERE " + expr).c_str()); }
    static int truth(Expr* e) {
        auto* c = static_cast<ExprConst*>(e);
        if (var_is_null(&c->value)) return -2;
        auto b = static_cast<int8_t>(c->value.val.b[0]);
        return b > 0 ? 1 : (b == 0 ? 0 : -1);
    }
    static ExprAttr* col(Query* q, const char* name) {
        return attr(parse_attr(q, DB, 0, nullptr, name));
    }
};

TEST_F(AnalCondTest, AndOrShortcutsKeepUnknown) {
    // a TRUE constant decides an OR; the neutral constant gives the other operand
    Expr* e = cond("c OR TRUE");
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_EQ(truth(e), 1);
    e = cond("c AND TRUE");
    ASSERT_NE(attr(e), nullptr);
    EXPECT_EQ(attr(e)->field_no, 2);
    e = cond("FALSE AND c");
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_EQ(truth(e), 0);
    EXPECT_EQ(attr(cond("FALSE OR c"))->field_no, 2);
    // an UNKNOWN constant decides nothing: the AND and the OR are kept
    for (int kind : {1, 2}) {
        SelectStmt* s = nullptr;
        Query* q = from(kind == 1 ? "SELECT * FROM T WHERE c AND TRUE" : "SELECT * FROM T WHERE c OR TRUE", &s);
        q->clause = 3;
        auto* o = reinterpret_cast<OperExpr*>(s->where);
        reinterpret_cast<ConstExpr*>(o->right)->value.bval = 0xFF;
        Expr* r = parse_expr(q, s->where);
        ASSERT_EQ(r->tag, kind == 1 ? T_ExprAnd : T_ExprOr) << kind;
        EXPECT_EQ(truth(static_cast<ExprBool*>(r)->right), -1);
    }
    // both constants fold; a non-BOOLEAN operand is refused
    EXPECT_EQ(truth(cond("FALSE OR FALSE")), 0);
    EXPECT_EQ(truth(cond("TRUE AND TRUE")), 1);
    EXPECT_EQ(raised([&] { cond("c AND a"); }), ERR_MUST_BOOL);
    EXPECT_EQ(raised([&] { cond("NOT a"); }), ERR_MUST_BOOL);
}

TEST_F(AnalCondTest, NotIsPushedInward) {
    Query* q = nullptr;
    Expr* c = nullptr;
    {
        SelectStmt* s = nullptr;
        q = from("SELECT * FROM T WHERE NOT NOT c", &s);
        q->clause = 3;
        c = col(q, "C");
        // NOT NOT x is x itself
        EXPECT_EQ(parse_expr(q, s->where), c);
    }
    // NOT over a column: one shared NOT node
    SelectStmt* s = nullptr;
    q = from("SELECT * FROM T WHERE NOT c AND NOT c", &s);
    q->clause = 3;
    Expr* e = parse_expr(q, s->where);
    ASSERT_EQ(e->tag, T_ExprNot);
    EXPECT_EQ(static_cast<ExprNot*>(e)->operand, col(q, "C"));
    EXPECT_EQ(truth(cond("NOT TRUE")), 0);
    // NOT of an AND: an OR of the negated operands, NOT c itself negated to c
    s = nullptr;
    q = from("SELECT * FROM T WHERE NOT (NOT c AND c)", &s);
    q->clause = 3;
    e = parse_expr(q, s->where);
    ASSERT_EQ(e->tag, T_ExprOr);
    auto* o = static_cast<ExprBool*>(e);
    EXPECT_EQ(o->left, col(q, "C"));
    ASSERT_EQ(o->right->tag, T_ExprNot);
    EXPECT_EQ(static_cast<ExprNot*>(o->right)->operand, col(q, "C"));
    // EXISTS made NOT EXISTS: the sub-link is replaced in the query's list
    Query* q2 = make_query(1, nullptr);
    auto* link = reinterpret_cast<ExprSubLink*>(newNode(expr_record_size(T_ExprSubLink), T_ExprSubLink));
    link->type = SysTypeBool;
    link->kind = 0;
    q2->sublinks = lappend(nullptr, link);
    Expr* n = push_not(q2, link);
    ASSERT_EQ(n->tag, T_ExprSubLink);
    EXPECT_EQ(static_cast<ExprSubLink*>(n)->kind, 2);
    ASSERT_EQ(length(q2->sublinks), 1);
    EXPECT_EQ(lfirst(q2->sublinks), n);
    EXPECT_EQ(link->kind, 0);  // the shared original is never changed
}

TEST_F(AnalCondTest, CaseFoldsAndTestsNullWithIsNull) {
    Query* q = nullptr;
    // CASE WHEN FALSE THEN a WHEN TRUE THEN id END is id itself
    Expr* e = sel("CASE WHEN FALSE THEN a WHEN TRUE THEN id END", &q);
    EXPECT_EQ(e, col(q, "ID"));
    // every WHEN dropped, no ELSE: a NULL constant of the common type
    e = sel("CASE WHEN FALSE THEN 1 END");
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_EQ(e->type, SysTypeI1);
    EXPECT_TRUE(var_is_null(&static_cast<ExprConst*>(e)->value));
    // a constant answer is copied under the common type
    e = sel("CASE WHEN TRUE THEN 1 ELSE 1000 END");
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_EQ(e->type, SysTypeI2);
    EXPECT_EQ(e->precision, -1);
    // CASE x WHEN NULL and DECODE(x, NULL, ...) test x IS NULL
    for (const char* text : {"CASE a WHEN NULL THEN 1 ELSE 0 END", "DECODE(a, NULL, 1, 0)"}) {
        e = sel(text, &q);
        ASSERT_EQ(e->tag, T_ExprCase) << text;
        auto* c = static_cast<ExprCase*>(e);
        ASSERT_EQ(length(c->whens), 1);
        auto* w = static_cast<ExprWhen*>(lfirst(c->whens));
        ASSERT_EQ(w->cond->tag, T_ExprIsNull) << text;
        EXPECT_EQ(static_cast<ExprUnary*>(w->cond)->operand, col(q, "A"));
        ASSERT_NE(c->else_expr, nullptr);
    }
    // a condition not known stops the folding; the CASE written twice is one node
    SelectStmt* s = nullptr;
    q = from("SELECT CASE WHEN FALSE THEN 1 WHEN c THEN 2 ELSE 3 END, "
             "CASE WHEN FALSE THEN 1 WHEN c THEN 2 ELSE 3 END FROM T",
             &s);
    Expr* first = item(q, s, 0);
    ASSERT_EQ(first->tag, T_ExprCase);
    EXPECT_EQ(length(static_cast<ExprCase*>(first)->whens), 1);
    EXPECT_EQ(item(q, s, 1), first);
    // branches without a common type
    EXPECT_EQ(raised([&] { sel("CASE WHEN c THEN g ELSE c END"); }), ERR_CASE_WHEN_TYPE);
}

TEST_F(AnalCondTest, NvlIfAndTheirTypes) {
    Query* q = nullptr;
    // NVL(NULL, 5): an untyped NULL is not folded
    Expr* e = sel("NVL(NULL, 5)");
    ASSERT_EQ(e->tag, T_ExprNvl);
    // NVL2(5, 'a', 'b') folds to the CHAR 'a'
    e = sel("NVL2(5, 'a', 'b')");
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_EQ(e->type->type_id, TYPE_CHAR);
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&static_cast<ExprConst*>(e)->value)), 1), "a");
    // a known tested value that is not NULL gives itself (NVL)
    e = sel("NVL(1, a)", &q);
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_EQ(static_cast<ExprConst*>(e)->value.val.i1, 1);
    // two CHAR branches keep the larger precision word and convert nothing
    e = sel("NVL(b, 'abcdefgh')", &q);
    ASSERT_EQ(e->tag, T_ExprNvl);
    EXPECT_EQ(e->type->type_id, TYPE_CHAR);
    EXPECT_EQ(e->precision, 20);
    EXPECT_EQ(static_cast<ExprNvl*>(e)->tested, col(q, "B"));
    e = sel("NVL(b, 'abcdefghijklmnopqrstuvwxyz')");
    EXPECT_EQ(e->precision, 28);
    // a CHAR when-NULL value converts the other branch to CHAR
    e = sel("NVL(a, 'x')", &q);
    ASSERT_EQ(e->tag, T_ExprNvl);
    EXPECT_EQ(static_cast<ExprNvl*>(e)->tested->tag, T_ExprCast);
    // otherwise the common type, or 1298
    e = sel("NVL(a, d)");
    EXPECT_EQ(e->type->type_id, TYPE_I8);
    EXPECT_EQ(raised([&] { sel("NVL(g, c)"); }), ERR_NO_COMMON_TYPE);
    // NVL2 tests x as analysed and converts the two values
    e = sel("NVL2(a, d, 1)", &q);
    ASSERT_EQ(e->tag, T_ExprNvl);
    EXPECT_EQ(static_cast<ExprNvl*>(e)->tested, col(q, "A"));
    EXPECT_EQ(static_cast<ExprNvl*>(e)->if_not_null, col(q, "D"));
    // IF: the common type of the two values (CHAR for unlike kinds), each converted
    e = sel("IF(c, 1, d)");
    ASSERT_EQ(e->tag, T_ExprIf);
    EXPECT_EQ(e->type->type_id, TYPE_I8);
    e = sel("IF(c, 'x', a)");
    EXPECT_EQ(e->type->type_id, TYPE_CHAR);
    EXPECT_EQ(static_cast<ExprIf*>(e)->else_expr->tag, T_ExprCast);
}

TEST_F(AnalCondTest, LeastGreatestFoldOrShare) {
    Expr* e = sel("GREATEST(1, 3, 2)");
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_EQ(static_cast<ExprConst*>(e)->value.val.i1, 3);
    e = sel("LEAST('b', 'a')");
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&static_cast<ExprConst*>(e)->value)), 1), "a");
    // over a column: one node for equal calls, every argument of the common type
    SelectStmt* s = nullptr;
    Query* q = from("SELECT LEAST(d, 5, a), LEAST(d, 5, a), LEAST(d, 5, 7), LEAST(d, 5, 7) FROM T", &s);
    e = item(q, s, 0);
    ASSERT_EQ(e->tag, T_ExprLeast);
    EXPECT_EQ(e->type->type_id, TYPE_I8);
    foreach (cell, static_cast<ExprLeast*>(e)->args)
        EXPECT_EQ(static_cast<Expr*>(lfirst(cell))->type->type_id, TYPE_I8);
    // converted arguments are new conversions each time (the plain form), so only calls
    // whose arguments need none, or are constants, are one node
    EXPECT_NE(item(q, s, 1), e);
    Expr* k = item(q, s, 2);
    ASSERT_EQ(k->tag, T_ExprLeast);
    EXPECT_EQ(item(q, s, 3), k);
    // no common type, and a common type without a comparator
    EXPECT_EQ(raised([&] { sel("LEAST(g, c)"); }), ERR_LEAST_NO_COMMON_TYPE);
    EXPECT_EQ(raised([&] { sel("GREATEST(g, c)"); }), ERR_GREATEST_NO_COMMON_TYPE);
    EXPECT_EQ(raised([&] { sel("GREATEST(j, j)"); }), ERR_GREATEST_NO_COMPARE);
}

TEST_F(AnalCondTest, Casts) {
    Query* q = nullptr;
    Expr* e = sel("CAST(a AS BIGINT)", &q);
    ASSERT_EQ(e->tag, T_ExprCast);
    EXPECT_EQ(e->type, SysTypeI8);
    EXPECT_EQ(static_cast<ExprCast*>(e)->operand, col(q, "A"));
    // a cast to the expression's own type is the expression itself
    e = sel("CAST(a AS INTEGER)", &q);
    EXPECT_EQ(e, col(q, "A"));
    e = sel("CAST('12' AS INTEGER)");
    ASSERT_EQ(e->tag, T_ExprConst);
    EXPECT_EQ(static_cast<ExprConst*>(e)->value.val.i4, 12);
    EXPECT_EQ(raised([&] { sel("CAST(a AS NOSUCHTYPE)"); }), ERR_TYPE_NO_EXIST);
}

TEST_F(AnalCondTest, DatetimeDifferenceCastToYearMonthInterval) {
    // The difference of two DATETIMEs cast to INTERVAL YEAR TO MONTH is one subtraction
    // whose operator gives that interval; a table without such an operator refuses the
    // cast rather than convert a day count into months.
    Operator* ym = nullptr;
    for (int i = 0; i < OPER_COUNT; i++) {
        Operator* o = buildin_ops[i];
        if (o && o->left == SysTypeDt && o->right == SysTypeDt && o->result == SysTypeY2M && std::string(o->name) == "-")
            ym = o;
    }
    if (!ym) {
        EXPECT_EQ(raised([&] { sel("CAST(h - h AS INTERVAL YEAR TO MONTH)"); }), ERR_TYPE_CONVER);
        return;
    }
    Query* q = nullptr;
    Expr* e = sel("CAST(h - h AS INTERVAL YEAR TO MONTH)", &q);
    ASSERT_EQ(e->tag, T_ExprOp);
    EXPECT_EQ(static_cast<ExprOp*>(e)->oper, ym);
    EXPECT_EQ(e->type, SysTypeY2M);
}

}  // namespace
