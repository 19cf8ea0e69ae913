// remote_row_seam.h: what the row readers and the key checks of table storage ask of
// the cluster when the major copy they need is on another node: the version copies of
// index-organised rows and the unique and foreign-key checks of heap row positions and
// of index-organised lets. The cluster installs remote_row_ops at start; until then (a
// single node, a test without transport) another node cannot be reached and every entry
// refuses with ERR_NO_SUPPORT. The heap row copy is row_road_ops' rfc_copy_heap_row.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct Key;
struct OMVar;

struct RemoteRowOps {
    // The visible version (visible) or the current image of the index-organised row of
    // record id rid at (blk, slot) of local store sto on node, into out (NULL: no row).
    void (*rfc_copy_iot_row)(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, OMVar* out,
                             bool visible);
    // Heap rows at positions [from, to) of the list (all in sto on node) whose columns,
    // named by the column map, equal the key: their count (unique), non-zero when there
    // is one (foreign key).
    int (*rfc_heap_chk_uk)(uint16_t node, uint32_t sto, XVector1K<long long>& list, int from, int to, Key* key,
                           int* cols);
    int (*rfc_heap_chk_fk)(uint16_t node, uint32_t sto, XVector1K<long long>& list, int from, int to, Key* key,
                           int* cols);
    // Rows of the key present in the index-organised let sto on node for the current
    // transaction, counted up to 2; key_cols is the index's number of key columns.
    int (*rfc_iot_chk_uk)(uint16_t node, uint32_t sto, Key* key, int key_cols);
    int (*rfc_iot_chk_fk)(uint16_t node, uint32_t sto, Key* key, int key_cols);
};
extern const RemoteRowOps* remote_row_ops;
extern const RemoteRowOps remote_row_ops_default;
