// ftlet_store.cpp: a full-text let's first pages and header, the descent for a change,
// adding a row position (in its word's tuple, displacing the tuple's last item, or as a
// new tuple) under the store lock in IX, the split of a leaf and its ancestors under X,
// and removing a position. Message, change number and redo item of an in-place change
// are made together in the store's stripe of __op_mutex1.
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "storage/fulltext/ftlet_int.h"
#include "storage/fulltext/word_split.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"

using namespace ft;

namespace {

constexpr int SPLIT_RESERVE = 10;

// The searched key of a descent: a word and a decoded position.
struct SearchKey {
    const uint8_t* w;
    int wl;
    int64_t p;
};
// Insert order: the key is below a row when its word is, or for the same word its
// position is below the row's first.
bool before_insert(const void* key, const Store* s, int blk, const Block* b, int slot, bool leaf) {
    const SearchKey& k = *static_cast<const SearchKey*>(key);
    PRow r = row_at(s, blk, b, slot, leaf);
    int c = ft_word_cmp(k.w, k.wl, r.word, r.word_len);
    if (c) return c < 0;
    return k.p < first_pos(r, leaf);
}
// Removal: for its own word the key is below a row whose positions reach p, so the
// descent ends at the last row strictly below.
bool before_delete(const void* key, const Store* s, int blk, const Block* b, int slot, bool leaf) {
    const SearchKey& k = *static_cast<const SearchKey*>(key);
    PRow r = row_at(s, blk, b, slot, leaf);
    int c = ft_word_cmp(k.w, k.wl, r.word, r.word_len);
    if (c) return c < 0;
    return leaf ? last_pos(r) >= k.p : k.p <= first_pos(r, false);
}

void init_locked(Store* s, bool redo, bool sync) {
    if (sync) sync_ftlet_init(s);
    bt::let_first_pages(s, redo, XFT_INIT, XFT_INIT_SIZE, init_pages, put_item);
}

// A new tuple at slot of the latched leaf: message, change number and item 64 first.
void insert_tuple(Store* s, Buffer* b, int blk, int slot, const uint8_t* t, int len) {
    bt::let_insert_row(s, b, blk, slot, t, len, sync_ftlet_insert_row, xlog_reg_ft_insert_row);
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

// Places a one-item tuple for (word, raw) after slot of the latched leaf: in place when
// the leaf has room, else by a split. The caller holds X for a split and has found the
// chunk can take one, so nothing here gives the let up or fails once a tuple was shifted.
int put_tuple(Store* s, VStack& path, Buffer* leaf, int blk, int slot, const uint8_t* w, int wl, int64_t raw,
              int count) {
    int len;
    uint8_t* t = one_item(w, wl, raw, count, len);
    struct Free {
        uint8_t* p;
        ~Free() { mc_free(p); }
    } f{t};
    if (len + 4 < blk_free(leaf->block)) {
        insert_tuple(s, leaf, blk, slot + 1, t, len);
        unlock_buff(leaf, 2, true);
        return 0;
    }
    sync_ftlet_split_insert(s, &path, short(blk), short(slot + 1), t, len);
    return ft_split_insert(s, path, int16_t(blk), int16_t(slot + 1), leaf, reinterpret_cast<FtLRow*>(t));
}

// Whether the chunk has the blocks for a split of a leaf under `pairs` levels: a block per
// level and two for the root, with the reserve kept.
bool split_fits(const Store* s, int pairs) {
    return s->HOT_BLK_NO < chunk_blocks() - SPLIT_RESERVE && pairs + 2 <= chunk_blocks() - 1 - s->HOT_BLK_NO;
}

}  // namespace

uint64_t xlog_reg_ft_insert_row(uint64_t change_number, uint32_t sto_no, int16_t block, int16_t slot, const void* tuple,
                                int length) {
    return bt::log_row_item(item_insert, put_item, change_number, sto_no, block, slot, tuple, length);
}

Buffer* ft_find_insert_page(Store* s, const uint8_t* w, int wl, int64_t p, VStack* path) {
    SearchKey k = {w, wl, p};
    int blk, slot;
    return bt::let_descend(s, path_kind, before_insert, &k, path, blk, slot);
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
    if (int rc = bt::let_insert_refusal(s)) return rc;
    VStack path;
    // Nothing is written before the whole insert is known to go in: a shifted tuple's last
    // item must land in the same pass. When the tuple of its own that the insert makes (p,
    // or the item a shift carries on) has no room in the leaf, the lock is raised to X
    // first. The raise gives the let up for a moment (a split may move its tuples and seal
    // it), so everything is read again under X.
    for (int pass = 0; pass < 2; pass++) {
        path.clear();
        Buffer* leaf = ft_find_insert_page(s, w, wl, p, &path);
        int blk, slot;
        path.pop(blk, slot);
        int64_t raw = p;
        int count = word->count;
        bool shift = false;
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
                // the position belongs inside the full tuple: it takes the place and the
                // tuple's last item moves on into a tuple of its own (a removed one stays so)
                shift = p <= last_pos(r);
            }
        } catch (...) {
            unlock_buff(leaf, 1, true);
            throw;
        }
        // a shift leaves the leaf's free space as it is: either way one tuple of a single
        // item goes in
        if (wl + 16 >= blk_free(leaf->block)) {
            if (pass == 0) {
                unlock_buff(leaf, 1, true);
                lk.raise_to(LOCK_X);
                if (!bt::let_writable(s)) return ERR_NOT_MAJOR_COPY;
                continue;
            }
            if (!split_fits(s, path.pairs())) {
                unlock_buff(leaf, 1, true);
                s->flags_b |= STO_STORE_FULL;
                return ERR_DISK_SPACE;
            }
        }
        if (shift) {
            int at;
            int64_t dropped;
            int dcount;
            try {
                if (tuple_shift_item(leaf, slot, p, count, at, dropped, dcount)) {
                    log_item(s, leaf, XFT_INSERT_ITEM, blk, slot, at, p, count);
                    raw = dropped;
                    count = dcount;
                }
            } catch (...) {
                unlock_buff(leaf, 1, true);
                throw;
            }
        }
        if (count > 127) count = 127;
        return put_tuple(s, path, leaf, blk, slot, w, wl, raw, count);
    }
    return ERR_DISK_SPACE;
}

namespace {

// A removal's walk from the last tuple below the key: every tuple of the word loses its
// first item holding the position; the walk stops at the first tuple of a later word.
struct DelItems {
    Store* s;
    SearchKey k;
    int64_t raw;
    int removed = 0;
};

bool del_items(void* ctx, Buffer* b, int blk, int slot) {
    auto& d = *static_cast<DelItems*>(ctx);
    PRow r = row_at(d.s, blk, b->block, slot, true);
    int c = ft_word_cmp(r.word, r.word_len, d.k.w, d.k.wl);
    if (c < 0) return true;
    if (c > 0) return false;
    int n = ftl_items(r.p);
    for (int i = 0; i < n; i++) {
        if (item_raw(r.p, i) != d.raw) continue;
        log_item(d.s, b, XFT_DEL_ITEM, blk, slot, i, 0, 0);
        tuple_del_item(b, slot, i);
        d.removed++;
        break;
    }
    return true;
}

void* make_head(void*, const Store* s, const Block* leaf) {
    PRow r = row_at(s, 1, leaf, 0, true);
    return make_ftlet(reinterpret_cast<const FtLRow*>(r.p), s->GSTO_NO);
}

void init_new(Store* s) { init_locked(s, true, true); }

}  // namespace

int ftlet_delete(Store* s, FtLRow* tuple) {
    const uint8_t* t = tuple->bytes;
    if (ftl_items(t) < 1) return ERR_ROW_NOT_FOUND;
    DelItems d;
    d.s = s;
    d.raw = item_raw(t, 0);
    d.k = {t + 2, ftl_word_len(t), d.raw};
    xlog_wait_barrier();
    int rc = bt::let_remove(s, path_kind, before_delete, &d.k, del_items, &d);
    if (rc) return rc;
    return d.removed ? 0 : ERR_ROW_NOT_FOUND;
}

Ftlet* get_ftlet_info(uint16_t, uint32_t sto_no) {
    return static_cast<Ftlet*>(bt::let_head_of(sto_no, path_kind, init_new, make_head, nullptr));
}
