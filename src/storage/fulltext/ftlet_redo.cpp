// ftlet_redo.cpp: replay of the redo items 62-69 of full-text lets. Items 62, 63 and 66
// rewrite whole blocks and are replayed whatever the block holds; the others change a
// block in place and only an older one. Item lengths are checked against the block
// before use, and a tuple insert that no longer fits is a store error, never a stamped
// block without its tuple.
#include "core/err_names.h"
#include "core/error.h"
#include "storage/fulltext/ftlet_int.h"

using namespace ft;

namespace {

using bt::Replay;
int find(const void* item, Replay& r) { return bt::replay_find(item, r); }

bool older_page(const Buffer* b, uint64_t lsn) { return page_ok(b->block) && blk_change_no(b->block) < lsn; }

// An item change (67, 68, 69) of a leaf tuple, applied to an older leaf only; the leaf is
// stamped whether the change found its place or not.
int item_change(const void* item, int code) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = bt::replay_block(r, it), slot = get_i16(it + 22), at = get_i16(it + 24);
    Buffer* b = bt::latch(r.s, blk, BUF_LATCH_X);
    if (older_page(b, r.lsn) && pg_type(b->block) == BLK_FT_LEAF) {
        int64_t raw = code == XFT_DEL_ITEM ? 0 : int64_t(get_u64le(it + 28));
        int count = code == XFT_DEL_ITEM ? 0 : int(uint16_t(get_u64le(it + 36)));
        int place;
        int64_t dropped;
        int dcount;
        if (code == XFT_APPEND_ITEM) {
            if (blk_free(b->block) > 14) tuple_add_item(b, slot, raw, count, place);
        } else if (code == XFT_INSERT_ITEM) {
            tuple_shift_item(b, slot, raw, count, place, dropped, dcount);
        } else {
            tuple_del_item(b, slot, at);
        }
        blk_set_change_no(b->block, r.lsn);
    }
    bt::replay_looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

}  // namespace

int redo_ft_new_init(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    // Stamped with the item's own change number: the store's loaded number + 1 may be
    // newer than the changes that follow in the log, which would then be skipped.
    init_pages(r.s, r.lsn, 0);
    r.s->LSN = r.lsn;
    store_mark_changed(r.s);
    r.s->ROOT_BLK_NO = 0;
    r.s->HOT_BLK_NO = 1;
    save_store_ctl(r.s, false, false);
    return 1;
}

int redo_ft_root(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int l1 = int(get_u32le(it + 20)), l2 = int(get_u32le(it + 24));
    if (l1 < FT_NL_HEAD || l2 < FT_NL_HEAD || l1 + l2 + 8 >= blk_bytes() - BLK_HEADER_SIZE) raise_blk(r.s, 0);
    const uint8_t* r1 = it + 28;
    const uint8_t* r2 = it + 28 + l1;
    Buffer* b = bt::latch(r.s, 0, BUF_LATCH_X, true);
    blk_format(b->block, BLK_FT_BRANCH, r.s->ENCRY_ID, r.lsn, true);
    // the root's link names its right half, as the split left it (no operation reads it)
    blk_set_next(b->block, get_i16(r2 + 8));
    blk_insert_tup(b->block, const_cast<uint8_t*>(r1), short(l1));
    blk_insert_tup(b->block, const_cast<uint8_t*>(r2), short(l2));
    bt::replay_looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

int redo_ft_insert_row(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = bt::replay_block(r, it), slot = get_i16(it + 22), len = int(get_u32le(it + 24));
    if (len < 2 || len > blk_bytes() - BLK_HEADER_SIZE - 4) raise_blk(r.s, blk);
    Buffer* b = bt::latch(r.s, blk, BUF_LATCH_X);
    if (older_page(b, r.lsn)) {
        if (slot < 0 || slot > blk_slot_count(b->block) || len + 4 >= blk_free(b->block)) {
            unlock_buff(b, 1, true);
            raise_blk(r.s, blk);
        }
        blk_set_change_no(b->block, r.lsn);
        blk_insert_nth_tup_i(b->block, slot, const_cast<uint8_t*>(it + 28), len);
    }
    bt::replay_looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

int redo_ftlet_split1(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = bt::replay_block(r, it), nb = get_i16(it + 22), kept = get_i16(it + 24);
    Buffer* b = bt::latch(r.s, blk, BUF_LATCH_X);
    if (older_page(b, r.lsn)) {
        if (kept < 0 || kept > blk_slot_count(b->block) || nb < 0 || nb >= chunk_blocks()) {
            unlock_buff(b, 1, true);
            raise_blk(r.s, blk);
        }
        bt::page_cut(r.s, b, kept, nb);
        blk_set_change_no(b->block, r.lsn);
    }
    bt::replay_looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

int redo_ftlet_split2(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = bt::replay_block(r, it), dlen = get_u16le(it + 22), slen = get_u16le(it + 24);
    if (dlen < BLK_HEADER_SIZE || slen % 4 || dlen + slen > blk_bytes()) raise_blk(r.s, blk);
    Buffer* b = bt::latch(r.s, blk, BUF_LATCH_X, true);
    bt::page_image(r.s, b, it + 26, dlen, it + 26 + dlen, slen);
    if (!page_ok(b->block) || blk_bytes() - slen - blk_free(b->block) != dlen) {
        unlock_buff(b, 1, true);
        raise_blk(r.s, blk);
    }
    blk_set_change_no(b->block, r.lsn);
    if (r.s->HOT_BLK_NO < blk) r.s->HOT_BLK_NO = int16_t(blk);
    bt::replay_looked_at(r);
    unlock_buff(b, 1, true);
    save_store_ctl(r.s, false, false);
    return 1;
}

int redo_ft_append_item(const void* item) { return item_change(item, XFT_APPEND_ITEM); }
int redo_ft_insert_item(const void* item) { return item_change(item, XFT_INSERT_ITEM); }
int redo_ftlet_del_item(const void* item) { return item_change(item, XFT_DEL_ITEM); }
