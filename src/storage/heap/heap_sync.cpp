// heap_sync.cpp: the heap's replica-sync senders and the appliers that repeat a change
// on a copy of the store (copy state 2): the same block and slot, the copy's own redo
// and, where the operation has them, undo items, in the writer's transaction.
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_test_hooks.h"
#include "storage/heap/ov_store.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"
#include "txn/ctl_var.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"
#include "types/composite/composite.h"

void (*sync_capture_hook)(const SyncMsg* msg) = nullptr;
int heap_copy_purge_wait_ms = 10000;

void sync_put_u8(SyncOut* o, uint8_t v) { sync_send_ops->put(o, &v, 1); }
void sync_put_u16(SyncOut* o, uint16_t v) {
    uint8_t b[2];
    put_u16le(b, v);
    sync_send_ops->put(o, b, 2);
}
void sync_put_u32(SyncOut* o, uint32_t v) {
    uint8_t b[4];
    put_u32le(b, v);
    sync_send_ops->put(o, b, 4);
}
void sync_put_u64(SyncOut* o, uint64_t v) {
    uint8_t b[8];
    put_u64le(b, v);
    sync_send_ops->put(o, b, 8);
}

void sync_put_trans_hdr(SyncOut* o) {
    TransCtl* t = _curr_thd ? _curr_thd->trans : nullptr;
    TransHdr h{};
    if (t) h = trans_hdr_root_form(t, true);
    // field by field: a header may straddle two buffers, a field never does
    sync_put_u64(o, h.trans_id);
    sync_put_u64(o, h.outer_id);
    sync_put_u16(o, h.node);
    sync_put_u16(o, uint16_t(h.sp_level));
    sync_put_u32(o, h.cmd_id);
    sync_put_u16(o, uint16_t(h.iso_level));
    sync_put_u8(o, h.defer_begin);
    sync_put_u8(o, h.read_only_cmd);
}

namespace {

// What a test captures of a change, before it is sent.
void capture(Store* s, SyncMsg& m) {
    if (!sync_capture_hook) return;
    TransCtl* t = _curr_thd ? _curr_thd->trans : nullptr;
    m.sto_no = s->STORE_NO;
    m.tid = t ? t->trans_id : 0;
    m.stmt = t ? t->cmd_id : 0;
    sync_capture_hook(&m);
}

// The start of the transactional heap payloads: the writer's transaction, block and slot.
SyncOut* begin_row(Store* s, int code, int mode, short blk, short slot) {
    SyncOut* o = sync_send_ops->begin(s, code, mode);
    if (!o) return nullptr;
    if (mode & SYNC_TRANS) sync_put_trans_hdr(o);
    sync_put_u16(o, uint16_t(blk));
    sync_put_u16(o, uint16_t(slot));
    return o;
}

// An imported row or piece: no transaction, never acknowledged.
void send_import(Store* s, int code, short blk, short slot, const void* data, int len, int flags) {
    SyncOut* o = begin_row(s, code, 0, blk, slot);
    if (!o) return;
    sync_put_u32(o, uint32_t(flags));
    sync_put_u16(o, uint16_t(len));
    sync_put_raw(o, data, len);
    sync_send_ops->end(o);
}

SyncMsg msg(int kind, short blk, short slot, const void* data, int len, int flags) {
    SyncMsg m{};
    m.kind = kind;
    m.blk = blk;
    m.slot = slot;
    m.data = data;
    m.len = len;
    m.flags = flags;
    return m;
}

bool is_copy(const Store* s) { return store_state(s) == STORE_COPY; }

// The block of a message: created when it lies beyond the copy's last block.
Buffer* sync_blk(Store* s, int blk) {
    if (blk > s->HOT_BLK_NO) return heap_new_blk(s, blk);
    return heap_lock_blk(s, blk, BUF_LATCH_X);
}

uint8_t* find_tup(HeapBuf& hb, short slot, int* S) {
    uint8_t* t = heap_slot_tup(hb.b->block, slot, S);
    if (!t) {
        hb.release();
        om_raise(ERR_LVL_SYSEX, ERR_EMP_TUP);
    }
    return t;
}

// Waits at most 500 ms for an earlier writer of the row that is still active here.
void wait_prev_writer(Store* s, HeapBuf& hb, short blk, short slot, const char* what) {
    int S;
    uint8_t* t = find_tup(hb, slot, &S);
    TransCtl* tr = heap_trans();
    uint32_t lid = tup_lid(t);
    uint64_t w = tup_tid(t);
    if (lid == (tr->trans_id & 0xFFFFFF) || w <= 1 || !heap_trans_active(w)) return;
    hb.release();
    if (wait_unlock(TRANS_LOCK_CLASS | lid, 500) == 0)
        reg_sys_trace("SYNC_WARNING", "%s wait lid timeout store(lno:%d,gno:%d) store_type:%d  lock_id:%d", what,
                      int(s->STORE_NO), int(s->GSTO_NO), store_type(s), int(lid));
    hb.b = heap_lock_blk(s, blk, BUF_LATCH_X);
}

}  // namespace

// --- senders
void sync_heap_insert(Store* s, short blk, short slot, Row* row, int len, int flags, bool whole) {
    SyncMsg m = msg(SYNC_HEAP_INSERT, blk, slot, row, len, flags);
    m.whole = whole;
    capture(s, m);
    SyncOut* o = begin_row(s, SYNC_CODE_HEAP_INSERT, SYNC_TRANS | (whole ? SYNC_ACK : 0), blk, slot);
    if (!o) return;
    sync_put_u16(o, uint16_t(flags));
    sync_put_u16(o, uint16_t(len));
    sync_put_raw(o, row, len);
    sync_send_ops->end(o);
}
void sync_heap_insert_ov(Store* s, short blk, short slot, void* piece, int len, bool is_last) {
    SyncMsg m = msg(SYNC_HEAP_INSERT_OV, blk, slot, piece, len, 0);
    m.whole = is_last;
    capture(s, m);
    SyncOut* o = begin_row(s, SYNC_CODE_HEAP_INSERT_OV, SYNC_TRANS | (is_last ? SYNC_ACK : 0), blk, slot);
    if (!o) return;
    sync_put_u16(o, uint16_t(len));
    sync_put_raw(o, piece, len);
    sync_send_ops->end(o);
}
void sync_heap_import(Store* s, short blk, short slot, Row* row, int len, int flags) {
    SyncMsg m = msg(SYNC_HEAP_IMPORT, blk, slot, row, len, flags);
    capture(s, m);
    send_import(s, SYNC_CODE_HEAP_IMPORT, blk, slot, row, len, flags);
}
void sync_heap_import_ov(Store* s, short blk, short slot, void* piece, int len, int flags) {
    SyncMsg m = msg(SYNC_HEAP_IMPORT_OV, blk, slot, piece, len, flags);
    capture(s, m);
    send_import(s, SYNC_CODE_HEAP_IMPORT_OV, blk, slot, piece, len, flags);
}
void sync_heap_replace(Store* s, short blk, short slot, Row* row, int len, int flags) {
    SyncMsg m = msg(SYNC_HEAP_REPLACE, blk, slot, row, len, flags);
    capture(s, m);
    SyncOut* o = begin_row(s, SYNC_CODE_HEAP_REPLACE, SYNC_TRANS | SYNC_ACK, blk, slot);
    if (!o) return;
    // the row and the 8 bytes behind it in the caller's row buffer
    sync_put_u16(o, uint16_t(flags));
    sync_put_u16(o, uint16_t(len + 8));
    sync_put_raw(o, row, len + 8);
    sync_send_ops->end(o);
}
void sync_heap_update(Store* s, short blk, short slot, Record* rec, int flags) {
    SyncMsg m = msg(SYNC_HEAP_UPDATE, blk, slot, nullptr, 0, flags);
    m.rec = rec;
    capture(s, m);
    SyncOut* o = begin_row(s, SYNC_CODE_HEAP_UPDATE, SYNC_TRANS | SYNC_ACK, blk, slot);
    if (!o) return;
    int k = 0;
    for (int i = 0; i < rec->n_cols; i++) k += (rec->cols[i].buf_word & VAR_COL_CHANGED) != 0;
    sync_put_u16(o, uint16_t(flags));
    sync_put_u16(o, uint16_t(rec->n_cols));
    sync_put_u16(o, uint16_t(k));
    for (int i = 0; i < rec->n_cols; i++) {
        const OMVar* v = &rec->cols[i];
        if (!(v->buf_word & VAR_COL_CHANGED)) continue;
        sync_put_u16(o, uint16_t(i));
        if (var_is_null(v)) {
            sync_put_u8(o, 1);
            sync_put_u16(o, uint16_t(v->len_word & VAR_LEN_MASK));
        } else {
            sync_put_u8(o, 0);
            sync_put_u16(o, uint16_t(var_len(v)));
            sync_put_raw(o, var_data(v), int(var_len(v)));
        }
    }
    sync_send_ops->end(o);
}
void sync_heap_delete(Store* s, short blk, short slot, int flags) {
    SyncMsg m = msg(SYNC_HEAP_DELETE, blk, slot, nullptr, 0, flags);
    capture(s, m);
    SyncOut* o = begin_row(s, SYNC_CODE_HEAP_DELETE, SYNC_TRANS | SYNC_ACK, blk, slot);
    if (!o) return;
    sync_put_u16(o, uint16_t(flags));
    sync_send_ops->end(o);
}
void sync_set_seq_val(Store* s, short blk, short slot, long long value) {
    SyncMsg m = msg(SYNC_SEQ_VAL, blk, slot, nullptr, 0, 0);
    m.value = value;
    capture(s, m);
    SyncOut* o = begin_row(s, SYNC_CODE_SEQ_VAL, 0, blk, slot);
    if (!o) return;
    sync_put_u64(o, uint64_t(value));
    sync_send_ops->end(o);
}

void sync_heap_purge(Store* s, short blk, bool pieces, const short* slots, int n) {
    SyncMsg m = msg(SYNC_HEAP_PURGE, blk, 0, slots, n, pieces ? 1 : 0);
    capture(s, m);
    SyncOut* o = sync_send_ops->begin(s, SYNC_CODE_HEAP_PURGE, SYNC_ALL_COPIES);
    if (!o) return;
    sync_put_u16(o, uint16_t(blk));
    sync_put_u16(o, pieces ? 1 : 0);
    sync_put_u16(o, uint16_t(n));
    for (int i = 0; i < n; i++) sync_put_u16(o, uint16_t(slots[i]));
    sync_send_ops->end(o);
}

// --- appliers
int on_sync_insert_heap(Store* s, short blk, short slot, Row* row, int len, unsigned stmt, int flags) {
    xlog_wait_barrier();
    TransCtl* tr = heap_trans();
    tup_set_writer(row->bytes, tr->trans_id);
    lock(STORE_LOCK_CLASS | s->STORE_NO, LOCK_IX, -1);
    if (!is_copy(s)) return 0;
    HeapBuf hb(sync_blk(s, blk));
    Block* b = hb.b->block;
    {
        MutexGuard m(heap_page_mutex(s));
        if (!(flags & HEAP_F_NO_UNDO)) undo_reg_heap_insert(heap_undo_addr(s, blk, slot), stmt);
        uint64_t lsn = heap_next_lsn(s);
        if (!heap_store_tmp(s)) buff_changed(hb.b, xlog_reg_insert(lsn, s->STORE_NO, blk, slot, row->bytes, len));
        blk_set_change_no(b, lsn);
        // the slot the major copy took when a purge emptied it, else a new last one
        if (!heap_put_tup(b, slot, row->bytes, len)) blk_insert_tup(b, row->bytes, short(len));
    }
    hb.release();
    trans_count_insert(s);
    return 0;
}

int on_sync_insert_heap_ov(Store* s, short blk, short slot, void* piece, int len) {
    xlog_wait_barrier();
    if (!is_copy(s)) return 0;
    HeapBuf hb(sync_blk(s, blk));
    Block* b = hb.b->block;
    MutexGuard m(heap_page_mutex(s));
    uint64_t lsn = heap_next_lsn(s);
    if (!heap_store_tmp(s))
        buff_changed(hb.b, xlog_reg_insert_ov(lsn, s->STORE_NO, s->STORE_NO, blk, slot, piece, len));
    blk_set_change_no(b, lsn);
    blk_insert_ov_tup(b, slot, piece, short(len));
    return 0;
}

int on_sync_import_heap(Store* s, short blk, short slot, Row* row, int len, int flags) {
    (void)flags;
    lock(STORE_LOCK_CLASS | s->STORE_NO, LOCK_IX, -1);
    if (!is_copy(s)) return 0;
    {
        HeapBuf hb(sync_blk(s, blk));
        if (!heap_put_tup(hb.b->block, slot, row->bytes, len)) blk_insert_tup(hb.b->block, row->bytes, short(len));
    }
    MutexGuard m(heap_page_mutex(s));
    __atomic_add_fetch(&s->ROW_NUM, 1, __ATOMIC_RELAXED);  // read without the mutex by store_encode
    heap_next_lsn(s);
    return 0;
}

int on_sync_import_heap_ov(Store* s, short blk, short slot, void* piece, int len, int flags) {
    (void)flags;
    if (!is_copy(s)) return 0;
    {
        HeapBuf hb(sync_blk(s, blk));
        blk_insert_ov_tup(hb.b->block, slot, piece, short(len));
    }
    store_mark_changed(s);
    return 0;
}

int on_sync_replace_row(Store* s, short blk, short slot, Row* row, int len, unsigned stmt, int flags) {
    (void)len;
    xlog_wait_barrier();
    lock(STORE_LOCK_CLASS | s->STORE_NO, LOCK_IX, -1);
    if (!is_copy(s)) return 0;
    TransCtl* tr = heap_trans();
    tup_set_writer(row->bytes, tr->trans_id);
    HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_X));
    int S;
    (void)find_tup(hb, slot, &S);
    OMVar old{};
    struct Free {
        OMVar* v;
        ~Free() { var_clear(v); }
    } f{&old};
    copy_ai_row(s, hb.b, slot, &old);
    uint64_t bi = HEAP_NO_BI;
    if (!(flags & HEAP_F_NO_UNDO))
        bi = undo_reg_heap_replace(heap_undo_addr(s, blk, slot), static_cast<const uint8_t*>(var_data(&old)),
                                   int(var_len(&old)), stmt);
    tup_set_bi(row->bytes, bi);
    replace_heap_row(s, blk, hb.b, slot, row, flags, false);
    return 0;
}

int on_sync_part_update(Store* s, short blk, short slot, Record* rec, unsigned stmt, int flags) {
    xlog_wait_barrier();
    lock(STORE_LOCK_CLASS | s->STORE_NO, LOCK_IX, -1);
    if (!is_copy(s)) return 0;
    TransCtl* tr = heap_trans();
    HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_X));
    wait_prev_writer(s, hb, blk, slot, "update");
    int S;
    uint8_t* t = find_tup(hb, slot, &S);
    if (!heap_rec_fits(t, S, rec)) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    Block* b = hb.b->block;
    MutexGuard m(heap_page_mutex(s));
    uint64_t bi =
        (flags & HEAP_F_NO_UNDO) ? HEAP_NO_BI : undo_reg_part_update(heap_undo_addr(s, blk, slot), t, S, rec, stmt);
    uint64_t lsn = heap_next_lsn(s);
    if (!heap_store_tmp(s))
        buff_changed(hb.b, xlog_reg_part_update(lsn, tr->trans_id, stmt, s->STORE_NO, blk, slot, bi, rec));
    blk_set_change_no(b, lsn);
    heap_write_rec_cols(t, S, rec);
    tup_set_bi(t, bi);
    tup_set_writer(t, tr->trans_id);
    return 0;
}

int on_sync_delete_heap_row(Store* s, short blk, short slot, unsigned stmt, int flags) {
    xlog_wait_barrier();
    lock(STORE_LOCK_CLASS | s->STORE_NO, LOCK_IX, -1);
    if (!is_copy(s)) return 0;
    TransCtl* tr = heap_trans();
    HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_X));
    wait_prev_writer(s, hb, blk, slot, "delete");
    int S;
    uint8_t* t = find_tup(hb, slot, &S);
    Block* b = hb.b->block;
    {
        MutexGuard m(heap_page_mutex(s));
        uint64_t bi = (flags & HEAP_F_NO_UNDO)
                          ? HEAP_NO_BI
                          : undo_reg_heap_del(heap_undo_addr(s, blk, slot), tup_tid(t), tup_bi(t), stmt);
        uint64_t lsn = heap_next_lsn(s);
        if (!heap_store_tmp(s))
            buff_changed(hb.b, xlog_reg_heap_mkdel(lsn, s->STORE_NO, blk, slot, tr->trans_id, stmt));
        blk_set_change_no(b, lsn);
        tup_set_bi(t, bi);
        tup_set_writer(t, tr->trans_id);
        t[HEAP_FLAGS_OFF] |= HEAP_DELETED;
    }
    hb.release();
    trans_count_delete(s);
    return 0;
}

int on_sync_set_seq_val(Store* s, short blk, short slot, long long value) {
    xlog_wait_barrier();
    if (!is_copy(s)) return 0;
    HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_X));
    int S;
    uint8_t* t = find_tup(hb, slot, &S);
    MutexGuard m(heap_page_mutex(s));
    uint64_t lsn = heap_next_lsn(s);
    if (!heap_store_tmp(s)) buff_changed(hb.b, xlog_reg_seq_val(lsn, s->STORE_NO, blk, slot, value));
    blk_set_change_no(hb.b->block, lsn);
    heap_put_seq_cur(t, S, value);
    return 0;
}

namespace {

int64_t now_ms() {
    timespec ts;
    mono_time(&ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Rows of a store that its copy here removed while proxies of other nodes' roots were not
// waited for: the oldest and newest deleter of them (this node's ids) and the next id to
// give when the last such message arrived. Kept while a transaction begun before that
// arrival runs. Several removals merge into their widest ids, which only widens the
// proxies refused.
struct Removal {
    int32_t chunk;
    uint16_t space;
    bool merged;  // more than one removal
    uint64_t oldest, newest;
    uint64_t arrived;
};
std::mutex removal_lock;  // the table, heap_removal_recs and the marks' changes
std::unordered_map<uint32_t, Removal>* removals;
// A mark per store number modulo REMOVAL_MARKS: set while a store of that mark may have a
// removal noted, so a reader of any other store asks nothing under the lock. Set under
// the lock before the removed block's latch is released; cleared only for marks whose
// every removal passed, which no reader needs.
constexpr uint32_t REMOVAL_MARKS = 4096;
uint8_t removal_marks[REMOVAL_MARKS];

// The marks again from the removals left (the lock held).
void remark_removals() {
    static uint8_t keep[REMOVAL_MARKS];
    memset(keep, 0, sizeof keep);
    for (const auto& [sto, r] : *removals) keep[sto % REMOVAL_MARKS] = 1;
    for (uint32_t i = 0; i < REMOVAL_MARKS; i++)
        if (!keep[i] && __atomic_load_n(&removal_marks[i], __ATOMIC_RELAXED))
            __atomic_store_n(&removal_marks[i], 0, __ATOMIC_RELAXED);
    __atomic_store_n(&heap_removal_recs, int(removals->size()), __ATOMIC_RELAXED);
}

// Every transaction begun before arrived has ended.
bool removal_passed(const Removal& r) {
    uint64_t oldest = __atomic_load_n(&min_act_trans_id, __ATOMIC_RELAXED);
    return oldest == 0 || oldest >= r.arrived;
}

void note_removal(const Store* s, uint64_t oldest, uint64_t newest, uint64_t arrived) {
    std::lock_guard<std::mutex> g(removal_lock);
    if (!removals) removals = new std::unordered_map<uint32_t, Removal>();
    // Now and then the removals every running transaction began after are dropped, so
    // that those of stores nobody reads do not stay for good.
    static unsigned notes = 0;
    if (++notes % 64 == 0) {
        for (auto it = removals->begin(); it != removals->end();) it = removal_passed(it->second) ? removals->erase(it) : ++it;
        remark_removals();
    }
    const Removal one{s->CHUNK_NO, s->SPACE_ID, false, oldest, newest, arrived};
    auto [it, made] = removals->try_emplace(s->STORE_NO, one);
    Removal& r = it->second;
    if (!made) {
        if (r.chunk != s->CHUNK_NO || r.space != s->SPACE_ID || removal_passed(r)) {
            r = one;
        } else if (oldest != r.oldest || newest != r.newest || arrived != r.arrived) {
            r.merged = true;
            if (oldest < r.oldest) r.oldest = oldest;
            if (newest > r.newest) r.newest = newest;
            if (arrived > r.arrived) r.arrived = arrived;
        }
    }
    __atomic_store_n(&removal_marks[s->STORE_NO % REMOVAL_MARKS], 1, __ATOMIC_RELAXED);
    __atomic_store_n(&heap_removal_recs, int(removals->size()), __ATOMIC_RELAXED);
}

}  // namespace

int heap_removal_recs = 0;

void heap_removal_forget(const Store* s) {
    if (!__atomic_load_n(&removal_marks[s->STORE_NO % REMOVAL_MARKS], __ATOMIC_RELAXED)) return;
    std::lock_guard<std::mutex> g(removal_lock);
    if (removals && removals->erase(s->STORE_NO)) remark_removals();
}

void heap_refuse_stale_proxy(const Store* s) {
    // Read committed reads what has committed by each statement, and every deleter a
    // removal names has: only the levels reading by the begin snapshot may miss a row.
    const TransCtl* t = _curr_thd ? _curr_thd->trans : nullptr;
    if (!t || !t->trans_id || t->iso_level == 1 || t->root_nid == uint16_t(my_node_id)) return;
    if (!__atomic_load_n(&removal_marks[s->STORE_NO % REMOVAL_MARKS], __ATOMIC_RELAXED)) return;
    bool refuse = false;
    {
        std::lock_guard<std::mutex> g(removal_lock);
        if (!removals) return;
        auto it = removals->find(s->STORE_NO);
        if (it == removals->end()) return;
        const Removal& r = it->second;
        if (r.chunk != s->CHUNK_NO || r.space != s->SPACE_ID || removal_passed(r)) {
            removals->erase(it);
            remark_removals();
            return;
        }
        // Begun later, it sees every deleter named ended. With one deleter its snapshot
        // says; of several any may be the one it sees running, and a snapshot can see one
        // running only when its base is at or below it.
        if (t->trans_id < r.arrived)
            refuse = !r.merged && r.oldest == r.newest ? !trans_is_visible(t, r.newest) : t->snap_base <= r.newest;
    }
    if (refuse) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
}

int on_sync_purge_heap(Store* s, short blk, bool pieces, const short* slots, int n) {
    xlog_wait_barrier();
    if (!is_copy(s)) return 0;
    if (blk < 0 || blk > s->HOT_BLK_NO) om_raise(ERR_LVL_SYSEX, ERR_EMP_TUP);
    // The major purges a row only once its deleter has ended there, and a deleter ends only
    // after its part here committed: every transaction of this node begun from now on sees
    // the named rows deleted. Those begun before may still read them, here or once this
    // copy is the major; their rows here carry this node's ids, so this node's own
    // snapshots decide, not the major's bound.
    const uint64_t arrived = __atomic_load_n(&g_ctl_var.TRANS_ID, __ATOMIC_RELAXED);
    const int64_t until = now_ms() + heap_copy_purge_wait_ms;
    std::vector<short> gone;
    for (;;) {
        HeapBuf hb(heap_lock_blk(s, blk, BUF_LATCH_X));
        Block* b = hb.b->block;
        gone.clear();
        uint64_t newest = 0, oldest = ~0ull;  // the deleters of the named rows
        bool busy = false;    // a named row's writer still runs here
        for (int i = 0; i < n; i++) {
            int sl = slots[i];
            if (sl < 0 || sl >= blk_slot_count(b)) om_raise(ERR_LVL_SYSEX, ERR_EMP_TUP);
            uint32_t e = blk_slot(b, sl);
            if (e & SLOT_DELETED) continue;  // emptied here already
            if (pieces) {
                if (!(e & SLOT_OVERFLOW)) om_raise(ERR_LVL_SYSEX, ERR_EMP_TUP);
                gone.push_back(short(sl));
                continue;
            }
            int len;
            uint8_t* t = heap_slot_tup(b, sl, &len);
            if (!t) om_raise(ERR_LVL_SYSEX, ERR_EMP_TUP);
            uint64_t w = tup_tid(t);
            // A rolled-back insert whose rollback has not reached this copy yet, or a
            // deleter whose commit has not: the end comes, and with it the delete mark.
            if (w > 1 && heap_trans_active(w)) {
                busy = true;
                continue;
            }
            if (!tup_deleted(t)) om_raise(ERR_LVL_SYSEX, ERR_EMP_TUP);
            if (w > newest) newest = w;
            if (w > 1 && w < oldest) oldest = w;
            gone.push_back(short(sl));
        }
        if (!busy && (newest <= 1 || !local_trans_may_see_running(newest, arrived))) {
            // One item, one change number, as the major's purge of the block raised its own.
            MutexGuard m(heap_page_mutex(s));
            uint64_t lsn = heap_next_lsn(s);
            if (!heap_store_tmp(s))
                buff_changed(hb.b, xlog_reg_purge_slots(lsn, s->STORE_NO, blk, gone.data(), int(gone.size())));
            blk_set_change_no(b, lsn);
            for (short sl : gone) blk_delete_nth_tup(b, sl);
            // Proxies were not waited for: their roots may wait for this line's
            // acknowledgements. One that may still see these rows is refused its reads.
            if (newest > 1) note_removal(s, oldest, newest, arrived);
            return 0;
        }
        hb.release();
        if (now_ms() >= until) {
            reg_sys_trace("SYNC_WARNING", "purge wait timeout store(lno:%d,gno:%d) blk:%d", int(s->STORE_NO),
                          int(s->GSTO_NO), int(blk));
            om_raise(ERR_LVL_SYSEX, ERR_RESOURCE_BUSY);
        }
        sleep_us(2000);
    }
}
