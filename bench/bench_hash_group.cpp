// bench_hash_group.cpp: hash grouping of 1,000,000 rows (a BIGINT key, a NUMERIC value)
// into 1,000 and into 100,000 groups with SUM and COUNT, against a std::unordered_map
// aggregation of the same rows (int64 sums and counts), in the same run. Each side's best of
// 3 rounds counts (the machine may be shared). Design: src/exec/DESIGN-operators.md "Aggregation and
// grouping".
#include <stdio.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench_spill_env.h"
#include "exec/init/exec_init.h"
#include "exec/group/hash_group.h"
#include "nodes/eval_nodes.h"
#include "exec/expr/make_eval.h"
#include "types/convert.h"
#include "types/registry.h"

namespace {

// Aggregates the same random rows with HashGroup and with a standard hash map, and prints the best
// time of each and their ratio. The rows reach HashGroup through ArraySource, a scan over arrays
// that main owns. The type, conversion, operator and aggregate tables must be set up before the
// values are converted and before run_hash_group looks up its types and aggregates. Both sides
// also return their group and row counts, so that a difference in the work done is noticed.
constexpr int ROWS = 1000000;
constexpr int ROUNDS = 3;

// A BIGINT key and a NUMERIC value (the value's packed bytes made once per distinct value).
struct ArraySource : Scan {
    // The read position lives in the workspace, not in the scan object, and h stands first so that
    // the generic scan state begins where this state does.
    struct State {
        ScanState h;
        int64_t pos;
    };
    // Borrowed pointers: the arrays must outlive the scan.
    const std::vector<int64_t>* keys;
    const std::vector<int32_t>* vals;
    const std::vector<OMVar>* nums;
    ArraySource(const std::vector<int64_t>* k, const std::vector<int32_t>* v, const std::vector<OMVar>* n)
        : Scan(899, 2, sizeof(State)), keys(k), vals(v), nums(n) {}
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }
    void init(char* ws) override { scan_init_state(this, ws, sizeof(State)); }
    int begin(char* ws) override {
        st(ws)->pos = 0;
        return 1;
    }
    int next(char* ws) override {
        State* s = st(ws);
        if (s->pos >= int64_t(keys->size())) return 0;
        var_set_i8(&s->h.row[0], (*keys)[size_t(s->pos)]);
        // vals holds an index into nums, so no conversion to NUMERIC falls into the timed loop:
        // the value 42 takes the ready bytes of nums[42].
        const OMVar& n = (*nums)[size_t((*vals)[size_t(s->pos)])];
        var_set_bytes(&s->h.row[1], var_data(&n), var_len(&n));
        s->pos++;
        return 1;
    }
    void clean(char* ws) override { scan_free_row(this, ws); }
};

struct Result {
    double s;
    int64_t groups;
    int64_t count;
};

// Building the plan is left out of the time, while init to clean is inside it. The scan and the
// group node are made between the construction of pb and pb.done(), whose result sizes the zeroed
// workspace.
Result run_hash_group(const std::vector<int64_t>* k, const std::vector<int32_t>* v, const std::vector<OMVar>* nums,
                      double est) {
    PlanBuild pb;
    ArraySource src(k, v, nums);
    Eval* key = make_scan_data(curr_mem(), &src, 0, TYPE_I8);
    Eval* val = make_scan_data(curr_mem(), &src, 1, TYPE_NUM);
    // The grouping key comes first, then one argument for each aggregate; SUM and COUNT both read
    // the value column.
    Eval* exprs[3] = {key, val, val};
    TypeID kt[1] = {TYPE_I8};
    RawCmpFn kc[1] = {get_sys_type(TYPE_I8)->cmp};
    Aggre* descs[2] = {get_aggregate("SUM", get_sys_type(TYPE_NUM)), get_aggregate("COUNT", get_sys_type(TYPE_NUM))};
    HashGroup g(curr_mem(), &src, 1, 0, 2, exprs, kt, kc, descs, est, 1, 1, nullptr);
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
    double t0 = bench_now_s();
    g.init(ws);
    Result r{0, 0, 0};
    if (g.begin(ws)) {
        while (g.next(ws)) {
            r.groups++;
            // Output columns are the key, the SUM and the COUNT, so column 2 is the group's row
            // count. Added over all groups it must equal the number of input rows.
            r.count += g.state(ws)->row[2].val.i8;
        }
    }
    g.stop(ws);
    g.clean(ws);
    r.s = bench_now_s() - t0;
    mc_free(ws);
    return r;
}

Result run_std(const std::vector<int64_t>& k, const std::vector<int32_t>& v) {
    double t0 = bench_now_s();
    struct Acc {
        int64_t sum = 0;
        int64_t count = 0;
    };
    std::unordered_map<int64_t, Acc> m;
    for (size_t i = 0; i < k.size(); i++) {
        Acc& a = m[k[i]];
        // The first access to a key creates its entry with sum and count at zero. The sum stays
        // far inside int64, at most 999 times 1000000.
        a.sum += v[i];
        a.count++;
    }
    Result r{0, 0, 0};
    for (auto& [key, a] : m) {
        r.groups++;
        r.count += a.count;
    }
    r.s = bench_now_s() - t0;
    return r;
}

}  // namespace

int main() {
    SpillEnv env;
    if (!env.start("hash_group")) return 1;
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    init_exec_seams();

    // A fixed seed gives the same rows on every run, so results of separate runs can be compared.
    std::mt19937_64 rng(11);
    std::vector<int32_t> v(ROWS);
    std::vector<OMVar> nums(1000);
    for (int i = 0; i < 1000; i++) {
        OMVar from{};
        var_set_i8(&from, i);
        if (!convert_data(&from, TYPE_I8, &nums[size_t(i)], TYPE_NUM, -1)) return 1;
    }
    for (int i = 0; i < ROWS; i++) v[size_t(i)] = int32_t(rng() % 1000);
    printf("%-48s %10s %10s %8s\n", "hash grouping of 1,000,000 rows", "HashGroup", "std::map", "ratio");
    try {
        for (int groups : {1000, 100000}) {
            std::vector<int64_t> k(ROWS);
            // Multiplying spreads the keys apart without merging any, so the number of groups is
            // unchanged: 3 becomes 23757.
            for (int i = 0; i < ROWS; i++) k[size_t(i)] = int64_t(rng() % uint64_t(groups)) * 7919;
            // The start time is larger than any realistic round, so the first measured round
            // replaces it.
            Result best{1e9, 0, 0}, plain{1e9, 0, 0};
            for (int r = 0; r < ROUNDS; r++) {
                // The size of the key range is passed as the estimated number of groups, so
                // HashGroup works with a good estimate.
                Result h = run_hash_group(&k, &v, &nums, groups);
                Result p = run_std(k, v);
                // Only the time is a minimum; the counts are those of the latest round, which do
                // not vary because the rows stay the same.
                best = {std::min(best.s, h.s), h.groups, h.count};
                plain = {std::min(plain.s, p.s), p.groups, p.count};
            }
            // A mismatch is reported but does not stop the run or change the exit status.
            if (best.groups != plain.groups || best.count != plain.count)
                printf("the groupings disagree: %lld/%lld groups\n", (long long)best.groups, (long long)plain.groups);
            char label[64];
            snprintf(label, sizeof label, "into %d groups, SUM and COUNT", groups);
            printf("%-48s %9.3fs %9.3fs %7.2fx\n", label, best.s, plain.s, best.s / plain.s);
        }
    } catch (const OMEx& e) {
        printf("raised %d/%d: %s\n", e.level, e.number, env.me->err_text);
        env.finish();
        return 1;
    }
    return env.finish();
}
