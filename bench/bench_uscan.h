// bench_uscan.h: one pass of a sequential update scan over a list of this node's stores,
// as the scan benchmarks time it.
#pragma once
#include <vector>

#include "core/base/cluster_facts.h"
#include "storage/scan/uscan.h"
#include "storage/store/store.h"

// The rows the scan yields over every store, in order.
inline long scan_stores(USeqScan& sc, char* ws, const std::vector<Store*>& stores) {
    long n = 0;
    for (Store* s : stores) {
        UScanState* st = sc.us(ws);
        st->node_id = uint16_t(my_node_id);
        st->sto_no = s->STORE_NO;
        sc.begin(ws);
        while (sc.next(ws)) n++;
        sc.stop(ws);
    }
    return n;
}
