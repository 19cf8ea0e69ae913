// rrow_copy.h: row version copies from another node's major copy (one-node calls 63 to
// 68): the visible version, the current image or the before image of a heap row or an
// index-organised row, read on the holding node inside a proxy of the caller's
// transaction and rebuilt in the caller's value cell. Design: cluster/rows/DESIGN-rows.md ("Remote
// row copies and key checks"); layout: format_messages.md.
#pragma once
#include <stdint.h>

struct MsgBuff;
struct OMVar;

constexpr int RFC_COPY_HEAP_VI = 63;
constexpr int RFC_COPY_HEAP_AI = 64;
constexpr int RFC_COPY_HEAP_BI = 65;
constexpr int RFC_COPY_IOT_VI = 66;
constexpr int RFC_COPY_IOT_AI = 67;
constexpr int RFC_COPY_IOT_BI = 68;

// Senders. node and sto are the holder of the major copy and its local store number
// (get_major_info); blk and slot the row address, rid an index-organised row's record id.
// The row image (heap: the stored Row; index-organised: the stored BRow) goes into out:
// inline up to 8 bytes, else out's own buffer (taken from curr_mem() at exactly the
// length, grown to twice the length when too small, reused when large enough). No row
// makes out NULL (an object it owns is freed; its own buffer stays). The holder becomes
// a participant of the current transaction first, also when the call fails.
// Raises ERR_NODE_FAILED when node is 0, not alive or dies; ERR_STORE_SWITCHING
// at level 7 when the holder has no store of that number; the holder's own errors
// (ERR_BLK_ERROR at level 7, ERR_BAD_OVERFLOW_DATA at level 7, ERR_ROW_LEN_MISMATCH
// at level 7, ERR_SNAPSHOT_OVERWRITTEN) with their numbers.
void rfc_copy_heap_vi(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out);
void rfc_copy_heap_ai(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out);
void rfc_copy_heap_bi(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out);
void rfc_copy_iot_ai(uint16_t node, uint32_t sto, short blk, short slot, uint64_t rid, OMVar* out);

// Registers the handlers and installs the senders into storage's row_road_ops (heap
// rows) and remote_row_ops (index-organised rows). Boot (init_upd_comm).
void install_rrow_copy();
