// bench_window.cpp: ROW_NUMBER() and SUM(x) OVER (PARTITION BY p ORDER BY k) over
// 1,000,000 rows (10,000 partitions of about 100 rows, BIGINT p and k, DOUBLE x) through
// the window operator, against std::sort of the same rows and one loop computing both
// values (the running sum including the peers of each row), in the same run: once with
// work memory enough to hold every row, once with the default "max_hash_mem" of 32 MB,
// under which the rows spill through the external sort. Each side's best of 3 rounds
// counts (the machine may be shared). Design: src/exec/DESIGN-operators.md "Windows".
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench_spill_env.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/threads/sga.h"
#include "core/base/thd.h"
#include "exec/init/exec_init.h"
#include "exec/window/window.h"
#include "exec/expr/make_eval.h"
#include "storage/sort/sort.h"
#include "types/convert.h"
#include "types/registry.h"

namespace {

constexpr int ROWS = 1000000;
constexpr int PARTITIONS = 10000;
constexpr int ROUNDS = 3;

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct In {
    std::vector<int64_t> p, k;
    std::vector<double> x;
};

// p, k (BIGINT) and x (DOUBLE) from arrays.
struct ArraySource : Scan {
    struct State {
        ScanState h;
        int64_t pos;
    };
    const In* in;
    explicit ArraySource(const In* i) : Scan(899, 3, sizeof(State)), in(i) {}
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }
    void init(char* ws) override { scan_init_state(this, ws, sizeof(State)); }
    int begin(char* ws) override {
        st(ws)->pos = 0;
        return 1;
    }
    int next(char* ws) override {
        State* s = st(ws);
        if (s->pos >= int64_t(in->p.size())) return 0;
        size_t i = size_t(s->pos++);
        var_set_i8(&s->h.row[0], in->p[i]);
        var_set_i8(&s->h.row[1], in->k[i]);
        var_set_fixed(&s->h.row[2], 8);
        s->h.row[2].val.r8 = in->x[i];
        return 1;
    }
    void clean(char* ws) override { scan_free_row(this, ws); }
};

struct Result {
    double s;
    int64_t rn_sum;  // sum of the row numbers
    double total;    // sum of the running sums
};

CmpItem* item(int col, CmpItem* next) {
    CmpItem* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    k->col = col;
    k->dir = 1;
    k->cmp = get_sys_type(TYPE_I8)->cmp;
    k->next = next;
    return k;
}

int sum_double() {
    for (int i = 0; i < AGGR_COUNT; i++)
        if (!strcmp(buildin_aggrs[i]->name, "SUM") && !strcmp(buildin_aggrs[i]->arg_name, "DOUBLE"))
            return buildin_aggrs[i]->number;
    return 0;
}

Result run_window(const In& in) {
    PlanBuild pb;
    ArraySource src(&in);
    WindGrp g{};
    Eval* ex[3] = {make_scan_data(curr_mem(), &src, 0, TYPE_I8), make_scan_data(curr_mem(), &src, 1, TYPE_I8),
                   make_scan_data(curr_mem(), &src, 2, TYPE_R8)};
    g.exprs = ex;
    g.n_expr = 3;
    g.n_part = 1;
    g.n_sort = 2;
    g.items = item(1, item(2, nullptr));
    WindFun f[2] = {};
    f[0].kind = WIN_ROW_NUMBER;
    f[0].start_off = -WFRAME_UNBOUNDED;
    f[0].end_off = WFRAME_UNBOUNDED;
    f[1].kind = WIN_AGGR;
    f[1].aggr_no = sum_double();
    f[1].arg_col = 3;
    f[1].first_order_col = 2;
    f[1].start_off = -WFRAME_UNBOUNDED;  // no frame clause with ORDER BY: partition start to the row and its peers
    f[1].end_off = 0;
    f[1].peer_ext = 1;
    g.funs = f;
    g.n_fun = 2;
    Window w(&src, 0, nullptr, 1, &g, 2, nullptr);
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done()) + 8));
    double t0 = now_s();
    w.init(ws);
    Result r{0, 0, 0};
    w.begin(ws);
    while (w.next(ws)) {
        OMVar* row = w.state(ws)->row;
        r.rn_sum += row[0].val.i4;
        r.total += row[1].val.r8;
    }
    w.stop(ws);
    w.clean(ws);
    r.s = now_s() - t0;
    mc_free(ws);
    return r;
}

Result run_std(const In& in) {
    double t0 = now_s();
    std::vector<int32_t> ix(in.p.size());
    for (size_t i = 0; i < ix.size(); i++) ix[i] = int32_t(i);
    std::sort(ix.begin(), ix.end(), [&](int32_t a, int32_t b) {
        if (in.p[size_t(a)] != in.p[size_t(b)]) return in.p[size_t(a)] < in.p[size_t(b)];
        if (in.k[size_t(a)] != in.k[size_t(b)]) return in.k[size_t(a)] < in.k[size_t(b)];
        return a < b;
    });
    Result r{0, 0, 0};
    size_t n = ix.size();
    int32_t rn = 0;
    double run = 0;
    for (size_t i = 0; i < n;) {
        size_t a = size_t(ix[i]);
        if (i == 0 || in.p[a] != in.p[size_t(ix[i - 1])]) rn = 0, run = 0;
        // the peers of the row (same p and k) share the sum up to the last of them
        size_t j = i;
        double peers = 0;
        while (j < n && in.p[size_t(ix[j])] == in.p[a] && in.k[size_t(ix[j])] == in.k[a])
            peers += in.x[size_t(ix[j++])];
        run += peers;
        for (; i < j; i++) {
            r.rn_sum += ++rn;
            r.total += run;
        }
    }
    r.s = now_s() - t0;
    return r;
}

}  // namespace

int main() {
    SpillEnv env;
    if (!env.start("window")) return 1;
    Thd* me = env.me;
    const int in_memory_once = max_sga_once;
    const int spilled_once = max_sga_once / 1024 * 32;  // "max_hash_mem" 32
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    init_exec_seams();
    std::mt19937_64 rng(7);
    In in;
    for (int i = 0; i < ROWS; i++) {
        in.p.push_back(int64_t(rng() % PARTITIONS));
        in.k.push_back(int64_t(rng() % 1000));  // some equal keys: peers share their sum
        in.x.push_back(double(rng() % 100));
    }
    Result win{1e9, 0, 0}, spill{1e9, 0, 0}, plain{1e9, 0, 0};
    try {
        for (int r = 0; r < ROUNDS; r++) {
            max_sga_once = in_memory_once;
            Result w = run_window(in);
            max_sga_once = spilled_once;
            Result s = run_window(in);
            max_sga_once = in_memory_once;
            Result p = run_std(in);
            win = {std::min(win.s, w.s), w.rn_sum, w.total};
            spill = {std::min(spill.s, s.s), s.rn_sum, s.total};
            plain = {std::min(plain.s, p.s), p.rn_sum, p.total};
        }
    } catch (const OMEx& e) {
        printf("raised %d/%d: %s\n", e.level, e.number, me->err_text);
        env.finish();
        return 1;
    }
    for (const Result* w : {&win, &spill})
        if (w->rn_sum != plain.rn_sum || w->total != plain.total)
            printf("the results disagree: row numbers %lld/%lld, sums %.0f/%.0f\n", (long long)w->rn_sum,
                   (long long)plain.rn_sum, w->total, plain.total);
    printf("%-60s %8.3f s\n", "Window ROW_NUMBER + SUM OVER (PARTITION BY p ORDER BY k), 1M", win.s);
    printf("%-60s %8.3f s\n", "the same, spilled (max_hash_mem 32 MB)", spill.s);
    printf("%-60s %8.3f s\n", "std::sort and a loop", plain.s);
    printf("window / std::sort and a loop: %.2fx; spilled: %.2fx\n", win.s / plain.s, spill.s / plain.s);
    return env.finish();
}
