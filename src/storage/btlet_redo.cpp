// btlet_redo.cpp: replay of the redo items 40-45 of B-tree lets. Items 40, 41 and 44
// rewrite whole blocks and are replayed whatever the block holds; 42, 43 and 45 change a
// block in place and only an older one. Every length of an item is checked against the
// block before use, and an insert that no longer fits is a store error, never a stamped
// block without its row (DESIGN-btlet.md "B-tree lets", T5).
#include "core/err_names.h"
#include "core/error.h"
#include "storage/btlet_int.h"

using namespace bt;

namespace {

int find(const void* item, Replay& r) { return replay_find(item, r); }
void looked_at(Replay& r) { replay_looked_at(r); }

// An in-place change applies only to a let page older than the item.
bool older_page(const Buffer* b, uint64_t lsn) { return page_ok(b->block) && blk_change_no(b->block) < lsn; }

int block_of(const Replay& r, const uint8_t* it) { return replay_block(r, it); }

}  // namespace

namespace bt {

int replay_find(const void* item, Replay& r) {
    const auto* it = static_cast<const uint8_t*>(item);
    r.lsn = get_u64le(it + 8);
    r.s = get_store(get_u32le(it + 16));
    if (!r.s) return 0;
    int st = store_state(r.s);
    return st == STORE_DROPPED || st == STORE_FREE ? 1 : 2;
}

void replay_looked_at(Replay& r) {
    store_mark_changed(r.s);
    r.s->LSN = r.lsn;
}

int replay_block(const Replay& r, const uint8_t* it) {
    int blk = get_i16(it + 20);
    if (blk < 0 || blk >= chunk_blocks()) raise_blk(r.s, blk);
    return blk;
}

}  // namespace bt

int redo_btlet_init(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    // Stamped with the item's own change number: the loaded record's number + 1 may be
    // newer than the inserts that follow in the log, which would then be skipped.
    init_root_pages(r.s, r.lsn, 0);
    r.s->LSN = r.lsn;
    store_mark_changed(r.s);
    r.s->ROOT_BLK_NO = 0;
    r.s->HOT_BLK_NO = 1;
    save_store_ctl(r.s, false, false);
    return 1;
}

int redo_btlet_root(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int l1 = get_i16(it + 20), l2 = get_i16(it + 22);
    if (l1 < BT_MIN_NLROW || l2 < BT_MIN_NLROW || l1 + l2 + 8 >= blk_bytes() - BLK_HEADER_SIZE) raise_blk(r.s, 0);
    const uint8_t* r1 = it + 24;
    const uint8_t* r2 = it + 24 + l1;
    Buffer* b = latch(r.s, 0, BUF_LATCH_X, true);
    blk_format(b->block, BLK_BT_BRANCH, r.s->ENCRY_ID, r.lsn, true);
    // The root's link names its right half, as the split left it (no operation reads it).
    blk_set_next(b->block, get_i16(r2));
    blk_insert_tup(b->block, const_cast<uint8_t*>(r1), short(l1));
    blk_insert_tup(b->block, const_cast<uint8_t*>(r2), short(l2));
    looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

int redo_btlet_insert(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = block_of(r, it), slot = get_i16(it + 22), len = get_i16(it + 24);
    if (len < BTNL_HEAD + 2 || len > blk_bytes() - BLK_HEADER_SIZE - 4) raise_blk(r.s, blk);
    Buffer* b = latch(r.s, blk, BUF_LATCH_X);
    if (older_page(b, r.lsn)) {
        if (slot < 0 || slot > blk_slot_count(b->block) || len + 4 >= blk_free(b->block)) {
            unlock_buff(b, 1, true);
            raise_blk(r.s, blk);
        }
        blk_set_change_no(b->block, r.lsn);
        page_insert(b, slot, it + 26, len);
    }
    looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

int redo_btlet_split1(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = block_of(r, it), nb = get_i16(it + 22), kept = get_i16(it + 24);
    Buffer* b = latch(r.s, blk, BUF_LATCH_X);
    if (older_page(b, r.lsn)) {
        if (kept < 0 || kept > blk_slot_count(b->block) || nb < 0 || nb >= chunk_blocks()) {
            unlock_buff(b, 1, true);
            raise_blk(r.s, blk);
        }
        page_cut(r.s, b, kept, nb);
        blk_set_change_no(b->block, r.lsn);
    }
    looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

namespace {

// An item 44 image that fits the block and makes a sane let page.
bool image_ok(int dlen, int slen) {
    int B = blk_bytes();
    return dlen >= BLK_HEADER_SIZE && slen >= 0 && slen % 4 == 0 && dlen + slen <= B;
}

}  // namespace

int redo_btlet_split2(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = block_of(r, it), dlen = get_i16(it + 22), slen = get_i16(it + 24);
    if (!image_ok(dlen, slen)) raise_blk(r.s, blk);
    Buffer* b = latch(r.s, blk, BUF_LATCH_X, true);
    page_image(r.s, b, it + 26, dlen, it + 26 + dlen, slen);
    if (!page_ok(b->block) || blk_bytes() - slen - blk_free(b->block) != dlen) {
        unlock_buff(b, 1, true);
        raise_blk(r.s, blk);
    }
    blk_set_change_no(b->block, r.lsn);
    if (r.s->HOT_BLK_NO < blk) r.s->HOT_BLK_NO = int16_t(blk);
    looked_at(r);
    unlock_buff(b, 1, true);
    save_store_ctl(r.s, false, false);
    return 1;
}

int redo_btlet_del(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = block_of(r, it), slot = get_i16(it + 22);
    Buffer* b = latch(r.s, blk, BUF_LATCH_X);
    if (older_page(b, r.lsn) && slot >= 0 && slot < blk_slot_count(b->block)) {
        row_at(r.s, blk, b->block, slot, true);
        blk_set_change_no(b->block, r.lsn);
        page_delete(b, slot);
    }
    looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}
