// bmplet_redo.cpp: replay of the redo items 70-76 of bitmap lets. Items 70, 71 and 74
// rewrite whole blocks and are replayed whatever the block holds; 72, 73, 75 and 76
// change a block in place and only an older one. The frame the let kinds share is
// let_redo.cpp; here are where the bitmap items keep their lengths, and the bit changes.
#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/bitmap/bmplet_int.h"

using namespace bmp;

namespace {

using bt::Replay;

const bt::LetRedoKind kind = {BLK_BMP_BRANCH, BMP_KEYLESS_NL, 8, page_ok, init_pages, nullptr, false};

// a bit change is the same whatever came before; the block's number stays
void set_bit(const Replay&, Buffer* b, int, const uint8_t* it) {
    if (pg_type(b->block) == BLK_BMP_LEAF) page_bit(b, get_i16(it + 22), get_i16(it + 24), true);
}
void clr_bit(const Replay&, Buffer* b, int, const uint8_t* it) {
    if (pg_type(b->block) == BLK_BMP_LEAF) page_bit(b, get_i16(it + 22), get_i16(it + 24), false);
}

int bit_item(const void* item, bt::ReplayChange change) {
    Replay r;
    int f = bt::replay_find(item, r);
    if (f < 2) return f;
    if (r.s->CHUNK_NO == 0) return 0;
    return bt::replay_change(r, kind, item, change);
}

}  // namespace

int redo_bmp_init(const void* item) { return bt::replay_init(item, kind); }

int redo_bmp_root(const void* item) {
    const auto* it = static_cast<const uint8_t*>(item);
    return bt::replay_root(item, kind, get_u16le(it + 20), get_u16le(it + 22), 24);
}

int redo_bmplet_insert(const void* item) {
    const auto* it = static_cast<const uint8_t*>(item);
    return bt::replay_insert(item, kind, get_u16le(it + 24), BMPNL_HEAD + 2, 26);
}

int redo_bmplet_split1(const void* item) { return bt::replay_split1(item, kind); }

int redo_bmplet_split2(const void* item) {
    const auto* it = static_cast<const uint8_t*>(item);
    return bt::replay_split2(item, kind, get_u16le(it + 22), get_u16le(it + 24));
}

int redo_bmp_set_bit(const void* item) { return bit_item(item, set_bit); }
int redo_bmp_clr_bit(const void* item) { return bit_item(item, clr_bit); }
