// bench_memctx.cpp: mc_alloc/mc_free on a thread's own BinMem, on a LinkMem and on the
// shared locking g_mem, against malloc/free, for blocks of 16 to 512 bytes, from 1 and 8
// threads; items are alloc/free pairs (patterns in run_pattern).
// Design: src/core/base/DESIGN-memory-contexts.md, "Memory contexts".
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "core/base/memctx.h"

namespace {

constexpr int kLive = 256;    // blocks kept live by each thread
constexpr int kSizes = 4096;  // table of request sizes, 16 to 512 bytes

std::vector<size_t> make_sizes(int seed) {
    std::mt19937 rng(seed);
    std::vector<size_t> sizes(kSizes);
    for (size_t& s : sizes) s = 16 + rng() % 497;
    return sizes;
}

// The same patterns for every allocator, chosen by the benchmark's argument:
//   0 working set: each step frees a random one of 256 live blocks and allocates anew;
//   1 batch: 256 blocks allocated, then freed in the order they were allocated.
template <class Alloc, class Release>
void run_pattern(benchmark::State& state, Alloc alloc, Release release) {
    std::vector<size_t> sizes = make_sizes(state.thread_index() + 1);
    std::vector<size_t> order = make_sizes(state.thread_index() + 101);  // slot choice
    void* live[kLive];
    size_t k = 0;
    if (state.range(0) == 0) {
        for (int i = 0; i < kLive; i++) live[i] = alloc(sizes[i]);
        for (auto _ : state) {
            for (int step = 0; step < kLive; step++, k++) {
                size_t slot = order[k % kSizes] % kLive;
                release(live[slot]);
                live[slot] = alloc(sizes[k % kSizes]);
                benchmark::DoNotOptimize(live[slot]);
            }
        }
        for (void* p : live) release(p);
    } else {
        for (auto _ : state) {
            for (int i = 0; i < kLive; i++, k++) live[i] = alloc(sizes[k % kSizes]);
            benchmark::DoNotOptimize(live);
            for (int i = 0; i < kLive; i++) release(live[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLive);
}

void BM_OwnBinMem(benchmark::State& state) {
    BinMem own;  // like a thread record's own context: not locking, 64 KB chunks
    init_bin_mem(&own, 64 * 1024, false, nullptr);
    run_pattern(
        state, [&](size_t n) { return mc_alloc(&own, n); }, [](void* p) { mc_free(p); });
    own.clear(&own);
}

void BM_LinkMem(benchmark::State& state) {
    LinkMem link;
    init_link_mem(&link, false, nullptr);
    run_pattern(
        state, [&](size_t n) { return mc_alloc(&link, n); }, [](void* p) { mc_free(p); });
    link.clear(&link);
}

void BM_SharedGMem(benchmark::State& state) {
    run_pattern(
        state, [](size_t n) { return mc_alloc(g_mem, n); }, [](void* p) { mc_free(p); });
}

void BM_Malloc(benchmark::State& state) {
    run_pattern(
        state, [](size_t n) { return malloc(n); }, [](void* p) { free(p); });
}

}  // namespace

BENCHMARK(BM_OwnBinMem)->ArgName("batch")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LinkMem)->ArgName("batch")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SharedGMem)->ArgName("batch")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Malloc)->ArgName("batch")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

int main(int argc, char** argv) {
    init_mem_mgr();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    return 0;
}
