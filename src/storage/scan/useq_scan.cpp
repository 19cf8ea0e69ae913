// useq_scan.cpp: the sequential update scan: the rows of one heap store in storage order,
// up to the end fixed at begin, in the version the reader may see, optionally locked.
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/scan/uscan_steps.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"

USeqScan::USeqScan(Eval** outputs, int count, Eval* filter, bool for_update, bool in_place_)
    : UScan(TAG_USEQ_SCAN, outputs, count, filter, sizeof(UScanState)) {
    flag1 = in_place_ ? 1 : 0;
    flag2 = for_update ? 1 : 0;
}

int USeqScan::begin(char* ws) {
    UScanState* st = us(ws);
    st->err_code = 0;
    st->h.at_end = 0;
    st->h.n_rows = 0;
    us_unlatch(st);
    st->img_state = 0;
    st->store_locked = 0;
    st->seen_tid = 0;
    if (remote(ws)) {
        UScanReq req = us_request(this, st, SVC_USEQ_SCAN, ws);
        req.for_update = flag2;
        req.in_place = flag1;
        req.read_newest = flag3;
        return us_remote_begin(st, req, true) ? 1 : 0;
    }
    if (for_update()) {
        const uint64_t lk = STORE_LOCK_CLASS | st->sto_no;
        // A grant the transaction already held (it wrote the store before) is not this
        // scan's to give back at stop.
        st->store_locked = lock(lk, LOCK_IX, -1) != LOCK_HELD;
        st->store = us_get_store(st->sto_no);
        if (store_state(st->store) != STORE_MAJOR) {
            if (st->store_locked) unlock(lk, LOCK_IX);
            st->store_locked = 0;
            st->h.at_end = 1;
            st->err_code = USCAN_MOVED;
            return 0;
        }
    } else {
        st->store = us_get_store(st->sto_no);
    }
    // Heap inserts only append, so the end fixed here leaves out rows added later.
    st->end_blk = __atomic_load_n(&st->store->HOT_BLK_NO, __ATOMIC_ACQUIRE);
    st->end_row = -1;
    if (st->end_blk >= 0) {
        us_latch(st, st->end_blk);
        st->end_row = int16_t(st->blk_slots - 1);
        us_unlatch(st);
    }
    us_own_rows_from(st);
    st->blk_no = st->row_no = -1;
    return 1;
}

int USeqScan::next(char* ws) {
    UScanState* st = us(ws);
    if (st->h.at_end) return 0;
    if (st->pipe) {
        if (!us_remote_row(st)) return 0;
        st->bare = 0;  // a received row is no current-row context: its outputs are decoded
        us_remote_outputs(this, ws);
        return 1;
    }
    if (!st->store) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    auto finish = [&](bool at_end) {
        us_unlatch(st);
        scan_clear_row(this, ws);
        if (at_end) st->h.at_end = 1;
        return 0;
    };
    if (st->end_blk < 0) return finish(true);
    if (st->blk_no == st->end_blk && st->row_no > st->end_row) return finish(true);
    if (st->blk_no < 0) {
        st->blk_no = 0;
        st->row_no = -1;
    }
    for (;;) {
        if (!st->buff) us_latch(st, st->blk_no);
        st->row_no++;
        if (st->blk_no == st->end_blk && st->row_no > st->end_row) return finish(true);
        if (st->row_no >= st->blk_slots) {
            us_unlatch(st);
            // Between blocks, holding no latch: a cancel stops a scan whose filter rejects
            // row after row (the operator above sees no row to test it on).
            if (Thd* t = _curr_thd; t && t->kill_flag) {
                int k = t->kill_flag;
                t->kill_flag = 0;
                if (k == 101) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
            }
            if (++st->blk_no > st->end_blk) return finish(true);
            us_latch(st, st->blk_no);
            st->row_no = -1;
            if (blk_type(st->buff->block) != BLK_HEAP) return finish(true);
            continue;
        }
        if (us_read_visible(this, ws, in_place(), for_update(), read_newest())) {
            st->h.n_rows++;
            return 1;
        }
    }
}

bool USeqScan::lock_row(char* ws) { return us_lock_row(this, ws); }

void USeqScan::stop(char* ws) {
    UScanState* st = us(ws);
    const bool remote_pass = st->pipe != nullptr;
    UScan::stop(ws);
    // A locking pass that returned no row gives back the store lock it took.
    if (!remote_pass && st->store_locked && st->h.n_rows == 0) unlock(STORE_LOCK_CLASS | st->sto_no, LOCK_IX);
    st->store_locked = 0;
}
