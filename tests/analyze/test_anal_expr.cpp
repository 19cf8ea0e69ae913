// test_anal_expr.cpp: literals as typed constants, the folding of BOOLEAN, NVL and
// GREATEST/LEAST constants, the shared-expression lookup and the conversions.
#include <gtest/gtest.h>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "types/registry.h"
#include "types/scalar/decimal.h"

namespace {

// A literal through the grammar: the ConstExpr of "SELECT <lit> FROM T".
ExprConst* lit(const char* literal) {
    std::string sql = std::string("SELECT ") + literal + " FROM T";
    auto* s = reinterpret_cast<SelectStmt*>(AnalTest::parse1(sql.c_str()));
    auto* t = static_cast<TargetItem*>(lfirst(s->targets));
    return reinterpret_cast<ExprConst*>(parse_const(nullptr, t->expr));
}

// A BOOLEAN constant of the truth value (-1: UNKNOWN, a not-NULL cell of a negative byte).
ExprConst* bconst(int truth) {
    auto* c = reinterpret_cast<ExprConst*>(make_const_bool(truth > 0));
    if (truth < 0) c->value.val.b[0] = 0xFF;
    return c;
}

struct AnalExprTest : AnalTest {};

TEST_F(AnalExprTest, IntegerLiteralsTakeTheSmallestType) {
    struct Case {
        const char* text;
        TypeID type;
        uint32_t len;
        int64_t value;
    } cases[] = {
        {"100", TYPE_I1, 1, 100},   {"-128", TYPE_I2, 2, 128},    {"127", TYPE_I1, 1, 127},
        {"1000", TYPE_I2, 2, 1000}, {"32768", TYPE_I4, 4, 32768}, {"100000", TYPE_I4, 4, 100000},
    };
    for (const Case& c : cases) {
        ExprConst* k = c.text[0] == '-' ? nullptr : lit(c.text);
        if (!k) continue;  // a minus is an operator; its literal is taken by parse_neg_const
        ASSERT_EQ(k->tag, T_ExprConst) << c.text;
        EXPECT_EQ(k->type->type_id, c.type) << c.text;
        EXPECT_EQ(var_len(&k->value), c.len) << c.text;
        int64_t v = c.len == 1 ? k->value.val.i1 : c.len == 2 ? k->value.val.i2 : k->value.val.i4;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // -5 written with a minus: the negated literal is an INTEGER
    auto* s = reinterpret_cast<SelectStmt*>(parse1("SELECT -5 FROM T"));
    auto* neg = reinterpret_cast<OperExpr*>(static_cast<TargetItem*>(lfirst(s->targets))->expr);
    ASSERT_EQ(neg->tag, T_OperExpr);
    auto* five = reinterpret_cast<ExprConst*>(parse_neg_const(nullptr, neg->right));
    EXPECT_EQ(five->type->type_id, TYPE_I4);
    EXPECT_EQ(var_len(&five->value), 4u);
    EXPECT_EQ(five->value.val.i4, -5);
}

TEST_F(AnalExprTest, TextNumericAndHexLiterals) {
    // a CHAR literal of 3 bytes: out of line, precision word 5
    ExprConst* c = lit("'abc'");
    EXPECT_EQ(c->type->type_id, TYPE_CHAR);
    EXPECT_EQ(c->precision, 5);
    EXPECT_EQ(var_len(&c->value), 3u);
    EXPECT_TRUE(c->value.len_word & VAR_INDIRECT);
    EXPECT_EQ(memcmp(var_data(&c->value), "abc", 3), 0);
    // 1.50 is NUMERIC with scale 2, stored short
    ExprConst* n = lit("1.50");
    EXPECT_EQ(n->type->type_id, TYPE_NUM);
    EXPECT_EQ(prec_scale(n->precision), 2);
    EXPECT_EQ(var_len(&n->value), 2u);
    EXPECT_EQ(prec_precision(n->precision), 3);
    char text[NUMERIC_STR_SIZE];
    numeric2str(static_cast<const Decimal*>(var_data(&n->value)), int(var_len(&n->value)), text);
    EXPECT_STREQ(text, "1.5");
    // more digits than a Decimal holds: DOUBLE
    ExprConst* d = lit("123456789012345678901234567890123456789012345.5");
    EXPECT_EQ(d->type->type_id, TYPE_R8);
    EXPECT_DOUBLE_EQ(d->value.val.r8, 123456789012345678901234567890123456789012345.5);
    // the negated numeric text keeps its digits with the sign bit inverted
    auto* s = reinterpret_cast<SelectStmt*>(parse1("SELECT -1.50 FROM T"));
    auto* neg = reinterpret_cast<OperExpr*>(static_cast<TargetItem*>(lfirst(s->targets))->expr);
    auto* m = reinterpret_cast<ExprConst*>(parse_neg_const(nullptr, neg->right));
    numeric2str(static_cast<const Decimal*>(var_data(&m->value)), int(var_len(&m->value)), text);
    EXPECT_STREQ(text, "-1.5");
    // hexadecimal strings: pairs of digits; an odd count is 303
    ExprConst* h = lit("X'0aFF'");
    EXPECT_EQ(h->type->type_id, TYPE_BIN);
    ASSERT_EQ(var_len(&h->value), 2u);
    EXPECT_EQ(h->value.val.b[0], 0x0a);
    EXPECT_EQ(h->value.val.b[1], 0xff);
    EXPECT_EQ(raised([] { lit("X'ABC'"); }), ERR_CONST_ERR);
    // NULL has the NULL type; TRUE is a BOOLEAN byte
    EXPECT_EQ(lit("NULL")->type->type_id, TYPE_NULL);
    ExprConst* t = lit("TRUE");
    EXPECT_EQ(t->type->type_id, TYPE_BOOL);
    EXPECT_EQ(t->value.val.b[0], 1);
    // the smallest INTEGER has no negation
    ConstExpr k{};
    k.tag = T_ConstExpr;
    k.value_kind = T_Integer;
    k.value.ival = INT32_MIN;
    EXPECT_EQ(raised([&] { parse_neg_const(nullptr, reinterpret_cast<Node*>(&k)); }), ERR_DATA_LEN);
    k.value_kind = T_String;
    EXPECT_EQ(raised([&] { parse_neg_const(nullptr, reinterpret_cast<Node*>(&k)); }), ERR_CONST_ERR);
}

TEST_F(AnalExprTest, TypedLiterals) {
    ConstExpr k{};
    k.tag = T_ConstExpr;
    k.value_kind = T_String;
    k.type_mod = -1;
    auto typed = [&](const char* type, const char* text) {
        k.type_name = const_cast<char*>(type);
        k.value.str = const_cast<char*>(text);
        return reinterpret_cast<ExprConst*>(parse_const(nullptr, reinterpret_cast<Node*>(&k)));
    };
    EXPECT_EQ(typed("BOOLEAN", "t")->value.val.b[0], 1);
    EXPECT_EQ(typed("BOOLEAN", "yes")->value.val.b[0], 0);
    EXPECT_EQ(typed("SMALLINT", "1200")->value.val.i2, 1200);
    EXPECT_EQ(raised([&] { typed("TINYINT", "300"); }), ERR_DATA_LEN);
    EXPECT_EQ(raised([&] { typed("INTEGER", "x1"); }), ERR_DATA_FORMAT);
    EXPECT_EQ(raised([&] { typed("NO_SUCH_TYPE", "1"); }), ERR_TYPE_NO_EXIST);
    EXPECT_EQ(raised([&] { typed("DATETIME", "not a time"); }), ERR_BAD_TIME_CONST);
    ExprConst* dbl = typed("DOUBLE", "2.5");
    EXPECT_EQ(dbl->type->type_id, TYPE_R8);
    EXPECT_DOUBLE_EQ(dbl->value.val.r8, 2.5);
    // an integer under a one-unit interval type is its count
    k.value_kind = T_Integer;
    k.type_name = const_cast<char*>("INTERVAL DAY");
    k.value.ival = 3;
    auto* iv = reinterpret_cast<ExprConst*>(parse_const(nullptr, reinterpret_cast<Node*>(&k)));
    EXPECT_EQ(iv->type->type_id, TYPE_D);
    EXPECT_EQ(iv->value.val.i4, 3);
    // two units name no value of a bare number: refused, never a NULL
    k.type_name = const_cast<char*>("INTERVAL DAY TO HOUR");
    EXPECT_EQ(raised([&] { parse_const(nullptr, reinterpret_cast<Node*>(&k)); }), ERR_CONST_ERR);
}

TEST_F(AnalExprTest, BooleanFolding) {
    struct Case {
        int tag, a, b, want;  // truth values: 1, 0, -1 unknown
    } cases[] = {
        {T_ExprAnd, 0, -1, 0}, {T_ExprAnd, 1, -1, -1}, {T_ExprAnd, 1, 1, 1},   {T_ExprOr, 1, -1, 1},
        {T_ExprOr, 0, 0, 0},   {T_ExprOr, 0, -1, -1},  {T_ExprNot, -1, 0, -1}, {T_ExprNot, 1, 0, 0},
    };
    for (const Case& c : cases) {
        auto* r = reinterpret_cast<ExprConst*>(compute_const_bool(c.tag, bconst(c.a), bconst(c.b)));
        ASSERT_EQ(r->type->type_id, TYPE_BOOL);
        ASSERT_FALSE(var_is_null(&r->value));
        EXPECT_EQ(var_len(&r->value), 1u);
        uint8_t want = c.want < 0 ? 0xFF : uint8_t(c.want);
        EXPECT_EQ(r->value.val.b[0], want) << c.tag << " " << c.a << " " << c.b;
    }
    // any other tag: a NULL BOOLEAN
    auto* n = reinterpret_cast<ExprConst*>(compute_const_bool(T_ExprOp, bconst(1), bconst(1)));
    EXPECT_TRUE(var_is_null(&n->value));
}

TEST_F(AnalExprTest, NvlAndGreatestFold) {
    Expr* five = lit("5");
    Expr* nul = lit("NULL");
    Expr* a = lit("'a'");
    Expr* b = lit("'b'");
    // NVL2(5, 'a', 'b') is 'a'; NVL(NULL-valued, 'b') is 'b'; copies, not the operands
    auto* r = reinterpret_cast<ExprConst*>(compute_const_nvl(five, b, a, SysTypeChar, -1));
    EXPECT_NE(r, a);
    EXPECT_EQ(memcmp(var_data(&r->value), "a", 1), 0);
    auto* s = reinterpret_cast<ExprConst*>(compute_const_nvl(nul, b, nullptr, SysTypeChar, -1));
    EXPECT_EQ(memcmp(var_data(&s->value), "b", 1), 0);
    // NVL(5, x) gives 5
    auto* f = reinterpret_cast<ExprConst*>(compute_const_nvl(five, b, nullptr, SysTypeI1, -1));
    EXPECT_EQ(f->value.val.i1, 5);
    // GREATEST(1, 3, 2) is 3, LEAST('b', 'a') is 'a'; a tie keeps the earlier value
    List* ints = lappend(lappend(lappend(nullptr, lit("1")), lit("3")), lit("2"));
    auto* g = reinterpret_cast<ExprConst*>(compute_const_greatest_or_least(ints, SysTypeI1, -1, 1));
    EXPECT_EQ(g->value.val.i1, 3);
    EXPECT_EQ(g->precision, -1);
    List* texts = lappend(lappend(nullptr, b), a);
    auto* l = reinterpret_cast<ExprConst*>(compute_const_greatest_or_least(texts, SysTypeChar, -1, -1));
    EXPECT_EQ(memcmp(var_data(&l->value), "a", 1), 0);
    // NULL sorts after every value: the least of (NULL, 1) is 1, the greatest NULL
    List* withnull = lappend(lappend(nullptr, lit("NULL")), lit("1"));
    EXPECT_EQ(reinterpret_cast<ExprConst*>(compute_const_greatest_or_least(withnull, SysTypeI1, -1, -1))->value.val.i1,
              1);
    EXPECT_TRUE(
        var_is_null(&reinterpret_cast<ExprConst*>(compute_const_greatest_or_least(withnull, SysTypeI1, -1, 1))->value));
}

TEST_F(AnalExprTest, SharedExpressionsMatchShallowlyAndAndOrInEitherOrder) {
    Query* q = make_query(1, nullptr);
    Expr* x = lit("'x'");
    Expr* y = lit("'y'");
    auto make_bool = [&](NodeTag tag, Expr* l, Expr* r) {
        auto* e = reinterpret_cast<ExprBool*>(newNode(sizeof(ExprBool), tag));
        e->type = SysTypeBool;
        e->precision = -1;
        e->left = l;
        e->right = r;
        return reinterpret_cast<Expr*>(e);
    };
    Expr* first = share_expr(q, make_bool(T_ExprAnd, x, y));
    // equal constants, swapped operands: the same node
    EXPECT_EQ(share_expr(q, make_bool(T_ExprAnd, lit("'y'"), lit("'x'"))), first);
    // OR is another kind; another constant another expression
    Expr* other = share_expr(q, make_bool(T_ExprOr, x, y));
    EXPECT_NE(other, first);
    EXPECT_NE(share_expr(q, make_bool(T_ExprAnd, x, lit("'z'"))), first);
    EXPECT_EQ(length(q->derived_exprs), 3);
    // parameters: unnamed by number, named by name (case ignored under the catalog case)
    auto param = [](int number, const char* name) {
        auto* p = reinterpret_cast<ExprParam*>(newNode(sizeof(ExprParam), T_ExprParam));
        p->type = SysTypeNull;
        p->precision = -1;
        p->number = number;
        p->param_name = name ? const_cast<char*>(name) : nullptr;
        return reinterpret_cast<Expr*>(p);
    };
    Expr* p1 = share_expr(q, make_bool(T_ExprOr, param(0, nullptr), x));
    EXPECT_EQ(share_expr(q, make_bool(T_ExprOr, param(0, nullptr), x)), p1);
    EXPECT_NE(share_expr(q, make_bool(T_ExprOr, param(1, nullptr), x)), p1);
    g_cata_caps = true;
    Expr* named = share_expr(q, make_bool(T_ExprOr, param(-1, "v"), x));
    EXPECT_EQ(share_expr(q, make_bool(T_ExprOr, param(-1, "V"), x)), named);
}

TEST_F(AnalExprTest, CastExprKeepsItsOwnTypeRetypesNullAndConvertsConstants) {
    Query* q = make_query(1, nullptr);
    SelectStmt* s = nullptr;
    Query* fq = from("SELECT A FROM T", &s);
    Expr* a = item(fq, s, 0);
    ASSERT_EQ(a->type->type_id, TYPE_I4);
    // its own type and precision (or any precision): the node itself
    EXPECT_EQ(cast_expr(a, SysTypeI4, a->precision), a);
    EXPECT_EQ(cast_expr(a, SysTypeI4, -1), a);
    // another type: a conversion node, shared through the query form
    Expr* c = cast_expr(q, a, SysTypeI8, -1);
    ASSERT_EQ(c->tag, T_ExprCast);
    EXPECT_EQ(static_cast<ExprCast*>(c)->operand, a);
    EXPECT_EQ(cast_expr(q, a, SysTypeI8, -1), c);
    EXPECT_NE(cast_expr(a, SysTypeI8, -1), c);  // the plain form makes its own
    // a NULL-typed node takes the type in place
    Expr* nul = lit("NULL");
    EXPECT_EQ(cast_expr(nul, SysTypeChar, 10), nul);
    EXPECT_EQ(nul->type, SysTypeChar);
    EXPECT_EQ(nul->precision, 10);
    // a constant is converted now
    auto* k = reinterpret_cast<ExprConst*>(cast_expr(lit("'42'"), SysTypeI4, -1));
    ASSERT_EQ(k->tag, T_ExprConst);
    EXPECT_EQ(k->type->type_id, TYPE_I4);
    EXPECT_EQ(k->value.val.i4, 42);
    // a conversion the types do not allow is 75
    EXPECT_EQ(raised([&] { cast_expr(make_const_bool(true), SysTypeDate, -1); }), ERR_TYPE_CONVER);
}

}  // namespace
