// bench_row.cpp: packing a 10-column row (integers, NUMERIC, a 40-byte VARCHAR) into a
// packed row, unpacking it and reading its fifth column, against a plain struct copy
// of the same values in the same run. Quote the ratios, not the times.
#include <benchmark/benchmark.h>
#include <string.h>
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/block/row.h"
#include "types/value.h"

namespace {

constexpr int NCOLS = 10;

// The same ten values as a plain struct: what a copy without any format costs.
struct PlainRow {
    int32_t i0, i1, i2, i3;  // INTEGER
    int64_t b4, b5;          // BIGINT (b4 is the fifth column)
    uint8_t num[3][17];      // NUMERIC as stored (2 to 17 bytes)
    uint8_t num_len[3];
    char vc[40];  // VARCHAR(40)
    int32_t vc_len;
};

struct Fixture {
    OMVar cells[NCOLS];
    OMVar out[NCOLS];
    uint8_t buf[512];
    PlainRow plain;
    Fixture() {
        memset(cells, 0, sizeof cells);
        memset(out, 0, sizeof out);
        for (int i = 0; i < 4; i++) {
            var_set_fixed(&cells[i], 4);
            cells[i].val.i4 = 1000 + i;
        }
        for (int i = 4; i < 6; i++) {
            var_set_fixed(&cells[i], 8);
            cells[i].val.i8 = 1234567890123LL + i;
        }
        static const uint8_t nums[3][6] = {
            {0xC1, 0x02, 0x2D, 0, 0, 0}, {0xC3, 0x10, 0x20, 0x30, 0x40, 0}, {0x3E, 0x55, 0x01, 0x02, 0x03, 0x04}};
        for (int i = 0; i < 3; i++) var_set_bytes(&cells[6 + i], nums[i], uint32_t(4 + i));
        var_set_bytes(&cells[9], "a forty byte VARCHAR value, padded......", 40);
        plain = PlainRow{1000, 1001, 1002, 1003, 1234567890127LL, 1234567890128LL, {}, {4, 5, 6}, {}, 40};
        for (int i = 0; i < 3; i++) memcpy(plain.num[i], nums[i], 6);
        memcpy(plain.vc, "a forty byte VARCHAR value, padded......", 40);
    }
};

// Unpacks every column into cells (values up to 8 bytes inline, longer ones referenced
// in the row, as the scans do).
void unpack(const SRow* r, int len, OMVar* out) {
    for (int i = 0; i < NCOLS; i++) {
        const uint8_t* d;
        int n;
        if (srow_get_col(r, len, i, &d, &n) != 1) {
            var_set_null(&out[i]);
        } else if (n <= 8) {
            out[i].val.i8 = 0;
            memcpy(out[i].val.b, d, size_t(n));
            out[i].len_word = VAR_NOTNULL | uint32_t(n);
        } else {
            out[i].val.ptr = const_cast<uint8_t*>(d);
            out[i].len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(n);
        }
    }
}

void BM_PackUnpackReadFifth(benchmark::State& st) {
    Fixture f;
    auto* r = reinterpret_cast<SRow*>(f.buf);
    for (auto _ : st) {
        int len = build_srow(f.cells, NCOLS, r);
        unpack(r, len, f.out);
        benchmark::DoNotOptimize(f.out[4].val.i8);
        benchmark::ClobberMemory();
    }
}

void BM_StructCopyReadFifth(benchmark::State& st) {
    Fixture f;
    PlainRow a, b;
    for (auto _ : st) {
        benchmark::DoNotOptimize(&f.plain);
        memcpy(&a, &f.plain, sizeof a);  // "pack"
        benchmark::DoNotOptimize(&a);
        benchmark::ClobberMemory();
        memcpy(&b, &a, sizeof b);  // "unpack"
        benchmark::DoNotOptimize(&b);
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(b.b4);
    }
}

void BM_PackOnly(benchmark::State& st) {
    Fixture f;
    auto* r = reinterpret_cast<SRow*>(f.buf);
    for (auto _ : st) {
        benchmark::DoNotOptimize(build_srow(f.cells, NCOLS, r));
        benchmark::ClobberMemory();
    }
}

void BM_ReadFifthOnly(benchmark::State& st) {
    Fixture f;
    auto* r = reinterpret_cast<SRow*>(f.buf);
    int len = build_srow(f.cells, NCOLS, r);
    for (auto _ : st) {
        const uint8_t* d;
        int n;
        benchmark::DoNotOptimize(srow_get_col(r, len, 4, &d, &n));
        int64_t v;
        memcpy(&v, d, 8);
        benchmark::DoNotOptimize(v);
    }
}

void BM_StructReadFifthOnly(benchmark::State& st) {
    Fixture f;
    PlainRow* p = &f.plain;
    for (auto _ : st) {
        benchmark::DoNotOptimize(p);
        int64_t v = p->b4;
        benchmark::DoNotOptimize(v);
    }
}

// The allocating form: sizing, one allocation from the thread's context, filling.
void BM_MakeSrowAllocating(benchmark::State& st) {
    Fixture f;
    for (auto _ : st) {
        int len;
        SRow* r = make_srow(f.cells, NCOLS, len);
        benchmark::DoNotOptimize(r);
        mc_free(r);
    }
}

}  // namespace

BENCHMARK(BM_PackUnpackReadFifth);
BENCHMARK(BM_StructCopyReadFifth);
BENCHMARK(BM_PackOnly);
BENCHMARK(BM_ReadFifthOnly);
BENCHMARK(BM_StructReadFifthOnly);
BENCHMARK(BM_MakeSrowAllocating);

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
