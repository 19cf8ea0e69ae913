// undo_bi.cpp: before images for consistent reads: walks from a row's before-image
// pointer back through the undo items of heap and index-organised rows until a version
// the reader may see, the shipping of an index-organised row's history, and the
// restoring of a partial update's old values. Every length read from an item is checked
// against the item and the row before it is used (txn/undo/DESIGN-undo.md "Undo", U2). The
// item layouts are the row stores' (they write the items and register their appliers).
#include <string.h>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "storage/block/row.h"
#include "storage/heap/undo_bi.h"
#include "txn/trans.h"
#include "txn/undo/undo.h"
#include "types/value.h"

namespace {

constexpr int MAX_WALK = 1 << 20;  // a chain that loops is damaged data, not a version

// Six bytes, most significant first, the form of a writer id inside a row head: 00 00 00 00 01 02
// gives 258. Writer ids that stand in an undo item outside a row image are read with get_u64le
// instead.
uint64_t be48(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 6; i++) v = v << 8 | p[i];
    return v;
}

// Which versions the walk wants: the reader's visibility, or a fixed window.
struct Want {
    bool window;
    // Read only when window is set, and half-open: with low 100 and high 200, writer 99 gives -1,
    // 100 and 199 give 1, 200 gives 0.
    uint64_t low, high;
    // 1 wanted, 0 not, -1 (window only) below the window: the walk ends with 0.
    int test(uint64_t w) const {
        if (!window) {
            // With no current thread or transaction no version is wanted. The transaction's own
            // writes are accepted before visibility is asked.
            TransCtl* r = _curr_thd ? _curr_thd->trans : nullptr;
            if (r && r->trans_id == w) return 1;
            return r && trans_is_visible(r, w) ? 1 : 0;
        }
        if (w < low) return -1;
        return w < high ? 1 : 0;
    }
};

// Owns one undo item at a time. Each read frees the one before, so pointers taken from it() die at
// the next read; the destructor frees the last one on whichever return the walk takes.
struct Item {
    uint8_t* p = nullptr;
    int len = 0;
    ~Item() {
        if (p) mc_free(p);
    }
    bool read(uint64_t pos, uint64_t tid) {
        if (p) mc_free(p);
        p = static_cast<uint8_t*>(read_undo_data(&pos, tid));
        if (!p) return false;
        len = get_u16le(p);
        return true;
    }
    // Four bytes precede the item, the first two holding its length. Every offset in walk counts
    // from here.
    const uint8_t* it() const { return p + 4; }
};

void set_image(OMVar* cell, const uint8_t* data, int n) { var_set_bytes(cell, data, uint32_t(n)); }

// Steps from version to version: p is the position of the next undo item, w the transaction that
// wrote it. Each step turns cell into the version before that item, moves p and w to that
// version's own pointer and writer, then tests w. On 0 or -1 the cell may already hold an older,
// unwanted version, so callers must not use it.
int walk(uint64_t p, uint64_t w, OMVar* cell, bool iot, const Want& want) {
    if (p == UNDO_NO_POS) return 0;
    if (p == UNDO_GONE_POS) return -1;
    Item d;
    for (int steps = 0; steps < MAX_WALK; steps++) {
        if (!d.read(p, w)) return -1;
        const uint8_t* it = d.it();
        int len = d.len;
        uint16_t code = undo_item_code(it);
        if (code < 99) return -1;
        uint64_t tid = undo_item_tid(it);
        bool version = true;
        // An insert is the row's first version, so nothing older can follow: the cell is either
        // wanted as it stands or the row did not exist for the reader.
        if (code == (iot ? UNDO_IOT_INSERT : UNDO_HEAP_INSERT)) {
            int t = want.test(tid);
            return t > 0 ? 1 : 0;
        } else if (!iot && code == UNDO_HEAP_REPLACE) {
            if (len < 46) return -1;
            int n = get_u16le(it + 44);
            // The old image carries its own pointer and writer in its head, which are read next;
            // the lower bound on n keeps those reads inside the image.
            if (n < HEAP_ROW_HEAD || 46 + n > len) return -1;
            set_image(cell, it + 46, n);
            p = get_u64le(it + 46);
            w = be48(it + 54);
        } else if (!iot && code == UNDO_PART_UPDATE) {
            if (len < 62) return -1;
            uint8_t* row = static_cast<uint8_t*>(var_data_w(cell));
            // The item holds only the changed columns, so the cell must already have been taken
            // back through all newer items. A bad item raises here rather than giving -1.
            restore_part_bi(row, int(var_len(cell)), it, len);
            p = get_u64le(it + 44);
            w = get_u64le(it + 52);
        } else if (code == (iot ? UNDO_IOT_DEL : UNDO_HEAP_DEL)) {
            // A delete leaves the row's bytes alone, so only pointer and writer move. Checking up
            // to at + 8 also covers the writer at 36 to 43.
            int at = iot ? 44 : 52;
            if (len < at + 8) return -1;
            p = get_u64le(it + at);
            w = get_u64le(it + 36);
        } else if (iot && code == UNDO_IOT_UPDATE) {
            if (len < 54) return -1;
            int n = get_u16le(it + 52);
            if (n < IOT_ROW_HEAD || 54 + n > len) return -1;
            set_image(cell, it + 54, n);
            // Pointer and writer lie 6 and 14 bytes into the old image, which starts at 54.
            p = get_u64le(it + 60);
            w = be48(it + 68);
        } else if (iot) {
            return 0;
        } else {
            // Other heap items made no version of the row: they are passed over through their own
            // back pointer, without a test.
            version = false;
            p = undo_item_prev(it);
            w = tid;
        }
        if (version) {
            int t = want.test(w);
            if (t > 0) return 1;
            if (t < 0) return 0;
        }
        // Tested after the version, since the oldest version may be the wanted one although
        // nothing lies behind it.
        if (p == UNDO_NO_POS) return 0;
    }
    return -1;
}

}  // namespace

int undo_read_bi_row(uint64_t p, uint64_t w, OMVar* cell) { return walk(p, w, cell, false, Want{false, 0, 0}); }
int undo_read_bi_brow(uint64_t p, uint64_t w, OMVar* cell) { return walk(p, w, cell, true, Want{false, 0, 0}); }
int undo_read_bi_row(uint64_t p, uint64_t w, uint64_t low, uint64_t high, OMVar* cell) {
    return walk(p, w, cell, false, Want{true, low, high});
}
int undo_read_bi_brow(uint64_t p, uint64_t w, uint64_t low, uint64_t high, OMVar* cell) {
    return walk(p, w, cell, true, Want{true, low, high});
}

// Uses raw pointers rather than Item because listed items must outlive the step that read them; an
// item that is not listed is freed here.
List* undo_read_iot_bis(uint64_t p, uint64_t w) {
    List* out = nullptr;
    if (p == UNDO_NO_POS || p == UNDO_GONE_POS) return nullptr;
    Want want{false, 0, 0};
    for (int steps = 0; steps < MAX_WALK; steps++) {
        uint64_t q = p;
        auto* d = static_cast<uint8_t*>(read_undo_data(&q, w));
        if (!d) return out;
        const uint8_t* it = d + 4;
        int len = get_u16le(d);
        uint16_t code = undo_item_code(it);
        if (code == UNDO_IOT_UPDATE || code == UNDO_IOT_DEL) {
            int at = code == UNDO_IOT_UPDATE ? 60 : 44;
            // An update needs 74 bytes, the pointer at 60 and the six-byte writer at 68; a delete
            // needs 52.
            if (len < at + 14 && code == UNDO_IOT_UPDATE) {
                mc_free(d);
                return out;
            }
            if (len < 52 && code == UNDO_IOT_DEL) {
                mc_free(d);
                return out;
            }
            uint64_t np = get_u64le(it + at);
            uint64_t nw = code == UNDO_IOT_UPDATE ? be48(it + 68) : get_u64le(it + 36);
            if (!want.test(nw)) {
                mc_free(d);
                return out;
            }
            out = lappend(out, d);
            if (np == UNDO_NO_POS) return nullptr;
            p = np;
            w = nw;
            continue;
        }
        if (code == UNDO_IOT_INSERT && want.test(undo_item_tid(it)) > 0) out = lappend(out, d);
        else mc_free(d);
        return out;
    }
    return out;
}

void restore_part_bi(uint8_t* row, int len, const void* item, int item_len) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    if (item_len < 62 || len < HEAP_ROW_HEAD) om_raise(ERR_LVL_ERROR, ERR_TABLE_ELEM_INVALID, -1);
    // Read as signed, so a count above 32767 turns negative and is refused below.
    int n = int16_t(get_u16le(it + 60));
    if (n < 0 || 62 + 4 * n > item_len) om_raise(ERR_LVL_ERROR, ERR_TABLE_ELEM_INVALID, -1);
    SRow* srow = reinterpret_cast<SRow*>(row + HEAP_ROW_HEAD);
    int slen = len - HEAP_ROW_HEAD;
    int cols = srow_col_count(srow, slen);
    if (cols < 0) om_raise(ERR_LVL_ERROR, ERR_TABLE_ELEM_INVALID, -1);
    // First every column is checked, so a refused item leaves the row as it was.
    int vals = 62 + 4 * n;
    // Pairs of column number and length start at 62, the values follow back to back. With two
    // pairs the values start at 70; lengths 3 and 0xFFFF then need an item of at least 73 bytes.
    for (int k = 0, at = vals; k < n; k++) {
        int col = get_u16le(it + 62 + 4 * k), vlen = get_u16le(it + 64 + 4 * k);
        const uint8_t* data;
        int ext;
        if (col >= cols || srow_get_col(srow, slen, col, &data, &ext) < 0)
            om_raise(ERR_LVL_ERROR, ERR_TABLE_ELEM_INVALID, col);
        // 0xFFFF marks an old NULL, which has no value bytes, so at stays put.
        if (vlen == 0xFFFF) continue;
        if (vlen > ext || at + vlen > item_len) om_raise(ERR_LVL_ERROR, ERR_TABLE_ELEM_INVALID, col);
        at += vlen;
    }
    // The row now points at the version before this item. The writer in its head is not touched;
    // walk takes that from the item.
    put_u64le(row, get_u64le(it + 44));
    for (int k = 0, at = vals; k < n; k++) {
        int col = get_u16le(it + 62 + 4 * k), vlen = get_u16le(it + 64 + 4 * k);
        // The null bits start 2 bytes into the SRow, a set bit meaning NULL: column 10 is bit 2 of
        // the second bitmap byte.
        uint8_t* bits = row + HEAP_ROW_HEAD + 2 + col / 8;
        if (vlen == 0xFFFF) {
            *bits = uint8_t(*bits | (1u << (col % 8)));
            continue;
        }
        const uint8_t* data;
        int ext;
        (void)srow_get_col(srow, slen, col, &data, &ext);
        uint8_t* place = const_cast<uint8_t*>(data);
        // Clears the whole place first, so an old value of 4 bytes in a place of 10 leaves zeros
        // behind it and not the tail of the newer value.
        memset(place, 0, size_t(ext));
        memcpy(place, it + at, size_t(vlen));
        *bits = uint8_t(*bits & ~(1u << (col % 8)));
        at += vlen;
    }
}
