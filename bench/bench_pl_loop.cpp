// bench_pl_loop.cpp: a procedural routine compiled from source and run by the
// interpreter: a numeric FOR loop of 1,000,000 iterations over BIGINT arithmetic
// (s := s + i * 2 - 1), the loop limit off. Reports the time per run and per iteration.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_pl_env.h"
#include "core/base/memctx.h"

namespace {

const char* kSource =
    "CREATE OR REPLACE FUNCTION F RETURN BIGINT IS s BIGINT := 0; BEGIN "
    "FOR i IN 1..1000000 LOOP s := s + i * 2 - 1; END LOOP; RETURN s; END";

void BM_ForLoopMillion(benchmark::State& st) {
    BenchRoutine r0(kSource);
    if (!r0.ok) {
        st.SkipWithError("compile failed");
        return;
    }
    Procedure& p = r0.p;
    for (auto _ : st) {
        OMVar r{};
        pl_call_user_func(&p, &r, 0);
        benchmark::DoNotOptimize(r.val.i8);
        if (r.val.i8 != 1000000LL * 1000000LL) st.SkipWithError("wrong result");
    }
    st.counters["ns_per_iteration"] =
        benchmark::Counter(double(st.iterations()) * 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ForLoopMillion)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
