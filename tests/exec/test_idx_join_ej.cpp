// test_idx_join_ej.cpp: the index join ejector over an index scan double: inner and right
// joins (and a type past 3 taken as right) on one ejector and three, a join condition
// that is NULL for a pair, the filter of the right join, batches of 10,000 rows each with
// one probe, no arriving row (the scan initialised, never probed), the refused join types
// that preserve the index side, work memory refused, and a producer's error.
#include <memory>

#include "ej_spill_fixture.h"
#include "exec/join/idx_join_ej.h"
#include "exec/op_util.h"
#include "expr_test_util.h"
#include "idx_rows_double.h"

using namespace ejtest;
using exectest::I;
using exectest::IdxRows;
using exectest::NUL;
using exectest::TRow;
using exprtest::k_i8;
using exprtest::op;

namespace {

struct IdxJoinEjTest : EjSpillTest {
    std::vector<std::unique_ptr<IdxRows>> scans;  // outlive the ejectors' tasks
    void SetUp() override {
        EjSpillTest::SetUp();
        env.start_pool(4);
        idx_scan_key_ops = &exectest::rows_ops;
    }
    void TearDown() override {
        EjSpillTest::TearDown();
        idx_scan_key_ops = &idx_scan_key_ops_default;
    }
    struct Run {
        std::vector<std::string> rows;  // "ik,iv,bk", sorted; "E<n>" for an error
        std::vector<std::vector<int>> starts;  // per ejector: keys of each probe
    };
    // Index rows (k, v) probed on k; arriving rows (bk, bc) dealt out by bk to `deg`
    // ejectors; outputs (ik, iv, bk).
    Run run(int jtype, int deg, std::vector<TRow> index, const std::vector<std::vector<int64_t>>& arriving,
            Eval* join_cond = nullptr, Eval* filter = nullptr, int fail = 0) {
        uint64_t qid = ej_new_query_id();
        auto pes = units(deg);
        std::vector<IdxRows*> mine;
        for (int u = 0; u < deg; u++) {
            PlanBuild pb;
            scans.push_back(std::make_unique<IdxRows>(2, index, 0, TYPE_I8));
            IdxRows* idx = scans.back().get();
            mine.push_back(idx);
            auto* e = ej_new<IdxJoinEj>(qid, 5, 6, uint8_t(u), 1, 6, 0, deg, pes.data(), 1 << 16, 0, nullptr, 3,
                                        arr({slot_col(0, 1), slot_col(1, 1), slot_col(0, 2)}), filter, idx, 1,
                                        arr({slot_col(0, 2)}), 1, arr({slot_col(0, 1)}), arr({slot_col(0, 2)}),
                                        join_cond, jtype, 1);
            e->work_len = int32_t(pb.done());
            reg_ejector(e);  // the task runs, clears and destroys it
        }
        Sink* s = keep(ej_new<Sink>(qid, 6, 0, deg));
        auto* p = keep(ej_new<Feeder>(0, qid, 3, 5, 0, 2, uint8_t(1), 0, deg, pes.data(), 0, 1, arr({slot_col(0, 2)}),
                                      0, nullptr, nullptr));
        for (int u = 0; u < deg; u++) on_fire_ejector(qid, 5, uint8_t(u));
        Runner w;
        w.start([&] { feed_rows(p, arriving, fail); });
        Run out;
        try {
            while (SRow* r = s->get_srow(1)) out.rows.push_back(text_of(r, s->row_len, 3));
        } catch (OMEx&) {
            out.rows.push_back("E" + std::to_string(_curr_thd->err_no));
            clear_error_slot();
            p->abort(11);  // as the collector's cancel would: the producer stops waiting for credits
        }
        w.join();
        // the ejectors' tasks end after their end messages
        eventually([&] { return task_idle_num.load() >= 4; });
        std::sort(out.rows.begin(), out.rows.end());
        for (IdxRows* i : mine) out.starts.push_back(i->starts);
        return out;
    }
};

const std::vector<TRow> kIndex = {{I(1), I(10)}, {I(2), I(20)}, {I(2), I(21)}, {I(4), I(40)}};

TEST_F(IdxJoinEjTest, InnerAndRightJoinsOnOneAndThreeEjectors) {
    std::vector<std::vector<int64_t>> arriving = {{2, 0}, {1, 0}, {3, 0}, {2, 0}, {NN, 0}};
    struct Case {
        const char* name;
        int jtype;
        std::vector<std::string> want;
    };
    std::vector<std::string> inner = {"1,10,1", "2,20,2", "2,20,2", "2,21,2", "2,21,2"};
    std::vector<std::string> right = inner;
    right.insert(right.end(), {"N,N,3", "N,N,N"});
    std::sort(right.begin(), right.end());
    std::vector<Case> cases = {
        {"inner", JOIN_INNER, inner},
        {"right", JOIN_RIGHT, right},
        {"type 7 is right", 7, right},
        {"left refused", JOIN_LEFT, {"E245"}},
        {"full refused", JOIN_FULL, {"E245"}},
    };
    for (int deg : {1, 3})
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " degree " + std::to_string(deg));
            EXPECT_EQ(run(c.jtype, deg, kIndex, arriving).rows, c.want);
        }
}

TEST_F(IdxJoinEjTest, JoinConditionAndFilterDecidePairsAndUnmatchedRows) {
    // join condition iv > bc: NULL for (2, NULL), so that row joins nothing
    Eval* cond = op(">", slot_col(1, 1), slot_col(1, 2));
    std::vector<std::vector<int64_t>> arriving = {{2, 20}, {2, NN}, {4, 50}};
    EXPECT_EQ(run(JOIN_INNER, 1, kIndex, arriving, cond).rows, (std::vector<std::string>{"2,21,2"}));
    EXPECT_EQ(run(JOIN_RIGHT, 1, kIndex, arriving, cond).rows,
              (std::vector<std::string>{"2,21,2", "N,N,2", "N,N,4"}));
    // filter bk <> 4: the pair (4, 40, 4) is dropped, and its arriving row, matched, is not
    // sent again as unmatched; 5 has no partner and passes the filter with the index NULL
    Eval* filter = op("<>", slot_col(0, 2), k_i8(4));
    EXPECT_EQ(run(JOIN_RIGHT, 1, kIndex, {{4, 0}, {5, 0}}, nullptr, filter).rows,
              (std::vector<std::string>{"N,N,5"}));
    // the inner join does not look at the filter
    EXPECT_EQ(run(JOIN_INNER, 1, kIndex, {{4, 0}}, nullptr, filter).rows, (std::vector<std::string>{"4,40,4"}));
}

TEST_F(IdxJoinEjTest, BatchesOfTenThousandEachProbeOnceAndNoRowNeverProbes) {
    std::vector<TRow> index;
    for (int k = 0; k < 100; k++) index.push_back({I(k), I(k * 10)});
    std::vector<std::vector<int64_t>> arriving;
    for (int i = 0; i < 10001; i++) arriving.push_back({i % 100, 0});
    Run r = run(JOIN_INNER, 1, index, arriving);
    EXPECT_EQ(r.rows.size(), 10001u);
    EXPECT_EQ(r.starts, (std::vector<std::vector<int>>{{10000, 1}}));
    // no arriving row: only the end is sent, the index scan is never probed
    r = run(JOIN_RIGHT, 1, index, {});
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(r.starts, (std::vector<std::vector<int>>{{}}));
}

TEST_F(IdxJoinEjTest, RefusedWorkMemoryAndAProducersErrorEndTheRun) {
    refuse_sga_after(1);
    std::vector<std::vector<int64_t>> arriving;
    for (int i = 0; i < 9000; i++) arriving.push_back({i, 0});  // more than one block
    EXPECT_EQ(run(JOIN_INNER, 1, kIndex, arriving).rows, (std::vector<std::string>{"E1040"}));
    refuse_sga_after(1000);
    EXPECT_EQ(run(JOIN_RIGHT, 1, kIndex, {{1, 0}}, nullptr, nullptr, 974).rows, (std::vector<std::string>{"E974"}));
}

}  // namespace
