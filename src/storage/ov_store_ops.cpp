// ov_store_ops.cpp: the table of services local stores ask of table storage: giving a
// store's overflow blocks back and formatting the bitmap of a new LOB let. It sits at the
// folder's top because the stores stand below the heap and the LOB code that serve them.
// Tests may point ov_store_ops at a table of their own.
#include "storage/heap/ov_store.h"
#include "storage/lob/loblet.h"
#include "storage/store/store_ops.h"

const OvStoreOps ov_store_ops_default = {free_ov_blk_chain, loblet_fmt_bmp};
const OvStoreOps* ov_store_ops = &ov_store_ops_default;
