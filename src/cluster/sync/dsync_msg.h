// dsync_msg.h: replica-sync messages (type 58, MsgSync): the 56-byte header, the choice of
// a changed store's copies, one message per copy built once and copied, the reading side
// the appliers share, and the acknowledgement (type 59) a writer's transaction waits
// for. Design: cluster/sync/DESIGN-sync.md ("Replica sync"); layout: format_messages.md.
#pragma once
#include <stdint.h>

#include "cluster/transport/msg_buff.h"

struct Block;
struct Store;
struct TransHdr;

constexpr int MSG_TYPE_SYNC = 58;
constexpr int MSG_TYPE_SYNC_ACK = 59;
// Header of replica-sync and system-sync messages (offsets from the message start).
constexpr int SYNC_OFF_ACK_NODE = 24;  // u16 node to acknowledge, 0 none
constexpr int SYNC_OFF_CODE = 26;      // u16: bits 0 to 14 the code, bit 15 acknowledgement wanted
constexpr int SYNC_OFF_CURSOR = 28;    // i32 payload cursor (0 in a posted buffer)
constexpr int SYNC_OFF_GSTO = 32;      // u32 global store
constexpr int SYNC_OFF_STO = 36;       // u32 local store of the target's copy, 0 for a duplicate
constexpr int SYNC_OFF_LSN = 40;       // u64 the writer's store change number
constexpr int SYNC_OFF_COOKIE = 48;    // u64 the writer's root transaction, echoed in the acknowledgement
constexpr int SYNC_HDR_SIZE = 56;      // the payload starts here
constexpr uint16_t SYNC_ACK_BIT = 0x8000;
constexpr int SYNC_ACK_LEN = 32;       // type 59: the transport part and the cookie at 24
constexpr int SYNC_ACK_OFF_COOKIE = 24;

// A replica-sync message as the appliers see it: one (joined) buffer.
struct MsgSync : MsgBuff {};
inline const uint8_t* sync_hdr(const MsgSync* m) { return msg_bytes(m); }
inline int sync_code(const MsgSync* m) { return get_u16le(sync_hdr(m) + SYNC_OFF_CODE) & 0x7FFF; }
inline bool sync_wants_ack(const MsgSync* m) { return (get_u16le(sync_hdr(m) + SYNC_OFF_CODE) & SYNC_ACK_BIT) != 0; }
inline uint32_t sync_gsto(const MsgSync* m) { return get_u32le(sync_hdr(m) + SYNC_OFF_GSTO); }
inline uint32_t sync_sto(const MsgSync* m) { return get_u32le(sync_hdr(m) + SYNC_OFF_STO); }
inline uint64_t sync_lsn(const MsgSync* m) { return get_u64le(sync_hdr(m) + SYNC_OFF_LSN); }
inline int sync_ack_node(const MsgSync* m) { return get_u16le(sync_hdr(m) + SYNC_OFF_ACK_NODE); }
inline uint64_t sync_cookie(const MsgSync* m) { return get_u64le(sync_hdr(m) + SYNC_OFF_COOKIE); }

// ---- reading a payload. Every read is checked against the message's length; past it
// the message is malformed: ERR_COPY_IDX_REC_EMPTY at level 7, which fails the copy on the line.
struct SyncReader {
    MsgSync* m;
    explicit SyncReader(MsgSync* msg) : m(msg) {}
    const uint8_t* take(int n);  // n bytes at the cursor (null for 0)
    uint8_t u8() { return *take(1); }
    uint16_t u16() { return get_u16le(take(2)); }
    int16_t i16() { return int16_t(u16()); }
    uint32_t u32() { return get_u32le(take(4)); }
    int32_t i32() { return int32_t(u32()); }
    uint64_t u64() { return get_u64le(take(8)); }
    // The 28-byte transaction header, field by field.
    TransHdr trans_hdr();
};
// Raises the malformed-message error (ERR_COPY_IDX_REC_EMPTY at level 7).
[[noreturn]] void sync_bad_msg();

// ---- the applier frame
// Joins the writer's transaction a header names (nothing for a header without one).
void sync_join_trans(const TransHdr& h);
// Binds the line thread back to its own transaction.
void sync_leave_trans();
// The copy of a row message: the local store named (ERR_STORE_SWITCHING at level 7 when there is none or it is
// another global store's), or for local store 0 this node's duplicate of the global
// store (null when there is none: the change is skipped).
Store* sync_row_copy(MsgSync* m);
// The copy of a store-control, block or sequence message: the named local store when it
// is one of the message's global store; null otherwise (dropped without error).
Store* sync_named_copy(MsgSync* m);
// Acknowledges m to its writer when it asks (bit 15): on this node at once, else by a
// message 59 to the node to acknowledge.
void sync_ack(const MsgSync* m);

// ---- receiving the acknowledgement on the writer's node (type 59, a task of kind 2)
void on_msg_dsync_resp(MsgBuff* b);

// The transport's delivery (installed into storage's sync_send_ops).
struct SyncSendOps;
extern const SyncSendOps sync_send_ops_udp;
// Registers the appliers of the codes this folder owns (heap rows, store control, block
// images, sequence values) with the lines.
void install_dsync_appliers();
// The transport's delivery of replica-sync messages (storage's sync_send_ops), the
// handlers of types 58 and 59, many-node call 46 and the appliers of the codes this
// folder owns. Boot (init_upd_comm).
void install_dsync();

// What the appliers ask of the store copies, which stand above this folder: a block image
// (code 4) drops the writer's transactions from its rows as a copied store's blocks do
// (stores/store_copy.h, reset_rows_trans). Filled at the cluster's top (cluster_hooks.cpp);
// tests may point dsync_apply_ops at a table of their own.
struct DsyncApplyOps {
    void (*reset_rows_trans)(Store* store, int blk, Block* block);
};
extern const DsyncApplyOps* dsync_apply_ops;
extern const DsyncApplyOps dsync_apply_ops_default;
