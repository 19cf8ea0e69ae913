// heap_redo.cpp: the heap's redo items (writers and replay) and the rollback of its undo
// items. Replay changes a block only when the block is older than the item. Rollback
// undoes a row only while the row still carries the writer of the undo item: an undo
// item can reach the undo space before its data change reached the block (undo items
// kept in the redo cache give their block no redo position), and such an item must
// change nothing. Rollback writes the writer's lock id that its redo item gives the
// replay (the writer's low 24 bits), so a replayed block and a rolled-back one agree.
#include <string.h>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/ov_store.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_record.h"
#include "txn/trans.h"
#include "txn/undo/undo.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

// Encodes heap changes as redo items, applies those items on replay, and reverses changes from
// undo items. Redo items share one front: code at 0, change number at 8, store at 16, block at 20,
// slot or a count at 22, and their own data from 24. Rollback is itself a logged change: under the
// block latch and the page-change mutex it takes a new change number, registers a redo item and
// then alters the tuple, so replay repeats the rollback too. The offsets used by a writer and its
// applier must change together, and reg_heap_appliers must run before replay or rollback needs
// them.
constexpr int XHEAP_BLK_SIZE = 24;
constexpr int XHEAP_MKDEL_SIZE = 36;
constexpr int XHEAP_UNDEL_SIZE = 32;
constexpr int XSEQ_VAL_SIZE = 32;
constexpr int XVACUUM_BLK_SIZE = 32;
constexpr int XPURGE_SLOTS_HEAD = 24;  // item 99: the slots (i16 each) from here
constexpr int XTUP_HEAD = 26;      // items 22 and 24: the bytes from here, 6 spare after them
constexpr int XPART_ENTRIES = 46;  // item 25: entries from here
constexpr int UPART_ENTRIES = 62;  // undo 106: entries from here

// Store 0 and an unknown number both have to be handled as null by callers: replay answers 0,
// undo_target treats the item as having nothing to do.
Store* find_store(uint32_t n) {
    if (n == 0) return nullptr;
    return store_is_tmp_no(n) ? get_tmp_store(n) : get_store(n);
}

}  // namespace

// A store that cannot be found is treated like one without an encryptor, id 0. The length is
// passed on as 16 bits, so an item must stay below 65,536 bytes.
uint64_t heap_put_row_item(void* item, int len, uint32_t sto) {
    const Store* s = find_store(sto);
    return reg_redo_item_enc(item, uint16_t(len), s ? s->ENCRY_ID : 0);
}

namespace {

// Inserts and replacements share this layout. The length at 24 is what tells replay where the row
// ends, because an applier receives only the item's address; a 100-byte row makes a 132-byte item.
uint64_t put_tup_item(uint16_t code, uint64_t chg, uint32_t sto, int16_t blk, int16_t slot, const void* data, int len) {
    int total = len + 32;
    HeapItemBuf ib(total);
    uint8_t* it = ib.p;
    put_u16le(it, code);
    put_u64le(it + 8, chg);
    put_u32le(it + 16, sto);
    put_u16le(it + 20, uint16_t(blk));
    put_u16le(it + 22, uint16_t(slot));
    put_u16le(it + 24, uint16_t(len));
    memcpy(it + XTUP_HEAD, data, size_t(len));
    return heap_put_row_item(it, total, sto);
}

void head(uint8_t* it, uint16_t code, uint64_t chg, uint32_t sto, int16_t blk, int16_t slot) {
    put_u16le(it, code);
    put_u64le(it + 8, chg);
    put_u32le(it + 16, sto);
    put_u16le(it + 20, uint16_t(blk));
    put_u16le(it + 22, uint16_t(slot));
}

// The common replay frame: the store, its state, the block latched exclusively; fn runs
// only when the block is older than the item. 0 when the store does not exist.
template <class Fn>
int replay(const void* item, Fn fn) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    Store* s = find_store(get_u32le(it + 16));
    if (!s) return 0;
    int st = store_state(s);
    // A store that is free or dropped has no block worth changing, so the item counts as handled
    // and the block is not latched.
    if (st == STORE_FREE || st == STORE_DROPPED) return 1;
    uint64_t chg = get_u64le(it + 8);
    int16_t blk = int16_t(get_u16le(it + 20));
    {
        HeapBuf b(heap_lock_blk(s, blk, BUF_LATCH_X));
        Block* bk = b.b->block;
        // This test makes replay repeatable: with the block at 40, an item numbered 40 is skipped
        // and one numbered 41 is applied and leaves 41 behind. The number is stored even if fn
        // found nothing to change.
        if (blk_change_no(bk) < chg) {
            fn(bk);
            blk_set_change_no(bk, chg);
        }
    }
    // The store's number only rises here, and does so even when the block was already new enough,
    // so that it does not stay below a number found in the log.
    if (s->LSN < chg) s->LSN = chg;
    store_mark_changed(s);
    return 1;
}

uint8_t* live_tup(Block* b, int slot, int* len) { return heap_slot_tup(b, slot, len); }

// The null bits start at byte 2 of the packed row, after its first two bytes: column 10 is bit 2
// of byte 3. The caller must have checked that the column exists.
void set_null_bit(uint8_t* srow, int col, bool on) {
    uint8_t& byte = srow[2 + col / 8];
    if (on) byte = uint8_t(byte | (1u << (col % 8)));
    else byte = uint8_t(byte & ~(1u << (col % 8)));
}

}  // namespace

// Writes a partial update's values (entries of item 25 or 106 layout) into a tuple.
// Checked first: a column or value that does not fit leaves the tuple unchanged, false.
static bool heap_apply_cols(uint8_t* tup, int tup_len, const uint8_t* entries, int n, const uint8_t* values,
                            const uint8_t* end) {
    SRow* sr = reinterpret_cast<SRow*>(tup + HEAP_ROW_HEAD);
    int slen = tup_len - HEAP_ROW_HEAD;
    int cols = srow_col_count(sr, slen);
    if (cols < 0 || n < 0) return false;
    // Everything is checked before the first byte changes.
    const uint8_t* v = values;
    // An entry is 4 bytes, the column and then the value's length, with 0xFFFF for null. Values
    // lie packed in entry order, so v moves only past entries that carry bytes, and both passes
    // must step it alike.
    for (int i = 0; i < n; i++) {
        int col = int16_t(get_u16le(entries + 4 * i));
        int vl = get_u16le(entries + 4 * i + 2);
        if (col < 0 || col >= cols) return false;
        const uint8_t* d;
        int ext;
        if (srow_get_col(sr, slen, col, &d, &ext) < 0) return false;
        if (vl == 0xFFFF) continue;
        // The value is written in place, so it may be shorter than the column's stored space but
        // not longer, and it must end within the item.
        if (vl > ext || v + vl > end) return false;
        v += vl;
    }
    v = values;
    for (int i = 0; i < n; i++) {
        int col = int16_t(get_u16le(entries + 4 * i));
        int vl = get_u16le(entries + 4 * i + 2);
        const uint8_t* d;
        int ext;
        (void)srow_get_col(sr, slen, col, &d, &ext);
        if (vl == 0xFFFF) {
            set_null_bit(reinterpret_cast<uint8_t*>(sr), col, true);
            continue;
        }
        uint8_t* w = const_cast<uint8_t*>(d);
        // Clearing the whole space first keeps no tail of the old value: 3 bytes put into an
        // 8-byte space leave the last 5 as zeros.
        memset(w, 0, size_t(ext));
        memcpy(w, v, size_t(vl));
        v += vl;
        // The column may have been null before, and a value without this step would still read as
        // null.
        set_null_bit(reinterpret_cast<uint8_t*>(sr), col, false);
    }
    return true;
}

// --- writers
uint64_t xlog_reg_new_heap_blk(uint32_t sto, int16_t blk) {
    uint8_t it[XHEAP_BLK_SIZE] = {};
    // The change number stays 0 because redo_new_heap_blk formats the block without comparing
    // numbers.
    head(it, XC_HEAP_BLK, 0, sto, blk, 0);
    return reg_redo_item(it, sizeof it);
}
uint64_t xlog_reg_insert(uint64_t chg, uint32_t sto, int16_t blk, int16_t slot, const void* data, int len) {
    return put_tup_item(XC_HEAP_INSERT, chg, sto, blk, slot, data, len);
}
uint64_t xlog_reg_replace_tup(uint64_t chg, uint32_t sto, int16_t blk, int16_t slot, const void* data, int len) {
    return put_tup_item(XC_REPLACE_TUP, chg, sto, blk, slot, data, len);
}
// Logs only the columns marked changed, found by the same test in both passes; the first sizes the
// item, the second fills it. The undo address bi and writer tid go along because replay sets them
// in the tuple with the values.
uint64_t xlog_reg_part_update(uint64_t chg, uint64_t tid, uint32_t stmt, uint32_t sto, int16_t blk, int16_t slot,
                              uint64_t bi, Record* rec) {
    int n = 0, vbytes = 0;
    for (int i = 0; i < rec->n_cols; i++) {
        OMVar* c = &rec->cols[i];
        if (!(c->buf_word & VAR_COL_CHANGED)) continue;
        n++;
        if (!var_is_null(c)) vbytes += int(var_len(c));
    }
    // One 8-byte value and one null give 56 + 8 + 8 = 72 bytes: entries at 46 and 50, and the
    // value at 54.
    int total = 56 + 4 * n + vbytes;
    HeapItemBuf ib(total);
    uint8_t* it = ib.p;
    head(it, XC_PART_UPDATE, chg, sto, blk, slot);
    put_u64le(it + 24, bi);
    put_u64le(it + 32, tid);
    put_u32le(it + 40, stmt);
    put_u16le(it + 44, uint16_t(n));
    uint8_t* e = it + XPART_ENTRIES;
    uint8_t* v = e + 4 * n;
    for (int i = 0; i < rec->n_cols; i++) {
        OMVar* c = &rec->cols[i];
        if (!(c->buf_word & VAR_COL_CHANGED)) continue;
        // The column's position in the record is used as its position in the stored row.
        put_u16le(e, uint16_t(i));
        if (var_is_null(c)) {
            put_u16le(e + 2, 0xFFFF);
        } else {
            put_u16le(e + 2, uint16_t(var_len(c)));
            memcpy(v, var_data(c), var_len(c));
            v += var_len(c);
        }
        e += 4;
    }
    return heap_put_row_item(it, total, sto);
}
// The same item from undo-item entries (rollback of a partial update).
static uint64_t xlog_part_update_raw(uint64_t chg, uint64_t tid, uint32_t sto, int16_t blk, int16_t slot, uint64_t bi,
                                     const uint8_t* entries, int n, const uint8_t* values, int vbytes) {
    int total = 56 + 4 * n + vbytes;
    HeapItemBuf ib(total);
    uint8_t* it = ib.p;
    head(it, XC_PART_UPDATE, chg, sto, blk, slot);
    put_u64le(it + 24, bi);
    put_u64le(it + 32, tid);
    put_u16le(it + 44, uint16_t(n));
    // Undo entries have the same 4-byte form as redo entries, so they and the packed values are
    // copied unchanged.
    memcpy(it + XPART_ENTRIES, entries, size_t(4 * n));
    memcpy(it + XPART_ENTRIES + 4 * n, values, size_t(vbytes));
    return heap_put_row_item(it, total, sto);
}
// Replay takes the deleter from offset 24; redo_heap_mkdel does not read the statement number at
// 32.
uint64_t xlog_reg_heap_mkdel(uint64_t chg, uint32_t sto, int16_t blk, int16_t slot, uint64_t tid, uint32_t stmt) {
    uint8_t it[XHEAP_MKDEL_SIZE] = {};
    head(it, XC_HEAP_MKDEL, chg, sto, blk, slot);
    put_u64le(it + 24, tid);
    put_u32le(it + 32, stmt);
    return reg_redo_item(it, sizeof it);
}
// Here tid is the writer the row had before the deletion, which replay puts back, not the
// transaction being rolled back.
static uint64_t xlog_reg_heap_undel(uint64_t chg, uint32_t sto, int16_t blk, int16_t slot, uint64_t tid) {
    uint8_t it[XHEAP_UNDEL_SIZE] = {};
    head(it, XC_HEAP_UNDEL, chg, sto, blk, slot);
    put_u64le(it + 24, tid);
    return reg_redo_item(it, sizeof it);
}
// Carries the value itself and not a step, so the replayed result does not depend on what the row
// held before.
uint64_t xlog_reg_seq_val(uint64_t chg, uint32_t sto, int16_t blk, int16_t slot, int64_t value) {
    uint8_t it[XSEQ_VAL_SIZE] = {};
    head(it, XC_SEQ_VAL, chg, sto, blk, slot);
    put_u64le(it + 24, uint64_t(value));
    return reg_redo_item(it, sizeof it);
}

// Names no slots: replay finds them again by testing each deleted row's writer against the bound.
uint64_t xlog_reg_vacuum_blk(uint64_t chg, uint32_t sto, int16_t blk, uint64_t bound) {
    uint8_t it[XVACUUM_BLK_SIZE] = {};
    head(it, XC_VACUUM_BLK, chg, sto, blk, 0);
    put_u64le(it + 24, bound);
    return reg_redo_item(it, sizeof it);
}

// Lists the emptied slots one by one, with their number in the field where other items hold a
// slot. Three slots make an item of 24 + 6 = 30 bytes.
uint64_t xlog_reg_purge_slots(uint64_t chg, uint32_t sto, int16_t blk, const short* slots, int n) {
    const int len = XPURGE_SLOTS_HEAD + 2 * n;
    HeapItemBuf ib(len);
    uint8_t* it = ib.p;
    memset(it, 0, XPURGE_SLOTS_HEAD);
    head(it, XC_PURGE_SLOTS, chg, sto, blk, int16_t(n));
    for (int i = 0; i < n; i++) put_u16le(it + XPURGE_SLOTS_HEAD + 2 * i, uint16_t(slots[i]));
    return reg_redo_item(it, uint16_t(len));
}

// --- replay
static int redo_new_heap_blk(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    Store* s = find_store(get_u32le(it + 16));
    if (!s) return 0;
    int16_t blk = int16_t(get_u16le(it + 20));
    {
        HeapBuf b(heap_lock_blk(s, blk, BUF_LATCH_X, BUF_NEW_BLK));
        // Formatted whatever the block holds, without the change number test of replay; the items
        // that follow in the log fill it again.
        heap_format_blk(b.b->block, s->ENCRY_ID);
    }
    // Raised only, so that an item for an earlier block does not hide later blocks already
    // counted.
    if (s->HOT_BLK_NO < blk) s->HOT_BLK_NO = blk;
    store_mark_changed(s);
    if (!heap_store_tmp(s)) save_store_ctl(s, false, false);
    return 1;
}

static int redo_blk_link0(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    Store* s = find_store(get_u32le(it + 16));
    if (!s) return 0;
    HeapBuf b(heap_lock_blk(s, int16_t(get_u16le(it + 20)), BUF_LATCH_X, BUF_NEW_BLK));
    // The block takes the item's own change number, so items up to that number no longer apply to
    // it and later ones do.
    blk_format(b.b->block, BLK_HEAP, s->ENCRY_ID, get_u64le(it + 8), false);
    blk_set_next(b.b->block, int16_t(get_u16le(it + 24)));
    return 1;
}

static int redo_blk_link(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    return replay(item, [&](Block* b) { blk_set_next(b, int16_t(get_u16le(it + 24))); });
}

static int redo_insert(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    int slot = int16_t(get_u16le(it + 22));
    int n = get_u16le(it + 24);
    return replay(item, [&](Block* b) {
        // A block of another type is left as it is, though replay still gives it the item's change
        // number.
        if (blk_type(b) != BLK_HEAP) return;
        // a new last slot, or one that a purge emptied
        if (!heap_put_tup(b, slot, const_cast<uint8_t*>(it + XTUP_HEAD), n))
            reg_sys_trace("Row Error", "redo insert slot %d at %d", slot, blk_slot_count(b));
    });
}

static int redo_replace_tup(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    int slot = int16_t(get_u16le(it + 22));
    int n = get_u16le(it + 24);
    return replay(item, [&](Block* b) {
        // A slot outside the block is skipped silently.
        if (slot >= 0 && slot < blk_slot_count(b))
            blk_replace_nth_tup(b, slot, const_cast<uint8_t*>(it + XTUP_HEAD), short(n));
    });
}

static int redo_part_update(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    int n = int16_t(get_u16le(it + 44));
    if (n <= 0) return 0;
    int slot = int16_t(get_u16le(it + 22));
    return replay(item, [&](Block* b) {
        int len;
        uint8_t* t = live_tup(b, slot, &len);
        if (!t) return;
        const uint8_t* entries = it + XPART_ENTRIES;
        // The item's length is not carried: the values end within the item's data.
        const uint8_t* end = entries + 4 * n + 65535;
        // When an entry does not fit, the undo address and writer stay as they were too, so the
        // tuple never mixes old values with a new writer.
        if (!heap_apply_cols(t, len, entries, n, entries + 4 * n, end)) return;
        tup_set_bi(t, get_u64le(it + 24));
        tup_set_writer(t, get_u64le(it + 32));
    });
}

static int redo_heap_mkdel(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    int slot = int16_t(get_u16le(it + 22));
    return replay(item, [&](Block* b) {
        int len;
        uint8_t* t = live_tup(b, slot, &len);
        if (!t) return;
        // Only the mark and the writer change; the row's bytes stay, and copy_vi_row can still
        // show them to readers that do not see the deleter.
        t[HEAP_FLAGS_OFF] |= HEAP_DELETED;
        tup_set_writer(t, get_u64le(it + 24));
    });
}

static int redo_heap_undel(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    int slot = int16_t(get_u16le(it + 22));
    return replay(item, [&](Block* b) {
        int len;
        uint8_t* t = live_tup(b, slot, &len);
        if (!t) return;
        t[HEAP_FLAGS_OFF] = uint8_t(t[HEAP_FLAGS_OFF] & ~HEAP_DELETED);
        tup_set_writer(t, get_u64le(it + 24));
    });
}

// Writes a sequence row's current value in place; false when the column does not hold 8 bytes.
bool heap_put_seq_cur(uint8_t* t, int len, int64_t v) {
    const uint8_t* d;
    int ext;
    // The value goes over the existing space, so the tuple's length and the other columns do not
    // move; a column with under 8 bytes is refused before anything is written.
    if (srow_get_col(reinterpret_cast<SRow*>(t + HEAP_ROW_HEAD), len - HEAP_ROW_HEAD, SEQ_COL_CUR, &d, &ext) < 0 ||
        ext < 8)
        return false;
    memcpy(const_cast<uint8_t*>(d), &v, 8);
    // Without this, a column that was null would go on reading as null despite its new bytes.
    set_null_bit(t + HEAP_ROW_HEAD, SEQ_COL_CUR, false);
    return true;
}

static int redo_set_seq_val(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    int slot = int16_t(get_u16le(it + 22));
    return replay(item, [&](Block* b) {
        int len;
        uint8_t* t = live_tup(b, slot, &len);
        if (t) heap_put_seq_cur(t, len, int64_t(get_u64le(it + 24)));
    });
}

static int redo_vacuum_blk(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    uint64_t bound = get_u64le(it + 24);
    return replay(item, [&](Block* b) {
        for (int i = 0; i < blk_slot_count(b); i++) {
            int len;
            uint8_t* t = live_tup(b, i, &len);
            // The bound itself is excluded: with bound 500, a row deleted by 499 is removed and
            // one deleted by 500 stays.
            if (t && tup_deleted(t) && tup_tid(t) < bound) blk_delete_nth_tup(b, i);
        }
    });
}

static int redo_purge_slots(const void* item) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    int n = get_u16le(it + 22);
    return replay(item, [&](Block* b) {
        for (int i = 0; i < n; i++) {
            int slot = int16_t(get_u16le(it + XPURGE_SLOTS_HEAD + 2 * i));
            // Slots that are out of range or already emptied are passed over, so a tuple is not
            // deleted twice.
            if (slot >= 0 && slot < blk_slot_count(b) && !(blk_slot(b, slot) & SLOT_DELETED))
                blk_delete_nth_tup(b, slot);
        }
    });
}

// --- rollback
namespace {

struct UndoTarget {
    Store* s = nullptr;
    int16_t blk = 0, slot = 0;
};

// The store and place of an undo item's row; false when nothing is to be done.
bool undo_target(uint64_t addr, UndoTarget* t) {
    // The address packs store, block and slot from the top: 0x0000000700050003 is store 7, block
    // 5, slot 3.
    t->s = find_store(uint32_t(addr >> 32));
    t->blk = int16_t(uint16_t(addr >> 16));
    t->slot = int16_t(uint16_t(addr));
    if (!t->s || store_state(t->s) == STORE_DROPPED) return false;
    // A block above HOT_BLK_NO is outside the blocks the store has in use, so it is not latched
    // and the item is done.
    return t->blk >= 0 && t->blk <= t->s->HOT_BLK_NO;
}

}  // namespace

// Turns the inserted row into one deleted by transaction 1. In the appliers here true means the
// item is dealt with, even if nothing had to change, and false means its contents do not hold
// together.
static bool undo_heap_insert(const void* item, int len) {
    (void)len;
    const uint8_t* it = static_cast<const uint8_t*>(item);
    UndoTarget u;
    if (!undo_target(get_u64le(it + 36), &u)) return true;
    uint64_t tid = undo_item_tid(it);
    HeapBuf b(heap_lock_blk(u.s, u.blk, BUF_LATCH_X));
    int sl;
    uint8_t* t = heap_slot_tup(b.b->block, u.slot, &sl);
    if (!t || tup_tid(t) != tid) return true;  // the insert never reached the block, or is undone
    {
        // The mutex spans the new number, the redo item and the block change, so they stay
        // together in order. It ends with this scope, before heap_drop_rolled_back, while the
        // block latch stays held.
        MutexGuard m(heap_page_mutex(u.s));
        uint64_t lsn = heap_next_lsn(u.s);
        if (!heap_store_tmp(u.s)) buff_changed(b.b, xlog_reg_heap_mkdel(lsn, u.s->STORE_NO, u.blk, u.slot, 1, 0));
        blk_set_change_no(b.b->block, lsn);
        // Writer 1 is visible to every reader, so together with the delete mark it hides the row
        // from all of them at once.
        tup_set_writer(t, 1);
        t[HEAP_FLAGS_OFF] |= HEAP_DELETED;
    }
    // A long row goes now, head and pieces, while the head's latch keeps every reader out:
    // its chain is whole here (an insert writes its pieces before its head), whereas a
    // later purge could not tell it from a chain that an older failure had cut short.
    heap_drop_rolled_back(u.s, b.b, u.blk, u.slot);
    return true;
}

// Puts the whole earlier row image, whose length is at 44 and whose bytes start at 46, back over
// the current one. A len of 0 means the length is not known, and then the checks against it are
// skipped.
static bool undo_heap_replace(const void* item, int len) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    UndoTarget u;
    if (!undo_target(get_u64le(it + 36), &u)) return true;
    if (len && len < 46) return false;
    int n = get_u16le(it + 44);
    if (n < HEAP_ROW_HEAD + 2 || (len && 46 + n > len)) return false;
    uint64_t tid = undo_item_tid(it);
    HeapBuf b(heap_lock_blk(u.s, u.blk, BUF_LATCH_X));
    Block* bk = b.b->block;
    int S;
    uint8_t* t = heap_slot_tup(bk, u.slot, &S);
    if (!t || tup_tid(t) != tid) return true;
    bool K = tup_continued(t);
    // A continued slot gives up its last bytes to the address of the next piece. With 8 address
    // bytes, a slot of 108 takes 100 bytes of a 300-byte image and the other 200 go to the pieces.
    int room = K ? S - HEAP_ADDR_SIZE : S;
    // The image in a buffer of our own: its continued bit follows the slot's.
    HeapItemBuf img(n + HEAP_ADDR_SIZE);
    memcpy(img.p, it + 46, size_t(n));
    if (K) img.p[HEAP_FLAGS_OFF] |= HEAP_CONTINUED;
    else img.p[HEAP_FLAGS_OFF] = uint8_t(img.p[HEAP_FLAGS_OFF] & ~HEAP_CONTINUED);
    int in_slot = n;
    if (n > room) {
        // A slot without pieces has nowhere to put the excess, so this raises before anything is
        // changed.
        if (!K) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        uint64_t addr = get_u64le(t + S - HEAP_ADDR_SIZE);
        // Store number 0 in a piece address means the row's own store; another number is looked
        // up, since pieces may lie in a different store.
        Store* c = piece_sto(addr) == 0 || piece_sto(addr) == u.s->STORE_NO ? u.s : find_store(piece_sto(addr));
        if (!c) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        Buffer* first = heap_lock_blk(c, piece_blk(addr), BUF_LATCH_X);
        // The pieces are rewritten before the mutex is taken for the head, and the head's latch is
        // held across both steps.
        replace_ov(u.s, b.b, first, (long long)addr, reinterpret_cast<char*>(img.p + room), n - room, false);
        in_slot = room;
    }
    MutexGuard m(heap_page_mutex(u.s));
    uint64_t lsn = heap_next_lsn(u.s);
    // The item holds only the part kept in the slot, with its continued bit already set to suit,
    // so replay can put it in as it is.
    if (!heap_store_tmp(u.s))
        buff_changed(b.b, xlog_reg_replace_tup(lsn, u.s->STORE_NO, u.blk, u.slot, img.p, in_slot));
    blk_set_change_no(bk, lsn);
    blk_replace_nth_tup(bk, u.slot, img.p, short(in_slot));
    return true;
}

// Writes the old column values back in place, then the undo address and writer the row had before
// the update, which makes the previous version current again.
static bool undo_heap_part_update(const void* item, int len) {
    const uint8_t* it = static_cast<const uint8_t*>(item);
    UndoTarget u;
    if (!undo_target(get_u64le(it + 36), &u)) return true;
    if (len && len < UPART_ENTRIES) return false;
    int n = int16_t(get_u16le(it + 60));
    if (n < 0 || (len && UPART_ENTRIES + 4 * n > len)) return false;
    const uint8_t* entries = it + UPART_ENTRIES;
    const uint8_t* values = entries + 4 * n;
    // With an unknown length the values are bounded by the most a 16-bit length can describe.
    const uint8_t* end = len ? it + len : values + 65535;
    uint64_t tid = undo_item_tid(it);
    HeapBuf b(heap_lock_blk(u.s, u.blk, BUF_LATCH_X));
    Block* bk = b.b->block;
    int S;
    uint8_t* t = heap_slot_tup(bk, u.slot, &S);
    if (!t || tup_tid(t) != tid) return true;
    // Sums the value bytes for the size of the redo item; a null entry has the length mark 0xFFFF
    // but no bytes.
    int vbytes = 0;
    for (int i = 0; i < n; i++) {
        int vl = get_u16le(entries + 4 * i + 2);
        if (vl != 0xFFFF) vbytes += vl;
    }
    // Checked first, so a damaged item changes nothing.
    HeapItemBuf probe(S);
    memcpy(probe.p, t, size_t(S));
    if (!heap_apply_cols(probe.p, S, entries, n, values, end)) return false;
    uint64_t old_bi = get_u64le(it + 44), old_tid = get_u64le(it + 52);
    MutexGuard m(heap_page_mutex(u.s));
    uint64_t lsn = heap_next_lsn(u.s);
    if (!heap_store_tmp(u.s))
        buff_changed(
            b.b, xlog_part_update_raw(lsn, old_tid, u.s->STORE_NO, u.blk, u.slot, old_bi, entries, n, values, vbytes));
    blk_set_change_no(bk, lsn);
    // Cannot fail now: the same entries were just applied to an identical copy under the same
    // latch.
    heap_apply_cols(t, S, entries, n, values, end);
    tup_set_bi(t, old_bi);
    tup_set_writer(t, old_tid);
    return true;
}

static bool undo_heap_delete(const void* item, int len) {
    (void)len;
    const uint8_t* it = static_cast<const uint8_t*>(item);
    // In a delete's undo item the row address is at 44, and offset 36, where the other undo items
    // keep it, holds the previous writer.
    uint64_t addr = get_u64le(it + 44);
    int16_t slot = int16_t(uint16_t(addr));
    if (slot < 0) {
        reg_sys_trace("undo_heap_delete", "rowno=%d\r\n", int(slot));
        return true;
    }
    UndoTarget u;
    if (!undo_target(addr, &u)) return true;
    uint64_t tid = undo_item_tid(it);
    HeapBuf b(heap_lock_blk(u.s, u.blk, BUF_LATCH_X));
    Block* bk = b.b->block;
    int S;
    uint8_t* t = heap_slot_tup(bk, u.slot, &S);
    // The delete mark is tested as well as the writer because the transaction may have changed the
    // row before deleting it. The restored writer is then the same id, and the writer alone would
    // not show that the deletion is already undone.
    if (!t || !tup_deleted(t) || tup_tid(t) != tid) return true;
    uint64_t old_tid = get_u64le(it + 36), old_bi = get_u64le(it + 52);
    MutexGuard m(heap_page_mutex(u.s));
    uint64_t lsn = heap_next_lsn(u.s);
    // The redo item names the previous writer, so replay of the rollback gives the row back to it.
    if (!heap_store_tmp(u.s)) buff_changed(b.b, xlog_reg_heap_undel(lsn, u.s->STORE_NO, u.blk, u.slot, old_tid));
    blk_set_change_no(bk, lsn);
    tup_set_writer(t, old_tid);
    tup_set_bi(t, old_bi);
    t[HEAP_FLAGS_OFF] = uint8_t(t[HEAP_FLAGS_OFF] & ~HEAP_DELETED);
    return true;
}

// Joins each item code to its applier, including those for overflow pieces that are defined
// outside this file. A new redo or undo code needs an entry here as well as its writer.
void reg_heap_appliers() {
    static const struct {
        uint16_t code;
        RedoApplier fn;
    } redo[] = {
        {XC_HEAP_BLK, redo_new_heap_blk},   {XC_BLK_LINK0, redo_blk_link0},   {XC_BLK_LINK, redo_blk_link},
        {XC_HEAP_INSERT, redo_insert},      {XC_INSERT_OV, redo_insert_ov},   {XC_REPLACE_TUP, redo_replace_tup},
        {XC_PART_UPDATE, redo_part_update}, {XC_HEAP_MKDEL, redo_heap_mkdel}, {XC_REPLACE_OV, redo_replace_ov},
        {XC_HEAP_UNDEL, redo_heap_undel},   {XC_SEQ_VAL, redo_set_seq_val},   {XC_INIT_OV, redo_init_ov_store},
        {XC_APPEND_OV, redo_append_ov},     {XC_DEL_OV, redo_del_ov},         {XC_FREE_OV_BLK, redo_free_ov_blk},
        {XC_VACUUM_BLK, redo_vacuum_blk},   {XC_PURGE_SLOTS, redo_purge_slots},
    };
    for (const auto& e : redo) redo_register_applier(e.code, e.fn);
    undo_register_applier(UNDO_HEAP_INSERT, undo_heap_insert);
    undo_register_applier(UNDO_HEAP_REPLACE, undo_heap_replace);
    undo_register_applier(UNDO_PART_UPDATE, undo_heap_part_update);
    undo_register_applier(UNDO_HEAP_DEL, undo_heap_delete);
}
