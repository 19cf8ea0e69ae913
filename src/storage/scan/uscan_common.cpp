// uscan_common.cpp: the frame every update scan shares (state, latch, copies, current-row
// context, pause, stop, clean), the version choice and the row lock of the readers that
// test visibility, and the default seam to global stores and the cluster.
#include <string.h>
#include <unistd.h>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "storage/block/block.h"
#include "storage/block/row.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/scan/uscan_steps.h"
#include "storage/file/ctl_file.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

[[noreturn]] static void us_remote_refused(int node);

namespace {

void default_major_copy(uint32_t gsto, uint16_t* node, uint32_t* sto) {
    reget_gstore(gsto);
    uint32_t split = 0;
    get_major_info(gsto, *node, *sto, split);
}
UScanPipe* default_open_pipe(int node, const UScanReq&) { us_remote_refused(node); }
void default_read(UScanPipe*, void*, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void default_end(UScanPipe*) {}

bool act_bit(uint64_t id) {
    uint32_t byte = uint32_t(id >> 3) & (ACT_MASK_BYTES - 1);
    return (__atomic_load_n(&act_trans_masks[byte], __ATOMIC_ACQUIRE) & (1u << (id & 7))) != 0;
}

// Points st->row at the image held by row_copy.
void point_at_copy(UScanState* st, int img) {
    st->row = static_cast<uint8_t*>(var_data_w(&st->row_copy));
    st->row_len = int(var_len(&st->row_copy));
    st->img_state = img;
}

// The tuple of the current slot of the latched block (null when the slot holds none).
uint8_t* slot_tup(UScanState* st, int* len) { return heap_slot_tup(st->buff->block, st->row_no, len); }

}  // namespace

uint8_t& us_eval_unlatched() {
    static thread_local uint8_t on = 0;
    return on;
}

const UScanOps uscan_ops_default = {default_major_copy, default_open_pipe, default_read,
                                    default_end,        default_end,       sleep_ms};
const UScanOps* uscan_ops = &uscan_ops_default;

// The remote path before the cluster installs its pipe (uscan_ops): refused.
static void us_remote_refused(int node) {
    // Until the cluster transport exists no pipe reaches another node: a clear refusal,
    // never an empty answer.
    (void)node;
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    __builtin_unreachable();
}

Store* us_get_store(uint32_t sto) {
    Store* s = store_is_tmp_no(sto) ? get_tmp_store(sto) : get_store(sto);
    if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}

void us_latch(UScanState* st, int blk) {
    st->buff = heap_lock_blk(st->store, blk, BUF_LATCH_S);
    st->blk_slots = int16_t(blk_slot_count(st->buff->block));
}

void us_unlatch(UScanState* st) {
    Buffer* b = st->buff;
    st->buff = nullptr;
    if (st->img_state == 1) {
        st->img_state = 0;
        st->row = nullptr;
    }
    if (b) unlock_buff(b, 1, true);
}

void us_copy_ai(UScanState* st) {
    copy_ai_row(st->store, st->buff, st->row_no, &st->row_copy);
    point_at_copy(st, 3);
}

uint64_t us_row_addr(const UScanState* st) {
    uint32_t g = st->store ? st->store->GSTO_NO : 0;
    return uint64_t(g) << 32 | uint64_t(uint16_t(st->blk_no)) << 16 | uint16_t(st->row_no);
}

void us_set_ctx(UScanState* st) {
    Thd* t = _curr_thd;
    uint8_t* body = st->row + HEAP_ROW_HEAD;
    if (tup_compressed(st->row)) {
        const int n = heap_tup_len(st->row, st->row_len);
        if (n < 0 || row_decompress(reinterpret_cast<Row*>(st->row), n, &st->row_unzip) != 0)
            om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
        body = static_cast<uint8_t*>(var_data_w(&st->row_unzip)) + HEAP_ROW_HEAD;
    }
    t->cur_srow = reinterpret_cast<SRow*>(body);
    t->cur_rowid[0] = us_row_addr(st);
    t->cur_rowid[1] = 0;
    t->cur_row_ver = get_u64be(st->row + 8) >> 16;  // the writer id, bytes 8 to 13
}

bool us_filter_passes(Eval* filter, char* ws) {
    if (!filter) return true;
    OMVar r{};
    struct Free {
        OMVar* v;
        ~Free() { var_clear(v); }
    } f{&r};
    scan_compute_expr(filter, &r, ws);
    return var_truth(&r) > 0;
}

// Frees what the copy cells own and clears the current image.
static void us_free_copies(UScanState* st) {
    var_clear(&st->row_copy);
    var_clear(&st->row_unzip);
    st->row = nullptr;
    st->row_len = 0;
    if (st->img_state != 1 || !st->buff) st->img_state = 0;
}

void us_walk_begin(UScanState* st) {
    us_unlatch(st);
    st->img_state = 0;
    st->store = us_get_store(st->sto_no);
    st->row_no = -1;
    st->end_blk = st->store->HOT_BLK_NO;
    st->blk_no = -1;
}

uint64_t us_horizon() {
    // Not the oldest active id: a reader that began while a now-ended deleter ran still
    // sees the row, and an index built without it would hide the row from that reader.
    return oldest_snapshot_base();
}

// --- the frame

UScan::UScan(int tag_, Eval** outputs, int count, Eval* filter, int state_len)
    : Scan(tag_, count, state_len), state_len_(state_len) {
    targets = outputs;
    filter2 = filter;
}

void UScan::init(char* ws) {
    scan_init_state(this, ws, state_len_);
    // A statement reads the table as it was when it began: the command current now is
    // the one whose own rows (and those of commands it starts) this execution passes over.
    UScanState* st = us(ws);
    Thd* thd = _curr_thd;
    st->has_trans = !sees_own_rows && thd && thd->trans;
    st->eval_unlatched = us_eval_unlatched();
    st->from_cmd = st->has_trans ? thd->trans->cmd_id : 0;
    st->own_blk = -1;
}

bool UScan::remote(char* ws) const { return us(ws)->node_id != uint16_t(my_node_id); }

void UScan::pause(char* ws) {
    UScanState* st = us(ws);
    if (!st->buff) return;
    if (st->img_state == 1 && st->row) {
        us_copy_ai(st);
        if (!tup_compressed(st->row)) _curr_thd->cur_srow = reinterpret_cast<SRow*>(st->row + HEAP_ROW_HEAD);
    }
    us_unlatch(st);
}

void UScan::stop(char* ws) {
    UScanState* st = us(ws);
    if (st->pipe) {
        UScanPipe* p = st->pipe;
        st->pipe = nullptr;
        if (st->h.at_end) uscan_ops->finish(p);
        else uscan_ops->abort(p);
    }
    us_unlatch(st);
    us_free_copies(st);
}

void UScan::clean(char* ws) {
    UScanState* st = us(ws);
    us_free_copies(st);
    scan_free_row(this, ws);
}

// --- reading the visible version (USeqScan and UIdxScan)

void us_own_rows_from(UScanState* st) {
    st->own_blk = -1;
    if (!st->has_trans || !st->store) return;
    int16_t blk = 0, slot = 0;
    if (!trans_cmd_insert_start(st->store, st->from_cmd, blk, slot)) return;
    st->own_blk = blk;
    st->own_slot = slot;
    st->own_tid = _curr_thd->trans->trans_id;
}

namespace {

// A row of the reader's own, stored since its command began (heap inserts only append).
bool own_new_row(const UScanState* st, uint64_t writer) {
    if (st->own_blk < 0 || writer != st->own_tid) return false;
    return st->blk_no > st->own_blk || (st->blk_no == st->own_blk && st->row_no >= st->own_slot);
}

}  // namespace

int us_read_visible(UScan* s, char* ws, bool in_place, bool for_update, bool read_newest) {
    UScanState* st = s->us(ws);
    int S = 0;
    uint8_t* t = slot_tup(st, &S);
    if (!t) return 0;
    // Tuples follow each other up the block: the next few load while this one is read.
    __builtin_prefetch(t + 256);
    st->row = t;
    st->row_len = S;
    st->img_state = 1;
    const uint64_t T = get_u64be(t + 8) >> 16;  // the 48-bit writer id, bytes 8 to 13
    const bool del = tup_deleted(t);
    // Key checks (read_newest) must meet the statement's own new rows; every other reader
    // sees the table as its statement found it.
    if (!read_newest && own_new_row(st, T)) return 0;
    // Rows of one writer come in runs, and a writer once visible stays visible.
    bool visible = T == st->seen_tid;
    if (!visible && heap_writer_visible(T)) {
        visible = true;
        st->seen_tid = T;
    }
    if (visible || read_newest) {
        if (del) return 0;
        if (tup_continued(t)) us_copy_ai(st);
    } else if (tup_bi(t) == HEAP_NO_BI) {
        return 0;  // its insert is not visible
    } else {
        int r = copy_bi_row(st->store, st->buff, st->row_no, &st->row_copy);
        if (r > 0) {
            point_at_copy(st, 2);
            // A version from before a deletion is shown without the mark.
            st->row[HEAP_FLAGS_OFF] = uint8_t(st->row[HEAP_FLAGS_OFF] & ~HEAP_DELETED);
        } else if (r == 0) {
            st->img_state = 1;
            st->row = t;
            return 0;
        } else {
            TransCtl* tr = _curr_thd->trans;
            // The version needed is gone: a live row whose writer has ended is read as it
            // stands at READ COMMITTED without a statement snapshot (the undo a running
            // snapshot needs is kept for it, txn README T2d, so with one this is the
            // snapshot's own version missing); any other reader cannot be given a version.
            st->row = t;
            st->img_state = 1;
            if (!del && (!tr || (tr->iso_level == 1 && !trans_snap_in_force(tr))) && !heap_trans_active(T)) {
                if (tup_continued(t)) us_copy_ai(st);
            } else {
                us_unlatch(st);
                om_raise(ERR_LVL_ERROR, ERR_SNAPSHOT_OVERWRITTEN);
            }
        }
    }
    if (st->row_len < HEAP_ROW_HEAD + 2) om_raise(ERR_LVL_SYSEX, ERR_ROW_LEN_MISMATCH);
    const int blk = st->blk_no;
    if (st->eval_unlatched) {
        // The expressions may run SQL that reads or changes this very block: they see a
        // copy, and the block is let go (the caller latches it again for the next row).
        if (st->img_state == 1) us_copy_ai(st);
        us_unlatch(st);
    }
    us_set_ctx(st);
    if (!us_filter_passes(s->filter2, ws)) return 0;
    if (for_update) {
        if (!st->buff) us_latch(st, blk);
        if (!us_lock_row(s, ws)) {
            if (!st->eval_unlatched) us_latch(st, blk);
            return 0;
        }
        us_set_ctx(st);
    } else if (!in_place && st->buff) {
        if (st->img_state == 1) {
            us_copy_ai(st);
            if (!tup_compressed(st->row)) _curr_thd->cur_srow = reinterpret_cast<SRow*>(st->row + HEAP_ROW_HEAD);
        }
        us_unlatch(st);
    }
    // A consumer that reads the stored columns itself from the current-row context (set by
    // us_set_ctx above) spares the outputs' evaluation.
    st->bare = st->bare_rows;
    if (!st->bare) s->eval_targets(ws);
    return 1;
}

bool us_same_version(const uint8_t* a, int a_len, const uint8_t* b, int b_len, int lock_off) {
    if (a_len != b_len || a_len < lock_off + 3) return false;
    return memcmp(a, b, size_t(lock_off)) == 0 &&
           memcmp(a + lock_off + 3, b + lock_off + 3, size_t(a_len - lock_off - 3)) == 0;
}

bool us_retake_locked(UScan* s, char* ws) {
    if (s->tag == TAG_UIOT_SCAN || s->tag == TAG_UIOTI_SCAN) return static_cast<UIotScan*>(s)->retake_locked(ws);
    UScanState* st = s->us(ws);
    // only a copied row of a local walk, its block let go
    if (!st->eval_unlatched || !st->store || !st->row || st->buff || st->img_state != 3 || s->remote(ws)) return true;
    us_latch(st, st->blk_no);
    int S = 0;
    uint8_t* t = slot_tup(st, &S);
    if (!t || tup_deleted(t)) {
        us_unlatch(st);
        return false;
    }
    OMVar now{};
    struct Free {
        OMVar* v;
        ~Free() { var_clear(v); }
    } free_now{&now};
    copy_ai_row(st->store, st->buff, st->row_no, &now);
    us_unlatch(st);
    if (us_same_version(static_cast<const uint8_t*>(var_data(&now)), int(var_len(&now)), st->row, st->row_len, 14))
        return true;
    var_clear(&st->row_copy);
    st->row_copy = now;
    now = OMVar{};
    point_at_copy(st, 3);
    us_set_ctx(st);
    s->eval_targets(ws);
    return true;
}

bool us_lock_row(UScan* s, char* ws) {
    UScanState* st = s->us(ws);
    TransCtl* tr = _curr_thd->trans;
    if (!tr) {
        us_unlatch(st);
        om_raise2(ERR_LVL_SYSEX, ERR_NO_SUPPORT);
    }
    const uint32_t own = uint32_t(tr->trans_id & 0xFFFFFF);
    int S = 0;
    auto give_up = [&] {
        us_unlatch(st);
        return false;
    };
    // With unlatched evaluation the filter passed on a copy: the row's writer then, which
    // the row must still have for that test to stand.
    const uint64_t tested = st->eval_unlatched && st->row ? get_u64be(st->row + 8) >> 16 : 0;
    for (bool again = false;; again = true) {
        uint8_t* t = slot_tup(st, &S);
        if (!t) return give_up();
        uint32_t L = tup_lid(t);
        if (L == own && !again) {
            if (tup_deleted(t)) return give_up();
            if (st->img_state == 2) {
                us_copy_ai(st);
                us_set_ctx(st);
                // the row is this transaction's: nobody else changes it while unlatched
                if (st->eval_unlatched) us_unlatch(st);
                bool ok = us_filter_passes(s->filter2, ws);
                us_unlatch(st);
                return ok;
            }
            if (st->img_state == 1) us_copy_ai(st);
            us_unlatch(st);
            return true;
        }
        bool recheck = again;
        if (chg_buff_lock(st->buff, BUF_LATCH_X) == 1) {
            t = slot_tup(st, &S);
            if (!t) return give_up();
            L = tup_lid(t);
            recheck = true;
        }
        // The lock mark of a live transaction is waited for, never with the latch held; a
        // mark left by a transaction that has ended is stale and taken over.
        for (;;) {
            if (L == own || !act_bit(L)) break;
            const uint64_t T = tup_tid(t);
            if (L == uint32_t(T & 0xFFFFFF) && !heap_trans_active(T)) break;
            const int blk = st->blk_no;
            us_unlatch(st);
            if (wait_unlock(TRANS_LOCK_CLASS | L, -1) == 0) om_raise(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
            st->buff = heap_lock_blk(st->store, blk, BUF_LATCH_X);
            st->blk_slots = int16_t(blk_slot_count(st->buff->block));
            t = slot_tup(st, &S);
            if (!t) return give_up();
            recheck = true;
            uint32_t L2 = tup_lid(t);
            if (L2 == L) break;
            L = L2;
        }
        if (st->img_state == 2) recheck = true;
        const uint64_t T = tup_tid(t);
        if (st->eval_unlatched && T != tested) recheck = true;
        if (tr->iso_level > 1 && T != tr->trans_id && T > 1 && !trans_is_visible(tr, T)) {
            us_unlatch(st);
            om_raise(ERR_LVL_ERROR, ERR_SERIALIZATION_FAILURE);
        }
        if (recheck) {
            if (tup_deleted(t)) return give_up();
            us_copy_ai(st);
            us_set_ctx(st);
            if (st->eval_unlatched) {
                // Tested on the copy with the block let go; the row must then be as tested,
                // or it is locked and tested once more.
                const int blk = st->blk_no;
                us_unlatch(st);
                if (!us_filter_passes(s->filter2, ws)) return false;
                st->buff = heap_lock_blk(st->store, blk, BUF_LATCH_X);
                st->blk_slots = int16_t(blk_slot_count(st->buff->block));
                t = slot_tup(st, &S);
                if (!t) return give_up();
                const uint32_t L2 = tup_lid(t);
                const bool held = L2 != own && act_bit(L2) &&
                                  !(L2 == uint32_t(tup_tid(t) & 0xFFFFFF) && !heap_trans_active(tup_tid(t)));
                if (tup_tid(t) != T || tup_deleted(t) || held) {
                    us_unlatch(st);
                    us_latch(st, blk);
                    continue;
                }
            } else if (!us_filter_passes(s->filter2, ws)) {
                return give_up();
            }
            t = slot_tup(st, &S);
        } else if (st->img_state != 3) {
            us_copy_ai(st);
        }
        put_uint_be(t + 14, own, 3);
        us_unlatch(st);
        return true;
    }
}
