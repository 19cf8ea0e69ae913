// test_plan_tree_filter.cpp: the split of a scan restriction into what runs inside the scan
// and what runs at the operator, over conditions analysed against the fixture's tables, and
// the columns of one table that a filter reads.
#include <string>

#include "rewrite/rewrite_fixture.h"
#include "nodes/walkers.h"
#include "sql/plan/plan_filter.h"

namespace {

struct SplitFilterTest : RewriteTest {
    // The restriction of `sql`'s WHERE for its relation i split: "<stays> | <local>".
    static std::string split(const char* sql, int i = 0, Expr** before = nullptr, Expr** after = nullptr) {
        Query* q = where_query(sql);
        Expr* r = q->where;
        if (before) *before = r;
        Expr* local = split_filter(q, static_cast<RTable*>(rel(q, i)), r);
        if (after) *after = r;
        return txt(r) + " | " + txt(local);
    }
};

TEST_F(SplitFilterTest, ConjunctsThatCannotRunInsideTheScanMoveOut) {
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT A FROM T WHERE A = 1", "(T.A = 1) | -"},
        {"SELECT A FROM T WHERE ROWNUM < 10 AND A = 1", "(T.A = 1) | (<217> < 10)"},
        {"SELECT A FROM T WHERE A = 1 AND ROWNUM < 10", "(T.A = 1) | (<217> < 10)"},
        // the large-object column, not the comparison, keeps it out of the scan
        {"SELECT A FROM T WHERE J IS NULL AND D > 5", "(T.D > 5) | T.J IS NULL"},
        {"SELECT T.A FROM T, U WHERE T.A = U.ID AND T.D = 2", "(T.D = 2) | (T.A = U.ID)"},
        // a session's fact is known only where the statement runs
        {"SELECT A FROM T WHERE B = CURRENT_USER AND A = 1", "(T.A = 1) | (T.B = <226>)"},
        {"SELECT A FROM T WHERE A = ABS(D)", "(T.A = <226>) | -"},
        // an uncorrelated EXISTS may run inside the scan; a correlated one or an IN may not
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U) AND A = 1", "{SUBLINK0 AND (T.A = 1)} | -"},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.ID = T.A) AND A = 1", "(T.A = 1) | SUBLINK0"},
        {"SELECT A FROM T WHERE A IN (SELECT ID FROM U) AND D = 1", "(T.D = 1) | SUBLINK4"},
        {"SELECT A FROM T WHERE ROWNUM < 3 AND ROWNUM < 5", "- | {(<217> < 3) AND (<217> < 5)}"},
        {"SELECT A FROM T WHERE (A = 1 OR ROWNUM < 3) AND D = 2", "(T.D = 2) | {(T.A = 1) OR (<217> < 3)}"},
    };
    for (const Case& c : cases) {
        try {
            EXPECT_EQ(split(c.sql), c.want) << c.sql;
        } catch (const OMEx& ex) {
            ADD_FAILURE() << c.sql << ": raised " << ex.number << " " << err_text();
        }
    }
}

TEST_F(SplitFilterTest, SharedNodesAreNeverChanged) {
    // nothing moves: the restriction is the very same tree
    Expr *before = nullptr, *after = nullptr;
    split("SELECT A FROM T WHERE A = 1 AND D = 2 AND B = 'x'", 0, &before, &after);
    EXPECT_EQ(before, after);
    // something moves: a new AND, the old one untouched
    std::string old;
    Query* q = where_query("SELECT A FROM T WHERE A = 1 AND ROWNUM < 4 AND D = 2");
    Expr* r = q->where;
    old = txt(r);
    Expr* local = split_filter(q, static_cast<RTable*>(rel(q, 0)), r);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->tag, T_ExprOp);
    EXPECT_NE(r, q->where);
    EXPECT_EQ(txt(q->where), old);
    EXPECT_EQ(txt(r), "{(T.A = 1) AND (T.D = 2)}");
}

TEST_F(SplitFilterTest, PickFieldsTakesTheTablesColumnsOnceAndLooksIntoSubLinks) {
    Query* q = where_query(
        "SELECT T.A FROM T, U WHERE T.A + T.D = U.ID AND T.A > 1 AND EXISTS (SELECT 1 FROM V WHERE V.ID = T.M)");
    List* out = nullptr;
    traver_expr(q->where, pick_fields, rel(q, 0), &out);
    EXPECT_EQ(txt_list(out), "T.A; T.D; T.M");
    out = nullptr;
    traver_expr(q->where, pick_fields, rel(q, 1), &out);
    EXPECT_EQ(txt_list(out), "U.ID");
}

}  // namespace
