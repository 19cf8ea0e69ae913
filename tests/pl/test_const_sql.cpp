// test_const_sql.cpp: the plan cache of procedures' constant SQL: reuse counts
// (proc_reuse_cnt), plans kept by their holders, INSERT of VALUES, text nodes for texts
// that do not plan, planning errors, one plan per identity and catalog epoch, and many
// threads on one slot.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cache/cata_epoch.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "pl/proc_env.h"
#include "pl/proc_run.h"
#include "sql/dml_plan.h"
#include "stmt/cursor/prepared.h"
#include "pl/const_sql.h"
#include "vm_fixture.h"

namespace {

// The stand-in planner: the text names what it gives.
std::atomic<int> plans_made{0};
int flaky_failures = 0;
// The fake plans' root reads nothing: the cache walks a plan for the stored routines it
// calls before keeping it.
using vmtest::empty_root;

DMLNode* fake_plan(MemCtx* ctx, char* text, bool flag) {
    EXPECT_FALSE(flag);
    EXPECT_EQ(ctx, proc_gmem);
    std::string s = text;
    if (s == "dynamic") return nullptr;
    if (s == "fails") om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    if (s == "aborts") om_raise(ERR_LVL_ABORT, ERR_BAD_PARAMETER);
    if (s == "queues") add_parse_error(ERR_BAD_PARAMETER);
    if (s == "flaky" && flaky_failures++ == 0) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    const bool insert = s.rfind("insert", 0) == 0;
    DMLNode* p = static_cast<DMLNode*>(mc_alloc0(ctx, insert ? sizeof(InsertNode) : sizeof(SelectNode)));
    p->plan_mem = create_link_mem(ctx, true);
    mc_alloc(p->plan_mem, 64);  // something for the release to give back
    p->tag = insert ? T_InsertNode : T_SelectNode;
    p->root = s == "insert values" ? nullptr : empty_root();
    plans_made++;
    return p;
}
const DmlPlanOps fake_ops = {fake_plan};

// A procedure's constant data with one slot at offset 16.
struct ConstData {
    alignas(8) char data[256] = {};
    static constexpr int OFF = 16;
    explicit ConstData(const std::string& sql) {
        int32_t len = static_cast<int32_t>(sql.size());
        memcpy(data + OFF + CSQL_LEN_OFF, &len, 4);
        memcpy(data + OFF + CSQL_TEXT_OFF, sql.data(), sql.size());
    }
    uint8_t flag() const { return static_cast<uint8_t>(data[OFF + CSQL_FLAG_OFF]); }
};

struct ConstSql : ::testing::Test {
    Thd* t = _curr_thd;
    Procedure proc{};
    int saved_reuse = g_proc_reuse_cnt;
    int saved_user = 0, saved_db = 0, saved_schema = 0;
    void SetUp() override {
        dml_plan_ops = &fake_ops;
        plans_made = 0;
        flaky_failures = 0;
        saved_user = t->user_id;
        saved_db = t->db_id;
        saved_schema = t->schema_id;
        t->db_id = 1;
        t->user_id = 5;
        t->schema_id = 5;
    }
    void TearDown() override {
        dml_plan_ops = &dml_plan_ops_default;
        g_proc_reuse_cnt = saved_reuse;
        t->user_id = saved_user;
        t->db_id = saved_db;
        t->schema_id = saved_schema;
    }
    DMLNode* load(ConstData& d) { return load_const_sql(&proc, d.data, ConstData::OFF); }
    static bool is_text(DMLNode* n) { return n->tag == T_PreparedText; }
};

// Uses before a plan is made again: 1 (the default) replans on the second call, 3 on the
// fourth, 0 never.
TEST_F(ConstSql, ReuseCountDecidesWhenToReplan) {
    struct Case {
        int reuse;
        int calls;
        int plans;
    } cases[] = {{1, 2, 2}, {1, 5, 5}, {3, 3, 1}, {3, 4, 2}, {3, 7, 3}, {0, 20, 1}};
    for (const Case& c : cases) {
        g_proc_reuse_cnt = c.reuse;
        plans_made = 0;
        ConstData d("select 1");
        Procedure p{};
        for (int i = 0; i < c.calls; i++) {
            DMLNode* n = load_const_sql(&p, d.data, ConstData::OFF);
            ASSERT_EQ(n->tag, T_SelectNode);
            release_dml_plan(n);
        }
        EXPECT_EQ(plans_made, c.plans) << "reuse " << c.reuse << " calls " << c.calls;
        EXPECT_EQ(length(p.const_plans), 1);  // only the slot's current plan is listed
    }
}

// A thread still running the old plan keeps it until it gives its reference back.
TEST_F(ConstSql, HolderKeepsReplacedPlan) {
    g_proc_reuse_cnt = 3;
    ConstData d("select 1");
    DMLNode* held = nullptr;
    for (int i = 0; i < 3; i++) {
        DMLNode* n = load(d);
        if (i == 2) held = n;
        else release_dml_plan(n);
    }
    EXPECT_EQ(held->ref_count, 2);  // the slot's and ours
    DMLNode* fresh = load(d);
    EXPECT_NE(fresh, held);
    EXPECT_EQ(held->ref_count, 1);  // the slot gave its reference back; ours remains
    EXPECT_EQ(held->root, empty_root());
    EXPECT_EQ(member(held, proc.const_plans), 0);
    EXPECT_EQ(member(fresh, proc.const_plans), 1);
    release_dml_plan(held);
    release_dml_plan(fresh);
}

// An INSERT of a VALUES list is reused whatever the setting; an INSERT ... SELECT is not.
TEST_F(ConstSql, InsertValuesNeverReplans) {
    g_proc_reuse_cnt = 1;
    ConstData values("insert values"), select("insert select");
    for (int i = 0; i < 5; i++) {
        release_dml_plan(load(values));
        release_dml_plan(load(select));
    }
    EXPECT_EQ(plans_made, 1 + 5);
}

// A text that plans to nothing is marked and always run as text; a level-3 planning error
// gives a text node and the next call plans again; higher levels pass through, and the
// slot stays usable.
TEST_F(ConstSql, TextNodesAndPlanningErrors) {
    ConstData dyn("dynamic");
    for (int i = 0; i < 3; i++) {
        DMLNode* n = load(dyn);
        ASSERT_TRUE(is_text(n));
        EXPECT_STREQ(reinterpret_cast<PreparedText*>(n)->text, "dynamic");
    }
    EXPECT_EQ(dyn.flag(), CSQL_NOT_PLANNABLE);

    ConstData flaky("flaky");
    t->err_level = 0;
    DMLNode* n = load(flaky);  // the first planning fails at level 3
    EXPECT_TRUE(is_text(n));
    EXPECT_EQ(flaky.flag(), 0);
    EXPECT_EQ(t->err_level, 0);  // the swallowed error does not linger in the error slot
    n = load(flaky);             // and the next call plans again
    EXPECT_EQ(n->tag, T_SelectNode);
    release_dml_plan(n);

    ConstData aborts("aborts");
    try {
        load(aborts);
        FAIL() << "no error";
    } catch (OMEx& e) {
        EXPECT_EQ(e.level, ERR_LVL_ABORT);
    }
    t->err_level = 0;
    EXPECT_EQ(aborts.flag(), 0);
    // the slot mutex was released: another thread can take it
    uintptr_t slot = reinterpret_cast<uintptr_t>(aborts.data + ConstData::OFF);
    pthread_mutex_t* m = &proc_sql_mutex[(slot >> 3) & (PROC_SQL_MUTEXES - 1)];
    int rc = -1;
    std::thread other([&] {
        rc = pthread_mutex_trylock(m);
        if (rc == 0) pthread_mutex_unlock(m);
    });
    other.join();
    EXPECT_EQ(rc, 0);
}

// Parse errors queued by planning do not leak into the caller's queue.
TEST_F(ConstSql, QueuedParseErrorsPutBack) {
    ParseErr* before = t->parse_errs;
    ConstData d("queues");
    release_dml_plan(load(d));
    EXPECT_EQ(t->parse_errs, before);
}

// A plan serves only the identity it was planned for, and only until a catalog change.
TEST_F(ConstSql, NeverServesAnotherIdentity) {
    g_proc_reuse_cnt = 0;
    ConstData d("select 1");
    DMLNode* a = load(d);
    EXPECT_EQ(a->plan_user_id, 5);
    t->user_id = 6;
    DMLNode* b = load(d);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->plan_user_id, 6);
    t->user_id = 5;
    t->schema_id = 7;
    DMLNode* c = load(d);
    EXPECT_NE(c, b);
    EXPECT_EQ(c->plan_schema_id, 7);
    DMLNode* c2 = load(d);
    EXPECT_EQ(c2, c);  // same identity: reused
    cata_note_change();
    DMLNode* e = load(d);
    EXPECT_NE(e, c);
    EXPECT_EQ(plans_made, 4);
    for (DMLNode* n : {a, b, c, c2, e}) release_dml_plan(n);
}

// Many threads on one slot with reuse 0: one plan, every caller gets it with a reference.
TEST_F(ConstSql, ConcurrentCallersShareOnePlan) {
    g_proc_reuse_cnt = 0;
    ConstData d("select 1");
    constexpr int THREADS = 8, CALLS = 200;
    std::vector<std::thread> ts;
    std::atomic<int> wrong{0};
    for (int i = 0; i < THREADS; i++)
        ts.emplace_back([&] {
            Thd* th = thd_create(9, 64 * 1024, true);
            th->db_id = 1;
            th->user_id = 5;
            th->schema_id = 5;
            for (int k = 0; k < CALLS; k++) {
                DMLNode* n = load(d);
                if (n->tag != T_SelectNode) wrong++;
                release_dml_plan(n);
            }
            thd_destroy(th);
        });
    for (auto& th : ts) th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(plans_made, 1);
    DMLNode* n = load(d);
    EXPECT_EQ(n->ref_count, 2);
    release_dml_plan(n);
}

}  // namespace
