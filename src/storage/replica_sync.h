// replica_sync.h: the senders of replica-sync messages: every physical change of a store
// is repeated on the other copies of its global store, in the order of the store's
// changes. In singleton mode a store has no other copy and a sender delivers nothing;
// a test may capture what would be sent. Senders are called under the store's page-change
// mutex (or its store lock in X), before the block is changed.
#pragma once
#include <stdint.h>

struct Store;
struct VStack;

// --- B-tree lets (message codes 19, 21, 22, 25, and 3 and 4 for records and images)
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
void sync_btlet_format(Store* s, int n);
void sync_block_data(Store* s, short block, void* image, bool logged);
void sync_store_ctl(Store* s);
// Copy side: decodes one B-tree message (code, payload of len bytes, lengths checked
// against the payload) and applies it to the local store sto_no. A payload that does not
// hold what its code needs raises 7/17.
void on_sync_btlet_msg(int code, uint32_t sto_no, const uint8_t* payload, int len);
// Test capture of B-tree messages: called with the code, the sending store and the
// encoded payload for every message a sender would deliver (null: none).
extern void (*sync_btlet_capture)(int code, const Store* s, const uint8_t* payload, int len);

struct Record;
struct Row;

// --- heap stores (appliers: heap.h on_sync_*)
void sync_heap_insert(Store* store, short blk, short slot, Row* row, int len, int flags, bool whole);
void sync_heap_insert_ov(Store* store, short blk, short slot, void* piece, int len, bool is_last);
void sync_heap_import(Store* store, short blk, short slot, Row* row, int len, int flags);
void sync_heap_import_ov(Store* store, short blk, short slot, void* piece, int len, int flags);
void sync_heap_replace(Store* store, short blk, short slot, Row* row, int len, int flags);
void sync_heap_update(Store* store, short blk, short slot, Record* rec, int flags);
void sync_heap_delete(Store* store, short blk, short slot, int flags);
void sync_set_seq_val(Store* store, short blk, short slot, long long value);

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
