// test_ej_collector.cpp: the collector gathering the rows of ejectors that run as tasks on
// this node (over the loop-back send seam): all rows and the end, a child that makes no
// producer, stop after the first row cancelling and waiting for the receipts, a
// producer's error and a node's death raised by next, clean after stop; and the filter
// ejector: rows whose filter is not TRUE dropped, no producers, hash modes over two keys.
#include <algorithm>
#include <set>

#include "ej_fixture.h"
#include "exec/ejector/dist_calls.h"
#include "exec/ejector/ej_collector.h"
#include "exec/ejector/filter_ej.h"
#include "exec_test_util.h"
#include "types/registry_setup.h"

using namespace ejtest;

namespace {

// A producer run as a task: sends rows {i, i * 10} for i in [from, to) to its single
// consumer, then fails with `fail` (level, number) if set, else ends. With `forever` it
// sends until something stops it.
struct RowsEj : DataEj {
    int from, to;
    bool forever = false;
    int fail_level = 0, fail_no = 0;
    RowsEj(uint64_t q, uint16_t step, uint8_t lpu, uint16_t aim_step, int aim_pe, int a, int b)
        : DataEj(0, q, step, aim_step, lpu, 1, 6, 0, 0, nullptr, aim_pe, 0, nullptr, 0, nullptr, nullptr),
          from(a),
          to(b) {}
    void execute(char*) override {
        for (int i = from; forever || i < to; i++) {
            int len = 0;
            SRow* r = int_row({i, i * 10}, &len);
            eject_srow(nullptr, r, len);
            mc_free(r);
        }
        if (fail_no) om_raise2(fail_level, fail_no);
        end_eject();
    }
};

// The child plan: its run places `n` RowsEj on units 0..n-1 of this node.
struct Producers : Scan {
    int n = 2, per = 50;
    bool forever = false;
    int fail_level = 0, fail_no = 0;
    Producers() : Scan(899, 2, sizeof(ScanState)) { node_no = 20; }
    int run(char*, uint64_t q, int, const int16_t*, int parent_step, int target_pe, int route_kind, int, Eval**,
            XList* started, XList*) override {
        EXPECT_EQ(route_kind, 6);
        for (int u = 0; u < n; u++) {
            auto* e = ej_new<RowsEj>(q, uint16_t(node_no), uint8_t(u), uint16_t(parent_step), target_pe, u * per,
                                     (u + 1) * per);
            e->forever = forever;
            if (u == 0) e->fail_level = fail_level, e->fail_no = fail_no;
            reg_ejector(e);
            eje_append(started, PE{1, int16_t(u)}, uint16_t(node_no));
        }
        return n;
    }
};

struct Collect : EjTest {
    PlanBuild* pb = nullptr;
    Producers* child = nullptr;
    EjCollector* coll = nullptr;
    char* ws = nullptr;
    std::vector<int16_t> pes = units(2);
    std::atomic<int> cancels{0};
    void SetUp() override {
        EjTest::SetUp();
        ensure_type_registry();
        start_pool(4);
        pb = new PlanBuild;
        child = new Producers;
        coll = new EjCollector(2, arr({exectest::col(child, 0), exectest::col(child, 1)}), child);
        ws = exectest::new_ws(pb->done());
        cancel_script() = [this](const uint16_t* nodes, int n, uint64_t q, uint64_t cookie, uint8_t* counts) {
            cancels++;
            ej_msg_ops_default.cancel_call(nodes, n, q, cookie, counts);
        };
    }
    void TearDown() override {
        delete coll;
        delete child;
        delete pb;
        EjTest::TearDown();
    }
    // Every row next gives, as "a:b".
    std::vector<std::string> read_all() {
        std::vector<std::string> out;
        while (coll->next(ws)) {
            OMVar* r = coll->state(ws)->row;
            out.push_back(std::to_string(r[0].val.i8) + ":" + std::to_string(r[1].val.i8));
        }
        return out;
    }
    bool none_left(uint64_t qid) {
        for (int u = 0; u < 2; u++)
            if (get_data_ej(qid, 20, uint8_t(u))) return false;
        return true;
    }
};

TEST_F(Collect, GathersEveryProducersRowsUntilTheirEnds) {
    coll->init(ws, q, 2, pes.data());
    ASSERT_TRUE(coll->begin(ws));
    auto rows = read_all();
    ASSERT_EQ(rows.size(), 100u);
    std::set<std::string> want;
    for (int i = 0; i < 100; i++) want.insert(std::to_string(i) + ":" + std::to_string(i * 10));
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), want);
    EXPECT_FALSE(coll->next(ws)) << "stays at its end";
    coll->stop(ws);
    EXPECT_EQ(cancels, 0) << "all read and nobody ended early: no cancel";
    coll->clean(ws);
    EXPECT_TRUE(eventually([&] { return none_left(q); }));

    // a child that makes no producer: the first next ends
    child->n = 0;
    uint64_t q2 = ej_new_query_id();
    coll->init(ws, q2, 2, pes.data());
    ASSERT_TRUE(coll->begin(ws));
    EXPECT_FALSE(coll->next(ws));
    coll->stop(ws);
    coll->clean(ws);
    coll->clean(ws);  // nothing is released twice
}

TEST_F(Collect, InitTakesAFreshQueryIdAndTheDegreesShareOfThePeTable) {
    PE tab[2] = {{1, 0}, {1, 1}};
    pthread_rwlock_wrlock(&pe_op_rwlock);
    PE* saved_tab = PE_TAB;
    int saved_num = PE_NUM;
    PE_TAB = tab;
    PE_NUM = 2;
    pthread_rwlock_unlock(&pe_op_rwlock);
    child->degree = 5;
    coll->init(ws);
    auto* s = reinterpret_cast<EjCollState*>(ws + coll->state_off);
    EXPECT_EQ(s->npe, 2) << "no more elements than the table has";
    EXPECT_EQ(ej_query_node(s->query_id), my_node_id);
    EXPECT_NE(s->query_id, q);
    EXPECT_EQ(s->result_step, 22);
    ASSERT_TRUE(coll->begin(ws));
    EXPECT_EQ(read_all().size(), 100u);
    coll->stop(ws);
    coll->clean(ws);
    pthread_rwlock_wrlock(&pe_op_rwlock);
    PE_TAB = saved_tab;
    PE_NUM = saved_num;
    pthread_rwlock_unlock(&pe_op_rwlock);
}

TEST_F(Collect, StopAfterTheFirstRowCancelsAndWaitsForTheReceipts) {
    child->forever = true;
    coll->init(ws, q, 2, pes.data());
    ASSERT_TRUE(coll->begin(ws));
    ASSERT_TRUE(coll->next(ws));
    // the producers fill their windows and wait for credits
    ASSERT_TRUE(eventually([&] { return posted(EJ_MSG_DATA) >= 2 * eje_wind_num; }));
    coll->stop(ws);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(posted(EJ_MSG_CANCEL_RESP), 2) << "stop returns after both receipts";
    EXPECT_TRUE(none_left(q));
    coll->clean(ws);
}

TEST_F(Collect, AProducersErrorAndANodesDeathAreRaisedByNext) {
    struct Case {
        const char* name;
        int level, number;
        bool node_dies;
    };
    for (Case c : {Case{"producer error", ERR_LVL_SYSEX, 329, false}, Case{"node death", ERR_LVL_ERROR, ERR_NODE_FAILED, true}}) {
        SCOPED_TRACE(c.name);
        uint64_t qid = ej_new_query_id();
        child->forever = c.node_dies;
        child->fail_level = c.node_dies ? 0 : c.level;
        child->fail_no = c.node_dies ? 0 : c.number;
        std::vector<int16_t> with3 = {1, 0, 3, 0};  // node 3 holds a PE of the query
        coll->init(ws, qid, 2, with3.data());
        ASSERT_TRUE(coll->begin(ws));
        if (c.node_dies) {
            ASSERT_TRUE(coll->next(ws));
            eje_on_node_dead(3);
        }
        int level = 0, number = 0;
        try {
            read_all();
        } catch (OMEx&) {
            level = _curr_thd->err_level;
            number = _curr_thd->err_no;
            clear_error_slot();
        }
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(number, c.number);
        // the producers were cancelled and the receiving ejector released
        EXPECT_TRUE(eventually([&] { return none_left(qid); }));
        EXPECT_EQ(get_data_ej(qid, 22, 0), nullptr);
        coll->stop(ws);
        coll->clean(ws);
    }
}

// ---- the filter ejector

using FilterTest = Collect;

TEST_F(FilterTest, PassesTheRowsWhoseFilterIsTrue) {
    using exprtest::k_i8;
    using exprtest::op;
    struct Case {
        const char* name;
        Eval* filter;
        std::vector<int64_t> want;
    };
    // rows {i, i * 10} for i = 0..5, column 0 NULL in row 3
    std::vector<Case> cases = {
        {"no filter", nullptr, {0, 1, 2, 3, 4, 5}},
        {"a > 2", op(">", slot_col(0), k_i8(2)), {4, 5}},
        {"b < 25", op("<", slot_col(1, 1), k_i8(25)), {0, 1, 2}},
        {"never", op("=", k_i8(1), k_i8(2)), {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t qid = ej_new_query_id();
        auto one = units(1);
        auto* f = ej_new<FilterEj>(qid, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 0, nullptr, c.filter, 1);
        reg_ejector(f);  // started by its first message; the task destroys it
        auto* s = keep(ej_new<Sink>(qid, 6, 0, 1));
        auto* p = keep(ej_new<Feeder>(0, qid, 4, 5, 0, 1, uint8_t(6), 0, 1, one.data(), 1 << 16, 0, nullptr, 0,
                                      nullptr, nullptr));
        for (int i = 0; i <= 5; i++) {
            int len = 0;
            SRow* r = int_row({i, i * 10}, &len, {i == 3, false});
            p->eject_srow(nullptr, r, len);
        }
        p->end_eject();
        std::vector<int64_t> got;
        for (;;) {
            SRow* r = s->get_srow(1);
            if (!r) break;
            got.push_back(col_i8(r, s->row_len, 1) / 10);
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(FilterTest, NoProducersEndsAtOnceAndHashModesKeepEqualKeysTogether) {
    // no producer: started by its signal, it ends its consumers at once
    auto two = units(2);
    auto* f = ej_new<FilterEj>(q, 5, 6, 0, 1, 4, 0, 2, two.data(), 0, 0, nullptr, 0, nullptr, nullptr, 0);
    reg_ejector(f);
    Sink* s0 = keep(ej_new<Sink>(q, 6, 0, 1));
    Sink* s1 = keep(ej_new<Sink>(q, 6, 1, 1));
    on_fire_ejector(q, 5, 0);
    EXPECT_EQ(s0->get_srow(1), nullptr);
    EXPECT_EQ(s1->get_srow(1), nullptr);

    // mode 1 over two keys: equal (a, b) pairs reach the same consumer with the same hash
    uint64_t q2 = ej_new_query_id();
    auto three = units(3);
    auto* g = ej_new<FilterEj>(q2, 5, 6, 0, 1, 1, 0, 3, three.data(), 0, 2, arr({slot_col(0), slot_col(1)}), 0,
                               nullptr, nullptr, 1);
    reg_ejector(g);
    std::vector<Sink*> sinks;
    for (int u = 0; u < 3; u++) sinks.push_back(keep(ej_new<Sink>(q2, 6, uint8_t(u), 1)));
    auto one = units(1);
    auto* p = keep(ej_new<Feeder>(0, q2, 4, 5, 0, 1, uint8_t(6), 0, 1, one.data(), 1 << 16, 0, nullptr, 0, nullptr,
                                  nullptr));
    for (int i = 0; i < 60; i++) {
        int len = 0;
        SRow* r = int_row({i % 4, i % 3}, &len);
        p->eject_srow(nullptr, r, len);
    }
    p->end_eject();
    std::map<std::pair<int64_t, int64_t>, std::set<std::pair<int, uint32_t>>> where;
    int total = 0;
    for (int u = 0; u < 3; u++) {
        for (;;) {
            uint32_t h = 0;
            SRow* r = sinks[u]->get_srow(1, h);
            if (!r) break;
            total++;
            where[{col_i8(r, sinks[u]->row_len, 0), col_i8(r, sinks[u]->row_len, 1)}].insert({u, h});
        }
    }
    EXPECT_EQ(total, 60);
    EXPECT_EQ(where.size(), 12u);
    std::set<int> used;
    for (auto& [key, at] : where) {
        EXPECT_EQ(at.size(), 1u) << key.first << "," << key.second;
        used.insert(at.begin()->first);
        EXPECT_EQ(int(at.begin()->second % 3), at.begin()->first);
    }
    EXPECT_GT(used.size(), 1u);
}

}  // namespace
