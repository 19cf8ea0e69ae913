// bench_decimal.cpp: Decimal add, multiply and divide on 18-digit values and NUMERIC <->
// text, beside int64 and double arithmetic on the same values in the same run. Every
// benchmark walks the same 1,024 operand pairs; compare items per second.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <random>
#include <vector>

#include "types/scalar/decimal.h"

namespace {

// All cases draw on one operand set, built once by ops(). Three small drivers hold the timed
// loops: run_decimal for the Decimal operations, run_native for int64 and double arithmetic, and
// run_items for text conversions; the BM_ functions only choose an operation and its operands.
// Each pass counts 1,024 items whatever the type, so the rates can be compared directly.
constexpr int N = 1024;

// The vectors run in parallel: index i means the same operand pair in all of them, so an element
// must be added to each one together. Operands in a may be negative, while those in b are positive
// and never zero, which lets every division case skip a check for zero.
struct Operands {
    std::vector<Decimal> a, b;      // 18 digits, scale 2
    std::vector<int> alen, blen;    // trimmed lengths (9 bytes)
    std::vector<int64_t> ia, ib;    // the same magnitudes as integers
    std::vector<double> da, db;     // the same values as doubles
    std::vector<std::string> text;  // canonical texts of a
    Operands() {
        // A fixed seed, so each run times the same operands.
        std::mt19937_64 rng(18);
        for (int i = 0; i < N; i++) {
            // The remainder is at most 899999999999999998, so x lies between 100000000000000000
            // and 999999999999999998 and has 18 digits in every case.
            int64_t x = 100000000000000000LL + static_cast<int64_t>(rng() % 899999999999999999ULL);
            int64_t y = 100000000000000000LL + static_cast<int64_t>(rng() % 899999999999999999ULL);
            if (rng() & 1) x = -x;
            ia.push_back(x);
            ib.push_back(y);
            da.push_back(static_cast<double>(x) / 100);
            db.push_back(static_cast<double>(y) / 100);
            Decimal d;
            (void)i82numeric(x, &d, -1);
            // Keeps the sign bit and replaces the other flag bits with scale 2, so the digits stay
            // as they are but the value is divided by 100: 123456789012345678 becomes
            // 1234567890123456.78. The doubles above get the same division, while the integers
            // stay unscaled.
            d.flags = static_cast<uint8_t>((d.flags & DEC_NEG) | 2);
            a.push_back(d);
            alen.push_back(numeric_trim_len(&d));
            (void)i82numeric(y, &d, -1);
            // y is never negative, so there is no sign bit to keep.
            d.flags = 2;
            b.push_back(d);
            blen.push_back(numeric_trim_len(&d));
            char buf[NUMERIC_STR_SIZE];
            // Uses the element and length just pushed, so the text has the same index as its
            // operand.
            numeric2str(&a.back(), alen.back(), buf);
            text.emplace_back(buf);
        }
    }
};
// The static is built on the first call and shared by all later ones. Each case calls this before
// its timed loop starts.
const Operands& ops() {
    static Operands o;
    return o;
}

// The common signature of numeric_add, numeric_mul and numeric_div: each operand is followed by
// its trimmed length, and the result comes last.
typedef int (*DecOp)(const Decimal*, int, const Decimal*, int, Decimal*);

void run_decimal(benchmark::State& state, DecOp op) {
    const Operands& o = ops();
    Decimal out;
    for (auto _ : state) {
        for (int i = 0; i < N; i++) {
            op(&o.a[i], o.alen[i], &o.b[i], o.blen[i], &out);
            // Makes the compiler treat the result as used, so the work on an operand pair is not
            // dropped.
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * N);
}

void BM_DecimalAdd(benchmark::State& s) { run_decimal(s, numeric_add); }
void BM_DecimalMul(benchmark::State& s) { run_decimal(s, numeric_mul); }
void BM_DecimalDiv(benchmark::State& s) { run_decimal(s, numeric_div); }

// F is the lambda's own type, so the compiler can inline the operation; the loop then times little
// more than loading two operands and one arithmetic step.
template <typename T, typename F>
void run_native(benchmark::State& state, const std::vector<T>& a, const std::vector<T>& b, F f) {
    for (auto _ : state) {
        for (int i = 0; i < N; i++) {
            T r = f(a[i], b[i]);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * N);
}

// int64 multiply wraps on 18-digit operands; it is timed for the cost only
void BM_Int64Add(benchmark::State& s) {
    // Both magnitudes are below 10^18, so the sum stays below 2 * 10^18 and cannot overflow
    // int64_t.
    run_native(s, ops().ia, ops().ib, [](int64_t x, int64_t y) { return x + y; });
}
void BM_Int64Mul(benchmark::State& s) {
    run_native(s, ops().ia, ops().ib, [](int64_t x, int64_t y) {
        // Multiplied as unsigned because signed overflow is undefined behaviour in C++, while
        // unsigned arithmetic wraps modulo 2^64.
        return static_cast<int64_t>(static_cast<uint64_t>(x) * static_cast<uint64_t>(y));
    });
}
void BM_Int64Div(benchmark::State& s) {
    // Both operands have 18 digits, so the truncated quotient lies between -9 and 9.
    run_native(s, ops().ia, ops().ib, [](int64_t x, int64_t y) { return x / y; });
}
void BM_DoubleAdd(benchmark::State& s) {
    run_native(s, ops().da, ops().db, [](double x, double y) { return x + y; });
}
void BM_DoubleMul(benchmark::State& s) {
    run_native(s, ops().da, ops().db, [](double x, double y) { return x * y; });
}
void BM_DoubleDiv(benchmark::State& s) {
    run_native(s, ops().da, ops().db, [](double x, double y) { return x / y; });
}

// f(i) converts operand i; items per second as for the arithmetic.
template <typename F>
void run_items(benchmark::State& state, F f) {
    for (auto _ : state) {
        for (int i = 0; i < N; i++) f(i);
    }
    state.SetItemsProcessed(state.iterations() * N);
}

void BM_NumericToText(benchmark::State& state) {
    const Operands& o = ops();
    char buf[NUMERIC_STR_SIZE];
    run_items(state, [&](int i) {
        benchmark::DoNotOptimize(numeric2str(&o.a[i], o.alen[i], buf));
        benchmark::DoNotOptimize(buf);
    });
}

void BM_TextToNumeric(benchmark::State& state) {
    const Operands& o = ops();
    Decimal out;
    run_items(state, [&](int i) {
        // Takes the text with an explicit length, as from_chars does with its end pointer in
        // BM_TextToDouble.
        benchmark::DoNotOptimize(str2numeric(o.text[i].data(), static_cast<int>(o.text[i].size()), &out, -1));
        benchmark::DoNotOptimize(out);
    });
}

void BM_Int64ToText(benchmark::State& state) {
    const Operands& o = ops();
    char buf[32];
    run_items(state, [&](int i) {
        benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof(buf), o.ia[i]));
        benchmark::DoNotOptimize(buf);
    });
}

void BM_DoubleToText(benchmark::State& state) {
    const Operands& o = ops();
    char buf[64];
    run_items(state, [&](int i) {
        // Without a format or precision, to_chars writes the shortest text that reads back as the
        // same double, so its length varies with the value.
        benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof(buf), o.da[i]));
        benchmark::DoNotOptimize(buf);
    });
}

void BM_TextToDouble(benchmark::State& state) {
    const Operands& o = ops();
    double d;
    run_items(state, [&](int i) {
        // Parses the same texts as BM_TextToNumeric, including the minus signs, which from_chars
        // accepts.
        benchmark::DoNotOptimize(std::from_chars(o.text[i].data(), o.text[i].data() + o.text[i].size(), d));
        benchmark::DoNotOptimize(d);
    });
}

}  // namespace

// Registered so that each Decimal case is followed by its native counterparts, which puts the
// figures to compare on neighbouring lines of the report.
BENCHMARK(BM_DecimalAdd);
BENCHMARK(BM_Int64Add);
BENCHMARK(BM_DoubleAdd);
BENCHMARK(BM_DecimalMul);
BENCHMARK(BM_Int64Mul);
BENCHMARK(BM_DoubleMul);
BENCHMARK(BM_DecimalDiv);
BENCHMARK(BM_Int64Div);
BENCHMARK(BM_DoubleDiv);
BENCHMARK(BM_NumericToText);
BENCHMARK(BM_Int64ToText);
BENCHMARK(BM_DoubleToText);
BENCHMARK(BM_TextToNumeric);
BENCHMARK(BM_TextToDouble);

BENCHMARK_MAIN();
