// bench_tcp_send.cpp: 100,000 answer rows of 60 bytes sent into a socketpair that a
// reader thread drains: through a connection's tcp_send and a final tcp_flush, against
// plain send() of the same bytes in 60-byte calls and in 2,048-byte batches, in the same
// run. Prints each way's time and the ratios. Design: src/net/DESIGN-front-end.md ("Front end").
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "net/session_mgr.h"
#include "net/session_test_hooks.h"

namespace {

constexpr int ROWS = 100000;
constexpr int ROW_BYTES = 60;
// 100,000 rows of 60 bytes make 6,000,000. The reader thread stops at exactly this count, so each
// of the three ways must send all of it before finish() can return on a full transfer.
constexpr int64_t TOTAL = int64_t(ROWS) * ROW_BYTES;

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A socketpair whose far end a thread reads until TOTAL bytes have arrived.
struct Pair {
    int fds[2];
    std::thread reader;
    Pair() {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        // The descriptor is captured by value, so the thread reads nothing from the Pair itself.
        // End of stream or a read error also ends the loop.
        reader = std::thread([fd = fds[1]] {
            char buf[65536];
            int64_t got = 0;
            while (got < TOTAL) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                got += n;
            }
        });
    }
    // Joining the reader first makes the measured time run until the last byte has been received,
    // not merely queued, and keeps fds[1] open while it is still being read. The sending end,
    // fds[0], is left to the caller.
    void finish() {
        reader.join();
        close(fds[1]);
    }
};

uint8_t row[ROW_BYTES];

// A stream send may take only part of the buffer, so the loop advances by what was accepted.
// MSG_NOSIGNAL turns a closed far end into an error return instead of SIGPIPE.
void send_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return;
        p += w;
        n -= size_t(w);
    }
}

int64_t run_tcp_send() {
    Pair pair;
    TcpDBC* dbc = create_tcp_dbc(pair.fds[0], 0x7F000001);
    int64_t t0 = now_ns();
    for (int i = 0; i < ROWS; i++) tcp_send(dbc, row, ROW_BYTES);
    // Pushes out whatever tcp_send still holds. It has to come before finish(), as the reader
    // waits for the full total.
    tcp_flush(dbc);
    pair.finish();
    int64_t t = now_ns() - t0;
    free_tcp_dbc(dbc);
    return t;
}

int64_t run_plain_rows() {
    Pair pair;
    int64_t t0 = now_ns();
    for (int i = 0; i < ROWS; i++) send_all(pair.fds[0], row, ROW_BYTES);
    pair.finish();
    int64_t t = now_ns() - t0;
    close(pair.fds[0]);
    return t;
}

int64_t run_plain_batches() {
    Pair pair;
    uint8_t batch[2048];
    int fill = 0;
    int64_t t0 = now_ns();
    for (int i = 0; i < ROWS; i++) {
        // 34 rows fill 2,040 bytes; a 35th would need 2,100, so the batch goes out first. Rows are
        // never split between batches.
        if (fill + ROW_BYTES > int(sizeof batch)) {
            send_all(pair.fds[0], batch, size_t(fill));
            fill = 0;
        }
        memcpy(batch + fill, row, ROW_BYTES);
        fill += ROW_BYTES;
    }
    // 2,941 full batches carry 99,994 rows; the last 6 rows, 360 bytes, leave here.
    send_all(pair.fds[0], batch, size_t(fill));
    pair.finish();
    int64_t t = now_ns() - t0;
    close(pair.fds[0]);
    return t;
}

int64_t sum_send = 0, sum_rows = 0, sum_batches = 0;

void BM_TcpSendRows(benchmark::State& state) {
    for (auto _ : state) {
        // The three ways run one after another in each iteration, so a change in machine load
        // touches all the sums. Only the tcp_send time is reported as the iteration's time; the
        // other two show up in main's closing lines.
        int64_t a = run_tcp_send(), b = run_plain_rows(), c = run_plain_batches();
        sum_send += a;
        sum_rows += b;
        sum_batches += c;
        state.SetIterationTime(double(a) / 1e9);
    }
    state.SetBytesProcessed(state.iterations() * TOTAL);
}
BENCHMARK(BM_TcpSendRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, false);
    memset(row, 'r', sizeof row);
    g_tcp_thd_num = 1;
    test_reset_session_mgr(8);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printf("tcp_send: %.2f ms, send per row: %.2f ms, send per 2,048-byte batch: %.2f ms (sums over the run)\n",
           double(sum_send) / 1e6, double(sum_rows) / 1e6, double(sum_batches) / 1e6);
    // Both ratios have tcp_send's time as divisor, so a value above 1 means tcp_send was the
    // quicker way.
    printf("ratio send-per-row / tcp_send: %.2f; send-per-batch / tcp_send: %.2f\n",
           double(sum_rows) / double(sum_send), double(sum_batches) / double(sum_send));
    return 0;
}
