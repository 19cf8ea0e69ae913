// btidx_seams.cpp: the defaults of the index seams. The catalog of tables installs
// partition routing at start; without it (unit tests of storage) routing refuses rather
// than answering something plausible. The key checks are the heap stores' own, and a key
// expression is evaluated over the record as a CHECK condition is.
#include "storage/btree/btidx.h"

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "storage/heap/heap.h"
#include "storage/scan/scan.h"
#include "storage/store/store.h"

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
// The expression reads its columns from the thread's current row, which is the record
// for the evaluation and what it was before whatever the evaluation raises.
void eval_key(Eval* expr, Record* rec, OMVar* out) {
    Thd* thd = _curr_thd;
    struct Keep {
        Thd* thd;
        Record* rec;
        SRow* srow;
        ~Keep() {
            thd->cur_rec = rec;
            thd->cur_srow = srow;
        }
    } keep{thd, thd->cur_rec, thd->cur_srow};
    thd->cur_rec = rec;
    thd->cur_srow = nullptr;
    scan_compute_expr(expr, out, nullptr);
}

}  // namespace

const IdxPartiOps idx_parti_ops_default = {no_parti,     no_parti,      no_parti_key,
                                           no_parti_key, no_parti_brow, no_parti_brow};
const IdxPartiOps* idx_parti_ops = &idx_parti_ops_default;
const IdxHeapOps idx_heap_ops_default = {heap_ukey, heap_fkey};
const IdxHeapOps* idx_heap_ops = &idx_heap_ops_default;
const IdxExprOps idx_expr_ops_default = {eval_key};
const IdxExprOps* idx_expr_ops = &idx_expr_ops_default;
