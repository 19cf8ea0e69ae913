// test_pushdown.cpp: conditions pushed into joins (inner, outer on either side, full),
// the outer join made inner by a condition on its nullable side, constants on joins, and
// the join pretreatment of ON conditions and filters.
#include <gtest/gtest.h>

#include "rewrite_fixture.h"
#include "sql/query_rewrite.h"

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

}  // namespace
