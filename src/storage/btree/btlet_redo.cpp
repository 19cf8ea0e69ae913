// btlet_redo.cpp: replay of the redo items 40-45 of B-tree lets. Items 40, 41 and 44
// rewrite whole blocks and are replayed whatever the block holds; 42, 43 and 45 change a
// block in place and only an older one. The frame the let kinds share is let_redo.cpp;
// here are where the B-tree items keep their lengths, and the row delete. Every length
// of an item is checked against the block before use, and an insert that no longer fits
// is a store error, never a stamped block without its row (DESIGN-btlet.md "B-tree lets", T5).
#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/btree/btlet_int.h"

using namespace bt;

namespace {

const LetRedoKind kind = {BLK_BT_BRANCH, BT_MIN_NLROW, 0, page_ok, init_root_pages, nullptr, false};

void del_row(const Replay& r, Buffer* b, int blk, const uint8_t* it) {
    int slot = get_i16(it + 22);
    if (slot < 0 || slot >= blk_slot_count(b->block)) return;
    // a parent's row too: an emptied leaf taken out of the tree removes the row naming it
    row_at(r.s, blk, b->block, slot, is_leaf_type(pg_type(b->block)));
    blk_set_change_no(b->block, r.lsn);
    page_delete(b, slot);
}

}  // namespace

int redo_btlet_init(const void* item) { return replay_init(item, kind); }

int redo_btlet_root(const void* item) {
    const auto* it = static_cast<const uint8_t*>(item);
    return replay_root(item, kind, get_i16(it + 20), get_i16(it + 22), 24);
}

int redo_btlet_insert(const void* item) {
    const auto* it = static_cast<const uint8_t*>(item);
    return replay_insert(item, kind, get_i16(it + 24), BTNL_HEAD + 2, 26);
}

int redo_btlet_split1(const void* item) { return replay_split1(item, kind); }

int redo_btlet_split2(const void* item) {
    const auto* it = static_cast<const uint8_t*>(item);
    return replay_split2(item, kind, get_i16(it + 22), get_i16(it + 24));
}

int redo_btlet_del(const void* item) { return replay_item(item, kind, del_row); }
