// let_redo.cpp: the replay the let kinds share (B-tree, bitmap, full-text and
// index-organised lets; the R-tree's in-place items). Items
// that rewrite whole blocks are replayed whatever the block holds; the others change a block
// in place and only an older one. Every length of an item is checked against the block
// before use, and an insert that no longer fits is a store error, never a stamped block
// without its row (storage/btree/DESIGN-btlet.md "B-tree lets", T5).
#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/let/let.h"

namespace bt {

namespace {

// An in-place change applies only to a page of the kind older than the item (or, with
// same_lsn, not newer).
bool older_page(const LetRedoKind& k, const Buffer* b, uint64_t lsn, bool same_lsn = false) {
    uint64_t now = blk_change_no(b->block);
    return k.page_ok(b->block) && (same_lsn ? now <= lsn : now < lsn);
}

// The block of an in-place item, exclusively latched through the kind's latch.
Buffer* latch_for(const Replay& r, const LetRedoKind& k, int blk) {
    return k.latch_page ? k.latch_page(r.s, blk, BUF_LATCH_X) : latch(r.s, blk, BUF_LATCH_X);
}

int find_for(const void* item, const LetRedoKind& k, Replay& r) {
    int f = replay_find(item, r);
    if (f == 2 && k.needs_chunk && r.s->CHUNK_NO == 0) return 0;
    return f;
}

// Releases the latched block and reports it damaged.
[[noreturn]] void drop_raise(const Replay& r, Buffer* b, int blk) {
    unlock_buff(b, 1, true);
    raise_blk(r.s, blk);
}

}  // namespace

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
    store_raise_lsn(r.s, r.lsn);
}

int replay_block(const Replay& r, const uint8_t* it) {
    int blk = get_i16(it + 20);
    if (blk < 0 || blk >= chunk_blocks()) raise_blk(r.s, blk);
    return blk;
}

int replay_init(const void* item, const LetRedoKind& k) {
    Replay r;
    int f = find_for(item, k, r);
    if (f < 2) return f;
    // Stamped with the item's own change number: the store's loaded number + 1 may be
    // newer than the changes that follow in the log, which would then be skipped.
    k.init_pages(r.s, r.lsn, 0);
    r.s->LSN = r.lsn;
    store_mark_changed(r.s);
    r.s->ROOT_BLK_NO = 0;
    r.s->HOT_BLK_NO = 1;
    save_store_ctl(r.s, false, false);
    return 1;
}

int replay_root(const void* item, const LetRedoKind& k, int l1, int l2, int rows_at) {
    Replay r;
    int f = find_for(item, k, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    // Both rows and their two slots must fit an empty block. Each length is bounded before
    // the sum is taken: a damaged 32-bit length must not wrap the sum past the check.
    int room = blk_bytes() - BLK_HEADER_SIZE;
    if (l1 < k.min_nl_row || l2 < k.min_nl_row || l1 >= room || l2 >= room - 8 - l1) raise_blk(r.s, 0);
    const uint8_t* r1 = it + rows_at;
    const uint8_t* r2 = it + rows_at + l1;
    Buffer* b = latch(r.s, 0, BUF_LATCH_X, true);
    blk_format(b->block, k.root_type, r.s->ENCRY_ID, r.lsn, true);
    // The root's link names its right half, as the split left it (no operation reads it).
    blk_set_next(b->block, get_i16(r2 + k.link_at));
    blk_insert_tup(b->block, const_cast<uint8_t*>(r1), short(l1));
    blk_insert_tup(b->block, const_cast<uint8_t*>(r2), short(l2));
    replay_looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

int replay_insert(const void* item, const LetRedoKind& k, int len, int min_len, int row_at) {
    Replay r;
    int f = find_for(item, k, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = replay_block(r, it), slot = get_i16(it + 22);
    if (len < min_len || len > blk_bytes() - BLK_HEADER_SIZE - 4) raise_blk(r.s, blk);
    Buffer* b = latch_for(r, k, blk);
    if (older_page(k, b, r.lsn)) {
        // a row that fits exactly (its slot included) went in when it was logged
        if (slot < 0 || slot > blk_slot_count(b->block) || len + 4 > blk_free(b->block)) drop_raise(r, b, blk);
        blk_set_change_no(b->block, r.lsn);
        page_insert(b, slot, it + row_at, len);
    }
    replay_looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

int replay_change(Replay& r, const LetRedoKind& k, const void* item, ReplayChange change, bool same_lsn) {
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = replay_block(r, it);
    Buffer* b = latch_for(r, k, blk);
    try {
        if (older_page(k, b, r.lsn, same_lsn)) change(r, b, blk, it);
    } catch (...) {
        unlock_buff(b, 1, true);
        throw;
    }
    replay_looked_at(r);
    unlock_buff(b, 1, true);
    return 1;
}

int replay_item(const void* item, const LetRedoKind& k, ReplayChange change, bool same_lsn) {
    Replay r;
    int f = find_for(item, k, r);
    if (f < 2) return f;
    return replay_change(r, k, item, change, same_lsn);
}

namespace {

void cut_page(const Replay& r, Buffer* b, int blk, const uint8_t* it) {
    int nb = get_i16(it + 22), kept = get_i16(it + 24);
    if (kept < 0 || kept > blk_slot_count(b->block) || nb < 0 || nb >= chunk_blocks()) raise_blk(r.s, blk);
    page_cut(r.s, b, kept, nb);
    blk_set_change_no(b->block, r.lsn);
}

}  // namespace

int replay_split1(const void* item, const LetRedoKind& k) {
    Replay r;
    int f = find_for(item, k, r);
    if (f < 2) return f;
    return replay_change(r, k, item, cut_page);
}

int replay_split2(const void* item, const LetRedoKind& k, int dlen, int slen) {
    Replay r;
    int f = find_for(item, k, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = replay_block(r, it);
    // an image that fits the block: a head, then whole slots
    if (dlen < BLK_HEADER_SIZE || slen < 0 || slen % 4 || dlen + slen > blk_bytes()) raise_blk(r.s, blk);
    Buffer* b = latch(r.s, blk, BUF_LATCH_X, true);
    page_image(r.s, b, it + 26, dlen, it + 26 + dlen, slen);
    if (!k.page_ok(b->block) || blk_slot_count(b->block) * 4 != slen || blk_bytes() - slen - blk_free(b->block) != dlen)
        drop_raise(r, b, blk);
    blk_set_change_no(b->block, r.lsn);
    if (r.s->HOT_BLK_NO < blk) r.s->HOT_BLK_NO = int16_t(blk);
    replay_looked_at(r);
    unlock_buff(b, 1, true);
    save_store_ctl(r.s, false, false);
    return 1;
}

}  // namespace bt
