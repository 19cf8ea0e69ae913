// test_sublink_pullup.cpp: sub-links taken out of the WHERE into probe form (keys, the
// sub-query's new targets and map, the probe's extra condition, COUNT grouped by its
// key), those that stay (ROWNUM, a row limit, a deeper dependency, EXISTS over an
// aggregate), uncorrelated IN and NOT IN kept with their NULL answers, and the
// pretreatment of sub-links that stay filters.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/fault.h"

#include "rewrite_fixture.h"
#include "sql/analyze/analyze_later.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/query_rewrite.h"

namespace {

struct SublinkTest : RewriteTest {
    static Query* select(const char* sql) { return parse_select(nullptr, parse1(sql), 0, nullptr); }
    static ExprSubLink* pulled(Query* q, int i = 0) { return static_cast<ExprSubLink*>(nth(i, q->pulled_sublinks)); }
};

// Differential tests run the same query with every sub-link kept as a filter: the
// test hook must stop the pull-up, and nothing of the WHERE may be lost on the way.
TEST_F(SublinkTest, ForcedFilterFormKeepsEverySublink) {
    const char* sql = "SELECT * FROM t WHERE EXISTS (SELECT 1 FROM u s WHERE s.id = t.id AND s.a > 0) AND t.c";
    setenv("SV_FAULTS", "sql.path.sublink_filter:error", 1);
    init_fault_points();
    Query* q = select(sql);
    pullup_sublinks(q);
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_EQ(q->pulled_sublinks, nullptr);
    ASSERT_EQ(length(q->sublinks), 1);
    ASSERT_NE(q->where, nullptr);
    // the kept sub-link is whole: its correlated condition still in its own WHERE, no
    // half-made probe form left on it
    auto* kept = static_cast<ExprSubLink*>(lfirst(q->sublinks));
    EXPECT_EQ(kept->outer_keys, nullptr);
    EXPECT_EQ(kept->extra_cond, nullptr);
    ASSERT_NE(kept->subquery->where, nullptr);
    EXPECT_NE(txt(kept->subquery->where).find("T.ID"), std::string::npos) << txt(kept->subquery->where);
    EXPECT_NE(txt(kept->subquery->where).find("S.A"), std::string::npos) << txt(kept->subquery->where);
    // without the hook the same text is pulled up
    q = select(sql);
    pullup_sublinks(q);
    EXPECT_EQ(length(q->pulled_sublinks), 1);
}

TEST_F(SublinkTest, CorrelatedExistsTakesProbeForm) {
    Query* q = select("SELECT * FROM t WHERE EXISTS (SELECT 1 FROM u s WHERE s.id = t.id AND s.a > 0) AND t.c");
    pullup_sublinks(q);
    ASSERT_EQ(length(q->pulled_sublinks), 1);
    EXPECT_EQ(q->sublinks, nullptr);
    EXPECT_EQ(txt(q->where), "T.C");
    ExprSubLink* l = pulled(q);
    Query* s = l->subquery;
    EXPECT_EQ(txt_list(l->outer_keys), "T.ID");
    EXPECT_EQ(txt_list(s->targets), "S.ID");
    EXPECT_EQ(txt(s->where), "(S.A > 0)");
    EXPECT_EQ(l->extra_cond, nullptr);
    // a condition on the outer row alone and one on both sides go with the probe
    q = select("SELECT * FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.id AND t.a > 3 AND u.a > t.d)");
    pullup_sublinks(q);
    ASSERT_EQ(length(q->pulled_sublinks), 1);
    l = pulled(q);
    EXPECT_EQ(txt(l->extra_cond), "{(T.A > 3) AND (U.A > T.D)}");
    EXPECT_EQ(txt_list(l->subquery->targets), "U.ID; U.A");
    EXPECT_EQ(l->subquery->where, nullptr);
    // the outer WHERE's constraints reach the sub-query through the key
    q = select("SELECT * FROM t WHERE t.id > 5 AND EXISTS (SELECT 1 FROM u WHERE u.id = t.id)");
    pullup_sublinks(q);
    pretreat_where_clause(q);
    EXPECT_EQ(txt(pulled(q)->subquery->where), "(U.ID >= 5)");
}

TEST_F(SublinkTest, WhatIsNeverPulled) {
    const char* kept[] = {
        "SELECT * FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.id AND ROWNUM < 2)",
        "SELECT * FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.id LIMIT 1)",
        "SELECT * FROM t WHERE t.a IN (SELECT u.a FROM u LIMIT 3)",
        // without a key there is nothing to probe by
        "SELECT * FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.a > t.a)",
        // an aggregate without GROUP BY yields a row even where no row matches
        "SELECT * FROM t WHERE EXISTS (SELECT MAX(u.a) FROM u WHERE u.id = t.id)",
        "SELECT * FROM t WHERE t.a = (SELECT COUNT(*) + 1 FROM u WHERE u.id = t.id)",
        "SELECT * FROM t WHERE t.a = (SELECT MAX(u.a) FROM u WHERE u.id = t.id GROUP BY u.x)",
    };
    for (const char* sql : kept) {
        Query* q = select(sql);
        pullup_sublinks(q);
        EXPECT_EQ(q->pulled_sublinks, nullptr) << sql;
        EXPECT_EQ(length(q->sublinks), 1) << sql;
        EXPECT_NE(q->where, nullptr) << sql;
    }
    // a sub-query that reads the query two levels up stays with its own query
    Query* q = select("SELECT * FROM t WHERE EXISTS (SELECT 1 FROM u WHERE EXISTS (SELECT 1 FROM v WHERE v.id = t.id))");
    auto* mid = static_cast<ExprSubLink*>(lfirst(q->sublinks))->subquery;
    pullup_sublinks(mid);
    EXPECT_EQ(mid->pulled_sublinks, nullptr);
}

TEST_F(SublinkTest, UncorrelatedInAndNotInKeepTheirAnswers) {
    Query* q = select("SELECT * FROM t WHERE t.a IN (SELECT u.a FROM u WHERE u.a > 10)");
    pullup_sublinks(q);
    ASSERT_EQ(length(q->pulled_sublinks), 1);
    ExprSubLink* l = pulled(q);
    EXPECT_EQ(l->kind, 4);
    EXPECT_EQ(l->op_code, 1);
    EXPECT_EQ(txt_list(l->left_exprs), "T.A");
    EXPECT_EQ(txt(q->where), "(T.A > 10)");
    // NOT IN: pulled as it is (a NULL in the sub-query or on the left still answers
    // UNKNOWN), and nothing of the sub-query's WHERE may reach the outer one
    q = select("SELECT * FROM t WHERE t.a NOT IN (SELECT u.a FROM u WHERE u.a > 10)");
    pullup_sublinks(q);
    ASSERT_EQ(length(q->pulled_sublinks), 1);
    l = pulled(q);
    EXPECT_EQ(l->kind, 3);
    EXPECT_EQ(l->op_code, 6);
    EXPECT_EQ(txt_list(l->left_exprs), "T.A");
    EXPECT_EQ(txt_list(l->subquery->targets), "U.A");
    EXPECT_EQ(txt(l->subquery->where), "(U.A > 10)");
    EXPECT_EQ(l->outer_keys, nullptr);
    EXPECT_EQ(q->where, nullptr);
    pretreat_where_clause(q);
    EXPECT_EQ(txt(l->subquery->where), "(U.A > 10)");
    // correlated NOT IN: probed by its key, still a NOT IN over the compared target
    q = select("SELECT * FROM t WHERE t.a NOT IN (SELECT u.a FROM u WHERE u.id = t.id)");
    pullup_sublinks(q);
    ASSERT_EQ(length(q->pulled_sublinks), 1);
    l = pulled(q);
    EXPECT_EQ(l->kind, 3);
    EXPECT_EQ(l->op_code, 6);
    EXPECT_EQ(txt_list(l->left_exprs), "T.A");
    EXPECT_EQ(txt_list(l->outer_keys), "T.ID");
    EXPECT_EQ(txt_list(l->subquery->targets), "U.ID; U.A");
    ASSERT_EQ(l->target_count, 1);
    EXPECT_EQ(l->target_map[0], 1);
    // and no constraint of the outer row is carried into its sub-query except through
    // the key, which only narrows the rows that match anyway
    q = select("SELECT * FROM t WHERE t.a > 3 AND t.a NOT IN (SELECT u.a FROM u WHERE u.id = t.id)");
    pullup_sublinks(q);
    pretreat_where_clause(q);
    EXPECT_EQ(pulled(q)->subquery->where, nullptr);
}

TEST_F(SublinkTest, ComparisonsWithSingleRowSubQueries) {
    // with an aggregate: a kind-5 comparison, grouped by its key
    Query* q = select("SELECT * FROM t WHERE t.a = (SELECT MAX(u.a) FROM u WHERE u.id = t.id AND t.d > 0)");
    pullup_sublinks(q);
    ASSERT_EQ(length(q->pulled_sublinks), 1);
    ExprSubLink* l = pulled(q);
    EXPECT_EQ(l->kind, 5);
    EXPECT_EQ(l->op_code, 1);
    EXPECT_EQ(txt_list(l->left_exprs), "T.A");
    EXPECT_EQ(txt_list(l->outer_keys), "T.ID");
    EXPECT_EQ(txt_list(l->subquery->group_keys), "U.ID");
    EXPECT_EQ(txt(l->extra_cond), "(T.D > 0)");  // kept, never dropped
    EXPECT_EQ(l->count_agg, 0);
    ASSERT_EQ(l->target_count, 1);
    EXPECT_EQ(l->target_map[0], 1);
    // COUNT over no rows is 0, which no group of a probe holds: a comparison with it
    // stays a filter, run per outer row
    q = select("SELECT * FROM t WHERE t.a = (SELECT COUNT(*) FROM u WHERE u.id = t.id)");
    pullup_sublinks(q);
    EXPECT_EQ(length(q->pulled_sublinks), 0);
    // without an aggregate: an existence test with the comparison in the sub-query
    q = select("SELECT * FROM t WHERE t.a > (SELECT u.a FROM u WHERE u.id = t.id)");
    pullup_sublinks(q);
    ASSERT_EQ(length(q->pulled_sublinks), 1);
    l = pulled(q);
    EXPECT_EQ(l->kind, 1);
    EXPECT_EQ(txt(l->extra_cond), "(T.A > U.A)");
}

TEST_F(SublinkTest, MergedSubQueryHandsItsSubLinksUp) {
    Query* q = select("SELECT * FROM (SELECT * FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.id)) x");
    pullup_subqry(q, 1);
    ASSERT_EQ(length(q->from_list), 1);
    EXPECT_EQ(rel(q, 0)->tag, T_RTable);
    // the sub-query's own sub-link was pulled before the merge and comes up pulled
    EXPECT_EQ(q->sublinks, nullptr);
    ASSERT_EQ(length(q->pulled_sublinks), 1);
    ExprSubLink* l = pulled(q);
    Query* s = l->subquery;
    EXPECT_EQ(s->parent, q);
    EXPECT_TRUE(member(q, s->outer_qrys));
    EXPECT_EQ(check_above_depend(s, q), 1);
    ASSERT_EQ(length(l->outer_keys), 1);
    EXPECT_EQ(static_cast<ExprAttr*>(lfirst(l->outer_keys))->home, q);
    EXPECT_EQ(static_cast<ExprAttr*>(lfirst(l->outer_keys))->rel, rel(q, 0));
    // one that stays a filter in the merged sub-query comes up as a filter
    q = select("SELECT * FROM (SELECT * FROM t WHERE t.a > 0 OR EXISTS (SELECT 1 FROM u WHERE u.id = t.id)) x");
    pullup_subqry(q, 1);
    ASSERT_EQ(length(q->sublinks), 1);
    s = static_cast<ExprSubLink*>(lfirst(q->sublinks))->subquery;
    EXPECT_EQ(s->parent, q);
    EXPECT_EQ(check_above_depend(s, q), 1);
}

TEST_F(SublinkTest, FilterSubLinksArePretreated) {
    Query* q = select("SELECT (SELECT COUNT(*) FROM u WHERE u.id = t.id) FROM t");
    auto* l = static_cast<ExprSubLink*>(lfirst(q->sublinks));
    pretreat_sublink(q, l, nullptr);
    EXPECT_EQ(l->count_agg, 1);
    EXPECT_EQ(txt_list(l->outer_keys), "T.ID");
    EXPECT_EQ(txt_list(l->subquery->group_keys), "U.ID");
    // the index question is asked for a scalar sub-query over one table
    q = select("SELECT (SELECT u.x FROM u WHERE u.id = t.id AND u.a > 1) FROM t");
    l = static_cast<ExprSubLink*>(lfirst(q->sublinks));
    pretreat_sublink(q, l, nullptr);
    EXPECT_EQ(txt_list(l->outer_keys), "T.ID");
    EXPECT_EQ(txt(l->subquery->where), "(U.A > 1)");
    // ROWNUM: only the outer references are listed
    q = select("SELECT (SELECT u.x FROM u WHERE u.id = t.id AND u.a = t.a AND ROWNUM = 1) FROM t");
    l = static_cast<ExprSubLink*>(lfirst(q->sublinks));
    pretreat_sublink(q, l, nullptr);
    EXPECT_EQ(l->outer_keys, nullptr);
    EXPECT_EQ(txt_list(l->outer_refs), "T.ID; T.A");
}

}  // namespace
