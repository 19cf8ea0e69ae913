// bench_gstore.cpp: copy-list reads of the gstore cache (cache_pick_copy_info in modes 0,
// 1 and 2, and get_major_info) from 1 and 8 threads while one thread keeps renewing the
// records, against a std::shared_mutex-guarded copy of the same records in the same run.
// Each figure is the best of 3 rounds (the machine may be shared); the ratios are printed
// last. Design: src/storage/gstore/DESIGN-gstore.md ("Global stores").
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "storage/gstore/gstore.h"
#include "storage/storage_init.h"

namespace {

// Measures lookup throughput while one writer keeps replacing the same 1024 records, once in the
// gstore cache and once in a vector of individually locked copies. The template run is the common
// driver: it takes a read and a write function, so both sides see the same sequence of record
// numbers and the same contents from make. Before any timing, main fills both with records 201 to
// 1224, then goes through the thread counts and the values of g_gstore_pick_mode.
constexpr uint32_t RECS = 1024;
constexpr int OPS = 2000000;  // per reading thread

// Builds a record with one store whose STORE_NO follows the lsn, so a renewal changes data that
// the readers fetch.
GStore make(uint32_t n, uint64_t lsn) {
    GStore g = {};
    g.GSTO_NO = n;
    g.LSN = lsn;
    gsto_set_store_num(g, 1);
    gsto_set_state(g, 0, GSTA_MAJOR);
    g.NODE_ID[0] = 1;
    g.STORE_NO[0] = uint32_t(lsn);
    return g;
}

// The lock is per record, so a reader waits for the writer only when both are at the same number.
struct Guarded {
    std::shared_mutex m;
    GStore rec;
};
std::vector<Guarded> guarded(RECS + 2);

// Reads per second (millions) of fn from threads readers while a writer renews.
template <class Read, class Write>
double run(int threads, Read read, Write write) {
    double best = 0;
    for (int round = 0; round < 3; round++) {
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            // Starts at 2 because main stores the records with lsn 1. The numbers are renewed in
            // turn: i = 2 writes record 203, i = 1024 writes 201.
            for (uint64_t i = 2; !stop; i++) write(uint32_t(201 + i % RECS), i);
        });
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; t++)
            ts.emplace_back([&, t] {
                uint64_t sink = 0;
                // The step 7 has no common factor with 1024, so a thread visits every record
                // before repeating one, and t shifts each thread by one number.
                for (int i = 0; i < OPS; i++) sink += read(uint32_t(201 + (i * 7 + t) % RECS));
                // Makes the sum observable, so the compiler cannot drop the reads.
                if (sink == 42) printf(" ");
            });
        for (auto& t : ts) t.join();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The writer is stopped only after the readers are joined and the time is taken, so it can
        // run through the whole timed span.
        stop = true;
        writer.join();
        // 8 threads with 2000000 reads each in 0.5 s give 32 million reads per second.
        best = std::max(best, double(OPS) * threads / s / 1e6);
    }
    return best;
}

// The returned sum has no meaning of its own; it only carries the outputs into the sink of run.
uint64_t pick(uint32_t n) {
    uint8_t count = 0, states = 0;
    uint16_t nodes[3];
    uint32_t stos[3], split = 0;
    cache_pick_copy_info(n, count, states, nodes, stos, split);
    return stos[0] + count;
}

uint64_t major(uint32_t n) {
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(n, node, sto, split);
    return sto + node;
}

void renew(uint32_t n, uint64_t lsn) {
    GStore g = make(n, lsn);
    cache_set_gstore(g);
}

uint64_t guarded_read(uint32_t n) {
    Guarded& g = guarded[n - 201];
    std::shared_lock l(g.m);
    return g.rec.STORE_NO[0] + (g.rec.copies >> 6);
}

void guarded_write(uint32_t n, uint64_t lsn) {
    Guarded& g = guarded[n - 201];
    std::unique_lock l(g.m);
    g.rec = make(n, lsn);
}

}  // namespace

int main() {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, false);
    // The records from make name node 1 as their holder, so that node is set up before the first
    // lookup.
    clu_nodes[1].state = NODE_STATE_ALIVE;
    clu_nodes[1].bits = NODE_STORE_SERVER;
    init_gstore_mgr();
    for (uint32_t i = 0; i < RECS; i++) {
        renew(201 + i, 1);
        guarded_write(201 + i, 1);
    }
    double mode[3][2], maj[2], base[2];
    const int th[2] = {1, 8};
    for (int k = 0; k < 2; k++) {
        for (int m = 0; m < 3; m++) {
            g_gstore_pick_mode = m;
            mode[m][k] = run(th[k], pick, renew);
            printf("cache_pick_copy_info mode %d, %d thread(s): %8.2f M reads/s\n", m, th[k], mode[m][k]);
        }
        // The loop above leaves the mode at 2, while the next figure is labelled mode 1.
        g_gstore_pick_mode = 1;
        maj[k] = run(th[k], major, renew);
        printf("get_major_info (mode 1),   %d thread(s): %8.2f M reads/s\n", th[k], maj[k]);
        base[k] = run(th[k], guarded_read, guarded_write);
        printf("shared_mutex copy,         %d thread(s): %8.2f M reads/s\n", th[k], base[k]);
    }
    for (int k = 0; k < 2; k++)
        printf("%d thread(s): mode 0 / shared_mutex %.2fx, mode 1 %.2fx, mode 2 %.2fx, get_major_info %.2fx; "
               "mode 1 / mode 2 %.2fx\n",
               th[k], mode[0][k] / base[k], mode[1][k] / base[k], mode[2][k] / base[k], maj[k] / base[k],
               mode[1][k] / mode[2][k]);
    return 0;
}
