// bench_deadlock.cpp: one run of the deadlock master's check over 10,000 reported waiters
// owning 100,000 locks, with no cycle and with one two-waiter cycle added before each
// check (which the check breaks). The check runs under the master's table lock once per
// "dlock_check_delay" (3 s by default): quote its time as a ratio of that period.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/deadlock_test_hooks.h"
#include "txn/lock/lock.h"
#include "txn/txn_init.h"

namespace {

constexpr int WAITERS = 10000;
constexpr int LOCKS_EACH = 10;  // 100,000 owned locks in all

uint64_t lock_of(int waiter, int k) { return lock_res_id(6, uint64_t(waiter) * LOCKS_EACH + uint64_t(k)); }

// Waiter i owns its 10 locks and waits for a lock of a later waiter (or, for the last,
// a lock nobody reported): a wait-for graph without a cycle, peeled whole by the check.
void build_tables() {
    init_global_dead_lock_checker(g_lock_hash_size);
    std::mt19937 rng(7);
    sys_time = 1000;
    for (int i = 0; i < WAITERS; i++) {
        XVector<uint64_t> ids;
        for (int k = 0; k < LOCKS_EACH; k++) ids.append(lock_of(i, k));
        report_own_resrc(1, 1000000 + i, 1, ids);
        ids.clear();
        uint64_t awaited = lock_res_id(6, 1ull << 40);
        if (i + 1 < WAITERS) {
            int j = i + 1 + int(rng() % uint32_t(WAITERS - i - 1 < 50 ? WAITERS - i - 1 : 50));
            awaited = lock_of(j, int(rng() % LOCKS_EACH));
        }
        report_wait_resrc(1, 1000000 + i, 1, awaited);
    }
    sys_time = 1001;
}

void BM_CheckNoCycle(benchmark::State& state) {
    build_tables();
    for (auto _ : state) global_dead_lock_check();
    if (test_gdl_waiters().size() != size_t(WAITERS)) state.SkipWithError("a waiter was lost without a cycle");
}

void BM_CheckOneCycle(benchmark::State& state) {
    build_tables();
    for (auto _ : state) {
        state.PauseTiming();
        // two more waiters, each owning what the other awaits, reported a second ago
        sys_time = 1000;
        XVector<uint64_t> a, b;
        a.append(lock_res_id(6, (1ull << 40) + 1));
        b.append(lock_res_id(6, (1ull << 40) + 2));
        report_own_resrc(1, 1, 1, a);
        report_own_resrc(1, 2, 1, b);
        report_wait_resrc(1, 1, 1, b[0]);
        report_wait_resrc(1, 2, 1, a[0]);
        a.clear();
        b.clear();
        sys_time = 1001;
        state.ResumeTiming();
        global_dead_lock_check();
        state.PauseTiming();
        cancel_gdl_check(2);  // the survivor's wait ends
        state.ResumeTiming();
    }
    if (test_gdl_waiters().size() != size_t(WAITERS)) state.SkipWithError("not exactly one victim per cycle");
}

}  // namespace

BENCHMARK(BM_CheckNoCycle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckOneCycle)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, false);
    // the check writes its "DEAD_LOCK" events into a scratch folder's logs
    char tmpl[] = "/tmp/sv_bench_dlock_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir || chdir(dir) != 0) return 1;
    mkdir("OMLOG", 0770);
    init_err_mgr();
    init_spins();
    init_lock_mgr(g_lock_hash_size);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
