// btlet_insert.cpp: a let's first pages, the descent for an insert, the insert in place
// under the store lock in IX and the split of a leaf and its ancestors (root included)
// under X. A split keeps every block it changes latched until its redo group is written
// (DESIGN-btlet.md "B-tree lets", T1-T4).
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/sv_assert.h"
#include "storage/btree/btlet_int.h"
#include "storage/store/replica_sync.h"
#include "txn/lock/lock.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"

using namespace bt;

namespace {

constexpr int MAX_LEVELS = 1000;
constexpr int SPLIT_RESERVE = 10;
}  // namespace

uint64_t xlog_reg_btlet_insert(uint64_t change_number, uint32_t sto_no, int16_t block, int16_t slot, const void* row,
                               int length) {
    return bt::log_row_item(item_insert, put_item, change_number, sto_no, block, slot, row, length);
}

void btlet_init_root_page(Store* s, bool redo, bool sync) {
    if (sync) sync_btlet_init(s);
    uint64_t lsn = store_next_lsn(s);
    uint64_t xpos = 0;
    if (redo && !is_tmp(s)) {
        uint8_t it[XBT_INIT_SIZE];
        item_head(it, XC_BTLET_INIT, lsn, s->STORE_NO);
        xpos = put_item(it, XBT_INIT_SIZE);
    }
    init_root_pages(s, lsn, xpos);
    s->ROOT_BLK_NO = 0;
    s->HOT_BLK_NO = 1;
    save_store_ctl(s, redo, false);
}

namespace {

// The descent of an insert: the leaf latched exclusively; path (when given) gets the
// pairs of the way down, bound (when given) the leaf's upper key.
Buffer* descend(Store* s, BtLRow* row, const Cmp& c, VStack* path, LeafBound* bound, int& leaf_blk) {
    const uint8_t* a = row->bytes;
    int alen = abs(get_i16(a + 8));
    if (path) path->push(s, -1, -1);
    if (bound) bound->has = false;
    int blk = 0;
    Buffer* b = latch_page(s, 0, BUF_LATCH_S);
    for (int level = 0;; level++) {
        int type = blk_type(b->block);
        bool leaf = is_leaf_type(type);
        int count = blk_slot_count(b->block);
        if (count < 1 && !leaf) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        int low = 0, high = count - 1;
        if (leaf && count < 2) high = 0;
        while (low < high) {
            int mid = (low + high + 1) / 2;
            PRow r = row_at(s, blk, b->block, mid, leaf);
            bool bad;
            int cr = cmp_rows(c, a, alen, r.p, r.len, leaf ? BTL_HEAD : BTNL_HEAD, bad);
            if (bad) {
                unlock_buff(b, 1, true);
                raise_blk(s, blk);
            }
            if (cr < 0) high = mid - 1;
            else low = mid;
        }
        if (path) path->push(s, blk, low);
        if (leaf) {
            leaf_blk = blk;
            return b;
        }
        if (level >= MAX_LEVELS) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        // A deeper separator is the tighter bound: a child's keys lie within its parent's.
        if (bound && low + 1 < count) bound->take(row_at(s, blk, b->block, low + 1, false));
        int child = get_i16(row_at(s, blk, b->block, low, false).p);
        unlock_buff(b, 1, true);
        // Children of a type-4 block are leaves, latched exclusively for the change.
        int mode = type == BLK_BT_HEAD ? BUF_LATCH_X : BUF_LATCH_S;
        if (child <= 0 || child > s->HOT_BLK_NO) raise_blk(s, child);
        blk = child;
        b = latch_page(s, blk, mode);
        if (type == BLK_BT_HEAD && !is_leaf_type(blk_type(b->block))) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        if (type == BLK_BT_BRANCH && is_leaf_type(blk_type(b->block))) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
    }
}

}  // namespace

Buffer* find_insert_page(Store* s, BtLRow* row, uint8_t* types, uint8_t n, VStack* path) {
    Cmp c;
    c.init(types, n);
    int blk;
    return descend(s, row, c, path, nullptr, blk);
}

namespace {

// Inserts in place under the stripe mutex: copies first, then the change number, the
// stamp and item 42; the block is changed last.
void insert_in_place(Store* s, Buffer* b, int blk, int pos, const uint8_t* row, int len) {
    SV_ASSERT(buff_latched_x(b));
    SV_ASSERT(pos >= 1);  // T1: a new row goes after the keyless slot 0, which never changes
    {
        MutexGuard g(op_mutex1(s->STORE_NO));
        sync_btlet_insert(s, short(blk), short(pos), const_cast<uint8_t*>(row), len);
        uint64_t lsn = ++s->LSN;
        store_mark_changed(s);
        if (!is_tmp(s)) {
            live_changed(s, lsn, len + 4);
            blk_set_change_no(b->block, lsn);
            uint64_t xp = xlog_reg_btlet_insert(lsn, s->STORE_NO, int16_t(blk), int16_t(pos), row, len);
            buff_changed(b, xp);
        }
    }
    page_insert(b, pos, row, len);
}

// Blocks a split along a path of `pairs` pairs (with (-1, -1), the root and the leaf)
// may take: one a level below the root, two more when the root splits.
int split_need(int pairs) { return pairs - 2 + 2; }

const LetSplitOps& bt_split_ops() {
    static const LetSplitOps ops = {item_insert, item_split1, item_split2, item_root,
                                    latch_page,  separator_of, put_group,  BLK_BT_BRANCH};
    return ops;
}

}  // namespace

int btlet_insert(Store* s, BtLRow* row, uint8_t* types, uint8_t n) {
    const uint8_t* a = row->bytes;
    int len = abs(get_i16(a + 8));
    int max_len = btlet_row_max();
    if (len > max_len) om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, max_len);
    xlog_wait_barrier();
    StoreLock lk(s, LOCK_IX);
    if (store_state(s) != STORE_MAJOR || btlet_sealed(s)) return ERR_NOT_MAJOR_COPY;
    if (s->flags_b & STO_STORE_FULL) return ERR_DISK_SPACE;
    VStack path;
    Buffer* leaf = nullptr;
    int blk = 0, slot = 0, pos = 0, pairs = 0;
    // Descends to the row's leaf; true when the row went in there in place.
    auto fits_in_place = [&] {
        path.clear();
        leaf = find_insert_page(s, row, types, n, &path);
        pairs = path.pairs();
        path.pop(blk, slot);
        pos = slot + 1;
        if (len + 4 >= blk_free(leaf->block)) return false;
        insert_in_place(s, leaf, blk, pos, a, len);
        unlock_buff(leaf, 1, true);
        return true;
    };
    if (fits_in_place()) return 0;
    unlock_buff(leaf, 1, true);
    lk.raise_to(LOCK_X);
    if (store_state(s) != STORE_MAJOR || btlet_sealed(s)) return ERR_NOT_MAJOR_COPY;
    if (fits_in_place()) return 0;
    int left = chunk_blocks() - 1 - s->HOT_BLK_NO;
    // Under X nothing else changes the let: the split's change numbers carry only its row.
    const uint64_t before = s->LSN;
    if (s->HOT_BLK_NO < chunk_blocks() - SPLIT_RESERVE && split_need(pairs) <= left) {
        sync_btlet_split_insert(s, &path, short(blk), short(pos), const_cast<uint8_t*>(a), len, n);
        btlet_split_insert(s, path, int16_t(blk), int16_t(pos), leaf, row, n);
        live_changed_since(s, before, len + 4);
        return 0;
    }
    unlock_buff(leaf, 1, true);
    if (let_reuses_blocks(s)) {
        // The chunk is used up: take back blocks no page names, emptied leaves first
        // taken out, before the let is marked full (and split into a new chunk). The
        // sweep may change the pages above the leaf: the descent is made again.
        int16_t spare[SPLIT_MAX_LATCHED];
        int need = split_need(pairs);
        if (need <= SPLIT_MAX_LATCHED && let_spare_blocks(s, need, SPLIT_RESERVE, spare) >= need) {
            // The sweep took out only dead rows: the count goes on from before it.
            live_changed_since(s, before, 0);
            if (fits_in_place()) return 0;
            const uint64_t swept = s->LSN;
            let_split_insert(s, path, int16_t(blk), int16_t(pos), leaf, a, len, n, bt_split_ops(), spare, need);
            live_changed_since(s, swept, len + 4);
            return 0;
        }
    }
    s->flags_b |= STO_STORE_FULL;
    return ERR_DISK_SPACE;
}

// A row must leave room for at least four per page, so a cut point never empties a page.
int btlet_row_max() { return (blk_bytes() - BLK_HEADER_SIZE) / 4 - 4 - BTNL_HEAD; }

int btlet_insert_run(Store* s, BtLRow** rows, int n, uint8_t* types, uint8_t nk, uint8_t* first_key, int& rc) {
    rc = 0;
    if (n <= 0) return 0;
    const int max_len = btlet_row_max();
    xlog_wait_barrier();
    // Splits take the store lock in X, so while this operation holds IX every separator
    // stays where it is: a leaf and its upper bound, once found, keep naming the leaf
    // that takes every key below that bound.
    StoreLock lk(s, LOCK_IX);
    if (store_state(s) != STORE_MAJOR || btlet_sealed(s)) {
        rc = ERR_NOT_MAJOR_COPY;
        return 0;
    }
    if (s->flags_b & STO_STORE_FULL) {
        rc = ERR_DISK_SPACE;
        return 0;
    }
    Cmp c;
    c.init(types, nk);
    LeafBound bound;
    Buffer* leaf = nullptr;
    int blk = -1;
    struct Release {
        Buffer*& b;
        ~Release() {
            if (b) unlock_buff(b, 1, true);
        }
    } release{leaf};
    int i = 0;
    for (; i < n; i++) {
        const uint8_t* a = rows[i]->bytes;
        int len = abs(get_i16(a + 8));
        if (len > max_len) {
            rc = ERR_DISK_SPACE;  // the single insert raises for it
            break;
        }
        bool bad = false;
        if (leaf && bound.has && cmp_rows(c, a, len, bound.row, bound.len, BTNL_HEAD, bad) >= 0) {
            unlock_buff(leaf, 1, true);
            leaf = nullptr;
        }
        if (!leaf) leaf = descend(s, rows[i], c, nullptr, &bound, blk);
        int count = blk_slot_count(leaf->block);
        int low = 0, high = count < 2 ? 0 : count - 1;
        // A run comes in key order, so its rows mostly go after the leaf's last entry (a
        // load in key order): one comparison finds that place, as the search would.
        int last_cr = -1;  // the row against the entry at low, when that is the last one
        if (high > 0) {
            PRow r = row_at(s, blk, leaf->block, high, true);
            int cr = cmp_rows(c, a, len, r.p, r.len, BTL_HEAD, bad);
            if (bad) raise_blk(s, blk);
            if (cr >= 0) {
                low = high;
                last_cr = cr;
            } else {
                high--;
            }
        }
        while (low < high) {
            int mid = (low + high + 1) / 2;
            PRow r = row_at(s, blk, leaf->block, mid, true);
            int cr = cmp_rows(c, a, len, r.p, r.len, BTL_HEAD, bad);
            if (bad) raise_blk(s, blk);
            if (cr < 0) high = mid - 1;
            else low = mid;
        }
        if (len + 4 >= blk_free(leaf->block)) {
            rc = ERR_DISK_SPACE;  // a split: the single insert makes it under X
            break;
        }
        if (first_key) {
            // Every entry before the new one is at most the row before it, which a
            // keyless row says nothing of (earlier lets may hold the key).
            PRow r = row_at(s, blk, leaf->block, low, true);
            int cr = last_cr >= 0 ? last_cr : cmp_rows(c, a, len, r.p, r.len, BTL_HEAD, bad);
            if (bad) raise_blk(s, blk);
            first_key[i] = !keyless(r.p, BTL_HEAD, nk) && cr > 0;
        }
        insert_in_place(s, leaf, blk, low + 1, a, len);
    }
    return i;
}

void btlet_split_insert(Store* s, VStack& path, int16_t block, int16_t pos, Buffer* leaf, BtLRow* row, int n) {
    let_split_insert(s, path, block, pos, leaf, row->bytes, abs(get_i16(row->bytes + 8)), n, bt_split_ops());
}
