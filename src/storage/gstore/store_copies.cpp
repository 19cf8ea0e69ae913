// store_copies.cpp: how many other copies of a local store take its changes: the mirrors
// its holding node was told by the group master (set_store_mirror) that are usable and
// whose node is alive. Replica-sync messages go only where this counts a copy.
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/store/store.h"

int store_other_copies(const Store* s) {
    if (!s) return 0;
    uint8_t states = __atomic_load_n(&s->flags_b, __ATOMIC_RELAXED) & STO_MIRROR_STA;
    const uint16_t nodes[2] = {s->MIRROR_NID1, s->MIRROR_NID2};
    int n = 0;
    for (int m = 0; m < 2; m++) {
        int st = (states >> (2 * m)) & 3;
        if (nodes[m] && (st == STORE_MAJOR || st == STORE_COPY) && gstore_clu_ops->node_alive(nodes[m])) n++;
    }
    return n;
}
