// test_pushdown.cpp: conditions pushed into joins (inner, outer on either side, full),
// the outer join made inner by a condition on its nullable side, constants on joins, and
// the join pretreatment of ON conditions and filters.
#include <gtest/gtest.h>

#include "rewrite_fixture.h"
#include "sql/analyze/analyze_oper.h"
#include "sql/rewrite/query_rewrite.h"

namespace {

struct PushDownTest : RewriteTest {
    static RSubJoin* join(Query* q) {
        auto* j = reinterpret_cast<RSubJoin*>(rel(q, 0));
        EXPECT_EQ(j->tag, T_RSubJoin);
        return j;
    }
};

TEST_F(PushDownTest, NullableSideConditionMakesTheJoinInner) {
    struct Case {
        const char* sql;
        int join_type;
        const char* on;
        const char* filter;
    } cases[] = {
        {"SELECT * FROM t LEFT JOIN u ON t.id = u.id WHERE u.a = 5", 0, "{(T.ID = U.ID) AND (U.A = 5)}", "-"},
        {"SELECT * FROM u RIGHT JOIN t ON t.id = u.id WHERE u.a IN (1, 2)", 0, "{(T.ID = U.ID) AND U.A IN (1, 2)}", "-"},
        // IS NULL is no simple constraint: the null-extended rows are what it looks for
        {"SELECT * FROM t LEFT JOIN u ON t.id = u.id WHERE u.a IS NULL", 1, "(T.ID = U.ID)", "U.A IS NULL"},
        // a computed value on the nullable side stays on the filter
        {"SELECT * FROM t LEFT JOIN u ON t.id = u.id WHERE u.a + 1 = 5", 1, "(T.ID = U.ID)", "((U.A + 1) = 5)"},
        // the preserved side: onto the filter, and through ON's equality onto the other side
        {"SELECT * FROM t LEFT JOIN u ON t.a = u.a WHERE t.a = 5", 1, "{(T.A = U.A) AND (U.A = 5)}", "(T.A = 5)"},
        // a full join has no preserved side
        {"SELECT * FROM t FULL JOIN u ON t.a = u.a WHERE u.a = 5", 2, "{(T.A = U.A) AND (T.A = 5)}", "(U.A = 5)"},
        {"SELECT * FROM t JOIN u ON t.a = u.a WHERE u.x = 'k'", 0, "{(T.A = U.A) AND (U.X = 'k')}", "-"},
    };
    for (const Case& c : cases) {
        Query* q = where_query(c.sql);
        pretreat_where_clause(q);
        RSubJoin* j = join(q);
        EXPECT_EQ(j->join_type, c.join_type) << c.sql;
        EXPECT_EQ(txt(j->join_cond), c.on) << c.sql;
        EXPECT_EQ(txt(j->filter), c.filter) << c.sql;
        EXPECT_EQ(q->where, nullptr) << c.sql;
    }
}

TEST_F(PushDownTest, FilterOfAnOuterJoinMovesToTheInnerJoinItBecomes) {
    Query* q = where_query("SELECT * FROM t LEFT JOIN u ON t.id = u.id WHERE t.a > 2 AND u.a = 5");
    pretreat_where_clause(q);
    RSubJoin* j = join(q);
    EXPECT_EQ(j->join_type, 0);
    EXPECT_EQ(txt(j->filter), "-");
    // the constraint first, then the simple constraints of the old filter
    EXPECT_EQ(txt(j->join_cond), "{{(T.ID = U.ID) AND (U.A = 5)} AND (T.A > 2)}");
}

TEST_F(PushDownTest, ConstantsOnJoins) {
    Query* q = where_query("SELECT * FROM t LEFT JOIN u ON t.id = u.id");
    RSubJoin* j = join(q);
    push_down_join_expr(q, j, make_const_bool(true));
    EXPECT_EQ(txt(j->filter), "-");
    push_down_join_expr(q, j, make_const_bool(false));
    EXPECT_EQ(txt(j->filter), "FALSE");
    Query* i = where_query("SELECT * FROM t JOIN u ON t.id = u.id");
    push_down_join_expr(i, join(i), make_const_bool(false));
    EXPECT_EQ(txt(join(i)->join_cond), "FALSE");
}

TEST_F(PushDownTest, JoinPretreatmentPushesIntoTheRightSide) {
    // inner: the ON condition is pretreated like a WHERE
    Query* q = where_query("SELECT * FROM t JOIN u ON t.a = u.a AND u.a > 3 AND t.id + u.id > 1");
    RSubJoin* j = join(q);
    pretreat_join(q, j);
    EXPECT_EQ(txt(j->left->restriction), "(T.A >= 3)");
    EXPECT_EQ(txt(j->right->restriction), "(U.A > 3)");
    EXPECT_EQ(txt(j->join_cond), "{((T.ID + U.ID) > 1) AND (T.A = U.A)}");

    // left: the filter's preserved-side conjuncts and the ON's nullable-side ones go down;
    // an ON conjunct on the preserved side must stay (it only decides the matches)
    q = where_query("SELECT * FROM t LEFT JOIN u ON t.a = u.a AND u.x = 'k' AND t.id > 7 WHERE t.a = 5 AND t.c");
    pretreat_where_clause(q);
    j = join(q);
    pretreat_join(q, j);
    EXPECT_EQ(j->join_type, 1);
    EXPECT_EQ(txt(j->left->restriction), "{(T.A = 5) AND T.C}");
    EXPECT_EQ(txt(j->right->restriction), "{(U.X = 'k') AND (U.A = 5)}");
    EXPECT_EQ(txt(j->filter), "-");
    EXPECT_EQ(txt(j->join_cond), "{(T.A = U.A) AND (T.ID > 7)}");

    // right: the sides swap roles
    q = where_query("SELECT * FROM u RIGHT JOIN t ON t.a = u.a AND u.x = 'k' WHERE t.a = 5");
    pretreat_where_clause(q);
    j = join(q);
    pretreat_join(q, j);
    EXPECT_EQ(txt(j->right->restriction), "(T.A = 5)");
    EXPECT_EQ(txt(j->left->restriction), "{(U.X = 'k') AND (U.A = 5)}");

    // contradictions: an empty filter is FALSE, an empty ON matches nothing
    q = where_query("SELECT * FROM t LEFT JOIN u ON t.a = u.a AND u.a > 5 AND u.a < 2");
    j = join(q);
    pretreat_join(q, j);
    EXPECT_EQ(txt(j->join_cond), "FALSE");
    EXPECT_EQ(j->join_type, 1);
}

TEST_F(PushDownTest, SetOperationsAndSubQueries) {
    // x.a > 5 over (SELECT a FROM t) UNION (SELECT a FROM u): into both branches' WHERE
    Expr* five = static_cast<ExprOp*>(where("SELECT * FROM t WHERE a > 5"))->right;
    auto setop = [&](int type, Query* left, Query* right) {
        RSetOp* op = makeNode(RSetOp, T_RSetOp);
        op->setop_type = type;
        op->name = mc_strdup(curr_mem(), "");
        op->alias = mc_strdup(curr_mem(), "X");
        op->left_input = subquery_rel(left, "L");
        op->right_input = subquery_rel(right, "R");
        op->col_count = 1;
        op->columns = static_cast<RelColumn**>(mc_alloc0(curr_mem(), 2 * sizeof(RelColumn*)));
        op->columns[0] = makeNode(RelColumn, T_RelColumn);
        op->columns[0]->type = SysTypeI4;
        op->columns[0]->precision = -1;
        op->columns[0]->name = mc_strdup(curr_mem(), "A");
        return op;
    };
    Query* q = make_query(1, nullptr);
    RSetOp* u = setop(1, inner_query("SELECT a FROM t"), inner_query("SELECT a FROM u"));
    q->from_list = lappend(nullptr, u);
    push_down_relation_cons(q, u, make_expr_op(">", make_expr_attr("A", u, 0), five, nullptr));
    EXPECT_EQ(txt(reinterpret_cast<RSubQry*>(u->left_input)->query->where), "(T.A > 5)");
    EXPECT_EQ(txt(reinterpret_cast<RSubQry*>(u->right_input)->query->where), "(U.A > 5)");
    EXPECT_EQ(u->restriction, nullptr);

    // INTERSECT keeps it, and so does a UNION whose branch column has another type
    RSetOp* i = setop(2, inner_query("SELECT a FROM t"), inner_query("SELECT a FROM u"));
    push_down_relation_cons(q, i, make_expr_op(">", make_expr_attr("A", i, 0), five, nullptr));
    EXPECT_EQ(txt(i->restriction), "(X.A > 5)");
    EXPECT_EQ(reinterpret_cast<RSubQry*>(i->left_input)->query->where, nullptr);
    RSetOp* mixed = setop(1, inner_query("SELECT a FROM t"), inner_query("SELECT d FROM t"));
    push_down_relation_cons(q, mixed, make_expr_op(">", make_expr_attr("A", mixed, 0), five, nullptr));
    EXPECT_NE(mixed->restriction, nullptr);
    EXPECT_EQ(reinterpret_cast<RSubQry*>(mixed->left_input)->query->where, nullptr);

    // a sub-query column computed from its table: the condition is written over the target
    Query* inner = inner_query("SELECT a + 1 AS n FROM t");
    RSubQry* r = subquery_rel(inner, "S");
    push_down_relation_cons(q, r, make_expr_op(">", make_expr_attr("N", r, 0), five, nullptr));
    EXPECT_EQ(txt(inner->where), "((T.A + 1) > 5)");
    // an IN list over a computed column stays on the relation
    auto* in = reinterpret_cast<ExprIn*>(mc_alloc0(curr_mem(), sizeof(ExprIn)));
    in->tag = T_ExprIn;
    in->type = SysTypeBool;
    in->tested = make_expr_op("+", make_expr_attr("N", r, 0), five, nullptr);
    in->values = lappend(nullptr, five);
    push_down_relation_cons(q, r, in);
    EXPECT_EQ(r->restriction, in);
}

}  // namespace
