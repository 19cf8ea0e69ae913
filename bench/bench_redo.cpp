// bench_redo.cpp: redo registration from 8 threads with the writer running (records/s and
// MB/s until everything is durable) and the latency of a forced flush of one record,
// against a plain loop that writes the same bytes with write + fdatasync (32 KB writes,
// one sync each; and one 204-byte write + sync for the latency) in the same run. Then
// strict commits from 1 and 8 threads, each committer writing the log itself when it
// finds the writer idle against the old way (wake the writer, sleep until it has synced),
// the two ways taking turns; prints commits/s of each and the ratio new / old.
// Design: src/txn/redo/DESIGN-redo.md ("Redo log").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/byte_order.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/redo/redo_writer.h"
#include "txn/txn_init.h"

#include "bench_redo_util.h"

namespace {

// Eight threads of 40,000 records make 320,000 records. At 204 bytes each (ITEM + 4) that is
// 65,280,000 bytes, the amount the plain loop writes too.
constexpr int THREADS = 8;
constexpr int PER_THREAD = 40000;
constexpr uint16_t ITEM = 200;
constexpr int FLUSHES = 200;
std::string root;

double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Figures of the last pass of each benchmark, kept in globals because main divides one set by the
// other after both have run.
struct Result {
    double rec_per_s = 0, mb_per_s = 0, flush_us = 0, flush_p99_us = 0;
} redo_r, plain_r;

// Times registration from all threads up to the point where the log is durable, then measures
// single forced flushes from the main thread once the workers are gone.
void BM_RedoRegistration(benchmark::State& state) {
    for (auto _ : state) {
        double t0 = now_s();
        std::vector<std::thread> ts;
        for (int t = 0; t < THREADS; t++)
            ts.emplace_back([t] {
                // Each worker makes its own thread record before it registers anything and
                // destroys it as its last step.
                thd_create(THD_TASK, 64 * 1024, true);
                uint8_t item[ITEM] = {};
                put_u16le(item, 19);
                for (int i = 0; i < PER_THREAD; i++) {
                    // Gives every record its own number: thread 0 writes 0 to 39999 and thread 7
                    // ends at 319999.
                    put_u32le(item + 8, uint32_t(t * PER_THREAD + i));
                    reg_redo_item(item, ITEM);
                }
                thd_destroy(_curr_thd);
            });
        for (auto& th : ts) th.join();
        // The flush lies inside the timed span, so records still waiting to be written count
        // against the rate.
        flush_redo_log(0);
        double s = now_s() - t0;
        double n = double(THREADS) * PER_THREAD;
        redo_r.rec_per_s = n / s;
        redo_r.mb_per_s = n * (ITEM + 4) / s / 1048576;
        std::vector<double> lat;
        uint8_t item[ITEM] = {};
        put_u16le(item, 19);
        for (int i = 0; i < FLUSHES; i++) {
            double f0 = now_s();
            // One record is registered before each flush, so that every flush has something new to
            // force.
            reg_redo_item(item, ITEM);
            flush_redo_log(0);
            lat.push_back((now_s() - f0) * 1e6);
        }
        std::sort(lat.begin(), lat.end());
        double sum = 0;
        for (double x : lat) sum += x;
        redo_r.flush_us = sum / FLUSHES;
        // With 200 sorted samples the index is 198, the second largest latency.
        redo_r.flush_p99_us = lat[size_t(FLUSHES * 99 / 100)];
        state.counters["records_per_s"] = redo_r.rec_per_s;
        state.counters["MB_per_s"] = redo_r.mb_per_s;
        state.counters["flush_us"] = redo_r.flush_us;
    }
}

// The baseline writes the same number of bytes without any log structure, and its record rate
// assumes the same 320,000 records, so both results can be divided directly.
void BM_PlainWriteSync(benchmark::State& state) {
    for (auto _ : state) {
        std::string path = root + "/PLAIN.LOG";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
        size_t total = size_t(THREADS) * PER_THREAD * (ITEM + 4);
        std::vector<uint8_t> chunk(32768, 7);
        double t0 = now_s();
        // The total is not a multiple of 32768: 1992 full chunks are followed by a last one of
        // 6144 bytes, which is why the length is cut by min.
        for (size_t off = 0; off < total; off += chunk.size()) {
            size_t n = std::min(chunk.size(), total - off);
            if (pwrite(fd, chunk.data(), n, off_t(off)) != ssize_t(n) || fdatasync(fd) != 0) abort();
        }
        double s = now_s() - t0;
        plain_r.rec_per_s = double(THREADS) * PER_THREAD / s;
        plain_r.mb_per_s = double(total) / s / 1048576;
        std::vector<double> lat;
        for (int i = 0; i < FLUSHES; i++) {
            double f0 = now_s();
            // Each small write goes behind the previous one, starting at total, so the file grows
            // on every sync as a log does.
            if (pwrite(fd, chunk.data(), ITEM + 4, off_t(total + size_t(i) * (ITEM + 4))) != ITEM + 4 || fdatasync(fd))
                abort();
            lat.push_back((now_s() - f0) * 1e6);
        }
        std::sort(lat.begin(), lat.end());
        double sum = 0;
        for (double x : lat) sum += x;
        plain_r.flush_us = sum / FLUSHES;
        plain_r.flush_p99_us = lat[size_t(FLUSHES * 99 / 100)];
        close(fd);
        unlink(path.c_str());
        state.counters["records_per_s"] = plain_r.rec_per_s;
        state.counters["MB_per_s"] = plain_r.mb_per_s;
        state.counters["flush_us"] = plain_r.flush_us;
    }
}

// Commits/s of strict commits from n threads, each making `each` commits.
double strict_commits(int n, int each) {
    double t0 = now_s();
    std::vector<std::thread> ts;
    for (int t = 0; t < n; t++)
        ts.emplace_back([t, each] {
            thd_create(THD_TASK, 64 * 1024, true);
            // The thread number fills the upper 32 bits and the loop counter the lower ones, so no
            // two commits of one call share an id: thread 3, commit 5 gives 12884901893. The same
            // ids come again in the next call.
            for (int i = 0; i < each; i++) xlog_reg_commit(1, uint64_t(t) << 32 | uint32_t(i), uint64_t(i), true);
            thd_destroy(_curr_thd);
        });
    for (auto& th : ts) th.join();
    // The span covers thread start and join as well as the commits.
    return double(n) * each / (now_s() - t0);
}

// Runs both ways in turn, so that a slow drift of the machine touches both alike, and compares
// their medians.
void strict_commit_ratios() {
    for (int n : {1, 8}) {
        // One thread makes 1000 commits and eight make 2000 together.
        const int each = n == 1 ? 1000 : 250;
        std::vector<double> old_way, new_way;
        for (int round = 0; round < 4; round++) {
            // The switch is changed only between calls, when all committers have been joined, so
            // one measurement never mixes the two ways. The last round leaves it false.
            test_redo_commits_wait_for_writer = true;
            old_way.push_back(strict_commits(n, each));
            test_redo_commits_wait_for_writer = false;
            new_way.push_back(strict_commits(n, each));
        }
        std::sort(old_way.begin(), old_way.end());
        std::sort(new_way.begin(), new_way.end());
        // The median of four rounds is the mean of the middle two, which drops the extremes: 90,
        // 100, 110 and 300 give 105.
        double o = (old_way[1] + old_way[2]) / 2, w = (new_way[1] + new_way[2]) / 2;
        printf("strict commits, %d thread(s): %.0f/s writing itself, %.0f/s waiting for the writer: %.2fx\n", n, w, o,
               w / o);
    }
}

}  // namespace

// Real time is used because the work is done in other threads or spent waiting for the disk, which
// the main thread's CPU time would not show.
BENCHMARK(BM_RedoRegistration)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteSync)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/sv_bench_redo_XXXXXX";
    if (!start_redo_bench(tmpl, &root)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Needs the log still open, so it comes before close_redo_log.
    strict_commit_ratios();
    close_redo_log();
    // A throughput ratio above 1 means the redo log is faster, a latency ratio above 1 that it is
    // slower. One throughput ratio serves for records and MB, since both sides count 204 bytes per
    // record.
    printf("redo/plain: throughput %.2fx (records/s and MB/s), forced flush latency %.2fx mean, %.2fx p99\n",
           redo_r.mb_per_s / plain_r.mb_per_s, redo_r.flush_us / plain_r.flush_us,
           redo_r.flush_p99_us / plain_r.flush_p99_us);
    std::string cmd = "rm -rf " + root;
    return system(cmd.c_str());
}
