// iot_int.h: what the index-organised let files and the update scans over them
// (storage/scan) share, and no other folder uses: bounded
// readers of pages and rows (a damaged page raises ERR_BLK_ERROR at level 7, never a read past it), the key
// comparisons, page latches, a scoped page latch, the undo writer and the store's change
// number. Built on the shared let helpers (let/let.h), whose non-leaf rows, descent
// path, latches and redo frame the index-organised lets share.
#pragma once
#include <stdint.h>

#include "storage/iot/iot.h"
#include "storage/let/let.h"

struct TransCtl;

namespace iot {

using bt::get_i16;
using bt::put_i16;
using bt::raise_blk;

inline bool is_iot_type(int t) { return t == BLK_IOT_ROOT || t == BLK_IOT_SPLIT || t == BLK_IOT_REBUILD; }
inline bool is_leaf(const Block* b) { return bt::pg_type(b) == BLK_IOT_ROOT; }
inline bool is_min_row(const uint8_t* r) { return (r[IOT_ROW_HEAD] & IOT_MIN_MARK) != 0; }
inline bool is_deleted(const uint8_t* r) { return (r[IOT_ROW_HEAD] & SROW_IOT_DELETED) != 0; }

// 48-bit big-endian fields of a row.
inline uint64_t be48(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 6; i++) v = v << 8 | p[i];
    return v;
}
inline void put_be48(uint8_t* p, uint64_t v) {
    for (int i = 5; i >= 0; i--, v >>= 8) p[i] = uint8_t(v);
}
inline uint64_t row_rid(const uint8_t* r) { return be48(r); }
inline uint64_t row_tid(const uint8_t* r) { return be48(r + 14); }
inline uint64_t row_undo(const uint8_t* r) { return get_u64le(r + 6); }
inline uint32_t row_lid(const uint8_t* r) { return uint32_t(r[20]) << 16 | uint32_t(r[21]) << 8 | r[22]; }
inline void set_lid(uint8_t* r, uint32_t lid) {
    r[20] = uint8_t(lid >> 16);
    r[21] = uint8_t(lid >> 8);
    r[22] = uint8_t(lid);
}
// Writer stamp: transaction id and its low 24 bits as the lock id.
inline void stamp_writer(uint8_t* r, uint64_t tid) {
    put_be48(r + 14, tid);
    set_lid(r, uint32_t(tid & 0xFFFFFF));
}

// Latches page blk of the let and checks that it is an index-organised page whose header
// fits the block (fresh: a new page, exclusive, not read).
Buffer* latch(const Store* s, int blk, int mode, bool fresh = false);

// A latch held for a scope; release() or hand() end it early.
struct Latch {
    Buffer* b = nullptr;
    Latch() = default;
    explicit Latch(Buffer* x) : b(x) {}
    ~Latch() { release(); }
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;
    void release() {
        if (b) unlock_buff(b, 1, true);
        b = nullptr;
    }
    Buffer* hand() {
        Buffer* x = b;
        b = nullptr;
        return x;
    }
};

// A leaf row of a page: start and row length (at most the slot's length).
struct LRow {
    uint8_t* p;
    int len;
};
// Row `slot` of a leaf page; null p when the slot holds no tuple (a deleted slot entry).
// A slot number out of range or a row that does not fit its slot raises ERR_BLK_ERROR at level 7.
LRow leaf_at(const Store* s, int blk, Block* b, int slot);
// The same without raising: p null when the slot is out of range, holds no tuple or the
// row is damaged.
LRow leaf_try(Block* b, int slot);

// Key part i of an index-organised row: 1 value, 0 NULL, ROW_CORRUPT.
int row_part(const uint8_t* r, int len, int i, const uint8_t** d, int* cl);

// Comparators of a let's key parts (built-in types, no part inverted).
struct Cmp {
    RawCmpFn fn[256];
    int n;
    void init(const uint8_t* types, int n);
};
// The new row a against a page row b: a leaf row (the minimum row sorts first) or a
// non-leaf row (first offset 0 sorts first). bad: b is damaged.
int cmp_leaf(const Cmp& c, const uint8_t* a, int alen, const uint8_t* b, int blen, bool& bad);
int cmp_nl(const Cmp& c, const uint8_t* a, int alen, const uint8_t* b, int blen, bool& bad);
// A search key against a non-leaf row of n parts (first offset 0 sorts first).
int key_cmp_nl(const Key* k, const uint8_t* r, int len, int n, bool& bad);

// Non-leaf rows: from a leaf row (n key parts), or a copy of a non-leaf row, with child.
uint8_t* make_prow(const uint8_t* leaf, int len, int child, int n, int& out_len);
uint8_t* make_prow1(const uint8_t* nl, int len, int child, int& out_len);

// The current transaction (internal error without one).
TransCtl* trans();
// Writes an undo item of the current transaction under its operation mutex; its position.
uint64_t put_undo(uint8_t* item, int len);
// Raises the store's change number (the page-change mutex held) and sets its changed bit.
uint64_t next_lsn(Store* s);
// The lock id of the store lock and of its second lock.
uint64_t store_lock_id(const Store* s);
uint64_t store_lock2_id(const Store* s);

// Undo items 110 and 112.
uint64_t undo_reg_iot_insert(uint32_t sto, int page, int slot, uint64_t rid);
uint64_t undo_reg_iot_del(uint32_t sto, int page, int slot, uint64_t rid, uint64_t old_tid, uint64_t old_undo);
// Redo items 51 and 53 (one by one).
uint64_t xlog_reg_iot_mkdel(uint64_t cn, uint32_t sto, int page, int slot, uint64_t tid);
uint64_t xlog_reg_iot_undel(uint64_t cn, uint32_t sto, int page, int slot);
// Split items, built in curr_mem() for one group.
uint8_t* item_insert(uint64_t cn, uint32_t sto, int page, int slot, const void* row, int len, int& size);
uint8_t* item_split1(uint64_t cn, uint32_t sto, int page, int new_page, int kept, int& size);
uint8_t* item_split2(uint64_t cn, uint32_t sto, int page, const Block* b, int& size);
uint8_t* item_root(uint64_t cn, uint32_t sto, int page, int type, int old_root, const uint8_t* sep, int sep_len,
                   int& size);

// Shared by the writer and the replay on a copy, which repeats the writer's change from
// the same inputs (iot_sync.cpp):
// Makes page blk the let's first page (a leaf holding the minimum row) and its root;
// ship: the copies are told first.
void init_root_at(Store* s, int blk, bool ship);
// Places a row at pos of the latched leaf under the page-change mutex (import: no undo,
// no redo, no change number).
void insert_in_place(Store* s, Buffer* b, int blk, int pos, const uint8_t* row, int len, int flags, bool import);
// Splits the latched leaf lb (it is released) to place the row at slot, and the parents
// as needed; path runs from the pair (-1, -1) down to the leaf's own pair. The caller
// holds the second store lock in X. rowid (may be null) gets the row's address.
void split_insert(Store* s, VStack& path, int leaf, int slot, Buffer* lb, const uint8_t* row, int len, int n,
                  ROWID* rowid, int flags, bool import);
// Counts an imported row in the store's committed row count (under the store's operation
// mutex, as a commit adds its counts).
void count_import(Store* s);
// Marks the row at slot of the latched leaf deleted for the current transaction (its
// undo item unless flags say none, redo item 51).
void mark_row_deleted(Store* s, Buffer* b, int blk, int slot, uint8_t* row, int flags);

// Whether a stored row of a key counts as present for the let's unique key: live, or
// deleted by a transaction the current one cannot see ended (its rollback brings it back).
bool key_row_present(const uint8_t* r);
// Rows present with the key of the index-organised row (len bytes, n key parts), found
// by a walk from the root: 0, 1 or 2 (2 meaning at least two).
int count_key_rows(Store* s, const uint8_t* row, int len, const uint8_t* types, int n);

// Sets the deleted mark and the writer of a row in place.
inline void mark_deleted(uint8_t* r, bool on) {
    if (on) r[IOT_ROW_HEAD] |= SROW_IOT_DELETED;
    else r[IOT_ROW_HEAD] &= uint8_t(~SROW_IOT_DELETED);
}

}  // namespace iot
