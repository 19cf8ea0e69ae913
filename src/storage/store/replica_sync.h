// replica_sync.h: the senders of replica-sync messages: every physical change of a store
// is repeated on the other copies of its global store, in the order of the store's
// changes. In singleton mode a store has no other copy and a sender delivers nothing;
// a test may capture what would be sent. Senders are called under the store's page-change
// mutex (or its store lock in X), before the block is changed.
#pragma once
#include <stdint.h>

struct Block;
struct Store;
struct VStack;

// --- B-tree lets (message codes 19 to 25, and 3 and 4 for records and images). Every
// page split travels as 22; 20, 23 and 24 have no caller here but are part of what a
// peer may send.
constexpr int SYNC_BTLET_INIT = 19;
constexpr int SYNC_BTLET_FORMAT = 20;
constexpr int SYNC_BTLET_INSERT = 21;
constexpr int SYNC_BTLET_SPLIT_INSERT = 22;
constexpr int SYNC_BTLET_SPLIT1 = 23;
constexpr int SYNC_BTLET_SPLIT2 = 24;
constexpr int SYNC_BTLET_DELETE = 25;
constexpr int SYNC_STORE_CTL = 3;
constexpr int SYNC_BLOCK_DATA = 4;
void sync_btlet_init(Store* s);
void sync_btlet_insert(Store* s, short block, short slot, void* row, int length);
void sync_btlet_split_insert(Store* s, VStack* path, short block, short slot, void* row, int length, int n);
void sync_btlet_delete(Store* s, short block, short slot);
void sync_btlet_convert_format(Store* s, int n);
void sync_btlet_split1(Store* s, short block, short next, short kept);
void sync_btlet_split2(Store* s, short block, Block* page);
void sync_block_data(Store* s, short block, void* image, bool logged);
void sync_store_ctl(Store* s);
// Copy side: decodes one B-tree message (code 19 to 25, payload of len bytes, lengths
// checked against the payload) and applies it to the local store sto_no. A payload that
// does not hold what its code needs, or another code, raises ERR_COPY_IDX_REC_EMPTY at level 7.
void on_sync_btlet_msg(int code, uint32_t sto_no, const uint8_t* payload, int len);
// Test capture of B-tree messages: called with the code, the sending store and the
// encoded payload for every message a sender would deliver (null: none).
extern void (*sync_btlet_capture)(int code, const Store* s, const uint8_t* payload, int len);

struct Record;
struct Row;

// --- delivery. A sender hands its change to the cluster transport as one message: the
// transport picks the copies (live mirrors not failed, and for transactional changes or
// together with a mirror the duplicate nodes), records them in the calling thread's
// sync-target record and, for transactional changes of a local writer, as participants
// of its transaction; the fields are written in order and the message is posted to
// every copy. Codes on the wire:
constexpr int SYNC_CODE_BARRIER = 2;  // a line marker, never sent between nodes
constexpr int SYNC_CODE_HEAP_INSERT = 6;
constexpr int SYNC_CODE_HEAP_INSERT_OV = 7;
constexpr int SYNC_CODE_HEAP_UPDATE = 8;
constexpr int SYNC_CODE_HEAP_REPLACE = 9;
constexpr int SYNC_CODE_HEAP_DELETE = 10;
constexpr int SYNC_CODE_HEAP_IMPORT = 16;
constexpr int SYNC_CODE_HEAP_IMPORT_OV = 17;
constexpr int SYNC_CODE_SEQ_VAL = 18;
constexpr int SYNC_CODE_HEAP_PURGE = 57;
constexpr int SYNC_CODE_MAX = 57;
// Modes of a message.
constexpr int SYNC_TRANS = 1;  // carries the writer's transaction (duplicates get it even without a mirror)
constexpr int SYNC_ACK = 2;    // every copy acknowledges it to the writer's home node
constexpr int SYNC_ALL_COPIES = 4;  // no transaction, yet the duplicates get it even without a mirror

struct SyncOut;  // a message being built (the transport's)
struct SyncSendOps {
    // Chooses the copies of a change of s with code; null when nothing is sent.
    SyncOut* (*begin)(Store* s, int code, int mode);
    // One fixed-width field of n bytes (1 to 8), little-endian, never split.
    void (*put)(SyncOut* o, const void* data, int n);
    // A run of n bytes, continued in further buffers when it does not fit.
    void (*put_raw)(SyncOut* o, const void* data, int n);
    // Posts the message to every copy chosen by begin.
    void (*end)(SyncOut* o);
};
// The cluster installs its transport at start; the default (no transport) sends nothing
// for a store without copies and refuses (ERR_NO_SUPPORT) a change of a store that has copies.
extern const SyncSendOps* sync_send_ops;
extern const SyncSendOps sync_send_ops_default;

void sync_put_u8(SyncOut* o, uint8_t v);
void sync_put_u16(SyncOut* o, uint16_t v);
void sync_put_u32(SyncOut* o, uint32_t v);
void sync_put_u64(SyncOut* o, uint64_t v);
inline void sync_put_raw(SyncOut* o, const void* data, int n) { sync_send_ops->put_raw(o, data, n); }
// The writer's transaction header (root form: the root's id, its outer transaction's
// root id and the root's home node), from the thread's current transaction.
void sync_put_trans_hdr(SyncOut* o);

// --- heap stores (appliers: heap.h on_sync_*)
void sync_heap_insert(Store* store, short blk, short slot, Row* row, int len, int flags, bool whole);
void sync_heap_insert_ov(Store* store, short blk, short slot, void* piece, int len, bool is_last);
void sync_heap_import(Store* store, short blk, short slot, Row* row, int len, int flags);
void sync_heap_import_ov(Store* store, short blk, short slot, void* piece, int len, int flags);
void sync_heap_replace(Store* store, short blk, short slot, Row* row, int len, int flags);
void sync_heap_update(Store* store, short blk, short slot, Record* rec, int flags);
void sync_heap_delete(Store* store, short blk, short slot, int flags);
void sync_set_seq_val(Store* store, short blk, short slot, long long value);
// The major copy's purge took the n tuples in slots out of block blk (pieces: continuation
// pieces of purged rows, else rows). Sent under the block's latch and the page-change
// mutex, before the item that removes them; every copy, duplicates included, removes
// exactly these (on_sync_purge_heap).
void sync_heap_purge(Store* store, short blk, bool pieces, const short* slots, int n);

// --- LOB lets (copy side: loblet.h on_sync_*). 52, 53 and 55 carry no transaction and
// are never acknowledged; 54 always asks for the acknowledgement, 56 for the piece that
// ends a write.
constexpr int SYNC_CODE_LOB_ALLOC_INFO = 52;
constexpr int SYNC_CODE_LOB_INIT_META = 53;
constexpr int SYNC_CODE_LOB_CTL = 54;
constexpr int SYNC_CODE_LOB_IDX = 55;
constexpr int SYNC_CODE_LOB_DATA = 56;
// Bitmap byte byte_index now holds bits; free_pieces is the let's count after the change.
void sync_lob_alloc_info(Store* s, int free_pieces, int byte_index, unsigned char bits);
// The piece at position was made an index piece.
void sync_loblet_init_meta(Store* s, long long position);
// ctl: the 120 bytes of a control record as they are stored (the writer's undo position
// and transaction already stamped); flags as the writer's (2: no undo item).
void sync_loblet_save_lob_ctl(Store* s, const uint8_t* ctl, int flags);
// count entries written from entry index on into the index piece at position.
void sync_set_lob_idx(Store* s, long long position, int index, const long long* positions, int count);
// length bytes written into one piece at position (its offset in the low bits).
void sync_write_lob_data(Store* s, long long position, const void* data, int length, int flags, bool ack);

// --- the test hook: every message a sender is given, before delivery.
enum SyncMsgKind : int {
    SYNC_HEAP_INSERT = 1,
    SYNC_HEAP_INSERT_OV = 2,
    SYNC_HEAP_IMPORT = 3,
    SYNC_HEAP_IMPORT_OV = 4,
    SYNC_HEAP_REPLACE = 5,
    SYNC_HEAP_UPDATE = 6,
    SYNC_HEAP_DELETE = 7,
    SYNC_SEQ_VAL = 8,
    SYNC_HEAP_PURGE = 9,  // data: the n slots (short), len: n, flags: 1 for pieces
};
struct SyncMsg {
    int kind;
    uint32_t sto_no;  // the sender's local store
    short blk, slot;
    const void* data;  // row or piece bytes (len), valid during the call
    int len;
    int flags;
    bool whole;       // insert: the whole row (not a first piece); piece: the last
    uint32_t stmt;    // the writer's statement number
    uint64_t tid;     // the writer's transaction id
    long long value;  // sequence value
    Record* rec;      // partial update: the record, valid during the call
};
extern void (*sync_capture_hook)(const SyncMsg* msg);
