// test_index_link.cpp: the index link returns exactly the outer rows for which the
// predicate is TRUE by three-valued logic, with the outer rows batched (dir 1) and with
// the sub-query rows hashed and the outer index scan positioned on them (dir 0): IN and
// NOT IN (keys the compared values), correlated EXISTS, NOT EXISTS, ANY, ALL, single-row
// and row comparisons and UNIQUE over NULL-bearing sets and NUMERIC values equal at
// different scales; batches, constant filters, plan shapes, work memory and cancel.
#include <map>

#include "core/err_names.h"
#include "dist_recorder.h"
#include "core/containers/list.h"
#include "core/base/thd.h"
#include "exec/row_set/distinct.h"
#include "exec/scan/idx_scan_keys.h"
#include "exec/subquery/index_link.h"
#include "exec/subquery/sub_lk.h"
#include "exec/subquery/sub_qry.h"
#include "exec_test_util.h"
#include "idx_rows_double.h"
#include "spill_fixture.h"
#include "storage/btree/btree.h"
#include "sub_lk_reference.h"
#include "types/scalar/decimal.h"
#include "types/rows/value_hash_set.h"

using namespace exectest;
using namespace sublkref;

namespace {

std::string num_text_of(const Num& x) { return x ? numtest::num_text(numtest::cell_num(x->c_str())) : "N"; }

// Left values of the kind: none for EXISTS, NOT EXISTS and UNIQUE, two for the row
// comparison, else one.
int left_count(const Pred& p) {
    if (p.kind == SUBLK_EXISTS || p.kind == SUBLK_NOT_EXISTS || p.kind == SUBLK_UNIQUE) return 0;
    return p.kind == SUBLK_ROW ? 2 : 1;
}

struct IndexLinkTest : OpSpillFixture {
    void SetUp() override {
        OpSpillFixture::SetUp();
        idx_scan_key_ops = &rows_ops;
    }
    void TearDown() override {
        idx_scan_key_ops = &idx_scan_key_ops_default;
        OpSpillFixture::TearDown();
    }
    static Eval** arr(std::vector<Eval*> v) {
        auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * (v.size() + 1)));
        for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
        return a;
    }
    static SortCmpFn* num_cmps() {
        auto* f = static_cast<SortCmpFn*>(mc_alloc(curr_mem(), sizeof(SortCmpFn) * 2));
        f[0] = f[1] = numeric_cmp;
        return f;
    }

    // The plan of a link: outer rows (x NUMERIC, key BIGINT or NULL), inner rows (key
    // BIGINT, v NUMERIC, v NUMERIC), or with compared keys outer (x, 1) and inner (v).
    struct Plan {
        Scan* outer;
        Scan* inner;
        IdxRows* idx;  // the index side
        IndexLink* link;
    };
    Plan plan(const Pred& p, int dir, const std::vector<TRow>& orows, const std::vector<TRow>& irows,
              bool compared_keys, Eval* match_filter = nullptr) {
        Plan pl{};
        int icols = compared_keys ? 1 : 3;
        TypeID ktype = compared_keys ? TYPE_NUM : TYPE_I8;
        Scan* inner_rows;
        if (dir == 1) {
            pl.outer = own(new MemSource(2, orows));
            pl.idx = own(new IdxRows(icols, irows, 0, ktype));
            inner_rows = pl.idx;
            Eval** outs = compared_keys
                              ? arr({col(pl.idx, 0, TYPE_NUM)})
                              : arr({col(pl.idx, 0, TYPE_I8), col(pl.idx, 1, TYPE_NUM), col(pl.idx, 2, TYPE_NUM)});
            pl.inner = own(new SubQry(icols, outs, pl.idx));
        } else {
            pl.idx = own(new IdxRows(2, orows, compared_keys ? 0 : 1, ktype));
            pl.outer = pl.idx;
            pl.inner = inner_rows = own(new MemSource(icols, irows));
        }
        (void)inner_rows;
        Eval* x = col(pl.outer, 0, TYPE_NUM);
        Eval** cmp = arr({x, x});
        static int cols_v[2] = {0, 0}, cols_kv[2] = {1, 2};
        Eval** keys = compared_keys ? cmp : arr({col(pl.outer, 1, TYPE_I8)});
        // the batched row's key positions the index: the outer key (dir 1) or the inner
        // row's leading column (dir 0)
        Eval** idx_keys = dir == 1 ? keys : arr({col(pl.inner, 0, ktype)});
        pl.link =
            own(new IndexLink(p.kind, p.op, pl.outer, pl.inner, left_count(p), cmp, compared_keys ? cols_v : cols_kv,
                              num_cmps(), 1, keys, dir, 1, idx_keys, match_filter, 5, 1));
        return pl;
    }

    // Runs the plan: the qualifying outer rows as sorted "x/key" texts, or "E<n>" when it
    // raises (stopped and cleaned either way).
    static std::vector<std::string> run_link(IndexLink* l, int64_t ws_len) {
        char* ws = new_ws(ws_len);
        std::vector<std::string> out;
        l->init(ws);
        try {
            if (l->begin(ws)) {
                while (l->next(ws)) {
                    OMVar* row = l->state(ws)->row;
                    out.push_back(cell_text(&row[0], TYPE_NUM) + "/" + cell_text(&row[1], TYPE_I8));
                }
            }
        } catch (OMEx& e) {
            clear_error_slot();
            out = {"E" + std::to_string(e.number)};
        }
        l->stop(ws);
        l->clean(ws);
        return sorted(out);
    }
};

const std::vector<std::vector<Num>> SETS = {{}, {"2"}, {"2", NUL_N}, {NUL_N}, {"1", "2"}, {"1.00"}, {"0"}};
const std::vector<Num> XS = {"1", "2", NUL_N, "1.0", "-0"};

// Every kind in both directions against the answer of three-valued logic: a NULL
// correlation key takes the empty set's answer (TRUE for NOT EXISTS, ALL and UNIQUE), NULL
// IN or NOT IN a non-empty set is UNKNOWN, a NULL compared value neither marks an outer
// row for ANY nor spares it from ALL, UNIQUE accepts zero or one row, a second row of a
// single-row comparison raises ERR_SUBQUERY_MANY_VALUES, and NUMERIC 1.0 meets 1.00 and -0 meets 0.
TEST_F(IndexLinkTest, QualifyingRowsAreThoseThePredicateMakesTrue) {
    struct Form {
        Pred p;
        bool compared_keys;
    } forms[] = {
        {{"IN", SUBLK_ANY, ROP_EQ}, true},           {{"NOT IN", SUBLK_ALL, ROP_NE}, true},
        {{"EXISTS", SUBLK_EXISTS, ROP_NONE}, false}, {{"NOT EXISTS", SUBLK_NOT_EXISTS, ROP_NONE}, false},
        {{"= ANY", SUBLK_ANY, ROP_EQ}, false},       {{"> ANY", SUBLK_ANY, ROP_GT}, false},
        {{"<> ANY", SUBLK_ANY, ROP_NE}, false},      {{"< ALL", SUBLK_ALL, ROP_LT}, false},
        {{"= ALL", SUBLK_ALL, ROP_EQ}, false},       {{"<> ALL", SUBLK_ALL, ROP_NE}, false},
        {{"= (row)", SUBLK_COMPARE, ROP_EQ}, false}, {{"(x, x) = (row)", SUBLK_ROW, ROP_EQ}, false},
        {{"UNIQUE", SUBLK_UNIQUE, ROP_NONE}, false},
    };
    for (const Form& f : forms) {
        for (const auto& q : SETS) {
            std::vector<TRow> orows, irows;
            std::vector<std::string> want;
            bool error = false;
            for (const Num& x : XS) {
                for (bool null_key : {false, true}) {
                    if (f.compared_keys && null_key) continue;
                    orows.push_back({vn(x), null_key ? NUL : I(1)});
                    std::string e = expected(f.p, x, null_key ? std::vector<Num>{} : q, true);
                    if (e == "T") want.push_back(num_text_of(x) + "/" + (null_key ? "N" : "1"));
                    error |= e == "E960";
                }
            }
            if (error) want = {"E960"};
            if (!f.compared_keys) irows.push_back({I(7), N("1"), N("1")});  // a row of another key
            for (const Num& v : q) irows.push_back(f.compared_keys ? TRow{vn(v)} : TRow{I(1), vn(v), vn(v)});
            for (int dir : {1, 0}) {
                PlanBuild pb;
                Plan pl = plan(f.p, dir, orows, irows, f.compared_keys);
                EXPECT_EQ(run_link(pl.link, pb.done()), sorted(want))
                    << f.p.name << " dir " << dir << " |q|=" << q.size() << (q.size() && q[0] ? " q0=" + *q[0] : "");
            }
        }
    }
}

// The cases pinned by hand: NULL IN {} FALSE, NULL NOT IN {} TRUE, 2 IN {2, NULL} TRUE,
// 1 NOT IN {2, NULL} and NULL NOT IN {2} UNKNOWN; with a NULL compared value in the
// matching row, IN returns nothing and NOT IN excludes, in both directions.
TEST_F(IndexLinkTest, PinnedAnswers) {
    Pred in{"IN", SUBLK_ANY, ROP_EQ}, not_in{"NOT IN", SUBLK_ALL, ROP_NE};
    Pred gt_any{"> ANY", SUBLK_ANY, ROP_GT}, lt_all{"< ALL", SUBLK_ALL, ROP_LT};
    struct Case {
        Pred p;
        bool compared;
        Num x;
        std::vector<Num> q;
        bool returned;
    } cases[] = {
        {in, true, NUL_N, {}, false},
        {not_in, true, NUL_N, {}, true},
        {in, true, "2", {"2", NUL_N}, true},
        {not_in, true, "1", {"2", NUL_N}, false},
        {not_in, true, NUL_N, {"2"}, false},
        {gt_any, false, "5", {NUL_N}, false},
        {lt_all, false, "5", {NUL_N}, false},
        {lt_all, false, "5", {"9", NUL_N}, false},
        {gt_any, false, "5", {NUL_N, "1"}, true},
    };
    for (const Case& c : cases) {
        std::vector<TRow> irows;
        for (const Num& v : c.q) irows.push_back(c.compared ? TRow{vn(v)} : TRow{I(1), vn(v), vn(v)});
        for (int dir : {1, 0}) {
            PlanBuild pb;
            Plan pl = plan(c.p, dir, {{vn(c.x), I(1)}}, irows, c.compared);
            std::vector<std::string> want;
            if (c.returned) want = {num_text_of(c.x) + "/1"};
            EXPECT_EQ(run_link(pl.link, pb.done()), want) << c.p.name << " x=" << num_text_of(c.x) << " dir " << dir;
        }
    }
    // row comparisons: a pair that differs decides whatever NULL another pair holds, so
    // (1, 1) <> (NULL, 5) is TRUE, while (1, 1) = (NULL, 1) is UNKNOWN
    struct RowCase {
        int op;
        TRow inner;
        bool returned;
    } rows[] = {
        {ROP_NE, {I(1), NUL, N("5")}, true},
        {ROP_NE, {I(1), NUL, N("1")}, false},
        {ROP_EQ, {I(1), NUL, N("1")}, false},
        {ROP_EQ, {I(1), N("1"), N("1")}, true},
    };
    for (const RowCase& c : rows) {
        for (int dir : {1, 0}) {
            PlanBuild pb;
            Plan pl = plan({"row", SUBLK_ROW, c.op}, dir, {{N("1"), I(1)}}, {c.inner}, false);
            std::vector<std::string> want;
            if (c.returned) want = {"1/1"};
            EXPECT_EQ(run_link(pl.link, pb.done()), want) << "op " << c.op << " dir " << dir;
        }
    }
}

// dir 1 reads 25,000 outer rows in three batches of 10,000, 10,000 and 5,000, positioning
// the index once per batch; dir 0 positions the outer index once on every sub-query row.
TEST_F(IndexLinkTest, BatchesPositionTheIndexOncePerBatch) {
    std::vector<TRow> orows, irows;
    std::vector<std::string> want;
    for (int i = 0; i < 25000; i++) {
        orows.push_back({N(std::to_string(i).c_str()), I(i)});
        if (i % 7 == 0) want.push_back(std::to_string(i) + "/" + std::to_string(i));
    }
    for (int i = 0; i < 25000; i += 7) irows.push_back({I(i), N("1"), N("1")});
    irows.push_back({I(-5), N("1"), N("1")});
    Pred exists{"EXISTS", SUBLK_EXISTS, ROP_NONE};
    for (int dir : {1, 0}) {
        PlanBuild pb;
        Plan pl = plan(exists, dir, orows, irows, false);
        EXPECT_EQ(run_link(pl.link, pb.done()), sorted(want)) << dir;
        if (dir == 1) EXPECT_EQ(pl.idx->starts, (std::vector<int>{10000, 10000, 5000}));
        else EXPECT_EQ(pl.idx->starts, std::vector<int>{int(irows.size())});
        EXPECT_EQ(pl.idx->own_begins, 0);
    }
}

// An empty batching input: begin is false and the other input is never read. A FALSE
// constant match filter: no sub-query row is a candidate, so EXISTS has no row without
// reading either input, while NOT EXISTS, ALL and UNIQUE return every outer row.
TEST_F(IndexLinkTest, EmptyInputsAndConstantFilters) {
    Pred exists{"EXISTS", SUBLK_EXISTS, ROP_NONE}, not_exists{"NOT EXISTS", SUBLK_NOT_EXISTS, ROP_NONE};
    {
        PlanBuild pb;
        Plan pl = plan(exists, 1, {}, {{I(1), N("1"), N("1")}}, false);
        EXPECT_TRUE(run_link(pl.link, pb.done()).empty());
        EXPECT_TRUE(pl.idx->starts.empty());
        EXPECT_EQ(pl.idx->own_begins, 0);
    }
    {
        PlanBuild pb;
        Plan pl = plan(exists, 0, {{N("1"), I(1)}}, {}, false);
        EXPECT_TRUE(run_link(pl.link, pb.done()).empty());
        EXPECT_TRUE(pl.idx->starts.empty());
        EXPECT_EQ(pl.idx->own_begins, 0);
    }
    std::vector<TRow> orows = {{N("1"), I(1)}, {N("2"), NUL}};
    std::vector<TRow> irows = {{I(1), N("1"), N("1")}};
    for (int dir : {1, 0}) {
        PlanBuild pb;
        Plan pl = plan(exists, dir, orows, irows, false, k_bool(0));
        auto* outer_src = dynamic_cast<MemSource*>(dir == 1 ? pl.outer : pl.inner);
        EXPECT_TRUE(run_link(pl.link, pb.done()).empty());
        EXPECT_EQ(outer_src->begins, 0);
        EXPECT_TRUE(pl.idx->starts.empty());
        EXPECT_EQ(pl.idx->own_begins, 0);
        PlanBuild pb2;
        Plan pn = plan(not_exists, dir, orows, irows, false, k_bool(0));
        EXPECT_EQ(run_link(pn.link, pb2.done()), (std::vector<std::string>{"1/1", "2/N"})) << dir;
    }
}

// dir 1 finds the index scan as the sub-query's child or under a DISTINCT child (a
// sub-query of DISTINCT rows), positioned once per batch; a plan without one there, or a
// dir-0 outer input that is no index scan, is an internal error, not a wrong scan.
TEST_F(IndexLinkTest, IndexScanShapes) {
    Pred exists{"EXISTS", SUBLK_EXISTS, ROP_NONE};
    std::vector<TRow> irows = {{I(1), N("1"), N("1")}, {I(1), N("2"), N("2")}, {I(3), N("1"), N("1")}};
    for (bool distinct : {false, true}) {
        PlanBuild pb;
        auto* outer = own(new MemSource(2, {{N("1"), I(1)}, {N("2"), I(2)}, {N("3"), I(3)}}));
        auto* idx = own(new IdxRows(3, irows, 0, TYPE_I8));
        Scan* under = idx;
        if (distinct)
            under = own(new Distinct(curr_mem(), idx, arr({col(idx, 0), col(idx, 1, TYPE_NUM), col(idx, 2, TYPE_NUM)}),
                                     3, 10, 2, 1));
        auto* inner = own(new SubQry(3, arr({col(under, 0), col(under, 1, TYPE_NUM), col(under, 2, TYPE_NUM)}), under));
        Eval** keys = arr({col(outer, 1)});
        IndexLink l(exists.kind, exists.op, outer, inner, 0, nullptr, nullptr, nullptr, 1, keys, 1, 1, keys, nullptr);
        EXPECT_EQ(run_link(&l, pb.done()), (std::vector<std::string>{"1/1", "3/3"})) << distinct;
        EXPECT_EQ(idx->starts, std::vector<int>{3}) << distinct;
    }
    std::string internal = "E" + std::to_string(ERR_INTERNAL);
    for (int dir : {1, 0}) {
        PlanBuild pb;
        auto* outer = own(new MemSource(2, {{N("1"), I(1)}}));
        auto* src = own(new MemSource(3, irows));
        Scan* inner = dir == 1 ? static_cast<Scan*>(own(new SubQry(3, cols_of({{src, TYPE_I8}}), src))) : src;
        Eval** keys = arr({col(outer, 1)});
        IndexLink l(exists.kind, exists.op, outer, inner, 0, nullptr, nullptr, nullptr, 1, keys, dir, 1,
                    dir == 1 ? keys : arr({col(src, 0)}), nullptr);
        EXPECT_EQ(run_link(&l, pb.done()), std::vector<std::string>{internal}) << dir;
    }
}

// A batch that work memory refuses raises ERR_SGA_ALLOC (no spill); a cancel between two next
// calls ends with ERR_ABORT at level 4. Nothing is left behind either way.
TEST_F(IndexLinkTest, WorkMemoryRefusedAndCancel) {
    Pred exists{"EXISTS", SUBLK_EXISTS, ROP_NONE};
    std::vector<TRow> orows, irows;
    for (int i = 0; i < 50; i++) {
        orows.push_back({N("1"), I(i)});
        irows.push_back({I(i), N("1"), N("1")});
    }
    for (int dir : {1, 0}) {
        PlanBuild pb;
        Plan pl = plan(exists, dir, orows, irows, false);
        int saved = max_sga_once;
        refuse_sga_after(0);
        EXPECT_EQ(run_link(pl.link, pb.done()), std::vector<std::string>{"E" + std::to_string(ERR_SGA_ALLOC)}) << dir;
        refuse_sga_after(saved);
    }
    for (int dir : {1, 0}) {
        PlanBuild pb;
        Plan pl = plan(exists, dir, orows, irows, false);
        char* ws = new_ws(pb.done());
        pl.link->init(ws);
        ASSERT_TRUE(pl.link->begin(ws));
        ASSERT_TRUE(pl.link->next(ws));
        _curr_thd->kill_flag = 101;
        try {
            pl.link->next(ws);
            ADD_FAILURE() << "no cancel";
        } catch (OMEx& e) {
            clear_error_slot();
            EXPECT_EQ(e.level, ERR_LVL_ABORT);
            EXPECT_EQ(e.number, ERR_ABORT);
        }
        EXPECT_EQ(_curr_thd->kill_flag, 0);
        pl.link->stop(ws);
        pl.link->clean(ws);
    }
}

// The distributed form: the batching side dealt by key (the outer rows by the key
// expressions with dir 1, the sub-query rows by their leading key columns with dir 0), one
// index-link ejector per element carrying the index side as a plan.
TEST_F(IndexLinkTest, DistributedForm) {
    for (int dir : {1, 0}) {
        disttest::Recorder rec;
        PlanBuild pb;
        auto* outer = own(new disttest::LeafSrc(2, 3));
        auto* inner = own(new disttest::LeafSrc(3, 5));
        Eval** keys = arr({exprtest::k_i8(1)});
        Eval** idx_keys = arr({exprtest::k_i8(2)});
        Eval** cmp = arr({exprtest::k_num("1")});
        static int cols[1] = {1};
        IndexLink l(SUBLK_ANY, ROP_GT, outer, inner, 1, cmp, cols, num_cmps(), 1, keys, dir, 1, idx_keys, nullptr, 4,
                    2);
        int16_t pes[4] = {1, 0, 2, 0};
        XList placed;
        xlist_init(&placed);
        char* ws = new_ws(pb.done());
        EXPECT_EQ(l.run(ws, 5, 2, pes, 9, 0, DIST_SINGLE, 0, nullptr, nullptr, &placed), 2);
        disttest::LeafSrc* dealt = dir == 1 ? outer : inner;
        ASSERT_EQ(dealt->runs.size(), 1u);
        EXPECT_TRUE((dir == 1 ? inner : outer)->runs.empty());
        EXPECT_EQ(dealt->runs[0].mode, dir == 1 ? DIST_HASH_KEYS : DIST_HASH_LEAD);
        EXPECT_EQ(dealt->runs[0].keys, dir == 1 ? keys : nullptr);
        EXPECT_EQ(dealt->runs[0].key_num, 1);
        ASSERT_EQ(rec.calls.size(), 1u);
        const disttest::Call& c = rec.calls[0];
        EXPECT_EQ(c.name, "rmc_cre_idxlink_ej");
        EXPECT_EQ(c.step(), 4);
        EXPECT_EQ(c.cons_input(), 2);
        EXPECT_EQ(c.own(3), SUBLK_ANY);
        EXPECT_EQ(c.own(4), ROP_GT);
        EXPECT_EQ(reinterpret_cast<TypeID*>(c.own(8))[0], TYPE_NUM);
        EXPECT_EQ(c.own(12), dir == 1 ? 3 : 5);  // producers of the dealt side
        EXPECT_EQ(c.own(13), dir);
        EXPECT_EQ(c.own(14), disttest::as_arg(static_cast<Scan*>(dir == 1 ? inner : outer)));
        EXPECT_EQ(c.last(), disttest::as_arg(idx_keys));
        EXPECT_EQ(disttest::entries(&placed), (std::vector<std::vector<int>>{{1, 4, 0}, {2, 4, 0}}));
    }
}

}  // namespace
