// test_window.cpp: the window operator over small inputs: ranking and NTILE per partition,
// LEAD/LAG defaults, ROWS frames at partition ends and their offset errors, RANGE frames
// on a descending key with NULLs and over two keys, aggregates over peers, the output
// order of one and of two groups, comparator-equal keys, a whole first partition
// aggregated once, begin after stop, and a cancel.
#include "core/settings.h"
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "core/base/thd.h"
#include "exec/order/row_order.h"
#include "exec/window/window.h"
#include "exec/window/window_test_hooks.h"
#include "mixed_source.h"
#include "core/containers/list.h"
#include "spill_fixture.h"
#include "types/registry.h"
#include "window_test_util.h"

using namespace exectest;
using namespace mixtest;
using exprtest::k_i8;
using namespace wintest;

namespace {

struct WindowTest : OpSpillFixture {
    // Every source and operator of a test takes its workspace from one plan build.
    std::unique_ptr<PlanBuild> pb;
    void SetUp() override {
        OpSpillFixture::SetUp();
        pb = std::make_unique<PlanBuild>();
    }
    void TearDown() override {
        pb.reset();
        OpSpillFixture::TearDown();
    }
    // Runs a Window with the groups over the rows; pass-through: the given columns.
    std::vector<std::string> run(MixSource* in, std::vector<Grp> gs, std::vector<TypeID> types,
                                 std::vector<Eval*> pass = {}) {
        WindGrp* groups = static_cast<WindGrp*>(mc_alloc0(curr_mem(), sizeof(WindGrp) * gs.size()));
        int cols = int(pass.size());
        for (size_t g = 0; g < gs.size(); g++) {
            groups[g] = build(gs[g]);
            cols += groups[g].n_fun;
        }
        Window w(in, int(pass.size()), arr(pass), int(gs.size()), groups, cols, nullptr);
        return run_all(&w, pb->done(), types);
    }
};

TEST_F(WindowTest, RankingRestartsPerPartitionAndNtileSplitsRows) {
    // (p, k): ties on k; RANK and DENSE_RANK restart in each partition
    MixSource in(2,
                 {{mi(1), mi(10)}, {mi(2), mi(5)}, {mi(1), mi(10)}, {mi(1), mi(20)}, {mi(2), mi(5)}, {mi(2), mi(7)}});
    Grp g;
    g.part = {col(&in, 0)};
    g.order = {{col(&in, 1)}};
    g.args = {col(&in, 1)};
    g.funs = {{WIN_ROW_NUMBER}, {WIN_RANK}, {WIN_DENSE_RANK}, {WIN_LAST_VALUE, 0}};
    EXPECT_EQ(run(&in, {g}, {TYPE_I4, TYPE_I4, TYPE_I4, TYPE_I8}),
              (std::vector<std::string>{"1,1,1,20", "2,1,1,20", "3,3,2,20", "1,1,1,7", "2,1,1,7", "3,3,2,7"}));

    // NTILE(4) over 10 rows: 3, 3, 2, 2; NTILE(5) over 3 rows: 1, 2, 3
    std::vector<MRow> ten;
    for (int i = 0; i < 10; i++) ten.push_back({mi(i < 3 ? 1 : 2), mi(i)});
    MixSource in10(2, ten);
    Grp n4;
    n4.order = {{col(&in10, 1)}};
    n4.funs = {{WIN_NTILE}};
    n4.funs[0].buckets = 4;
    EXPECT_EQ(run(&in10, {n4}, {TYPE_I4}),
              (std::vector<std::string>{"1", "1", "1", "2", "2", "2", "3", "3", "4", "4"}));
    Grp n5;
    n5.part = {col(&in10, 0)};
    n5.order = {{col(&in10, 1)}};
    n5.funs = {{WIN_NTILE}};
    n5.funs[0].buckets = 5;
    EXPECT_EQ(run(&in10, {n5}, {TYPE_I4}),
              (std::vector<std::string>{"1", "2", "3", "1", "1", "2", "2", "3", "4", "5"}));
}

TEST_F(WindowTest, LeadLagAndGroupOrder) {
    MixSource in(2, {{mi(3), mt("c")}, {mi(1), mt("a")}, {mi(4), mt("d")}, {mi(2), mt("b")}});
    // LEAD(x, 2, 'none') and LAG(x) without default, one group: rows in the key's order
    Grp g;
    g.order = {{col(&in, 0)}};
    g.args = {col(&in, 1, TYPE_CHAR)};
    Fn lead{WIN_LEAD, 0};
    lead.dist = 2;
    lead.def = exprtest::cell_text("none");
    g.funs = {lead, {WIN_LAG, 0}};
    EXPECT_EQ(run(&in, {g}, {TYPE_CHAR, TYPE_CHAR, TYPE_I8}, {col(&in, 0)}),
              (std::vector<std::string>{"c,N,1", "d,a,2", "none,b,3", "none,c,4"}));
    // two groups (by x descending, and without keys): rows in input order
    Grp by_desc;
    by_desc.order = {{col(&in, 1, TYPE_CHAR), -1}};
    by_desc.funs = {{WIN_ROW_NUMBER}};
    Grp whole;
    whole.funs = {{WIN_ROW_NUMBER}};
    EXPECT_EQ(run(&in, {by_desc, whole}, {TYPE_I4, TYPE_I4, TYPE_I8}, {col(&in, 0)}),
              (std::vector<std::string>{"2,1,3", "4,2,1", "1,3,4", "3,4,2"}));
    // an empty input: no rows
    MixSource none(2, {});
    EXPECT_TRUE(run(&none, {g}, {TYPE_CHAR, TYPE_CHAR}).empty());
}

TEST_F(WindowTest, RowsFramesAtPartitionEnds) {
    int count = aggr_no("COUNT", "TINYINT");
    MixSource in(2, {{mi(1), mi(1)},
                     {mi(1), mi(2)},
                     {mi(1), mi(3)},
                     {mi(1), mi(4)},
                     {mi(1), mi(5)},
                     {mi(1), mi(6)},
                     {mi(1), mi(7)}});
    // ROWS BETWEEN 3 FOLLOWING AND 5 FOLLOWING: empty near the end (FIRST/LAST NULL, COUNT 0)
    Grp g;
    g.order = {{col(&in, 1)}};
    g.args = {col(&in, 1)};
    int flags = WFRAME_ROWS | WFRAME_BETWEEN | WFRAME_START_FOLL | WFRAME_END_FOLL;
    Fn fv{WIN_FIRST_VALUE, 0, 0, -3, 5, flags};
    Fn lv{WIN_LAST_VALUE, 0, 0, -3, 5, flags};
    Fn cnt{WIN_AGGR, 0, count, -3, 5, flags};
    // ROWS 2 PRECEDING: from two rows back, never before the partition's first row
    Fn p2{WIN_FIRST_VALUE, 0, 0, 2, 0, WFRAME_ROWS | WFRAME_START_PREC};
    g.funs = {fv, lv, cnt, p2};
    EXPECT_EQ(run(&in, {g}, {TYPE_I8, TYPE_I8, TYPE_I8, TYPE_I8}),
              (std::vector<std::string>{"4,6,3,1", "5,7,3,1", "6,7,2,1", "7,7,1,2", "N,N,0,3", "N,N,0,4", "N,N,0,5"}));
}

TEST_F(WindowTest, RowsOffsetsAreChecked) {
    OMVar v{};
    EXPECT_EQ(raised_no([&] { get_rows_offset(TYPE_I8, v); }), ERR_WINDOW_5259);  // NULL
    var_set_i8(&v, 4);
    EXPECT_EQ(raised_no([&] { get_rows_offset(TYPE_NULL, v); }), ERR_WINDOW_5259);
    EXPECT_EQ(get_rows_offset(TYPE_I8, v), 4);
    var_set_i8(&v, -1);
    EXPECT_EQ(raised_no([&] { get_rows_offset(TYPE_I8, v); }), ERR_WINDOW_5258);
    var_set_i8(&v, 2147483648LL);
    EXPECT_EQ(raised_no([&] { get_rows_offset(TYPE_I8, v); }), ERR_BAD_WINDOW_RANGE);
    var_set_i8(&v, 2147483647LL);
    EXPECT_EQ(get_rows_offset(TYPE_I8, v), 2147483647);
    struct Case {
        const char* num;
        int err;
        int32_t value;
    } nums[] = {{"1.5", ERR_BAD_WINDOW_RANGE, 0},
                {"3.000", 0, 3},
                {"-2", ERR_WINDOW_5258, 0},
                {"2147483648", ERR_BAD_WINDOW_RANGE, 0},
                {"99999999999999999999999", ERR_DATA_LEN, 0}};
    for (const Case& c : nums) {
        OMVar n = numtest::cell_num(c.num);
        int32_t got = 0;
        EXPECT_EQ(raised_no([&] { got = get_rows_offset(TYPE_NUM, n); }), c.err) << c.num;
        if (!c.err) {
            EXPECT_EQ(got, c.value) << c.num;
        }
        var_clear(&n);
    }
    OMVar d{};
    var_set_fixed(&d, 8);
    d.val.r8 = 2.5;
    EXPECT_EQ(raised_no([&] { get_rows_offset(TYPE_R8, d); }), ERR_BAD_WINDOW_RANGE);
    d.val.r8 = 2.0;
    EXPECT_EQ(get_rows_offset(TYPE_R8, d), 2);
    OMVar t = exprtest::cell_text("2");
    EXPECT_EQ(raised_no([&] { get_rows_offset(TYPE_CHAR, t); }), ERR_BAD_WINDOW_RANGE);
    var_clear(&t);

    // an offset expression that is NULL stops the statement while begin computes the frames
    MixSource in(1, {{mi(1)}, {mi(2)}});
    Grp g;
    g.order = {{col(&in, 0)}};
    g.args = {col(&in, 0)};
    Fn f{WIN_FIRST_VALUE, 0, 0, 0, 0, WFRAME_ROWS | WFRAME_START_PREC};
    f.start_expr = exprtest::k_null(TYPE_I8);
    g.funs = {f};
    EXPECT_EQ(raised_no([&] { run(&in, {g}, {TYPE_I8}); }), ERR_WINDOW_5259);
}

TEST_F(WindowTest, RangeFramesOnADescendingKeyAndOverTwoKeys) {
    int count = aggr_no("COUNT", "TINYINT");
    // k descending, NULLs last; RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING. The planner keeps a
    // descending key's bounds exchanged: the start expression k - 5, the end expression k + 5.
    MixSource in(
        2,
        {{mi(7), mi(1)}, {mi(1), mi(1)}, {MN, mi(1)}, {mi(20), mi(1)}, {mi(3), mi(1)}, {MN, mi(1)}, {mi(10), mi(1)}});
    Eval* k = col(&in, 0);
    Grp g;
    g.order = {{k, -1, false}};
    g.args = {k, col(&in, 1)};
    int flags = WFRAME_RANGE | WFRAME_BETWEEN | WFRAME_START_PREC | WFRAME_END_FOLL;
    Fn fv{WIN_FIRST_VALUE, 0, 0, 0, 0, flags};
    Fn lv{WIN_LAST_VALUE, 0, 0, 0, 0, flags};
    Fn cnt{WIN_AGGR, 1, count, 0, 0, flags};
    for (Fn* f : {&fv, &lv, &cnt}) {
        f->start_expr = op("-", k, k_i8(5));
        f->end_expr = op("+", k, k_i8(5));
    }
    g.funs = {fv, lv, cnt};
    EXPECT_EQ(
        run(&in, {g}, {TYPE_I8, TYPE_I8, TYPE_I8, TYPE_I8}, {k}),
        (std::vector<std::string>{"20,20,1,20", "10,7,2,10", "10,3,3,7", "7,1,3,3", "3,1,2,1", "N,N,2,N", "N,N,2,N"}));

    // RANGE BETWEEN CURRENT ROW AND CURRENT ROW over (a, b): the peers on both keys, also
    // when a is NULL
    MixSource two(2, {{mi(1), mi(1)}, {MN, mi(2)}, {mi(1), mi(2)}, {mi(1), mi(1)}, {MN, mi(2)}, {MN, mi(3)}});
    Grp t;
    t.order = {{col(&two, 0), 1, true}, {col(&two, 1)}};
    Fn peers{WIN_AGGR, -1, count, 0, 0, WFRAME_RANGE | WFRAME_BETWEEN | WFRAME_START_CUR | WFRAME_END_CUR};
    t.funs = {peers};
    EXPECT_EQ(run(&two, {t}, {TYPE_I8, TYPE_I8, TYPE_I8}, {col(&two, 0), col(&two, 1)}),
              (std::vector<std::string>{"2,N,2", "2,N,2", "1,N,3", "2,1,1", "2,1,1", "1,1,2"}));
}

// A boundary of another numeric type than the key: the range comparator of the pair.
TEST_F(WindowTest, RangeBoundaryOfAnotherType) {
    EXPECT_EQ(window_range_cmp(TYPE_I8, TYPE_I8), nullptr);
    EXPECT_EQ(window_range_cmp(TYPE_I8, TYPE_CHAR), nullptr);
    OMVar i4 = exprtest::cell_i4(3), i8 = exprtest::cell_i8(3), big = exprtest::cell_i8(INT64_MAX);
    OMVar n25 = exprtest::cell_num("2.5"), n3 = exprtest::cell_num("3.00"), r8 = exprtest::cell_r8(2.75);
    struct Case {
        TypeID kt;
        OMVar* k;
        TypeID bt;
        OMVar* b;
        int want;
    } cases[] = {{TYPE_I8, &i8, TYPE_I4, &i4, 0},  {TYPE_I4, &i4, TYPE_NUM, &n25, 1},
                 {TYPE_I8, &i8, TYPE_NUM, &n3, 0}, {TYPE_NUM, &n25, TYPE_I8, &i8, -1},
                 {TYPE_I8, &i8, TYPE_R8, &r8, 1},  {TYPE_R8, &r8, TYPE_NUM, &n25, 1},
                 {TYPE_I8, &big, TYPE_NUM, &n3, 1}};
    for (const Case& c : cases) {
        SortCmpFn f = window_range_cmp(c.kt, c.bt);
        ASSERT_NE(f, nullptr) << c.kt << "/" << c.bt;
        int got = f(var_data(c.k), int(var_len(c.k)), var_data(c.b), int(var_len(c.b)));
        EXPECT_EQ(got < 0 ? -1 : got > 0, c.want) << c.kt << "/" << c.bt;
    }
    for (OMVar* v : {&n25, &n3}) var_clear(v);

    // DATE, DATETIME and DATETIME WITH TIME ZONE among themselves: a DATE is its midnight,
    // DATE and DATETIME are wall clock in the server's zone (here 8 hours east), a zoned
    // value is its instant. Day 18262 is 2020-01-01.
    int saved_tz = g_sys_timez;
    g_sys_timez = 8 * 3600;
    const int64_t day = 86400000000LL, hour = 3600000000LL;
    int32_t d0 = 18262;
    int64_t dt_mid = d0 * day, dt_8h = d0 * day + 8 * hour;
    auto dtz = [](int64_t instant, int16_t zone) {
        std::string b(10, '\0');
        memcpy(&b[0], &instant, 8);
        memcpy(&b[8], &zone, 2);
        return b;
    };
    std::string z_mid_local = dtz(d0 * day - 8 * hour, 480), z_mid_utc = dtz(d0 * day, 0);
    struct DCase {
        TypeID kt;
        const void* k;
        int kl;
        TypeID bt;
        const void* b;
        int bl;
        int want;
    } dcases[] = {
        {TYPE_DATE, &d0, 4, TYPE_DT, &dt_mid, 8, 0},  // midnight
        {TYPE_DATE, &d0, 4, TYPE_DT, &dt_8h, 8, -1},
        {TYPE_DT, &dt_8h, 8, TYPE_DATE, &d0, 4, 1},
        {TYPE_DATE, &d0, 4, TYPE_DTZ, z_mid_local.data(), 10, 0},  // the same instant
        {TYPE_DATE, &d0, 4, TYPE_DTZ, z_mid_utc.data(), 10, -1},   // 8 hours later
        {TYPE_DT, &dt_8h, 8, TYPE_DTZ, z_mid_utc.data(), 10, 0},
        {TYPE_DTZ, z_mid_utc.data(), 10, TYPE_DT, &dt_mid, 8, 1},
        {TYPE_DTZ, z_mid_local.data(), 10, TYPE_DATE, &d0, 4, 0},
        {TYPE_DTZ, z_mid_local.data(), 10, TYPE_DT, nullptr, 0, -1},  // a missing bound sorts last
    };
    for (const DCase& c : dcases) {
        SortCmpFn f = window_range_cmp(c.kt, c.bt);
        ASSERT_NE(f, nullptr) << c.kt << "/" << c.bt;
        int got = f(c.k, c.kl, c.b, c.bl);
        EXPECT_EQ(got < 0 ? -1 : got > 0, c.want) << c.kt << "/" << c.bt;
    }
    g_sys_timez = saved_tz;
    EXPECT_EQ(window_range_cmp(TYPE_DATE, TYPE_I8), nullptr);
    EXPECT_EQ(window_range_cmp(TYPE_I4, TYPE_DT), nullptr);

    // RANGE BETWEEN 2.5 PRECEDING AND CURRENT ROW on a BIGINT key: the boundary
    // CAST(k AS NUMERIC) - 2.5 is NUMERIC
    int count = aggr_no("COUNT", "TINYINT");
    MixSource in(1, {{mi(1)}, {mi(2)}, {mi(3)}, {mi(4)}, {mi(6)}});
    Eval* k = col(&in, 0);
    Grp g;
    g.order = {{k}};
    g.args = {k};
    Fn cnt{WIN_AGGR, 0, count, 0, 0, WFRAME_RANGE | WFRAME_BETWEEN | WFRAME_START_PREC | WFRAME_END_CUR};
    cnt.start_expr = op("-", make_cast_node(curr_mem(), k, TYPE_I8, TYPE_NUM, -1), exprtest::k_num("2.5"));
    g.funs = {cnt};
    WindGrp* groups = static_cast<WindGrp*>(mc_alloc0(curr_mem(), sizeof(WindGrp)));
    *groups = build(g);
    groups->items->range_cmp = window_range_cmp(TYPE_I8, cnt.start_expr->type);
    Window w(&in, 1, arr({k}), 1, groups, 2, nullptr);
    EXPECT_EQ(run_all(&w, pb->done(), {TYPE_I8, TYPE_I8}),
              (std::vector<std::string>{"1,1", "2,2", "3,3", "3,4", "2,6"}));
}

TEST_F(WindowTest, AggregatesIncludePeersAndComparatorEqualKeysArePeers) {
    int sum = aggr_no("SUM", "NUMERIC");
    // SUM(x) OVER (ORDER BY k): the current row and all its peers; LAST_VALUE(x) the row's own
    MixSource in(2, {{mi(1), mn("1")}, {mi(2), mn("10")}, {mi(2), mn("100")}, {mi(3), mn("1000")}});
    Grp g;
    g.order = {{col(&in, 0)}};
    g.args = {col(&in, 1, TYPE_NUM)};
    Fn s{WIN_AGGR, 0, sum, -W, 0};
    s.peer = true;
    Fn lv{WIN_LAST_VALUE, 0, 0, -W, 0};
    g.funs = {s, lv};
    EXPECT_EQ(run(&in, {g}, {TYPE_NUM, TYPE_NUM}), (std::vector<std::string>{"1,1", "111,10", "111,100", "1111,1000"}));

    // NUMERIC 1.0 and 1.00 are equal: one partition, and peers for RANK
    MixSource nums(2, {{mn("1.0"), mn("2.0")}, {mn("1.00"), mn("2.00")}, {mn("2"), mn("5")}});
    Grp r;
    r.part = {col(&nums, 0, TYPE_NUM)};
    r.order = {{col(&nums, 1, TYPE_NUM)}};
    r.funs = {{WIN_ROW_NUMBER}, {WIN_RANK}, {WIN_DENSE_RANK}};
    EXPECT_EQ(run(&nums, {r}, {TYPE_I4, TYPE_I4, TYPE_I4}), (std::vector<std::string>{"1,1,1", "2,1,1", "1,1,1"}));
}

// SUM(x) OVER (ORDER BY k) over large groups of peers: each row's frame ends at its
// group's last row, found once per group. Three keys over 120,000 rows compared each
// row's peers afresh (2.4 billion comparisons, 40 s); now they take a fraction of a second.
TEST_F(WindowTest, LargeGroupsOfPeersAreFramedOnce) {
    int sum = aggr_no("SUM", "NUMERIC");
    std::vector<celltest::CellRow> rows;
    const int n = 120000;
    for (int i = 0; i < n; i++) rows.push_back({mi(i % 3), mn("1")});
    MixSource in(2, rows);
    Grp g;
    g.order = {{col(&in, 0)}};
    g.args = {col(&in, 1, TYPE_NUM)};
    Fn s{WIN_AGGR, 0, sum, -W, 0};
    s.peer = true;
    g.funs = {s};
    window_share_for_test = int64_t(1) << 40;  // in memory, as the rows would be on a server
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> out = run(&in, {g}, {TYPE_NUM});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    window_share_for_test = 0;
    ASSERT_EQ(out.size(), size_t(n));
    // every row of group k sums its own group and those before: 40,000 (k + 1)
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out.front(), "120000");
    EXPECT_EQ(out.back(), "80000");
    EXPECT_EQ(std::count(out.begin(), out.end(), "40000"), n / 3);
    EXPECT_LT(secs, 10.0);
}

// A frame that stays the same from row to row is aggregated once, also in the first
// partition, whose frames begin at row 0: COUNT(DISTINCT x) and MEDIAN(x) over a whole
// partition of 8,000 rows were aggregated afresh on every row (64 million values, half a
// minute), and take a fraction of a second.
TEST_F(WindowTest, AWholeFirstPartitionIsAggregatedOnce) {
    std::vector<MRow> rows;
    const int n = 8000;
    for (int i = 0; i < n; i++) rows.push_back({mi(i < n - 2 ? 1 : 2), mn(std::to_string(i % 100))});
    MixSource in(2, rows);
    Grp g;
    g.part = {col(&in, 0)};
    g.args = {col(&in, 1, TYPE_NUM)};
    Fn cnt{WIN_AGGR, 0, aggr_no("COUNT", "TINYINT")};
    cnt.distinct = true;
    g.funs = {cnt, {WIN_AGGR, 0, aggr_no("MEDIAN", "NUMERIC")}};
    window_share_for_test = int64_t(1) << 40;  // in memory, as the rows would be on a server
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> out = run(&in, {g}, {TYPE_I8, TYPE_NUM});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    window_share_for_test = 0;
    ASSERT_EQ(out.size(), size_t(n));
    EXPECT_EQ(std::count(out.begin(), out.end(), "100,49"), n - 2) << out.front();
    EXPECT_EQ(out.back(), "2,98.5");
    EXPECT_LT(secs, 5.0);
}

// Frame aggregates through their collections: COUNT(DISTINCT x) and MEDIAN(x) over the
// partition (NULLs skipped), and LISTAGG(t, '-') with its separator over a running frame.
TEST_F(WindowTest, DistinctMedianAndListaggOverFrames) {
    MixSource in(3, {{mi(1), mn("1"), mt("a")},
                     {mi(2), mn("5"), mt("d")},
                     {mi(1), mn("1.0"), mt("b")},
                     {mi(2), mn("7"), mt("e")},
                     {mi(1), mn("2"), mt("c")},
                     {mi(2), MN, MN}});
    Grp g;
    g.part = {col(&in, 0)};
    g.args = {col(&in, 1, TYPE_NUM), col(&in, 2, TYPE_CHAR)};
    Fn cnt{WIN_AGGR, 0, aggr_no("COUNT", "TINYINT")};
    cnt.distinct = true;
    Fn med{WIN_AGGR, 0, aggr_no("MEDIAN", "NUMERIC")};
    Fn agg{WIN_AGGR, 1, aggr_no("LISTAGG", "CHAR"), -W, 0};
    g.funs = {cnt, med, agg};
    WindGrp* groups = static_cast<WindGrp*>(mc_alloc0(curr_mem(), sizeof(WindGrp)));
    *groups = build(g);
    groups->funs[2].const_args = lappend(nullptr, exprtest::k_text("-"));
    Window w(&in, 1, arr({col(&in, 0)}), 1, groups, 4, nullptr);
    EXPECT_EQ(run_all(&w, pb->done(), {TYPE_I8, TYPE_NUM, TYPE_CHAR, TYPE_I8}),
              (std::vector<std::string>{"2,1,a,1", "2,1,a-b,1", "2,1,a-b-c,1", "2,6,d,2", "2,6,d-e,2", "2,6,d-e,2"}));
}

// The group sort over three keys: a text partition key (values longer than 8 bytes that
// share their first 8), b descending with NULLs first, c ascending with NULLs last (read
// from the rows, past the keys the sort copies out); ties keep input order. The rows come
// out in the order a reference sort of the same keys gives.
TEST_F(WindowTest, GroupSortOrdersByEveryKey) {
    std::vector<MRow> rows = {
        {mi(0), mt("prefix-ab2"), mi(1), mi(5)},
        {mi(1), mt("prefix-ab1"), MN, mi(2)},
        {mi(2), mt("prefix-ab2"), mi(3), MN},
        {mi(3), MN, mi(1), mi(1)},
        {mi(4), mt("prefix-ab1"), mi(1), mi(9)},
        {mi(5), mt("prefix-ab2"), mi(1), mi(5)},
        {mi(6), mt("short"), MN, MN},
        {mi(7), mt("prefix-ab1"), MN, mi(1)},
        {mi(8), mt("prefix-ab2"), mi(3), mi(4)},
        {mi(9), MN, MN, mi(0)},
        {mi(10), mt("prefix-ab1"), mi(1), MN},
        {mi(11), mt("short"), MN, MN},
    };
    MixSource in(4, rows);
    Grp g;
    g.part = {col(&in, 1, TYPE_CHAR)};
    g.order = {{col(&in, 2), -1, true}, {col(&in, 3)}};
    g.funs = {{WIN_ROW_NUMBER}};
    std::vector<std::string> got = run(&in, {g}, {TYPE_I4, TYPE_I8}, {col(&in, 0)});
    // the reference: NULL texts last; b descending, NULL first; c ascending, NULL last
    auto cmp_val = [](const MVal& x, const MVal& y, bool nulls_first) {
        if (x.kind == MVal::NUL || y.kind == MVal::NUL) {
            if (x.kind == y.kind) return 0;
            return (x.kind == MVal::NUL) == nulls_first ? -1 : 1;
        }
        if (x.kind == MVal::TEXT) return x.s < y.s ? -1 : x.s > y.s;
        return x.i < y.i ? -1 : x.i > y.i;
    };
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        if (int c = cmp_val(rows[x][1], rows[y][1], false)) return c < 0;
        const MVal &bx = rows[x][2], &by = rows[y][2];
        int cb = cmp_val(bx, by, true);
        if (bx.kind != MVal::NUL && by.kind != MVal::NUL) cb = -cb;  // descending values, NULLs still first
        if (cb) return cb < 0;
        return cmp_val(rows[x][3], rows[y][3], false) < 0;
    });
    std::vector<std::string> want;
    for (size_t i = 0, rn = 0; i < order.size(); i++) {
        rn = i > 0 && cmp_val(rows[order[i]][1], rows[order[i - 1]][1], false) == 0 ? rn + 1 : 1;
        want.push_back(std::to_string(rn) + "," + std::to_string(rows[order[i]][0].i));
    }
    EXPECT_EQ(got, want);
}

// Aggregates over frames that keep their start (UNBOUNDED PRECEDING) step only the rows a
// frame gains; the values must be those of each frame aggregated afresh. The reference
// steps the descriptors over every row's frame from scratch. The input is given in sort
// order (p, then k with NULLs last, ties in input order): partitions of one row, NULL
// keys (peers of each other), ties, NULL arguments, and aggregates whose final step
// changes its state (AVG, VARIANCE) or whose state owns a buffer (MAX of a text).
TEST_F(WindowTest, RunningFramesMatchFramesAggregatedAfresh) {
    std::vector<MRow> rows = {{mi(1), mi(1), mn("1.5"), mt("m")},
                              {mi(1), mi(1), mn("-2"), mt("b")},
                              {mi(1), mi(2), MN, mt("z")},
                              {mi(1), mi(3), mn("10.25"), MN},
                              {mi(1), mi(3), mn("4"), mt("c")},
                              {mi(1), MN, mn("7"), mt("d")},
                              {mi(1), MN, mn("0.5"), mt("y")},
                              {mi(2), mi(5), mn("3"), mt("q")},
                              {mi(3), mi(1), MN, MN},
                              {mi(3), mi(1), MN, MN},
                              {mi(3), mi(2), mn("99.99"), mt("a")},
                              {mi(4), MN, MN, mt("k")},
                              {mi(5), mi(0), mn("-1.25"), mt("e")},
                              {mi(5), mi(1), mn("2"), mt("f")},
                              {mi(5), mi(2), mn("3.75"), mt("e")},
                              {mi(5), mi(2), mn("8"), MN},
                              {mi(5), mi(4), mn("-6"), mt("zz")}};
    const int n = int(rows.size());
    struct Agg {
        const char* name;
        const char* arg_type;
        int arg;  // 0: x (NUMERIC), 1: t (CHAR)
        TypeID result;
    } aggs[] = {{"SUM", "NUMERIC", 0, TYPE_NUM}, {"AVG", "NUMERIC", 0, TYPE_NUM},      {"COUNT", "TINYINT", 0, TYPE_I8},
                {"MIN", "NUMERIC", 0, TYPE_NUM}, {"VARIANCE", "NUMERIC", 0, TYPE_NUM}, {"MAX", "CHAR", 1, TYPE_CHAR}};
    // the frames, and each row's frame [first, last] in the partition [ps, pe]
    auto peers_end = [&](int r, int pe) {
        auto same = [&](int a, int b) {
            const MVal &x = rows[size_t(a)][1], &y = rows[size_t(b)][1];
            return x.kind == y.kind && x.i == y.i;
        };
        while (r < pe && same(r + 1, r)) r++;
        return r;
    };
    struct Frame {
        const char* what;
        int start, end, flags;
        bool peer;
        std::function<int(int r, int pe)> last;
    } frames[] = {
        {"no frame clause", -W, 0, 0, true, peers_end},
        {"RANGE UNBOUNDED PRECEDING AND CURRENT ROW", 0, 0,
         WFRAME_RANGE | WFRAME_BETWEEN | WFRAME_START_UNB_PREC | WFRAME_END_CUR, false, peers_end},
        {"ROWS UNBOUNDED PRECEDING AND CURRENT ROW", -W, 0, WFRAME_ROWS | WFRAME_START_UNB_PREC, false,
         [](int r, int) { return r; }},
        {"ROWS UNBOUNDED PRECEDING AND 1 FOLLOWING", -W, 1,
         WFRAME_ROWS | WFRAME_BETWEEN | WFRAME_START_UNB_PREC | WFRAME_END_FOLL, false,
         [](int r, int pe) { return r + 1 < pe ? r + 1 : pe; }},
        {"ROWS UNBOUNDED PRECEDING AND 1 PRECEDING", -W, -1,
         WFRAME_ROWS | WFRAME_BETWEEN | WFRAME_START_UNB_PREC | WFRAME_END_PREC, false,
         [](int r, int) { return r - 1; }},
        {"the whole partition", -W, W, 0, false, [](int, int pe) { return pe; }},
    };
    // the argument cells of every row, for the reference
    std::vector<std::vector<OMVar>> args(2, std::vector<OMVar>(size_t(n)));
    for (int r = 0; r < n; r++) {
        const MVal& x = rows[size_t(r)][2];
        const MVal& t = rows[size_t(r)][3];
        if (x.kind == MVal::NUM) args[0][size_t(r)] = numtest::cell_num(x.s.c_str());
        if (t.kind == MVal::TEXT) var_set_bytes(&args[1][size_t(r)], t.s.data(), uint32_t(t.s.size()));
    }
    for (const Frame& fr : frames) {
        MixSource in(4, rows);
        Grp g;
        g.part = {col(&in, 0)};
        g.order = {{col(&in, 1)}};
        g.args = {col(&in, 2, TYPE_NUM), col(&in, 3, TYPE_CHAR)};
        std::vector<TypeID> types;
        for (const Agg& a : aggs) {
            Fn f{WIN_AGGR, a.arg, aggr_no(a.name, a.arg_type), fr.start, fr.end, fr.flags};
            f.peer = fr.peer;
            g.funs.push_back(f);
            types.push_back(a.result);
        }
        std::vector<std::string> want;
        for (int r = 0, ps = 0; r < n; r++) {
            if (r > 0 && rows[size_t(r)][0].i != rows[size_t(r - 1)][0].i) ps = r;
            int pe = r;
            while (pe + 1 < n && rows[size_t(pe + 1)][0].i == rows[size_t(r)][0].i) pe++;
            int last = fr.last(r, pe);
            std::string line;
            for (const Agg& a : aggs) {
                Aggre* d = get_aggregate(aggr_no(a.name, a.arg_type));
                alignas(8) uint8_t state[AGGR_STATE_BYTES] = {};
                d->init(state);
                for (int m = ps; m <= last; m++)
                    if (!var_is_null(&args[size_t(a.arg)][size_t(m)])) d->step(state, &args[size_t(a.arg)][size_t(m)]);
                d->final(state);
                OMVar out{};
                d->result(state, &out);
                if (!line.empty()) line += ',';
                line += cell_str(&out, a.result);
                var_clear(&out);
                d->init(state);
            }
            want.push_back(line);
        }
        EXPECT_EQ(run(&in, {g}, types), want) << fr.what;
    }
    for (auto& v : args)
        for (OMVar& c : v) var_clear(&c);
}

// begin after stop reads the input again with a fresh row count; clean frees the output
// cells once (the asan build checks both).
TEST_F(WindowTest, BeginAfterStopAndCancel) {
    MixSource in(1, {{mi(2)}, {mi(1)}, {mi(3)}});
    Grp g;
    g.order = {{col(&in, 0)}};
    g.funs = {{WIN_ROW_NUMBER}};
    WindGrp* grp = static_cast<WindGrp*>(mc_alloc0(curr_mem(), sizeof(WindGrp)));
    *grp = build(g);
    Window w(&in, 1, arr({col(&in, 0)}), 1, grp, 2, nullptr);
    char* ws = new_ws(pb->done());
    w.init(ws);
    for (int pass = 0; pass < 3; pass++) {
        ASSERT_TRUE(w.begin(ws));
        std::vector<std::string> got;
        while (w.next(ws)) got.push_back(out_row(&w, ws, {TYPE_I4, TYPE_I8}));
        EXPECT_EQ(got, (std::vector<std::string>{"1,1", "2,2", "3,3"})) << pass;
        if (pass == 1) continue;  // a begin without stop starts over as well
        w.stop(ws);
    }
    // a cancel while begin reads the input stops the operator with (4, 1)
    in.on_next = [](int64_t pos) {
        if (pos == 1) _curr_thd->kill_flag = 101;
    };
    EXPECT_EQ(raised_no([&] { w.begin(ws); }), ERR_ABORT);
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    EXPECT_FALSE(w.next(ws));
    in.on_next = nullptr;
    w.stop(ws);
    w.clean(ws);
    w.clean(ws);  // a second clean frees nothing
}

}  // namespace
