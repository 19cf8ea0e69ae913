// msg_buff.h: pooled message buffers (MsgBuff) and the 48-byte common message header
// every inter-node message starts with. The header is a wire format: little-endian, read
// and written only through the accessors below. Design: cluster/format_messages.md and
// cluster/DESIGN-transport.md ("Message buffers").
#pragma once
#include <stdint.h>

#include "core/byte_order.h"

// ---- wire layout of the common header (offsets from the start of the message)
constexpr int MSG_OFF_CRC = 0;        // u16 CRC-16 of the datagram, or 0
constexpr int MSG_OFF_TYPE = 2;       // u8 message type
constexpr int MSG_OFF_LANE = 3;       // u8 low four bits lane, high four bits gate sent by
constexpr int MSG_OFF_SEND_CNT = 4;   // u8 send count of this copy
constexpr int MSG_OFF_SRC = 6;        // u16 source node
constexpr int MSG_OFF_DST = 8;        // u16 target node
constexpr int MSG_OFF_TAG = 11;       // u8 tag of a many-node call target
constexpr int MSG_OFF_FRAG_NUM = 12;  // u16 fragment count (first fragment), 0 on the others
constexpr int MSG_OFF_FRAG_IDX = 14;  // u16 fragment index
constexpr int MSG_OFF_LEN = 16;       // u32 length of this datagram (header and payload)
constexpr int MSG_OFF_SEQ = 20;       // u32 transport sequence in the lane, 0 unsequenced
constexpr int MSG_OFF_CODE = 24;      // u16 function code of a call
constexpr int MSG_OFF_INDEX = 26;     // u16 index of the target in a many-node receipt
constexpr int MSG_OFF_CALL_SEQ = 28;  // u32 call sequence
constexpr int MSG_OFF_CURSOR = 32;    // i32 payload cursor
constexpr int MSG_OFF_COOKIE = 40;    // u64 caller identity, echoed in replies
// CAUTION: the call payload starts here on every node; the codec, the fragment copy
// (MSG_FRAG_COPY) and every call handler depend on it.
constexpr int MSG_HDR_SIZE = 48;
constexpr int MSG_FRAG_COPY = 56;     // bytes a new fragment copies from the one before
constexpr int MSG_MIN_SIZE = 24;      // the part of the header every family shares
constexpr int MSG_SBUFF_ROOM = 464;   // message room of a small buffer
constexpr int MSG_SEND_CNT_MAX = 127;

// Pool kinds of a buffer.
enum MsgPoolKind : uint8_t {
    MSG_POOL_JOINED = 0,   // a joined message in a memory context (merge_udp_buffs)
    MSG_POOL_SMALL = 1,
    MSG_POOL_LARGE = 2,
    MSG_POOL_SMALL_EXTRA = 3,  // made beyond the pool size; goes back to memory when freed
    MSG_POOL_LARGE_EXTRA = 4,
};

// The in-memory buffer header (not a wire format) followed by the message.
struct MsgBuff {
    uint64_t zero0;       // always zero
    MsgBuff* link;        // free list, thread cache, or a pipe's receive queue
    MsgBuff* next_frag;   // next fragment of a chained message, null for the last
    uint64_t zero1[2];    // always zero
    uint8_t pool_kind;    // MsgPoolKind
    uint8_t spare0;
    uint8_t in_flight;    // 1 while a thread is inside the socket send, 2 when released meanwhile
                          // (the sender frees it); atomic access
    uint8_t send_cnt;     // 1 when posted, +1 per resend, at most 127
    uint8_t send_lane;    // lane whose sequence space the message uses
    uint8_t home_lane;    // lane whose free list takes the buffer back
    uint8_t spare1[2];
    // the message follows (small: 464 bytes, large: the pool's message room)
};
static_assert(sizeof(MsgBuff) == 48, "buffer header is 48 bytes");

inline uint8_t* msg_bytes(MsgBuff* b) { return reinterpret_cast<uint8_t*>(b + 1); }
inline const uint8_t* msg_bytes(const MsgBuff* b) { return reinterpret_cast<const uint8_t*>(b + 1); }
inline int msg_type(const MsgBuff* b) { return msg_bytes(b)[MSG_OFF_TYPE]; }
inline void msg_set_type(MsgBuff* b, int t) { msg_bytes(b)[MSG_OFF_TYPE] = uint8_t(t); }
inline uint32_t msg_len(const MsgBuff* b) { return get_u32le(msg_bytes(b) + MSG_OFF_LEN); }
inline void msg_set_len(MsgBuff* b, uint32_t n) { put_u32le(msg_bytes(b) + MSG_OFF_LEN, n); }
inline int msg_src(const MsgBuff* b) { return get_u16le(msg_bytes(b) + MSG_OFF_SRC); }
inline void msg_set_src(MsgBuff* b, int n) { put_u16le(msg_bytes(b) + MSG_OFF_SRC, uint16_t(n)); }
inline int msg_dst(const MsgBuff* b) { return get_u16le(msg_bytes(b) + MSG_OFF_DST); }
inline void msg_set_dst(MsgBuff* b, int n) { put_u16le(msg_bytes(b) + MSG_OFF_DST, uint16_t(n)); }
inline uint32_t msg_seq(const MsgBuff* b) { return get_u32le(msg_bytes(b) + MSG_OFF_SEQ); }
inline void msg_set_seq(MsgBuff* b, uint32_t s) { put_u32le(msg_bytes(b) + MSG_OFF_SEQ, s); }
inline int msg_frag_num(const MsgBuff* b) { return get_u16le(msg_bytes(b) + MSG_OFF_FRAG_NUM); }
inline int msg_frag_idx(const MsgBuff* b) { return get_u16le(msg_bytes(b) + MSG_OFF_FRAG_IDX); }
inline int msg_gate_of(const MsgBuff* b) { return msg_bytes(b)[MSG_OFF_LANE] >> 4; }
inline int msg_lane_of(const MsgBuff* b) { return msg_bytes(b)[MSG_OFF_LANE] & 15; }
inline int32_t msg_cursor(const MsgBuff* b) { return int32_t(get_u32le(msg_bytes(b) + MSG_OFF_CURSOR)); }
inline void msg_set_cursor(MsgBuff* b, int32_t c) { put_u32le(msg_bytes(b) + MSG_OFF_CURSOR, uint32_t(c)); }

// Makes the pools (boot, from init_upd_comm; also on first use): msg_buff_num small
// buffers and msg_buff_num large ones of max_msg_size bytes of message, spread over the
// msg_gate_num lanes. Later calls do nothing.
void init_msg_pools();
// Message room of a large buffer (max_msg_size when the pools were made).
int msg_lbuff_room();

// A large buffer with zeroed buffer and message headers whose send lane is lane (negative: the calling
// thread's lane, its task count modulo msg_gate_num). Never null: beyond the pool size
// buffers are made (and given back to memory when freed).
MsgBuff* alloc_udp_lbuff(int lane);
// A small buffer (464 bytes of message) with the send lane set.
MsgBuff* alloc_udp_sbuff(int lane);
// Releases buff and every fragment chained behind it.
void free_udp_buff(MsgBuff* buff);
// One joined buffer (pool kind 0, in the current memory context) holding the whole
// message of the chain at head; the caller frees the chain. A chain of a type without a
// known fragment header gives only its first datagram. Null when the fragments do not
// form a sound message (a length below the fragment header or past the buffer).
MsgBuff* merge_udp_buffs(MsgBuff* head);
// Header size of a fragment of message type t, 0 when that type is never joined.
int msg_frag_hdr_size(int type);

// Pool figures for the resend-counter print and the tests.
int64_t msg_lbuff_count();  // large buffers in existence
int64_t msg_sbuff_count();  // small buffers in existence
int64_t msg_pool_bytes();   // bytes held by the buffers in existence, headers included

// Caps the calling thread's buffer cache (4 by default; a receiving thread keeps 32
// acknowledged buffers for its next receive).
void msg_cache_set_cap(int cap);
// Puts a released large buffer into the calling thread's cache when it has room and the
// buffer is a pooled, unchained one; else frees it.
void msg_cache_put(MsgBuff* buff);
