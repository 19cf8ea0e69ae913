// bmplet_store.cpp: a bitmap let's first pages, the descent for a change, setting a bit
// or inserting an entry under the store lock in IX, the split of a leaf and its
// ancestors (root included) under X, clearing a bit, and the let's header. A split keeps
// every block it changes latched until its redo group is registered.
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "storage/bitmap/bmplet_int.h"
#include "txn/lock/lock.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"

using namespace bmp;

namespace {

constexpr int SPLIT_RESERVE = 10;

// The searched entry of a descent, in entry form.
struct SearchKey {
    Cmp c;
    const uint8_t* a;
    int alen;
};
// The key against page entry slot in entry order; a damaged entry raises ERR_BLK_ERROR at level 7.
int key_cmp(const void* key, const Store* s, int blk, const Block* b, int slot, bool leaf) {
    const SearchKey& k = *static_cast<const SearchKey*>(key);
    PRow r = row_at(s, blk, b, slot, leaf);
    bool bad;
    int cr = cmp_entry(k.c, k.a, k.alen, r.p, r.len, head_of(leaf), bad);
    if (bad) raise_blk(s, blk);
    return cr;
}
// An insert goes after every entry not above it; a removal starts at the rightmost entry
// strictly below it.
bool before_insert(const void* key, const Store* s, int blk, const Block* b, int slot, bool leaf) {
    return key_cmp(key, s, blk, b, slot, leaf) < 0;
}
bool before_delete(const void* key, const Store* s, int blk, const Block* b, int slot, bool leaf) {
    return key_cmp(key, s, blk, b, slot, leaf) <= 0;
}

// Sets a bit of a latched leaf: the block first, then in the stripe mutex the copies'
// message, the change number and item 75.
void set_bit(Store* s, Buffer* b, int blk, int slot, int bit) {
    page_bit(b, slot, bit, true);
    MutexGuard g(op_mutex1(s->STORE_NO));
    sync_bmplet_set_bit(s, short(blk), short(slot), bit);
    uint64_t lsn = store_next_lsn(s);
    if (!is_tmp(s)) {
        blk_set_change_no(b->block, lsn);
        uint8_t it[XBMP_BIT_SIZE];
        item_bit(it, XC_BMP_SET_BIT, lsn, s->STORE_NO, blk, slot, bit);
        uint64_t xp = put_item(it, XBMP_BIT_SIZE);
        buff_changed(b, xp);
    }
}

void insert_in_place(Store* s, Buffer* b, int blk, int pos, const uint8_t* e, int len) {
    bt::let_insert_row(s, b, blk, pos, e, len, sync_bmplet_insert, xlog_reg_bmplet_insert);
}

// True when the entry at slot of the leaf has a key and equals row in key and base.
bool same_entry(const Store* s, const Cmp& c, Buffer* leaf, int blk, int slot, const uint8_t* a, int alen) {
    if (slot < 0 || slot >= blk_slot_count(leaf->block)) return false;
    PRow r = row_at(s, blk, leaf->block, slot, true);
    if (keyless(r.p, BMPL_HEAD, c.n)) return false;
    bool bad;
    int cr = cmp_entry(c, a, alen, r.p, r.len, BMPL_HEAD, bad);
    if (bad) raise_blk(s, blk);
    return cr == 0;
}

// Blocks a split along a path of `pairs` pairs may take: one per level, two for the root.
int split_need(int pairs) { return pairs; }

}  // namespace

uint64_t xlog_reg_bmplet_insert(uint64_t change_number, uint32_t sto_no, int16_t block, int16_t slot,
                                const void* entry, int length) {
    return bt::log_row_item(item_insert, put_item, change_number, sto_no, block, slot, entry, length);
}

namespace {

// The first pages of a let, under the store's stripe mutex.
void init_locked(Store* s, bool redo, bool sync) {
    if (sync) sync_bmplet_init(s);
    bt::let_first_pages(s, redo, XC_BMP_INIT, XBMP_INIT_SIZE, init_pages, put_item);
}

}  // namespace

void bmplet_init_root_page(Store* s, bool redo, bool sync) {
    MutexGuard g(op_mutex1(s->STORE_NO));
    init_locked(s, redo, sync);
}

Buffer* bmp_find_insert_page(Store* s, BmpLRow* row, uint8_t* types, uint8_t n, VStack* path) {
    SearchKey k;
    k.c.init(types, n);
    k.a = row->bytes;
    k.alen = abs(get_i16(k.a + 16));
    int blk, slot;
    return bt::let_descend(s, path_kind, before_insert, &k, path, blk, slot);
}

namespace {

// Places entry a (the caller's, in entry form) under the store lock: ORs its bits into an
// equal entry, or inserts it, splitting when the leaf has no room.
int put_entry(Store* s, BmpLRow* row, uint8_t* types, uint8_t n) {
    uint8_t* a = row->bytes;
    int len = abs(get_i16(a + 16));
    Cmp c;
    c.init(types, n);
    bt::StoreLock lk(s, LOCK_IX);
    if (int rc = bt::let_insert_refusal(s)) return rc;
    VStack path;
    for (int pass = 0; pass < 2; pass++) {
        path.clear();
        Buffer* leaf = bmp_find_insert_page(s, row, types, n, &path);
        int pairs = path.pairs();
        int blk, slot;
        path.pop(blk, slot);
        try {
            if (same_entry(s, c, leaf, blk, slot, a, len)) {
                for (int bit = 0; bit < 64; bit++)
                    if (a[8 + (bit >> 3)] & (1u << (bit & 7))) set_bit(s, leaf, blk, slot, bit);
                unlock_buff(leaf, 1, true);
                return 0;
            }
        } catch (...) {
            unlock_buff(leaf, 1, true);
            throw;
        }
        if (len + 4 < blk_free(leaf->block)) {
            insert_in_place(s, leaf, blk, slot + 1, a, len);
            unlock_buff(leaf, 1, true);
            return 0;
        }
        if (pass == 0) {
            // a split needs the store to itself: X, then everything again
            unlock_buff(leaf, 1, true);
            lk.raise_to(LOCK_X);
            if (!bt::let_writable(s)) return ERR_NOT_MAJOR_COPY;
            continue;
        }
        int left = chunk_blocks() - 1 - s->HOT_BLK_NO;
        if (s->HOT_BLK_NO < chunk_blocks() - SPLIT_RESERVE && split_need(pairs) <= left) {
            sync_bmplet_split_insert(s, &path, short(blk), short(slot + 1), a, len, n);
            return bmp_split_insert(s, path, int16_t(blk), int16_t(slot + 1), leaf, row, n);
        }
        unlock_buff(leaf, 1, true);
        s->flags_b |= STO_STORE_FULL;
        return ERR_DISK_SPACE;
    }
    return ERR_DISK_SPACE;
}

void check_len(const uint8_t* a, int n) {
    int len = abs(get_i16(a + 16));
    if (len > BMP_MAX_IROW || len < BMPL_HEAD + 2 * n) om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, BMP_MAX_IROW);
}

}  // namespace

int bmplet_insert(Store* s, BmpLRow* row, uint8_t* types, uint8_t n) {
    uint8_t* a = row->bytes;
    check_len(a, n);
    xlog_wait_barrier();
    int64_t pos = int64_t(get_u64le(a));
    int bit = int(pos & 63);
    put_u64le(a, uint64_t(pos & ~int64_t(63)));
    memset(a + 8, 0, 8);
    a[8 + (bit >> 3)] = uint8_t(1u << (bit & 7));
    return put_entry(s, row, types, n);
}

int bmplet_put_entry(Store* s, BmpLRow* entry, uint8_t* types, uint8_t n) {
    check_len(entry->bytes, n);
    xlog_wait_barrier();
    return put_entry(s, entry, types, n);
}

int bmp_split_insert(Store* s, VStack& path, int16_t block, int16_t slot, Buffer* leaf, BmpLRow* row, int n) {
    static const bt::LetSplitOps ops = {item_insert, item_split1, item_split2, item_root,
                                        latch_page,  separator_of, put_group, BLK_BMP_BRANCH};
    return bt::let_split_insert(s, path, block, slot, leaf, row->bytes, abs(get_i16(row->bytes + 16)), n, ops);
}

namespace {

// A removal's walk from the rightmost entry below the row: clears the bit in the entry of
// the row's key and base and stops there, or at the first entry above it.
struct ClearBit {
    const Store* s;
    SearchKey k;
    int bit;
    bool found = false;
};

bool clear_bit(void* ctx, Buffer* b, int blk, int slot) {
    auto& w = *static_cast<ClearBit*>(ctx);
    Store* s = const_cast<Store*>(w.s);
    PRow r = row_at(s, blk, b->block, slot, true);
    if (keyless(r.p, BMPL_HEAD, w.k.c.n)) return true;
    int cr = key_cmp(&w.k, s, blk, b->block, slot, true);
    if (cr < 0) return false;
    if (cr > 0) return true;
    {
        MutexGuard g(op_mutex1(s->STORE_NO));
        sync_bmplet_clr_bit(s, short(blk), short(slot), w.bit);
        uint64_t lsn = store_next_lsn(s);
        if (!is_tmp(s)) {
            blk_set_change_no(b->block, lsn);
            uint8_t it[XBMP_BIT_SIZE];
            item_bit(it, XC_BMP_CLR_BIT, lsn, s->STORE_NO, blk, slot, w.bit);
            uint64_t xp = put_item(it, XBMP_BIT_SIZE);
            buff_changed(b, xp);
        }
    }
    page_bit(b, slot, w.bit, false);
    w.found = true;
    return false;
}

void* make_head(void* n, const Store* s, const Block* leaf) {
    PRow r = row_at(s, 1, leaf, 0, true);
    return make_bmplet(reinterpret_cast<const BmpLRow*>(r.p), s->GSTO_NO, *static_cast<int*>(n));
}

void init_new(Store* s) { init_locked(s, true, true); }

}  // namespace

int bmplet_delete(Store* s, BmpLRow* row, uint8_t* types, uint8_t n) {
    uint8_t* a = row->bytes;
    int len = abs(get_i16(a + 16));
    if (len > BMP_MAX_IROW || len < BMPL_HEAD + 2 * n) om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, BMP_MAX_IROW);
    xlog_wait_barrier();
    int64_t pos = int64_t(get_u64le(a));
    ClearBit w;
    w.s = s;
    w.bit = int(pos & 63);
    put_u64le(a, uint64_t(pos & ~int64_t(63)));
    w.k.c.init(types, n);
    w.k.a = a;
    w.k.alen = len;
    int rc = bt::let_remove(s, path_kind, before_delete, &w.k, clear_bit, &w);
    if (rc) return rc;
    return w.found ? 0 : ERR_ROW_NOT_FOUND;
}

Bmplet* get_bmplet_info(uint16_t, uint32_t sto_no, int n) {
    return static_cast<Bmplet*>(bt::let_head_of(sto_no, path_kind, init_new, make_head, &n));
}
