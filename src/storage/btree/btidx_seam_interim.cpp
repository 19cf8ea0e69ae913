// btidx_seam_interim.cpp: the defaults of the index seams. The catalog of tables installs
// partition routing at start; without it (unit tests of storage) routing refuses rather
// than answering something plausible. The key checks are the heap stores' own.
// interim: no owner installs the evaluation of key expressions; no index over one can be
// made or loaded yet, so the refusing default is never reached.
#include "storage/btree/btidx.h"

#include "core/err_names.h"
#include "core/error.h"
#include "storage/heap.h"
#include "storage/store.h"

namespace {

int no_parti(Index*, Record*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return -1;
}
int no_parti_key(Index*, Key*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return -1;
}
int no_parti_brow(Index*, BRow*, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return -1;
}
// The holder of a checked row position is a heap store of this node; a number that
// names no store is a store being switched (the caller's list went stale).
Store* heap_holder(uint32_t sto) {
    Store* s = get_store(sto);
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}
int heap_ukey(uint32_t sto, XVector1K<long long>& list, int from, int to, Key* key, int* fields) {
    return heap_check_ukey(heap_holder(sto), list, from, to, key, fields);
}
int heap_fkey(uint32_t sto, XVector1K<long long>& list, int from, int to, Key* key, int* fields) {
    return heap_check_fkey(heap_holder(sto), list, from, to, key, fields);
}
void no_eval(Eval*, Record*, OMVar*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
Index* no_open_index(int, int, int) { return nullptr; }

}  // namespace

const IdxPartiOps idx_parti_ops_default = {no_parti,     no_parti,      no_parti_key,
                                           no_parti_key, no_parti_brow, no_parti_brow};
const IdxPartiOps* idx_parti_ops = &idx_parti_ops_default;
const IdxHeapOps idx_heap_ops_default = {heap_ukey, heap_fkey};
const IdxHeapOps* idx_heap_ops = &idx_heap_ops_default;
const IdxExprOps idx_expr_ops_default = {no_eval};
const IdxExprOps* idx_expr_ops = &idx_expr_ops_default;
Index* (*btidx_find_open)(int, int, int) = no_open_index;
bool g_debug_print = false;
