// test_window_spill.cpp: windows whose rows pass the work memory. The same windows over
// the same rows answer alike in memory and spilled: a table of cases over the functions
// and frames (ranks, NTILE, LEAD/LAG, FIRST/LAST_VALUE, ROWS and RANGE frames, aggregates
// over peers, DISTINCT, MEDIAN, LISTAGG, several groups, a group without keys), run with
// every row spilled and every partition on file, with partitions partly in memory, and
// over a larger input whose sorts spill runs under the real budget (a partition larger
// than the work memory read back by position). Spill files go at stop, on an error and on
// a cancel. The window ejector, which runs the same computation, spills alike.
#include <memory>
#include <random>

#include "core/containers/list.h"
#include "core/base/thd.h"
#include "ej_spill_fixture.h"
#include "exec/window/window.h"
#include "exec/window/window_ej.h"
#include "exec/window/window_test_hooks.h"
#include "mixed_source.h"
#include "types/registry.h"
#include "window_test_util.h"

using namespace exectest;
using namespace mixtest;
using ejtest::IntRows;
using ejtest::slot_col;
using exprtest::k_i8;
using namespace wintest;

namespace {

// An input of n rows (p, k, x, t, id): few partitions and keys, so ties and peers are
// many; NULLs in every column but id; texts longer than 8 bytes among short ones.
std::vector<MRow> make_rows(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<MRow> rows;
    for (int i = 0; i < n; i++) {
        auto pick = [&](int m) { return int(rng() % unsigned(m)); };
        MVal p = pick(10) == 0 ? MN : mi(pick(4));
        MVal k = pick(8) == 0 ? MN : mi(pick(10));
        MVal x = pick(6) == 0 ? MN : mn(std::to_string(pick(50) - 20) + "." + std::to_string(pick(4) * 25));
        MVal t = pick(7) == 0
                     ? MN
                     : (pick(2) ? mt("text-of-row-" + std::to_string(pick(30))) : mt("s" + std::to_string(pick(9))));
        rows.push_back({p, k, x, t, mi(i)});
    }
    return rows;
}

struct Case {
    const char* name;
    std::vector<WindGrp> groups;
    std::vector<TypeID> types;  // of the functions' values, group by group, then of id
};

struct WindowSpillTest : OpSpillFixture {
    std::unique_ptr<PlanBuild> pb;
    void SetUp() override {
        OpSpillFixture::SetUp();
        pb = std::make_unique<PlanBuild>();
    }
    void TearDown() override {
        window_share_for_test = 0;
        pb.reset();
        OpSpillFixture::TearDown();
    }

    static WindGrp built(const Grp& g) { return build(g); }

    // The cases over the source's columns.
    std::vector<Case> cases(MixSource* in) {
        Eval *p = col(in, 0), *k = col(in, 1), *x = col(in, 2, TYPE_NUM), *t = col(in, 3, TYPE_CHAR), *id = col(in, 4);
        int sum = aggr_no("SUM", "NUMERIC"), count = aggr_no("COUNT", "TINYINT"), avg = aggr_no("AVG", "NUMERIC");
        int max_t = aggr_no("MAX", "CHAR"), median = aggr_no("MEDIAN", "NUMERIC"), listagg = aggr_no("LISTAGG", "CHAR");
        std::vector<Case> out;

        Grp ranks;
        ranks.part = {p};
        ranks.order = {{k}};
        Fn ntile{WIN_NTILE};
        ntile.buckets = 3;
        ranks.funs = {{WIN_ROW_NUMBER}, {WIN_RANK}, {WIN_DENSE_RANK}, ntile};
        out.push_back({"ranks and NTILE", {built(ranks)}, {TYPE_I4, TYPE_I4, TYPE_I4, TYPE_I4}});

        Grp offs;
        offs.part = {p};
        offs.order = {{k, -1, true}};
        offs.args = {t, x};
        Fn lead{WIN_LEAD, 0};
        lead.dist = 2;
        lead.def = exprtest::cell_text("none");
        Fn lag{WIN_LAG, 1};
        Fn fv{WIN_FIRST_VALUE, 0, 0, -W, 0};
        Fn lv{WIN_LAST_VALUE, 0, 0, -W, W};
        offs.funs = {lead, lag, fv, lv};
        out.push_back(
            {"LEAD, LAG, FIRST_VALUE, LAST_VALUE", {built(offs)}, {TYPE_CHAR, TYPE_NUM, TYPE_CHAR, TYPE_CHAR}});

        Grp rows;
        rows.part = {p};
        rows.order = {{k}};
        rows.args = {x, t};
        Fn s21{WIN_AGGR, 0, sum, 2, 1, WFRAME_ROWS | WFRAME_BETWEEN | WFRAME_START_PREC | WFRAME_END_FOLL};
        Fn c35{WIN_AGGR, 0, count, -3, 5, WFRAME_ROWS | WFRAME_BETWEEN | WFRAME_START_FOLL | WFRAME_END_FOLL};
        Fn f2{WIN_FIRST_VALUE, 1, 0, 2, 0, WFRAME_ROWS | WFRAME_START_PREC};
        Fn mx{WIN_AGGR, 1, max_t, -W, 0, WFRAME_ROWS | WFRAME_START_UNB_PREC};
        Fn l3{WIN_LAST_VALUE, 0, 0, 0, 3, WFRAME_ROWS | WFRAME_BETWEEN | WFRAME_START_CUR | WFRAME_END_FOLL};
        rows.funs = {s21, c35, f2, mx, l3};
        out.push_back({"ROWS frames", {built(rows)}, {TYPE_NUM, TYPE_I8, TYPE_CHAR, TYPE_CHAR, TYPE_NUM}});

        // RANGE BETWEEN 2 PRECEDING AND 2 FOLLOWING on k descending (the planner keeps a
        // descending key's bound expressions exchanged), and CURRENT ROW over two keys
        Grp range;
        range.order = {{k, -1, false}};
        range.args = {x, id};
        int rflags = WFRAME_RANGE | WFRAME_BETWEEN | WFRAME_START_PREC | WFRAME_END_FOLL;
        Fn rc{WIN_AGGR, 0, count, 0, 0, rflags};
        Fn rf{WIN_FIRST_VALUE, 1, 0, 0, 0, rflags};
        for (Fn* f : {&rc, &rf}) {
            f->start_expr = op("-", k, k_i8(2));
            f->end_expr = op("+", k, k_i8(2));
        }
        range.funs = {rc, rf};
        Grp peers2;
        peers2.order = {{p, 1, true}, {k}};
        peers2.funs = {{WIN_AGGR, -1, count, 0, 0, WFRAME_RANGE | WFRAME_BETWEEN | WFRAME_START_CUR | WFRAME_END_CUR}};
        out.push_back({"RANGE frames", {built(range), built(peers2)}, {TYPE_I8, TYPE_I8, TYPE_I8}});

        Grp aggs;
        aggs.part = {p};
        aggs.order = {{k}};
        aggs.args = {x, t};
        Fn ps{WIN_AGGR, 0, sum, -W, 0};
        ps.peer = true;
        Fn pa{WIN_AGGR, 0, avg, -W, 0};
        pa.peer = true;
        Fn la{WIN_AGGR, 1, listagg, 2, 0, WFRAME_ROWS | WFRAME_BETWEEN | WFRAME_START_PREC | WFRAME_END_CUR};
        aggs.funs = {ps, pa, la};
        WindGrp aggs_b = built(aggs);
        aggs_b.funs[2].const_args = lappend(nullptr, exprtest::k_text("-"));
        Grp coll;
        coll.part = {p};
        coll.args = {x};
        Fn cd{WIN_AGGR, 0, count};
        cd.distinct = true;
        coll.funs = {cd, {WIN_AGGR, 0, median}};
        out.push_back({"aggregates over peers, DISTINCT, MEDIAN, LISTAGG",
                       {aggs_b, built(coll)},
                       {TYPE_NUM, TYPE_NUM, TYPE_CHAR, TYPE_I8, TYPE_NUM}});

        Grp g1;
        g1.part = {p};
        g1.order = {{k}};
        g1.args = {x};
        Fn g1s{WIN_AGGR, 0, sum, -W, 0};
        g1s.peer = true;
        g1.funs = {{WIN_ROW_NUMBER}, g1s};
        Grp g2;
        g2.order = {{t, -1}};
        g2.args = {id};
        g2.funs = {{WIN_RANK}, {WIN_LAG, 0}};
        Grp g3;
        g3.funs = {{WIN_ROW_NUMBER}, {WIN_AGGR, -1, count}};
        out.push_back({"three groups",
                       {built(g1), built(g2), built(g3)},
                       {TYPE_I4, TYPE_NUM, TYPE_I4, TYPE_I8, TYPE_I4, TYPE_I8}});

        Grp nokeys;
        nokeys.args = {id, x};
        nokeys.funs = {{WIN_ROW_NUMBER},
                       {WIN_LEAD, 0},
                       {WIN_AGGR, 1, sum, 1, 1, WFRAME_ROWS | WFRAME_BETWEEN | WFRAME_START_PREC | WFRAME_END_FOLL}};
        out.push_back({"a group without keys", {built(nokeys)}, {TYPE_I4, TYPE_I8, TYPE_NUM}});

        Grp whole;
        whole.order = {{k}, {t}};
        whole.args = {t};
        whole.funs = {{WIN_ROW_NUMBER}, {WIN_DENSE_RANK}, {WIN_LAG, 0}};
        out.push_back({"one partition of every row", {built(whole)}, {TYPE_I4, TYPE_I4, TYPE_CHAR}});
        for (Case& c : out) c.types.push_back(TYPE_I8);
        return out;
    }

    // The window's rows with the work memory at `share` bytes (0: the real budget); *spilled:
    // whether spill files or work memory were held while the rows were read out. The
    // pass-through values: column 4 unless given (c.types ends with their types).
    std::vector<std::string> run(MixSource* in, Case& c, int64_t share, bool* spilled = nullptr,
                                 std::vector<Eval*> pass = {}) {
        window_share_for_test = share;
        if (pass.empty()) pass = {col(in, 4)};
        auto* groups = static_cast<WindGrp*>(mc_alloc0(curr_mem(), sizeof(WindGrp) * c.groups.size()));
        int cols = int(pass.size());
        for (size_t g = 0; g < c.groups.size(); g++) {
            groups[g] = c.groups[g];
            cols += groups[g].n_fun;
        }
        Window w(in, int(pass.size()), mixtest::arr(pass), int(c.groups.size()), groups, cols, nullptr);
        char* ws = new_ws(pb->done());
        std::vector<std::string> out;
        w.init(ws);
        EXPECT_TRUE(w.begin(ws));
        if (spilled) *spilled = thread_resources() > 0;
        while (w.next(ws)) out.push_back(out_row(&w, ws, c.types));
        w.stop(ws);
        EXPECT_EQ(thread_resources(), 0) << c.name << ": stop leaves spill files or work memory";
        w.clean(ws);
        window_share_for_test = 0;
        return out;
    }
};

constexpr int64_t IN_MEMORY = int64_t(1) << 40;

TEST_F(WindowSpillTest, SpilledRunsAnswerAsInMemory) {
    MixSource in(5, make_rows(300, 11));
    for (Case& c : cases(&in)) {
        std::vector<std::string> want = run(&in, c, IN_MEMORY);
        ASSERT_EQ(want.size(), 300u) << c.name;
        // every row spilled, every partition on its file; partitions partly in memory
        for (int64_t share : {int64_t(1), int64_t(4096)}) {
            bool spilled = false;
            EXPECT_EQ(run(&in, c, share, &spilled), want) << c.name << ", share " << share;
            EXPECT_TRUE(spilled) << c.name;
        }
    }
}

// Under the real budget (one 256 KB block a sort): the sorts spill runs and merge them,
// and partitions of thousands of rows are read back from their files by position.
TEST_F(WindowSpillTest, LargeInputsSpillUnderTheWorkMemory) {
    refuse_sga_after(1);
    MixSource in(5, make_rows(30000, 5));
    for (Case& c : cases(&in)) {
        std::vector<std::string> want = run(&in, c, IN_MEMORY);
        bool spilled = false;
        EXPECT_EQ(run(&in, c, 0, &spilled), want) << c.name;
        EXPECT_TRUE(spilled) << c.name;
    }
}

// Rows whose values together pass the sort's row limit, each part within what the rows in
// memory hold (two 25,000-byte texts passed through, a 25,000-byte argument, a second group
// with one of its own), spill: their long values go to a file of their own and come back
// where they are given out or become a group's own expression (ERR_REC_LEN before).
TEST_F(WindowSpillTest, RowsWiderThanASortRowSpillAsInMemory) {
    std::vector<MRow> rows;
    auto wide = [](char c, int i) { return mt(std::string(25000, c) + std::to_string(i)); };
    for (int i = 0; i < 40; i++) rows.push_back({mi(i % 3), mi(i % 7), wide('a', i), wide('b', i), wide('c', i), mi(i)});
    MixSource in(6, rows);
    Eval *p = col(&in, 0), *k = col(&in, 1), *a = col(&in, 2, TYPE_CHAR), *b = col(&in, 3, TYPE_CHAR),
         *c = col(&in, 4, TYPE_CHAR), *id = col(&in, 5);
    Grp first;
    first.part = {p};
    first.order = {{k}};
    first.args = {c};
    first.funs = {{WIN_ROW_NUMBER}, {WIN_FIRST_VALUE, 0, 0, -W, 0, WFRAME_ROWS | WFRAME_START_UNB_PREC}};
    Grp second;
    second.order = {{id, -1}};
    second.args = {b};
    second.funs = {{WIN_LAG, 0}};
    std::vector<Case> cases = {
        {"one group", {built(first)}, {TYPE_I4, TYPE_CHAR, TYPE_CHAR, TYPE_CHAR, TYPE_I8}},
        {"two groups", {built(first), built(second)}, {TYPE_I4, TYPE_CHAR, TYPE_CHAR, TYPE_CHAR, TYPE_CHAR, TYPE_I8}},
    };
    for (Case& cs : cases) {
        std::vector<Eval*> pass = {a, b, id};
        std::vector<std::string> want = run(&in, cs, IN_MEMORY, nullptr, pass);
        ASSERT_EQ(want.size(), rows.size()) << cs.name;
        for (int64_t share : {int64_t(1), int64_t(200000)}) {
            bool spilled = false;
            EXPECT_EQ(run(&in, cs, share, &spilled, pass), want) << cs.name << ", share " << share;
            EXPECT_TRUE(spilled) << cs.name;
        }
    }
}

// The results of a run in memory count the bytes they hold: LISTAGGs over wide frames
// pass a share the rows alone stay well within, and the run goes on spilled from the group
// whose results passed it, answering as in memory (the results counted by an estimate, so
// nothing spilled and only "max_task_mem" ended such a run).
TEST_F(WindowSpillTest, ResultsPassingTheShareSpillTheRun) {
    std::vector<MRow> rows;
    for (int i = 0; i < 300; i++)
        rows.push_back({mi(i % 3), mi(i), mi(0), mt(std::string(100, char('a' + i % 26))), mi(i)});
    MixSource in(5, rows);
    Eval *p = col(&in, 0), *k = col(&in, 1), *t = col(&in, 3, TYPE_CHAR);
    int listagg = aggr_no("LISTAGG", "CHAR");
    auto lagg = [&](int preceding) {
        Fn f{WIN_AGGR, 0, listagg, preceding, 0, WFRAME_ROWS | WFRAME_BETWEEN | WFRAME_START_PREC | WFRAME_END_CUR};
        return f;
    };
    Grp wide;
    wide.part = {p};
    wide.order = {{k}};
    wide.args = {t};
    wide.funs = {lagg(60)};
    WindGrp wide_b = built(wide);
    wide_b.funs[0].const_args = lappend(nullptr, exprtest::k_text(","));
    Grp small;
    small.order = {{k, -1}};
    small.funs = {{WIN_ROW_NUMBER}, {WIN_RANK}};
    std::vector<Case> cases = {
        {"one group", {wide_b}, {TYPE_CHAR, TYPE_I8}},
        {"the first of two groups", {wide_b, built(small)}, {TYPE_CHAR, TYPE_I4, TYPE_I4, TYPE_I8}},
        {"the second of two groups", {built(small), wide_b}, {TYPE_I4, TYPE_I4, TYPE_CHAR, TYPE_I8}},
    };
    for (Case& c : cases) {
        std::vector<std::string> want = run(&in, c, IN_MEMORY);
        ASSERT_EQ(want.size(), rows.size()) << c.name;
        // the rows take some 60 KB, the results over 1.5 MB
        bool spilled = false;
        EXPECT_EQ(run(&in, c, 256 * 1024, &spilled), want) << c.name;
        EXPECT_TRUE(spilled) << c.name;
    }
}

// An error while a spilled run computes (a NULL RANGE offset), raised in begin with two
// groups and in next with one, stops the operator and drops its spill files; so does a
// cancel while the input is read or the rows are read out.
TEST_F(WindowSpillTest, ErrorsAndCancelsDropTheSpillFiles) {
    MixSource in(5, make_rows(300, 3));
    Eval* k = col(&in, 1);
    Grp bad;
    bad.order = {{k}};
    bad.args = {k};
    Fn f{WIN_AGGR, 0, aggr_no("COUNT", "TINYINT"),
         0,        0, WFRAME_RANGE | WFRAME_BETWEEN | WFRAME_START_PREC | WFRAME_END_CUR};
    f.start_expr = op("-", k, exprtest::k_null(TYPE_I8));
    bad.funs = {f};
    Grp plain;
    plain.funs = {{WIN_ROW_NUMBER}};
    for (int n_groups : {1, 2}) {
        window_share_for_test = 1;
        WindGrp* groups = static_cast<WindGrp*>(mc_alloc0(curr_mem(), sizeof(WindGrp) * 2));
        groups[0] = build(bad);
        groups[1] = build(plain);
        Window w(&in, 0, nullptr, n_groups, groups, n_groups, nullptr);
        char* ws = new_ws(pb->done());
        w.init(ws);
        int err = raised_no([&] {
            w.begin(ws);
            while (w.next(ws)) {}
        });
        EXPECT_EQ(err, ERR_WINDOW_5259) << n_groups;
        EXPECT_EQ(thread_resources(), 0) << n_groups;
        EXPECT_FALSE(w.next(ws));
        w.stop(ws);
        w.clean(ws);
    }

    Grp g;
    g.part = {col(&in, 0)};
    g.order = {{k}};
    g.funs = {{WIN_ROW_NUMBER}};
    WindGrp* groups = static_cast<WindGrp*>(mc_alloc0(curr_mem(), sizeof(WindGrp)));
    *groups = build(g);
    Window w(&in, 1, mixtest::arr({col(&in, 4)}), 1, groups, 2, nullptr);
    char* ws = new_ws(pb->done());
    w.init(ws);
    // while the input is read, after the run spilled
    in.on_next = [](int64_t pos) {
        if (pos == 200) _curr_thd->kill_flag = 101;
    };
    EXPECT_EQ(raised_no([&] { w.begin(ws); }), ERR_ABORT);
    EXPECT_EQ(thread_resources(), 0);
    in.on_next = nullptr;
    // while the rows are read out
    ASSERT_TRUE(w.begin(ws));
    ASSERT_TRUE(w.next(ws));
    ASSERT_GT(thread_resources(), 0);
    w.pause(ws);
    ASSERT_TRUE(w.next(ws));
    _curr_thd->kill_flag = 101;
    EXPECT_EQ(raised_no([&] { w.next(ws); }), ERR_ABORT);
    EXPECT_EQ(thread_resources(), 0);
    w.stop(ws);
    w.clean(ws);
}

// The ejector runs on the test thread, so that its spill files and work memory are this
// thread's and checked as left behind.
using WindowEjSpill = EjSpillTest;

TEST_F(WindowEjSpill, TheEjectorSpillsAsTheOperatorDoes) {
    eje_wind_num = 255;
    msg_data_size = 8192 - 200;  // the whole result waits in the sink's pipe
    IntRows in;
    for (int i = 0; i < 3000; i++) in.push_back({i % 7, (i * 37) % 100, i});
    Grp ranked;
    ranked.part = {slot_col(0)};
    ranked.order = {{slot_col(1)}};
    ranked.args = {slot_col(2)};
    ranked.funs = {{WIN_ROW_NUMBER},
                   {WIN_RANK},
                   {WIN_AGGR, 0, aggr_no("COUNT", "TINYINT"), 1, 0,
                    WFRAME_ROWS | WFRAME_BETWEEN | WFRAME_START_PREC | WFRAME_END_CUR},
                   {WIN_LAG, 0}};
    Grp by_k;
    by_k.order = {{slot_col(1), -1}};
    by_k.funs = {{WIN_ROW_NUMBER}};
    auto* groups = static_cast<WindGrp*>(mc_alloc0(curr_mem(), sizeof(WindGrp) * 2));
    groups[0] = build(ranked);
    groups[1] = build(by_k);
    const int cols = 6;
    auto run = [&](int64_t share) {
        window_share_for_test = share;
        uint64_t q = ej_new_query_id();
        auto one = units(1);
        auto* e = keep(ej_new<WindowEj>(q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, cols, nullptr, nullptr,
                                        mixtest::arr({slot_col(2)}), 1, 2, groups, 1));
        e->running = 1;
        auto* sink = keep(ej_new<Sink>(q, 6, 0, 1));
        auto* p = keep(
            ej_new<Feeder>(0, q, 4, 5, 0, 1, uint8_t(6), 0, 1, one.data(), 1 << 16, 0, nullptr, 0, nullptr, nullptr));
        Runner w;
        w.start([&] { ejtest::feed_rows(p, in); });
        try {
            e->execute(nullptr);
        } catch (OMEx&) {
            ADD_FAILURE() << _curr_thd->err_level << "/" << _curr_thd->err_no;
            clear_error_slot();
        }
        w.join();
        EXPECT_EQ(thread_resources(), 0) << share;
        window_share_for_test = 0;
        return collect_rows(sink, cols);
    };
    IntRows want = run(0);
    ASSERT_EQ(want.size(), in.size());
    // row 0 (p 0, k 0): first of its partition; the last but 29 of k descending
    EXPECT_EQ(want[0], (std::vector<int64_t>{1, 1, 1, ejtest::ej_null, 2971, 0}));
    EXPECT_EQ(run(1), want);
}

}  // namespace
