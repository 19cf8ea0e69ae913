// bench_pl_coll.cpp: element stores and loads of compiled routines: 100,000 elements of a
// nested table, a varray and an index-by table written in one FOR loop and summed in a
// second, against the same two loops over a scalar variable. Compare the ratios of one
// run (the element cost is what the collection adds to a loop step).
#include <benchmark/benchmark.h>

#include "bench_pl_env.h"
#include "core/base/memctx.h"

namespace {

constexpr long long kSum = 100000LL * 100001LL / 2;

const char* kScalar =
    "CREATE OR REPLACE FUNCTION F RETURN BIGINT IS x BIGINT; s BIGINT := 0; BEGIN "
    "FOR i IN 1..100000 LOOP x := i; END LOOP; "
    "FOR i IN 1..100000 LOOP s := s + i; END LOOP; RETURN s; END";
const char* kNested =
    "CREATE OR REPLACE FUNCTION F RETURN BIGINT IS TYPE t_t IS TABLE OF BIGINT; t t_t; s BIGINT := 0; BEGIN "
    "t.EXTEND(100000); FOR i IN 1..100000 LOOP t(i) := i; END LOOP; "
    "FOR i IN 1..100000 LOOP s := s + t(i); END LOOP; RETURN s; END";
const char* kVarray =
    "CREATE OR REPLACE FUNCTION F RETURN BIGINT IS TYPE v_t IS VARRAY(100000) OF BIGINT; v v_t; s BIGINT := 0; "
    "BEGIN v.EXTEND(100000); FOR i IN 1..100000 LOOP v(i) := i; END LOOP; "
    "FOR i IN 1..100000 LOOP s := s + v(i); END LOOP; RETURN s; END";
const char* kIndexBy =
    "CREATE OR REPLACE FUNCTION F RETURN BIGINT IS TYPE it_t IS TABLE OF BIGINT INDEX BY INTEGER; t it_t; "
    "s BIGINT := 0; BEGIN FOR i IN 1..100000 LOOP t(i) := i; END LOOP; "
    "FOR i IN 1..100000 LOOP s := s + t(i); END LOOP; RETURN s; END";

void run_routine(benchmark::State& st, const char* source) {
    BenchRoutine r0(source);
    if (!r0.ok) {
        st.SkipWithError("compile failed");
        return;
    }
    for (auto _ : st) {
        OMVar r{};
        pl_call_user_func(&r0.p, &r, 0);
        benchmark::DoNotOptimize(r.val.i8);
        if (r.val.i8 != kSum) st.SkipWithError("wrong result");
    }
    // one store and one load per element
    st.counters["ns_per_element"] =
        benchmark::Counter(double(st.iterations()) * 1e5, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Scalar(benchmark::State& st) { run_routine(st, kScalar); }
void BM_NestedTable(benchmark::State& st) { run_routine(st, kNested); }
void BM_Varray(benchmark::State& st) { run_routine(st, kVarray); }
void BM_IndexBy(benchmark::State& st) { run_routine(st, kIndexBy); }
BENCHMARK(BM_Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Varray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexBy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
