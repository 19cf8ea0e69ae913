// test_idx_link_ej.cpp: the index link ejector over an index scan double, with main rows
// arriving (direction 1) and with sub-query rows arriving (direction 0), on one ejector and
// three: each predicate kind over NULL-bearing rows, the single-row kinds' second row
// (ERR_SUBQUERY_MANY_VALUES), the kinds and shapes refused, sent rows unchanged and without marks, batches of
// 10,000 main rows each probing once, every arriving sub-query row hashed before the one
// probe (a main row decided once), no arriving row, and a producer's error.
#include <memory>

#include "ej_spill_fixture.h"
#include "exec/subquery/idx_link_ej.h"
#include "exec/subquery/sub_lk.h"
#include "exec/subquery/sub_qry.h"
#include "expr_test_util.h"
#include "idx_rows_double.h"
#include "types/registry.h"

using exectest::I;
using exectest::IdxRows;
using exectest::TRow;

namespace {

using Rows = std::vector<std::vector<int64_t>>;
using Texts = std::vector<std::string>;

std::vector<TRow> trows(const Rows& rows) {
    std::vector<TRow> out;
    for (auto& r : rows) {
        TRow t;
        for (int64_t v : r) t.push_back(v == NN ? exectest::NUL : I(v));
        out.push_back(t);
    }
    return out;
}

struct IdxLinkEjTest : EjSpillTest {
    std::vector<std::unique_ptr<Scan>> plans;  // outlive the ejectors' tasks
    void SetUp() override {
        EjSpillTest::SetUp();
        env.start_pool(4);
        idx_scan_key_ops = &exectest::rows_ops;
    }
    void TearDown() override {
        EjSpillTest::TearDown();
        idx_scan_key_ops = &idx_scan_key_ops_default;
    }
    struct Link {
        int kind;
        int rop = ROP_EQ;
        int cmp_num = 1;         // main c against sub v; 2: (c, k) against (v, k)
        bool keys_compared = false;  // no hash-key array: the compared values are the keys
        bool under_plan = false;     // the sub-query's index scan under a plan
    };
    struct Run {
        Texts rows;  // main rows "k,c", sorted; "E<n>" for an error; "MARK" for a marked row
        std::vector<std::vector<int>> starts;
    };
    // Main rows (k, c) and sub-query rows (k, v), correlated on k.
    Run run(const Link& l, int dir, int deg, const Rows& main, const Rows& sub, int fail = 0) {
        uint64_t qid = ej_new_query_id();
        auto pes = units(deg);
        std::vector<IdxRows*> idxs;
        for (int u = 0; u < deg; u++) {
            PlanBuild pb;
            auto* idx = new IdxRows(2, trows(dir ? sub : main), 0, TYPE_I8);
            plans.emplace_back(idx);
            idxs.push_back(idx);
            Scan* scan = idx;
            if (l.under_plan) {
                scan = new SubQry(2, arr({exectest::col(idx, 0), exectest::col(idx, 1)}), idx);
                plans.emplace_back(scan);
            }
            Eval** cmp = l.cmp_num == 2 ? arr({slot_col(1, 1), slot_col(0, 1)}) : arr({slot_col(1, 1)});
            auto* cols = static_cast<int*>(mc_alloc(curr_mem(), sizeof(int) * 2));
            cols[0] = 1, cols[1] = 0;
            auto* funcs = static_cast<SortCmpFn*>(mc_alloc(curr_mem(), sizeof(SortCmpFn) * 2));
            funcs[0] = funcs[1] = SysTypeI8->cmp;
            Eval** hash = l.keys_compared ? nullptr : arr({slot_col(0, 1)});
            auto* e = ej_new<IdxLinkEj>(qid, 5, 6, uint8_t(u), 1, 6, 0, deg, pes.data(), 1 << 16, 0, nullptr, 0,
                                        nullptr, nullptr, l.kind, l.rop, l.cmp_num, cmp, cols, funcs, 1, hash, nullptr,
                                        0, 1, dir, scan, 1, arr({slot_col(0, dir ? 1 : 2)}));
            e->work_len = int32_t(pb.done());
            reg_ejector(e);
        }
        Sink* s = keep(ej_new<Sink>(qid, 6, 0, deg));
        // main rows by the hash of their key; sub-query rows by their leading column
        auto* p = keep(ej_new<Feeder>(0, qid, 3, 5, 0, dir ? 1 : 2, uint8_t(dir ? 1 : 2), 0, deg, pes.data(), 0, 1,
                                      arr({slot_col(0, 1)}), 0, nullptr, nullptr));
        for (int u = 0; u < deg; u++) on_fire_ejector(qid, 5, uint8_t(u));
        Runner w;
        w.start([&] { feed_rows(p, dir ? main : sub, fail); });
        Run out;
        try {
            while (SRow* r = s->get_srow(1)) {
                if (reinterpret_cast<uint8_t*>(r)[0] & 0x05) out.rows.push_back("MARK");
                out.rows.push_back(text_of(r, s->row_len, 2));
            }
        } catch (OMEx&) {
            out.rows.push_back("E" + std::to_string(_curr_thd->err_no));
            clear_error_slot();
            p->abort(11);  // as the collector's cancel would
        }
        w.join();
        eventually([&] { return task_idle_num.load() >= 4; });
        std::sort(out.rows.begin(), out.rows.end());
        for (IdxRows* i : idxs) out.starts.push_back(i->starts);
        return out;
    }
};

// Several sub-query rows per key, NULLs on both sides.
const Rows kSub = {{1, 5}, {1, 3}, {2, NN}, {3, 7}, {5, 9}, {5, 10}};
const Rows kMain = {{1, 4}, {2, 1}, {3, 7}, {4, 0}, {NN, 1}, {5, 9}};
// At most one sub-query row per key.
const Rows kSub1 = {{1, 5}, {2, NN}, {3, 7}};
const Rows kMain1 = {{1, 5}, {2, 2}, {3, 8}, {4, 0}};

struct Case {
    const char* name;
    IdxLinkEjTest::Link link;
    bool single;   // the one-row-per-key data
    Texts want1;   // main rows arriving
    Texts want0;   // sub-query rows arriving
};

TEST_F(IdxLinkEjTest, EachKindInBothDirectionsOnOneAndThreeEjectors) {
    const Texts refused = {"E245"};
    std::vector<Case> cases = {
        {"EXISTS", {SUBLK_EXISTS}, false, {"1,4", "2,1", "3,7", "5,9"}, {"1,4", "2,1", "3,7", "5,9"}},
        {"NOT EXISTS", {SUBLK_NOT_EXISTS}, false, {"4,0", "N,1"}, refused},
        {"c > ANY v", {SUBLK_ANY, ROP_GT}, false, {"1,4"}, {"1,4"}},
        {"c = ANY v", {SUBLK_ANY, ROP_EQ}, false, {"3,7", "5,9"}, {"3,7", "5,9"}},
        // a NULL v makes the comparison UNKNOWN, so that row fails; no candidate passes
        {"c <> ALL v", {SUBLK_ALL, ROP_NE}, false, {"1,4", "4,0", "N,1"}, refused},
        {"UNIQUE", {SUBLK_UNIQUE}, false, {"2,1", "3,7", "4,0", "N,1"}, refused},
        {"value sub-query", {SUBLK_EXPR}, false, {}, {}},
        {"kind past 8", {12}, false, {}, {}},
        {"single row", {SUBLK_EXISTS_ONE}, true, {"1,5", "2,2", "3,8"}, {"1,5", "2,2", "3,8"}},
        // no row: a comparison with NULL
        {"c = (single row)", {SUBLK_COMPARE, ROP_EQ}, true, {"1,5"}, {"1,5"}},
        {"c > (single row)", {SUBLK_COMPARE, ROP_GT}, true, {"3,8"}, {"3,8"}},
        {"(c, k) = (single row)", {SUBLK_ROW, ROP_EQ, 2}, true, {"1,5"}, {"1,5"}},
        {"(c, k) >= (single row)", {SUBLK_ROW, ROP_GE, 2}, true, {"1,5", "3,8"}, {"1,5", "3,8"}},
        {"unknown operator", {SUBLK_ANY, 9}, true, {}, {}},
        {"EXISTS under a plan", {SUBLK_EXISTS, ROP_EQ, 1, false, true}, false, {"1,4", "2,1", "3,7", "5,9"},
         {"1,4", "2,1", "3,7", "5,9"}},
        // NOT IN needs the whole sub-query (its NULLs, whether it is empty)
        {"NOT IN", {SUBLK_ALL, ROP_NE, 1, true}, false, refused, refused},
    };
    for (int deg : {1, 3})
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " degree " + std::to_string(deg));
            const Rows& m = c.single ? kMain1 : kMain;
            const Rows& s = c.single ? kSub1 : kSub;
            if (!c.link.under_plan) {
                EXPECT_EQ(run(c.link, 0, deg, m, s).rows, c.want0);
            }
            EXPECT_EQ(run(c.link, 1, deg, m, s).rows, c.want1);
        }
}

TEST_F(IdxLinkEjTest, ASecondRowOfASingleRowKindIsAnError) {
    // key 1 has two sub-query rows, 3 then 5; only 5 equals c = 5. A single-row sub-query
    // that yields two rows is an error whatever they compare, whichever side arrives.
    Rows main = {{1, 5}};
    Rows sub = {{1, 3}, {1, 5}};
    for (int kind : {SUBLK_EXISTS_ONE, SUBLK_COMPARE, SUBLK_ROW})
        for (int dir : {0, 1}) {
            SCOPED_TRACE(std::to_string(kind) + " direction " + std::to_string(dir));
            EXPECT_EQ(run({kind, ROP_EQ, kind == SUBLK_ROW ? 2 : 1}, dir, 1, main, sub).rows, Texts{"E960"});
        }
}

TEST_F(IdxLinkEjTest, BatchesNoRowsAndErrors) {
    // 10,001 main rows: two batches, two probes; each matching row sent once
    Rows main;
    for (int i = 0; i < 10001; i++) main.push_back({i % 3, i});
    Run r = run({SUBLK_EXISTS}, 1, 1, main, {{1, 0}, {1, 1}, {1, 2}});
    EXPECT_EQ(r.rows.size(), 3334u);
    EXPECT_EQ(r.starts, (std::vector<std::vector<int>>{{10000, 1}}));
    // 10,001 sub-query rows of one key: all hashed first, one probe, the main row once
    Rows sub;
    for (int i = 0; i < 10001; i++) sub.push_back({7, i});
    r = run({SUBLK_EXISTS}, 0, 1, {{7, 1}, {8, 1}}, sub);
    EXPECT_EQ(r.rows, Texts{"7,1"});
    EXPECT_EQ(r.starts, (std::vector<std::vector<int>>{{10001}}));
    // nothing arrives: only the end, the index never probed
    for (int dir : {0, 1}) {
        r = run({SUBLK_EXISTS}, dir, 1, dir ? Rows{} : kMain, dir ? kSub : Rows{});
        EXPECT_TRUE(r.rows.empty());
        EXPECT_EQ(r.starts, (std::vector<std::vector<int>>{{}}));
    }
    // a producer's error ends the run
    EXPECT_EQ(run({SUBLK_EXISTS}, 1, 1, kMain, kSub, 974).rows, Texts{"E974"});
}

}  // namespace
