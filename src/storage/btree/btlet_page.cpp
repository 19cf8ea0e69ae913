// btlet_page.cpp: the B-tree let's own page pieces: its page check and latch, the key
// comparison of its rows, its redo items 41-44 and the separator of a page. A page row is read
// only after its slot and its stored length were checked against the block (DESIGN-btlet.md
// "B-tree lets", T3).
#include <stdio.h>

#include <vector>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/byte_order.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btlet_int.h"
#include "storage/file/space_table.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/redo_codes.h"
#include "txn/redo/redo_record.h"



// The rowid goes into the first 8 bytes, little-endian, once make_row has built the row; readers
// take it back from there with get_u64le.
BtLRow* make_btlrow(int64_t rowid, const void* const* cols, const int* lens, int n) {
    uint8_t* r = bt::make_row(BTL_HEAD, 8, cols, lens, n);
    put_u64le(r, uint64_t(rowid));
    return reinterpret_cast<BtLRow*>(r);
}

namespace bt {


// The type is tested first, so page_fits judges only let pages; latch_page passes this function on
// as its check.
bool page_ok(const Block* b) {
    int t = pg_type(b);
    return (t == BLK_BT_LEAF || t == BLK_BT_BRANCH || t == BLK_BT_HEAD) && page_fits(b);
}

Buffer* latch_page(const Store* s, int blk, int mode) { return latch_checked(s, blk, mode, page_ok); }

// The low 7 bits of a type byte choose the comparator and the top bit marks a descending column:
// 0xB8 is type 0x38, descending. cols must not exceed 256, the size of both arrays.
void Cmp::init(const uint8_t* types, int cols) {
    n = cols;
    for (int i = 0; i < n; i++) {
        fn[i] = key_cmp_fn(types[i] & 0x7F);
        desc[i] = (types[i] & 0x80) != 0;
    }
}

int cmp_rows(const Cmp& c, const uint8_t* a, int alen, const uint8_t* b, int blen, int bh, bool& bad) {
    bad = false;
    // The page row is tested first, so two keyless rows give 1.
    if (keyless(b, bh, c.n)) return 1;
    if (keyless(a, BTL_HEAD, c.n)) return -1;
    int r, col;
    // A failed comparison also returns 0, so callers must test bad before taking 0 as equal keys.
    if (!cmp_key_cols(c.fn, c.n, a, alen, BTL_HEAD, b, blen, bh, bad, r, col) || !r) return 0;
    return c.desc[col] ? -r : r;
}

uint8_t* item_insert(uint64_t lsn, uint32_t sto, int blk, int slot, const void* row, int len, int& size) {
    return item_row_of(XC_BTLET_INSERT, lsn, sto, blk, slot, row, len, size);
}
uint8_t* item_split1(uint64_t lsn, uint32_t sto, int blk, int new_blk, int kept, int& size) {
    return item_split1_of(XC_BTLET_SPLIT1, lsn, sto, blk, new_blk, kept, size);
}
uint8_t* item_split2(uint64_t lsn, uint32_t sto, int blk, const Block* b, int& size) {
    return item_split2_of(XC_BTLET_SPLIT2, lsn, sto, blk, b, size);
}

uint8_t* item_root(uint64_t lsn, uint32_t sto, const uint8_t* r1, int l1, const uint8_t* r2, int l2, int& size) {
    return item_root_of(XC_BTLET_ROOT, lsn, sto, r1, l1, r2, l2, size);
}

uint8_t* separator_of(const Store* s, Buffer* b, int blk, bool leaf, int n, int& len) {
    PRow r = row_at(s, blk, b->block, 0, leaf);
    uint8_t* sep;
    if (!leaf) {
        len = r.len;
        sep = sep_copy(r.p, len);
    } else if (keyless(r.p, BTL_HEAD, n)) {
        len = BT_MIN_NLROW;
        sep = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(len)));
        put_i16(sep + 2, len);
    } else {
        // The first key offset, sign dropped, tells where the column data starts. With heads of 10
        // and 4 bytes, n = 2, first = 14 and a 30-byte row, data is 16, len is 24 and the offsets
        // move down by 6.
        int first = abs(get_i16(r.p + BTL_HEAD)), data = r.len - first;
        // A start past the row's end or inside the offset array means a damaged row; a negative
        // data would become a huge memcpy size.
        if (data < 0 || first < BTL_HEAD + 2 * n) raise_blk(s, blk);
        len = data + 2 * n + BTNL_HEAD;
        sep = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(len)));
        put_i16(sep + 2, len);
        // the key offsets move with the shorter head
        sep_offsets(s, blk, r.p + BTL_HEAD, sep + BTNL_HEAD, n, first - (BTNL_HEAD + 2 * n), BTNL_HEAD + 2 * n, len);
        memcpy(sep + BTNL_HEAD + 2 * n, r.p + first, size_t(data));
    }
    // All three cases end here: a row copied from a non-leaf still names its old child until blk
    // replaces it.
    put_i16(sep, blk);
    return sep;
}

// Block 0 gets one keyless row naming block 1 as child, and the leaf one keyless row with the dead
// rowid. Keyless rows sort below every key, so a descent finds a child even in an empty let, and
// live_row skips the leaf's row.
void init_root_pages(Store* s, uint64_t lsn, uint64_t xpos) {
    uint8_t nl[BT_MIN_NLROW] = {};
    put_i16(nl, 1);
    put_i16(nl + 2, BT_MIN_NLROW);
    uint8_t lr[BT_MIN_LROW] = {};
    put_u64le(lr, uint64_t(BT_DEAD_ROWID));
    put_i16(lr + 8, BT_MIN_LROW);
    init_let_pages(s, lsn, xpos, BLK_BT_HEAD, nl, BT_MIN_NLROW, BLK_BT_LEAF, lr, BT_MIN_LROW);
}
}  // namespace bt
