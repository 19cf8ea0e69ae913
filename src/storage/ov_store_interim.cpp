// ov_store_interim.cpp: the overflow and large-object services of table storage until it
// exists: both refuse with 3/245, never a silent success that would leave blocks owned.
#include "storage/ov_store.h"

#include "core/error.h"

namespace {
// interim: table storage (overflow stores, large-object bitmaps) is not built
void no_free_ov_blks(uint32_t, int16_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: table storage (overflow stores, large-object bitmaps) is not built
void no_loblet_init_bmp(Store*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace

const OvStoreOps ov_store_ops_default = {no_free_ov_blks, no_loblet_init_bmp};
const OvStoreOps* ov_store_ops = &ov_store_ops_default;
