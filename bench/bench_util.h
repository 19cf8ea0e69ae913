// bench_util.h: the common start of the benchmark programs that need the type registry:
// memory and thread managers, a thread record for the main thread, the registry's tables
// as the boot builds them, then Google Benchmark's own run.
#pragma once
#include <benchmark/benchmark.h>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "types/convert.h"
#include "types/registry.h"

// Runs the program's benchmarks; prepare (may be null) runs after the registry is built.
inline int run_registry_benchmarks(int argc, char** argv, void (*prepare)()) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, false);
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    if (prepare) prepare();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
