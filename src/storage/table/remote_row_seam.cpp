// remote_row_seam.cpp: the defaults of remote_row_ops: without the cluster's transport
// another node's copy cannot be reached, so each refuses with ERR_NO_SUPPORT rather than answer
// "no row" or "no key", which a caller would take for a real answer.
#include "storage/table/remote_row_seam.h"

#include "core/err_names.h"
#include "core/base/error.h"

namespace {

[[noreturn]] void refuse() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

void copy_iot(uint16_t, uint32_t, short, short, uint64_t, OMVar*, bool) { refuse(); }
int heap_chk(uint16_t, uint32_t, XVector1K<long long>&, int, int, Key*, int*) { refuse(); }
int iot_chk(uint16_t, uint32_t, Key*, int) { refuse(); }

}  // namespace

const RemoteRowOps remote_row_ops_default = {copy_iot, heap_chk, heap_chk, iot_chk, iot_chk};
const RemoteRowOps* remote_row_ops = &remote_row_ops_default;
