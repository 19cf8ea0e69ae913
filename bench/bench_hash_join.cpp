// bench_hash_join.cpp: the hash join of 1,000,000 probe rows against 100,000 build rows
// (BIGINT key and value on each side, every probe key matching at most one build row
// and a quarter of them matching), in memory and spilled to partition files (work memory
// capped at 1 MB), against a std::unordered_multimap join of the same rows; and an
// uncorrelated IN over the 100,000 build keys (the sub-query predicate's hash mode) for
// each of the 1,000,000 probe keys against a std::unordered_set probe; in the same run.
// Each side's best of 3 rounds counts (the machine may be shared). Design:
// src/exec/DESIGN-operators.md "Operators" and "Sub-query predicates".
#include <stdio.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench_spill_env.h"
#include "exec/init/exec_init.h"
#include "exec/expr/eval.h"
#include "exec/join/hash_join.h"
#include "exec/subquery/sub_lk.h"
#include "nodes/eval_nodes.h"
#include "exec/expr/make_eval.h"
#include "types/convert.h"
#include "types/registry.h"

namespace {

// Times an inner HashJoin and a hashed IN predicate against standard containers filled from the
// same arrays. The engine variants build a plan over ArraySource scans, allocate one workspace for
// it and then walk the rows through init, begin and next. For the spilled variant main lowers the
// global max_sga_once around a single call, so the order of the runs and the restore after it
// matter. Each variant returns its row count, and the joins a sum as well, which are compared at
// the end.
constexpr int PROBE = 1000000;
constexpr int BUILD = 100000;
constexpr int ROUNDS = 3;

// Two BIGINT columns from arrays.
struct ArraySource : Scan {
    // The state sits in the workspace at state_off, so two sources in one plan, such as probe and
    // build, keep separate positions in the same block.
    struct State {
        ScanState h;
        int64_t pos;
    };
    // Borrowed arrays that must outlive the scan. The end test looks only at keys, so vals must be
    // at least as long.
    const std::vector<int64_t>* keys;
    const std::vector<int64_t>* vals;
    ArraySource(const std::vector<int64_t>* k, const std::vector<int64_t>* v)
        : Scan(899, 2, sizeof(State)), keys(k), vals(v) {}
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }
    void init(char* ws) override { scan_init_state(this, ws, sizeof(State)); }
    // Rewinds to the first row, so the source can be read again after it has reached the end.
    int begin(char* ws) override {
        st(ws)->pos = 0;
        return 1;
    }
    int next(char* ws) override {
        State* s = st(ws);
        if (s->pos >= int64_t(keys->size())) return 0;
        var_set_i8(&s->h.row[0], (*keys)[size_t(s->pos)]);
        var_set_i8(&s->h.row[1], (*vals)[size_t(s->pos)]);
        s->pos++;
        return 1;
    }
    void clean(char* ws) override { scan_free_row(this, ws); }
};

// Builds the equality of two BIGINT expressions. The operator is looked up by name and types, so
// the registries must be filled first.
Eval* eq(Eval* a, Eval* b) {
    Operator* o = get_operator("=", get_sys_type(TYPE_I8), get_sys_type(TYPE_I8));
    Eval* e = make_oper_node(curr_mem(), o, a, b);
    e->type = TYPE_BOOL;
    return e;
}

struct Result {
    double s;
    int64_t rows;
    int64_t sum;
};

Result run_hash_join(const std::vector<int64_t>* pk, const std::vector<int64_t>* pv, const std::vector<int64_t>* bk,
                     const std::vector<int64_t>* bv) {
    PlanBuild pb;
    // Both scans are locals that the plan nodes point to, so the plan cannot be used after this
    // function returns.
    ArraySource probe(pk, pv), build(bk, bv);
    // Output order is probe key, probe value, build key, build value. The hash keys and the
    // equality below reuse the nodes of columns 0 and 2.
    Eval* out[4] = {make_scan_data(curr_mem(), &probe, 0, TYPE_I8), make_scan_data(curr_mem(), &probe, 1, TYPE_I8),
                    make_scan_data(curr_mem(), &build, 0, TYPE_I8), make_scan_data(curr_mem(), &build, 1, TYPE_I8)};
    Eval* pkey[1] = {out[0]};
    Eval* bkey[1] = {out[2]};
    HashJoin j(4, out, &probe, &build, 1, pkey, bkey, eq(out[0], out[2]), nullptr, JOIN_INNER);
    // The size is asked for only after the scans and the join exist, since they all keep their
    // state in this workspace.
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
    double t0 = bench_now_s();
    j.init(ws);
    Result r{0, 0, 0};
    if (j.begin(ws)) {
        while (j.next(ws)) {
            OMVar* row = j.state(ws)->row;
            r.rows++;
            // Adds the probe and the build value of each match. The sum does not depend on the
            // order of the rows, so variants that emit matches in different orders can still be
            // compared.
            r.sum += row[1].val.i8 + row[3].val.i8;
        }
    }
    j.stop(ws);
    j.clean(ws);
    r.s = bench_now_s() - t0;
    // Freed last, because stop and clean still work on state inside the workspace.
    mc_free(ws);
    return r;
}

Result run_std(const std::vector<int64_t>& pk, const std::vector<int64_t>& pv, const std::vector<int64_t>& bk,
               const std::vector<int64_t>& bv) {
    double t0 = bench_now_s();
    std::unordered_multimap<int64_t, int64_t> m;
    // Sizes the buckets for all build rows at once, so the inserts cause no rehashing.
    m.reserve(bk.size());
    for (size_t i = 0; i < bk.size(); i++) m.emplace(bk[i], bv[i]);
    Result r{0, 0, 0};
    for (size_t i = 0; i < pk.size(); i++) {
        auto range = m.equal_range(pk[i]);
        for (auto it = range.first; it != range.second; ++it) {
            r.rows++;
            r.sum += pv[i] + it->second;
        }
    }
    r.s = bench_now_s() - t0;
    return r;
}

// Compares two BIGINTs given as raw bytes. memcpy avoids relying on their alignment, and comparing
// instead of subtracting avoids overflow for values far apart. The lengths are ignored, so both
// sides must hold 8 bytes.
int i8_cmp(const void* a, int, const void* b, int) {
    int64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x < y ? -1 : x > y;
}

// x IN (SELECT key FROM build) for every probe key: the count of TRUE answers.
Result run_in(const std::vector<int64_t>* pk, const std::vector<int64_t>* pv, const std::vector<int64_t>* bk,
              const std::vector<int64_t>* bv) {
    PlanBuild pb;
    ArraySource probe(pk, pv), build(bk, bv);
    Eval* left[1] = {make_scan_data(curr_mem(), &probe, 0, TYPE_I8)};
    Eval* right[1] = {make_scan_data(curr_mem(), &build, 0, TYPE_I8)};
    SortCmpFn cmps[1] = {i8_cmp};
    // An ANY sub-query with equality is what SQL writes as IN. The right side reads only from
    // build, so its set of values is the same for every probe row.
    SubLk* in = make_sublink(curr_mem(), SUBLK_ANY, ROP_EQ, left, right, cmps, 1, 1, &build, false, 0, LKMODE_HASH);
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
    double t0 = bench_now_s();
    probe.init(ws);
    probe.begin(ws);
    Result r{0, 0, 0};
    OMVar v{};
    while (probe.next(ws)) {
        // The predicate finds the current probe key through the workspace, so it must be computed
        // after next has returned a row and before the next call.
        compute_expr(in, &v, ws);
        if (v.val.b[0] == 1) r.rows++;
    }
    // Only the probe scan is driven directly here; build was handed to the sub-query node, which
    // is paused before the workspace goes away.
    in->pause(ws);
    probe.clean(ws);
    r.s = bench_now_s() - t0;
    mc_free(ws);
    return r;
}

Result run_std_in(const std::vector<int64_t>& pk, const std::vector<int64_t>& bk) {
    double t0 = bench_now_s();
    std::unordered_set<int64_t> set(bk.begin(), bk.end());
    Result r{0, 0, 0};
    // A set holds a key at most once, so each probe adds 0 or 1, like the TRUE answers counted in
    // run_in.
    for (int64_t k : pk) r.rows += set.count(k) ? 1 : 0;
    r.s = bench_now_s() - t0;
    return r;
}

}  // namespace

int main() {
    SpillEnv env;
    if (!env.start("hash_join")) return 1;
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    init_exec_seams();
    // Remembers the configured limit, so that it can be put back after each spilled run.
    const int in_memory_once = max_sga_once;
    const int spilled_once = max_sga_once / 1024;  // 1 MB of work memory: the build rows go to partitions

    std::mt19937_64 rng(7);
    std::vector<int64_t> bk(BUILD), bv(BUILD), pk(PROBE), pv(PROBE);
    // Build keys are the even numbers from 0 to 199998, each once, with their index as value.
    for (int i = 0; i < BUILD; i++) bk[size_t(i)] = int64_t(i) * 2, bv[size_t(i)] = i;
    // Only the keys are shuffled, so the build rows do not arrive in key order and a key is no
    // longer twice its value. All variants read the same pairs afterwards.
    std::shuffle(bk.begin(), bk.end(), rng);
    // Probe keys are drawn from 0 to 399999. Half are even and half of those lie below 200000, so
    // about 250000 rows match: 6 does, while 5 and 300000 do not.
    for (int i = 0; i < PROBE; i++) pk[size_t(i)] = int64_t(rng() % (BUILD * 4)), pv[size_t(i)] = i;

    Result mem{1e9, 0, 0}, spill{1e9, 0, 0}, plain{1e9, 0, 0}, in{1e9, 0, 0}, std_in{1e9, 0, 0};
    try {
        for (int r = 0; r < ROUNDS; r++) {
            max_sga_once = in_memory_once;
            Result m = run_hash_join(&pk, &pv, &bk, &bv);
            // Lowered for this one join and restored right after it, so that the IN probe and the
            // next round run with the full limit.
            max_sga_once = spilled_once;
            Result s = run_hash_join(&pk, &pv, &bk, &bv);
            max_sga_once = in_memory_once;
            Result p = run_std(pk, pv, bk, bv);
            // The minimum applies to the time alone. Rows and sum repeat in each round because the
            // arrays do not change.
            mem = {std::min(mem.s, m.s), m.rows, m.sum};
            spill = {std::min(spill.s, s.s), s.rows, s.sum};
            plain = {std::min(plain.s, p.s), p.rows, p.sum};
            Result i = run_in(&pk, &pv, &bk, &bv);
            Result si = run_std_in(pk, bk);
            in = {std::min(in.s, i.s), i.rows, 0};
            std_in = {std::min(std_in.s, si.s), si.rows, 0};
        }
    } catch (const OMEx& e) {
        // The environment is still shut down after an error, but the exit status is 1 whatever
        // finish returns.
        printf("raised %d/%d: %s\n", e.level, e.number, env.me->err_text);
        env.finish();
        return 1;
    }
    // Both joins are checked against the standard one by row count and sum, so wrong pairs can
    // show even when the number of rows agrees.
    if (mem.rows != plain.rows || mem.sum != plain.sum || spill.rows != plain.rows || spill.sum != plain.sum)
        printf("the joins disagree: %lld/%lld/%lld rows\n", (long long)mem.rows, (long long)spill.rows,
               (long long)plain.rows);
    printf("%-52s %8.3f s (%lld rows)\n", "HashJoin 1M x 100K, in memory", mem.s, (long long)mem.rows);
    printf("%-52s %8.3f s\n", "HashJoin 1M x 100K, spilled (1 MB work memory)", spill.s);
    printf("%-52s %8.3f s\n", "std::unordered_multimap join", plain.s);
    // A figure above 1 means the engine is slower: 0.3 s against 0.2 s prints 1.50x.
    printf("hash join / unordered_multimap: in memory %.2fx, spilled %.2fx\n", mem.s / plain.s, spill.s / plain.s);
    if (in.rows != std_in.rows)
        printf("the IN probes disagree: %lld/%lld\n", (long long)in.rows, (long long)std_in.rows);
    printf("%-52s %8.3f s (%lld TRUE)\n", "IN (100K values), 1M probes", in.s, (long long)in.rows);
    printf("%-52s %8.3f s\n", "std::unordered_set probe", std_in.s);
    printf("IN / unordered_set: %.2fx\n", in.s / std_in.s);
    return env.finish();
}
