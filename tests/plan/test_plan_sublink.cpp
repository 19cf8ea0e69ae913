// test_plan_sublink.cpp: sub-links compiled into SubLk nodes over their planned sub-queries:
// the dependency class deciding degree, correlation and mode, the hash mode's keys, the
// step counter moved on by 10, and the one node a sub-link compiles to.
#include "plan_fixture.h"

#include "exec/subquery/sub_lk.h"
#include "sql/paths/path.h"

namespace {

// The sub-queries' roots: a source with one column per visible target, which the targets
// read as a planned root's would; the degree each sub-query had when it was planned.
struct SubPlans {
    static inline std::vector<int> degrees;
    static Scan* plan(MemCtx*, Query* sub, bool) {
        degrees.push_back(sub->parallel);
        int n = 0;
        foreach (c, sub->targets)
            if (!(static_cast<Expr*>(lfirst(c))->flags & int32_t(TARGET_HIDDEN))) n++;
        void* at = mc_alloc0(curr_mem(), sizeof(RowSource));
        RowSource* src = new (at) RowSource(std::vector<TypeID>(size_t(n), TYPE_I4), {});
        int i = 0;
        foreach (c, sub->targets) {
            Expr* t = static_cast<Expr*>(lfirst(c));
            if (!(t->flags & int32_t(TARGET_HIDDEN))) t->cached_eval = make_scan_data(curr_mem(), src, i++, TYPE_I4);
        }
        return src;
    }
};
const PlanTreeOps sub_plans = {nullptr, SubPlans::plan, nullptr};

struct PlanSublinkTest : PlanTest {
    void start() override {
        PlanTest::start();
        SubPlans::degrees.clear();
        plan_tree_ops = &sub_plans;
    }
    static ExprSubLink* first_sublink(Query* q) {
        EXPECT_NE(q->sublinks, nullptr);
        return q->sublinks ? static_cast<ExprSubLink*>(lfirst(q->sublinks)) : nullptr;
    }
};

TEST_F(PlanSublinkTest, UncorrelatedTakesTheQuerysDegreeAndItsMode) {
    struct Case {
        const char* sql;
        int kind, mode;
    } cases[] = {
        {"SELECT A FROM T WHERE A IN (SELECT ID FROM U)", SUBLK_ANY, LKMODE_HASH},
        {"SELECT A FROM T WHERE A > ALL (SELECT ID FROM U)", SUBLK_ALL, LKMODE_MAX},
        {"SELECT A FROM T WHERE A < ANY (SELECT ID FROM U)", SUBLK_ANY, LKMODE_MAX},
        {"SELECT (SELECT MAX(ID) FROM U) FROM T", SUBLK_EXPR, LKMODE_PLAIN},
        {"SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U)", SUBLK_EXISTS, LKMODE_PLAIN},
    };
    for (const Case& c : cases) try {
        Query* q = select(c.sql);
        q->parallel = 4;
        ExprSubLink* s = first_sublink(q);
        ASSERT_NE(s, nullptr) << c.sql;
        uint16_t before = _curr_thd->plan_step;
        Eval* e = plan_expr(curr_mem(), s);
        ASSERT_EQ(e->tag, EVAL_SUBLINK) << c.sql;
        SubLk* lk = static_cast<SubLk*>(e);
        EXPECT_EQ(lk->kind, c.kind) << c.sql;
        EXPECT_EQ(lk->mode, c.mode) << c.sql;
        EXPECT_FALSE(lk->correlated) << c.sql;
        EXPECT_EQ(s->subquery->parallel, 4) << c.sql;
        EXPECT_EQ(_curr_thd->plan_step, uint16_t(before + 10)) << c.sql;
        if (c.mode == LKMODE_HASH) {
            EXPECT_EQ(lk->key_num, lk->left_num);
            EXPECT_EQ(lk->key_cmps, lk->cmps);
        }
        // one sub-link, one node
        EXPECT_EQ(plan_expr(curr_mem(), s), e);
    } catch (const OMEx& ex) {
        ADD_FAILURE() << c.sql << ": " << ex.number << " " << err_text();
    }
}

TEST_F(PlanSublinkTest, CorrelatedRunsSeriallyPerEvaluation) {
    // reads the query that holds it: class 1 (no correlation keys without the rewrite)
    Query* q = select("SELECT A FROM T WHERE A IN (SELECT ID FROM U WHERE U.A = T.ID)");
    q->parallel = 4;
    SubLk* lk = static_cast<SubLk*>(plan_expr(curr_mem(), first_sublink(q)));
    EXPECT_TRUE(lk->correlated);
    EXPECT_EQ(lk->mode, LKMODE_PLAIN);
    EXPECT_EQ(first_sublink(q)->subquery->parallel, 1);

    // two levels out: the innermost sub-query reads T from inside U's sub-query
    Query* two = select(
        "SELECT A FROM T WHERE EXISTS (SELECT 1 FROM U WHERE U.A = (SELECT MAX(V.Z) FROM V WHERE V.ID = T.A))");
    two->parallel = 8;
    Query* u = first_sublink(two)->subquery;
    u->parallel = 8;
    ExprSubLink* inner = first_sublink(u);
    ASSERT_NE(inner, nullptr);
    SubLk* ilk = static_cast<SubLk*>(plan_expr(curr_mem(), inner));
    EXPECT_TRUE(ilk->correlated);
    EXPECT_EQ(ilk->mode, LKMODE_PLAIN);
    EXPECT_EQ(inner->subquery->parallel, 1);
    EXPECT_EQ(SubPlans::degrees.back(), 1);
}

TEST_F(PlanSublinkTest, EveryStepIsTenApartPerSublink) {
    Query* q = select("SELECT A FROM T WHERE A IN (SELECT ID FROM U) AND ID IN (SELECT A FROM U)");
    ASSERT_EQ(length(q->sublinks), 2);
    _curr_thd->plan_step = 0;
    plan_expr(curr_mem(), q->where);
    EXPECT_EQ(_curr_thd->plan_step, 20);
}

// A sub-query that no path was made for (compiled here without the path driver, as a VALUES
// row or a procedural expression is)
// is pulled up by its sub-link's planning: its FROM sub-query merged into its table, its
// WHERE sub-link taken out as a join. One whose path the path driver made stays as it is.
TEST_F(PlanSublinkTest, SubqueryTheDriverDidNotReachIsPulledUp) {
    for (bool reached : {false, true}) {
        Query* q = select("SELECT (SELECT COUNT(*) FROM (SELECT ID, A FROM U) X WHERE X.A IN (SELECT ID FROM T))");
        ExprSubLink* s = first_sublink(q);
        ASSERT_NE(s, nullptr);
        Query* sub = s->subquery;
        ASSERT_EQ(length(sub->from_list), 1);
        ASSERT_EQ(static_cast<Relation*>(lfirst(sub->from_list))->tag, T_RSubQry);
        ASSERT_EQ(length(sub->sublinks), 1);
        Path marker{};
        if (reached) sub->path = &marker;
        plan_expr(curr_mem(), s);
        auto* first = static_cast<Relation*>(lfirst(sub->from_list));
        if (reached) {
            EXPECT_EQ(first->tag, T_RSubQry) << "planned as the driver left it";
            EXPECT_EQ(length(sub->sublinks), 1);
            EXPECT_EQ(sub->pulled_sublinks, nullptr);
        } else {
            EXPECT_EQ(first->tag, T_RTable) << "the FROM sub-query gave way to its table";
            EXPECT_EQ(sub->sublinks, nullptr);
            EXPECT_EQ(length(sub->pulled_sublinks), 1) << "the IN became a join";
        }
    }
}

}  // namespace
