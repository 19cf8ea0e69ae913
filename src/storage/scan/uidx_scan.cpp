// uidx_scan.cpp: the row-position update scan: the heap rows at a range of local row
// positions of one node, with the sequential scan's reading rules; a locking scan whose
// copy stopped being the writable one finds the new major copy and rewrites its positions.
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/memctx.h"
#include "core/base/error.h"
#include "storage/block/block.h"
#include "storage/buffer/buffer.h"
#include "storage/heap/heap.h"
#include "storage/scan/uscan_steps.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"

UIdxScan::UIdxScan(Eval** outputs, int count, Eval* filter, bool for_update, bool in_place_, bool report_moved_)
    : UScan(TAG_UIDX_SCAN, outputs, count, filter, sizeof(UIdxState)), report_moved(report_moved_ ? 1 : 0) {
    flag1 = in_place_ ? 1 : 0;
    flag2 = for_update ? 1 : 0;
}

void UIdxScan::init(char* ws) {
    // The positions survive init: the caller may fill them before.
    XVector1K<LPos> keep = is(ws)->positions;
    UScan::init(ws);
    is(ws)->positions = keep;
}

namespace {

// The local part of begin: 0 with err_code 1148 when a locking scan's copy is not the
// major copy, else 1.
int begin_local(UIdxScan* s, UIdxState* x) {
    UScanState* st = &x->u;
    us_unlatch(st);
    st->img_state = 0;
    if (s->for_update()) {
        const uint64_t lk = STORE_LOCK_CLASS | st->sto_no;
        const bool took = lock(lk, LOCK_IX, -1) != LOCK_HELD;
        st->store = us_get_store(st->sto_no);
        x->gsto_no = st->store->GSTO_NO;
        if (store_state(st->store) != STORE_MAJOR) {
            if (took) unlock(lk, LOCK_IX);
            st->store = nullptr;
            st->err_code = USCAN_MOVED;
            return 0;
        }
    } else {
        st->store = us_get_store(st->sto_no);
        x->gsto_no = st->store->GSTO_NO;
    }
    us_own_rows_from(st);
    st->blk_no = st->row_no = -1;
    x->cur_pos = x->first_pos - 1;
    return 1;
}

// The remote part of begin: the range goes to the node that holds the positions; false
// with err_code and gsto_no when it answers that the copy moved.
int begin_remote(UIdxScan* s, UIdxState* x, char* ws) {
    UScanState* st = &x->u;
    const int n = x->last_pos - x->first_pos + 1;
    auto* pos = static_cast<LPos*>(mc_alloc(curr_mem(), sizeof(LPos) * size_t(n)));
    struct Free {
        void* p;
        ~Free() { mc_free(p); }
    } f{pos};
    for (int i = 0; i < n; i++) pos[i] = x->positions[x->first_pos + i];
    UScanReq req = us_request(s, st, SVC_UIDX_SCAN, ws);
    req.for_update = s->flag2;
    req.in_place = s->flag1;
    req.read_newest = s->flag3;
    req.positions = pos;
    req.n_pos = n;
    return us_remote_begin(st, req, true, &x->gsto_no) ? 1 : 0;
}

}  // namespace

int UIdxScan::begin(char* ws) {
    UIdxState* x = is(ws);
    UScanState* st = &x->u;
    st->err_code = 0;
    x->gsto_no = 0;
    st->seen_tid = 0;
    st->h.at_end = 0;
    if (x->positions.size() == 0 || x->first_pos > x->last_pos || x->first_pos < 0 ||
        x->last_pos >= x->positions.size()) {
        st->h.at_end = 1;
        return 0;
    }
    for (int attempt = 1;; attempt++) {
        if (remote(ws)) {
            if (begin_remote(this, x, ws)) return 1;
        } else if (begin_local(this, x)) {
            return 1;
        }
        if (report_moved) {
            st->h.at_end = 1;
            return 0;
        }
        // The copy moved: wait, find the major copy again and point the positions of the
        // old copy at it.
        if (attempt > USCAN_MOVED_TRIES) om_raise2(ERR_LVL_ERROR, ERR_STORAGE_UNIT_MOVED);
        st->err_code = 0;
        st->h.at_end = 0;
        uscan_ops->sleep_ms(USCAN_MOVED_WAIT_MS);
        uint16_t node = 0;
        uint32_t sto = 0;
        uscan_ops->major_copy(x->gsto_no, &node, &sto);
        if (node != st->node_id || sto != st->sto_no) {
            for (int i = 0; i <= x->last_pos; i++) {
                LPos& p = x->positions[i];
                if (lpos_node(p) != st->node_id || lpos_sto(p) != st->sto_no) continue;
                uint64_t hi = (p >> 32) & ~uint64_t(0xFFF);
                p = (hi | (node & 0xFFF)) << 32 | sto;
            }
            st->node_id = node;
            st->sto_no = sto;
        }
    }
}

int UIdxScan::next(char* ws) {
    UIdxState* x = is(ws);
    UScanState* st = &x->u;
    if (st->h.at_end) return 0;
    if (st->pipe) {
        if (!us_remote_row(st)) return 0;
        us_remote_outputs(this, ws);
        if (col_num == 0) {
            uint8_t b[4];
            uscan_ops->read(st->pipe, b, 4);
            x->gsto_no = get_u32le(b);
        }
        return 1;
    }
    if (!st->store) return 0;
    auto finish = [&] {
        us_unlatch(st);
        scan_clear_row(this, ws);
        return 0;
    };
    if (x->cur_pos > x->last_pos) return finish();
    for (;;) {
        if (++x->cur_pos > x->last_pos) return finish();
        LPos p = x->positions[x->cur_pos];
        const int blk = lpos_blk(p), slot = lpos_slot(p);
        if (lpos_sto(p) != st->sto_no) {
            us_unlatch(st);
            st->sto_no = lpos_sto(p);
            st->store = us_get_store(st->sto_no);
            x->gsto_no = st->store->GSTO_NO;
            us_own_rows_from(st);
            st->blk_no = -1;
        }
        if (!st->buff || st->blk_no != blk) {
            us_unlatch(st);
            st->blk_no = int16_t(blk);
            us_latch(st, blk);
        }
        st->row_no = int16_t(slot);
        // A slot that holds no row any more is passed over: the row went after the index
        // was read.
        if (us_read_visible(this, ws, in_place(), for_update(), read_newest())) return 1;
    }
}

void UIdxScan::stop(char* ws) {
    // The store lock of a locking pass stays with the transaction.
    UScan::stop(ws);
}

void UIdxScan::clean(char* ws) {
    UScan::clean(ws);
    is(ws)->positions.clear();
}
