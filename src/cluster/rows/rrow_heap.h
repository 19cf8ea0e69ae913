// rrow_heap.h: heap row changes on a store whose writable copy another node holds, as
// one-node calls: import (73), insert (75), update (77), copy-delete (79) and delete (81).
// Each sender answers with the local operation's result (0, 47, 1132, 802) as it was
// returned on the holding node. Design: cluster/rows/DESIGN-rows.md ("Remote heap rows"); layouts:
// format_messages.md.
#pragma once
#include <stdint.h>

#include "storage/block/row.h"

struct OMVar;
struct Record;

constexpr int RFC_IMPORT_HEAP_ROW = 73;
constexpr int RFC_INSERT_HEAP_ROW = 75;
constexpr int RFC_UPDATE_HEAP_ROW = 77;
constexpr int RFC_COPY_DELETE_HEAP_ROW = 79;
constexpr int RFC_DELETE_HEAP_ROW = 81;

// The senders: node holds the writable copy, sto is its local store number there. The
// transactional ones (all but the import) record node as a participant of the thread's
// current transaction before anything is sent, and every replica node the reply lists
// with one expected acknowledgement. Raise ERR_NODE_FAILED when node is 0, not alive or dies
// during the call, and the holding node's level and number when it answers an error
// (ERR_STORE_SWITCHING at level 7: it has no such store). ERR_RPC_PARAM_BAD for a row whose header does not give its
// length, or a value the request cannot carry (over 65,535 bytes, or a composite).
int rfc_import_heap_row(uint16_t node, uint32_t sto, Row* row, int pct_free, ROWID& rowid, int flags);
int rfc_insert_heap_row(uint16_t node, uint32_t sto, Row* row, int pct_free, ROWID& rowid, int flags);
// Sends the cells of rec that carry the changed mark or a non-zero length.
int rfc_update_heap_row(uint16_t node, uint32_t sto, short blk, short slot, Record* rec, int flags);
// image gets the row as it was before the delete (its own buffer reused or grown, from
// the current memory context); NULL when the slot held no row.
int rfc_copy_delete_heap_row(uint16_t node, uint32_t sto, short blk, short slot, OMVar* image, int flags);
int rfc_delete_heap_row(uint16_t node, uint32_t sto, short blk, short slot, int flags);

// Registers the five handlers and puts the senders into storage's row_road_ops. Boot
// (init_upd_comm).
void install_rrow_heap();
