// heap.h: heap stores: tuples in slotted blocks of type 1, appended at the end of a
// store (once its chunk is full, into the room that purged deleted rows leave), long rows
// continued in pieces; row insert, update, replace and delete; row
// images and the version each reader may see; key checks; the redo and undo items of
// the heap with their appliers, and the appliers of the replica-sync messages. Layouts:
// format_heap.md; design: storage/heap/DESIGN-heap.md "Heap stores".
//
// Every change of a heap block follows one order: the redo barrier, the store lock, for
// inserts the store's second lock, the block latch, then under the store's page-change
// mutex the sync message, the store's change number (stamped into the block), the undo
// item and the redo item; the block itself is changed last, so a failed undo or redo
// write leaves the block as it was.
#pragma once
#include <functional>
#include <pthread.h>
#include <stdint.h>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/containers/xvector.h"
#include "storage/block/row.h"
#include "txn/redo_codes.h"

struct Block;
struct Buffer;
struct Key;
struct OMVar;
struct Record;
struct Store;
struct Eval;
struct UndoLog;

// --- codes of the store-level operations
constexpr int HEAP_OK = 0;
constexpr int HEAP_NO_ROOM = ERR_DISK_SPACE;  // the store is full: the table level appends a store
constexpr int HEAP_GONE = ERR_ROW_NOT_FOUND;              // the row is already deleted
constexpr int HEAP_NOT_MAJOR = ERR_NOT_MAJOR_COPY;  // this copy is not the writable one
constexpr int HEAP_SEQ_OUT = ERR_SEQ_NEXTVAL_RANGE;  // the sequence is exhausted

// --- the tuple (format_heap.md)
constexpr int HEAP_TUP_MAX = 65535;       // item 22 and the spill framings carry u16 lengths
constexpr uint8_t HEAP_DELETED = 0x01;    // byte 18 bit 0: delete mark
constexpr uint8_t HEAP_CONTINUED = 0x04;  // byte 18 bit 2: the slot ends with a piece address
constexpr int HEAP_FLAGS_OFF = 18;
constexpr int HEAP_ADDR_SIZE = 8;  // a piece address
constexpr uint64_t HEAP_NO_BI = ~0ull;
constexpr uint64_t STORE_LOCK_CLASS = 0x6000000000000000ull;   // the store lock | sto_no
constexpr uint64_t STORE_LOCK2_CLASS = 0x7000000000000000ull;  // the second lock | sto_no

// Operation flags (carried unchanged in the sync messages).
constexpr int HEAP_F_PARTIAL = 1;   // update: the record may be written column by column
constexpr int HEAP_F_NO_UNDO = 2;   // write no undo item (before-image pointer -1)
constexpr int HEAP_F_LOCAL = 4;     // import: this copy only, no major-copy check, no sync
constexpr int HEAP_F_COMPRESS = 8;  // update: compress a whole new version

inline uint64_t tup_bi(const uint8_t* t) { return get_u64le(t); }
inline void tup_set_bi(uint8_t* t, uint64_t p) { put_u64le(t, p); }
inline uint64_t tup_tid(const uint8_t* t) { return get_uint_be(t + 8, 6); }
inline uint32_t tup_lid(const uint8_t* t) { return uint32_t(get_uint_be(t + 14, 3)); }
// Writes the writer's id (48 bits) and lock id (its low 24 bits).
inline void tup_set_writer(uint8_t* t, uint64_t tid) {
    put_uint_be(t + 8, tid & 0xFFFFFFFFFFFFull, 6);
    put_uint_be(t + 14, tid & 0xFFFFFF, 3);
}
inline void tup_set_tid(uint8_t* t, uint64_t tid) { put_uint_be(t + 8, tid & 0xFFFFFFFFFFFFull, 6); }
inline bool tup_deleted(const uint8_t* t) { return (t[HEAP_FLAGS_OFF] & HEAP_DELETED) != 0; }
inline bool tup_continued(const uint8_t* t) { return (t[HEAP_FLAGS_OFF] & HEAP_CONTINUED) != 0; }
inline bool tup_compressed(const uint8_t* t) { return (t[HEAP_FLAGS_OFF] & SROW_COMPRESSED) != 0; }

// Length of the tuple as its header gives it (bounded by avail bytes), ROW_CORRUPT when
// the header does not fit.
int heap_tup_len(const uint8_t* t, int avail);
// Room the tuple takes: the larger of its length and (column count + 7) / 8 + 32.
int heap_tup_room(const uint8_t* t, int len);

// Piece address: store << 32 | block << 16 | slot; store 0 is the heap store itself.
inline uint64_t piece_addr(uint32_t sto, int blk, int slot) {
    return uint64_t(sto) << 32 | uint64_t(uint16_t(blk)) << 16 | uint16_t(slot);
}
inline uint32_t piece_sto(uint64_t a) { return uint32_t(a >> 32); }
inline int16_t piece_blk(uint64_t a) { return int16_t(uint16_t(a >> 16)); }
inline int16_t piece_slot(uint64_t a) { return int16_t(uint16_t(a)); }

// The tuple of a slot of a latched block and its slot length; null when the slot holds
// no live tuple (out of range, emptied, or a continuation piece).
uint8_t* heap_slot_tup(Block* b, int slot, int* slot_len);
// Blocks per chunk and the space block of a store's block.
int heap_blks_per_chunk();
int heap_space_blk(const Store* s, int blk);
// Latches block blk of a store in mode (1 S, 2 X); reports the store error and raises
// ERR_BLK_ERROR at level 7 when it cannot be read. flags as lock_space_buff.
Buffer* heap_lock_blk(Store* s, int blk, int mode, int flags = 0);
// Formats a new heap block: type 1, free bytes B - 24, link -2, the store's encryptor.
void heap_format_blk(Block* b, int encry);

// --- insert (heap_insert.cpp)
// Row: the caller's heap row (make_heap_row: 8 zero bytes after it). 0 with rowid set,
// 47 the store has no room (rowid -1), 1132 not the major copy. Raises ERR_REC_LEN for a
// tuple over 65,535 bytes.
int insert_heap_row(Store* store, Row* row, int fill_pct, ROWID& rowid, int flags);
// insert_heap_row for rows[0..n) in order under one take of the store's locks: how many
// were placed (rowids set for them); rc HEAP_OK when all were, else the answer for the
// next row (47 no room, 1132 not the major copy).
int insert_heap_rows(Store* store, Row** rows, int n, int fill_pct, ROWID* rowids, int flags, int& rc);
// Raises what insert_heap_row raises for a row too long to store (ERR_REC_LEN).
void heap_check_row_len(Row* row);
// Bulk insert without undo and redo for the rows (new blocks still log item 19).
int import_heap_row(Store* store, Row* row, int fill_pct, ROWID& rowid, int flags);
// Memory-only store.
struct MStore {
    int16_t last_blk;  // -1 none
    int32_t row_num;
    uint64_t change_no;
    uint8_t* blocks;  // chunk size / block size blocks, zero-filled by the owner
    // Copies made from it by the stream-sync tasks (under sync_mutex).
    pthread_mutex_t sync_mutex = PTHREAD_MUTEX_INITIALIZER;
    uint32_t sync_queued = 0;
    uint32_t sync_done = 0;
    uint32_t sync_failed = 0;
};
int insert_mem_heap(MStore* store, Row* row, int fill_pct);

// --- update, replace, delete, sequences (heap_update.cpp)
int update_heap_row(Store* store, short blk, short slot, Record* rec, int flags);
int replace_heap_row(Store* store, short blk, Buffer*& buf, short slot, Row* row, int flags, bool sync);
int delete_heap_row(Store* store, short blk, short slot, int flags);
int alloc_seq_cache(Store* store, short blk, short slot, long long& first);
void rebuild_heap(Store* store, Eval** exprs, int* lens, int count);
// What a store rebuild asks of the expression interpreter: evaluate a column expression
// over the current row (a heap row image of len bytes) into out. The interpreter installs
// its table; the default refuses (ERR_NO_SUPPORT).
struct HeapEvalOps {
    void (*eval)(Eval* expr, const uint8_t* row, int len, OMVar* out);
};
extern const HeapEvalOps* heap_eval_ops;
// Sequence row columns (0-based column numbers of the packed row).
constexpr int SEQ_COL_CYCLE = 5, SEQ_COL_CACHE = 7, SEQ_COL_CUR = 8, SEQ_COL_MAX = 9, SEQ_COL_MIN = 10,
              SEQ_COL_INC = 11;

// --- images, visibility, key checks (heap_read.cpp)
void copy_ai_row(Store* store, Buffer* buf, short slot, OMVar* out);
void copy_ai_row(Store* store, short blk, short slot, OMVar* out);
int copy_bi_row(Store* store, Buffer* buf, short slot, OMVar* out);
int copy_bi_row(Store* store, Buffer* buf, short slot, OMVar* out, unsigned long long from_tid,
                unsigned long long to_tid);
void copy_vi_row(Store* store, short blk, short slot, OMVar* out);
// True when the writer's versions count for the current transaction: its own id, ids 0
// and 1, or a visible writer.
bool heap_writer_visible(uint64_t writer);
// True while transaction tid may still be active on this node.
bool heap_trans_active(uint64_t tid);
bool check_key(Row* row, Key* key, int* cols);
int heap_check_ukey(Store* store, XVector1K<long long>& rows, int from, int to, Key* key, int* cols);
int heap_check_fkey(Store* store, XVector1K<long long>& rows, int from, int to, Key* key, int* cols);
// As heap_check_ukey with the row's test given: the live rows at positions [from, to)
// that match (a key computed from the row rather than read from its columns); the test
// is given the row's image and its length.
using HeapRowMatch = std::function<bool(Row*, int)>;
int heap_count_rows(Store* store, XVector1K<long long>& rows, int from, int to, const HeapRowMatch& match);
constexpr int HEAP_KEY_WAITS = 100;  // waits for one writer before a check gives up (ERR_RESOURCE_BUSY)

// --- redo and undo items (heap_redo.cpp; format_heap.md)
// The codes are XC_HEAP_BLK ... XC_FREE_OV_BLK, XC_VACUUM_BLK, XC_PURGE_SLOTS of txn/redo_codes.h.
uint64_t xlog_reg_new_heap_blk(uint32_t sto_no, int16_t blk);
uint64_t xlog_reg_insert(uint64_t change_no, uint32_t sto_no, int16_t blk, int16_t slot, const void* data, int len);
uint64_t xlog_reg_replace_tup(uint64_t change_no, uint32_t sto_no, int16_t blk, int16_t slot, const void* data,
                              int len);
uint64_t xlog_reg_part_update(uint64_t change_no, uint64_t tid, uint32_t stmt, uint32_t sto_no, int16_t blk,
                              int16_t slot, uint64_t bi_ptr, Record* rec);
uint64_t xlog_reg_heap_mkdel(uint64_t change_no, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t tid,
                             uint32_t stmt);
uint64_t xlog_reg_seq_val(uint64_t change_no, uint32_t sto_no, int16_t blk, int16_t slot, int64_t value);
// Item 78: the tuples of block blk marked deleted by a transaction below bound are removed.
uint64_t xlog_reg_vacuum_blk(uint64_t change_no, uint32_t sto_no, int16_t blk, uint64_t bound);
// Item 99: the tuples or pieces in the n slots of block blk are removed (a copy repeating
// its major copy's purge, whose rows carry this node's transaction ids).
uint64_t xlog_reg_purge_slots(uint64_t change_no, uint32_t sto_no, int16_t blk, const short* slots, int n);
// Undo writers: each writes into the current transaction's log under its operation lock,
// records the position as its last, and returns it.
uint64_t undo_reg_heap_insert(uint64_t row_addr, uint32_t stmt);
uint64_t undo_reg_heap_replace(uint64_t row_addr, const uint8_t* old, int old_len, uint32_t stmt);
uint64_t undo_reg_part_update(uint64_t row_addr, const uint8_t* old, int old_len, Record* rec, uint32_t stmt);
uint64_t undo_reg_heap_del(uint64_t row_addr, uint64_t old_tid, uint64_t old_bi, uint32_t stmt);

// Registers the heap and overflow appliers with the redo log and the undo log.
void reg_heap_appliers();

// --- replica appliers (heap_sync.cpp): each returns 0; nothing on a store whose copy
// state is not 2.
int on_sync_insert_heap(Store* store, short blk, short slot, Row* row, int len, unsigned stmt, int flags);
int on_sync_insert_heap_ov(Store* store, short blk, short slot, void* piece, int len);
int on_sync_import_heap(Store* store, short blk, short slot, Row* row, int len, int flags);
int on_sync_import_heap_ov(Store* store, short blk, short slot, void* piece, int len, int flags);
int on_sync_replace_row(Store* store, short blk, short slot, Row* row, int len, unsigned stmt, int flags);
int on_sync_part_update(Store* store, short blk, short slot, Record* rec, unsigned stmt, int flags);
int on_sync_delete_heap_row(Store* store, short blk, short slot, unsigned stmt, int flags);
int on_sync_set_seq_val(Store* store, short blk, short slot, long long value);
// The major copy purged the n slots of block blk (sync_heap_purge): removes them here, by
// one item 99, as soon as no transaction of this node that may read a named row as live
// runs and no named row's writer is still active here; nothing when the slots are emptied
// already. Waits at most heap_copy_purge_wait_ms, then ERR_RESOURCE_BUSY; ERR_EMP_TUP at level 7 when the copy does not
// hold what the major names (a live row, a row for a piece, a slot beyond the block's).
int on_sync_purge_heap(Store* store, short blk, bool pieces, const short* slots, int n);
