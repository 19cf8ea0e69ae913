// test_sub_lk.cpp: the sub-query predicates, every kind in every mode that serves it
// (uncorrelated modes 0 to 6, correlated modes 0, 7 and 8), against an expected answer
// from three-valued logic over NULL-bearing cases and NUMERIC values equal at different
// scales; pinned cases written out by hand; the one-row errors; work memory refused.
#include <cmath>
#include <optional>

#include "exec/subquery/sub_lk.h"
#include "exec/subquery/sub_qry.h"
#include "exec_test_util.h"
#include "sub_lk_reference.h"
#include "spill_fixture.h"
#include "types/scalar/decimal.h"

using namespace exectest;
using namespace sublkref;

namespace {

// The modes that serve a kind uncorrelated.
int uncorrelated_mode(const Pred& p) {
    switch (p.kind) {
    case SUBLK_ANY:
        return p.op == ROP_EQ ? LKMODE_HASH : p.op == ROP_NE ? LKMODE_ANY_NE : p.op == ROP_GT ? LKMODE_MIN : LKMODE_MAX;
    case SUBLK_ALL:
        return p.op == ROP_NE ? LKMODE_HASH : p.op == ROP_EQ ? LKMODE_ALL_EQ : p.op == ROP_LT ? LKMODE_MIN : LKMODE_MAX;
    case SUBLK_COMPARE: return LKMODE_ONE_ROW;
    default: return LKMODE_PLAIN;
    }
}

// Left values of the kind: none for EXISTS, NOT EXISTS, UNIQUE and scalars, two for the
// row comparison, else one.
int left_count(const Pred& p) {
    if (p.kind == SUBLK_EXISTS || p.kind == SUBLK_NOT_EXISTS || p.kind == SUBLK_UNIQUE || p.kind == SUBLK_EXPR)
        return 0;
    return p.kind == SUBLK_ROW ? 2 : 1;
}

struct SubLkTest : OpSpillFixture {
    SortCmpFn* cmps(int n) {
        auto* a = static_cast<SortCmpFn*>(mc_alloc(curr_mem(), sizeof(SortCmpFn) * size_t(n)));
        for (int i = 0; i < n; i++) a[i] = numeric_cmp;
        return a;
    }
    Eval** arr(std::vector<Eval*> v) {
        auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * (v.size() + 1)));
        for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
        return a;
    }
    // Result text of one evaluation.
    static std::string result_text(Eval* e, char* ws) {
        OMVar r{};
        try {
            compute_expr(e, &r, ws);
        } catch (OMEx& ex) {
            clear_error_slot();
            return "E" + std::to_string(ex.number);
        }
        std::string s;
        if (e->type == TYPE_BOOL && !var_is_null(&r) && var_len(&r) == 1) s = tv(static_cast<int8_t>(r.val.b[0]));
        else if (var_is_null(&r)) s = "N";
        else if (var_len(&r) == 8 && e->type != TYPE_NUM) s = std::to_string(r.val.i8);
        else s = numtest::num_text(r);
        var_clear(&r);
        return s;
    }

    // Uncorrelated: x against the set through the kind's own mode (and mode 0 for the
    // kinds it serves).
    std::string run_uncorrelated(const Pred& p, const Num& x, const std::vector<Num>& q, int mode) {
        PlanBuild pb;
        std::vector<TRow> rows;
        for (const Num& v : q) rows.push_back({vn(v), vn(v)});
        MemSource src(2, rows);
        bool row2 = p.kind == SUBLK_ROW;
        int nl = left_count(p);
        Eval* xv = x ? exprtest::k_num(x->c_str()) : exprtest::k_null(TYPE_NUM);
        Eval** lefts = arr({xv, xv});
        int nr = row2 ? 2 : 1;
        SubLk* s = make_sublink(curr_mem(), p.kind, p.op, lefts, arr({col(&src, 0, TYPE_NUM), col(&src, 1, TYPE_NUM)}),
                                cmps(2), nl, nr, &src, false, 0, mode);
        s->count_zero = p.count_zero;
        char* ws = new_ws(pb.done());
        std::string r = result_text(s, ws);
        s->pause(ws);
        return r;
    }

    // Correlated: the outer row (x, key) against the rows of q keyed by their set number.
    std::string run_correlated(const Pred& p, const Num& x, bool null_key, const std::vector<Num>& q, int mode) {
        PlanBuild pb;
        std::vector<TRow> rows;
        rows.push_back({I(99), N("7")});  // a row of another key
        for (const Num& v : q) rows.push_back({I(1), vn(v)});
        MemSource outer(2, {{vn(x), null_key ? NUL : I(1)}});
        MemSource src(2, rows);
        bool row2 = p.kind == SUBLK_ROW;
        int nl = left_count(p);
        Eval* xv = col(&outer, 0, TYPE_NUM);
        Eval** lefts = arr({xv, xv});
        Eval* okey = col(&outer, 1, TYPE_I8);
        SubLk* s;
        auto i8cmps = static_cast<SortCmpFn*>(mc_alloc(curr_mem(), sizeof(SortCmpFn)));
        i8cmps[0] = [](const void* a, int, const void* b, int) {
            int64_t u, v;
            memcpy(&u, a, 8);
            memcpy(&v, b, 8);
            return u < v ? -1 : u > v;
        };
        if (mode == LKMODE_PROBE) {
            // rights start with the key column; values at position 1
            s = make_sublink(curr_mem(), p.kind, p.op, lefts,
                             arr({col(&src, 0, TYPE_I8), col(&src, 1, TYPE_NUM), col(&src, 1, TYPE_NUM)}), cmps(2), nl,
                             3, &src, true, 0, mode);
            s->positions[0] = 1;
            if (nl == 2) s->positions[1] = 2;
        } else {
            Eval** outs = arr({col(&src, 0, TYPE_I8), col(&src, 1, TYPE_NUM)});
            SubQry* sq = own(new SubQry(2, outs, &src));
            sq->filter2 = eq(col(sq, 0, TYPE_I8), okey);
            s = make_sublink(curr_mem(), p.kind, p.op, lefts, arr({col(sq, 1, TYPE_NUM), col(sq, 1, TYPE_NUM)}),
                             cmps(2), nl, row2 ? 2 : 1, sq, true, 0, mode);
        }
        s->count_zero = p.count_zero;
        s->key_num = 1;
        s->key_exprs = arr({okey});
        s->key_cmps = i8cmps;
        char* ws = new_ws(pb.done());
        outer.init(ws);
        outer.begin(ws);
        outer.next(ws);
        std::string r = result_text(s, ws);
        if (mode == LKMODE_MEMO) {
            std::string again = result_text(s, ws);  // answered from the memo when TRUE
            EXPECT_EQ(again, r);
        }
        s->pause(ws);
        return r;
    }
};

const std::vector<std::vector<Num>> SETS = {
    {}, {"2"}, {"2", NUL_N}, {NUL_N}, {"1", "2"}, {"1.00"}, {"0"},
};
const std::vector<Num> XS = {"1", "2", NUL_N, "1.0", "-0"};

TEST_F(SubLkTest, EveryFormAgreesWithThreeValuedLogic) {
    const Pred preds[] = {
        {"EXISTS", SUBLK_EXISTS, ROP_NONE},
        {"NOT EXISTS", SUBLK_NOT_EXISTS, ROP_NONE},
        {"IN", SUBLK_ANY, ROP_EQ},
        {"NOT IN", SUBLK_ALL, ROP_NE},
        {"> ANY", SUBLK_ANY, ROP_GT},
        {"< ALL", SUBLK_ALL, ROP_LT},
        {"= ALL", SUBLK_ALL, ROP_EQ},
        {"<> ANY", SUBLK_ANY, ROP_NE},
        {"= (row)", SUBLK_COMPARE, ROP_EQ},
        {"(x, x) = (row)", SUBLK_ROW, ROP_EQ},
        {"UNIQUE", SUBLK_UNIQUE, ROP_NONE},
        {"scalar", SUBLK_EXPR, ROP_NONE},
        {"COUNT scalar", SUBLK_EXPR, ROP_NONE, true},
    };
    for (const Pred& p : preds) {
        for (const auto& q : SETS) {
            for (const Num& x : XS) {
                std::string where = std::string(p.name) + " x=" + (x ? *x : "NULL") +
                                    " |q|=" + std::to_string(q.size()) + (q.size() && q[0] ? " q0=" + *q[0] : "");
                std::string want = expected(p, x, q, false);
                EXPECT_EQ(run_uncorrelated(p, x, q, uncorrelated_mode(p)), want) << where << " uncorrelated";
                std::string want_c = expected(p, x, q, true);
                for (int mode : {LKMODE_PLAIN, LKMODE_PROBE})
                    EXPECT_EQ(run_correlated(p, x, false, q, mode), want_c) << where << " correlated mode " << mode;
                if (p.kind == SUBLK_EXISTS) {
                    EXPECT_EQ(run_correlated(p, x, false, q, LKMODE_MEMO), want_c) << where << " mode 8";
                }
                // A NULL correlation key: no row can match, the empty set's answer.
                std::string want_null = expected(p, x, {}, true);
                for (int mode : {LKMODE_PLAIN, LKMODE_PROBE})
                    EXPECT_EQ(run_correlated(p, x, true, q, mode), want_null) << where << " NULL key, mode " << mode;
            }
        }
    }
}

// The cases the answer table pins by hand.
TEST_F(SubLkTest, PinnedAnswers) {
    Pred in{"IN", SUBLK_ANY, ROP_EQ}, not_in{"NOT IN", SUBLK_ALL, ROP_NE};
    EXPECT_EQ(run_uncorrelated(not_in, "1", {"2", NUL_N}, LKMODE_HASH), "U");
    EXPECT_EQ(run_uncorrelated(not_in, NUL_N, {"2"}, LKMODE_HASH), "U");
    EXPECT_EQ(run_uncorrelated(not_in, NUL_N, {}, LKMODE_HASH), "T");
    EXPECT_EQ(run_uncorrelated(in, NUL_N, {}, LKMODE_HASH), "F");
    EXPECT_EQ(run_uncorrelated(in, "2", {"2", NUL_N}, LKMODE_HASH), "T");
    EXPECT_EQ(run_uncorrelated(in, "1.0", {"1.00"}, LKMODE_HASH), "T");
    EXPECT_EQ(run_uncorrelated(in, "-0", {"0"}, LKMODE_HASH), "T");
    // x > ANY uses the smallest non-NULL row; = ALL over two values is FALSE
    EXPECT_EQ(run_uncorrelated({"> ANY", SUBLK_ANY, ROP_GT}, "2", {"5", "1", NUL_N}, LKMODE_MIN), "T");
    EXPECT_EQ(run_uncorrelated({"= ALL", SUBLK_ALL, ROP_EQ}, "1", {"1", "2"}, LKMODE_ALL_EQ), "F");
    // NULL correlation key: TRUE for NOT EXISTS, ALL and UNIQUE, FALSE for EXISTS, 0 for COUNT
    EXPECT_EQ(run_correlated({"NOT EXISTS", SUBLK_NOT_EXISTS, ROP_NONE}, "1", true, {"2"}, LKMODE_PROBE), "T");
    EXPECT_EQ(run_correlated({"< ALL", SUBLK_ALL, ROP_LT}, "9", true, {"2"}, LKMODE_PROBE), "T");
    EXPECT_EQ(run_correlated({"UNIQUE", SUBLK_UNIQUE, ROP_NONE}, "1", true, {"2", "2"}, LKMODE_PROBE), "T");
    EXPECT_EQ(run_correlated({"EXISTS", SUBLK_EXISTS, ROP_NONE}, "1", true, {"2"}, LKMODE_PROBE), "F");
    EXPECT_EQ(run_correlated({"COUNT", SUBLK_EXPR, ROP_NONE, true}, "1", true, {"2"}, LKMODE_PROBE), "0");
    // a scalar sub-query with no row is NULL (0 with COUNT); two rows: 892 or 960
    EXPECT_EQ(run_uncorrelated({"s", SUBLK_EXPR, ROP_NONE}, "1", {}, LKMODE_PLAIN), "N");
    EXPECT_EQ(run_uncorrelated({"s", SUBLK_EXPR, ROP_NONE}, "1", {"1", "2"}, LKMODE_PLAIN), "E892");
    EXPECT_EQ(run_correlated({"s", SUBLK_EXPR, ROP_NONE}, "1", false, {"1", "2"}, LKMODE_PLAIN), "E960");
    // UNIQUE over one row is TRUE everywhere
    Pred u{"UNIQUE", SUBLK_UNIQUE, ROP_NONE};
    EXPECT_EQ(run_uncorrelated(u, "1", {"2"}, LKMODE_PLAIN), "T");
    for (int mode : {LKMODE_PLAIN, LKMODE_PROBE}) EXPECT_EQ(run_correlated(u, "1", false, {"2"}, mode), "T");
}

// MATCH [UNIQUE] [SIMPLE | PARTIAL | FULL] by the standard's definitions.
TEST_F(SubLkTest, MatchPredicate) {
    using R2 = std::pair<Num, Num>;
    auto match = [&](int type, bool unique, R2 left, std::vector<R2> q) {
        PlanBuild pb;
        std::vector<TRow> rows;
        for (auto& [a, b] : q) rows.push_back({vn(a), vn(b)});
        MemSource src(2, rows);
        auto k = [](const Num& v) { return v ? exprtest::k_num(v->c_str()) : exprtest::k_null(TYPE_NUM); };
        SubLk* s = make_sublink(curr_mem(), SUBLK_MATCH, ROP_EQ, arr({k(left.first), k(left.second)}),
                                arr({col(&src, 0, TYPE_NUM), col(&src, 1, TYPE_NUM)}), cmps(2), 2, 2, &src, false,
                                type + (unique ? 0x10000 : 0), LKMODE_HASH);
        char* ws = new_ws(pb.done());
        std::string r = result_text(s, ws);
        s->pause(ws);
        return r;
    };
    const int SIMPLE = 0, PARTIAL = 1, FULL = 2;
    const std::vector<R2> one = {{"1", "2"}}, twice = {{"1", "2"}, {"1", "2"}}, with_null = {{"1", NUL_N}};
    EXPECT_EQ(match(SIMPLE, false, {"1", "2"}, one), "T");
    EXPECT_EQ(match(SIMPLE, false, {"1", "3"}, one), "F");
    EXPECT_EQ(match(SIMPLE, false, {"1", NUL_N}, {}), "T");
    EXPECT_EQ(match(SIMPLE, true, {"1", "2"}, twice), "F");
    EXPECT_EQ(match(SIMPLE, false, {"1", "2"}, with_null), "F");
    EXPECT_EQ(match(PARTIAL, false, {"1", NUL_N}, one), "T");
    EXPECT_EQ(match(PARTIAL, false, {"2", NUL_N}, one), "F");
    EXPECT_EQ(match(PARTIAL, false, {"1", NUL_N}, with_null), "T");
    EXPECT_EQ(match(PARTIAL, true, {"1", NUL_N}, {{"1", "2"}, {"1", "3"}}), "F");
    EXPECT_EQ(match(FULL, false, {"1", NUL_N}, one), "F");
    EXPECT_EQ(match(FULL, false, {NUL_N, NUL_N}, {}), "T");
    EXPECT_EQ(match(FULL, true, {"1.0", "2"}, {{"1.00", "2"}}), "T");
}

// Past 2,000 stored rows the table asks for work memory; a refusal is (3, 1040), and the
// execution's blocks are released by pause.
TEST_F(SubLkTest, TableBeyondWorkMemory) {
    std::vector<Num> big;
    for (int i = 0; i < 2500; i++) big.push_back(std::to_string(i));
    Pred in{"IN", SUBLK_ANY, ROP_EQ};
    EXPECT_EQ(run_uncorrelated(in, "2400", big, LKMODE_HASH), "T");
    refuse_sga_after(0);
    EXPECT_EQ(run_uncorrelated(in, "2400", big, LKMODE_HASH), "E1040");
    std::vector<Num> fits(big.begin(), big.begin() + 2000);
    EXPECT_EQ(run_uncorrelated(in, "1999", fits, LKMODE_HASH), "T");
}

}  // namespace
