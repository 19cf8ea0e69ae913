// bmplet_redo.cpp: replay of the redo items 70-76 of bitmap lets. Items 70, 71 and 74
// rewrite whole blocks and are replayed whatever the block holds; 72, 73, 75 and 76
// change a block in place and only an older one. Item lengths are checked against the
// block before use, and an insert that no longer fits is a store error, never a stamped
// block without its entry.
#include "core/err_names.h"
#include "core/error.h"
#include "storage/bitmap/bmplet_int.h"

using namespace bmp;

namespace {

using bt::Replay;
int find(const void* item, Replay& r) { return bt::replay_find(item, r); }
void looked_at(Replay& r) { bt::replay_looked_at(r); }
int block_of(const Replay& r, const uint8_t* it) { return bt::replay_block(r, it); }

bool older_page(const Buffer* b, uint64_t lsn) { return page_ok(b->block) && blk_change_no(b->block) < lsn; }

int bit_item(const void* item, bool on) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    if (r.s->CHUNK_NO == 0) return 0;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = block_of(r, it), slot = get_i16(it + 22), bit = get_i16(it + 24);
    Buffer* b = bt::latch(r.s, blk, BUF_LATCH_X);
    // a bit change is the same whatever came before; the block's number stays
    if (older_page(b, r.lsn) && pg_type(b->block) == BLK_BMP_LEAF) page_bit(b, slot, bit, on);
    looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

}  // namespace

int redo_bmp_init(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    // Stamped with the item's own change number: the store's loaded number + 1 may be
    // newer than the inserts that follow in the log, which would then be skipped.
    init_pages(r.s, r.lsn, 0);
    r.s->LSN = r.lsn;
    store_mark_changed(r.s);
    r.s->ROOT_BLK_NO = 0;
    r.s->HOT_BLK_NO = 1;
    save_store_ctl(r.s, false, false);
    return 1;
}

int redo_bmp_root(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int l1 = get_u16le(it + 20), l2 = get_u16le(it + 22);
    if (l1 < BMP_KEYLESS_NL || l2 < BMP_KEYLESS_NL || l1 + l2 + 8 >= blk_bytes() - BLK_HEADER_SIZE)
        raise_blk(r.s, 0);
    const uint8_t* r1 = it + 24;
    const uint8_t* r2 = it + 24 + l1;
    Buffer* b = bt::latch(r.s, 0, BUF_LATCH_X, true);
    blk_format(b->block, BLK_BMP_BRANCH, r.s->ENCRY_ID, r.lsn, true);
    // the root's link names its right half, as the split left it (no operation reads it)
    blk_set_next(b->block, get_i16(r2 + 8));
    blk_insert_tup(b->block, const_cast<uint8_t*>(r1), short(l1));
    blk_insert_tup(b->block, const_cast<uint8_t*>(r2), short(l2));
    looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

int redo_bmplet_insert(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = block_of(r, it), slot = get_i16(it + 22), len = get_u16le(it + 24);
    if (len < BMPNL_HEAD + 2 || len > blk_bytes() - BLK_HEADER_SIZE - 4) raise_blk(r.s, blk);
    Buffer* b = bt::latch(r.s, blk, BUF_LATCH_X);
    if (older_page(b, r.lsn)) {
        if (slot < 0 || slot > blk_slot_count(b->block) || len + 4 >= blk_free(b->block)) {
            unlock_buff(b, 1, true);
            raise_blk(r.s, blk);
        }
        blk_set_change_no(b->block, r.lsn);
        blk_insert_nth_tup_i(b->block, slot, const_cast<uint8_t*>(it + 26), len);
    }
    looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

int redo_bmplet_split1(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = block_of(r, it), nb = get_i16(it + 22), kept = get_i16(it + 24);
    Buffer* b = bt::latch(r.s, blk, BUF_LATCH_X);
    if (older_page(b, r.lsn)) {
        if (kept < 0 || kept > blk_slot_count(b->block) || nb < 0 || nb >= chunk_blocks()) {
            unlock_buff(b, 1, true);
            raise_blk(r.s, blk);
        }
        bt::page_cut(r.s, b, kept, nb);
        blk_set_change_no(b->block, r.lsn);
    }
    looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

int redo_bmplet_split2(const void* item) {
    Replay r;
    int f = find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = block_of(r, it), dlen = get_u16le(it + 22), slen = get_u16le(it + 24);
    if (dlen < BLK_HEADER_SIZE || slen % 4 || dlen + slen > blk_bytes()) raise_blk(r.s, blk);
    Buffer* b = bt::latch(r.s, blk, BUF_LATCH_X, true);
    bt::page_image(r.s, b, it + 26, dlen, it + 26 + dlen, slen);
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

int redo_bmp_set_bit(const void* item) { return bit_item(item, true); }
int redo_bmp_clr_bit(const void* item) { return bit_item(item, false); }
