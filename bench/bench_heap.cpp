// bench_heap.cpp: insert_heap_row of 100-byte rows from 1 and 8 threads against
// blk_insert_tup of the same tuple into a block, and copy_vi_row of committed rows against
// a latched copy of the same tuples, in one run on a real redo log, buffer pool, undo
// spaces and stores; reported as ratios of the times per row.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_heap_env.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/store/store.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

// ROWS must stay a multiple of 8: the eight-thread run gives each thread ROWS / 8 = 12500 rows,
// yet divides its time by ROWS.
constexpr int ROWS = 100000;
constexpr int READS = 200000;
HeapBenchEnv env;
// Each benchmark leaves its time per row or read here, and main divides them after the run, so a
// ratio means something only when both of its benchmarks ran.
double ins1_ns = 0, ins8_ns = 0, blk_ns = 0, vi_ns = 0, copy_ns = 0;
std::vector<ROWID> committed;
Store* read_store = nullptr;

// A heap row of 100 bytes in all.
Row* make_row() {
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(OMVar)));
    r->kind = RECORD_KIND;
    r->n_cols = 2;
    // The filler takes what the header, the 8 key bytes and the five further bytes leave of 100,
    // which is the length BM_BlockInsertTup passes as a literal.
    std::string a(8, 'k'), b(100 - HEAP_ROW_HEAD - 2 - 1 - 2 - 8, 'v');
    var_set_bytes(&r->cols[0], a.data(), uint32_t(a.size()));
    var_set_bytes(&r->cols[1], b.data(), uint32_t(b.size()));
    return make_heap_row(curr_mem(), r, false);
}

// Stores shared by the inserting threads; a full one is replaced by a new one.
std::mutex store_mu;
Store* cur_store = nullptr;
Store* new_store() { return create_store(1, 0, STORE_MAJOR, 0, 0, 0, env.data_space); }

// Inserts n rows from one row image built up front, so the time per row is almost all insertion.
// The caller needs a bound, begun transaction and a store in cur_store; keep, when not null,
// receives the ROWIDs in insertion order.
void insert_rows(int n, std::vector<ROWID>* keep) {
    Row* row = make_row();
    for (int i = 0; i < n; i++) {
        Store* s;
        {
            // The mutex covers only reading the pointer; the insert runs outside it, so threads
            // meet inside the store rather than here.
            std::lock_guard<std::mutex> g(store_mu);
            s = cur_store;
        }
        ROWID id{};
        int rc = insert_heap_row(s, row, 0, id, 0);
        if (rc == HEAP_NO_ROOM) {
            std::lock_guard<std::mutex> g(store_mu);
            // Several threads may find the same store full. Only the first still sees cur_store ==
            // s and replaces it; the others keep the new store instead of making one each.
            if (cur_store == s) cur_store = new_store();
            // The row that found no room is tried again, so exactly n rows go in.
            i--;
            continue;
        }
        if (keep) keep->push_back(id);
    }
}

void BM_BlockInsertTup(benchmark::State& state) {
    Row* row = make_row();
    // The page is plain memory outside the buffer pool, so the baseline pays for no latch, redo or
    // undo.
    std::vector<uint8_t> page(static_cast<size_t>(g_blk_size), 0);
    Block* b = reinterpret_cast<Block*>(page.data());
    for (auto _ : state) {
        double t0 = HeapBenchEnv::now_s();
        blk_format(b, BLK_HEAP, 0, 0, false);
        for (int i = 0; i < ROWS; i++) {
            // A full page is formatted again and reused; that cost is part of the baseline's time.
            if (blk_free(b) < 104) blk_format(b, BLK_HEAP, 0, 0, false);
            blk_insert_tup(b, row, 100);
        }
        blk_ns = (HeapBenchEnv::now_s() - t0) * 1e9 / ROWS;
        state.counters["ns_per_row"] = blk_ns;
    }
}

void BM_InsertOneThread(benchmark::State& state) {
    for (auto _ : state) {
        cur_store = new_store();
        // The first store is made before the clock starts, but replacements for full stores are
        // timed.
        double t0 = HeapBenchEnv::now_s();
        insert_rows(ROWS, nullptr);
        ins1_ns = (HeapBenchEnv::now_s() - t0) * 1e9 / ROWS;
        state.counters["ns_per_row"] = ins1_ns;
    }
}

void BM_InsertEightThreads(benchmark::State& state) {
    for (auto _ : state) {
        cur_store = new_store();
        double t0 = HeapBenchEnv::now_s();
        std::vector<std::thread> ts;
        for (int k = 0; k < 8; k++)
            ts.emplace_back([] {
                // Each thread needs its own thread record and a bound transaction before it can
                // insert. This setup, the commit and the teardown all fall inside the timed span.
                Thd* thd = thd_create(3, 1 << 20, false);
                TransCtl* c = alloc_trans_ctl();
                c->iso_level = 1;
                thd->own_trans = c;
                bind_trans(c);
                init_trans(c, false);
                c->defer_begin = 0;
                insert_rows(ROWS / 8, nullptr);
                commit_trans(c);
                bind_trans(nullptr);
                release_trans_ctl(c);
                thd->own_trans = nullptr;
                thd_destroy(thd);
            });
        for (auto& t : ts) t.join();
        // This is wall time over the rows of all threads, so perfect scaling would give an eighth
        // of the one-thread figure.
        ins8_ns = (HeapBenchEnv::now_s() - t0) * 1e9 / ROWS;
        state.counters["ns_per_row"] = ins8_ns;
    }
}

void BM_CopyViRow(benchmark::State& state) {
    OMVar cell{};
    for (auto _ : state) {
        double t0 = HeapBenchEnv::now_s();
        for (int i = 0; i < READS; i++) {
            ROWID id = committed[size_t(i) % committed.size()];
            // The low 16 bits of addr are the slot and the next 16 the block: 0x00030005 is block
            // 3, slot 5.
            copy_vi_row(read_store, short(uint16_t(id.addr >> 16)), short(uint16_t(id.addr)), &cell);
            benchmark::DoNotOptimize(var_data(&cell));
        }
        vi_ns = (HeapBenchEnv::now_s() - t0) * 1e9 / READS;
        state.counters["ns_per_read"] = vi_ns;
    }
    var_clear(&cell);
}

void BM_LatchedCopy(benchmark::State& state) {
    OMVar cell{};
    int per_chunk = g_chunk_size / g_blk_size;
    for (auto _ : state) {
        double t0 = HeapBenchEnv::now_s();
        for (int i = 0; i < READS; i++) {
            ROWID id = committed[size_t(i) % committed.size()];
            int blk = int(uint16_t(id.addr >> 16)), slot = int(uint16_t(id.addr));
            // The block number in the space is the store's first block plus blk: with 1024 blocks
            // per chunk, chunk 2 and block 3 give 2051.
            Buffer* b = lock_space_buff(read_store->SPACE_ID, read_store->CHUNK_NO * per_chunk + blk, BUF_LATCH_S, 0);
            uint32_t e = blk_slot(b->block, slot);
            // The bytes must be copied before unlock_buff, since the source points into the
            // latched block.
            var_set_bytes(&cell, reinterpret_cast<uint8_t*>(b->block) + slot_off(e), uint32_t(slot_len(e)));
            unlock_buff(b, 1, false);
            benchmark::DoNotOptimize(var_data(&cell));
        }
        copy_ns = (HeapBenchEnv::now_s() - t0) * 1e9 / READS;
        state.counters["ns_per_read"] = copy_ns;
    }
    var_clear(&cell);
}

}  // namespace

// One iteration is enough because each benchmark loops over its full row or read count itself.
BENCHMARK(BM_BlockInsertTup)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertOneThread)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertEightThreads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatchedCopy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyViRow)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!env.start("heap", 96, 16384, 64, 512ull << 20)) return 1;
    // Committed rows for the readers, in a store of their own.
    cur_store = read_store = new_store();
    // The readers look up every ROWID in read_store, so all these rows must fit in that one store:
    // 60000 rows at about 104 bytes are some 6.2 MB of its 8 MB chunk.
    insert_rows(60000, &committed);
    // Commits the loaded rows, so that the readers meet committed data, and begins the transaction
    // that the main thread's benchmarks run in.
    env.restart();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printf("insert_heap_row / blk_insert_tup, 1 thread: %.2fx time per row\n", ins1_ns / blk_ns);
    printf("insert_heap_row from 8 threads / blk_insert_tup: %.2fx time per row (8 threads / 1 thread: %.2fx)\n",
           ins8_ns / blk_ns, ins8_ns / ins1_ns);
    printf("copy_vi_row of committed rows / latched copy: %.2fx time per read\n", vi_ns / copy_ns);
    return env.finish();
}
