// test_pullup.cpp: FROM sub-queries merged into their query or kept (grouping, DISTINCT,
// ORDER BY, ROWNUM, windows, a row limit), inner joins flattened only inside sub-link
// sub-queries, join conditions returned to the WHERE, the collapse of a join's sub-query
// side, and a sub-query with LIMIT taking no pushed-down condition.
#include <gtest/gtest.h>

#include "rewrite_fixture.h"
#include "sql/analyze/analyze_later.h"
#include "sql/rewrite/query_rewrite.h"

namespace {

struct PullupTest : RewriteTest {
    static Query* select(const char* sql) { return parse_select(nullptr, parse1(sql), 0, nullptr); }
    static Expr* target(Query* q, int i) { return static_cast<Expr*>(nth(i, q->targets)); }
};

TEST_F(PullupTest, PlainSubQueryMergesIntoItsQuery) {
    Query* q = select("SELECT x.a, x.id FROM (SELECT a, id FROM t WHERE a > 1) x WHERE x.id = 2");
    pullup_subqry(q, 1);
    ASSERT_EQ(length(q->from_list), 1);
    Relation* t = rel(q, 0);
    EXPECT_EQ(t->tag, T_RTable);
    EXPECT_EQ(txt(q->where), "{(T.ID = 2) AND (T.A > 1)}");
    ASSERT_EQ(target(q, 0)->tag, T_ExprColumn);
    EXPECT_EQ(static_cast<ExprAttr*>(target(q, 0))->rel, t);
    // the columns now belong to the merging query and none of the gone relation is left
    EXPECT_EQ(static_cast<ExprAttr*>(target(q, 0))->home, q);
    foreach (c, q->columns) EXPECT_EQ(static_cast<ExprAttr*>(lfirst(c))->rel, t);
    // a condition on a sub-query that stays reaches its WHERE
    q = select("SELECT x.a FROM (SELECT a FROM t) x WHERE x.a = 3");
    pretreat_where_clause(q);
    EXPECT_EQ(q->where, nullptr);
    EXPECT_EQ(txt(static_cast<RSubQry*>(static_cast<void*>(rel(q, 0)))->query->where), "(T.A = 3)");
}

TEST_F(PullupTest, SubQueriesThatKeepTheirRowsStay) {
    const char* kept[] = {
        "SELECT * FROM (SELECT a FROM t GROUP BY a) x",
        "SELECT * FROM (SELECT DISTINCT a FROM t) x",
        "SELECT * FROM (SELECT a FROM t ORDER BY a) x",
        "SELECT * FROM (SELECT a, ROWNUM r FROM t) x",
        "SELECT * FROM (SELECT COUNT(*) n FROM t) x",
        "SELECT * FROM (SELECT a, ROW_NUMBER() OVER (ORDER BY a) r FROM t) x",
        "SELECT * FROM (SELECT a FROM t LIMIT 1) x",
        "SELECT * FROM (SELECT a FROM t LIMIT 2 OFFSET 1) x",
    };
    for (const char* sql : kept) {
        Query* q = select(sql);
        pullup_subqry(q, 1);
        ASSERT_EQ(length(q->from_list), 1) << sql;
        EXPECT_EQ(rel(q, 0)->tag, T_RSubQry) << sql;
    }
}

TEST_F(PullupTest, LimitedSubQueryTakesNoCondition) {
    Query* q = select("SELECT COUNT(*) FROM (SELECT * FROM t LIMIT 1) x WHERE x.a = 5");
    pullup_subqry(q, 1);
    pretreat_where_clause(q);
    auto* r = reinterpret_cast<RSubQry*>(rel(q, 0));
    ASSERT_EQ(r->tag, T_RSubQry);
    EXPECT_EQ(r->query->where, nullptr);
    EXPECT_EQ(r->query->limit, 1);
    EXPECT_EQ(txt(r->restriction), "(X.A = 5)");
    // a grouped one keeps it on the relation as well
    q = select("SELECT * FROM (SELECT a, COUNT(*) n FROM t GROUP BY a) x WHERE x.a = 5");
    pretreat_where_clause(q);
    EXPECT_EQ(reinterpret_cast<RSubQry*>(rel(q, 0))->query->where, nullptr);
    EXPECT_EQ(txt(rel(q, 0)->restriction), "(X.A = 5)");
}

TEST_F(PullupTest, ConditionsReachTheBranchesOfAUnion) {
    auto branch_where = [](Query* q, bool left) {
        auto* op = reinterpret_cast<RSubQry*>(rel(q, 0))->query->setop;
        return txt(reinterpret_cast<RSubQry*>(left ? op->left_input : op->right_input)->query->where);
    };
    Query* q = select("SELECT * FROM (SELECT a FROM t UNION SELECT a FROM u) x WHERE x.a = 5");
    pullup_subqry(q, 1);
    ASSERT_EQ(rel(q, 0)->tag, T_RSubQry);
    pretreat_where_clause(q);
    EXPECT_EQ(branch_where(q, true), "(T.A = 5)");
    EXPECT_EQ(branch_where(q, false), "(U.A = 5)");
    EXPECT_EQ(rel(q, 0)->restriction, nullptr);
    // INTERSECT keeps it above, on the sub-query's rows (nothing tests a set operation's
    // own restriction), and a limited union takes nothing
    q = select("SELECT * FROM (SELECT a FROM t INTERSECT SELECT a FROM u) x WHERE x.a = 5");
    pretreat_where_clause(q);
    EXPECT_EQ(branch_where(q, true), "-");
    EXPECT_EQ(reinterpret_cast<RSubQry*>(rel(q, 0))->query->setop->restriction, nullptr);
    EXPECT_EQ(txt(rel(q, 0)->restriction), "(X.A = 5)");
    q = select("SELECT * FROM (SELECT a FROM t UNION SELECT a FROM u LIMIT 2) x WHERE x.a = 5");
    pretreat_where_clause(q);
    EXPECT_EQ(branch_where(q, true), "-");
    EXPECT_EQ(txt(rel(q, 0)->restriction), "(X.A = 5)");
}

TEST_F(PullupTest, JoinsFlattenOnlyInsideSubLinkSubQueries) {
    Query* q = select("SELECT * FROM t JOIN u ON t.id = u.id");
    pullup_subqry(q, 1);
    EXPECT_EQ(rel(q, 0)->tag, T_RSubJoin);
    q = select("SELECT * FROM t JOIN u ON t.id = u.id JOIN v ON v.id = u.id");
    pullup_subqry(q, 2);
    ASSERT_EQ(length(q->from_list), 3);
    EXPECT_EQ(rel(q, 0)->tag, T_RTable);
    EXPECT_EQ(rel(q, 2)->tag, T_RTable);
    // the outer join's ON first, then the nested join's merged in
    EXPECT_EQ(txt(q->where), "{(V.ID = U.ID) AND (T.ID = U.ID)}");
    q = select("SELECT * FROM t LEFT JOIN u ON t.id = u.id");
    pullup_subqry(q, 2);
    EXPECT_EQ(rel(q, 0)->tag, T_RSubJoin);
    // a sub-query side of an inner join merges with it
    q = select("SELECT * FROM t JOIN (SELECT id, a FROM u WHERE u.a > 1) x ON t.id = x.id");
    pullup_subqry(q, 2);
    ASSERT_EQ(length(q->from_list), 2);
    EXPECT_EQ(rel(q, 1)->tag, T_RTable);
    EXPECT_EQ(txt(q->where), "{(T.ID = U.ID) AND (U.A > 1)}");
}

TEST_F(PullupTest, JoinConditionsReturnBeforeTheRebuild) {
    Query* q = select("SELECT * FROM t, (SELECT id FROM u) x WHERE t.id = x.id AND t.a = 1");
    pretreat_where_clause(q);
    ASSERT_EQ(length(q->join_conds), 1);
    pullup_subqry(q, 1);
    EXPECT_EQ(q->join_conds, nullptr);
    ASSERT_EQ(length(q->from_list), 2);
    EXPECT_EQ(rel(q, 1)->tag, T_RTable);
    EXPECT_EQ(txt(q->where), "(T.ID = U.ID)");
    EXPECT_EQ(restriction(q, 0), "(T.A = 1)");
}

TEST_F(PullupTest, JoinSideCollapsesOntoItsTable) {
    Query* q = select("SELECT * FROM t LEFT JOIN (SELECT id, a FROM u WHERE u.a > 1) x ON t.id = x.id");
    auto* j = reinterpret_cast<RSubJoin*>(rel(q, 0));
    pretreat_join(q, j);
    ASSERT_EQ(j->right->tag, T_RTable);
    EXPECT_STREQ(j->right->alias, "X");
    EXPECT_EQ(txt(j->right->restriction), "(X.A > 1)");  // the table goes by the alias now
    EXPECT_EQ(txt(j->join_cond), "(T.ID = X.ID)");
    ASSERT_EQ(j->columns[13]->expr->tag, T_ExprColumn);
    EXPECT_EQ(static_cast<ExprAttr*>(j->columns[13]->expr)->rel, j->right);

    struct Case {
        const char* sql;
        bool no_collapse;
    } stay[] = {
        // a null-extended row must read NULL: a constant or NVL would not
        {"SELECT * FROM t LEFT JOIN (SELECT id, 1 AS one FROM u) x ON t.id = x.id", false},
        {"SELECT * FROM t LEFT JOIN (SELECT id, NVL(a, 0) AS a0 FROM u) x ON t.id = x.id", false},
        {"SELECT * FROM t LEFT JOIN (SELECT id FROM u LIMIT 3) x ON t.id = x.id", false},
        {"SELECT * FROM t LEFT JOIN (SELECT DISTINCT id FROM u) x ON t.id = x.id", false},
        {"SELECT * FROM t LEFT JOIN (SELECT id FROM u) x ON t.id = x.id", true},
    };
    for (const Case& c : stay) {
        Query* s = select(c.sql);
        auto* sj = reinterpret_cast<RSubJoin*>(rel(s, 0));
        sj->no_collapse = c.no_collapse;
        pretreat_join(s, sj);
        EXPECT_EQ(sj->right->tag, T_RSubQry) << c.sql;
    }
    // the preserved side collapses even with a constant target
    q = select("SELECT * FROM (SELECT id, 1 AS one FROM u) x LEFT JOIN t ON t.id = x.id");
    j = reinterpret_cast<RSubJoin*>(rel(q, 0));
    pretreat_join(q, j);
    EXPECT_EQ(j->left->tag, T_RTable);
}

}  // namespace
