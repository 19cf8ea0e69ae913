// rtlet_page.cpp: what every R-tree let operation shares: block checks and latches, entry
// appends, the redo item builders, the first leaf of a let, a leaf append and a widened
// bound (each with its copies' message and redo item), and the rectangle-list operations.
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/rtree/rtlet_int.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"

// Changes R-tree blocks entry by entry and builds the redo items that describe those changes. The
// two functions that append a row stamp the change number and register the item before the entry
// goes in; a widened bound is written first and then logged. Temporary lets skip both the stamp
// and the item. Whoever appends must already have checked the free space, because the helpers do
// not. The hook declared here goes along with the items and groups put into the log. The
// rectangle-list functions at the end take over their input arrays and hand one result to the
// caller.
void (*test_rtlet_redo_hook)(const uint8_t* item, int len) = nullptr;

namespace rt {

// The type is compared without its top bit. Header, entries and free bytes must add up to the
// block size exactly, so a change to the count without the matching change to the free bytes makes
// the next latch_rt raise.
bool block_ok(const Block* b) {
    int t = b->bytes[BLK_OFF_TYPE] & 0x7F;
    if (t != BLK_RT_LEAF && t != BLK_RT_BRANCH) return false;
    int k = count_of(b), f = blk_free(b);
    return f >= 0 && BLK_HEADER_SIZE + k * esize(t == BLK_RT_LEAF) + f == blk_bytes();
}

Buffer* latch_rt(const Store* s, int blk, int mode) {
    Buffer* b = bt::latch(s, blk, mode);
    if (!block_ok(b->block)) {
        // The latch is dropped before the raise, so a caller's handler must release only the other
        // blocks it holds.
        unlock_buff(b, 1, true);
        raise_blk(s, blk);
    }
    return b;
}

// There is no room check: the caller must know that esize(leaf) bytes are free. The old count k is
// the new entry's slot.
void append_entry(Buffer* b, const uint8_t* e) {
    bool leaf = is_leaf(b->block);
    int k = count_of(b->block);
    memcpy(entry_at(b, k), e, size_t(esize(leaf)));
    put_u16le(page(b) + BLK_OFF_SLOTS, uint16_t(k + 1));
    put_u16le(page(b) + BLK_OFF_FREE, uint16_t(blk_free(b->block) - esize(leaf)));
}

// Works on leaf blocks only, since the offsets are multiples of RTL_SIZE. With 5 entries and k =
// 1, entries 2 to 4 move down one slot, slot 4 is zeroed and the count becomes 4. Positions above
// k that were read earlier are then stale.
void remove_entry(Buffer* b, int k) {
    int n = count_of(b->block);
    uint8_t* p = entry_at(b, 0);
    memmove(p + k * RTL_SIZE, p + (k + 1) * RTL_SIZE, size_t((n - k - 1) * RTL_SIZE));
    memset(p + (n - 1) * RTL_SIZE, 0, RTL_SIZE);
    put_u16le(page(b) + BLK_OFF_SLOTS, uint16_t(n - 1));
    put_u16le(page(b) + BLK_OFF_FREE, uint16_t(blk_free(b->block) + RTL_SIZE));
}

void clear_block(Buffer* b, int type, int encry) { blk_format(b->block, type, encry, 0, false); }

Rect cover_of(Buffer* b) {
    int n = count_of(b->block);
    Rect c = {0, 0, 0, 0};
    for (int i = 0; i < n; i++) {
        Rect r = get_rect(entry_at(b, i));
        // The first rectangle replaces the zero start value; covering that value too would stretch
        // the result to the origin. An empty block gives the zero rectangle.
        c = i == 0 ? r : rect_cover(c, r);
    }
    return c;
}

// Sides only move outward: x 0..4, y 0..4 widened by x 2..6, y 2..3 becomes x 0..6, y 0..4 and
// returns true. A w that lies inside r returns false.
bool widen(Rect& r, const Rect& w) {
    bool ch = false;
    if (w.x1 < r.x1) r.x1 = w.x1, ch = true;
    if (w.y1 < r.y1) r.y1 = w.y1, ch = true;
    if (w.x2 > r.x2) r.x2 = w.x2, ch = true;
    if (w.y2 > r.y2) r.y2 = w.y2, ch = true;
    return ch;
}

// ---------------------------------------------------------------- redo items

void item_init(uint8_t* it, uint64_t cn, uint32_t sto, int blk, const RtLRow& row) {
    memset(it, 0, XRT_INIT_SIZE);
    bt::item_head(it, XC_RTREE_INIT, cn, sto);
    put_i16(it + 20, blk);
    put_lrow(it + 22, row);
}

// The entries at 22 and 56 have the layout of a branch entry, 32 bytes of rectangle and 2 of child
// number, so replay copies them into the new root as they stand.
void item_root(uint8_t* it, uint64_t cn, uint32_t sto, int blk, const Rect& r1, int c1, const Rect& r2, int c2) {
    memset(it, 0, XRT_ROOT_SIZE);
    bt::item_head(it, XC_RTREE_ROOT, cn, sto);
    put_i16(it + 20, blk);
    put_rect(it + 22, r1);
    put_i16(it + 54, c1);
    put_rect(it + 56, r2);
    put_i16(it + 88, c2);
}

void item_bound(uint8_t* it, uint64_t cn, uint32_t sto, int blk, int k, const Rect& r) {
    bt::item_head(it, XC_RTREE_SET_BOUND, cn, sto);
    put_i16(it + 20, blk);
    put_i16(it + 22, k);
    put_rect(it + 24, r);
}

void item_nlinsert(uint8_t* it, uint64_t cn, uint32_t sto, int blk, int k, const Rect& r, int child) {
    memset(it, 0, XRT_NLINSERT_SIZE);
    bt::item_head(it, XC_RTREE_PROW_INSERT, cn, sto);
    put_i16(it + 20, blk);
    put_i16(it + 22, k);
    put_rect(it + 24, r);
    put_i16(it + 56, child);
}

void item_insert(uint8_t* it, uint64_t cn, uint32_t sto, int blk, int k, const RtLRow& row) {
    bt::item_head(it, XC_RTREE_INSERT, cn, sto);
    put_i16(it + 20, blk);
    put_i16(it + 22, k);
    put_lrow(it + 24, row);
}

void item_del(uint8_t* it, uint64_t cn, uint32_t sto, int blk, int k) {
    bt::item_head(it, XC_RTREE_DEL, cn, sto);
    put_i16(it + 20, blk);
    put_i16(it + 22, k);
}

// The image stops after the last used entry, and replay zeroes the rest of the block. The header
// is copied too, so the change number must be in b before this call. The caller frees the returned
// item.
uint8_t* item_split(uint64_t cn, uint32_t sto, int blk, const Block* b, int& size) {
    int L = BLK_HEADER_SIZE + count_of(b) * esize(is_leaf(b));
    size = L + 28;
    auto* it = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(size)));
    bt::item_head(it, XC_RTREE_SPLIT, cn, sto);
    put_i16(it + 20, blk);
    put_u16le(it + 22, uint16_t(L));
    memcpy(it + 24, b->bytes, size_t(L));
    return it;
}

uint64_t put_item(uint8_t* it, int len) { return bt::put_item_hooked(it, len, test_rtlet_redo_hook); }
uint64_t put_group(XGroupItem* items, int n) { return bt::put_group_hooked(items, n, test_rtlet_redo_hook); }

// ---------------------------------------------------------------- block changes

Buffer* new_block(Store* s, int type, uint64_t cn, int& blk) {
    if (s->HOT_BLK_NO + 1 >= chunk_blocks()) raise_blk(s, s->HOT_BLK_NO + 1);
    blk = ++s->HOT_BLK_NO;
    save_store_ctl(s, !is_tmp(s), false);
    Buffer* b = bt::latch(s, blk, BUF_LATCH_X, true);
    blk_format(b->block, type, s->ENCRY_ID, is_tmp(s) ? 0 : cn, false);
    return b;
}

void make_first_leaf(Store* s, int blk, const RtLRow& row, uint64_t cn, bool log) {
    Buffer* b = bt::latch(s, blk, BUF_LATCH_X, true);
    blk_format(b->block, BLK_RT_LEAF, s->ENCRY_ID, 0, false);
    if (log && !is_tmp(s)) {
        blk_set_change_no(b->block, cn);
        uint8_t it[XRT_INIT_SIZE];
        item_init(it, cn, s->STORE_NO, blk, row);
        buff_changed(b, put_item(it, XRT_INIT_SIZE));
    }
    uint8_t e[RTL_SIZE];
    put_lrow(e, row);
    append_entry(b, e);
    unlock_buff(b, 1, true);
}

void leaf_append(Store* s, Buffer* b, int blk, const RtLRow& row, uint64_t cn) {
    if (!is_tmp(s)) {
        blk_set_change_no(b->block, cn);
        uint8_t it[XRT_INSERT_SIZE];
        // The old count is the position of the new entry, so the item is built before append_entry
        // raises that count; built later, it would name one slot too far.
        item_insert(it, cn, s->STORE_NO, blk, count_of(b->block), row);
        buff_changed(b, put_item(it, XRT_INSERT_SIZE));
    }
    uint8_t e[RTL_SIZE];
    put_lrow(e, row);
    append_entry(b, e);
}

void bound_widen(Store* s, Buffer* b, int blk, int k, const Rect& r, uint64_t cn, bool* changed) {
    uint8_t* e = entry_at(b, k);
    Rect cur = get_rect(e);
    bool ch = widen(cur, r);
    if (changed) *changed = ch;
    if (!ch) return;
    put_rect(e, cur);
    if (!is_tmp(s)) {
        blk_set_change_no(b->block, cn);
        uint8_t it[XRT_BOUND_SIZE];
        // The item carries the resulting rectangle, not r, so replaying it twice leaves the same
        // entry.
        item_bound(it, cn, s->STORE_NO, blk, k, cur);
        buff_changed(b, put_item(it, XRT_BOUND_SIZE));
    }
}

}  // namespace rt

// ---------------------------------------------------------------- rectangle lists

int rects_inter(int na, Rect* ra, int nb, Rect* rb, Rect** out) {
    // Both lists are freed on this path too, and an empty result is a null list with count 0.
    if (na == 0 || nb == 0) {
        if (ra) mc_free(ra);
        if (rb) mc_free(rb);
        *out = nullptr;
        return 0;
    }
    // Every pair's overlap: a value meets (a1 or a2 ...) and (b1 or b2 ...) exactly when it
    // meets some ai and bj, and it can only meet both inside their overlap. Folding every
    // b into one a instead would lose the rows of (a1 and b1) when b2 lies elsewhere.
    auto* r = static_cast<Rect*>(mc_alloc0(curr_mem(), sizeof(Rect) * size_t(na) * size_t(nb)));
    int kept = 0;
    for (int i = 0; i < na; i++)
        for (int j = 0; j < nb; j++) {
            Rect o = rect_overlap(ra[i], rb[j]);
            // Overlaps that merely touch are kept: x 0..4 and 4..9 meet in 4..4, while 0..4 and
            // 5..9 would give 5..4 and are dropped.
            if (!(o.x1 > o.x2 || o.y1 > o.y2)) r[kept++] = o;
        }
    mc_free(ra);
    mc_free(rb);
    if (kept == 0) {
        mc_free(r);
        *out = nullptr;
        return 0;
    }
    *out = r;
    return kept;
}

// The result can be one of the input arrays itself, so the caller must go on with *out alone.
// Overlapping or equal rectangles stay in the list; the search stops at the first one an entry
// meets, so they do not repeat a row.
int rects_union(int na, Rect* ra, int nb, Rect* rb, Rect** out) {
    if (na == 0) {
        *out = rb;
        return nb;
    }
    if (nb == 0) {
        *out = ra;
        return na;
    }
    auto* r = static_cast<Rect*>(mc_alloc0(curr_mem(), sizeof(Rect) * size_t(na + nb)));
    memcpy(r, ra, sizeof(Rect) * size_t(na));
    memcpy(r + na, rb, sizeof(Rect) * size_t(nb));
    mc_free(ra);
    mc_free(rb);
    *out = r;
    return na + nb;
}
