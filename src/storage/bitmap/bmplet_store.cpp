// bmplet_store.cpp: a bitmap let's first pages, the descent for a change, setting a bit
// or inserting an entry under the store lock in IX, the split of a leaf and its
// ancestors (root included) under X, clearing a bit, and the let's header. A split keeps
// every block it changes latched until its redo group is registered.
#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/event_centre.h"
#include "core/memctx.h"
#include "core/mutex_guard.h"
#include "storage/bitmap/bmplet_int.h"
#include "txn/lock.h"
#include "txn/redo_record.h"
#include "txn/redo_writer.h"

using namespace bmp;

namespace {

constexpr int MAX_STEPS = 1000;
constexpr int SPLIT_RESERVE = 10;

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
        item_bit(it, 75, lsn, s->STORE_NO, blk, slot, bit);
        uint64_t xp = put_item(it, XBMP_BIT_SIZE);
        buff_changed(b, xp);
    }
}

void insert_in_place(Store* s, Buffer* b, int blk, int pos, const uint8_t* e, int len) {
    {
        MutexGuard g(op_mutex1(s->STORE_NO));
        sync_bmplet_insert(s, short(blk), short(pos), e, len);
        uint64_t lsn = store_next_lsn(s);
        if (!is_tmp(s)) {
            blk_set_change_no(b->block, lsn);
            uint64_t xp = xlog_reg_bmplet_insert(lsn, s->STORE_NO, int16_t(blk), int16_t(pos), e, len);
            buff_changed(b, xp);
        }
    }
    blk_insert_nth_tup_i(b->block, pos, const_cast<uint8_t*>(e), len);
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
    int size;
    uint8_t* it = item_insert(change_number, sto_no, block, slot, entry, length, size);
    uint64_t pos = put_item(it, size);
    mc_free(it);
    return pos;
}

namespace {

// The first pages of a let, under the store's stripe mutex.
void init_locked(Store* s, bool redo, bool sync) {
    if (sync) sync_bmplet_init(s);
    uint64_t lsn = store_next_lsn(s);
    uint64_t xpos = 0;
    if (redo && !is_tmp(s)) {
        uint8_t it[XBMP_INIT_SIZE] = {};
        bt::item_head(it, 70, lsn, s->STORE_NO);
        xpos = put_item(it, XBMP_INIT_SIZE);
    }
    init_pages(s, lsn, xpos);
    s->ROOT_BLK_NO = 0;
    s->HOT_BLK_NO = 1;
    save_store_ctl(s, redo && !is_tmp(s), false);
}

}  // namespace

void bmplet_init_root_page(Store* s, bool redo, bool sync) {
    MutexGuard g(op_mutex1(s->STORE_NO));
    init_locked(s, redo, sync);
}

Buffer* bmp_find_insert_page(Store* s, BmpLRow* row, uint8_t* types, uint8_t n, VStack* path) {
    Cmp c;
    c.init(types, n);
    const uint8_t* a = row->bytes;
    int alen = abs(get_i16(a + 16));
    path->push(s, -1, -1);
    int blk = 0;
    Buffer* b = latch_page(s, 0, BUF_LATCH_S);
    for (int steps = 0;; steps++) {
        int type = pg_type(b->block);
        bool leaf = type == BLK_BMP_LEAF;
        int count = blk_slot_count(b->block);
        if (count < 1 && !leaf) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        int low = 0, high = count - 1;
        if (high < 0) high = 0;
        while (low < high) {
            int mid = (low + high + 1) / 2;
            PRow r = row_at(s, blk, b->block, mid, leaf);
            bool bad;
            int cr = cmp_entry(c, a, alen, r.p, r.len, head_of(leaf), bad);
            if (bad) {
                unlock_buff(b, 1, true);
                raise_blk(s, blk);
            }
            if (cr < 0) high = mid - 1;
            else low = mid;
        }
        path->push(s, blk, low);
        if (leaf) return b;
        int child = get_i16(row_at(s, blk, b->block, low, false).p + 8);
        unlock_buff(b, 2, true);
        if (steps >= MAX_STEPS || child <= 0 || child > s->HOT_BLK_NO) raise_blk(s, child);
        // children of a type-10 block are leaves, latched exclusive for the change
        int mode = type == BLK_BMP_BRANCH ? BUF_LATCH_S : BUF_LATCH_X;
        blk = child;
        b = latch_page(s, blk, mode);
        bool child_leaf = pg_type(b->block) == BLK_BMP_LEAF;
        if (child_leaf != (type == BLK_BMP_HEAD)) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
    }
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
    if (store_state(s) != STORE_MAJOR) return ERR_NOT_MAJOR_COPY;
    if (s->flags_b & STO_STORE_FULL) return ERR_DISK_SPACE;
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
            if (store_state(s) != STORE_MAJOR) return ERR_NOT_MAJOR_COPY;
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

int bmplet_delete(Store* s, BmpLRow* row, uint8_t* types, uint8_t n) {
    uint8_t* a = row->bytes;
    int len = abs(get_i16(a + 16));
    if (len > BMP_MAX_IROW || len < BMPL_HEAD + 2 * n) om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, BMP_MAX_IROW);
    xlog_wait_barrier();
    int64_t pos = int64_t(get_u64le(a));
    int bit = int(pos & 63);
    put_u64le(a, uint64_t(pos & ~int64_t(63)));
    Cmp c;
    c.init(types, n);
    bt::StoreLock lk(s, LOCK_IX);
    if (store_state(s) != STORE_MAJOR) return ERR_NOT_MAJOR_COPY;
    int blk = 0;
    Buffer* b = latch_page(s, 0, BUF_LATCH_S);
    auto fail = [&](int at) {
        unlock_buff(b, 1, true);
        raise_blk(s, at);
    };
    // descent to the rightmost entry strictly below the row
    for (int steps = 0;; steps++) {
        int type = pg_type(b->block);
        bool leaf = type == BLK_BMP_LEAF;
        int count = blk_slot_count(b->block);
        if (count < 1 && !leaf) fail(blk);
        int low = 0, high = count - 1;
        if (high < 0) high = 0;
        while (low < high) {
            int mid = (low + high + 1) / 2;
            PRow r = row_at(s, blk, b->block, mid, leaf);
            bool bad;
            int cr = cmp_entry(c, a, len, r.p, r.len, head_of(leaf), bad);
            if (bad) fail(blk);
            if (cr > 0) low = mid;
            else high = mid - 1;
        }
        if (leaf) {
            // walk forward to the entry of the row's key and base
            int visited = 0;
            for (int i = low;; i++) {
                if (i >= blk_slot_count(b->block)) {
                    int next = blk_next(b->block);
                    if (next <= 0) break;
                    if (next >= chunk_blocks() || ++visited > chunk_blocks()) fail(next);
                    unlock_buff(b, 1, true);
                    b = latch_page(s, next, BUF_LATCH_X);
                    blk = next;
                    i = -1;
                    continue;
                }
                PRow r = row_at(s, blk, b->block, i, true);
                if (keyless(r.p, BMPL_HEAD, n)) continue;
                bool bad;
                int cr = cmp_entry(c, a, len, r.p, r.len, BMPL_HEAD, bad);
                if (bad) fail(blk);
                if (cr < 0) break;
                if (cr > 0) continue;
                {
                    MutexGuard g(op_mutex1(s->STORE_NO));
                    sync_bmplet_clr_bit(s, short(blk), short(i), bit);
                    uint64_t lsn = store_next_lsn(s);
                    if (!is_tmp(s)) {
                        blk_set_change_no(b->block, lsn);
                        uint8_t it[XBMP_BIT_SIZE];
                        item_bit(it, 76, lsn, s->STORE_NO, blk, i, bit);
                        uint64_t xp = put_item(it, XBMP_BIT_SIZE);
                        buff_changed(b, xp);
                    }
                }
                page_bit(b, i, bit, false);
                unlock_buff(b, 1, true);
                return 0;
            }
            unlock_buff(b, 1, true);
            return ERR_ROW_NOT_FOUND;
        }
        int child = get_i16(row_at(s, blk, b->block, low, false).p + 8);
        unlock_buff(b, 1, true);
        if (steps >= MAX_STEPS || child <= 0 || child > s->HOT_BLK_NO) {
            report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
            om_raise(ERR_LVL_ERROR, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), child);
        }
        int mode = type == BLK_BMP_BRANCH ? BUF_LATCH_S : BUF_LATCH_X;
        blk = child;
        b = latch_page(s, blk, mode);
    }
}

Bmplet* get_bmplet_info(uint16_t, uint32_t sto_no, int n) {
    Store* s = get_store(sto_no);
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    xlog_wait_barrier();
    {
        MutexGuard g(op_mutex1(s->STORE_NO));
        if (s->HOT_BLK_NO <= 0 && (s->HOT_BLK_NO < 0 || s->ROOT_BLK_NO < 0)) init_locked(s, true, true);
    }
    auto bad = [&] {
        report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
        om_raise(ERR_LVL_ERROR, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), 0);
    };
    if (s->ROOT_BLK_NO != 0 || s->HOT_BLK_NO <= 0) bad();
    Buffer* b = latch_page(s, 1, BUF_LATCH_S);
    if (pg_type(b->block) != BLK_BMP_LEAF || blk_slot_count(b->block) < 1) {
        unlock_buff(b, 1, true);
        bad();
    }
    Bmplet* h;
    try {
        PRow r = row_at(s, 1, b->block, 0, true);
        h = make_bmplet(reinterpret_cast<const BmpLRow*>(r.p), s->GSTO_NO, n);
    } catch (...) {
        unlock_buff(b, 1, true);
        throw;
    }
    unlock_buff(b, 1, true);
    return h;
}
