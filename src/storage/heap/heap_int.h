// heap_int.h: shared by the heap's own files: the scoped holder of the store's second
// lock and the steps every change repeats (the block holder and item writer other
// folders use are heap_page.h's).
#pragma once
#include <stdint.h>

#include "core/mutex_guard.h"
#include "storage/heap/heap_page.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"

struct Buffer;
struct TransCtl;

constexpr int UNDO_HEAP_INSERT_SIZE = 44;
constexpr int UNDO_HEAP_DEL_SIZE = 60;

// The store's second lock (0x7000... | sto_no, X) for the length of a scope.
struct StoreLock2 {
    uint64_t id;
    bool held = true;
    explicit StoreLock2(uint32_t sto);
    ~StoreLock2() { release(); }
    StoreLock2(const StoreLock2&) = delete;
    StoreLock2& operator=(const StoreLock2&) = delete;
    void release();
};

inline bool heap_store_tmp(const Store* s) { return (store_type(s) & 1) != 0; }
// Row address of undo items: local store << 32 | block << 16 | slot.
inline uint64_t heap_undo_addr(const Store* s, int blk, int slot) {
    return uint64_t(s->STORE_NO) << 32 | uint64_t(uint16_t(blk)) << 16 | uint16_t(slot);
}
// Latches block blk as a new heap block: formatted, item 19 logged (not for temporary
// stores), HOT_BLK_NO set and the store record saved.
Buffer* heap_new_blk(Store* s, int blk);
// Header length of a heap row: 18 + the packed row's header (flags, count, null bits and
// offsets), 28 for a compressed row. A continued tuple's slot holds all of it before the
// address of the rest (DESIGN-heap.md H3).
int heap_row_head_len(const uint8_t* r);
// Waits on the store lock (IX) and tells whether this is the major copy.
bool heap_lock_major(Store* s);
// Latched block of a piece of a store's chain (the heap store itself for store 0).
Store* heap_piece_store(Store* s, uint64_t addr);
struct Record;
// True when every assigned value of rec fits its column's stored space in tuple t.
bool heap_rec_fits(const uint8_t* t, int S, Record* rec);
// Writes the assigned columns of rec into tuple t of S bytes (NULL sets the null bit).
void heap_write_rec_cols(uint8_t* t, int S, Record* rec);
// Writes a sequence row's current value in place; false when the column holds no 8 bytes.
bool heap_put_seq_cur(uint8_t* t, int len, int64_t v);

// --- the space of deleted rows (heap_reuse.cpp)
struct Block;
// Deleters below this bound ended before every running transaction began: no reader
// needs the rows they deleted.
uint64_t heap_reclaim_bound();
// Removes from block blk (latched X) the tuples marked deleted by a transaction below
// bound, logged as item 78, then the continuation pieces in this store of each such long
// row (item 32 each); how many rows. Nothing in a store with other copies. waiting, when
// given, is lowered to the lowest deleter kept for a reader.
int heap_purge_blk(Store* s, Buffer* buf, int blk, uint64_t bound, uint64_t* waiting);
// A long row whose insert was just rolled back (its head in slot of block blk, latched X,
// marked deleted by transaction 1): the head goes by item 78 and its continuation pieces
// in this store by item 32 each, as a purged row's. Its chain is whole, since an insert
// writes its pieces before its head. Nothing in a store with other copies.
void heap_drop_rolled_back(Store* s, Buffer* buf, int blk, int slot);
// The store's chunk is full and its inserts go round its blocks.
bool heap_reusing(Store* s);
// The blocks a long row's continuation pieces take in a store whose chunk is full, each
// latched X, in rising block order after the block of the row's head; released with it.
struct HeapPieces {
    static constexpr int MAX = 32;  // a 65,535-byte row needs about 10 pieces of 8 KB blocks
    int n = 0;
    Buffer* buf[MAX];
    short blk[MAX];
    short slot[MAX];  // an emptied slot or a new last one
    int room[MAX];    // bytes the piece may take, its 8 address bytes included
    HeapPieces() = default;
    ~HeapPieces() { release(); }
    HeapPieces(const HeapPieces&) = delete;
    HeapPieces& operator=(const HeapPieces&) = delete;
    void release();
};
// The placement of a store whose chunk is full: a block (latched X), purged first, with
// room for the whole row (whole bytes) in slot; for a row longer than any block, room
// for a head of at least need bytes there and, in pieces, the blocks after it that take
// the rest. Null when the round finds none or may not begin yet.
Buffer* heap_reuse_buff(Store* s, int need, int whole, int fill_pct, int& room, short& blk, short& slot,
                        HeapPieces& pieces);
// After a row was placed in the store's last block or by going round.
void heap_reuse_placed(Store* s, short blk, short slot);
// The store's first block was made: a state of an earlier store of that number goes.
void heap_reuse_forget(Store* s);
// The store's last block was made: its first round waits for every transaction begun by now.
void heap_reuse_last_blk(Store* s);
// Puts a tuple into slot: the new last slot or an emptied one; false for any other slot.
bool heap_put_tup(Block* b, int slot, void* data, int len);

// --- proxies and the rows a copy removed (heap_sync.cpp)
// Stores whose copy here removed rows while a proxy begun before may still have seen them
// live; read without a lock by every shared latch (heap_lock_blk), 0 on a single node.
extern int heap_removal_recs;
// Raises ERR_STORE_SWITCHING when the thread's transaction is a proxy of another
// node's root that reads by its begin snapshot and began before a removal of rows of s
// here whose deleter that snapshot may see running (DESIGN-heap.md "Space of deleted rows").
void heap_refuse_stale_proxy(const Store* s);
// The store's first block was made: removals noted of an earlier store of that number go.
void heap_removal_forget(const Store* s);
