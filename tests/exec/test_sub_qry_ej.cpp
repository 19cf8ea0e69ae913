// test_sub_qry_ej.cpp: the sub-query ejector over the loop-back send seam: standalone (stop
// condition, filter, ROWNUM numbering the rows read, empty input, errors ending the run)
// and chained behind a producing ejector (the host's consumers get nothing, the chain's
// get the projected rows and the end with the host's early flag; a missing host).
#include "ej_fixture.h"
#include "exec/subquery/sub_qry_ej.h"
#include "exec_test_util.h"
#include "nodes/nodes.h"
#include "types/registry_setup.h"

using namespace ejtest;
using exprtest::k_i8;
using exprtest::op;
using exprtest::unknown_cond;

namespace {

Eval* rownum() {
    auto* e = static_cast<EvalRownumEj*>(mc_alloc0(curr_mem(), sizeof(EvalRownumEj)));
    e->tag = T_EvalEjRownum;
    e->type = TYPE_I4;
    return e;
}

struct SubQryEjTest : EjTest {
    void SetUp() override {
        EjTest::SetUp();
        ensure_type_registry();
    }
    // A standalone sub-query ejector (step 5, unit 0) sending to one consumer (step 6).
    SubQryEj* standalone(std::vector<Eval*> targets, Eval* filter, Eval* stop, int senders = 1) {
        auto one = units(1);
        return ej_new<SubQryEj>(false, q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, int(targets.size()),
                                arr(targets), filter, stop, senders);
    }
};

TEST_F(SubQryEjTest, StopConditionFilterAndRownum) {
    struct Case {
        const char* name;
        Eval* filter;  // over the output row {a, flag, ROWNUM}
        Eval* stop;    // over the input row {a, flag}
        IntRows want;  // {a, ROWNUM}
        int read;      // row_count at the end
        bool early;
    };
    // input rows {i, i % 2} for i = 1..6
    IntRows input;
    for (int i = 1; i <= 6; i++) input.push_back({i, i % 2});
    std::vector<Case> cases = {
        {"everything", nullptr, nullptr, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}, 6, false},
        {"filter keeps odd rows: ROWNUM counts the dropped ones",
         op("=", slot_col(1), k_i8(1)),
         nullptr,
         {{1, 1}, {3, 3}, {5, 5}},
         6,
         false},
        {"stop at a >= 4: the stopping row is not sent", nullptr, op("<", slot_col(0), k_i8(4)),
         {{1, 1}, {2, 2}, {3, 3}}, 4, true},
        {"stop by ROWNUM: the condition sees the row's own number", nullptr, op("<=", rownum(), k_i8(2)),
         {{1, 1}, {2, 2}}, 3, true},
        {"stop false on the first row", nullptr, op("<", slot_col(0), k_i8(0)), {}, 1, true},
        {"stop NULL stops like false", nullptr, unknown_cond(), {}, 1, true},
        {"filter NULL drops the row", unknown_cond(), nullptr, {}, 6, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        q = ej_new_query_id();
        auto* e = keep(standalone({slot_col(0), slot_col(1), rownum()}, c.filter, c.stop));
        e->running = 1;  // run below on this thread
        e->bind_rownum();
        auto* sink = keep(ej_new<Sink>(q, 6, 0, 1));
        auto one = units(1);
        auto* p = keep(ej_new<Feeder>(0, q, 4, 5, 0, 1, uint8_t(6), 0, 1, one.data(), 1 << 16, 0, nullptr, 0,
                                      nullptr, nullptr));
        feed_rows(p, input);
        e->execute(nullptr);
        IntRows got;
        for (auto& r : collect_rows(sink, 3)) got.push_back({r[0], r[2]});
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(e->row_count, c.read);
        EXPECT_EQ(sink->ended_early, c.early ? 1 : 0);
    }
}

TEST_F(SubQryEjTest, EmptyInputEndsAndErrorsEndTheRun) {
    start_pool(3);
    // no rows: only the end reaches the consumer (started by the producer's end message)
    {
        auto* e = standalone({slot_col(0)}, nullptr, nullptr);
        reg_ejector(e);  // the task destroys it
        auto* sink = keep(ej_new<Sink>(q, 6, 0, 1));
        auto one = units(1);
        auto* p = keep(ej_new<Feeder>(0, q, 4, 5, 0, 1, uint8_t(6), 0, 1, one.data(), 1 << 16, 0, nullptr, 0,
                                      nullptr, nullptr));
        feed_rows(p, {});
        EXPECT_TRUE(collect_rows(sink, 1).empty());
        EXPECT_EQ(sink->ended_early, 0);
    }
    struct Case {
        const char* name;
        Eval* target;
        int producer_error;  // 0: none
        int want;
    };
    std::vector<Case> cases = {
        {"a producer's error", slot_col(0), 1040, 1040},
        {"an expression's error (division by zero)", op("/", slot_col(0), k_i8(0)), 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        q = ej_new_query_id();
        auto* e = standalone({c.target}, nullptr, nullptr);
        reg_ejector(e);
        auto* sink = keep(ej_new<Sink>(q, 6, 0, 1));
        auto one = units(1);
        auto* p = keep(ej_new<Feeder>(0, q, 4, 5, 0, 1, uint8_t(6), 0, 1, one.data(), 1 << 16, 0, nullptr, 0,
                                      nullptr, nullptr));
        feed_rows(p, {{1}, {2}}, c.producer_error == 0);
        if (c.producer_error) p->eject_error(3, c.producer_error);
        int level = 0, number = 0;
        try {
            collect_rows(sink, 1);
        } catch (OMEx&) {
            level = _curr_thd->err_level;
            number = _curr_thd->err_no;
            clear_error_slot();
        }
        EXPECT_EQ(level, 3);
        if (c.want) EXPECT_EQ(number, c.want);
        else EXPECT_NE(number, 0);
    }
}

// A host run as a task: sends rows {i, i * 10} for i in [0, n) to its consumer, stops
// early (flag) when asked.
struct HostEj : DataEj {
    int n;
    bool early = false;
    HostEj(uint64_t q, int n_)
        : DataEj(0, q, 4, 7, 0, 1, 6, 0, 0, nullptr, 1 << 16, 0, nullptr, 0, nullptr, nullptr), n(n_) {}
    void execute(char* ws) override {
        Thd* t = _curr_thd;
        for (int i = 0; i < n; i++) {
            int len = 0;
            SRow* r = int_row({i, i * 10}, &len);
            t->row_slot1 = t->row_slot2 = r;
            eject_srow(ws, r, len);
            t->row_slot1 = t->row_slot2 = nullptr;
            mc_free(r);
        }
        if (early) ended_early = 1;
        end_eject();
    }
};

TEST_F(SubQryEjTest, AChainTakesTheHostsRowsAndItsEnd) {
    start_pool(3);
    for (bool early : {false, true}) {
        SCOPED_TRACE(early ? "host ended early" : "host ran to its end");
        q = ej_new_query_id();
        auto* host = ej_new<HostEj>(q, 40);
        host->early = early;
        reg_ejector(host);
        auto* host_sink = keep(ej_new<Sink>(q, 7, 0, 1));
        auto two = units(2);
        // the chain: step 5, targets {b, a + 1}, filter b <> 100, round robin to two consumers
        auto* chain = ej_new<SubQryEj>(true, q, 5, 6, 0, 1, 5, 0, 2, two.data(), 0, 0, nullptr, 2,
                                       arr({slot_col(1), op("+", slot_col(0), k_i8(1))}),
                                       op("<>", slot_col(0), k_i8(100)), nullptr, 0);
        attach_subqry_chain(q, 4, 0, chain);
        EXPECT_EQ(host->chain, chain);
        EXPECT_EQ(chain->running, 1);
        Sink* s0 = keep(ej_new<Sink>(q, 6, 0, 1));
        Sink* s1 = keep(ej_new<Sink>(q, 6, 1, 1));
        on_fire_ejector(q, 4, 0);
        IntRows got = collect_rows(s0, 2);
        IntRows more = collect_rows(s1, 2);
        got.insert(got.end(), more.begin(), more.end());
        std::sort(got.begin(), got.end());
        IntRows want;
        for (int i = 0; i < 40; i++)
            if (i != 10) want.push_back({i * 10, i + 1});
        EXPECT_EQ(got, want);
        EXPECT_EQ(s0->ended_early, early ? 1 : 0);
        EXPECT_EQ(s1->ended_early, early ? 1 : 0);
        // the host's own consumer saw neither a row nor an end
        EXPECT_EQ(host_sink->in_pipes[0].pending, 1);
        EXPECT_EQ(host_sink->in_pipes[0].head, nullptr);
    }
}

TEST_F(SubQryEjTest, AChainWithoutItsHostFails) {
    auto one = units(1);
    auto* chain = ej_new<SubQryEj>(true, q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 1,
                                   arr({slot_col(0)}), nullptr, nullptr, 0);
    int number = 0;
    try {
        attach_subqry_chain(q, 4, 3, chain);
    } catch (OMEx&) {
        number = _curr_thd->err_no;
        clear_error_slot();
    }
    EXPECT_EQ(number, 1155);
    ej_destroy(chain);
}

}  // namespace
