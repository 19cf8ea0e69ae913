// test_plan_entry_unit.cpp: the planner entry over analysed queries, with the FROM part's
// operator stood in by a row source of the query's columns: limits, step numbers, the
// workspace counter around errors, snapshot selects, and when a plan is wrapped under a
// collector (in a cluster or over several units of one server, by degree, cost and what
// the query holds).
#include <string.h>

#include <new>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/settings.h"
#include "exec/ejector/ej_collector.h"
#include "exec/op_util.h"
#include "plan/plan_fixture.h"
#include "sql/dml_plan.h"
#include "sql/dml_road.h"
#include "sql/init/plan_dispatch.h"

namespace {

// What the stand-in FROM part does and saw.
struct FakeFrom {
    double cost = 1;
    bool raise = false;
    std::vector<uint16_t> steps;  // the step each FROM part was given
    int path_and_plan_calls = 0;
    std::vector<RowSource*> sources;  // the stand-ins made, destroyed at teardown
};
FakeFrom g_fake;

// A source of the query's columns, each column reading it, as the operator-tree planner
// leaves a FROM part.
Scan* fake_plan_path(MemCtx* ctx, Query* q, Path*, uint16_t& step, uint8_t in_slot) {
    if (g_fake.raise) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    std::vector<TypeID> types;
    std::vector<ExprAttr*> cols;
    foreach (c, q->columns) {
        auto* a = static_cast<ExprAttr*>(lfirst(c));
        cols.push_back(a);
        types.push_back(a->type ? a->type->type_id : TYPE_I4);
    }
    // Outside the plan's context: a context reset runs no destructor, and the source's
    // vectors would leak. Zeroed first, as a context's allocation is; freed at teardown.
    void* at = ::operator new(sizeof(RowSource));
    memset(at, 0, sizeof(RowSource));
    auto* src = new (at) RowSource(types, {});
    g_fake.sources.push_back(src);
    src->node_no = ++step;
    src->para = in_slot;
    src->cost = g_fake.cost;
    src->result_num = 10;
    g_fake.steps.push_back(src->node_no);
    for (size_t i = 0; i < cols.size(); i++) cols[i]->cached_eval = make_scan_data(ctx, src, int(i), types[i]);
    return src;
}
Scan* counting_path_and_plan(MemCtx* ctx, Query* q, bool may_parallel) {
    g_fake.path_and_plan_calls++;
    return plan_root(ctx, q, may_parallel);
}
const PlanTreeOps fake_ops = {fake_plan_path, counting_path_and_plan, plan_root_step};

struct PlanEntryTest : PlanTest {
    int saved_nodes = 0;
    bool saved_auto = false;
    int saved_cast = 0, saved_par = 0, saved_pes = 0;
    void start() override {
        PlanTest::start();
        g_fake = FakeFrom{};
        plan_tree_ops = &fake_ops;
        saved_nodes = max_node_num;
        saved_auto = g_auto_use_eje;
        saved_cast = g_auto_eje_cast;
        saved_par = g_auto_parallel;
        saved_pes = PE_NUM;
    }
    void TearDown() override {
        max_node_num = saved_nodes;
        g_auto_use_eje = saved_auto;
        g_auto_eje_cast = saved_cast;
        g_auto_parallel = saved_par;
        PE_NUM = saved_pes;
        for (RowSource* src : g_fake.sources) {
            src->~RowSource();
            ::operator delete(src);
        }
        g_fake.sources.clear();
        PlanTest::TearDown();
    }
    static SelectNode* plan_sql(const char* sql) {
        DMLNode* n = plan(curr_mem(), select(sql));
        EXPECT_NE(n, nullptr) << sql;
        EXPECT_EQ(n ? n->tag : 0, T_SelectNode) << sql;
        return static_cast<SelectNode*>(n);
    }
    // The root of an analysed query as path_and_plan makes it, without the pull-ups.
    static Scan* root_of(const char* sql, int degree, Query** out = nullptr) {
        Query* q = select(sql);
        q->parallel = degree;
        if (out) *out = q;
        _curr_thd->plan_step = 0;
        return path_and_plan(curr_mem(), q, true);
    }
};

TEST_F(PlanEntryTest, LimitOffsetAndTheNodeFields) {
    struct Case {
        const char* sql;
        int limit, offset;
    } cases[] = {
        {"SELECT a FROM t", -1, 0},
        {"SELECT a FROM t LIMIT 0", 0, 0},
        {"SELECT a FROM t LIMIT 5 OFFSET 2", 5, 2},
    };
    for (const Case& c : cases) {
        SelectNode* n = plan_sql(c.sql);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->limit, c.limit) << c.sql;
        EXPECT_EQ(n->offset, c.offset) << c.sql;
        EXPECT_NE(n->plan_mem, nullptr);
        EXPECT_NE(n->root, nullptr);
        EXPECT_EQ(n->out_count, 1);
        EXPECT_EQ(n->into_count, 0);
        EXPECT_EQ(n->is_snapshot, 0);
        EXPECT_EQ(n->with_queries, nullptr);
        EXPECT_EQ(n->into_table, nullptr);
        EXPECT_GT(n->work_len, 0) << "the root's state lies in the plan's workspace";
    }
    // CREATE TABLE ... AS SELECT: the new table's name is the node's own copy
    Query* q = select("SELECT a FROM t");
    char name[] = "NEWT";
    q->into_table = name;
    q->into_table_opt = 0x11;
    auto* n = static_cast<SelectNode*>(plan(curr_mem(), q));
    ASSERT_NE(n->into_table, nullptr);
    EXPECT_NE(n->into_table, name);
    EXPECT_STREQ(n->into_table, "NEWT");
    EXPECT_EQ(n->into_table_opt, 0x11);
}

// A plan is kept by whoever owns the context it was planned into (a prepared statement, a
// procedure's cache) while the request's memory goes: nothing of it may live elsewhere.
TEST_F(PlanEntryTest, WithItemsLiveInThePlansContext) {
    Query* q = select("WITH w AS (SELECT a FROM u), v AS (SELECT a FROM t) SELECT a FROM t");
    BinMem* keep = create_bin_mem(curr_mem(), 4096, false);
    auto* n = static_cast<SelectNode*>(plan(keep, q));
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(length(n->with_queries), 2);
    for (List* cell = n->with_queries; cell; cell = cell->next) {
        EXPECT_EQ(mc_owner(cell), static_cast<MemCtx*>(keep)) << "a WITH item's list cell";
        EXPECT_EQ(mc_owner(lfirst(cell)), static_cast<MemCtx*>(keep)) << "a WITH item";
    }
    destroy_mem_ctx(keep);
}

TEST_F(PlanEntryTest, TheSameStatementPlannedTwiceGetsTheSameSteps) {
    // the scalar sub-link in the select list moves the counter on by 10 for its sub-query
    const char* sql = "SELECT a, (SELECT MAX(a) FROM u) FROM t ORDER BY a";
    plan_sql(sql);
    std::vector<uint16_t> first = g_fake.steps;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_GE(first[1], first[0] + 10);
    g_fake.steps.clear();
    _curr_thd->plan_step = 777;  // whatever the last statement left
    plan_sql(sql);
    EXPECT_EQ(g_fake.steps, first);
}

TEST_F(PlanEntryTest, TheWorkspaceCounterComesBackWhenPlanningRaises) {
    _curr_thd->ws_len = 1234;
    g_fake.raise = true;
    Query* q = select("SELECT a FROM t ORDER BY a");
    try {
        plan(curr_mem(), q);
        ADD_FAILURE() << "planning did not raise";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    }
    EXPECT_EQ(_curr_thd->ws_len, 1234);
    g_fake.raise = false;
    plan(curr_mem(), select("SELECT a FROM t"));
    EXPECT_EQ(_curr_thd->ws_len, 1234);
}

TEST_F(PlanEntryTest, ASnapshotSelectNeverReachesPathAndPlan) {
    Query* q = select("SELECT a FROM t WHERE a > 1");
    q->snapshot = 1;
    q->snapshot_opt = 3;
    DMLNode* n = plan(curr_mem(), q);
    ASSERT_NE(n, nullptr);
    auto* s = static_cast<SelectNode*>(n);
    EXPECT_EQ(s->is_snapshot, 1);
    EXPECT_EQ(s->snap_arg, 3);
    EXPECT_EQ(g_fake.path_and_plan_calls, 0);
    plan_sql("SELECT a FROM t");
    EXPECT_EQ(g_fake.path_and_plan_calls, 1);
}

TEST_F(PlanEntryTest, PrivilegesAreCheckedBeforeAnythingIsPlanned) {
    Query* q = select("SELECT a FROM t");
    _curr_thd->user_id = 77;  // neither the administrator nor granted anything
    try {
        plan(curr_mem(), q);
        ADD_FAILURE() << "planned without the privilege";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.number, 168);
    }
    EXPECT_EQ(g_fake.path_and_plan_calls, 0);
    _curr_thd->user_id = 1;
    // a stale source position is no position of a planning error
    _curr_thd->parse_pos = (3 << 16) | 7;
    plan_sql("SELECT a FROM t");
    EXPECT_EQ(_curr_thd->parse_pos, 0);
}

TEST_F(PlanEntryTest, PlanDispatchesByKind) {
    // a DML kind goes to its own planner; a kind without a planner gets no plan
    Query* del = analyse("DELETE FROM t WHERE a = 1");
    DMLNode* d = plan(curr_mem(), del);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tag, T_DeleteNode);
    Query* other = select("SELECT a FROM t");
    other->kind = 5;
    EXPECT_EQ(plan(curr_mem(), other), nullptr);
    // the statement dispatcher's road reaches the planner
    EXPECT_EQ(dml_road_ops->plan(curr_mem(), select("SELECT a FROM t"))->tag, T_SelectNode);
}

TEST_F(PlanEntryTest, ASingleServerWrapsOnlyOverSeveralUnits) {
    // one unit (the default "max_parallel" 1), or none at all (a cluster file of one
    // node): nothing to spread the work over, whatever the degree, cost and settings
    max_node_num = 1;
    g_auto_use_eje = true;
    g_auto_eje_cast = 0;
    g_fake.cost = 1e9;
    for (int units : {0, 1}) {
        PE_NUM = units;
        for (int degree : {1, 8, 5000}) {
            Scan* r = root_of("SELECT a FROM t", degree);
            ASSERT_NE(r, nullptr);
            EXPECT_NE(r->tag, TAG_EJ_COLLECTOR) << units << "/" << degree;
        }
    }
    // several units: the cluster's rule of degree and cost
    PE_NUM = 4;
    g_auto_parallel = 4;
    struct Case {
        bool auto_on;
        int degree;
        double cost;
        bool wrapped;
    } cases[] = {
        {false, 1, 1e9, false},  // no degree, nothing automatic: serial as before
        {false, 4, 1, true},     // an explicit degree
        {true, 1, 1e9, true},    // automatic, costly
        {true, 1, 1, false},     // automatic, cheap
    };
    g_auto_eje_cast = 10000;
    for (const Case& c : cases) {
        g_auto_use_eje = c.auto_on;
        g_fake.cost = c.cost;
        Scan* r = root_of("SELECT a FROM t", c.degree);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->tag == TAG_EJ_COLLECTOR, c.wrapped) << c.auto_on << "/" << c.degree << "/" << c.cost;
    }
    // a query that must stay here stays here on one server too
    g_auto_use_eje = false;
    Scan* r = root_of("WITH w AS (SELECT a FROM u) SELECT a FROM t", 4);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->tag, TAG_EJ_COLLECTOR);
    // a top-N sort stays serial on one server, a whole sort does not; a cluster wraps both
    struct Sorted {
        int nodes;
        const char* sql;
        bool wrapped;
    } sorts[] = {
        {1, "SELECT a FROM t ORDER BY a LIMIT 5 PARALLEL 4", false},
        {1, "SELECT a FROM t ORDER BY a LIMIT 5 OFFSET 2 PARALLEL 4", false},
        {1, "SELECT a FROM t ORDER BY a PARALLEL 4", true},
        {3, "SELECT a FROM t ORDER BY a LIMIT 5 PARALLEL 4", true},
    };
    for (const Sorted& c : sorts) {
        max_node_num = c.nodes;
        SelectNode* n = plan_sql(c.sql);
        ASSERT_NE(n, nullptr);
        ASSERT_NE(n->root, nullptr);
        EXPECT_EQ(n->root->tag == TAG_EJ_COLLECTOR, c.wrapped) << c.nodes << ": " << c.sql;
        if (!c.wrapped) {
            EXPECT_EQ(n->root->tag, TAG_ORDER_BY) << c.sql;
        }
    }
}

TEST_F(PlanEntryTest, InAClusterTheCostAndDegreeDecideTheWrap) {
    max_node_num = 3;
    struct Case {
        bool auto_on;
        int cast;
        int degree;   // the query's own
        double cost;  // the root's estimate
        bool wrapped;
        int op_degree;  // on the operators below
    } cases[] = {
        {true, 10000, 1, 9999.5, false, 4},
        {true, 10000, 1, 10000, true, 4},
        {false, 10000, 1, 1e9, false, 1},   // no degree, nothing automatic
        {false, -1, 8, 1e9, false, 8},      // -1 forbids distribution altogether
        {true, -1, 1, 1e9, false, 1},
        {false, 10000, 8, 1, true, 8},      // an explicit degree wraps whatever the cost
        {false, 10000, 5000, 1, true, 1024},
    };
    g_auto_parallel = 4;
    for (const Case& c : cases) {
        g_auto_use_eje = c.auto_on;
        g_auto_eje_cast = c.cast;
        g_fake.cost = c.cost;
        Query* q = nullptr;
        Scan* r = root_of("SELECT a, b FROM t", c.degree, &q);
        ASSERT_NE(r, nullptr);
        std::string tag = std::to_string(c.cast) + "/" + std::to_string(c.degree) + "/" + std::to_string(c.cost);
        EXPECT_EQ(r->tag == TAG_EJ_COLLECTOR, c.wrapped) << tag;
        Scan* below = r;
        if (r->tag == TAG_EJ_COLLECTOR) {
            auto* coll = static_cast<EjCollector*>(r);
            below = coll->child;
            EXPECT_EQ(coll->degree, 0) << "the collector takes no degree";
            EXPECT_EQ(coll->col_num, 2);
            // what is planned above reads the collector's row
            int n = 0;
            Target* t = plan_targets(curr_mem(), q->targets, &n);
            ASSERT_EQ(n, 2);
            EXPECT_EQ(t[0].eval, static_cast<Expr*>(lfirst(q->targets))->cached_eval);
        }
        EXPECT_EQ(below->degree, c.op_degree) << tag;
    }
}

TEST_F(PlanEntryTest, WhatKeepsAQueryOnThisNode) {
    max_node_num = 3;
    g_auto_use_eje = false;
    g_auto_eje_cast = 10000;
    struct Case {
        const char* sql;
        bool wrapped;
    } cases[] = {
        {"SELECT a FROM t", true},
        {"WITH w AS (SELECT a FROM u) SELECT a FROM t", false},
        {"SELECT a FROM t WHERE a > (SELECT MAX(a) FROM u)", true},
        {"SELECT a FROM t WHERE a > (SELECT MAX(a) FROM u WHERE u.id = t.id)", false},
        {"SELECT a FROM t WHERE a IN (SELECT a FROM u)", false},
        {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.id = t.id)", false},
    };
    for (const Case& c : cases) {
        Scan* r = root_of(c.sql, 8);
        ASSERT_NE(r, nullptr) << c.sql;
        EXPECT_EQ(r->tag == TAG_EJ_COLLECTOR, c.wrapped) << c.sql;
    }
    // the analysis marks a query that calls a stored function (or anything else that must
    // run here) local only
    Query* q = select("SELECT a FROM t");
    q->parallel = 8;
    q->local_only = 1;
    EXPECT_NE(path_and_plan(curr_mem(), q, true)->tag, TAG_EJ_COLLECTOR);
    // nor is the form for a hash sub-link's sub-query, or a caller that forbids it
    Query* q2 = select("SELECT a FROM t");
    q2->parallel = 8;
    EXPECT_NE(path_and_plan(curr_mem(), q2, false)->tag, TAG_EJ_COLLECTOR);
    Query* q3 = select("SELECT a FROM t");
    q3->parallel = 8;
    uint16_t step = 40;
    Scan* r3 = path_and_plan(curr_mem(), q3, step, 2);
    EXPECT_NE(r3->tag, TAG_EJ_COLLECTOR);
    EXPECT_EQ(r3->node_no, 41);
    EXPECT_EQ(r3->para, 2);
}

}  // namespace
