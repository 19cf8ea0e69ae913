// gstore_up_ops.cpp: the table of services the global-store master asks of the B-tree and
// large-object code. It sits at the folder's top because the global stores stand below
// the indexes and the LOB columns whose pieces they hold.
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore_up.h"
#include "storage/road/table_lob.h"

const GstoreUpOps gstore_up_ops_default = {let_split_saved, let_finish_partner_splits, btidx_finish_partner_give_backs,
                                           purge_freed_lobs};
const GstoreUpOps* gstore_up_ops = &gstore_up_ops_default;
