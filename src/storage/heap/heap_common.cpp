// heap_common.cpp: what every heap operation shares: tuple lengths, finding a tuple in a
// slot, latching and formatting heap blocks, the store's change number, and the undo
// writers of the heap (through one pointer, so that tests can make an undo write fail).
#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_test_hooks.h"
#include "storage/store/store.h"
#include "txn/recovery/checkpoint.h"
#include "txn/trans.h"
#include "txn/undo/undo.h"
#include "types/composite/composite.h"
#include "types/value.h"

uint64_t (*heap_undo_write)(UndoLog* log, const void* item, int len) = write_undo_item;

int heap_tup_len(const uint8_t* t, int avail) {
    if (avail < HEAP_ROW_HEAD + 2) return ROW_CORRUPT;
    const uint8_t* p = t + HEAP_ROW_HEAD;
    if (p[0] & SROW_COMPRESSED) {
        if (avail < 22) return ROW_CORRUPT;
        return ZROW_HEAD + get_u16be(t + 20);
    }
    int n = p[1] << 2 | p[0] >> 6;
    int w = (p[0] & SROW_WIDE) ? 2 : 1;
    int nb = (n + 7) / 8;
    int H = 2 + nb + n * w;
    if (HEAP_ROW_HEAD + H > avail) return ROW_CORRUPT;
    const uint8_t* e = p + 2 + nb;
    int D = n == 0 ? 0 : w == 2 ? get_u16be(e) : e[0];
    return HEAP_ROW_HEAD + H + D;
}

int heap_tup_room(const uint8_t* t, int len) {
    const uint8_t* p = t + HEAP_ROW_HEAD;
    int n = p[1] << 2 | p[0] >> 6;
    int min = (n + 7) / 8 + 32;
    return len > min ? len : min;
}

int heap_row_head_len(const uint8_t* r) {
    const uint8_t* p = r + HEAP_ROW_HEAD;
    if (p[0] & SROW_COMPRESSED) return ZROW_HEAD;
    int n = p[1] << 2 | p[0] >> 6;
    int w = (p[0] & SROW_WIDE) ? 2 : 1;
    return HEAP_ROW_HEAD + 2 + (n + 7) / 8 + n * w;
}

uint8_t* heap_slot_tup(Block* b, int slot, int* out_len) {
    // The scans call this once a row: the slot count and entry are read in line (the same
    // bytes blk_slot_count and blk_slot read).
    const uint8_t* raw = b->bytes;
    if (slot < 0 || slot >= int(get_u16le(raw + BLK_OFF_SLOTS))) return nullptr;
    uint32_t e = get_u32le(raw + g_blk_size - 4 * (slot + 1));
    if (e & SLOT_NOT_ORDINARY) return nullptr;
    int off = slot_off(e), len = slot_len(e);
    if (off < BLK_HEADER_SIZE || off + len > g_blk_size || len < HEAP_ROW_HEAD + 2) return nullptr;
    if (out_len) *out_len = len;
    return reinterpret_cast<uint8_t*>(b) + off;
}

int heap_blks_per_chunk() { return g_chunk_size / g_blk_size; }
int heap_space_blk(const Store* s, int blk) { return s->CHUNK_NO * heap_blks_per_chunk() + blk; }

Buffer* heap_lock_blk(Store* s, int blk, int mode, int flags) {
    Buffer* b = nullptr;
    if (blk >= 0 && blk < heap_blks_per_chunk()) b = lock_space_buff(s->SPACE_ID, heap_space_blk(s, blk), mode, flags);
    if (!b) {
        report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
        om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    }
    // Every read of a row takes its block shared: a proxy whose snapshot may see rows this
    // store's copy removed is refused here. Asked under the latch, so a removal noted
    // while its block was held is seen by every reader latching the block after it.
    if (mode == BUF_LATCH_S && __atomic_load_n(&heap_removal_recs, __ATOMIC_RELAXED)) {
        try {
            heap_refuse_stale_proxy(s);
        } catch (...) {
            unlock_buff(b, 1, false);
            throw;
        }
    }
    return b;
}

void heap_format_blk(Block* b, int encry) {
    blk_format(b, BLK_HEAP, encry, 0, false);
    blk_set_next(b, -2);
}

Buffer* heap_new_blk(Store* s, int blk) {
    Buffer* buf = heap_lock_blk(s, blk, BUF_LATCH_X, BUF_NEW_BLK);
    if (blk == 0) {
        heap_reuse_forget(s);
        heap_removal_forget(s);
    }
    if (blk == heap_blks_per_chunk() - 1) heap_reuse_last_blk(s);
    heap_format_blk(buf->block, s->ENCRY_ID);
    // atomic: scans read the end block without the insert mutex (USeqScan::begin)
    __atomic_store_n(&s->HOT_BLK_NO, int16_t(blk), __ATOMIC_RELEASE);
    if (!heap_store_tmp(s)) {
        // The record is not written through: the item logged here brings the hot block
        // back on replay, and the checkpoint writes the record before its position passes
        // that item (two synchronous flushes per new block were most of a bulk insert's
        // time). The record's block is latched only after the item is logged, so the
        // checkpoint is held at this position until the record is in its buffer.
        CommitInFlight hold;
        uint64_t pos = xlog_reg_new_heap_blk(s->STORE_NO, int16_t(blk));
        buff_changed(buf, pos);
        save_store_ctl1(s, pos, false);
    }
    return buf;
}

// atomic, as B-tree page changes raise it outside the mutex and records read it
uint64_t heap_next_lsn(Store* s) { return store_next_lsn(s); }

TransCtl* heap_trans() {
    TransCtl* t = _curr_thd ? _curr_thd->trans : nullptr;
    if (!t) om_raise2(ERR_LVL_SYSEX, ERR_NO_SUPPORT);
    return t;
}

namespace {
uint64_t put_undo(uint8_t* item, int len) {
    TransCtl* t = heap_trans();
    MutexGuard g(trans_op_mutex(t));
    put_u64le(item + 16, t->last_undo_pos);
    uint64_t pos = heap_undo_write(&t->undo_log, item, len);
    t->last_undo_pos = pos;
    return pos;
}
}  // namespace

uint64_t undo_reg_heap_insert(uint64_t row_addr, uint32_t stmt) {
    uint8_t item[UNDO_HEAP_INSERT_SIZE] = {};
    undo_item_head(item, UNDO_HEAP_INSERT, 0, heap_trans()->trans_id, int32_t(stmt));
    put_u64le(item + 36, row_addr);
    return put_undo(item, sizeof item);
}

uint64_t undo_reg_heap_replace(uint64_t row_addr, const uint8_t* old, int old_len, uint32_t stmt) {
    int len = old_len + 52;
    HeapItemBuf ib(len);
    uint8_t* item = ib.p;
    undo_item_head(item, UNDO_HEAP_REPLACE, 0, heap_trans()->trans_id, int32_t(stmt));
    put_u64le(item + 36, row_addr);
    put_u16le(item + 44, uint16_t(old_len));
    memcpy(item + 46, old, size_t(old_len));
    return put_undo(item, len);
}

uint64_t undo_reg_part_update(uint64_t row_addr, const uint8_t* old, int old_len, Record* rec, uint32_t stmt) {
    // Entries and old values of the changed columns, in column order.
    const SRow* sr = reinterpret_cast<const SRow*>(old + HEAP_ROW_HEAD);
    int slen = old_len - HEAP_ROW_HEAD;
    int n = 0, vbytes = 0;
    for (int i = 0; i < rec->n_cols; i++) {
        if (!(rec->cols[i].buf_word & VAR_COL_CHANGED)) continue;
        const uint8_t* d;
        int cl;
        int r = srow_get_col(sr, slen, i, &d, &cl);
        if (r < 0) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        n++;
        if (r > 0) vbytes += cl;
    }
    int len = 72 + 4 * n + vbytes;
    HeapItemBuf ib(len);
    uint8_t* item = ib.p;
    undo_item_head(item, UNDO_PART_UPDATE, 0, heap_trans()->trans_id, int32_t(stmt));
    put_u64le(item + 36, row_addr);
    put_u64le(item + 44, tup_bi(old));
    put_u64le(item + 52, tup_tid(old));
    put_u16le(item + 60, uint16_t(n));
    uint8_t* e = item + 62;
    uint8_t* v = e + 4 * n;
    for (int i = 0; i < rec->n_cols; i++) {
        if (!(rec->cols[i].buf_word & VAR_COL_CHANGED)) continue;
        const uint8_t* d;
        int cl;
        int r = srow_get_col(sr, slen, i, &d, &cl);
        put_u16le(e, uint16_t(i));
        put_u16le(e + 2, r > 0 ? uint16_t(cl) : uint16_t(0xFFFF));
        e += 4;
        if (r > 0) {
            memcpy(v, d, size_t(cl));
            v += cl;
        }
    }
    return put_undo(item, len);
}

uint64_t undo_reg_heap_del(uint64_t row_addr, uint64_t old_tid, uint64_t old_bi, uint32_t stmt) {
    uint8_t item[UNDO_HEAP_DEL_SIZE] = {};
    undo_item_head(item, UNDO_HEAP_DEL, 0, heap_trans()->trans_id, int32_t(stmt));
    put_u64le(item + 36, old_tid);
    put_u64le(item + 44, row_addr);
    put_u64le(item + 52, old_bi);
    return put_undo(item, sizeof item);
}

HeapItemBuf::HeapItemBuf(int len) {
    p = len <= int(sizeof stack) ? stack : static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(len)));
    memset(p, 0, size_t(len));
}
HeapItemBuf::~HeapItemBuf() {
    if (p != stack) mc_free(p);
}

void HeapBuf::release() {
    if (b) unlock_buff(b, 1, true);
    b = nullptr;
}

StoreLock2::StoreLock2(uint32_t sto) : id(STORE_LOCK2_CLASS | sto) { lock_brief(id, LOCK_X); }
void StoreLock2::release() {
    if (held) unlock(id, LOCK_X);
    held = false;
}
