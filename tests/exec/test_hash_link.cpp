// test_hash_link.cpp: the hash link returns exactly the outer rows for which the
// predicate is TRUE by three-valued logic: IN and NOT IN (keys the compared values) and
// correlated EXISTS, NOT EXISTS, > ANY, < ALL and UNIQUE, over NULL-bearing sets and
// NUMERIC values equal at different scales, in memory and spilled to partitions.
#include "exec/subquery/hash_link.h"
#include "exec_test_util.h"
#include "spill_fixture.h"
#include "sub_lk_reference.h"
#include "types/scalar/decimal.h"

using namespace exectest;
using namespace sublkref;

namespace {

std::string cell_text_of(const Num& x) { return x ? numtest::num_text(numtest::cell_num(x->c_str())) : "N"; }

struct HashLinkTest : OpSpillFixture {
    static Eval** arr(std::vector<Eval*> v) {
        auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * (v.size() + 1)));
        for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
        return a;
    }
    // The outer rows (x, key) that qualify, as "x/key" texts.
    std::vector<std::string> run_link(const Pred& p, const std::vector<std::pair<Num, bool>>& outer_rows,
                                      const std::vector<std::pair<int, Num>>& inner_rows, bool compared_keys,
                                      bool spill, bool* spilled = nullptr, int dir = 0) {
        PlanBuild pb;
        std::vector<TRow> orows, irows;
        for (auto& [x, null_key] : outer_rows) orows.push_back({vn(x), null_key ? NUL : I(1)});
        for (auto& [k, v] : inner_rows) irows.push_back(compared_keys ? TRow{vn(v)} : TRow{I(k), vn(v)});
        MemSource outer(2, orows), inner(compared_keys ? 1 : 2, irows);
        outer.result_num = 10;
        inner.result_num = dir ? 16 : 15;  // dir 1 above 1.5 times the outer estimate
        if (spill) {
            inner.on_next = [&](int64_t pos) {
                if (pos == 0) refuse_sga_after(0);  // every row past the first 2,000 spills
                if (pos == -1) refuse_sga_after(1000);
            };
        }
        Eval** cmp = arr({col(&outer, 0, TYPE_NUM)});
        static int cols_v[1] = {0}, cols_kv[1] = {1};
        SortCmpFn* f = static_cast<SortCmpFn*>(mc_alloc(curr_mem(), sizeof(SortCmpFn)));
        f[0] = numeric_cmp;
        Eval** keys = compared_keys ? cmp : arr({col(&outer, 1, TYPE_I8)});
        HashLink h(p.kind, p.op, &outer, &inner, 1, cmp, compared_keys ? cols_v : cols_kv, f, 1, keys, nullptr,
                   nullptr);
        EXPECT_EQ(h.dir, dir);
        char* ws = new_ws(pb.done());
        std::vector<std::string> out;
        h.init(ws);
        if (h.begin(ws)) {
            while (h.next(ws)) {
                OMVar* row = h.state(ws)->row;
                out.push_back(cell_text(&row[0], TYPE_NUM) + "/" + cell_text(&row[1], TYPE_I8));
            }
        }
        if (spilled) *spilled = thread_resources() > 0;
        h.stop(ws);
        h.clean(ws);
        return sorted(out);
    }
};

const std::vector<std::vector<Num>> SETS = {{}, {"2"}, {"2", NUL_N}, {NUL_N}, {"1", "2"}, {"1.00"}};

TEST_F(HashLinkTest, QualifyingRowsAreThoseThePredicateMakesTrue) {
    const std::vector<Num> xs = {"1", "2", NUL_N, "1.0"};
    struct Form {
        Pred p;
        bool compared_keys;
    } forms[] = {
        {{"IN", SUBLK_ANY, ROP_EQ}, true},           {{"NOT IN", SUBLK_ALL, ROP_NE}, true},
        {{"EXISTS", SUBLK_EXISTS, ROP_NONE}, false}, {{"NOT EXISTS", SUBLK_NOT_EXISTS, ROP_NONE}, false},
        {{"> ANY", SUBLK_ANY, ROP_GT}, false},       {{"< ALL", SUBLK_ALL, ROP_LT}, false},
        {{"UNIQUE", SUBLK_UNIQUE, ROP_NONE}, false},
    };
    for (const Form& f : forms) {
        for (const auto& q : SETS) {
            for (bool spill : {false, true}) {
                std::vector<std::pair<Num, bool>> outer_rows;
                std::vector<std::string> want;
                for (const Num& x : xs) {
                    for (bool null_key : {false, true}) {
                        if (f.compared_keys && null_key) continue;
                        outer_rows.push_back({x, null_key});
                        std::vector<Num> set = null_key ? std::vector<Num>{} : q;
                        if (expected(f.p, x, set, true) == "T")
                            want.push_back(cell_text_of(x) + "/" + (null_key ? "N" : "1"));
                    }
                }
                std::vector<std::pair<int, Num>> inner_rows;
                inner_rows.push_back({7, "1"});  // a row of another key
                for (const Num& v : q) inner_rows.push_back({1, v});
                if (spill)  // enough rows of other keys to pass 2,000
                    for (int i = 0; i < 2100; i++) inner_rows.push_back({100 + i, "5"});
                if (f.compared_keys) {
                    // IN, NOT IN: the set is the inner rows themselves
                    inner_rows.erase(inner_rows.begin());
                    if (spill) {
                        // big sets of other values change the answers: compute them anew
                        want.clear();
                        std::vector<Num> set = q;
                        for (int i = 0; i < 2100; i++) set.push_back(std::to_string(1000 + i));
                        for (auto& r : inner_rows) r.second = r.first >= 100 ? std::to_string(900 + r.first) : r.second;
                        for (const Num& x : xs)
                            if (expected(f.p, x, set, true) == "T") want.push_back(cell_text_of(x) + "/1");
                    }
                }
                bool spilled = false;
                // NOT IN stops reading at the first NULL: nothing is left to spill
                bool ends_early =
                    f.p.kind == SUBLK_ALL && f.compared_keys && std::find(q.begin(), q.end(), NUL_N) != q.end();
                EXPECT_EQ(run_link(f.p, outer_rows, inner_rows, f.compared_keys, spill, &spilled), sorted(want))
                    << f.p.name << " |q|=" << q.size() << (q.size() && q[0] ? " q0=" + *q[0] : "")
                    << (spill ? " spilled" : "");
                EXPECT_EQ(spilled, spill && !ends_early) << f.p.name;
                if (!spill) {
                    // the outer rows hashed and marked by the inner rows: the same rows
                    EXPECT_EQ(run_link(f.p, outer_rows, inner_rows, f.compared_keys, false, nullptr, 1), sorted(want))
                        << f.p.name << " dir 1, |q|=" << q.size();
                }
            }
        }
    }
}

// dir 1 with the outer rows outgrowing work memory: this execution hashes the inner rows
// instead (partitioned), with the same answer.
TEST_F(HashLinkTest, OuterTableRefusedFallsBackToHashingTheInnerRows) {
    Pred in{"IN", SUBLK_ANY, ROP_EQ};
    std::vector<std::pair<Num, bool>> outer_rows;
    std::vector<std::string> want;
    for (int i = 0; i < 2100; i++) {
        outer_rows.push_back({std::to_string(i), false});
        if (i % 3 == 0) want.push_back(std::to_string(i) + "/1");
    }
    std::vector<std::pair<int, Num>> inner_rows;
    for (int i = 0; i < 2100; i += 3) inner_rows.push_back({0, std::to_string(i)});
    refuse_sga_after(0);
    EXPECT_EQ(run_link(in, outer_rows, inner_rows, true, false, nullptr, 1), sorted(want));
}

// A comparison with a single-row sub-query that finds two rows for an outer row is an
// error, whichever of them compares TRUE, as the sub-query predicate itself answers.
TEST_F(HashLinkTest, SecondRowOfASingleRowComparisonIsAnError) {
    Pred cmp{"= (row)", SUBLK_COMPARE, ROP_EQ};
    for (int dir : {0, 1}) {
        int got = 0;
        try {
            run_link(cmp, {{"1", false}}, {{1, "1"}, {1, "2"}}, false, false, nullptr, dir);
        } catch (OMEx& e) {
            clear_error_slot();
            got = e.number;
        }
        EXPECT_EQ(got, ERR_SUBQUERY_MANY_VALUES) << "dir " << dir;
        // one row: its comparison decides
        EXPECT_EQ(run_link(cmp, {{"1", false}, {"2", false}}, {{1, "1"}}, false, false, nullptr, dir),
                  std::vector<std::string>{"1/1"});
    }
}

}  // namespace
