// test_dml_with.cpp: the WITH queries of a SELECT are materialised before its rows and
// released on every way out: after the last row, when the root has no rows, and when a
// row fails half-sent; the fixture finds no work memory or spill file left behind. Under
// a collector they are materialised on the execution's processing elements with the
// collector's query id, and dropped there.
#include "core/base/cluster_facts.h"
#include "dml_fixture.h"
#include "exec/dist_recorder.h"
#include "exec/ejector/ej_collector.h"
#include "exec/ejector/ejector.h"
#include "exec/spill_fixture.h"
#include "exec/subquery/with_qry.h"

using namespace exectest;

namespace {

struct WithSelectTest : OpSpillFixture {
    DmlSession s;
    DBC* saved = nullptr;
    void SetUp() override {
        OpSpillFixture::SetUp();
        saved = _curr_thd->session;
        _curr_thd->session = &s.dbc;
    }
    void TearDown() override {
        _curr_thd->session = saved;
        OpSpillFixture::TearDown();
    }
};

void fail_on_two(OMVar* v, DBC* c) {
    if (!var_is_null(v) && v->val.i8 == 2) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    get_sys_type(TYPE_I8)->output(v, c);
}

TEST_F(WithSelectTest, PreparedThenCleanedOnEveryWayOut) {
    struct Case {
        int rows;
        bool failing;
        uint32_t count;
    } cases[] = {{3, false, 3}, {0, false, 0}, {3, true, 1}};
    for (const Case& c : cases) {
        s.sent.clear();
        PlanBuild pb;
        std::vector<TRow> rows;
        for (int i = 1; i <= c.rows; i++) rows.push_back({I(i)});
        MemSource inner(1, rows);
        WithQry w(1, cols_of({{&inner, TYPE_I8}}), &inner);
        auto* e = static_cast<EvalSlotCol*>(mc_alloc0(curr_mem(), sizeof(EvalSlotCol)));
        e->tag = EVAL_SLOT_COL;
        e->type = TYPE_I8;
        WithRef ref(1, cols_of({}), &w, nullptr);
        ref.targets = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*)));
        ref.targets[0] = e;
        Target t = DmlTest::target("W.C", col(&ref, 0), TYPE_I8);
        if (c.failing) t.writer = fail_on_two;
        SelectNode* p = DmlTest::select(&ref, {t}, pb.done());
        p->with_queries = lappend(nullptr, &w);
        int err = numtest::raised([&] { do_select(p, true); });
        EXPECT_EQ(err, c.failing ? ERR_NO_SUPPORT : 0);
        EXPECT_EQ(inner.begins, 1);  // materialised once
        EXPECT_EQ(s.dbc.row_count, c.count);
        EXPECT_EQ(thread_resources(), 0) << c.rows << c.failing;
        EXPECT_EQ(sga_blocks_held(), 0);
    }
}

// The collected plan: its run records the query id and makes no producer, so the
// collector ends at once.
struct NoRows : Scan {
    uint64_t query = 0;
    int runs = 0;
    NoRows() : Scan(899, 1, sizeof(ScanState)) { node_no = 30; }
    int run(char*, uint64_t q, int, const int16_t*, int, int, int, int, Eval**, XList*, XList*) override {
        query = q;
        runs++;
        return 0;
    }
};

struct DistWithTest : WithSelectTest {
    PE tab[3] = {{1, 0}, {2, 0}, {1, 1}};
    PE* saved_tab = nullptr;
    int saved_num = 0;
    void SetUp() override {
        WithSelectTest::SetUp();
        init_eject_system();
        pthread_rwlock_wrlock(&pe_op_rwlock);
        saved_tab = PE_TAB;
        saved_num = PE_NUM;
        PE_TAB = tab;
        PE_NUM = 3;
        pthread_rwlock_unlock(&pe_op_rwlock);
    }
    void TearDown() override {
        pthread_rwlock_wrlock(&pe_op_rwlock);
        PE_TAB = saved_tab;
        PE_NUM = saved_num;
        pthread_rwlock_unlock(&pe_op_rwlock);
        WithSelectTest::TearDown();
    }
};

// Each WITH query is materialised on the collector's elements under its query id before
// the collector starts, and dropped there on the way out, also when the materialisation
// fails (what it left on the elements goes, and the WITH queries after it are never made).
TEST_F(DistWithTest, MaterialisedOnTheCollectorsElementsAndDroppedThere) {
    for (bool failing : {false, true}) {
        disttest::Recorder rec;
        if (failing) rec.fail_at = "rmc_prepare_with_qry_ej";
        PlanBuild pb;
        disttest::LeafSrc src1(1, 2), src2(1, 3);
        WithQry w1(1, cols_of({{&src1, TYPE_I8}}), &src1, 40);
        WithQry w2(1, cols_of({{&src2, TYPE_I8}}), &src2, 41);
        NoRows child;
        child.degree = 2;
        EjCollector coll(1, cols_of({{&child, TYPE_I8}}), &child);
        SelectNode* p = DmlTest::select(&coll, {DmlTest::target("C", col(&coll, 0), TYPE_I8)}, pb.done());
        p->with_queries = lappend(lappend(nullptr, &w1), &w2);
        int err = numtest::raised([&] { do_select(p, true); });
        EXPECT_EQ(err, failing ? ERR_NODE_FAILED : 0);

        std::vector<std::string> order;
        for (const auto& c : rec.calls) order.push_back(c.name);
        std::vector<std::string> want =
            failing ? std::vector<std::string>{"rmc_cre_with_qry_ej", "fire_ejectors", "rmc_prepare_with_qry_ej",
                                               "cancel_ejectors", "rmc_clean_with_qry_ej"}
                    : std::vector<std::string>{"rmc_cre_with_qry_ej",   "fire_ejectors",   "rmc_prepare_with_qry_ej",
                                               "rmc_cre_with_qry_ej",   "fire_ejectors",   "rmc_prepare_with_qry_ej",
                                               "fire_ejectors",         "rmc_clean_with_qry_ej",
                                               "rmc_clean_with_qry_ej"};
        ASSERT_EQ(order, want) << failing;
        // one query id and one element list for the WITH queries and the collector
        const auto cre = rec.named("rmc_cre_with_qry_ej");
        uint64_t q = uint64_t(cre[0].a[3]);
        EXPECT_EQ(ej_query_node(q), my_node_id);
        EXPECT_EQ(cre[0].a[1], 2) << "min(degree, elements)";
        EXPECT_EQ(cre[0].a[4], 40);
        EXPECT_EQ(cre[0].a[7], 2) << "the WITH plan's producer count";
        for (const auto& c : rec.named("rmc_prepare_with_qry_ej")) EXPECT_EQ(uint64_t(c.a[2]), q);
        const auto cl = rec.named("rmc_clean_with_qry_ej");
        for (size_t i = 0; i < cl.size(); i++) {
            EXPECT_EQ(uint64_t(cl[i].a[2]), q);
            EXPECT_EQ(cl[i].a[0], 2) << "the collector's elements";
            EXPECT_EQ(cl[i].a[3], 40 + int64_t(i));
        }
        if (!failing) {
            EXPECT_EQ(child.runs, 1);
            EXPECT_EQ(child.query, q);
            EXPECT_EQ(src1.runs.size(), 1u);
            EXPECT_EQ(src1.runs[0].mode, DIST_ROUND);
            EXPECT_EQ(src1.runs[0].cons_step, 40);
        } else {
            EXPECT_EQ(child.runs, 0) << "the collector never starts";
            EXPECT_TRUE(src2.runs.empty());
        }
        EXPECT_EQ(thread_resources(), 0);
        EXPECT_EQ(sga_blocks_held(), 0);
    }
}

}  // namespace
