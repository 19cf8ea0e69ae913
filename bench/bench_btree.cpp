// bench_btree.cpp: btlet_insert of a million random 8-byte keys, then equal-key lookups
// of random present keys, from 1 and 8 threads, beside a std::multimap behind a
// std::shared_mutex with the same keys in the same run. The keys are spread over eight
// lets by their top three bits, as a partition's let directory spreads them (one let is
// one 8 MB chunk). Blocks live in the buffer pool over in-memory I/O. Quote the ratios of
// one run (map time / let time), never absolute times.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "bench_mem_io.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"
#include "storage/block/block.h"
#include "storage/btree/btree.h"
#include "storage/buffer/buffer.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/space/tablespace.h"
#include "storage/storage_init.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "txn/txn_init.h"
#include "types/registry.h"

namespace {

constexpr int KEYS = 1000000;
constexpr int LOOKUPS = 1000000;  // in all, shared by the threads
constexpr int LETS = 8;
constexpr int DATA_SPACE = 2;

const BuffIoOps mem_ops = bench_mem_io_ops(bench_zero_read);

std::vector<int64_t> keys;
Store* lets[LETS];
uint8_t types[1] = {TYPE_I8};

int let_of(int64_t k) { return int(uint64_t(k) >> 61); }

// A thread record and a transaction of its own for a benchmark thread.
template <class Fn>
std::thread worker(Fn fn) {
    return std::thread([fn] {
        Thd* thd = thd_create(3, 1 << 20, false);
        TransCtl* c = alloc_trans_ctl();
        c->iso_level = 1;
        thd->own_trans = c;
        bind_trans(c);
        fn();
        clean_trans(c);
        bind_trans(nullptr);
        release_trans_ctl(c);
        thd->own_trans = nullptr;
        thd_destroy(thd);
    });
}

template <class Fn>
double timed(int threads, Fn per_thread) {
    std::vector<std::thread> ts;
    double t0 = now_s();
    for (int t = 0; t < threads; t++) ts.push_back(worker([=] { per_thread(t); }));
    for (auto& th : ts) th.join();
    return now_s() - t0;
}

void fresh_lets() {
    for (Store* s : lets) {
        s->HOT_BLK_NO = -1;
        s->ROOT_BLK_NO = -1;
        s->flags_b = uint8_t(s->flags_b & ~STO_STORE_FULL);
        btlet_init_root_page(s, false, false);
    }
}

BtLRow* key_row(int64_t k, int64_t rowid) {
    const void* col = &k;
    int len = 8;
    return make_btlrow(rowid, &col, &len, 1);
}

double let_insert(int threads) {
    fresh_lets();
    std::atomic<int> bad{0};
    double t = timed(threads, [&](int me) {
        for (int i = me; i < KEYS; i += threads) {
            BtLRow* r = key_row(keys[size_t(i)], i + 1);
            if (btlet_insert(lets[let_of(keys[size_t(i)])], r, types, 1) != 0) bad++;
            mc_free(r);
        }
    });
    if (bad) fprintf(stderr, "%d inserts refused\n", bad.load());
    return t;
}

std::multimap<int64_t, int64_t> ref_map;
std::shared_mutex ref_mutex;

double map_insert(int threads) {
    ref_map.clear();
    return timed(threads, [&](int me) {
        for (int i = me; i < KEYS; i += threads) {
            std::unique_lock<std::shared_mutex> g(ref_mutex);
            ref_map.insert({keys[size_t(i)], i + 1});
        }
    });
}

double let_lookup(int threads) {
    std::atomic<long> found{0};
    double t = timed(threads, [&](int me) {
        std::mt19937_64 rng(uint64_t(me) + 1);
        XVector1K<long long> out;
        std::vector<uint8_t> kb(size_t(key_size(1)), 0);
        Key* key = reinterpret_cast<Key*>(kb.data());
        key->col_num = 1;
        long n = 0;
        for (int i = 0; i < LOOKUPS / threads; i++) {
            int64_t k = keys[rng() % KEYS];
            key->cols[0].type_id = TYPE_I8;
            key->cols[0].bound = 0;
            key->cols[0].val.len_word = VAR_NOTNULL | 8;
            key->cols[0].val.val.i8 = k;
            out.count = 0;
            (void)btlet_get_rowposs(lets[let_of(k)], key, 1, int64_t(-1), out);
            n += out.size();
        }
        out.clear();
        found += n;
    });
    if (found < LOOKUPS) fprintf(stderr, "lookups found %ld rows\n", found.load());
    return t;
}

double map_lookup(int threads) {
    std::atomic<long> found{0};
    double t = timed(threads, [&](int me) {
        std::mt19937_64 rng(uint64_t(me) + 1);
        std::vector<long long> out;
        long n = 0;
        for (int i = 0; i < LOOKUPS / threads; i++) {
            int64_t k = keys[rng() % KEYS];
            out.clear();
            std::shared_lock<std::shared_mutex> g(ref_mutex);
            auto range = ref_map.equal_range(k);
            for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
            n += long(out.size());
        }
        found += n;
    });
    return t;
}

void BM_InsertLetVsMap(benchmark::State& state) {
    int threads = int(state.range(0));
    double let_s = 0, map_s = 0;
    for (auto _ : state) {
        let_s = let_insert(threads);
        map_s = map_insert(threads);
    }
    state.counters["let_s"] = let_s;
    state.counters["map_s"] = map_s;
    state.counters["map/let"] = map_s / let_s;
}

void BM_LookupLetVsMap(benchmark::State& state) {
    int threads = int(state.range(0));
    if (lets[0]->HOT_BLK_NO < 0) {  // run alone: fill both sides first
        let_insert(8);
        map_insert(8);
    }
    double let_s = 0, map_s = 0;
    for (auto _ : state) {
        let_s = let_lookup(threads);
        map_s = map_lookup(threads);
    }
    state.counters["let_s"] = let_s;
    state.counters["map_s"] = map_s;
    state.counters["map/let"] = map_s / let_s;
}

void setup() {
    g_blk_size = 8192;
    g_data_persistence = 2;  // no redo log here: items are built but not kept
    g_size_per_chunk = 8;
    g_chunk_size = 8 << 20;
    buff_io_ops = &mem_ops;
    test_buff_build(16, 1024);  // 16,384 blocks: every let block stays cached
    // The store records of eight lets, made in memory: one chunk each of a data space.
    auto* batch = static_cast<Store*>(calloc(STORE_BATCH_RECS, sizeof(Store)));
    store_batch_tab[0].store(batch);
    store_batch_num = 1;
    sys_space_id = 1;
    for (int i = 0; i < LETS; i++) {
        Store* s = &batch[FIRST_STORE_NO + uint32_t(i)];
        s->STORE_NO = FIRST_STORE_NO + uint32_t(i);
        s->GSTO_NO = 100 + uint32_t(i);
        s->SPACE_ID = DATA_SPACE;
        s->CHUNK_NO = i + 1;
        s->HOT_BLK_NO = -1;
        s->ROOT_BLK_NO = -1;
        store_set_state_bits(s, STORE_MAJOR);
        lets[i] = s;
    }
    std::mt19937_64 rng(42);
    for (int i = 0; i < KEYS; i++) keys.push_back(int64_t(rng()));
}

}  // namespace

BENCHMARK(BM_InsertLetVsMap)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupLetVsMap)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, false);
    char tmpl[] = "/tmp/sv_bench_btree_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
    init_err_mgr();
    init_dtype_tab();
    init_spins();
    init_lock_mgr(g_lock_hash_size);
    init_trans_mgr(8192);
    thd_trans_ops = &trans_thd_ops;
    setup();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
