// rtlet_redo.cpp: replay of the redo items 55-61 of R-tree lets. Items 55, 56 and 60
// rewrite whole blocks and are replayed whatever the block holds. Items 57, 58 and 59
// write one entry at its position, so replaying them again changes nothing; they apply
// to a block whose change number is not above the item's, because one insert stamps
// every block it touches with one change number: a parent widened on the way down and
// then given the new half of a split carries three items of one number, and the later
// two must not be skipped. Item 61 removes an entry and applies only to an older block.
#include "core/err_names.h"
#include "core/error.h"
#include "storage/rtree/rtlet_int.h"

using namespace rt;

namespace {

using bt::Replay;

// The block an in-place item names, latched exclusive; null (the caller goes on) when
// its change number says the item is already in it.
Buffer* block_for(Replay& r, const uint8_t* it, bool leaf, bool strict) {
    int blk = bt::replay_block(r, it);
    Buffer* b = bt::latch(r.s, blk, BUF_LATCH_X);
    if (!block_ok(b->block) || is_leaf(b->block) != leaf) {
        unlock_buff(b, 1, true);
        raise_blk(r.s, blk);
    }
    uint64_t now = blk_change_no(b->block);
    if (strict ? now < r.lsn : now <= r.lsn) return b;
    unlock_buff(b, 1, true);
    return nullptr;
}

int finish(Replay& r, Buffer* b) {
    if (b) {
        blk_set_change_no(b->block, r.lsn);
        unlock_buff(b, 1, true);
    }
    bt::replay_looked_at(r);
    return 1;
}

}  // namespace

int redo_rtree_init(const void* item) {
    Replay r;
    int f = bt::replay_find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = bt::replay_block(r, it);
    Buffer* b = bt::latch(r.s, blk, BUF_LATCH_X, true);
    clear_block(b, BLK_RT_LEAF, r.s->ENCRY_ID);
    append_entry(b, it + 22);
    unlock_buff(b, 1, true);
    bt::replay_looked_at(r);
    return 1;
}

int redo_rtree_root(const void* item) {
    Replay r;
    int f = bt::replay_find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    int blk = bt::replay_block(r, it);
    Buffer* b = bt::latch(r.s, blk, BUF_LATCH_X, true);
    clear_block(b, BLK_RT_BRANCH, r.s->ENCRY_ID);
    uint8_t e[RTL_SIZE] = {};
    memcpy(e, it + 22, RTNL_SIZE);
    append_entry(b, e);
    memcpy(e, it + 56, RTNL_SIZE);
    append_entry(b, e);
    return finish(r, b);
}

int redo_rtree_set_bound(const void* item) {
    Replay r;
    int f = bt::replay_find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    Buffer* b = block_for(r, it, false, false);
    if (b) {
        int k = get_i16(it + 22);
        if (k < 0 || k >= count_of(b->block)) {
            unlock_buff(b, 1, true);
            raise_blk(r.s, get_i16(it + 20));
        }
        memcpy(entry_at(b, k), it + 24, sizeof(Rect));
    }
    return finish(r, b);
}

namespace {

int put_item_entry(const void* item, bool leaf, const uint8_t* e) {
    Replay r;
    int f = bt::replay_find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    Buffer* b = block_for(r, it, leaf, false);
    if (b) {
        int k = get_i16(it + 22), n = count_of(b->block);
        if (k < 0 || (k >= n && blk_free(b->block) < esize(leaf) * (k - n + 1))) {
            unlock_buff(b, 1, true);
            raise_blk(r.s, get_i16(it + 20));
        }
        if (k >= n) {
            // a position beyond the count: the entries between stay zeroed
            int es = esize(leaf);
            memcpy(entry_at(b, k), e, size_t(es));
            put_u16le(page(b) + BLK_OFF_SLOTS, uint16_t(k + 1));
            put_u16le(page(b) + BLK_OFF_FREE, uint16_t(blk_free(b->block) - es * (k - n + 1)));
        } else {
            memcpy(entry_at(b, k), e, size_t(esize(leaf)));
        }
    }
    return finish(r, b);
}

}  // namespace

int redo_rtree_prow_insert(const void* item) {
    const auto* it = static_cast<const uint8_t*>(item);
    uint8_t e[RTL_SIZE] = {};
    memcpy(e, it + 24, 32);
    memcpy(e + 32, it + 56, 2);
    return put_item_entry(item, false, e);
}

int redo_rtree_insert(const void* item) {
    const auto* it = static_cast<const uint8_t*>(item);
    return put_item_entry(item, true, it + 24);
}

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

int redo_rtree_del(const void* item) {
    Replay r;
    int f = bt::replay_find(item, r);
    if (f < 2) return f;
    const auto* it = static_cast<const uint8_t*>(item);
    Buffer* b = block_for(r, it, true, true);
    if (b) {
        int k = get_i16(it + 22), n = count_of(b->block);
        if (k < 0 || k >= n) {
            unlock_buff(b, 1, true);
            raise_blk(r.s, get_i16(it + 20));
        }
        remove_entry(b, k);
    }
    return finish(r, b);
}
