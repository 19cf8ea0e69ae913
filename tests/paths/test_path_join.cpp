// test_path_join.cpp: join paths: hash join costs and which input builds, nested loops,
// outer-join estimates, implied equalities dropped, the MERGE join, the USE_HASH hint,
// the unique-key floor and the forced join methods of differential tests.
#include <stdlib.h>

#include "core/fault.h"
#include "paths/paths_fixture.h"

namespace {

struct JoinTest : PathTest {
    Table *ta = nullptr, *tb = nullptr, *tc = nullptr;
    RTable *a = nullptr, *b = nullptr, *c = nullptr;
    Query* q = nullptr;
    ExprAttr *ax = nullptr, *bx = nullptr, *cx = nullptr, *by = nullptr;
    void SetUp() override {
        PathTest::SetUp();
        ta = table("A", {{"X", TYPE_I4}}, 1000);
        tb = table("B", {{"X", TYPE_I4}, {"Y", TYPE_I4}}, 1000);
        tc = table("C", {{"X", TYPE_I4}}, 1000);
        a = rel(ta);
        b = rel(tb);
        c = rel(tc);
        q = query({a, b, c});
        number({a, b, c});
        ax = col(q, a, 0);
        bx = col(q, b, 0);
        by = col(q, b, 1);
        cx = col(q, c, 0);
    }
    static List* list(std::initializer_list<Expr*> l) {
        List* out = nullptr;
        for (Expr* e : l) out = lappend(out, e);
        return out;
    }
    JoinCond* join_cond(Relation* l, Relation* r, Expr* cond) {
        auto* j = reinterpret_cast<JoinCond*>(newNode(int(sizeof(JoinCond)), T_JoinCondPair));
        j->left = l;
        j->right = r;
        j->cond = cond;
        q->join_conds = lappend(q->join_conds, j);
        return j;
    }
};

TEST_F(JoinTest, HashJoinBuildsTheSmallerInput) {
    Path* L = scan(a, 0, 1000, 1000);
    Path* R = scan(b, 0, 10, 10);
    Path* J = path_join(nullptr, q, L, R, list({eq(ax, bx)}), JT_INNER, nullptr, false);
    ASSERT_EQ(J->tag, T_PathHashJoin);
    auto* h = static_cast<PathHashJoin*>(J);
    EXPECT_EQ(h->right, R);
    EXPECT_EQ(h->left, L);
    EXPECT_DOUBLE_EQ(J->startup_cost, 1000 + 10 + 50);
    EXPECT_DOUBLE_EQ(J->run_cost, 2000);
    EXPECT_EQ(lfirst(h->left_keys), ax);
    EXPECT_EQ(lfirst(h->right_keys), bx);
    EXPECT_TRUE(J->rels.has(0) && J->rels.has(1) && !J->rels.has(2));
    // the larger input given second still probes; a LEFT join becomes RIGHT with the swap
    J = make_hash_join_path(q, R, L, list({bx}), list({ax}), nullptr, JT_LEFT);
    h = static_cast<PathHashJoin*>(J);
    EXPECT_EQ(h->left, L);
    EXPECT_EQ(h->jtype, JT_RIGHT);
    EXPECT_EQ(lfirst(h->left_keys), ax);
    // equal estimates: the second argument builds
    Path* L2 = scan(a, 0, 100, 100);
    Path* R2 = scan(b, 0, 100, 100);
    h = static_cast<PathHashJoin*>(make_hash_join_path(q, L2, R2, list({ax}), list({bx}), nullptr, JT_INNER));
    EXPECT_EQ(h->right, R2);
}

TEST_F(JoinTest, NestedLoopWithoutEqualityKeys) {
    Path* L = scan(a, 5, 95, 100);
    Path* R = scan(b, 1, 9, 10);
    Path* J = path_join(nullptr, q, L, R, list({op(">", ax, bx)}), JT_INNER, nullptr, false);
    ASSERT_EQ(J->tag, T_PathNestJoin);
    EXPECT_DOUBLE_EQ(J->startup_cost, 5 + 1 + 95.0 / 100);
    EXPECT_DOUBLE_EQ(J->run_cost, 100 * 10 + 95);
    EXPECT_NE(J->join_cond, nullptr);
    // RIGHT: the inputs change places and the join is LEFT
    auto* n = static_cast<PathJoin*>(make_nest_join_path(q, L, R, nullptr, JT_RIGHT));
    EXPECT_EQ(n->left, R);
    EXPECT_EQ(n->jtype, JT_LEFT);
}

TEST_F(JoinTest, RowEstimates) {
    tb->fields[0].dispersion = 1000;  // 0.001
    struct Case {
        JType jt;
        double lrows, rrows, expect;
    } cases[] = {
        {JT_INNER, 1000, 100, 100},  // 1000 x 100 x 0.001
        {JT_LEFT, 1000, 100, 1000},  // the preserved input's
        {JT_RIGHT, 1000, 100, 100},
        {JT_INNER, 10, 10, 2},  // never below 2
    };
    for (const Case& k : cases) {
        ax->sel_bit = bx->sel_bit = 0;
        bx->sel_rate = ax->sel_rate = 0;
        Path* L = scan(a, 0, k.lrows, k.lrows);
        Path* R = scan(b, 0, k.rrows, k.rrows);
        Path* J = path_join(nullptr, q, L, R, list({eq(ax, bx)}), k.jt, nullptr, false);
        EXPECT_DOUBLE_EQ(J->rows, k.expect) << k.jt << " " << k.lrows << "x" << k.rrows;
    }
    // a key column already counted below is not counted again
    Path* L = scan(a, 0, 1000, 1000);
    Path* R = scan(b, 0, 100, 100);
    R->sel_cols.set_bit(path_col_sel_bit(bx));
    EXPECT_DOUBLE_EQ(path_join(nullptr, q, L, R, list({eq(ax, bx)}), JT_INNER, nullptr, false)->rows, 100000);
}

TEST_F(JoinTest, UniqueKeyFloor) {
    index(tb, "B_XY", {0, 1}, true);
    tb->fields[0].dispersion = 1e6;
    tb->fields[1].dispersion = 1e6;
    Path* L = scan(a, 0, 1000, 1000);
    Path* R = scan(b, 0, 1000, 1000);
    ExprAttr* ay = col(q, a, 0);
    Path* J = path_join(nullptr, q, L, R, list({eq(ax, bx), eq(ay, by)}), JT_INNER, nullptr, false);
    // keys that name one row of B never estimate below one row per row of A
    EXPECT_NEAR(J->rows, 1000.0 * 1000 / 1001, 1e-6);
    // without the unique index the product stands (never below 2)
    tb->indexes = nullptr;
    bx->sel_bit = by->sel_bit = 0;
    J = path_join(nullptr, q, scan(a, 0, 1000, 1000), scan(b, 0, 1000, 1000), list({eq(ax, bx), eq(ay, by)}),
                  JT_INNER, nullptr, false);
    EXPECT_DOUBLE_EQ(J->rows, 2);
}

TEST_F(JoinTest, ImpliedEqualityDropped) {
    join_cond(a, b, eq(ax, bx));
    join_cond(b, c, eq(bx, cx));
    Expr* third = eq(ax, cx);
    join_cond(a, c, third);
    Path* BC = path_join(nullptr, q, scan(b, 0, 100, 100), scan(c, 0, 100, 100), pick_join_cond_exprs(q, scan(b, 0, 1, 1), scan(c, 0, 1, 1)),
                         JT_INNER, nullptr, false);
    ASSERT_EQ(BC->tag, T_PathHashJoin);
    List* conds = pick_join_cond_exprs(q, scan(a, 0, 100, 100), BC);
    ASSERT_EQ(length(conds), 1);
    EXPECT_NE(lfirst(conds), third);
    // without the join below there is nothing to imply the third: a and c alone keep it
    conds = pick_join_cond_exprs(q, scan(a, 0, 1, 1), scan(c, 0, 1, 1));
    ASSERT_EQ(length(conds), 1);
    EXPECT_EQ(lfirst(conds), third);
    // no condition between the two: empty
    q->join_conds = nullptr;
    EXPECT_EQ(pick_join_cond_exprs(q, scan(a, 0, 1, 1), scan(b, 0, 1, 1)), nullptr);
}

TEST_F(JoinTest, MergeJoinLetsTheSourceBuild) {
    Path* L = scan(a, 0, 10, 10);
    Path* R = scan(b, 0, 1000, 1000);
    Path* J = path_join4mergeinto(nullptr, q, L, R, list({eq(ax, bx)}), JT_LEFT, nullptr, false);
    ASSERT_EQ(J->tag, T_PathHashJoin);
    EXPECT_EQ(static_cast<PathJoin*>(J)->right, R);
    EXPECT_EQ(static_cast<PathJoin*>(J)->jtype, JT_LEFT);
    EXPECT_DOUBLE_EQ(R->rows, 1000) << "the source keeps its estimate";
    EXPECT_GE(J->rows, 1.0);
    EXPECT_DOUBLE_EQ(J->startup_cost, 10 + 1000 + 5 * 1000);
    // without keys a nested loop
    EXPECT_EQ(path_join4mergeinto(nullptr, q, L, R, nullptr, JT_LEFT, nullptr, false)->tag, T_PathNestJoin);
}

TEST_F(JoinTest, UseHashHint) {
    RTable* a2 = rel(ta, "T1");
    RTable* b2 = rel(tb, "T2");
    Path* L = scan(a2, 0, 1, 1);
    Path* R = scan(b2, 0, 1, 1);
    q->hints = lappend(nullptr, hint(13, {"t1", "T2"}));
    EXPECT_EQ(have_hint_join_type(q, L, R), 13);
    EXPECT_EQ(have_hint_join_type(q, R, L), 13);
    q->hints = lappend(nullptr, hint(13, {"t1", "T3"}));
    EXPECT_EQ(have_hint_join_type(q, L, R), 0);
    q->hints = lappend(lappend(nullptr, hint(1, {})), hint(13, {"t1", "T2"}));
    EXPECT_EQ(have_hint_join_type(q, L, R), 0) << "only the first hint counts";
    q->hints = lappend(nullptr, hint(13, {"t1", "T2"}));
    Path* J = make_nest_join_path(q, L, R, nullptr, JT_INNER);
    EXPECT_EQ(have_hint_join_type(q, J, R), 0) << "only between two table scans";
}

TEST_F(JoinTest, PathRelationsAndExports) {
    Path* L = scan(a, 0, 1, 1);
    Path* R = scan(b, 0, 1, 1);
    Path* J = make_nest_join_path(q, L, R, nullptr, JT_INNER);
    List* rels = pick_path_relations(J);
    ASSERT_EQ(length(rels), 2);
    EXPECT_EQ(nth(0, rels), b) << "the right input's relations first";
    EXPECT_EQ(nth(1, rels), a);
    // exports reduced to the columns of the two inputs, each once
    Path* K = path_join(nullptr, q, L, R, list({eq(ax, bx)}), JT_INNER, list({cx, ax, bx, ax}), true);
    EXPECT_EQ(length(K->out_exprs), 2);
    EXPECT_EQ(nth(0, K->out_exprs), ax);
    // an expression over two relations belongs to neither scan nor to their join
    Expr* sum = op("+", ax, bx);
    EXPECT_FALSE(is_path_expr(L, sum));
    EXPECT_TRUE(is_path_expr(J, ax));
    EXPECT_TRUE(is_path_expr(L, ival(1)));
    EXPECT_FALSE(is_path_expr(R, ax));
}

TEST_F(JoinTest, ForcedJoinMethods) {
    Path* L = scan(a, 0, 1000, 1000);
    Path* R = scan(b, 0, 10, 10);
    struct Case {
        const char* point;
        int expect;
    } cases[] = {
        {"sql.path.join_nestloop:error", T_PathNestJoin},
        {"sql.path.join_hash:error", T_PathHashJoin},
        {"sql.path.join_index:error", T_PathHashJoin},  // no index serves: the cost choice stands
    };
    for (const Case& k : cases) {
        setenv("SV_FAULTS", k.point, 1);
        init_fault_points();
        EXPECT_EQ(path_join(nullptr, q, L, R, list({eq(ax, bx)}), JT_INNER, nullptr, false)->tag, k.expect) << k.point;
    }
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_EQ(path_forced_join(), PATH_FORCE_NONE);
}

}  // namespace
