// usrc_scans.cpp: the update scans that read the newest versions without a visibility
// test: the index-source scan (live rows and rows whose delete may still be seen), the
// packed-row scan and the change-window scan. They walk the store block by block under
// one shared latch, take no locks and apply no visibility rule of the reader.
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/scan/uscan_steps.h"
#include "storage/store/store.h"

namespace {

// The next slot holding a tuple (st->row, st->row_len set, img_state 1), or null at the
// end with the latch released. Blocks without slots are passed over; the last block is
// read up to its slot count at the time.
uint8_t* walk_next(UScanState* st) {
    if (!st->store) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    if (st->blk_no > st->end_blk || st->end_blk < 0) {
        us_unlatch(st);
        return nullptr;
    }
    if (st->blk_no < 0) {
        st->blk_no = 0;
        st->row_no = -1;
    }
    for (;;) {
        if (!st->buff) us_latch(st, st->blk_no);
        st->row_no++;
        if (st->row_no >= st->blk_slots) {
            us_unlatch(st);
            if (++st->blk_no > st->end_blk) return nullptr;
            st->row_no = -1;
            continue;
        }
        int S = 0;
        uint8_t* t = heap_slot_tup(st->buff->block, st->row_no, &S);
        if (!t) continue;
        st->row = t;
        st->row_len = heap_tup_len(t, S);
        if (st->row_len < HEAP_ROW_HEAD + 2 || (!tup_continued(t) && st->row_len > S))
            om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        st->img_state = 1;
        return t;
    }
}

void join_if_continued(UScanState* st) {
    if (tup_continued(st->row)) us_copy_ai(st);
}

}  // namespace

// --- the index-source scan

UISrcScan::UISrcScan(Eval** outputs, int count, Eval* filter)
    : UScan(TAG_UISRC_SCAN, outputs, count, filter, sizeof(UISrcState)) {}

int UISrcScan::begin(char* ws) {
    UScanState* st = us(ws);
    st->h.at_end = 0;
    if (remote(ws)) return us_remote_begin(st, us_request(this, st, SVC_UISRC_SCAN, ws), false) ? 1 : 0;
    us_walk_begin(st);
    reinterpret_cast<UISrcState*>(st)->horizon = us_horizon();
    return 1;
}

int UISrcScan::next(char* ws) {
    UScanState* st = us(ws);
    if (st->h.at_end) return 0;
    if (st->pipe) return us_remote_next_tid(this, ws);
    const uint64_t horizon = reinterpret_cast<UISrcState*>(st)->horizon;
    for (;;) {
        uint8_t* t = walk_next(st);
        if (!t) {
            scan_clear_row(this, ws);
            return 0;
        }
        st->row_tid = tup_tid(t);
        // A delete older than every active transaction is final: no reader needs the row.
        if (tup_deleted(t) && st->row_tid < horizon) continue;
        st->row_deleted = tup_deleted(t) ? 1 : 0;
        join_if_continued(st);
        us_set_ctx(st);
        if (!us_filter_passes(filter2, ws)) continue;
        eval_targets(ws);
        return 1;
    }
}

// --- the packed-row scan

USRowScan::USRowScan() : UScan(TAG_USROW_SCAN, nullptr, 0, nullptr, sizeof(UScanState)) {}

int USRowScan::begin(char* ws) {
    UScanState* st = us(ws);
    st->h.at_end = 0;
    if (remote(ws)) return us_remote_begin(st, us_request(this, st, SVC_USROW_SCAN, ws), false) ? 1 : 0;
    us_walk_begin(st);
    return 1;
}

int USRowScan::next(char* ws) {
    UScanState* st = us(ws);
    if (st->h.at_end) return 0;
    if (st->pipe) {
        bool got = us_remote_row(st);
        _curr_thd->cur_srow = got ? reinterpret_cast<SRow*>(st->row) : nullptr;
        return got ? 1 : 0;
    }
    for (;;) {
        uint8_t* t = walk_next(st);
        if (!t) {
            _curr_thd->cur_srow = nullptr;
            return 0;
        }
        st->row_tid = tup_tid(t);
        if (tup_deleted(t)) continue;
        join_if_continued(st);
        us_set_ctx(st);
        return 1;
    }
}

// The state holds no output cells; the copies are freed by stop.
void USRowScan::clean(char*) {}

// --- the change-window scan

USyncScan::USyncScan(Eval** outputs, int count, uint64_t low, uint64_t high)
    : UScan(TAG_USYNC_SCAN, outputs, count, nullptr, sizeof(UScanState)), low_tid(low), high_tid(high) {}

int USyncScan::begin(char* ws) {
    UScanState* st = us(ws);
    st->h.at_end = 0;
    if (remote(ws)) return us_window_remote_begin(this, st, SVC_USYNC_SCAN, low_tid, high_tid, ws);
    us_walk_begin(st);
    return 1;
}

int USyncScan::next(char* ws) {
    UScanState* st = us(ws);
    if (st->h.at_end) return 0;
    if (st->pipe) return us_remote_next_tid(this, ws);
    for (;;) {
        uint8_t* t = walk_next(st);
        if (!t) {
            scan_clear_row(this, ws);
            return 0;
        }
        const uint64_t T = tup_tid(t);
        st->row_tid = T;
        if (T < low_tid) continue;  // unchanged inside the window
        if (T < high_tid) {
            st->row_deleted = tup_deleted(t) ? 1 : 0;
            // Joined also when deleted: the outputs read the whole body.
            join_if_continued(st);
        } else {
            // Changed after the window: the version current when it closed, when that
            // version was written inside it.
            if (tup_bi(t) == HEAP_NO_BI) continue;
            if (copy_bi_row(st->store, st->buff, st->row_no, &st->row_copy, low_tid, high_tid) != 1) continue;
            st->row = static_cast<uint8_t*>(var_data_w(&st->row_copy));
            st->row_len = int(var_len(&st->row_copy));
            st->img_state = 2;
            st->row[HEAP_FLAGS_OFF] = uint8_t(st->row[HEAP_FLAGS_OFF] & ~HEAP_DELETED);
            st->row_deleted = 0;
            st->row_tid = tup_tid(st->row);
        }
        us_set_ctx(st);
        eval_targets(ws);
        return 1;
    }
}
