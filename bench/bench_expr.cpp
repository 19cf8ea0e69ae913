// bench_expr.cpp: the filter a + b * 2 > c AND d LIKE 'x%' over a million packed rows
// (a, b, c BIGINT, d CHAR), evaluated through compute_expr with the thread's current
// packed row, against the same predicate written as plain C++ over the same rows (the
// columns read with srow_get_col, overflow checked, LIKE 'x%' folded by hand as the
// case-insensitive collation does) in the same run. Quote the ratio, not the times.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bench_util.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/block/row.h"
#include "types/charset.h"
#include "types/convert.h"
#include "exec/expr/eval.h"
#include "exec/expr/make_eval.h"
#include "types/registry.h"
#include "types/value.h"

namespace {

constexpr int NROWS = 1000000;

struct Rows {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> off;
    std::vector<uint32_t> len;
    std::vector<int64_t> a, b, c;  // the same values unpacked, for the struct baseline
    std::vector<std::string> d;

    Rows() {
        off.reserve(NROWS);
        len.reserve(NROWS);
        bytes.reserve(size_t(NROWS) * 48);
        uint8_t buf[256];
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % 1000;
        };
        for (int i = 0; i < NROWS; i++) {
            int64_t va = next(), vb = next(), vc = next() * 3;
            char text[32];
            int n = snprintf(text, sizeof text, "%c_name_%d", (i % 3 == 0) ? 'x' : ((i % 3 == 1) ? 'X' : 'y'), i);
            OMVar cells[4] = {};
            var_set_fixed(&cells[0], 8);
            cells[0].val.i8 = va;
            var_set_fixed(&cells[1], 8);
            cells[1].val.i8 = vb;
            var_set_fixed(&cells[2], 8);
            cells[2].val.i8 = vc;
            var_set_bytes(&cells[3], text, uint32_t(n));
            int l = build_srow(cells, 4, reinterpret_cast<SRow*>(buf));
            var_clear(&cells[3]);
            off.push_back(uint32_t(bytes.size()));
            len.push_back(uint32_t(l));
            bytes.insert(bytes.end(), buf, buf + l);
            a.push_back(va);
            b.push_back(vb);
            c.push_back(vc);
            d.emplace_back(text, size_t(n));
        }
    }
    const SRow* row(int i) const { return reinterpret_cast<const SRow*>(bytes.data() + off[size_t(i)]); }
};

Rows& rows() {
    static Rows r;
    return r;
}

EvalFieldVal* column(int no, TypeID t) {
    EvalFieldVal* f = mcMakeNode(g_mem, EvalFieldVal, EVAL_FIELD_VAL);
    f->type = t;
    f->col_no = no;
    f->precision = -1;
    f->stored_charset = f->wanted_charset = 16;
    return f;
}

Eval* oper(const char* name, TType* l, TType* r, Eval* x, Eval* y) {
    Operator* o = get_operator(name, l, r);
    if (!o) {
        fprintf(stderr, "no operator %s\n", name);
        abort();
    }
    Eval* e = make_oper_node(g_mem, o, x, y);
    e->type = o->result->type_id;
    return e;
}

// a + b * 2 > c AND d LIKE 'x%'
Eval* predicate() {
    OMVar two = {};
    var_set_fixed(&two, 8);
    two.val.i8 = 2;
    OMVar pat = {};
    var_set_bytes(&pat, "x%", 2);
    Eval* b2 = oper("*", SysTypeI8, SysTypeI8, column(1, TYPE_I8), make_const_node(g_mem, &two, TYPE_I8));
    Eval* sum = oper("+", SysTypeI8, SysTypeI8, column(0, TYPE_I8), b2);
    Eval* gt = oper(">", SysTypeI8, SysTypeI8, sum, column(2, TYPE_I8));
    Eval* like = oper("LIKE", SysTypeChar, SysTypeChar, column(3, TYPE_CHAR), make_const_node(g_mem, &pat, TYPE_CHAR));
    return make_bool_and(g_mem, gt, like);
}

void BM_ComputeExpr(benchmark::State& st) {
    Rows& r = rows();
    Eval* pred = predicate();
    Thd* thd = _curr_thd;
    int64_t matched = 0;
    OMVar res = {};
    for (auto _ : st) {
        matched = 0;
        for (int i = 0; i < NROWS; i++) {
            thd->cur_srow = const_cast<SRow*>(r.row(i));
            compute_expr(pred, &res, nullptr);
            matched += res.val.b[0] == 1;
        }
        benchmark::DoNotOptimize(matched);
    }
    thd->cur_srow = nullptr;
    var_clear(&res);
    st.counters["matched"] = double(matched);
    st.counters["rows/s"] = benchmark::Counter(double(NROWS), benchmark::Counter::kIsIterationInvariantRate);
}

inline int64_t col_i8(const SRow* row, int len, int i, bool* null) {
    const uint8_t* d;
    int n;
    if (srow_get_col(row, len, i, &d, &n) != 1) {
        *null = true;
        return 0;
    }
    int64_t v;
    memcpy(&v, d, 8);
    return v;
}

// The same predicate by hand over the same packed rows: column reads, NULL checks,
// checked arithmetic (the engine raises on overflow), and LIKE 'x%' as a
// case-insensitive first-character test.
void BM_PlainCpp(benchmark::State& st) {
    Rows& r = rows();
    int64_t matched = 0;
    for (auto _ : st) {
        matched = 0;
        for (int i = 0; i < NROWS; i++) {
            const SRow* row = r.row(i);
            int len = int(r.len[size_t(i)]);
            bool null = false;
            int64_t a = col_i8(row, len, 0, &null), b = col_i8(row, len, 1, &null), c = col_i8(row, len, 2, &null);
            int64_t b2, s;
            if (__builtin_mul_overflow(b, int64_t{2}, &b2) || __builtin_add_overflow(a, b2, &s)) abort();
            bool gt = !null && s > c;
            if (!gt) continue;
            const uint8_t* d;
            int n;
            if (srow_get_col(row, len, 3, &d, &n) != 1) continue;
            while (n > 0 && d[n - 1] == ' ') n--;
            matched += n >= 1 && (d[0] | 0x20) == 'x';
        }
        benchmark::DoNotOptimize(matched);
    }
    st.counters["matched"] = double(matched);
    st.counters["rows/s"] = benchmark::Counter(double(NROWS), benchmark::Counter::kIsIterationInvariantRate);
}

// For scale: the predicate over plain arrays, with no row format at all.
void BM_PlainArrays(benchmark::State& st) {
    Rows& r = rows();
    int64_t matched = 0;
    for (auto _ : st) {
        matched = 0;
        for (size_t i = 0; i < size_t(NROWS); i++) {
            int64_t b2, s;
            if (__builtin_mul_overflow(r.b[i], int64_t{2}, &b2) || __builtin_add_overflow(r.a[i], b2, &s)) abort();
            if (s > r.c[i] && !r.d[i].empty() && (r.d[i][0] | 0x20) == 'x') matched++;
        }
        benchmark::DoNotOptimize(matched);
    }
    st.counters["matched"] = double(matched);
}

}  // namespace

BENCHMARK(BM_ComputeExpr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainArrays)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return run_registry_benchmarks(argc, argv, [] {
        init_charsets();
        rows();
    });
}
