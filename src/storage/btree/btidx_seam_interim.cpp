// btidx_seam_interim.cpp: the defaults of the index seams until their owners exist.
// interim: partition routing comes with the catalog of tables, the key checks with the
// heap stores and key expressions with the executor; each default refuses with a clear
// error rather than answering something plausible.
#include "storage/btree/btidx.h"

#include "core/err_names.h"
#include "core/error.h"

namespace {

int no_parti(Index*, Record*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return -1;
}
int no_parti_key(Index*, Key*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return -1;
}
int no_heap_check(uint32_t, XVector1K<long long>&, int, int, Key*, int*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
void no_eval(Eval*, Record*, OMVar*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
Index* no_open_index(int, int, int) { return nullptr; }

}  // namespace

const IdxPartiOps idx_parti_ops_default = {no_parti, no_parti, no_parti_key, no_parti_key};
const IdxPartiOps* idx_parti_ops = &idx_parti_ops_default;
const IdxHeapOps idx_heap_ops_default = {no_heap_check, no_heap_check};
const IdxHeapOps* idx_heap_ops = &idx_heap_ops_default;
const IdxExprOps idx_expr_ops_default = {no_eval};
const IdxExprOps* idx_expr_ops = &idx_expr_ops_default;
Index* (*btidx_find_open)(int, int, int) = no_open_index;
bool g_debug_print = false;
