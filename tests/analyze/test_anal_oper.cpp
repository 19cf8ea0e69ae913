// test_anal_oper.cpp: operator expressions: folding over constants, the casts of text
// operands, the swapped retry of "+" and "*", missing operators, sharing within a
// query, the plan-reuse mark, LIKE with ESCAPE, the depth bound, and the "(+)"
// comparisons that become outer joins.
#include <gtest/gtest.h>
#include <strings.h>

#include <vector>

#include "anal_fixture.h"
#include "bound_values.h"
#include "core/err_names.h"
#include "nodes/tree_depth.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze_oper.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/where_rewrite.h"
#include "types/param.h"
#include "types/registry.h"
#include "types/scalar/decimal.h"

namespace {

struct AnalOperTest : BoundTest {
    static ExprConst* as_const(Expr* e) { return e && e->tag == T_ExprConst ? static_cast<ExprConst*>(e) : nullptr; }
    static ExprOp* as_op(Expr* e) { return e && e->tag == T_ExprOp ? static_cast<ExprOp*>(e) : nullptr; }
    static int64_t int_of(ExprConst* c) {
        switch (var_len(&c->value)) {
        case 1: return c->value.val.i1;
        case 2: return c->value.val.i2;
        case 4: return c->value.val.i4;
        default: return c->value.val.i8;
        }
    }
    // The relation of a FROM list by its alias or name.
    static Relation* rel(Query* q, const char* name) {
        foreach (cell, q->from_list) {
            auto* r = static_cast<Relation*>(lfirst(cell));
            if ((r->alias && strcasecmp(r->alias, name) == 0) || (r->name && strcasecmp(r->name, name) == 0)) return r;
        }
        return nullptr;
    }
    // The WHERE conditions of a SELECT analysed one by one (AND is the next issue's), in
    // one query: each text is one condition.
    static Query* conds(const char* from_sql, std::initializer_list<const char*> texts, Expr** last = nullptr) {
        Query* q = from(from_sql);
        q->clause = 3;
        for (const char* t : texts) {
            std::string sql = std::string("SELECT 1 FROM T WHERE ") + t;
            auto* s = reinterpret_cast<SelectStmt*>(parse1(sql.c_str()));
            Expr* e = parse_expr(q, s->where);
            if (last) *last = e;
        }
        return q;
    }
};

TEST_F(AnalOperTest, ConstantsFoldAndNegateInPlace) {
    // INTEGER + INTEGER is the BIGINT operator
    ExprConst* three = as_const(select_item("SELECT 1 + 2 FROM T"));
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->type->type_id, TYPE_I8);
    EXPECT_EQ(int_of(three), 3);
    ExprConst* neg = as_const(select_item("SELECT -(1 + 2) FROM T"));
    ASSERT_NE(neg, nullptr);
    EXPECT_EQ(neg->type->type_id, TYPE_I8);
    EXPECT_EQ(int_of(neg), -3);
    // the folded operand itself is negated and handed back
    ExprConst* c = as_const(select_item("SELECT 1 + 2 FROM T"));
    EXPECT_EQ(compute_const_op("-", nullptr, c), c);
    EXPECT_EQ(int_of(c), -3);
    // NUMERIC and DOUBLE negate too; -NULL stays NULL; the smallest integer has no negation
    ExprConst* num = as_const(select_item("SELECT -(1.5 + 1) FROM T"));
    ASSERT_NE(num, nullptr);
    char text[NUMERIC_STR_SIZE];
    numeric2str(static_cast<const Decimal*>(var_data(&num->value)), int(var_len(&num->value)), text);
    EXPECT_STREQ(text, "-2.5");
    auto* null_int = reinterpret_cast<ExprConst*>(make_expr_cast(select_item("SELECT NULL FROM T"), SysTypeI4, -1));
    EXPECT_TRUE(var_is_null(&static_cast<ExprConst*>(compute_const_op("-", nullptr, null_int))->value));
    ExprConst* smallest = as_const(select_item("SELECT 100000 FROM T"));
    ASSERT_EQ(smallest->type->type_id, TYPE_I4);
    smallest->value.val.i4 = INT32_MIN;
    EXPECT_EQ(raised([&] { compute_const_op("-", nullptr, smallest); }), ERR_DATA_LEN);
    // a text on either side of "+" is read as BIGINT
    for (const char* sql : {"SELECT '1' + 2 FROM T", "SELECT 2 + '1' FROM T"}) {
        ExprConst* k = as_const(select_item(sql));
        ASSERT_NE(k, nullptr) << sql;
        EXPECT_EQ(k->type->type_id, TYPE_I8) << sql;
        EXPECT_EQ(k->value.val.i8, 3) << sql;
    }
    // a comparison of constants folds to a BOOLEAN
    ExprConst* t = as_const(where("SELECT * FROM T WHERE 2 > 1"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, SysTypeBool);
    EXPECT_EQ(var_truth(&t->value), 1);
}

// A prefix sign over a BIGINT keeps BIGINT, so -d - 2 overflows where d + 1 does; through
// NUMERIC it gave an exact wider value instead.
TEST_F(AnalOperTest, PrefixSignsOverBigintStayBigint) {
    for (const char* sql : {"SELECT -d FROM T", "SELECT +d FROM T", "SELECT -d - 2 FROM T"}) {
        Expr* e = select_item(sql);
        ASSERT_NE(e, nullptr) << sql;
        EXPECT_EQ(e->type->type_id, TYPE_I8) << sql;
    }
    ExprOp* neg = as_op(select_item("SELECT -d FROM T"));
    ASSERT_NE(neg, nullptr);
    ASSERT_NE(as_const(neg->left), nullptr);
    EXPECT_EQ(int_of(as_const(neg->left)), 0);
    EXPECT_STREQ(attr(neg->right)->field_name, "D");
    // a constant folds under BIGINT's rule: the smallest BIGINT has no negation
    ExprConst* k = as_const(select_item("SELECT -CAST(5 AS BIGINT) FROM T"));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->type->type_id, TYPE_I8);
    EXPECT_EQ(k->value.val.i8, -5);
    EXPECT_EQ(raised([] { select_item("SELECT -CAST(-9223372036854775808 AS BIGINT) FROM T"); }), ERR_DATA_LEN);
    // the other integer types keep their own prefix operators
    ExprOp* i4 = as_op(select_item("SELECT -a FROM T"));
    ASSERT_NE(i4, nullptr);
    EXPECT_EQ(i4->type->type_id, TYPE_I4);
    EXPECT_EQ(i4->left, nullptr);
}

TEST_F(AnalOperTest, SwappedRetryAndMissingOperators) {
    // INTERVAL DAY + DATE is found as DATE + INTERVAL DAY, the DATE listed first
    ExprOp* sum = as_op(select_item("SELECT m + g FROM T"));
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->type->type_id, TYPE_DATE);
    ASSERT_NE(attr(sum->left), nullptr);
    EXPECT_STREQ(attr(sum->left)->field_name, "G");
    EXPECT_STREQ(attr(sum->right)->field_name, "M");
    // 3 * INTERVAL DAY uses the (INTERVAL DAY, INTEGER) operator
    ExprOp* times = as_op(select_item("SELECT 3 * m FROM T"));
    ASSERT_NE(times, nullptr);
    EXPECT_EQ(times->oper->left->type_id, TYPE_D);
    EXPECT_EQ(times->oper->right->type_id, TYPE_I4);
    EXPECT_STREQ(attr(times->left)->field_name, "M");
    ASSERT_NE(as_const(times->right), nullptr);
    EXPECT_EQ(times->right->type->type_id, TYPE_I4);
    // "-" is never swapped; a BOOLEAN has no "+" with a DATE
    EXPECT_EQ(raised([] { select_item("SELECT m - g FROM T"); }), ERR_OP_NO_EXIST);
    EXPECT_EQ(raised([] { select_item("SELECT c + g FROM T"); }), ERR_OP_NO_EXIST);
    EXPECT_NE(err_text().find("BOOLEAN"), std::string::npos);
    // a comparison whose operands share no type
    EXPECT_EQ(raised([] { where("SELECT * FROM T WHERE c = g"); }), ERR_OP_NO_EXIST);
}

TEST_F(AnalOperTest, ComparisonsCastAndShare) {
    // a constant compared with a column takes the column's type, whichever side it is on
    for (const char* sql : {"SELECT * FROM T WHERE d = 5", "SELECT * FROM T WHERE 5 = d"}) {
        ExprOp* op = as_op(where(sql));
        ASSERT_NE(op, nullptr) << sql;
        Expr* k = op->left->tag == T_ExprConst ? op->left : op->right;
        EXPECT_EQ(k->type->type_id, TYPE_I8) << sql;
        EXPECT_EQ(op->type, SysTypeBool);
    }
    // the same comparison written twice is one node; another constant is another node
    Expr* first = nullptr;
    Expr* second = nullptr;
    Query* q = conds("SELECT * FROM T", {"a = 1"}, &first);
    q->clause = 3;
    auto* s = reinterpret_cast<SelectStmt*>(parse1("SELECT 1 FROM T WHERE a = 1"));
    second = parse_expr(q, s->where);
    EXPECT_EQ(first, second);
    s = reinterpret_cast<SelectStmt*>(parse1("SELECT 1 FROM T WHERE a = 2"));
    EXPECT_NE(parse_expr(q, s->where), first);
    // INTEGER against NUMERIC: both NUMERIC with the NUMERIC side's scale
    ExprOp* mixed = as_op(where("SELECT * FROM T WHERE a = e"));
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->left->type->type_id, TYPE_NUM);
    EXPECT_EQ(mixed->right->type->type_id, TYPE_NUM);
    EXPECT_EQ(prec_precision(mixed->left->precision), 38);
}

TEST_F(AnalOperTest, UnifyOperandTypes) {
    Query* q = from("SELECT * FROM T");
    q->clause = 2;
    struct Case {
        const char* left;
        const char* right;
        TypeID type;
        int32_t lprec, rprec;  // -2: the operand stays as it is
    } cases[] = {
        {"a", "d", TYPE_I8, -1, -2},
        {"a", "1.25", TYPE_NUM, prec_word(38, 2), -2},
        {"1.5", "1.25", TYPE_NUM, prec_word(38, 2), -2},
        {"1.255", "1.5", TYPE_NUM, -2, prec_word(38, 3)},
        {"a", "f", TYPE_R8, -1, -2},
    };
    for (const Case& c : cases) {
        std::string sql = std::string("SELECT ") + c.left + ", " + c.right + " FROM T";
        auto* s = reinterpret_cast<SelectStmt*>(parse1(sql.c_str()));
        Expr* l0 = item(q, s, 0);
        Expr* r0 = item(q, s, 1);
        Expr *l = l0, *r = r0;
        unify_operand_dtype(q, l, r);
        EXPECT_EQ(l->type->type_id, c.type) << sql;
        EXPECT_EQ(r->type->type_id, c.type) << sql;
        if (c.lprec == -2) EXPECT_EQ(l, l0) << sql;
        else EXPECT_EQ(l->precision, c.lprec) << sql;
        if (c.rprec == -2) EXPECT_EQ(r, r0) << sql;
        else EXPECT_EQ(r->precision, c.rprec) << sql;
    }
    // a BOOLEAN and a DATE have no common type: nothing changes
    auto* s = reinterpret_cast<SelectStmt*>(parse1("SELECT c, g FROM T"));
    Expr* l0 = item(q, s, 0);
    Expr* r0 = item(q, s, 1);
    Expr *l = l0, *r = r0;
    unify_operand_dtype(q, l, r);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
}

TEST_F(AnalOperTest, PlanReuseAndParameters) {
    // a prepared "<" against a parameter marks the statement and every enclosing query
    Query* outer = make_query(4, nullptr);
    outer->mode = 1;
    Query* q = from("SELECT * FROM T");
    q->parent = outer;
    q->mode = 1;
    q->clause = 3;
    auto* s = reinterpret_cast<SelectStmt*>(parse1("SELECT 1 FROM T WHERE a < ?"));
    ExprOp* lt = as_op(parse_expr(q, s->where));
    ASSERT_NE(lt, nullptr);
    EXPECT_TRUE(q->no_plan_reuse);
    EXPECT_TRUE(outer->no_plan_reuse);
    // the parameter took its type from the column
    ASSERT_EQ(lt->right->tag, T_ExprParam);
    EXPECT_EQ(lt->right->type->type_id, TYPE_I4);
    q = from("SELECT * FROM T");
    q->mode = 1;
    q->clause = 3;
    s = reinterpret_cast<SelectStmt*>(parse1("SELECT 1 FROM T WHERE a = ?"));
    ExprOp* eq = as_op(parse_expr(q, s->where));
    ASSERT_NE(eq, nullptr);
    EXPECT_FALSE(q->no_plan_reuse);
    EXPECT_EQ(eq->right->tag, T_ExprParam);
    // run at once with one group of values: the parameter is its value
    bind_ints({7});
    Query* d = analyse("DELETE FROM t WHERE a = ?");
    ExprOp* bound_eq = as_op(d->where);
    ASSERT_NE(bound_eq, nullptr);
    ASSERT_NE(as_const(bound_eq->right), nullptr);
    EXPECT_EQ(int_of(as_const(bound_eq->right)), 7);
    // a bulk execution keeps the parameter
    bind_ints({7, 8}, 2);
    d = analyse("DELETE FROM t WHERE a = ?");
    ASSERT_NE(as_op(d->where), nullptr);
    EXPECT_EQ(as_op(d->where)->right->tag, T_ExprParam);
    // a constant and a known parameter of an arithmetic operator fold with one group
    bind_ints({40});
    d = analyse("INSERT INTO u VALUES (2 + ?, 1, 'x')");
    ExprConst* k = as_const(static_cast<Expr*>(lfirst(static_cast<List*>(lfirst(d->insert_values)))));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(int_of(k), 42);
}

TEST_F(AnalOperTest, LikeWithEscapeHonoursIt) {
    struct Case {
        const char* sql;
        int truth;
    } cases[] = {
        {"SELECT * FROM T WHERE 'a_b' LIKE 'a!_b' ESCAPE '!'", 1},
        {"SELECT * FROM T WHERE 'axb' LIKE 'a!_b' ESCAPE '!'", 0},
        {"SELECT * FROM T WHERE 'axb' LIKE 'a_b'", 1},
        {"SELECT * FROM T WHERE 'a!xb' LIKE 'a!_b'", 1},
    };
    for (const Case& c : cases) {
        ExprConst* k = nullptr;
        ASSERT_EQ(raised([&] { k = as_const(where(c.sql)); }), 0) << c.sql << ": " << err_text();
        ASSERT_NE(k, nullptr) << c.sql;
        EXPECT_EQ(var_truth(&k->value), c.truth) << c.sql;
    }
    // an escape that is not a constant leaves the match to run time
    // (the grammar takes only a literal there: the column is put in by hand)
    auto* s = reinterpret_cast<SelectStmt*>(parse1("SELECT * FROM T WHERE 'a_b' LIKE 'a!_b' ESCAPE '!'"));
    auto* like = reinterpret_cast<OperExpr*>(s->where);
    auto* b = reinterpret_cast<SelectStmt*>(parse1("SELECT b FROM T"));
    like->third = static_cast<TargetItem*>(lfirst(b->targets))->expr;
    Query* q = from("SELECT * FROM T");
    q->clause = 3;
    ExprOp* op = as_op(parse_expr(q, s->where));
    ASSERT_NE(op, nullptr);
    ASSERT_NE(op->third, nullptr);
    EXPECT_STREQ(attr(op->third)->field_name, "B");
}

TEST_F(AnalOperTest, DepthBoundOfOperatorChains) {
    // a + (a + (... + 1)) as deep as the tree bound analyses; one level more is 1215
    auto chain = [](int depth) {
        auto* s = reinterpret_cast<SelectStmt*>(parse1("SELECT a + 1 FROM T"));
        auto* top = reinterpret_cast<OperExpr*>(static_cast<TargetItem*>(lfirst(s->targets))->expr);
        Node* n = top->right;
        for (int i = 1; i < depth; i++) {
            OperExpr* o = makeNode(OperExpr, T_OperExpr);
            o->op = top->op;
            o->left = top->left;
            o->right = n;
            n = reinterpret_cast<Node*>(o);
        }
        return n;
    };
    Query* q = from("SELECT * FROM T");
    q->clause = 2;
    EXPECT_NE(parse_expr(q, chain(MAX_TREE_DEPTH)), nullptr);
    EXPECT_EQ(q->depth, 0);
    EXPECT_EQ(raised([&] { parse_expr(q, chain(MAX_TREE_DEPTH + 1)); }), ERR_SQL_RECURSION_LIMIT);
    EXPECT_EQ(q->depth, 0);
}

// ---------------------------------------------------------------- "(+)" outer joins
TEST_F(AnalOperTest, MarkedComparisonsMakeOuterJoins) {
    Expr* e = nullptr;
    Query* q = conds("SELECT * FROM t x, u y", {"x.a = y.a(+)"}, &e);
    EXPECT_EQ(e, nullptr);  // no WHERE condition of its own
    ASSERT_EQ(length(q->from_list), 1);
    auto* j = static_cast<RSubJoin*>(lfirst(q->from_list));
    ASSERT_EQ(j->tag, T_RSubJoin);
    EXPECT_EQ(j->join_type, 1);
    ASSERT_NE(j->left, nullptr);
    EXPECT_STREQ(j->left->alias, "X");
    EXPECT_STREQ(j->right->alias, "Y");
    EXPECT_EQ(j->col_count, j->left->col_count + j->right->col_count);
    ExprOp* on = as_op(j->join_cond);
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(attr(on->left)->rel, j->left);
    EXPECT_EQ(attr(on->right)->rel, j->right);
    // a second marked comparison of the two goes into the ON condition
    auto* s = reinterpret_cast<SelectStmt*>(parse1("SELECT 1 FROM T WHERE x.id = y.id(+)"));
    EXPECT_EQ(parse_expr(q, s->where), nullptr);
    ASSERT_EQ(j->join_cond->tag, T_ExprAnd);
    EXPECT_EQ(static_cast<ExprBool*>(j->join_cond)->left, on);
    // the optional side compared with a constant: ON; the preserved side: restriction
    s = reinterpret_cast<SelectStmt*>(parse1("SELECT 1 FROM T WHERE y.x(+) = 'k'"));
    EXPECT_EQ(parse_expr(q, s->where), nullptr);
    auto* and2 = static_cast<ExprBool*>(j->join_cond);
    ASSERT_EQ(and2->tag, T_ExprAnd);
    ASSERT_NE(as_op(and2->right), nullptr);
    EXPECT_EQ(attr(as_op(and2->right)->left)->rel, j->right);
    EXPECT_EQ(j->restriction, nullptr);
    s = reinterpret_cast<SelectStmt*>(parse1("SELECT 1 FROM T WHERE x.a(+) = 3"));
    EXPECT_EQ(parse_expr(q, s->where), nullptr);
    ASSERT_NE(as_op(j->restriction), nullptr);
    EXPECT_EQ(attr(as_op(j->restriction)->left)->rel, j->left);
    // the marker on the preserved side of the same two relations is refused
    s = reinterpret_cast<SelectStmt*>(parse1("SELECT 1 FROM T WHERE x.d(+) = y.a"));
    EXPECT_EQ(raised([&] { parse_expr(q, s->where); }), ERR_BAD_JOIN_EXPR);
}

TEST_F(AnalOperTest, RefusedMarkedComparisons) {
    struct Case {
        const char* from;
        std::vector<const char*> conds;  // the last one is refused
    } cases[] = {
        // the same marked comparison twice
        {"SELECT * FROM t x, u y", {"x.a = y.a(+)", "x.a = y.a(+)"}},
        // a comparison both plain and marked
        {"SELECT * FROM t x, u y", {"x.a = y.a", "x.a = y.a(+)"}},
        // a column of a plain table against a constant
        {"SELECT * FROM t x, u y", {"y.a(+) = 1"}},
        // two columns of one plain table
        {"SELECT * FROM t x, u y", {"x.a = x.id(+)"}},
        // a side reading two columns
        {"SELECT * FROM t x, u y", {"x.a + x.id = y.a(+)"}},
    };
    for (const Case& c : cases) {
        Query* q = from(c.from);
        q->clause = 3;
        for (size_t i = 0; i < c.conds.size(); i++) {
            std::string sql = std::string("SELECT 1 FROM T WHERE ") + c.conds[i];
            auto* s = reinterpret_cast<SelectStmt*>(parse1(sql.c_str()));
            if (i + 1 < c.conds.size()) parse_expr(q, s->where);
            else EXPECT_EQ(raised([&] { parse_expr(q, s->where); }), ERR_BAD_JOIN_EXPR) << c.conds[i];
        }
    }
    // expressions over one column each join like columns
    Expr* e = nullptr;
    Query* q = conds("SELECT * FROM t x, u y", {"x.a + 1 = y.a(+)"}, &e);
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(length(q->from_list), 1);
    EXPECT_EQ(static_cast<Relation*>(lfirst(q->from_list))->tag, T_RSubJoin);
}

TEST_F(AnalOperTest, HelpersOfTheRewriteAndPlanner) {
    // make_and_expr drops an absent side
    Expr* t = make_const_bool(true);
    Expr* f = make_const_bool(false);
    EXPECT_EQ(make_and_expr(nullptr, t), t);
    EXPECT_EQ(make_and_expr(t, nullptr), t);
    auto* both = static_cast<ExprBool*>(make_and_expr(t, f));
    EXPECT_EQ(both->tag, T_ExprAnd);
    EXPECT_STREQ(both->op, "AND");
    EXPECT_EQ(both->left, t);
    EXPECT_EQ(both->right, f);
    // pick_expr_fields lists each column of the query once
    Query* q = from("SELECT * FROM T");
    q->clause = 2;
    auto* s = reinterpret_cast<SelectStmt*>(parse1("SELECT a + a * d FROM T"));
    Expr* e = item(q, s, 0);
    List* cols = nullptr;
    traver_expr(e, pick_expr_fields, q, &cols);
    ASSERT_EQ(length(cols), 2);
    // get_under_attr goes through a join down to the base-table column
    Query* jq = conds("SELECT * FROM t x, u y", {"x.a = y.a(+)"});
    auto* j = static_cast<RSubJoin*>(lfirst(jq->from_list));
    Expr* under = get_under_attr(j, j->left->col_count + 1);
    ASSERT_NE(attr(under), nullptr);
    EXPECT_EQ(attr(under)->rel, j->right);
    EXPECT_EQ(attr(under)->field_no, 1);
    EXPECT_EQ(get_under_attr(j->left, 0), nullptr);  // a base table has none beneath
}

}  // namespace
