// bench_pl_values.cpp: the interpreter's value instructions as its loop runs them: two
// operand cells written at the stack top (what the constant and load instructions do),
// then ADD_I, the compare-and-jump CMPJGI, or ADD_N on NUMERIC values that fit the cell
// (4 digits) and on 18-digit values whose results take a buffer. Compare ns per op.
#include <benchmark/benchmark.h>

#include <string.h>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "pl/vm/opcodes.h"
#include "pl/vm/vm_values.h"
#include "types/scalar/decimal.h"
#include "types/value.h"

namespace {

OMVar int_cell(int32_t x) {
    OMVar v{};
    var_set_fixed(&v, 4);
    v.val.i4 = x;
    return v;
}

// A NUMERIC cell viewing d (nothing owned, so releasing it frees nothing).
OMVar num_view(const char* text, Decimal* d) {
    str2numeric(text, static_cast<int>(strlen(text)), d, -1);
    OMVar v{};
    uint32_t n = static_cast<uint32_t>(numeric_trim_len(d));
    if (n <= 8) {
        memcpy(v.val.b, d, n);
        v.len_word = VAR_NOTNULL | n;
    } else {
        v.val.ptr = d;
        v.len_word = VAR_NOTNULL | VAR_INDIRECT | n;
    }
    return v;
}

void BM_AddI(benchmark::State& st) {
    OMVar stack[4] = {int_cell(0)};
    const OMVar plus = int_cell(1), minus = int_cell(-1);
    bool up = true;
    for (auto _ : st) {
        stack[1] = up ? plus : minus;
        up = !up;
        int top = 2;
        bool ok = vm_arith_op(OP_ADD_I, stack, top);
        benchmark::DoNotOptimize(ok);
    }
    benchmark::DoNotOptimize(stack[0].val.i4);
}
BENCHMARK(BM_AddI);

void BM_CmpjGI(benchmark::State& st) {
    OMVar stack[4] = {};
    const OMVar a = int_cell(7), b = int_cell(5);
    for (auto _ : st) {
        stack[0] = a;
        stack[1] = b;
        int top = 2;
        bool first = vm_cond_jump(OP_CMPJGI, stack, top);
        benchmark::DoNotOptimize(first);
    }
}
BENCHMARK(BM_CmpjGI);

// ADD_N releases its operands and leaves an owned result: the next pass releases that
// result first, as the interpreter's stores and pops do.
void add_n(benchmark::State& st, const char* x, const char* y) {
    Decimal da, db;
    const OMVar a = num_view(x, &da), b = num_view(y, &db);
    OMVar stack[4] = {};
    for (auto _ : st) {
        var_clear(&stack[0]);
        stack[0] = a;
        stack[1] = b;
        int top = 2;
        bool ok = vm_arith_op(OP_ADD_N, stack, top);
        benchmark::DoNotOptimize(ok);
    }
    var_clear(&stack[0]);
}
void BM_AddN_4digits(benchmark::State& st) { add_n(st, "12.34", "-5.6"); }
void BM_AddN_18digits(benchmark::State& st) { add_n(st, "1234567890123456.78", "8765432109876543.21"); }
BENCHMARK(BM_AddN_4digits);
BENCHMARK(BM_AddN_18digits);

}  // namespace

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
