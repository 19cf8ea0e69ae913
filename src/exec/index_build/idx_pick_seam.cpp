// idx_pick_seam.cpp: the refusing default of the index-build picking table (the cluster
// installs the pipe services over it at start).
#include "exec/index_build/idx_pick_seam.h"

#include "core/err_names.h"
#include "core/base/error.h"

namespace {

[[noreturn]] void refuse() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

PickPipe* no_pick_idx(uint16_t, int, Eval**, TypeID*, XVector<Tablet>&, int, int, Eval*) { refuse(); }
PickPipe* no_pick_ftidx(uint16_t, int, Eval**, bool, const char*, int, XVector<Tablet>&, int, int, Eval*) {
    refuse();
}
PickPipe* no_prepare(uint16_t, int, int, const int32_t*, Eval**, Index*, int, int, XVector<Tablet>&, int, int) {
    refuse();
}
void no_read(PickPipe*, void*, int) { refuse(); }
void no_end(PickPipe*) {}
// Nothing was prepared without the cluster's table, so nothing is held to give back.
void no_release(uint16_t, const uint64_t*, int) {}

}  // namespace

const IdxPickOps idx_pick_ops_default = {no_pick_idx, no_pick_ftidx, no_read, no_end, no_end, no_prepare,
                                             no_release};
const IdxPickOps* idx_pick_ops = &idx_pick_ops_default;
