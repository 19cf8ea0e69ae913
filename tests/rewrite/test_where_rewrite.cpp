// test_where_rewrite.cpp: the WHERE pretreatment: OR lists and factoring, the merge of
// ranges (every pair of comparison kinds, BETWEEN bound types, contradictions, NULL
// constants), transfer through equalities and orderings, push-down into relations,
// equality families, join conditions, and conditions on enclosing queries.
#include <gtest/gtest.h>

#include "core/err_names.h"
#include "rewrite_fixture.h"
#include "sql/analyze/analyze_oper.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/query_rewrite.h"

namespace {

struct WhereRewriteTest : RewriteTest {
    // The restriction a single-table DELETE's WHERE leaves on its table.
    static std::string delete_restriction(const std::string& cond) {
        Query* q = analyse(("DELETE FROM t WHERE " + cond).c_str());
        pretreat_where_clause(q);
        EXPECT_EQ(q->where, nullptr) << cond;
        return txt(static_cast<Relation*>(lfirst(q->from_list))->restriction);
    }
};

TEST_F(WhereRewriteTest, DeleteOnOneTableMergesIntoItsRestriction) {
    Query* q = analyse("DELETE FROM t WHERE a > 1 AND a > 5");
    ASSERT_EQ(length(q->from_list), 1);
    pretreat_where_clause(q);
    EXPECT_EQ(q->where, nullptr);
    EXPECT_EQ(restriction(q, 0), "(T.A > 5)");
}

TEST_F(WhereRewriteTest, RangesMergeIntoTheTightestCondition) {
    struct Case {
        const char* cond;
        const char* want;
    } cases[] = {
        // the pairs of the comparison table, both orders where they differ
        {"a < 5 AND a < 3", "(T.A < 3)"},
        {"a < 5 AND a <= 5", "(T.A < 5)"},
        {"a <= 5 AND a < 5", "(T.A < 5)"},
        {"a <= 5 AND a <= 7", "(T.A <= 5)"},
        {"a < 5 AND a = 3", "(T.A = 3)"},
        {"a < 5 AND a = 5", "FALSE"},
        {"a <= 5 AND a = 5", "(T.A = 5)"},
        {"a = 4 AND a = 4", "(T.A = 4)"},
        {"a = 4 AND a = 5", "FALSE"},
        {"a > 5 AND a < 3", "FALSE"},
        {"a > 5 AND a < 5", "FALSE"},
        {"a >= 3 AND a <= 3", "(T.A = 3)"},
        {"a <= 3 AND a >= 3", "(T.A = 3)"},
        {"a > 3 AND a <= 3", "FALSE"},
        {"a > 1 AND a < 9", "T.A BETWEEN0 1 AND 9"},
        {"a >= 1 AND a < 9", "T.A BETWEEN1 1 AND 9"},
        {"a > 1 AND a <= 9", "T.A BETWEEN2 1 AND 9"},
        {"a >= 1 AND a <= 9", "T.A BETWEEN3 1 AND 9"},
        {"a < 9 AND a >= 1", "T.A BETWEEN1 1 AND 9"},
        {"a > 5 AND a >= 5", "(T.A > 5)"},
        {"a >= 5 AND a > 5", "(T.A > 5)"},
        {"a >= 5 AND a >= 7", "(T.A >= 7)"},
        // a constant written on the left is read through the commutator
        {"5 > a AND a > 1", "T.A BETWEEN0 1 AND 5"},
        // a range then a comparison inside, at its edge and outside it
        {"a > 1 AND a < 9 AND a < 5", "T.A BETWEEN0 1 AND 5"},
        {"a > 1 AND a < 9 AND a <= 9", "T.A BETWEEN0 1 AND 9"},
        {"a >= 1 AND a < 9 AND a <= 1", "(T.A = 1)"},
        {"a > 1 AND a < 9 AND a > 20", "FALSE"},
        {"a > 1 AND a < 9 AND a = 4", "(T.A = 4)"},
        // two ranges: nested, overlapping (each end keeps its own kind), disjoint, touching
        {"a BETWEEN 1 AND 9 AND a > 0 AND a < 10", "T.A BETWEEN3 1 AND 9"},
        {"a > 1 AND a <= 9 AND a >= 5 AND a < 20", "T.A BETWEEN3 5 AND 9"},
        // different columns and other operators stay apart
        {"a > 1 AND d > 5", "{(T.A > 1) AND (T.D > 5)}"},
        {"a <> 1 AND a <> 2", "{(T.A <> 1) AND (T.A <> 2)}"},
    };
    for (const Case& c : cases) EXPECT_EQ(delete_restriction(c.cond), c.want) << c.cond;
}

TEST_F(WhereRewriteTest, NullConstantsAndParametersAreNeverMerged) {
    // a comparison with NULL is never true: it must not vanish into a merge
    std::string r = delete_restriction("a < CAST(NULL AS INTEGER) AND a < 5");
    EXPECT_NE(r.find("NULL"), std::string::npos) << r;
    EXPECT_NE(r.find("(T.A < 5)"), std::string::npos) << r;
    // a parameter's value is unknown until execution
    Query* q = where_query("SELECT * FROM t WHERE a > 5");
    Expr* a = static_cast<ExprOp*>(q->where)->left;
    auto* p = reinterpret_cast<ExprParam*>(mc_alloc0(curr_mem(), sizeof(ExprParam)));
    p->tag = T_ExprParam;
    p->type = a->type;
    p->number = 0;
    q->where = make_and_expr(make_expr_op(">", a, p, nullptr), q->where);
    pretreat_where_clause(q);
    EXPECT_EQ(restriction(q, 0), "{(T.A > ?) AND (T.A > 5)}");
}

TEST_F(WhereRewriteTest, OrOfEqualitiesBecomesAnInList) {
    EXPECT_EQ(delete_restriction("a = 1 OR a = 2 OR 3 = a"), "T.A IN (1, 2, 3)");
    EXPECT_EQ(delete_restriction("a = 1 OR d = 2"), "{(T.A = 1) OR (T.D = 2)}");
    EXPECT_EQ(delete_restriction("a = 1 OR a > 2"), "{(T.A = 1) OR (T.A > 2)}");
    // a column whose type has no comparison routine cannot be filtered by an IN list
    Query* q = where_query("SELECT * FROM t WHERE j = 'x' OR j = 'y'");
    EXPECT_EQ(raised([&] { pretreat_where_clause(q); }), ERR_IN_TYPE_NO_COMPARE) << txt(q->where);
}

TEST_F(WhereRewriteTest, CommonConjunctsLeaveTheOr) {
    Expr* x = where("SELECT * FROM t WHERE (a > d AND b = 'x') OR (a > d AND c)");
    EXPECT_EQ(txt(or_to_and(x)), "{(T.A > T.D) AND {(T.B = 'x') OR T.C}}");
    Expr* y = where("SELECT * FROM t WHERE (a > d AND c) OR a > d");
    EXPECT_EQ(txt(or_to_and(y)), "(T.A > T.D)");
    Expr* z = where("SELECT * FROM t WHERE (a > d AND c) OR (a < d AND c) OR (c AND b = 'y')");
    EXPECT_EQ(txt(or_to_and(z)), "{T.C AND {{(T.A > T.D) OR (T.A < T.D)} OR (T.B = 'y')}}");
    Expr* none = where("SELECT * FROM t WHERE a > d OR c");
    EXPECT_EQ(or_to_and(none), none);
}

TEST_F(WhereRewriteTest, EqualitiesCarryConstraintsAcrossRelations) {
    Query* q = where_query("SELECT * FROM t, u WHERE t.a = u.a AND t.a = 5");
    pretreat_where_clause(q);
    EXPECT_EQ(q->where, nullptr);
    EXPECT_EQ(restriction(q, 0), "(T.A = 5)");
    EXPECT_EQ(restriction(q, 1), "(U.A = 5)");
    ASSERT_EQ(length(q->join_conds), 1);
    auto* jc = static_cast<JoinCond*>(lfirst(q->join_conds));
    EXPECT_EQ(txt(jc->cond), "(T.A = U.A)");

    // IN lists and BETWEEN travel the same way
    q = where_query("SELECT * FROM t, u WHERE t.a = u.a AND t.a IN (1, 2) AND t.d BETWEEN 1 AND 4");
    pretreat_where_clause(q);
    EXPECT_EQ(restriction(q, 1), "U.A IN (1, 2)");
    q = where_query("SELECT * FROM t, u WHERE t.a = u.a AND t.a BETWEEN 1 AND 4");
    pretreat_where_clause(q);
    EXPECT_EQ(restriction(q, 0), "T.A BETWEEN3 1 AND 4");
    EXPECT_EQ(restriction(q, 1), "U.A BETWEEN3 1 AND 4");
    // a BETWEEN made earlier carries over whole to an equal column
    Query* b = where_query("SELECT * FROM t, u WHERE t.a = u.a");
    Expr* ta = static_cast<ExprOp*>(b->where)->left;
    Expr* five = static_cast<ExprOp*>(where("SELECT * FROM t WHERE a > 5"))->right;
    List* one = lappend(nullptr, make_between(2, ta, five, five));
    EXPECT_EQ(txt_list(transfer_constraints(b->where, one)), "U.A BETWEEN2 5 AND 5");
}

TEST_F(WhereRewriteTest, EqualityFamiliesGivePairwiseJoinConditions) {
    Query* q = where_query("SELECT * FROM t, u, v WHERE t.a = u.a AND u.a = v.z AND t.a > 1");
    pretreat_where_clause(q);
    EXPECT_EQ(q->where, nullptr);
    EXPECT_EQ(restriction(q, 0), "(T.A > 1)");
    EXPECT_EQ(restriction(q, 1), "(U.A >= 1)");
    EXPECT_EQ(restriction(q, 2), "(V.Z >= 1)");
    std::vector<std::string> conds;
    foreach (c, q->join_conds) conds.push_back(txt(static_cast<JoinCond*>(lfirst(c))->cond));
    EXPECT_EQ(conds, (std::vector<std::string>{"(T.A = U.A)", "(T.A = V.Z)", "(U.A = V.Z)"}));
}

TEST_F(WhereRewriteTest, OrderingsCarryBoundsOneWay) {
    // u.a < t.id and t.id <= v.z: t.id and v.z are at least u.a; u.a and t.id at most v.z
    Query* q = where_query("SELECT * FROM t, u, v WHERE t.a = u.a AND u.a < t.id AND t.id <= v.z");
    Expr* w = q->where;
    Expr* ua = static_cast<ExprOp*>(static_cast<ExprBool*>(static_cast<ExprBool*>(w)->left)->right)->left;
    Expr* vz = static_cast<ExprOp*>(static_cast<ExprBool*>(w)->right)->right;
    ASSERT_EQ(ua->tag, T_ExprColumn);
    EXPECT_EQ(txt_list(get_transfer_list(w, 1, ua)), "T.ID; V.Z");
    EXPECT_EQ(txt_list(get_transfer_list(w, -1, vz)), "T.ID; U.A");
    EXPECT_EQ(txt_list(get_transfer_list(w, 0, ua)), "T.A");

    q = where_query("SELECT * FROM t, u WHERE t.a <= u.a AND t.a > 3 AND u.a < 9");
    pretreat_where_clause(q);
    // t.a is at most u.a (< 9), u.a at least t.a (> 3)
    EXPECT_EQ(restriction(q, 0), "T.A BETWEEN2 3 AND 9");
    EXPECT_EQ(restriction(q, 1), "U.A BETWEEN1 3 AND 9");
}

TEST_F(WhereRewriteTest, DerivedConditionWithoutAnOperatorIsLeftOut) {
    Query* q = where_query("SELECT * FROM t WHERE a > 5");
    Expr* a = static_cast<ExprOp*>(q->where)->left;
    Relation* t = rel(q, 0);
    // bare "=" links, as the sub-link keys make them: INTERVAL DAY has no ">" with INTEGER
    auto link = [&](Expr* other) {
        auto* eq = reinterpret_cast<ExprOp*>(mc_alloc0(curr_mem(), sizeof(ExprOp)));
        eq->tag = T_ExprOp;
        eq->type = SysTypeBool;
        eq->op = mc_strdup(curr_mem(), "=");
        eq->left = a;
        eq->right = other;
        return static_cast<Expr*>(eq);
    };
    List* cons = lappend(nullptr, q->where);
    EXPECT_EQ(length(transfer_constraints(link(make_expr_attr("M", t, 12)), cons)), 0);
    EXPECT_EQ(txt_list(transfer_constraints(link(make_expr_attr("D", t, 3)), cons)), "(T.D >= 5)");
}

TEST_F(WhereRewriteTest, JoinConditionsAndWhatStays) {
    Query* q = where_query("SELECT * FROM t, u WHERE t.a = u.id AND t.a + u.a > t.d AND t.c");
    pretreat_where_clause(q);
    ASSERT_EQ(length(q->join_conds), 1);
    auto* jc = static_cast<JoinCond*>(lfirst(q->join_conds));
    // the equality leaves as a family member and comes back after the rest
    EXPECT_EQ(txt(jc->cond), "{((T.A + U.A) > T.D) AND (T.A = U.ID)}");
    EXPECT_EQ(jc->left, rel(q, 0));
    EXPECT_EQ(restriction(q, 0), "T.C");
    EXPECT_EQ(q->where, nullptr);

    // a condition on an enclosing query's columns alone stays in the WHERE
    Query* outer = where_query("SELECT * FROM u");
    Query* sub = where_query("SELECT * FROM t, v WHERE u.x = 'k' AND t.a = 2 AND v.z = 3", outer);
    pretreat_where_clause(sub);
    EXPECT_EQ(txt(sub->where), "(U.X = 'k')");
    EXPECT_EQ(restriction(sub, 0), "(T.A = 2)");
    EXPECT_EQ(restriction(sub, 1), "(V.Z = 3)");

    // a contradiction empties the query and clears its ROWNUM use
    Query* c = where_query("SELECT * FROM t, u WHERE t.a > 5 AND t.a < 2 AND t.id = u.id");
    c->uses_rownum = 1;
    pretreat_where_clause(c);
    EXPECT_EQ(txt(c->where), "FALSE");
    EXPECT_EQ(c->uses_rownum, 0);
}

TEST_F(WhereRewriteTest, BasicAttributeAndBetweenRoutines) {
    Query* q = where_query("SELECT * FROM t JOIN u USING (id) WHERE t.a + 1 > 2");
    Expr* sum = static_cast<ExprOp*>(q->where)->left;
    Expr* base = get_basic_attr(sum);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(static_cast<ExprAttr*>(base)->rel->tag, T_RTable);
    EXPECT_EQ(static_cast<ExprAttr*>(base)->field_no, 0);
    EXPECT_EQ(get_basic_attr(make_const_bool(true)), nullptr);
    // a BETWEEN routine exists per comparable type; BINARY has none
    Query* t = where_query("SELECT * FROM t");
    Expr* a = make_expr_attr("A", rel(t, 0), 0);
    Expr* g = make_expr_attr("G", rel(t, 0), 6);
    Expr* i = make_expr_attr("I", rel(t, 0), 8);
    for (int type = 0; type < 4; type++) {
        ExprBetween* b = make_between(type, a, a, a);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(between_type(b), type);
        ASSERT_NE(make_between(type, g, g, g), nullptr);
        EXPECT_EQ(make_between(type, i, i, i), nullptr);
    }
}

}  // namespace
