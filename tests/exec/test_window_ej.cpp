// test_window_ej.cpp: the window ejector over rows from a test producer: partitions with
// ranks and a ROWS frame (sorted order, reset where the partition changes), a group
// without keys (arrival order), two groups (arrival order, group 0's values first), the
// filter on the output row, empty input, and errors ending the run (too few targets, a
// producer's error).
#include "ej_fixture.h"
#include "exec/window/window_ej.h"
#include "exec_test_util.h"
#include "window_test_util.h"

using namespace ejtest;
using wintest::Fn;
using wintest::Grp;

namespace {

struct WindowEjTest : EjTest {
    void SetUp() override {
        EjTest::SetUp();
        ensure_type_registry();
        start_pool(3);
    }
    // Runs a window ejector (step 5) over the rows of one producer; the rows it sends to
    // its consumer (step 6), `cols` columns each; the error number it ended with in *err.
    IntRows run(const IntRows& in, std::vector<Grp> gs, std::vector<Eval*> bases, Eval* filter, int cols,
                int* err = nullptr, int targets = -1, int producer_error = 0) {
        q = ej_new_query_id();
        auto* groups = static_cast<WindGrp*>(mc_alloc0(curr_mem(), sizeof(WindGrp) * gs.size()));
        int n = int(bases.size());
        for (size_t g = 0; g < gs.size(); g++) {
            groups[g] = wintest::build(gs[g]);
            n += groups[g].n_fun;
        }
        if (targets < 0) targets = n;
        auto one = units(1);
        auto* e = ej_new<WindowEj>(q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, targets, nullptr, filter,
                                   arr(bases), int(bases.size()), int(gs.size()), groups, 1);
        reg_ejector(e);  // started by the first message; the task destroys it
        auto* sink = keep(ej_new<Sink>(q, 6, 0, 1));
        auto* p = keep(ej_new<Feeder>(0, q, 4, 5, 0, 1, uint8_t(6), 0, 1, one.data(), 1 << 16, 0, nullptr, 0,
                                      nullptr, nullptr));
        feed_rows(p, in, producer_error == 0);
        if (producer_error) p->eject_error(3, producer_error);
        IntRows out;
        try {
            out = collect_rows(sink, cols);
        } catch (OMEx&) {
            if (err) *err = _curr_thd->err_no;
            else ADD_FAILURE() << "error " << _curr_thd->err_no;
            clear_error_slot();
        }
        return out;
    }
};

// (p, k, v): ties on k within p = 1 and p = 2
const IntRows kRows = {{1, 10, 100}, {2, 5, 101}, {1, 10, 102}, {1, 20, 103}, {2, 5, 104}, {2, 7, 105}};

TEST_F(WindowEjTest, GroupsPartitionsFramesAndOrder) {
    int count = wintest::aggr_no("COUNT", "TINYINT");
    // ROWS BETWEEN 1 PRECEDING AND CURRENT ROW
    Fn last_two{WIN_AGGR, 0, count, 1, 0, WFRAME_ROWS | WFRAME_BETWEEN | WFRAME_START_PREC | WFRAME_END_CUR};
    Grp ranked;
    ranked.part = {slot_col(0)};
    ranked.order = {{slot_col(1)}};
    ranked.args = {slot_col(1)};
    ranked.funs = {{WIN_ROW_NUMBER}, {WIN_RANK}, last_two};
    Grp plain;
    plain.funs = {{WIN_ROW_NUMBER}};
    Grp by_k_desc;
    by_k_desc.order = {{slot_col(1), -1}};
    by_k_desc.funs = {{WIN_ROW_NUMBER}};
    Grp count_p;
    count_p.part = {slot_col(0)};
    count_p.args = {slot_col(0)};
    count_p.funs = {{WIN_AGGR, 0, count}};

    struct Case {
        const char* name;
        std::vector<Grp> groups;
        Eval* filter;  // over the output row
        int cols;
        IntRows want;
    };
    std::vector<Case> cases = {
        {"partitioned and ordered: sorted order, functions reset at the new partition",
         {ranked},
         nullptr,
         4,
         {{1, 1, 1, 100}, {2, 1, 2, 102}, {3, 3, 2, 103}, {1, 1, 1, 101}, {2, 1, 2, 104}, {3, 3, 2, 105}}},
        {"no keys: arrival order, one partition",
         {plain},
         nullptr,
         2,
         {{1, 100}, {2, 101}, {3, 102}, {4, 103}, {5, 104}, {6, 105}}},
        {"two groups: arrival order, group 0 first, then the base",
         {by_k_desc, count_p},
         nullptr,
         3,
         {{2, 3, 100}, {5, 3, 101}, {3, 3, 102}, {1, 3, 103}, {6, 3, 104}, {4, 3, 105}}},
        {"filter on the output row",
         {ranked},
         exprtest::op(">", slot_col(0), exprtest::k_i4(2)),
         4,
         {{3, 3, 2, 103}, {3, 3, 2, 105}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(kRows, c.groups, {slot_col(2)}, c.filter, c.cols), c.want);
    }
    // no input: only the end
    EXPECT_TRUE(run({}, {ranked}, {slot_col(2)}, nullptr, 4).empty());
}

TEST_F(WindowEjTest, ErrorsEndTheRun) {
    Grp plain;
    plain.funs = {{WIN_ROW_NUMBER}};
    int err = 0;
    // one function and one base value need two target cells
    EXPECT_TRUE(run(kRows, {plain}, {slot_col(2)}, nullptr, 2, &err, 1).empty());
    EXPECT_EQ(err, 1138);
    err = 0;
    EXPECT_TRUE(run(kRows, {plain}, {slot_col(2)}, nullptr, 2, &err, -1, 1040).empty());
    EXPECT_EQ(err, 1040);
    // more target cells than values: the rest are NULL
    EXPECT_EQ(run({{1, 1, 7}}, {plain}, {slot_col(2)}, nullptr, 3, nullptr, 3), (IntRows{{1, 7, ej_null}}));
}

}  // namespace
