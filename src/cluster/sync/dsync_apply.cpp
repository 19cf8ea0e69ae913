// dsync_apply.cpp: the appliers of heap row changes (codes 6 to 10, 16, 17, 57), store
// control records (3), block images (4) and sequence values (18) on this node's copy.
// Each reads its payload bounded by the message (ERR_COPY_IDX_REC_EMPTY at level 7 when it is short or does not
// hold together), joins the writer's transaction where the change carries one, finds
// the copy and calls the replay operation of the heap or the store.
#include <string.h>

#include <vector>

#include "cluster/sync/dsync_line.h"
#include "cluster/sync/dsync_msg.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "storage/block/block.h"
#include "storage/block/row.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"
#include "txn/trans/trans_hdr.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

// A row image of n bytes in the message whose own header gives at most n bytes.
Row* row_in(SyncReader& r, int n, int spare = 0) {
    uint8_t* p = const_cast<uint8_t*>(r.take(n));
    int body = n - spare;
    if (body < HEAP_ROW_HEAD) sync_bad_msg();
    int l = heap_tup_len(p, body);
    if (l <= 0 || l > body) sync_bad_msg();
    return reinterpret_cast<Row*>(p);
}

// The bytes of an overflow piece (null for 0 bytes); a piece never exceeds a block.
void* piece_in(SyncReader& r, int n) {
    if (n > g_blk_size) sync_bad_msg();
    return const_cast<uint8_t*>(r.take(n));
}

// The frame of the transactional heap codes: header, join, block and slot.
struct RowMsg {
    SyncReader r;
    TransHdr h;
    short blk, slot;
    explicit RowMsg(MsgSync* m) : r(m) {
        h = r.trans_hdr();
        sync_join_trans(h);
        blk = r.i16();
        slot = r.i16();
    }
};

// The end of every row applier: back in the line's own transaction, acknowledged.
void row_done(MsgSync* m) {
    sync_leave_trans();
    sync_ack(m);
}

void _sync_heap_insert(MsgSync* m) {
    RowMsg x(m);
    int flags = x.r.u16(), n = x.r.u16();
    Row* row = row_in(x.r, n);
    if (Store* s = sync_row_copy(m)) on_sync_insert_heap(s, x.blk, x.slot, row, n, x.h.cmd_id, flags);
    row_done(m);
}

void _sync_heap_insert_ov(MsgSync* m) {
    RowMsg x(m);
    int n = x.r.u16();
    void* piece = piece_in(x.r, n);
    if (Store* s = sync_row_copy(m)) on_sync_insert_heap_ov(s, x.blk, x.slot, piece, n);
    row_done(m);
}

// The partial record of an update: c zeroed cells, the sent ones marked changed; values
// above 8 bytes point into the message.
Record* update_record(SyncReader& r) {
    int c = r.u16(), k = r.u16();
    if (c > INT16_MAX) sync_bad_msg();
    auto* rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(c)));
    rec->kind = RECORD_KIND;
    rec->n_cols = int16_t(c);
    for (int i = 0; i < k; i++) {
        int col = r.u16();
        int kind = r.u8();
        if (col >= c || kind > 1) {
            mc_free(rec);
            sync_bad_msg();
        }
        OMVar* v = &rec->cols[col];
        *v = OMVar{};
        v->buf_word = VAR_COL_CHANGED;
        uint32_t len = r.u16();
        if (kind == 1) {
            v->len_word = len;  // NULL, with the length bits the writer's cell had
            continue;
        }
        const uint8_t* p = r.take(int(len));
        if (len <= 8) {
            if (len) memcpy(v->val.b, p, len);
            v->len_word = len | VAR_NOTNULL;
        } else {
            v->len_word = len | VAR_NOTNULL | VAR_INDIRECT;
            v->val.ptr = const_cast<uint8_t*>(p);
        }
    }
    return rec;
}

void _sync_heap_update(MsgSync* m) {
    RowMsg x(m);
    int flags = x.r.u16();
    Record* rec = update_record(x.r);
    struct Free {
        Record* r;
        ~Free() { mc_free(r); }
    } f{rec};
    if (Store* s = sync_row_copy(m)) on_sync_part_update(s, x.blk, x.slot, rec, x.h.cmd_id, flags);
    row_done(m);
}

void _sync_heap_replace(MsgSync* m) {
    RowMsg x(m);
    int flags = x.r.u16(), n = x.r.u16();
    // the row and the 8 bytes that followed it in the writer's buffer
    Row* row = row_in(x.r, n, 8);
    if (Store* s = sync_row_copy(m)) on_sync_replace_row(s, x.blk, x.slot, row, n - 8, x.h.cmd_id, flags);
    row_done(m);
}

void _sync_heap_delete(MsgSync* m) {
    RowMsg x(m);
    int flags = x.r.u16();
    if (Store* s = sync_row_copy(m)) on_sync_delete_heap_row(s, x.blk, x.slot, x.h.cmd_id, flags);
    row_done(m);
}

// Codes 16 and 17: block, slot, flags i32, n and the bytes; no transaction.
struct ImportMsg {
    SyncReader r;
    short blk, slot;
    int flags, n;
    explicit ImportMsg(MsgSync* m) : r(m) {
        blk = r.i16();
        slot = r.i16();
        flags = r.i32();
        n = r.u16();
    }
};

void _sync_heap_import(MsgSync* m) {
    ImportMsg x(m);
    Row* row = row_in(x.r, x.n);
    if (Store* s = sync_row_copy(m)) on_sync_import_heap(s, x.blk, x.slot, row, x.n, x.flags);
    sync_ack(m);
}

void _sync_heap_import_ov(MsgSync* m) {
    ImportMsg x(m);
    void* piece = piece_in(x.r, x.n);
    if (Store* s = sync_row_copy(m)) on_sync_import_heap_ov(s, x.blk, x.slot, piece, x.n, x.flags);
    sync_ack(m);
}

void _sync_store_ctl(MsgSync* m) {
    SyncReader r(m);
    int16_t root = r.i16(), hot = r.i16();
    uint32_t rows = r.u32(), dels = r.u32();
    uint64_t lsn = r.u64();
    Store* s = sync_named_copy(m);
    if (!s) return;
    // a failed copy takes the counters as well
    s->ROOT_BLK_NO = root;
    s->HOT_BLK_NO = hot;
    s->ROW_NUM = int32_t(rows);
    s->DEL_NUM = int32_t(dels);
    s->LSN = lsn;
    save_store_ctl(s, true, false);
}

[[noreturn]] void bad_block(Store* s, int blk) {
    report_store_error(int64_t(s->GSTO_NO), int(s->STORE_NO), int16_t(ERR_BLK_ERROR));
    om_raise(ERR_LVL_SYSEX, ERR_BLK_ERROR, my_node_id, int(s->STORE_NO), blk);
    __builtin_unreachable();
}

void _sync_block_data(MsgSync* m) {
    SyncReader r(m);
    int16_t blk = r.i16();
    bool redo = r.u8() != 0;
    int n = r.u16();
    const uint8_t* image = r.take(n);
    Store* s = sync_named_copy(m);
    if (!s) return;
    // both ends must run with one block size: an image of another size is refused
    if (n != g_blk_size) sync_bad_msg();
    int per_chunk = g_chunk_size / g_blk_size;
    if (blk < 0 || blk >= per_chunk) bad_block(s, blk);
    Buffer* b = lock_space_buff(s->SPACE_ID, s->CHUNK_NO * per_chunk + blk, BUF_LATCH_X, BUF_NEW_BLK | BUF_NO_CHECK);
    if (!b) bad_block(s, blk);
    memcpy(b->block, image, size_t(g_blk_size));
    // the copy must not see the writer's transactions in the copied rows; the image it
    // logs is the one it keeps
    dsync_apply_ops->reset_rows_trans(s, blk, reinterpret_cast<Block*>(b->block));
    if (redo) {
        // the page is not written before the log holds its image
        uint64_t pos = xlog_reg_copy_blk(s->STORE_NO, blk, reinterpret_cast<Block*>(b->block));
        if (pos > b->xpos) b->xpos = pos;
    }
    unlock_buff(b, 1, true);
    if (blk > s->HOT_BLK_NO) {
        s->HOT_BLK_NO = blk;
        save_store_ctl(s, true, false);
    }
}

// Code 57: block, kind (1 pieces, 0 rows), n and the n slots the major's purge removed;
// no transaction, never acknowledged.
void _sync_heap_purge(MsgSync* m) {
    SyncReader r(m);
    int16_t blk = r.i16();
    int kind = r.u16(), n = r.u16();
    if (kind > 1 || n > g_blk_size / BLK_SLOT_SIZE) sync_bad_msg();
    std::vector<short> slots(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) slots[size_t(i)] = r.i16();
    if (Store* s = sync_row_copy(m)) on_sync_purge_heap(s, blk, kind == 1, slots.data(), n);
}

void _sync_set_seq_val(MsgSync* m) {
    SyncReader r(m);
    int16_t blk = r.i16(), slot = r.i16();
    int64_t value = int64_t(r.u64());
    Store* s = sync_named_copy(m);
    if (s && store_state(s) == STORE_COPY) on_sync_set_seq_val(s, blk, slot, value);
}

}  // namespace

void install_dsync_appliers() {
    dsync_set_applier(SYNC_STORE_CTL, _sync_store_ctl);
    dsync_set_applier(SYNC_BLOCK_DATA, _sync_block_data);
    dsync_set_applier(SYNC_CODE_HEAP_INSERT, _sync_heap_insert);
    dsync_set_applier(SYNC_CODE_HEAP_INSERT_OV, _sync_heap_insert_ov);
    dsync_set_applier(SYNC_CODE_HEAP_UPDATE, _sync_heap_update);
    dsync_set_applier(SYNC_CODE_HEAP_REPLACE, _sync_heap_replace);
    dsync_set_applier(SYNC_CODE_HEAP_DELETE, _sync_heap_delete);
    dsync_set_applier(SYNC_CODE_HEAP_IMPORT, _sync_heap_import);
    dsync_set_applier(SYNC_CODE_HEAP_IMPORT_OV, _sync_heap_import_ov);
    dsync_set_applier(SYNC_CODE_SEQ_VAL, _sync_set_seq_val);
    dsync_set_applier(SYNC_CODE_HEAP_PURGE, _sync_heap_purge);
}
