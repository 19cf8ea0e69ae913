// row_road_defaults.cpp: the defaults of row_road_ops until their owners install
// themselves: an unpartitioned table routes to slot 0 and large-object columns go to
// their converters (table_lob.h), R-tree index rows to their index (rtree/rtidx.h),
// index-organised tables to their table level (iot/iot.h); every
// other request is refused with ERR_NO_SUPPORT, never answered as if it had been done.
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "storage/iot/iot.h"
#include "storage/road/table_lob.h"
#include "storage/rtree/rtidx.h"
#include "storage/table/table.h"
#include "storage/table/table_row_seam.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

[[noreturn]] void refuse() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

// Partition routing is the catalog's, installed by its table manager at start; without
// it (unit tests of storage) a partitioned table refuses.
int parti_no(Table* t, Record*) {
    if (t->parti_type == 0) return 0;
    refuse();
}
int subparti_no(Table* t, Record*) {
    if (t->subparti_type == 0) return 0;
    refuse();
}
int parti_no_row(Table* t, Row*, int) {
    if (t->parti_type == 0) return 0;
    refuse();
}
int subparti_no_row(Table* t, Row*, int) {
    if (t->subparti_type == 0) return 0;
    refuse();
}
// Change capture installs its senders at start (tools/modi_send.h); before that a
// captured change is refused rather than lost.
void modi_insert(Table*, ROWID, Record*) { refuse(); }
void modi_update(Table*, ROWID, Record*, Record*) { refuse(); }
void modi_delete(Table*, ROWID, Record*) { refuse(); }

// The heap row changes on another node's copy are the cluster's (cluster/rows/rrow_heap.h,
// installed at start); before that such a change is refused.
int rfc_insert(uint16_t, uint32_t, Row*, int, ROWID&, int) { refuse(); }
int rfc_update(uint16_t, uint32_t, short, short, Record*, int) { refuse(); }
int rfc_copy_delete(uint16_t, uint32_t, short, short, OMVar*, int) { refuse(); }
int rfc_delete(uint16_t, uint32_t, short, short, int) { refuse(); }
// The row copies from another node are the cluster's (cluster/rows/rrow_copy.h, installed at
// start); before that such a copy is refused.
void rfc_copy(uint16_t, uint32_t, short, short, OMVar*, bool) { refuse(); }
// Memory-store copies are the cluster's (cluster/stores/store_copy.h, installed at start);
// before that a copy is refused.
uint32_t repli_local(MStore*, uint32_t, uint32_t) { refuse(); }
uint32_t replicate(MStore*, uint32_t, uint16_t, uint32_t) { refuse(); }

}  // namespace

const RowRoadOps row_road_ops_default = {
    parti_no,   subparti_no, parti_no_row, subparti_no_row, modi_insert, modi_update, modi_delete,
    try_insert_blob, try_update_blob, try_delete_blob,  insert_iot_table, update_iot_table_row, delete_iot_table_row, copy_iot_table_row,
    insert_rtidx, delete_rtidx, rfc_insert,   rfc_insert,      rfc_update,  rfc_copy_delete, rfc_delete,
    rfc_copy,   repli_local, replicate,
};
const RowRoadOps* row_road_ops = &row_road_ops_default;

namespace {
bool add_no_parti(Table*, const OMVar*) { return false; }
const AutoPartiOps auto_parti_none = {add_no_parti};
}  // namespace
const AutoPartiOps* auto_parti_ops = &auto_parti_none;
