// bench_buffer.cpp: buffer-pool hits (pin, shared latch, read a byte, unlatch, unpin) from
// 1 and 8 threads on a pool larger than the data, against a std::shared_mutex-protected
// hash map lookup of the same pages in the same run; and misses with eviction (the
// memory maintainer running) on a pool smaller than the data. Block reads come from an
// in-memory image (one 8 KB copy each), so the figures are the pool's own cost. Each
// side's best of 5 alternating rounds counts (the machine may be shared).
// Also: the block CRC-32C (instruction and table) and block reads from a file in the page
// cache with the CRC check against the same reads without it.
// Design: src/storage/buffer/DESIGN-buffer.md ("Buffer pool").
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_mem_io.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "core/containers/crc32.h"
#include "storage/buffer/buffer_test_hooks.h"
#include "storage/storage_init.h"

namespace {

constexpr int SPACE = 9;
constexpr int HIT_BLOCKS = 4096;        // data of the hit runs (32 MB)
constexpr int HIT_OPS = 2000000;        // per thread
constexpr int MISS_BLOCKS = 16384;      // data of the miss runs (128 MB) ...
constexpr int MISS_POOL_BLOCKS = 1024;  // ... through an 8 MB pool
constexpr int MISS_OPS = 100000;        // per thread

std::vector<uint8_t> image(8192, 0x5A);

bool mem_read_blk(int, int blk, void* buf, int size) {
    memcpy(buf, image.data(), size_t(size));
    static_cast<uint8_t*>(buf)[0] = uint8_t(blk);
    static_cast<uint8_t*>(buf)[11] = 0;  // encryptor id: in clear
    return true;
}
const BuffIoOps bench_ops = bench_mem_io_ops(mem_read_blk);

inline uint32_t next_rand(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Runs fn(thread index) on n threads with their own thread records; returns ops/s.
template <class Fn>
double run_threads(int n, int ops_per_thread, Fn fn) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> ts;
    double t0 = 0, t1 = 0;
    for (int t = 0; t < n; t++)
        ts.emplace_back([&, t] {
            Thd* thd = thd_create(THD_TASK, 64 * 1024, true);
            ready++;
            while (!go) {}
            fn(t);
            thd_destroy(thd);
        });
    while (ready < n) {}
    t0 = now_s();
    go = true;
    for (auto& th : ts) th.join();
    t1 = now_s();
    return double(n) * ops_per_thread / (t1 - t0);
}

double pool_hits[2], map_hits[2], pool_misses[2];
std::atomic<uint64_t> sink{0};

void pool_hit_loop(int t) {
    uint32_t x = 0x9E3779B9u * uint32_t(t + 1);
    uint64_t sum = 0;
    for (int i = 0; i < HIT_OPS; i++) {
        Buffer* b = lock_space_buff(SPACE, int(next_rand(x) % HIT_BLOCKS), BUF_LATCH_S, 0);
        sum += reinterpret_cast<const uint8_t*>(b->block)[100];
        unlock_buff(b, 3, false);
    }
    sink += sum;
}

struct Page {
    uint8_t bytes[8192];
};
std::unordered_map<uint64_t, Page*>* page_map;
std::shared_mutex map_mutex;

void map_hit_loop(int t) {
    uint32_t x = 0x9E3779B9u * uint32_t(t + 1);
    uint64_t sum = 0;
    for (int i = 0; i < HIT_OPS; i++) {
        uint64_t key = (uint64_t(SPACE) << 32) | (next_rand(x) % HIT_BLOCKS);
        std::shared_lock<std::shared_mutex> l(map_mutex);
        auto it = page_map->find(key);
        sum += it->second->bytes[100];
    }
    sink += sum;
}

void pool_miss_loop(int t) {
    uint32_t x = 0x85EBCA6Bu * uint32_t(t + 1);
    uint64_t sum = 0;
    for (int i = 0; i < MISS_OPS; i++) {
        Buffer* b = lock_space_buff(SPACE, int(next_rand(x) % MISS_BLOCKS), BUF_LATCH_S, 0);
        sum += reinterpret_cast<const uint8_t*>(b->block)[100];
        unlock_buff(b, 3, false);
    }
    sink += sum;
}

// The machine may be shared: pool and map runs alternate ROUNDS times per thread count
// and each side keeps its best round, so both see the same conditions.
constexpr int ROUNDS = 5;

void hits_rounds(int n) {
    double best_pool = 0, best_map = 0;
    for (int r = 0; r < ROUNDS; r++) {
        best_pool = std::max(best_pool, run_threads(n, HIT_OPS, pool_hit_loop));
        best_map = std::max(best_map, run_threads(n, HIT_OPS, map_hit_loop));
    }
    pool_hits[n == 8] = best_pool;
    map_hits[n == 8] = best_map;
}

void BM_PoolVsMapHits(benchmark::State& state) {
    int n = int(state.range(0));
    for (auto _ : state) hits_rounds(n);
    state.counters["pool_Mops/s"] = pool_hits[n == 8] / 1e6;
    state.counters["map_Mops/s"] = map_hits[n == 8] / 1e6;
    state.counters["pool/map"] = pool_hits[n == 8] / map_hits[n == 8];
}

void build_hit_pool() {
    test_buff_build(32, 512);  // 16,384 blocks: every block of the data fits
    for (int blk = 0; blk < HIT_BLOCKS; blk++) unlock_buff(lock_space_buff(SPACE, blk, BUF_LATCH_S, 0), 3, false);
    page_map = new std::unordered_map<uint64_t, Page*>();
    for (int blk = 0; blk < HIT_BLOCKS; blk++) {
        Page* p = new Page;
        memcpy(p->bytes, image.data(), sizeof p->bytes);
        (*page_map)[(uint64_t(SPACE) << 32) | uint64_t(blk)] = p;
    }
}

// CRC-32C of one 8 KB block: the form every read and write uses, and the table form.
void BM_BlockCrc(benchmark::State& state) {
    std::vector<uint8_t> blk(8192);
    for (size_t i = 0; i < blk.size(); i++) blk[i] = uint8_t(i * 131);
    bool table = state.range(0) == 1;
    for (auto _ : state) {
        uint32_t c = table ? crc32c_update_table(0, blk.data(), blk.size()) : crc32c_of(blk.data(), blk.size());
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 8192);
    state.SetLabel(table ? "table" : "crc32c_of");
}

// 8 KB reads cycling over a 32 MB file in the page cache, with the check of every block
// read (arg 1) and without it (arg 0): what the CRC adds to a block read from disk.
std::string read_file_path;
void BM_BlockRead(benchmark::State& state) {
    const bool check = state.range(0) == 1;
    const int blocks = 4096;
    int fd = open(read_file_path.c_str(), O_RDONLY);
    std::vector<uint8_t> buf(8192);
    int blk = 0, bad = 0;
    for (auto _ : state) {
        if (pread(fd, buf.data(), buf.size(), off_t(blk) * 8192) != 8192) bad++;
        if (check && !blk_crc_ok(buf.data(), 8192)) bad++;
        blk = (blk + 1) % blocks;
    }
    close(fd);
    if (bad) state.SkipWithError("a block did not read back");
    state.SetLabel(check ? "with CRC check" : "without");
}

void make_read_file() {
    read_file_path = "blocks.dbf";
    int fd = open(read_file_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    std::vector<uint8_t> blk(8192);
    for (int b = 0; b < 4096; b++) {
        for (size_t i = 24; i < blk.size(); i++) blk[i] = uint8_t(i * 7 + size_t(b));
        blk_set_crc(blk.data(), 8192);
        if (pwrite(fd, blk.data(), blk.size(), off_t(b) * 8192) != 8192) break;
    }
    close(fd);
}

}  // namespace

BENCHMARK(BM_BlockCrc)->Arg(0)->Arg(1);
BENCHMARK(BM_BlockRead)->Arg(0)->Arg(1);
BENCHMARK(BM_PoolVsMapHits)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, true);
    char tmpl[] = "/tmp/sv_bench_buff_XXXXXX";
    std::string root = mkdtemp(tmpl);
    if (chdir(root.c_str()) != 0) return 1;
    init_err_mgr();
    buff_io_ops = &bench_ops;
    benchmark::Initialize(&argc, argv);
    make_read_file();

    build_hit_pool();
    benchmark::RunSpecifiedBenchmarks();
    uint64_t fast = test_buff_fast_hits(), slow = 0;
    for (int i = 0; i < buff_grp_num; i++) slow += buff_grps[i].buff_r_n;
    printf("hits served without the group mutex: %.1f%%\n",
           slow + fast ? 100.0 * double(fast) / double(slow + fast) : 0.0);
    test_buff_destroy();

    // Misses: a pool of 1,024 blocks over 16,384 blocks of data, the memory maintainer
    // evicting ahead of the readers.
    test_buff_thds_reset();
    test_buff_build(8, MISS_POOL_BLOCKS / 8);
    std::thread maint([] {
        Thd* thd = thd_create(THD_BUFF_MEM, 64 * 1024, true);
        buff_mem_maintd();
        thd_destroy(thd);
    });
    for (int n : {1, 8}) {
        for (int r = 0; r < ROUNDS; r++)
            pool_misses[n == 8] = std::max(pool_misses[n == 8], run_threads(n, MISS_OPS, pool_miss_loop));
        printf("%-40s %10.2f Mops/s\n", n == 1 ? "PoolMissesWithEviction/1" : "PoolMissesWithEviction/8",
               pool_misses[n == 8] / 1e6);
    }
    stop_buff_thds();
    maint.join();
    test_buff_destroy();

    printf("pool hits / shared_mutex map hits: 1 thread %.2fx, 8 threads %.2fx\n", pool_hits[0] / map_hits[0],
           pool_hits[1] / map_hits[1]);
    printf("pool hits / pool misses with eviction: 1 thread %.1fx, 8 threads %.1fx\n", pool_hits[0] / pool_misses[0],
           pool_hits[1] / pool_misses[1]);
    std::string cmd = "rm -rf " + root;
    return system(cmd.c_str());
}
