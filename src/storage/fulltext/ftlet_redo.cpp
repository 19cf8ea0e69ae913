// ftlet_redo.cpp: replay of the redo items 62-69 of full-text lets. Items 62, 63 and 66
// rewrite whole blocks and are replayed whatever the block holds; the others change a
// block in place and only an older one. The frame the let kinds share is let_redo.cpp;
// here are where the full-text items keep their lengths, and the item changes.
#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/fulltext/ftlet_int.h"

using namespace ft;

namespace {

using bt::Replay;

const bt::LetRedoKind kind = {BLK_FT_BRANCH, FT_NL_HEAD, 8, page_ok, init_pages, nullptr, false};

// An item change (67, 68, 69) of a leaf tuple, applied to an older leaf only; the leaf is
// stamped whether the change found its place or not.
void item_change(const Replay& r, Buffer* b, const uint8_t* it, int code) {
    if (pg_type(b->block) != BLK_FT_LEAF) return;
    int slot = get_i16(it + 22), at = get_i16(it + 24);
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
void append_item(const Replay& r, Buffer* b, int, const uint8_t* it) { item_change(r, b, it, XFT_APPEND_ITEM); }
void insert_item(const Replay& r, Buffer* b, int, const uint8_t* it) { item_change(r, b, it, XFT_INSERT_ITEM); }
void del_item(const Replay& r, Buffer* b, int, const uint8_t* it) { item_change(r, b, it, XFT_DEL_ITEM); }


}  // namespace

int redo_ft_new_init(const void* item) { return bt::replay_init(item, kind); }

int redo_ft_root(const void* item) {
    const auto* it = static_cast<const uint8_t*>(item);
    return bt::replay_root(item, kind, int(get_u32le(it + 20)), int(get_u32le(it + 24)), 28);
}

int redo_ft_insert_row(const void* item) {
    const auto* it = static_cast<const uint8_t*>(item);
    return bt::replay_insert(item, kind, int(get_u32le(it + 24)), 2, 28);
}

int redo_ftlet_split1(const void* item) { return bt::replay_split1(item, kind); }

int redo_ftlet_split2(const void* item) {
    const auto* it = static_cast<const uint8_t*>(item);
    return bt::replay_split2(item, kind, get_u16le(it + 22), get_u16le(it + 24));
}

int redo_ft_append_item(const void* item) { return bt::replay_item(item, kind, append_item); }
int redo_ft_insert_item(const void* item) { return bt::replay_item(item, kind, insert_item); }
int redo_ftlet_del_item(const void* item) { return bt::replay_item(item, kind, del_item); }
