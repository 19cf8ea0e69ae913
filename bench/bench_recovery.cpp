// bench_recovery.cpp: roll-forward throughput (xlog_rollforward over a log of
// transactions of row-sized changes, each applied by a page-like applier that compares
// change numbers) against a raw sequential read of the same log bytes (1 MB preads of
// the redo files) in the same run. Design: src/txn/recovery/DESIGN-recovery.md ("Recovery").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "txn/recovery/recovery.h"
#include "txn/recovery/recovery_test_hooks.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/redo/redo_writer.h"
#include "txn/txn_init.h"

#include "bench_redo_util.h"

namespace {

constexpr uint16_t CHANGE = 200;      // the benchmark's change kind
constexpr uint16_t CHANGE_LEN = 120;  // a row-sized change item
// With four changes in each transaction the log carries 400,000 change items, 48,000,000 bytes of
// them before the begin and commit records are counted.
constexpr int TRANSACTIONS = 100000;
constexpr int CHANGES_PER_TRANS = 4;
constexpr uint32_t BLOCKS = 4096;
std::string root;
uint64_t log_end = 0;
// Highest change number applied to each block. It starts at 0 and is not reset between passes, so
// a second pass would compare but store nothing.
std::vector<uint64_t> block_lsn(BLOCKS);
double forward_mb_s = 0, raw_mb_s = 0, scan_mb_s = 0;

double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Reads the layout fill_log writes: the change number in 8 bytes at offset 8 and the block in 4
// bytes at offset 16. Only a higher number is stored, so applying an item twice leaves the block
// as it was.
int apply_change(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    uint64_t lsn = get_u64le(it + 8);
    uint32_t blk = get_u32le(it + 16) % BLOCKS;
    if (block_lsn[blk] < lsn) block_lsn[blk] = lsn;
    return 1;
}

void fill_log() {
    uint8_t item[CHANGE_LEN] = {};
    put_u16le(item, CHANGE);
    uint64_t lsn = 0;
    for (int t = 1; t <= TRANSACTIONS; t++) {
        uint8_t begin[XTRANS_BEGIN_SIZE];
        xitem_trans_begin(begin, t, 1, uint64_t(t), uint64_t(t));
        reg_redo_item(begin, XTRANS_BEGIN_SIZE);
        for (int c = 0; c < CHANGES_PER_TRANS; c++) {
            put_u64le(item + 8, ++lsn);
            // The multiplier is odd, so after the reduction modulo BLOCKS any 4096 consecutive
            // changes hit each block once, in scattered order: change 1 goes to block 2481, change
            // 2 to block 866.
            put_u32le(item + 16, uint32_t(lsn * 2654435761u));
            reg_redo_item(item, CHANGE_LEN);
        }
        xlog_reg_commit(1, uint64_t(t), uint64_t(t), false);
    }
    // The log is forced before its end is taken; log_end is then both the byte count of the rates
    // and the position where each reader has to stop.
    flush_redo_log(0);
    log_end = xlog_put_pos();
}

void BM_RollForward(benchmark::State& state) {
    for (auto _ : state) {
        close_redo_log();
        init_redo_mgr();
        open_redo_log(0);
        // The record reader alone (check words verified, nothing applied).
        double r0 = now_s();
        // Stopping anywhere else means that part of the log was not read, and a rate computed from
        // log_end would be wrong.
        if (xlog_scan_end(0) != log_end) abort();
        scan_mb_s = double(log_end) / (now_s() - r0) / 1048576;
        state.counters["scan_MB_per_s"] = scan_mb_s;
        double t0 = now_s();
        xlog_rollforward(0, 0);
        double s = now_s() - t0;
        if (test_repair_end() != log_end) abort();
        forward_mb_s = double(log_end) / s / 1048576;
        state.counters["MB_per_s"] = forward_mb_s;
        // Runs after the clock has been read, so its cost is not part of the roll-forward rate.
        clean_repair();
    }
}

void BM_RawRead(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<uint8_t> buf(1 << 20);
        uint64_t file = test_redo_file_bytes;
        double t0 = now_s();
        uint64_t done = 0, sum = 0;
        // The second file is read only when the first one ends before log_end. Reads are whole
        // buffers, so done can pass log_end, and the rate uses done.
        for (int f = 0; f < 2 && done < log_end; f++) {
            std::string path = root + (f == 0 ? "/REDO/REDO1.LOG" : "/REDO/REDO2.LOG");
            int fd = open(path.c_str(), O_RDONLY);
            for (uint64_t off = 0; off < file && done < log_end; off += buf.size()) {
                ssize_t n = pread(fd, buf.data(), buf.size(), off_t(off));
                // This also catches a failed open, since pread on descriptor -1 returns -1.
                if (n <= 0) abort();
                sum += buf[size_t(n) - 1];
                done += uint64_t(n);
            }
            close(fd);
        }
        double s = now_s() - t0;
        benchmark::DoNotOptimize(sum);
        raw_mb_s = double(done) / s / 1048576;
        state.counters["MB_per_s"] = raw_mb_s;
    }
}

}  // namespace

BENCHMARK(BM_RollForward)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/sv_bench_recovery_XXXXXX";
    if (!start_redo_bench(tmpl, &root)) return 1;
    // The applier has to be known before BM_RollForward meets items of this kind.
    redo_register_applier(CHANGE, apply_change);
    fill_log();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    close_redo_log();
    // Both rates start at 0, so the ratios need both benchmarks to have run in this process.
    printf("roll-forward/raw read: throughput %.3fx (%.0f MB of log); record reader alone/raw read %.3fx\n",
           forward_mb_s / raw_mb_s, double(log_end) / 1048576, scan_mb_s / raw_mb_s);
    std::string cmd = "rm -rf " + root;
    return system(cmd.c_str());
}
