// heap_read.cpp: row images (the current version with its pieces joined, earlier
// versions through the undo log, the version the current transaction may see) and the
// key checks that the index level runs over heap rows.
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/block/key.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/ov_store.h"
#include "storage/heap/undo_bi.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/undo/undo.h"
#include "types/seams/udt_lookup.h"
#include "types/value.h"

namespace {

// Builds images of heap rows in a caller's variable and compares stored rows with keys. An image
// is the current row with its overflow pieces joined, an earlier version rebuilt from undo, or
// whichever of these the current transaction may see; copy_vi_row chooses by the visibility of the
// row's writer. The key checks latch each listed row, wait for a running writer with the latch
// released, then hand the joined image to a match function. Row bytes are read only under the
// block latch, so the copy must be finished before the latch goes.
uint8_t* image_room(OMVar* out, int n) {
    auto* p = static_cast<uint8_t*>(var_reserve(out, uint32_t(n)));
    out->val.ptr = p;
    out->len_word = (out->len_word & (VAR_OBJECT | VAR_RESERVED30)) | VAR_NOTNULL | VAR_INDIRECT | uint32_t(n);
    return p;
}

void set_null_image(OMVar* out) {
    var_set_null(out);
    out->len_word &= ~VAR_INDIRECT;
}

// Gives 0 when the thread has no transaction, so callers can compare writer ids without testing
// for one.
uint64_t own_id() {
    TransCtl* t = _curr_thd ? _curr_thd->trans : nullptr;
    return t ? t->trans_id : 0;
}

// Null for a type without a known comparison; check_key then reports no match instead of comparing
// raw bytes.
RawCmpFn cmp_of(int type) {
    TType* t = nullptr;
    if (type > 0 && type < SYS_DTYPE_SLOTS) t = get_sys_type(TypeID(type));
    else if (type == TYPE_REFCUR) t = SysTypeRefCur;
    else if (type >= TYPE_UDT_FIRST) t = get_udt(type);
    return t ? t->cmp : nullptr;
}

}  // namespace

// The bit mask is a quick filter: a clear bit settles the answer without a lookup. Ids that differ
// by a multiple of the mask's bit count share a bit, so a set bit must be confirmed by
// get_trans_ctl. Id 21, for example, tests bit 5 of byte 2.
bool heap_trans_active(uint64_t tid) {
    uint32_t byte = uint32_t(tid >> 3) & (ACT_MASK_BYTES - 1);
    if (!(__atomic_load_n(&act_trans_masks[byte], __ATOMIC_ACQUIRE) & (1u << (tid & 7)))) return false;
    return get_trans_ctl(tid) != nullptr;
}

// Ids 0 and 1 count as visible to everyone; 1 is the writer that rollback of an insert leaves on
// its deleted row. Without a transaction there is no snapshot to ask, so any writer that is no
// longer active is visible.
bool heap_writer_visible(uint64_t w) {
    if (w <= 1) return true;
    TransCtl* r = _curr_thd ? _curr_thd->trans : nullptr;
    if (!r) return !heap_trans_active(w);
    if (r->trans_id == w) return true;
    return trans_is_visible(r, w);
}

// Joins the current version under the caller's latch, whoever wrote it and whether or not it is
// marked deleted. Callers judge visibility themselves, and test for an empty slot first if they
// want a null image, since here it raises.
void copy_ai_row(Store* s, Buffer* buf, short slot, OMVar* out) {
    int S;
    uint8_t* t = heap_slot_tup(buf->block, slot, &S);
    if (!t) {
        unlock_buff(buf, 1, false);
        om_raise(ERR_LVL_SYSEX, ERR_EMP_TUP);
    }
    int N = heap_tup_len(t, S);
    if (N < 0) {
        reg_sys_trace("Row Error", "size=%d pice=%d", N, S);
        om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    }
    if (!tup_continued(t)) {
        // An uncontinued row must lie wholly in its slot; a slot longer than the row is accepted
        // and only the row's N bytes are copied.
        if (S < N) {
            reg_sys_trace("Row Error", "size=%d pice=%d", N, S);
            om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        }
        memcpy(image_room(out, N), t, size_t(N));
        return;
    }
    // The last HEAP_ADDR_SIZE bytes of a continued slot are the address of the next piece, not row
    // data. With S = 108, 8 address bytes and N = 300, 100 bytes come from the slot and 200 from
    // the pieces.
    int here = S - HEAP_ADDR_SIZE;
    if (here > N) here = N;
    uint64_t addr = get_u64le(t + S - HEAP_ADDR_SIZE);
    uint8_t* d = image_room(out, N);
    memcpy(d, t, size_t(here));
    // The image is whole, so it must not claim to be continued; only the copy changes, not the
    // block.
    d[HEAP_FLAGS_OFF] = uint8_t(d[HEAP_FLAGS_OFF] & ~HEAP_CONTINUED);
    if (here < N) {
        int got = copy_ov_data(s, (long long)addr, reinterpret_cast<char*>(d + here), N - here);
        if (got < N - here) {
            reg_sys_trace("OV Error", "msto=%d opos=%ld size=%d rlen=%d", int(s->STORE_NO), long(addr), N - here, got);
            om_raise(ERR_LVL_SYSEX, ERR_BAD_OVERFLOW_DATA);
        }
    }
}

// Tests the slot under the latch before copying, so an empty slot gives a null image here and not
// an error.
void copy_ai_row(Store* s, short blk, short slot, OMVar* out) {
    HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_S));
    if (!heap_slot_tup(hb.b->block, slot, nullptr)) {
        set_null_image(out);
        return;
    }
    copy_ai_row(s, hb.b, slot, out);
}

// Prepares a base image and lets the undo reader work back from it, starting at the tuple's undo
// address and writer. A continued row that is not deleted starts from a null image, so its pieces
// are not read. The result is the undo reader's, or 0 for an empty slot.
int copy_bi_row(Store* s, Buffer* buf, short slot, OMVar* out) {
    int S;
    uint8_t* t = heap_slot_tup(buf->block, slot, &S);
    if (!t) {
        set_null_image(out);
        return 0;
    }
    if (!tup_continued(t)) {
        int N = heap_tup_len(t, S);
        if (N < 0 || N > S) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        memcpy(image_room(out, N), t, size_t(N));
    } else if (tup_deleted(t)) {
        copy_ai_row(s, buf, slot, out);
    } else {
        set_null_image(out);
    }
    return undo_read_bi_row(tup_bi(t), tup_tid(t), out);
}

int copy_bi_row(Store* s, Buffer* buf, short slot, OMVar* out, unsigned long long from, unsigned long long to) {
    int S;
    uint8_t* t = heap_slot_tup(buf->block, slot, &S);
    if (!t) {
        set_null_image(out);
        return 0;
    }
    // Unlike the overload without a range, this one starts from the joined current row in every
    // case.
    copy_ai_row(s, buf, slot, out);
    return undo_read_bi_row(tup_bi(t), tup_tid(t), from, to, out);
}

void copy_vi_row(Store* s, short blk, short slot, OMVar* out) {
    HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_S));
    int S;
    uint8_t* t = heap_slot_tup(hb.b->block, slot, &S);
    if (!t) {
        set_null_image(out);
        return;
    }
    // Writer, undo address and delete mark are taken under the same latch that covers the copy, so
    // they describe one state of the row.
    const uint64_t W = tup_tid(t), B = tup_bi(t), T = own_id();
    const bool seen = W == T || heap_writer_visible(W);
    const bool del = tup_deleted(t);
    // A visible writer settles it: its deletion hides the row, any other change of its is shown as
    // it stands.
    if (seen) {
        if (del) set_null_image(out);
        else copy_ai_row(s, hb.b, slot, out);
        return;
    }
    // With no earlier version, an unseen writer of a live row means the row did not exist for this
    // reader. If the row is deleted, its bytes are still those from before the deletion and serve
    // as the version.
    if (B == HEAP_NO_BI) {
        if (!del) {
            set_null_image(out);
            return;
        }
        copy_ai_row(s, hb.b, slot, out);
    } else {
        int r = copy_bi_row(s, hb.b, slot, out);
        if (r == 0) {
            set_null_image(out);
            return;
        }
        if (r < 0) {
            TransCtl* tr = _curr_thd ? _curr_thd->trans : nullptr;
            // The version needed is gone: a live row whose writer has ended is read as it
            // stands at READ COMMITTED without a statement snapshot (a running snapshot's
            // undo is kept, txn T2d); any other reader cannot be given a version.
            if (!del && (!tr || (tr->iso_level == 1 && !trans_snap_in_force(tr))) && !heap_trans_active(W)) {
                copy_ai_row(s, hb.b, slot, out);
                return;
            }
            set_null_image(out);
            om_raise(ERR_LVL_ERROR, ERR_SNAPSHOT_OVERWRITTEN);
        }
    }
    // A version from before a deletion is shown without the mark.
    auto* d = static_cast<uint8_t*>(var_data_w(out));
    d[HEAP_FLAGS_OFF] = uint8_t(d[HEAP_FLAGS_OFF] & ~HEAP_DELETED);
}

// True only when every key column equals the row's column cols[i]. A null key value, a bound other
// than 0, an unreadable row or a type without a comparison gives false, so nulls never match each
// other.
bool check_key(Row* row, Key* key, int* cols) {
    const uint8_t* r = row->bytes;
    OMVar plain{};
    struct Free {
        OMVar* v;
        ~Free() { var_clear(v); }
    } f{&plain};
    int len = heap_tup_len(r, HEAP_TUP_MAX + 1);
    if (len < 0) return false;
    // Columns can be located only in the expanded form, so both the pointer and the length move to
    // the decompressed copy, which the guard frees on every return.
    if (tup_compressed(r)) {
        if (row_decompress(const_cast<Row*>(row), len, &plain) != 0) return false;
        r = static_cast<const uint8_t*>(var_data(&plain));
        len = int(var_len(&plain));
    }
    const SRow* sr = reinterpret_cast<const SRow*>(r + HEAP_ROW_HEAD);
    for (int i = 0; i < key->col_num; i++) {
        KeyCol& kc = key->cols[i];
        if (kc.bound != 0 || var_is_null(&kc.val)) return false;
        const uint8_t* d;
        int ext;
        if (srow_get_col(sr, len - HEAP_ROW_HEAD, cols[i], &d, &ext) <= 0) return false;
        RawCmpFn cmp = cmp_of(kc.type_id);
        if (!cmp) return false;
        if (cmp(var_data(&kc.val), int(var_len(&kc.val)), d, ext) != 0) return false;
    }
    return true;
}

namespace {

// Walks the rows of the list: 1 match (unique: counted), waiting for active writers and,
// after HEAP_KEY_WAITS meetings, comparing the row as it stands.
int check_rows(Store* s, XVector1K<long long>& rows, int from, int to, const HeapRowMatch& match, bool stop_at_first) {
    int count = 0, conflicts = 0;
    const uint64_t T = own_id();
    OMVar img{};
    struct Free {
        OMVar* v;
        ~Free() { var_clear(v); }
    } f{&img};
    for (int i = from; i < to; i++) {
        uint64_t a = uint64_t(rows[i]);
        // The low 16 bits are the slot and the next 16 the block: 0x00050003 is slot 3 of block 5.
        short blk = short(uint16_t(a >> 16)), slot = short(uint16_t(a));
        for (;;) {
            HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_S));
            int S;
            uint8_t* t = heap_slot_tup(hb.b->block, slot, &S);
            if (!t) break;
            uint64_t W = tup_tid(t);
            bool compare_anyway = false;
            if (W != T && W > 1 && heap_trans_active(W)) {
                // The counter runs across rows, not per row, and starts again after a row has been
                // judged without waiting.
                if (++conflicts < HEAP_KEY_WAITS) {
                    // The latch must go before the wait: the writer may need this block to finish,
                    // and would otherwise wait for us.
                    hb.release();
                    if (wait_unlock(TRANS_LOCK_CLASS | (W & 0xFFFFFF), -1) == 0)
                        om_raise(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
                    // Latches the block and finds the tuple again, since the row may have been
                    // changed, deleted or purged during the wait.
                    continue;
                }
                // The writer stays: the row is judged by its key as it stands, deleted or
                // not, since its writer may still take the change back.
                conflicts = 0;
                compare_anyway = true;
            }
            if (!tup_deleted(t) || compare_anyway) {
                copy_ai_row(s, hb.b, slot, &img);
                if (match(reinterpret_cast<Row*>(var_data_w(&img)), int(var_len(&img)))) {
                    count++;
                    if (stop_at_first) return count;
                }
            }
            break;
        }
    }
    return count;
}

}  // namespace

// Counts all matches in rows[from..to), so the caller can tell one holder of the key from several.
int heap_check_ukey(Store* s, XVector1K<long long>& rows, int from, int to, Key* key, int* cols) {
    return check_rows(
        s, rows, from, to, [&](Row* r, int) { return check_key(r, key, cols); }, false);
}

// One matching row is enough for a reference, so the walk ends there and the result is 0 or 1.
int heap_check_fkey(Store* s, XVector1K<long long>& rows, int from, int to, Key* key, int* cols) {
    return check_rows(
        s, rows, from, to, [&](Row* r, int) { return check_key(r, key, cols); }, true);
}

int heap_count_rows(Store* s, XVector1K<long long>& rows, int from, int to, const HeapRowMatch& match) {
    return check_rows(s, rows, from, to, match, false);
}
