// bench_lock.cpp: lock and unlock of IX on distinct class-6 ids and on one shared id, from
// 1 and 8 threads, and begin and commit of a read-only transaction, beside a lock table
// made of one std::mutex over a std::unordered_map in the same run; X on one id around a
// tiny step, handed over and brief, from 1 to 32 threads; and a reading autocommit
// statement's begin, snapshot and commit from 1 to 64 threads. Quote the ratios of one run
// (lock table / map, brief / handed over), never absolute times.
#include <benchmark/benchmark.h>

#include <mutex>
#include <unordered_map>

#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"
#include "storage/file/ctl_file.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "txn/txn_init.h"

namespace {

// Each benchmark thread gets a thread record and a transaction of its own, once.
thread_local TransCtl* bench_trans = nullptr;

TransCtl* my_trans() {
    if (!bench_trans) {
        if (!_curr_thd) thd_create(3, 1 << 20, false);
        bench_trans = alloc_trans_ctl();
        bench_trans->iso_level = 1;
        _curr_thd->own_trans = bench_trans;
        bind_trans(bench_trans);
        init_trans(bench_trans, true);
    }
    return bench_trans;
}

uint64_t distinct_id(int thread, uint64_t i) { return lock_res_id(6, uint64_t(thread) << 20 | (i & 1023)); }
constexpr uint64_t SHARED_ID = lock_res_id(6, 77);

void BM_LockDistinct(benchmark::State& state) {
    my_trans();
    uint64_t i = 0;
    for (auto _ : state) {
        uint64_t id = distinct_id(state.thread_index(), i++);
        lock(id, LOCK_IX, -1);
        unlock(id, LOCK_IX);
    }
}

void BM_LockShared(benchmark::State& state) {
    my_trans();
    for (auto _ : state) {
        lock(SHARED_ID, LOCK_IX, -1);
        unlock(SHARED_ID, LOCK_IX);
    }
}

// X on one id around a tiny step, as a heap insert holds its store's second lock: taken
// with lock (handed to the first waiter at every release) and with lock_brief (left free
// for a running thread). Compare the two at the same thread count.
void tiny_step() {
    for (int k = 0; k < 64; k++) benchmark::DoNotOptimize(k);
}

void BM_LockXHandedOver(benchmark::State& state) {
    my_trans();
    for (auto _ : state) {
        lock(SHARED_ID + 1, LOCK_X, -1);
        tiny_step();
        unlock(SHARED_ID + 1, LOCK_X);
    }
}

void BM_LockXBrief(benchmark::State& state) {
    my_trans();
    for (auto _ : state) {
        lock_brief(SHARED_ID + 2, LOCK_X);
        tiny_step();
        unlock(SHARED_ID + 2, LOCK_X);
    }
}

// The baseline: one mutex over a map of grant counts (no queue, no owners).
struct MapEntry {
    int granted[5];
};
std::mutex map_mutex;
std::unordered_map<uint64_t, MapEntry> map_table;

void map_lock(uint64_t id, int mode) {
    std::lock_guard<std::mutex> g(map_mutex);
    MapEntry& e = map_table[id];
    for (int k = 0; k < 5; k++)
        if (e.granted[k] && !lock_compatible(k + 1, mode)) return;
    e.granted[mode - 1]++;
}

void map_unlock(uint64_t id, int mode) {
    std::lock_guard<std::mutex> g(map_mutex);
    auto it = map_table.find(id);
    if (it == map_table.end()) return;
    if (--it->second.granted[mode - 1] == 0) {
        bool empty = true;
        for (int k = 0; k < 5; k++) empty = empty && it->second.granted[k] == 0;
        if (empty) map_table.erase(it);
    }
}

void BM_MapDistinct(benchmark::State& state) {
    uint64_t i = 0;
    for (auto _ : state) {
        uint64_t id = distinct_id(state.thread_index(), i++);
        map_lock(id, LOCK_IX);
        map_unlock(id, LOCK_IX);
    }
}

void BM_MapShared(benchmark::State& state) {
    for (auto _ : state) {
        map_lock(SHARED_ID, LOCK_IX);
        map_unlock(SHARED_ID, LOCK_IX);
    }
}

void BM_BeginCommitReadOnly(benchmark::State& state) {
    TransCtl* c = my_trans();
    commit_trans(c);
    for (auto _ : state) {
        begin_trans(true, false);
        commit_trans(nullptr);
    }
}

// What a reading autocommit statement asks of the transaction table: a begin, the
// statement's snapshot and the commit, from many threads at once (the server's task
// threads under many clients).
void BM_ReadingStatement(benchmark::State& state) {
    TransCtl* c = my_trans();
    commit_trans(c);
    for (auto _ : state) {
        begin_trans(true, false);
        {
            StmtSnapshot snap;
            benchmark::DoNotOptimize(trans_snap_in_force(c));
        }
        commit_trans(nullptr);
    }
}

// The baseline of a begin and commit: an id from a counter and a map entry, both under
// one mutex.
void BM_MapBeginCommit(benchmark::State& state) {
    static uint64_t next_id = 1;
    for (auto _ : state) {
        uint64_t id;
        {
            std::lock_guard<std::mutex> g(map_mutex);
            id = next_id++;
            map_table[id].granted[0] = 1;
        }
        std::lock_guard<std::mutex> g(map_mutex);
        map_table.erase(id);
    }
}

}  // namespace

BENCHMARK(BM_LockDistinct)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MapDistinct)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LockShared)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LockXHandedOver)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BM_LockXBrief)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(BM_MapShared)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BeginCommitReadOnly)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MapBeginCommit)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ReadingStatement)->Threads(1)->Threads(8)->Threads(32)->Threads(64)->UseRealTime();

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, false);
    init_spins();
    init_lock_mgr(g_lock_hash_size);
    init_trans_mgr(8192);
    thd_trans_ops = &trans_thd_ops;
    g_ctl_var.TRANS_ID = 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
