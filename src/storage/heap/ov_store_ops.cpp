// ov_store_ops.cpp: the table of services local stores ask of table storage: giving a
// store's overflow blocks back and formatting the bitmap of a new LOB let. Tests may
// point ov_store_ops at a table of their own.
#include "storage/heap/ov_store.h"
#include "storage/lob/loblet.h"

const OvStoreOps ov_store_ops_default = {free_ov_blk_chain, loblet_fmt_bmp};
const OvStoreOps* ov_store_ops = &ov_store_ops_default;
