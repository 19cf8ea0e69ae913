// bench_useq.cpp: the sequential update scan over a million committed 100-byte rows (in
// 8 MB stores, every block cached) with a one-column filter that passes one row in ten,
// plain and in place, against a hand-written loop over the same latched blocks that
// evaluates the same filter and output on each tuple, in the same run. Each side's best
// of 10 rounds counts (the machine may be shared). Design: src/storage/scan/README.md.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bench_heap_env.h"
#include "bench_uscan.h"
#include "core/base/cluster_facts.h"
#include "storage/block/block.h"
#include "storage/block/row.h"
#include "storage/buffer/buffer.h"
#include "storage/scan/uscan.h"
#include "storage/store/store.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

constexpr int ROWS = 1000000;
constexpr int ROUNDS = 10;
HeapBenchEnv env;
std::vector<Store*> stores;

// The filter (column 0 = "k3") and the output (column 0) as the interpreter would give
// them: read from the current packed row.
int FILTER_TAG = 1, OUTPUT_TAG = 2;
void compute(Eval* e, OMVar* out, char*) {
    const uint8_t* d;
    int l;
    int r = srow_get_col(_curr_thd->cur_srow, HEAP_TUP_MAX, 0, &d, &l);
    if (reinterpret_cast<int*>(e) == &FILTER_TAG) {
        var_set_bool(out, r > 0 && l == 2 && memcmp(d, "k3", 2) == 0);
    } else if (r > 0) {
        var_set_bytes(out, d, uint32_t(l));
    } else {
        var_set_null(out);
    }
}

struct Result {
    double best = 1e9;
    long rows = 0;
};

void run_scan(bool in_place, Result& res) {
    Eval* outs[1] = {reinterpret_cast<Eval*>(&OUTPUT_TAG)};
    PlanBuild pb;
    USeqScan sc(outs, 1, reinterpret_cast<Eval*>(&FILTER_TAG), false, in_place);
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
    sc.init(ws);
    for (int round = 0; round < ROUNDS; round++) {
        double t0 = HeapBenchEnv::now_s();
        long n = scan_stores(sc, ws, stores);
        double t = HeapBenchEnv::now_s() - t0;
        if (t < res.best) res.best = t;
        res.rows = n;
    }
    sc.clean(ws);
}

// The same blocks latched the same way, the same filter and output per tuple; no
// visibility test, no copies.
void run_hand(Result& res) {
    OMVar f{}, o{};
    const int per_chunk = g_chunk_size / g_blk_size;
    for (int round = 0; round < ROUNDS; round++) {
        double t0 = HeapBenchEnv::now_s();
        long n = 0;
        for (Store* s : stores) {
            for (int blk = 0; blk <= s->HOT_BLK_NO; blk++) {
                Buffer* b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * per_chunk + blk, BUF_LATCH_S, 0);
                const int slots = blk_slot_count(b->block);
                for (int k = 0; k < slots; k++) {
                    uint8_t* t = heap_slot_tup(b->block, k, nullptr);
                    if (!t || tup_deleted(t)) continue;
                    _curr_thd->cur_srow = reinterpret_cast<SRow*>(t + HEAP_ROW_HEAD);
                    compute(reinterpret_cast<Eval*>(&FILTER_TAG), &f, nullptr);
                    if (var_truth(&f) <= 0) continue;
                    compute(reinterpret_cast<Eval*>(&OUTPUT_TAG), &o, nullptr);
                    n++;
                }
                unlock_buff(b, 1, false);
            }
        }
        double t = HeapBenchEnv::now_s() - t0;
        if (t < res.best) res.best = t;
        res.rows = n;
    }
    var_clear(&f);
    var_clear(&o);
}

}  // namespace

int main() {
    if (!env.start("useq", 160, 8192, 32, 256ull << 20)) return 1;  // 256 MB of buffers: all blocks cached
    scan_compute_expr = compute;
    if (!env.import_rows(ROWS, stores)) return 1;
    env.restart();

    Result hand, plain, inplace;
    run_hand(hand);
    run_scan(false, plain);
    run_scan(true, inplace);
    printf("%d rows in %zu stores, %ld pass the filter\n", ROWS, stores.size(), hand.rows);
    if (plain.rows != hand.rows || inplace.rows != hand.rows)
        printf("row counts differ: %ld %ld\n", plain.rows, inplace.rows);
    printf("%-40s %8.3f s\n", "hand-written loop over latched blocks", hand.best);
    printf("%-40s %8.3f s\n", "USeqScan plain", plain.best);
    printf("%-40s %8.3f s\n", "USeqScan in_place", inplace.best);
    printf("USeqScan / hand loop: plain %.2fx, in_place %.2fx\n", plain.best / hand.best, inplace.best / hand.best);
    return env.finish();
}
