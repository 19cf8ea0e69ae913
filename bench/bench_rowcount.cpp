// bench_rowcount.cpp: the row count of a table of a million committed 100-byte rows (a
// chain of 8 MB stores, every block cached) taken from the stores' counts with the
// transaction's own changes (get_table_row_num, as COUNT(*) asks), against the sequential
// update scan counting the same rows, in the same run. Each side's best of 10 rounds
// counts (the machine may be shared). Design: src/storage/table/DESIGN-tables.md "Row counts".
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench_heap_env.h"
#include "bench_uscan.h"
#include "core/base/cluster_facts.h"
#include "storage/block/row.h"
#include "storage/gstore/gstore.h"
#include "storage/scan/uscan.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "storage/table/table_rownum.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

constexpr int ROWS = 1000000;
constexpr int ROUNDS = 10;
constexpr int COUNTS_PER_ROUND = 1000;  // one count is too short to time alone
constexpr uint32_t FIRST_GSTO = 201;
HeapBenchEnv env;
std::vector<Store*> stores;

// One global store per local store, chained in order, each major on this node.
void chain_gstores() {
    const uint32_t n = uint32_t(stores.size());
    for (uint32_t i = 0; i < n; i++) {
        GStore g = {};
        g.GSTO_NO = FIRST_GSTO + i;
        g.LSN = 1;
        gsto_set_store_num(g, 1);
        gsto_set_state(g, 0, GSTA_MAJOR);
        gsto_set_head(g, i == 0);
        g.NODE_ID[0] = uint16_t(my_node_id);
        g.STORE_NO[0] = stores[i]->STORE_NO;
        g.NEXT_NO = i + 1 < n ? FIRST_GSTO + i + 1 : 0;
        g.HEAD_TAIL_NO = i == 0 ? FIRST_GSTO + n - 1 : FIRST_GSTO;
        cache_set_gstore(g);
    }
}

void compute_none(Eval*, OMVar* out, char*) { var_set_null(out); }

double best_counts(Table* t, long long& rows) {
    double best = 1e9;
    for (int round = 0; round < ROUNDS; round++) {
        double t0 = HeapBenchEnv::now_s();
        for (int k = 0; k < COUNTS_PER_ROUND; k++) rows = get_table_row_num(t, true, false, true);
        double s = (HeapBenchEnv::now_s() - t0) / COUNTS_PER_ROUND;
        if (s < best) best = s;
    }
    return best;
}

double best_scan(long& rows) {
    PlanBuild pb;
    USeqScan sc(nullptr, 0, nullptr, false, false);
    char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
    sc.init(ws);
    double best = 1e9;
    for (int round = 0; round < ROUNDS; round++) {
        double t0 = HeapBenchEnv::now_s();
        long n = scan_stores(sc, ws, stores);
        double s = HeapBenchEnv::now_s() - t0;
        if (s < best) best = s;
        rows = n;
    }
    sc.clean(ws);
    return best;
}

}  // namespace

int main() {
    if (!env.start("rowcount", 160, 8192, 32, 256ull << 20)) return 1;
    clu_nodes[my_node_id].state = NODE_STATE_ALIVE;
    clu_nodes[my_node_id].bits = NODE_STORE_SERVER;
    init_gstore_mgr();
    scan_compute_expr = compute_none;
    if (!env.import_rows(ROWS, stores)) return 1;
    env.restart();  // the commit applies the transaction's counts to the stores
    chain_gstores();

    Table t{};
    t.kind = TAB_HEAP;
    t.hdr.name = const_cast<char*>("T");
    t.parti_num = t.subparti_num = 1;
    t.gsto_no = FIRST_GSTO;
    t.gsto_nos = &t.gsto_no;
    t.parti_rec_nums = &t.record_num;

    long long counted = 0;
    long scanned = 0;
    double count_s = best_counts(&t, counted);
    double scan_s = best_scan(scanned);
    printf("%d rows in %zu stores\n", ROWS, stores.size());
    if (counted != scanned) printf("counts differ: row counts %lld, scan %ld\n", counted, scanned);
    printf("%-40s %12.9f s\n", "row counts (get_table_row_num)", count_s);
    printf("%-40s %12.9f s\n", "sequential scan counting rows", scan_s);
    printf("scan / row counts: %.0fx\n", scan_s / count_s);
    return env.finish();
}
