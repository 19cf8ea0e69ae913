// ftlet_store.cpp: a full-text let's first pages and header, the descent for a change,
// adding a row position (in its word's tuple, displacing the tuple's last item, or as a
// new tuple) under the store lock in IX, the split of a leaf and its ancestors under X,
// and removing a position. Message, change number and redo item of an in-place change
// are made together in the store's stripe of __op_mutex1.
#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/event_centre.h"
#include "core/memctx.h"
#include "core/mutex_guard.h"
#include "storage/fulltext/ftlet_int.h"
#include "storage/fulltext/word_split.h"
#include "txn/lock.h"
#include "txn/redo_record.h"
#include "txn/redo_writer.h"

using namespace ft;

namespace {

constexpr int MAX_STEPS = 1000;
constexpr int SPLIT_RESERVE = 10;

// A descent or chain that cannot be followed on a delete: 3/329 after the report.
[[noreturn]] void raise_walk(const Store* s, int blk) {
    report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
    om_raise(ERR_LVL_ERROR, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    __builtin_unreachable();
}

// The key (w, p) against a page row in the insert order: < 0 the key is below it.
int key_cmp(const uint8_t* w, int wl, int64_t p, const PRow& r, bool leaf) {
    int c = ft_word_cmp(w, wl, r.word, r.word_len);
    if (c) return c;
    int64_t q = first_pos(r, leaf);
    return p < q ? -1 : p > q ? 1 : 0;
}

void init_locked(Store* s, bool redo, bool sync) {
    if (sync) sync_ftlet_init(s);
    uint64_t lsn = store_next_lsn(s);
    uint64_t xpos = 0;
    if (redo && !is_tmp(s)) {
        uint8_t it[XFT_INIT_SIZE] = {};
        bt::item_head(it, XFT_INIT, lsn, s->STORE_NO);
        xpos = put_item(it, XFT_INIT_SIZE);
    }
    init_pages(s, lsn, xpos);
    s->ROOT_BLK_NO = 0;
    s->HOT_BLK_NO = 1;
    save_store_ctl(s, redo && !is_tmp(s), false);
}


// A new tuple at slot of the latched leaf: message, change number and item 64 first.
void insert_tuple(Store* s, Buffer* b, int blk, int slot, const uint8_t* t, int len) {
    {
        MutexGuard g(op_mutex1(s->STORE_NO));
        sync_ftlet_insert_row(s, short(blk), short(slot), t, len);
        uint64_t lsn = store_next_lsn(s);
        if (!is_tmp(s)) {
            blk_set_change_no(b->block, lsn);
            buff_changed(b, xlog_reg_ft_insert_row(lsn, s->STORE_NO, int16_t(blk), int16_t(slot), t, len));
        }
    }
    blk_insert_nth_tup_i(b->block, slot, const_cast<uint8_t*>(t), len);
}

// Logs an item change (67 add, 68 shift, 69 removal) of the latched leaf, in the stripe.
void log_item(Store* s, Buffer* b, int code, int blk, int slot, int at, int64_t raw, int count) {
    MutexGuard g(op_mutex1(s->STORE_NO));
    if (code == XFT_APPEND_ITEM) sync_ftlet_append_item(s, short(blk), short(slot), short(at), raw, count);
    else if (code == XFT_INSERT_ITEM) sync_ftlet_insert_item(s, short(blk), short(slot), short(at), raw, count);
    else sync_ftlet_delete_item(s, short(blk), short(slot), short(at));
    uint64_t lsn = store_next_lsn(s);
    if (is_tmp(s)) return;
    blk_set_change_no(b->block, lsn);
    uint8_t it[XFT_ITEM_SIZE];
    if (code == XFT_DEL_ITEM) {
        item_del(it, lsn, s->STORE_NO, blk, slot, at);
        buff_changed(b, put_item(it, XFT_DEL_SIZE));
    } else {
        item_pos(it, code, lsn, s->STORE_NO, blk, slot, at, raw, count);
        buff_changed(b, put_item(it, XFT_ITEM_SIZE));
    }
}

// The one-item tuple of (word, raw position, count) in curr_mem().
uint8_t* one_item(const uint8_t* w, int wl, int64_t raw, int count, int& len) {
    len = 2 + wl + FT_ITEM;
    return reinterpret_cast<uint8_t*>(make_ftlrow(w, wl, raw, count));
}

// Places a one-item tuple for (word, raw) next to its word: in place when the leaf has
// room, else under X with a split (or 47 and the full mark when the chunk is spent).
int put_tuple(Store* s, bt::StoreLock& lk, Buffer* leaf, int blk, int slot, const uint8_t* w, int wl, int64_t raw,
              int count) {
    int len;
    uint8_t* t = one_item(w, wl, raw, count, len);
    struct Free {
        uint8_t* p;
        ~Free() { mc_free(p); }
    } f{t};
    if (wl + 16 < blk_free(leaf->block)) {
        insert_tuple(s, leaf, blk, slot + 1, t, len);
        unlock_buff(leaf, 2, true);
        return 0;
    }
    unlock_buff(leaf, 1, true);
    lk.raise_to(LOCK_X);
    if (store_state(s) != STORE_MAJOR) return ERR_NOT_MAJOR_COPY;
    VStack path;
    path.clear();
    leaf = ft_find_insert_page(s, w, wl, ft_decode(raw), &path);
    path.pop(blk, slot);
    if (len + 4 < blk_free(leaf->block)) {
        insert_tuple(s, leaf, blk, slot + 1, t, len);
        unlock_buff(leaf, 2, true);
        return 0;
    }
    // a split takes a block per level and two for the root
    if (s->HOT_BLK_NO < chunk_blocks() - SPLIT_RESERVE && path.pairs() + 2 <= chunk_blocks() - 1 - s->HOT_BLK_NO) {
        sync_ftlet_split_insert(s, &path, short(blk), short(slot + 1), t, len);
        return ft_split_insert(s, path, int16_t(blk), int16_t(slot + 1), leaf, reinterpret_cast<FtLRow*>(t));
    }
    unlock_buff(leaf, 1, true);
    s->flags_b |= STO_STORE_FULL;
    return ERR_DISK_SPACE;
}

}  // namespace

uint64_t xlog_reg_ft_insert_row(uint64_t change_number, uint32_t sto_no, int16_t block, int16_t slot, const void* tuple,
                                int length) {
    int size;
    uint8_t* it = item_insert(change_number, sto_no, block, slot, tuple, length, size);
    uint64_t pos = put_item(it, size);
    mc_free(it);
    return pos;
}

Buffer* ft_find_insert_page(Store* s, const uint8_t* w, int wl, int64_t p, VStack* path) {
    path->push(s, -1, -1);
    int blk = 0;
    Buffer* b = latch_page(s, 0, BUF_LATCH_S);
    for (int steps = 0;; steps++) {
        int type = pg_type(b->block);
        bool leaf = type == BLK_FT_LEAF;
        int count = blk_slot_count(b->block);
        if (count < 1 && !leaf) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
        int low = 0, high = count - 1;
        if (high < 0) high = 0;
        try {
            while (low < high) {
                int mid = (low + high + 1) / 2;
                if (key_cmp(w, wl, p, row_at(s, blk, b->block, mid, leaf), leaf) < 0) high = mid - 1;
                else low = mid;
            }
            path->push(s, blk, low);
        } catch (...) {
            unlock_buff(b, 1, true);
            throw;
        }
        if (leaf) return b;
        int child;
        try {
            child = get_i16(row_at(s, blk, b->block, low, false).p + 8);
        } catch (...) {
            unlock_buff(b, 1, true);
            throw;
        }
        unlock_buff(b, 2, true);
        if (steps >= MAX_STEPS || child <= 0 || child > s->HOT_BLK_NO) raise_blk(s, child);
        // children of a lower branch block are leaves, latched exclusive for the change
        int mode = type == BLK_FT_BRANCH ? BUF_LATCH_S : BUF_LATCH_X;
        blk = child;
        b = latch_page(s, blk, mode);
        if ((pg_type(b->block) == BLK_FT_LEAF) != (type == BLK_FT_HEAD)) {
            unlock_buff(b, 1, true);
            raise_blk(s, blk);
        }
    }
}

int ft_split_insert(Store* s, VStack& path, int16_t block, int16_t slot, Buffer* leaf, const FtLRow* tuple) {
    return bt::let_split_insert(s, path, block, slot, leaf, tuple->bytes, ftl_len(tuple->bytes), 0, split_ops);
}

int ftlet_insert_item(Store* s, Word* word, int64_t p) {
    if (word->length > FT_WORD_MAX) om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, FT_WORD_MAX);
    const auto* w = reinterpret_cast<const uint8_t*>(word->text);
    int wl = word->length;
    xlog_wait_barrier();
    bt::StoreLock lk(s, LOCK_IX);
    if (store_state(s) != STORE_MAJOR) return ERR_NOT_MAJOR_COPY;
    if (s->flags_b & STO_STORE_FULL) return ERR_DISK_SPACE;
    VStack path;
    path.clear();
    Buffer* leaf = ft_find_insert_page(s, w, wl, p, &path);
    int blk, slot;
    path.pop(blk, slot);
    int64_t raw = p;
    int count = word->count;
    try {
        PRow r = row_at(s, blk, leaf->block, slot, true);
        bool same = r.word_len == wl && ft_word_cmp(r.word, r.word_len, w, wl) == 0 && ftl_items(r.p) > 0;
        if (same) {
            int n = ftl_items(r.p);
            int at;
            if (n < FT_MAX_ITEMS && blk_free(leaf->block) > 14 && tuple_add_item(leaf, slot, p, count, at)) {
                log_item(s, leaf, XFT_APPEND_ITEM, blk, slot, at, p, count);
                unlock_buff(leaf, 2, true);
                return 0;
            }
            if (blk_free(leaf->block) <= FT_ITEM * n + wl + 6 && s->HOT_BLK_NO >= chunk_blocks() - SPLIT_RESERVE) {
                unlock_buff(leaf, 1, true);
                return ERR_DISK_SPACE;
            }
            if (p <= last_pos(r)) {
                // the position belongs inside the full tuple: it takes the place and the
                // tuple's last item moves on into a tuple of its own (a removed one stays so)
                int64_t dropped;
                int dcount;
                if (tuple_shift_item(leaf, slot, p, count, at, dropped, dcount)) {
                    log_item(s, leaf, XFT_INSERT_ITEM, blk, slot, at, p, count);
                    raw = dropped;
                    count = dcount;
                }
            }
        }
    } catch (...) {
        unlock_buff(leaf, 1, true);
        throw;
    }
    if (count > 127) count = 127;
    return put_tuple(s, lk, leaf, blk, slot, w, wl, raw, count);
}

int ftlet_delete(Store* s, FtLRow* tuple) {
    const uint8_t* t = tuple->bytes;
    int wl = ftl_word_len(t);
    if (ftl_items(t) < 1) return ERR_ROW_NOT_FOUND;
    const uint8_t* w = t + 2;
    int64_t p = item_raw(t, 0);
    xlog_wait_barrier();
    bt::StoreLock lk(s, LOCK_IX);
    if (store_state(s) != STORE_MAJOR) return ERR_NOT_MAJOR_COPY;
    int blk = 0;
    Buffer* b = latch_page(s, 0, BUF_LATCH_S);
    auto fail = [&](int at) {
        unlock_buff(b, 1, true);
        raise_blk(s, at);
    };
    // the key is below a row when its word is, or for its own word when the row's
    // positions reach p: the descent ends at the last row strictly below
    auto below = [&](const PRow& r, bool leaf) {
        int c = ft_word_cmp(w, wl, r.word, r.word_len);
        if (c) return c < 0;
        return leaf ? last_pos(r) >= p : p <= first_pos(r, false);
    };
    for (int steps = 0;; steps++) {
        int type = pg_type(b->block);
        bool leaf = type == BLK_FT_LEAF;
        int count = blk_slot_count(b->block);
        if (count < 1 && !leaf) fail(blk);
        int low = 0, high = count - 1;
        if (high < 0) high = 0;
        try {
            while (low < high) {
                int mid = (low + high + 1) / 2;
                if (below(row_at(s, blk, b->block, mid, leaf), leaf)) high = mid - 1;
                else low = mid;
            }
        } catch (...) {
            unlock_buff(b, 1, true);
            throw;
        }
        if (leaf) break;
        int child = get_i16(row_at(s, blk, b->block, low, false).p + 8);
        unlock_buff(b, 1, true);
        if (steps >= MAX_STEPS || child <= 0 || child > s->HOT_BLK_NO) raise_walk(s, child);
        int mode = type == BLK_FT_BRANCH ? BUF_LATCH_S : BUF_LATCH_X;
        blk = child;
        b = latch_page(s, blk, mode);
        if (pg_type(b->block) != BLK_FT_LEAF && mode == BUF_LATCH_X) fail(blk);
        continue;
    }
    // from the slot found to the right along the chain, every tuple of the word
    int removed = 0, visited = 0;
    int low = 0;
    {
        int count = blk_slot_count(b->block);
        int high = count - 1;
        while (low < high) {
            int mid = (low + high + 1) / 2;
            if (below(row_at(s, blk, b->block, mid, true), true)) high = mid - 1;
            else low = mid;
        }
    }
    try {
        for (int i = low;; i++) {
            if (i >= blk_slot_count(b->block)) {
                int next = blk_next(b->block);
                if (next <= 0) break;
                if (next >= chunk_blocks() || ++visited > chunk_blocks()) raise_walk(s, next);
                unlock_buff(b, 1, true);
                b = nullptr;
                b = latch_page(s, next, BUF_LATCH_X);
                blk = next;
                i = -1;
                continue;
            }
            PRow r = row_at(s, blk, b->block, i, true);
            int c = ft_word_cmp(r.word, r.word_len, w, wl);
            if (c < 0) continue;
            if (c > 0) break;
            int n = ftl_items(r.p);
            for (int k = 0; k < n; k++) {
                if (item_raw(r.p, k) != p) continue;
                log_item(s, b, XFT_DEL_ITEM, blk, i, k, 0, 0);
                tuple_del_item(b, i, k);
                removed++;
                break;
            }
        }
    } catch (...) {
        if (b) unlock_buff(b, 1, true);
        throw;
    }
    unlock_buff(b, 1, true);
    return removed ? 0 : ERR_ROW_NOT_FOUND;
}

Ftlet* get_ftlet_info(uint16_t, uint32_t sto_no) {
    Store* s = get_store(sto_no);
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    xlog_wait_barrier();
    {
        MutexGuard g(op_mutex1(s->STORE_NO));
        if (s->HOT_BLK_NO <= 0 && (s->HOT_BLK_NO < 0 || s->ROOT_BLK_NO < 0)) init_locked(s, true, true);
    }
    if (s->ROOT_BLK_NO != 0 || s->HOT_BLK_NO <= 0) raise_walk(s, 0);
    Buffer* b = latch_page(s, 1, BUF_LATCH_S);
    if (pg_type(b->block) != BLK_FT_LEAF || blk_slot_count(b->block) < 1) {
        unlock_buff(b, 1, true);
        raise_walk(s, 0);
    }
    Ftlet* h;
    try {
        PRow r = row_at(s, 1, b->block, 0, true);
        h = make_ftlet(reinterpret_cast<const FtLRow*>(r.p), s->GSTO_NO);
    } catch (...) {
        unlock_buff(b, 1, true);
        throw;
    }
    unlock_buff(b, 1, true);
    return h;
}
