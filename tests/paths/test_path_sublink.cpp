// test_path_sublink.cpp: sub-link paths: the hash probe's costs, the kinds that never
// get an index probe, attaching only where the sub-link's operands are delivered, the
// rewrite's index-or-hash question, the forced sub-link forms, and index probes taking the
// first valid matching index.
#include <stdlib.h>

#include "core/fault.h"
#include "paths/paths_fixture.h"
#include "sql/rewrite/plan_helpers.h"

namespace {

struct SublinkTest : PathTest {
    Table *ta = nullptr, *tc = nullptr, *ts = nullptr;
    RTable *a = nullptr, *c = nullptr, *s = nullptr;
    Query *q = nullptr, *sub = nullptr;
    void SetUp() override {
        PathTest::SetUp();
        ta = table("A", {{"X", TYPE_I4}}, 1000);
        tc = table("C", {{"X", TYPE_I4}}, 1000);
        ts = table("S", {{"Y", TYPE_I4}}, 100);
        a = rel(ta);
        c = rel(tc);
        s = rel(ts);
        q = query({a, c});
        number({a, c});
        sub = query({s});
        sub->parent = q;
        sub->targets = lappend(nullptr, col(sub, s, 0));
    }
    ExprSubLink* link(int kind, int op_code, Expr* left) {
        auto* k = makeNode(ExprSubLink, T_ExprSubLink);
        k->kind = kind;
        k->op_code = op_code;
        k->subquery = sub;
        k->left_exprs = lappend(nullptr, left);
        k->rel_mask.set_bit(5);
        return k;
    }
};

TEST_F(SublinkTest, HashProbeCosts) {
    sub->path = scan(s, 10, 40, 100);  // total 50
    Path* outer = scan(a, 100, 900, 1000);
    ExprSubLink* k = link(1, 1, col(q, a, 0));
    Path* p = path_sublk(nullptr, q, outer, k, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->tag, T_PathHashLink);
    EXPECT_DOUBLE_EQ(p->startup_cost, 1000 + 50 + 100 + 2000);
    EXPECT_DOUBLE_EQ(p->run_cost, 2000);
    EXPECT_DOUBLE_EQ(p->rows, 500);
    EXPECT_TRUE(p->rels.has(0) && p->rels.has(5));
    EXPECT_EQ(static_cast<PathHashLink*>(p)->outer, outer);
}

TEST_F(SublinkTest, NotInAndNotExistsAreNeverIndexProbes) {
    index(ta, "A_X", {0});
    index(ts, "S_Y", {0});
    sub->path = scan(s, 0, 100, 100);
    Path* outer = scan(a, 0, 1000, 1000);
    struct Case {
        const char* what;
        int kind, op_code;
    } cases[] = {{"NOT EXISTS", 2, 1}, {"NOT IN", 3, 6}};
    for (const Case& k : cases) {
        ExprSubLink* l = link(k.kind, k.op_code, col(q, a, 0));
        EXPECT_EQ(make_idx_sublk1(nullptr, q, outer, l, nullptr), nullptr) << k.what;
        EXPECT_EQ(make_idx_sublk2(nullptr, q, outer, l, nullptr), nullptr) << k.what;
        EXPECT_EQ(path_sublk(nullptr, q, outer, l, nullptr)->tag, T_PathHashLink) << k.what;
    }
    // a sub-query with CONNECT BY never has its table probed
    sub->connect_by = eq(ival(1), ival(1));
    EXPECT_EQ(make_idx_sublk2(nullptr, q, outer, link(1, 1, col(q, a, 0)), nullptr), nullptr);
}

TEST_F(SublinkTest, AttachedOnlyWhereItsOperandsAre) {
    sub->path = scan(s, 0, 100, 100);
    Path* pa = scan(a, 0, 1000, 1000);
    Path* pc = scan(c, 0, 1000, 1000);
    ExprSubLink* k = link(1, 1, col(q, c, 0));
    EXPECT_EQ(path_sublk(nullptr, q, pa, k, nullptr), nullptr) << "c is not yet in the path";
    Path* J = make_nest_join_path(q, pa, pc, nullptr, JT_INNER);
    EXPECT_NE(path_sublk(nullptr, q, J, k, nullptr), nullptr);
    // a condition at the probe that reads a column of q outside the path blocks it too
    k = link(1, 1, col(q, a, 0));
    k->extra_cond = eq(col(q, c, 0), ival(1));
    EXPECT_EQ(path_sublk(nullptr, q, pa, k, nullptr), nullptr);
    EXPECT_NE(path_sublk(nullptr, q, J, k, nullptr), nullptr);
    // the pair form answers both places or neither
    PathPair pair{pa, pa};
    PathPair out = path_sublk2(nullptr, q, &pair, k, nullptr);
    EXPECT_EQ(out.first, nullptr);
    EXPECT_EQ(out.second, nullptr);
    PathPair jp{J, J};
    out = path_sublk2(nullptr, q, &jp, k, nullptr);
    ASSERT_NE(out.first, nullptr);
    EXPECT_EQ(out.first, out.second);
}

TEST_F(SublinkTest, IndexOrHashQuestionPutsTheRestrictionBack) {
    Expr* where = eq(col(sub, s, 0), ival(3));
    sub->where = where;
    Expr* before = eq(col(sub, s, 0), ival(4));
    s->restriction = before;
    Path* outer = scan(a, 0, 1000, 1000);
    // no index serves: hashing
    EXPECT_FALSE(can_use_idx_path(sub, where, outer));
    EXPECT_EQ(s->restriction, before);
    // not a base table first: hashing
    Query* none = query({});
    EXPECT_FALSE(can_use_idx_path(none, where, outer));
}

TEST_F(SublinkTest, ForcedSublinkForms) {
    sub->path = scan(s, 0, 100, 100);
    Path* outer = scan(a, 0, 1000, 1000);
    setenv("SV_FAULTS", "sql.path.sublink_hash:error", 1);
    init_fault_points();
    EXPECT_EQ(path_forced_sublink(), PATH_FORCE_HASH);
    EXPECT_EQ(path_sublk(nullptr, q, outer, link(1, 1, col(q, a, 0)), nullptr)->tag, T_PathHashLink);
    setenv("SV_FAULTS", "sql.path.sublink_filter:error", 1);
    init_fault_points();
    EXPECT_EQ(path_forced_sublink(), PATH_FORCE_FILTER);
    EXPECT_FALSE(can_use_idx_path(sub, nullptr, outer));
    setenv("SV_FAULTS", "sql.path.sublink_index:error", 1);
    init_fault_points();
    // no index serves: the hash probe stands
    EXPECT_EQ(path_sublk(nullptr, q, outer, link(1, 1, col(q, a, 0)), nullptr)->tag, T_PathHashLink);
    unsetenv("SV_FAULTS");
    init_fault_points();
}

}  // namespace

namespace {

TEST_F(SublinkTest, IndexProbesTakeTheFirstValidMatchingIndex) {
    Index* i1 = index(ts, "I1", {0});
    Index* i2 = index(ts, "I2", {0});
    Path* outer = scan(a, 0, 1000, 1000);
    auto* sp = scan(s, 0, 100, 100);
    sub->path = sp;
    // the sub-query's table is probed with the outer value: the first matching index
    ExprSubLink* k = link(1, 1, col(q, a, 0));
    Path* p = make_idx_sublk2(nullptr, q, outer, k, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->tag, T_PathIndexLink);
    EXPECT_EQ(static_cast<PathIndexLink*>(p)->index, i1);
    EXPECT_EQ(static_cast<PathIndexLink*>(p)->key->key_count, 1);
    // one that is not valid never serves
    i1->valid = 0;
    p = make_idx_sublk2(nullptr, q, outer, k, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<PathIndexLink*>(p)->index, i2);
    i2->valid = 0;
    EXPECT_EQ(make_idx_sublk2(nullptr, q, outer, k, nullptr), nullptr);
}

}  // namespace
