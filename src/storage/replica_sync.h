// replica_sync.h: the senders of the replica-sync messages that repeat a store change on
// the store's other copies, and the test hook that captures them. Each sender is called
// under the store's page-change mutex, before the block changes, so the copies receive
// the changes of a store in the order of the major copy. A store without another copy
// (singleton mode) delivers nothing.
#pragma once
#include <stdint.h>

struct Record;
struct Row;
struct Store;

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
