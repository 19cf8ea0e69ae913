// rrow_iot.h: changes of index-organised rows whose let has its major copy on another
// node, as one-node calls: the sender ships the caller's transaction (not for the bulk
// import) and the arguments, the holding node runs the let operation inside a proxy of
// that transaction and answers its result and the replica nodes the change reached,
// which the caller records as participants. The table level reaches them through
// storage's iot_remote_ops. Layouts: format_messages.md ("Remote index-organised rows").
#pragma once
#include <stdint.h>

struct BRow;
struct OMVar;
struct Record;
struct ROWID;

constexpr int RFC_IMPORT_IOT_ROW = 74;
constexpr int RFC_INSERT_IOT_ROW = 76;
constexpr int RFC_UPDATE_IOT_ROW = 78;
constexpr int RFC_COPY_DELETE_IOT_ROW = 80;
constexpr int RFC_DELETE_IOT_ROW = 82;

// Each returns the let operation's result: 0 done; 47 no room (the let is full for an
// insert or import, with the failure address in rowid; the image does not fit for an
// update); 1132 the store there is not the major copy; 802 the row is gone. Errors of
// the holding node are raised again here (ERR_STORE_SWITCHING at level 7 no such
// store, ERR_CLU_REC_OVERSIZE a row over 1 KB, ...); a node that is not alive or dies
// raises ERR_NODE_FAILED; a reply that does not hold together raises ERR_RPC_PARAM_BAD.
int rfc_import_iot_row(uint16_t node, uint32_t sto, BRow* row, const uint8_t* types, uint8_t k, ROWID& rowid);
// The holding node counts the key again once the row is in: a key present there takes
// the row back out, and the clash is raised here (ERR_DUP_VAL_ON_INDEX) once the copies it reached are
// recorded.
int rfc_insert_iot_row(uint16_t node, uint32_t sto, BRow* row, const uint8_t* types, uint8_t k, ROWID& rowid,
                       int flags);
// Sends the assigned cells (and every cell that is not empty); a value of 65,536 bytes or
// more is refused before anything is sent (ERR_RPC_PARAM_BAD).
int rfc_update_iot_row(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, Record* rec, int flags);
// The row's current image into image (not NULL; no bytes when the row is gone), then its
// delete; the delete's result.
int rfc_copy_delete_iot_row(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, OMVar* image,
                            int flags);
int rfc_delete_iot_row(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, int flags);

// Registers the handlers of codes 74, 76, 78, 80 and 82 and installs the senders into
// storage's iot_remote_ops. Boot (init_upd_comm).
void install_rrow_iot();
