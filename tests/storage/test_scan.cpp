// test_scan.cpp: the row-source root: the defaults of a source that overrides nothing,
// the workspace reservation of nested and failed plan builds, and one plan run by two
// interleaved executions, each in its own workspace, with stop and clean safe to repeat.
#include <gtest/gtest.h>

#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/scan/scan.h"
#include "types/value.h"

namespace {

struct Plain : Scan {
    Plain() : Scan(900, 0, 0) {}
};
struct PlainTab : TabScan {
    PlainTab() : TabScan(TAG_USEQ_SCAN, 0, 0) {}
};

// Counts 1..n into its one column; its position lives in the workspace, after the header.
struct Counter : Scan {
    struct State {
        ScanState h;
        int64_t pos;
        int64_t* held;  // taken by begin, released by stop
    };
    int64_t n;
    explicit Counter(int64_t n_) : Scan(901, 1, sizeof(State)), n(n_) {}
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }
    void init(char* ws) override { scan_init_state(this, ws, sizeof(State)); }
    int begin(char* ws) override {
        st(ws)->pos = 0;
        st(ws)->held = static_cast<int64_t*>(mc_alloc0(curr_mem(), 64));
        return n > 0;
    }
    int next(char* ws) override {
        State* s = st(ws);
        if (s->pos >= n) return 0;
        s->h.n_rows++;
        OMVar* c = &s->h.row[0];
        var_set_fixed(c, 8);
        c->val.i8 = ++s->pos;
        return 1;
    }
    void stop(char* ws) override {
        if (st(ws)->held) mc_free(st(ws)->held);
        st(ws)->held = nullptr;
    }
    void clean(char* ws) override { scan_free_row(this, ws); }
};

char* new_ws(int64_t len) { return static_cast<char*>(mc_alloc0(curr_mem(), size_t(len))); }

TEST(ScanRoot, SourceOverridingNothing) {
    PlanBuild pb;
    Plain p;
    PlainTab t;
    char* ws = new_ws(pb.done());
    p.init(ws);
    EXPECT_EQ(p.begin(ws), 0);
    EXPECT_EQ(p.next(ws), 0);
    EXPECT_EQ(p.marked(ws), 0);
    p.mark(ws), p.label(ws), p.rewind(ws), p.pause(ws), p.stop(ws), p.clean(ws);
    EXPECT_EQ(p.run(ws, 7, 0, nullptr, 1, 0, 6, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(p.is_tab_scan());
    EXPECT_EQ(p.get_matched(ws), 0);
    EXPECT_TRUE(t.is_tab_scan());
    EXPECT_EQ(t.isdel(ws), 0);
    EXPECT_EQ(t.tag, TAG_USEQ_SCAN);
    // Each source holds at least the header, at distinct offsets.
    EXPECT_EQ(p.state_off, 0);
    EXPECT_EQ(t.state_off, int(sizeof(ScanState)));
    EXPECT_EQ(pb.done(), 2 * int64_t(sizeof(ScanState)));
}

TEST(ScanRoot, NestedAndFailedBuildsKeepOuterOffsets) {
    const int S = sizeof(Counter::State);
    Thd* t = _curr_thd;
    t->ws_len = 99;  // whatever an enclosing build had counted
    {
        PlanBuild outer;
        Counter a(1);
        int64_t inner_len = 0;
        {
            PlanBuild inner;
            Counter x(1), y(1);
            EXPECT_EQ(x.state_off, 0);
            EXPECT_EQ(y.state_off, S);
            inner_len = inner.done();
        }
        EXPECT_EQ(inner_len, 2 * S);
        Counter b(1);
        EXPECT_EQ(a.state_off, 0);
        EXPECT_EQ(b.state_off, S);  // continues where the outer build stopped
        // A build that raises half way puts the counter back too.
        try {
            PlanBuild failing;
            Counter z(1);
            om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        } catch (OMEx&) {}
        clear_error_slot();
        Counter c(1);
        EXPECT_EQ(c.state_off, 2 * S);
        EXPECT_EQ(outer.done(), 3 * S);
    }
    EXPECT_EQ(t->ws_len, 99);
    t->ws_len = 0;
}

TEST(ScanRoot, InterleavedExecutionsOfOnePlan) {
    PlanBuild pb;
    Counter plan(3);
    char* w1 = new_ws(pb.done());
    char* w2 = new_ws(pb.done());
    plan.init(w1);
    plan.init(w2);
    ASSERT_TRUE(plan.begin(w1));
    ASSERT_TRUE(plan.begin(w2));
    std::vector<int64_t> r1, r2;
    for (int i = 0; i < 4; i++) {
        if (plan.next(w1)) r1.push_back(plan.state(w1)->row[0].val.i8);
        if (i % 2 == 0 && plan.next(w2)) r2.push_back(plan.state(w2)->row[0].val.i8);
    }
    while (plan.next(w2)) r2.push_back(plan.state(w2)->row[0].val.i8);
    EXPECT_EQ(r1, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(r2, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(plan.state(w1)->n_rows, 3);
    // A further pass over the same workspace, then stop and clean twice: nothing twice.
    plan.stop(w1);
    ASSERT_TRUE(plan.begin(w1));
    EXPECT_EQ(plan.next(w1), 1);
    for (char* w : {w1, w2}) {
        plan.stop(w), plan.stop(w);
        plan.clean(w), plan.clean(w);
        EXPECT_EQ(plan.state(w)->row, nullptr);
    }
}

TEST(ScanRoot, OutputExpressionsRefusedUntilInstalled) {
    PlanBuild pb;
    Counter c(1);
    Eval* none = nullptr;
    c.targets = &none;
    char* ws = new_ws(pb.done());
    c.init(ws);
    auto saved = scan_compute_expr;
    scan_compute_expr = [](Eval*, OMVar* r, char*) {
        var_set_fixed(r, 8);
        r->val.i8 = 42;
    };
    c.eval_targets(ws);
    EXPECT_EQ(c.state(ws)->row[0].val.i8, 42);
    scan_compute_expr = saved;
    EXPECT_THROW(c.eval_targets(ws), OMEx);
    clear_error_slot();
    c.clean(ws);
}

}  // namespace
