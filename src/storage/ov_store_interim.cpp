// ov_store_interim.cpp: the table of services local stores ask of table storage. Large
// objects are not built: their bitmap formatting refuses with 3/245, never a silent
// success that would leave a store unusable.
#include "core/error.h"
#include "storage/ov_store.h"

namespace {
// interim: large-object stores are not built
void no_loblet_init_bmp(Store*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace

const OvStoreOps ov_store_ops_default = {free_ov_blk_chain, no_loblet_init_bmp};
const OvStoreOps* ov_store_ops = &ov_store_ops_default;
