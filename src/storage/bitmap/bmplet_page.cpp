// bmplet_page.cpp: what every bitmap let operation shares: bounded page and entry readers,
// the entry order, redo item builders, the first pages of a let and bit changes.
#include <stdio.h>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/bitmap/bmplet_int.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"

// Called through put_item and put_group, which hand it to the shared B-tree code; null by default.
void (*test_bmplet_redo_hook)(const uint8_t* item, int len) = nullptr;

// The column offsets and values come from the shared row builder, with the length word at byte 16.
// pos is stored as given: bmplet_insert later rounds it down to a multiple of 64 and turns the
// remainder into a bit.
BmpLRow* make_bmplrow(int64_t pos, const void* const* cols, const int* lens, int n) {
    uint8_t* r = bt::make_row(BMPL_HEAD, 16, cols, lens, n);
    put_u64le(r, uint64_t(pos));
    return reinterpret_cast<BmpLRow*>(r);
}

// Two passes over the columns: the first checks and sums them, so the callback can ignore col_of's
// result in the second. A keyless entry gives a head with no columns. With n = 2 and 10 bytes of
// data the size is 6 + 4 + 10 = 20.
Bmplet* make_bmplet(const BmpLRow* row, uint32_t gsto_no, int n) {
    const uint8_t* e = row->bytes;
    int len = abs(bt::get_i16(e + 16));
    if (bmp::keyless(e, BMPL_HEAD, n))
        return reinterpret_cast<Bmplet*>(bt::make_let_head(gsto_no, 0, 8, nullptr, nullptr, false));
    int data = 0;
    for (int i = 0; i < n; i++) {
        const uint8_t* p;
        int cl;
        if (!bmp::col_of(e, len, BMPL_HEAD, n, i, p, cl)) om_raise(ERR_LVL_SYSEX, ERR_IDX_DATA, BMP_MAX_IROW);
        data += cl;
    }
    struct Src {
        const uint8_t* e;
        int len, n;
    } src{e, len, n};
    auto col = [](const void* ctx, int i, const uint8_t*& p, int& cl) {
        const auto* c = static_cast<const Src*>(ctx);
        bmp::col_of(c->e, c->len, BMPL_HEAD, c->n, i, p, cl);
    };
    // a NULL column becomes an empty value: header offsets are all positive
    return reinterpret_cast<Bmplet*>(bt::make_let_head(gsto_no, n, 6 + 2 * n + data, col, &src, true));
}

namespace bmp {

bool page_ok(const Block* b) { return is_bmp_type(pg_type(b)) && bt::page_fits(b); }

Buffer* latch_page(const Store* s, int blk, int mode) { return bt::latch_checked(s, blk, mode, page_ok); }

// The length word is the last two bytes of either header. Its magnitude must cover the header and
// one offset and stay within the slot, else the block is reported as damaged.
PRow row_at(const Store* s, int blk, const Block* b, int slot, bool leaf) {
    int hdr = head_of(leaf), sl;
    const uint8_t* p = bt::slot_bytes(s, blk, b, slot, hdr + 2, sl);
    int len = abs(get_i16(p + hdr - 2));
    if (len < hdr + 2 || len > sl) raise_blk(s, blk);
    return {p, len};
}

static int child_at(const Store* s, int blk, const Block* b, int slot) {
    return get_i16(row_at(s, blk, b, slot, false).p + 8);
}
const bt::LetPathKind path_kind = {BLK_BMP_LEAF, BLK_BMP_HEAD, BLK_BMP_BRANCH, latch_page, child_at};

bool col_of(const uint8_t* e, int len, int hdr, int n, int i, const uint8_t*& p, int& cl) {
    return bt::row_col(e, len, hdr, n, i, p, cl);
}

void Cmp::init(const uint8_t* types, int cols) {
    n = cols;
    for (int i = 0; i < n; i++) fn[i] = bt::key_cmp_fn(types[i] & 0x7F);
}

// Entry a is always in leaf form, while b may be either form, as bh tells. Keyless entries sort
// below all keyed ones; equal keys are ordered by base, compared as signed. Callers must test bad
// before using the result.
int cmp_entry(const Cmp& c, const uint8_t* a, int alen, const uint8_t* b, int blen, int bh, bool& bad) {
    bad = false;
    bool kb = keyless(b, bh, c.n), ka = keyless(a, BMPL_HEAD, c.n);
    if (kb && !ka) return 1;
    if (ka && !kb) return -1;
    int r, col;
    if (!ka && bt::cmp_key_cols(c.fn, c.n, a, alen, BMPL_HEAD, b, blen, bh, bad, r, col)) return r < 0 ? -1 : r > 0;
    int64_t x = int64_t(get_u64le(a)), y = int64_t(get_u64le(b));
    return x < y ? -1 : x > y ? 1 : 0;
}

// items 71-74 have the B-tree's layouts (41-44)
static_assert(XBMP_SPLIT1_SIZE == XBT_SPLIT1_SIZE);
uint8_t* item_insert(uint64_t lsn, uint32_t sto, int blk, int slot, const void* e, int len, int& size) {
    return bt::item_row_of(XC_BMPLET_INSERT, lsn, sto, blk, slot, e, len, size);
}
uint8_t* item_split1(uint64_t lsn, uint32_t sto, int blk, int new_blk, int kept, int& size) {
    return bt::item_split1_of(XC_BMPLET_SPLIT1, lsn, sto, blk, new_blk, kept, size);
}
uint8_t* item_split2(uint64_t lsn, uint32_t sto, int blk, const Block* b, int& size) {
    return bt::item_split2_of(XC_BMPLET_SPLIT2, lsn, sto, blk, b, size);
}

uint8_t* item_root(uint64_t lsn, uint32_t sto, const uint8_t* r1, int l1, const uint8_t* r2, int l2, int& size) {
    return bt::item_root_of(XC_BMP_ROOT, lsn, sto, r1, l1, r2, l2, size);
}

// The caller supplies XBMP_BIT_SIZE bytes. Replay reads the slot back at byte 22 and the bit at
// byte 24.
void item_bit(uint8_t* it, int code, uint64_t lsn, uint32_t sto, int blk, int slot, int bit) {
    bt::item_i16x3(it, XBMP_BIT_SIZE, code, lsn, sto, blk, slot, bit);
}

uint64_t put_item(uint8_t* it, int len) { return bt::put_item_hooked(it, len, test_bmplet_redo_hook); }
uint64_t put_group(XGroupItem* items, int n) { return bt::put_group_hooked(items, n, test_bmplet_redo_hook); }

// Also used by replay through its kind table, so a change here alters what replaying an init item
// produces.
void init_pages(Store* s, uint64_t lsn, uint64_t xpos) {
    uint8_t nl[BMP_KEYLESS_NL] = {};
    // The root's first entry points to block 1, the first leaf, where bmplet_get_irow_num starts
    // its walk.
    put_i16(nl + 8, 1);
    put_i16(nl + 10, BMP_KEYLESS_NL);
    uint8_t lr[BMP_SENTINEL_LEN] = {};
    // As a signed base this is -1, below every non-negative position.
    put_u64le(lr, ~uint64_t(0));
    put_i16(lr + 16, BMP_SENTINEL_LEN);
    bt::init_let_pages(s, lsn, xpos, BLK_BMP_HEAD, nl, BMP_KEYLESS_NL, BLK_BMP_LEAF, lr, BMP_SENTINEL_LEN);
}

// Builds the parent's entry for block blk from its slot 0, in memory of the current context. A
// branch entry is copied, a leaf entry is converted to the shorter branch form.
uint8_t* separator_of(const Store* s, Buffer* b, int blk, bool leaf, int n, int& len) {
    PRow r = row_at(s, blk, b->block, 0, leaf);
    uint8_t* sep;
    if (!leaf) {
        len = r.len;
        sep = bt::sep_copy(r.p, len);
    } else if (keyless(r.p, BMPL_HEAD, n)) {
        len = BMP_KEYLESS_NL;
        sep = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(len)));
        memcpy(sep, r.p, 8);
        put_i16(sep + 10, len);
    } else {
        // 2 bytes of child in place of 8 of bitmap: 6 bytes shorter, offsets move by 6
        len = r.len - 6;
        // For n = 2, a 40-byte leaf entry gives 34 bytes: the values move from byte 22 to byte 16
        // and their 18 bytes are copied unchanged.
        sep = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(len)));
        memcpy(sep, r.p, 8);
        put_i16(sep + 10, len);
        bt::sep_offsets(s, blk, r.p + BMPL_HEAD, sep + BMPNL_HEAD, n, 6, BMPNL_HEAD + 2 * n, len);
        memcpy(sep + BMPNL_HEAD + 2 * n, r.p + BMPL_HEAD + 2 * n, size_t(r.len - BMPL_HEAD - 2 * n));
    }
    // Needed in all three cases: a copied branch entry still names its old child, and a converted
    // one has no child yet.
    put_i16(sep + 8, blk);
    return sep;
}

// Changes only the page: latching, change numbers and redo are left to the callers. Repeating a
// call gives the same bitmap, and clearing the last bit leaves the entry in place.
bool page_bit(Buffer* b, int slot, int bit, bool on) {
    const Block* blk = b->block;
    int k = blk_slot_count(blk), B = blk_bytes();
    if (slot < 0 || slot >= k || bit < 0 || bit > 63) return false;
    uint32_t e = blk_slot(blk, slot);
    int off = slot_off(e), sl = slot_len(e);
    // The entry must lie between the block header and the slot array, which takes 4 bytes per slot
    // at the block's end.
    if ((e & SLOT_DELETED) || off < BLK_HEADER_SIZE || off + sl > B - 4 * k || sl < BMPL_HEAD) return false;
    // The bitmap follows the 8-byte base: bit 13 is in byte 9 of the entry, under mask 32.
    uint8_t* m = page(b) + off + 8 + (bit >> 3);
    if (on) *m = uint8_t(*m | (1u << (bit & 7)));
    else *m = uint8_t(*m & ~(1u << (bit & 7)));
    return true;
}

}  // namespace bmp
