// rtlet_redo.cpp: replay of the redo items 55-61 of R-tree lets. Items 55, 56 and 60
// rewrite whole blocks and are replayed whatever the block holds. Items 57, 58 and 59
// write one entry at its position, so replaying them again changes nothing; they apply
// to a block whose change number is not above the item's, because one insert stamps
// every block it touches with one change number: a parent widened on the way down and
// then given the new half of a split carries three items of one number, and the later
// two must not be skipped. Item 61 removes an entry and applies only to an older block.
// The in-place items run in the frame the let kinds share (let_redo.cpp).
#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/rtree/rtlet_int.h"

using namespace rt;

namespace {

using bt::Replay;

// In-place items go through the frame the let kinds share (let_redo.cpp), one kind per
// level: a block of the other level, or no R-tree block, is damaged.
Buffer* latch_leaf(const Store* s, int blk, int mode) {
    Buffer* b = bt::latch_checked(s, blk, mode, block_ok);
    if (!is_leaf(b->block)) {
        unlock_buff(b, 1, true);
        raise_blk(s, blk);
    }
    return b;
}
Buffer* latch_branch(const Store* s, int blk, int mode) {
    Buffer* b = bt::latch_checked(s, blk, mode, block_ok);
    if (is_leaf(b->block)) {
        unlock_buff(b, 1, true);
        raise_blk(s, blk);
    }
    return b;
}
// (The root, sizes and first pages are the R-tree's own items: only the checks are used.)
const bt::LetRedoKind leaf_kind = {BLK_RT_BRANCH, RTNL_SIZE, 32, block_ok, nullptr, latch_leaf, false};
const bt::LetRedoKind branch_kind = {BLK_RT_BRANCH, RTNL_SIZE, 32, block_ok, nullptr, latch_branch, false};

// A block the item writes whole (items 55, 56): cleared to the type, latched fresh.
Buffer* fresh_block(Replay& r, const uint8_t* it, int type) {
    Buffer* b = bt::latch(r.s, bt::replay_block(r, it), BUF_LATCH_X, true);
    clear_block(b, type, r.s->ENCRY_ID);
    return b;
}

// Entry k (i16 at 22) of the item's block set to e; a position beyond the count leaves
// the entries between zeroed, and one the block has no room for is damaged.
void put_entry(const Replay& r, Buffer* b, int blk, const uint8_t* it, const uint8_t* e) {
    bool leaf = is_leaf(b->block);
    int k = get_i16(it + 22), n = count_of(b->block), es = esize(leaf);
    if (k < 0 || (k >= n && blk_free(b->block) < es * (k - n + 1))) raise_blk(r.s, blk);
    memcpy(entry_at(b, k), e, size_t(es));
    if (k >= n) {
        put_u16le(page(b) + BLK_OFF_SLOTS, uint16_t(k + 1));
        put_u16le(page(b) + BLK_OFF_FREE, uint16_t(blk_free(b->block) - es * (k - n + 1)));
    }
    blk_set_change_no(b->block, r.lsn);
}

void set_bound(const Replay& r, Buffer* b, int blk, const uint8_t* it) {
    int k = get_i16(it + 22);
    if (k < 0 || k >= count_of(b->block)) raise_blk(r.s, blk);
    memcpy(entry_at(b, k), it + 24, sizeof(Rect));
    blk_set_change_no(b->block, r.lsn);
}
void put_branch_entry(const Replay& r, Buffer* b, int blk, const uint8_t* it) {
    uint8_t e[RTL_SIZE] = {};
    memcpy(e, it + 24, 32);
    memcpy(e + 32, it + 56, 2);
    put_entry(r, b, blk, it, e);
}
void put_leaf_entry(const Replay& r, Buffer* b, int blk, const uint8_t* it) { put_entry(r, b, blk, it, it + 24); }
void del_entry(const Replay& r, Buffer* b, int blk, const uint8_t* it) {
    int k = get_i16(it + 22);
    if (k < 0 || k >= count_of(b->block)) raise_blk(r.s, blk);
    remove_entry(b, k);
    blk_set_change_no(b->block, r.lsn);
}

}  // namespace

int redo_rtree_init(const void* item) {
    Replay r;
    int f = bt::replay_find(item, r);
    if (f < 2) return f;
    Buffer* b = fresh_block(r, static_cast<const uint8_t*>(item), BLK_RT_LEAF);
    append_entry(b, static_cast<const uint8_t*>(item) + 22);
    unlock_buff(b, 1, true);
    bt::replay_looked_at(r);
    return 1;
}

int redo_rtree_root(const void* item) {
    Replay r;
    int f = bt::replay_find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    Buffer* b = fresh_block(r, it, BLK_RT_BRANCH);
    uint8_t e[RTL_SIZE] = {};
    memcpy(e, it + 22, RTNL_SIZE);
    append_entry(b, e);
    memcpy(e, it + 56, RTNL_SIZE);
    append_entry(b, e);
    blk_set_change_no(b->block, r.lsn);
    unlock_buff(b, 1, true);
    bt::replay_looked_at(r);
    return 1;
}

// Items 57, 58 and 59 apply to a block not newer than themselves, item 61 to an older one.
int redo_rtree_set_bound(const void* item) { return bt::replay_item(item, branch_kind, set_bound, true); }
int redo_rtree_prow_insert(const void* item) { return bt::replay_item(item, branch_kind, put_branch_entry, true); }
int redo_rtree_insert(const void* item) { return bt::replay_item(item, leaf_kind, put_leaf_entry, true); }
int redo_rtree_del(const void* item) { return bt::replay_item(item, leaf_kind, del_entry); }

int redo_rtree_split(const void* item) {
    Replay r;
    int f = bt::replay_find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = bt::replay_block(r, it), L = get_u16le(it + 22);
    if (L < BLK_HEADER_SIZE || L > blk_bytes()) raise_blk(r.s, blk);
    Buffer* b = bt::latch(r.s, blk, BUF_LATCH_X, true);
    memcpy(page(b), it + 24, size_t(L));
    memset(page(b) + L, 0, size_t(blk_bytes() - L));
    if (!block_ok(b->block)) {
        unlock_buff(b, 1, true);
        raise_blk(r.s, blk);
    }
    unlock_buff(b, 1, true);
    // the store is marked changed; its change number is not set by an image
    store_mark_changed(r.s);
    if (r.s->HOT_BLK_NO < blk) {
        r.s->HOT_BLK_NO = int16_t(blk);
        save_store_ctl(r.s, false, false);
    }
    return 1;
}
