// test_anal_sublink.cpp: sub-queries in expressions analysed into ExprSubLink: their kinds,
// operator codes, the casts of each compared pair (the NUMERIC(38, s) rule), the turn of
// a correlated IN into EXISTS only where the answer stays the same with NULLs, the columns
// of a multi-column sub-link, and the refusals.
#include <gtest/gtest.h>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "sql/analyze/analyze_later.h"
#include "storage/table/table.h"

namespace {

struct AnalSublinkTest : AnalTest {
    static Query* select(const char* sql) { return parse_select(nullptr, parse1(sql), 0, nullptr); }
    // The one sub-link of the query's WHERE.
    static ExprSubLink* where_link(const char* sql, Query** qout = nullptr) {
        Query* q = select(sql);
        if (qout) *qout = q;
        EXPECT_EQ(length(q->sublinks), 1) << sql;
        return q->sublinks ? static_cast<ExprSubLink*>(lfirst(q->sublinks)) : nullptr;
    }
    static ExprSubLink* first_target_link(const char* sql) {
        Query* q = select(sql);
        auto* e = static_cast<Expr*>(lfirst(q->targets));
        return e->tag == T_ExprSubLink ? static_cast<ExprSubLink*>(e) : nullptr;
    }
    // Marks columns NOT NULL in the cached tables (before any relation copies the flag).
    static void not_null(int id, std::initializer_list<int> fields) {
        for (int f : fields) table(id)->fields[f].not_null = 1;
    }
};

TEST_F(AnalSublinkTest, KindsAndOperatorCodes) {
    struct Case {
        const char* sql;
        int kind, op_code, left;
    } cases[] = {
        {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u)", 0, 0, 0},
        {"SELECT a FROM t WHERE a IN (SELECT id FROM u)", 4, 1, 1},
        {"SELECT a FROM t WHERE a NOT IN (SELECT id FROM u)", 3, 6, 1},
        {"SELECT a FROM t WHERE a > ANY (SELECT id FROM u)", 4, 2, 1},
        {"SELECT a FROM t WHERE a <= ALL (SELECT id FROM u)", 3, 5, 1},
        {"SELECT a FROM t WHERE a >= SOME (SELECT id FROM u)", 4, 4, 1},
        {"SELECT a FROM t WHERE a < ANY (SELECT id FROM u)", 4, 3, 1},
        {"SELECT a FROM t WHERE (a, d) IN (SELECT id, a FROM u)", 4, 1, 2},
    };
    for (const Case& c : cases) {
        ExprSubLink* s = where_link(c.sql);
        ASSERT_NE(s, nullptr) << c.sql;
        EXPECT_EQ(s->kind, c.kind) << c.sql;
        if (c.op_code) {
            EXPECT_EQ(s->op_code, c.op_code) << c.sql;
        }
        EXPECT_EQ(length(s->left_exprs), c.left) << c.sql;
        EXPECT_EQ(s->type->type_id, TYPE_BOOL) << c.sql;
        EXPECT_NE(s->subquery->parent, nullptr) << c.sql;
    }
    // a scalar sub-query takes its one target's type; NOT EXISTS is kind 2, one entry
    ExprSubLink* s = first_target_link("SELECT (SELECT x FROM u) FROM t");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, 7);
    EXPECT_EQ(s->type->type_id, TYPE_CHAR);
    Query* q = nullptr;
    s = where_link("SELECT a FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.a = t.a)", &q);
    EXPECT_EQ(s->kind, 2);
    EXPECT_EQ(q->where, s);
    EXPECT_EQ(s->subquery->parent, q);
    EXPECT_TRUE(member(q, s->subquery->outer_qrys));
}

TEST_F(AnalSublinkTest, Refusals) {
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"SELECT (SELECT id, a FROM u) FROM t", ERR_SUBQUERY_ONE_VALUE},
        {"SELECT a FROM t WHERE (a, d) IN (SELECT id FROM u)", ERR_SUB_MORE_FIELD},
        {"SELECT a FROM t WHERE a IN (SELECT id, a FROM u)", ERR_SUB_MORE_FIELD},
        {"SELECT a FROM t WHERE g IN (SELECT id FROM u)", ERR_SUB_MISMATCH},
        {"SELECT a FROM t WHERE a IN (SELECT nosuch FROM u)", ERR_VAR_OR_FUNC_NO_EXIST},
        {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM nosuch)", ERR_TAB_NO_EXIST},
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { select(c.sql); }), c.err) << c.sql;
}

TEST_F(AnalSublinkTest, PairsAreCastToTheirCommonType) {
    // INTEGER against BIGINT: both BIGINT, the sub-query's target replaced by its cast
    ExprSubLink* s = where_link("SELECT a FROM t WHERE a IN (SELECT d FROM t)");
    ASSERT_NE(s, nullptr);
    auto* l = static_cast<Expr*>(lfirst(s->left_exprs));
    auto* r = static_cast<Expr*>(lfirst(s->subquery->targets));
    EXPECT_EQ(l->type->type_id, TYPE_I8);
    EXPECT_EQ(l->tag, T_ExprCast);
    EXPECT_EQ(r->type->type_id, TYPE_I8);
    EXPECT_EQ(attr(r)->field_no, 3);  // already BIGINT: not cast
    // NUMERIC(10,2) against NUMERIC(8,4): both NUMERIC(38,4)
    s = where_link("SELECT a FROM t WHERE CAST(e AS NUMERIC(10,2)) = ANY (SELECT CAST(e AS NUMERIC(8,4)) FROM t)");
    ASSERT_NE(s, nullptr);
    l = static_cast<Expr*>(lfirst(s->left_exprs));
    r = static_cast<Expr*>(lfirst(s->subquery->targets));
    EXPECT_EQ(l->type->type_id, TYPE_NUM);
    EXPECT_EQ(l->precision, prec_word(38, 4));
    EXPECT_EQ(r->precision, prec_word(38, 4));
    // a NUMERIC against an INTEGER: scale of the NUMERIC side
    s = where_link("SELECT a FROM t WHERE a = ANY (SELECT CAST(e AS NUMERIC(8,3)) FROM t)");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(static_cast<Expr*>(lfirst(s->left_exprs))->precision, prec_word(38, 3));
}

TEST_F(AnalSublinkTest, CorrelatedInBecomesExistsOnlyOverValuesNeverNull) {
    // nullable sides: x IN (...) keeps its form, so NOT and CASE still see UNKNOWN
    ExprSubLink* s = where_link("SELECT a FROM t WHERE a IN (SELECT a FROM u WHERE u.id = t.id)");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, 4);
    EXPECT_EQ(s->op_code, 1);
    EXPECT_EQ(length(s->left_exprs), 1);
    // an uncorrelated IN stays kind 4 with operator code 1 whatever its columns
    not_null(T_ID, {0, 11});
    not_null(U_ID, {0, 1});
    s = where_link("SELECT a FROM t WHERE a IN (SELECT a FROM u)");
    EXPECT_EQ(s->kind, 4);
    EXPECT_EQ(s->op_code, 1);
    // NOT NULL columns on both sides: EXISTS with x = y on the sub-query's WHERE
    Query* q = nullptr;
    s = where_link("SELECT a FROM t WHERE a IN (SELECT a FROM u WHERE u.id = t.id)", &q);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, 0);
    EXPECT_EQ(s->left_exprs, nullptr);
    Query* sub = s->subquery;
    EXPECT_TRUE(member(q, sub->outer_qrys));
    ASSERT_EQ(sub->where->tag, T_ExprAnd);
    auto* added = static_cast<ExprOp*>(static_cast<ExprBool*>(sub->where)->right);
    ASSERT_EQ(added->tag, T_ExprOp);
    EXPECT_STREQ(added->op, "=");
    EXPECT_EQ(attr(added->left)->home, q);
    EXPECT_EQ(attr(added->right)->home, sub);
    // a constant that is not NULL counts as never NULL too
    s = where_link("SELECT a FROM t WHERE 5 IN (SELECT a FROM u WHERE u.id = t.id)");
    EXPECT_EQ(s->kind, 0);
    // ... but not across an outer join, a limit, an aggregate or a nullable column
    for (const char* sql : {"SELECT t.a FROM t LEFT JOIN v ON v.id = t.id WHERE t.a IN (SELECT a FROM u WHERE u.id = t.id)",
                            "SELECT a FROM t WHERE a IN (SELECT a FROM u WHERE u.id = t.id LIMIT 1)",
                            "SELECT a FROM t WHERE a IN (SELECT MAX(a) FROM u WHERE u.id = t.id)",
                            "SELECT a FROM t WHERE d IN (SELECT a FROM u WHERE u.id = t.id)",
                            "SELECT a FROM t WHERE a IN (SELECT ROWNUM FROM u WHERE u.id = t.id)"}) {
        s = where_link(sql);
        ASSERT_NE(s, nullptr) << sql;
        EXPECT_NE(s->kind, 0) << sql;
    }
}

TEST_F(AnalSublinkTest, MultiColumnRowAndMatch) {
    Query* q = select("SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u)");
    ExprSubLink* s = static_cast<ExprSubLink*>(lfirst(q->sublinks));
    Query* two = select("SELECT id, x FROM u");
    s->subquery = two;
    Expr* c = make_expr_attr_msublk(q, s, 1);
    ASSERT_EQ(c->tag, T_ExprSubLinkCol);
    auto* col = static_cast<ExprSubLinkCol*>(c);
    EXPECT_EQ(col->home, q);
    EXPECT_EQ(col->sublink, s);
    EXPECT_EQ(col->position, 1);
    EXPECT_EQ(c->type->type_id, TYPE_CHAR);
    // UNIQUE: BOOLEAN without left values
    ExprSubLink* u = where_link("SELECT a FROM t WHERE UNIQUE (SELECT a FROM u)");
    if (u) {
        EXPECT_EQ(u->kind, 8);
        EXPECT_EQ(u->left_exprs, nullptr);
    }
}

}  // namespace
