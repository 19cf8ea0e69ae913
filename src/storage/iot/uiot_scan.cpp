// uiot_scan.cpp: the update scans over one index-organised let: UIotScan and the
// change-window UISyncScan walk the leaf chain from page 0, UIotIScan descends to the low
// key's place and stops above the high key. After a pause each finds its place again by
// the page's change number, or, when the page changed, by the last row's record id along
// the chain (rows only move right).
#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/iot/iot_int.h"
#include "storage/scan/uscan_steps.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/undo/undo.h"

using namespace iot;

namespace {

void latch_page(UScanState* st, int blk, int mode) {
    if (blk < 0 || blk > store_hot_blk(st->store)) raise_blk(st->store, blk);
    st->buff = iot::latch(st->store, blk, mode);
    st->blk_no = int16_t(blk);
    st->blk_slots = int16_t(blk_slot_count(st->buff->block));
}

uint64_t page_cn(const UScanState* st) { return blk_change_no(st->buff->block); }

void set_ctx(UScanState* st) {
    Thd* t = _curr_thd;
    t->cur_srow = reinterpret_cast<SRow*>(st->row + IOT_ROW_HEAD);
    t->cur_rowid[0] = us_row_addr(st);
    t->cur_rowid[1] = row_rid(st->row);
    t->cur_row_ver = row_tid(st->row);
}

// The in-page row copied out (img_state 3).
void copy_out(UScanState* st) {
    var_set_bytes(&st->row_copy, st->row, uint32_t(st->row_len));
    st->row = static_cast<uint8_t*>(var_data_w(&st->row_copy));
    st->img_state = 3;
}

bool visible(TransCtl* tr, uint64_t w) { return !tr || w == tr->trans_id || trans_is_visible(tr, w); }

// Finds the row of record id rid again from slot 0 of the latched page along the chain
// (latching in mode), passing at most max_hops pages; false with no latch held when the
// chain no longer holds it.
bool refind(UScanState* st, uint64_t rid, int mode, int max_hops) {
    for (int hops = 0; hops <= max_hops; hops++) {
        for (int i = 0; i < st->blk_slots; i++) {
            LRow r = leaf_try(st->buff->block, i);
            if (r.p && !is_min_row(r.p) && row_rid(r.p) == rid) {
                st->row_no = int16_t(i);
                return true;
            }
        }
        int next = blk_next(st->buff->block);
        us_unlatch(st);
        if (next < 0) return false;
        latch_page(st, next, mode);
    }
    us_unlatch(st);
    raise_blk(st->store, st->blk_no);
}
bool refind(UIotState* is, int mode) { return refind(&is->u, is->last_rid, mode, bt::chunk_blocks()); }

// A split let's record may still name its frozen store for a while (the group master
// saves the split after the rows moved): a restart waits this long between looks, this
// many times, before it gives up with ERR_NOT_MAJOR_COPY.
constexpr int SPLIT_WAIT_MS = 10;
constexpr int SPLIT_WAIT_TRIES = 1000;

void free_key(Key* k) {
    if (!k) return;
    for (int i = 0; i < k->col_num; i++) var_clear(&k->cols[i].val);
    mc_free(k);
}

void free_resume(UIotState* is) {
    free_key(is->resume_key);
    is->resume_key = nullptr;
}

// The key of an index-organised row (its first n columns, typed by types) in curr_mem();
// ERR_ROW_LEN_MISMATCH when the row does not hold them.
Key* row_key(const uint8_t* row, int len, const uint8_t* types, int n) {
    auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(n))));
    k->col_num = n;
    for (int i = 0; i < n; i++) {
        KeyCol& c = k->cols[i];
        c.type_id = types[i] & 0x7F;
        const uint8_t* d;
        int cl;
        const int rc = len > IOT_ROW_HEAD ? row_part(row, len, i, &d, &cl) : -1;
        if (rc < 0) {
            k->col_num = i;
            free_key(k);
            om_raise(ERR_LVL_ERROR, ERR_ROW_LEN_MISMATCH);
        }
        if (rc == 0) var_set_null(&c.val);
        else var_set_bytes(&c.val, d, uint32_t(cl));
    }
    return k;
}

// The end of a let walk read from the holder (services 20 and 21): the let's end, or the
// let split under the walk and the image of the row it stopped at.
void read_walk_end(UIotState* is) {
    UScanState* st = &is->u;
    uint8_t code = 0;
    uscan_ops->read(st->pipe, &code, 1);
    if (code == USCAN_IOT_WALK_END) return;
    if (code != USCAN_IOT_LET_SPLIT) om_raise(ERR_LVL_ERROR, ERR_ROW_LEN_MISMATCH);
    uint8_t b[2];
    uscan_ops->read(st->pipe, b, 2);
    const int n = get_u16le(b);
    if (n < IOT_ROW_HEAD + 1 || n > IOT_ROW_MAX) om_raise(ERR_LVL_ERROR, ERR_ROW_LEN_MISMATCH);
    uint8_t row[IOT_ROW_MAX];
    uscan_ops->read(st->pipe, row, n);
    var_set_bytes(&is->split_row, row, uint32_t(n));
    is->let_split = 1;
}

}  // namespace

UIotScan::UIotScan(Eval** outputs, int count, Eval* filter, bool for_update)
    : UIotScan(TAG_UIOT_SCAN, outputs, count, filter, for_update) {}

UIotScan::UIotScan(int tag_, Eval** outputs, int count, Eval* filter, bool for_update)
    : UScan(tag_, outputs, count, filter, sizeof(UIotState)) {
    flag2 = for_update ? 1 : 0;
}

UIotIScan::UIotIScan(Eval** outputs, int count, int parts, Eval* filter, bool for_update)
    : UIotScan(TAG_UIOTI_SCAN, outputs, count, filter, for_update) {
    range_scan = true;
    key_parts = parts;
}

// The bound is the execution's, not each let's: a table's lets are begun one after
// another, and rows the statement stored in a later let before the walk reached it are
// its own new rows too.
void UIotScan::init(char* ws) {
    UScan::init(ws);
    is(ws)->rid_bound = sees_own_rows ? ~0ull : iot_peek_rec_id();
}

int UIotScan::begin_local(char* ws) {
    UIotState* is = this->is(ws);
    UScanState* st = &is->u;
    st->err_code = 0;
    st->h.at_end = 0;
    st->h.n_rows = 0;
    us_unlatch(st);
    st->img_state = 0;
    st->store_locked = 0;
    // the store lock of a locking scan stays with the transaction
    if (for_update()) lock(STORE_LOCK_CLASS | st->sto_no, LOCK_IX, -1);
    st->store = us_get_store(st->sto_no);
    is->page_stamp = -1;
    is->last_rid = IOT_NO_REC;
    is->walk_done = st->store->HOT_BLK_NO < 0 ? 1 : -1;
    st->blk_no = 0;
    st->row_no = -1;
    return 1;
}

// A let held by another node is walked there (services 20 and 21): the serving node runs
// the same scan, locking what a locking scan locks, and streams the rows back. A walk
// that restarts after a split asks for the rows from its resume key.
int UIotScan::begin_remote(char* ws, const Key* low) {
    UIotState* is = this->is(ws);
    UScanState* st = &is->u;
    st->err_code = 0;
    st->h.at_end = 0;
    st->h.n_rows = 0;
    is->walk_done = -1;
    const bool ranged = range_scan || is->restarting;
    UScanReq req = us_request(this, st, ranged ? SVC_UIOTI_SCAN : SVC_UIOT_SCAN, ws);
    req.for_update = for_update() ? 1 : 0;
    req.key_parts = int16_t(is->restarting ? is->key_cols : key_parts);
    req.low_key = low;
    req.high_key = range_scan ? is->high_key : nullptr;
    return us_remote_begin(st, req, false) ? 1 : 0;
}

int UIotScan::begin(char* ws) {
    UIotState* is = this->is(ws);
    is->restarting = 0;
    is->let_split = 0;
    is->chain_next = 0;
    is->same_copy = 0;
    free_resume(is);
    var_clear(&is->split_row);
    return open_let(ws);
}

int UIotScan::open_let(char* ws) {
    UIotState* is = this->is(ws);
    const Key* low = is->restarting ? is->resume_key : range_scan ? is->low_key : nullptr;
    is->above_high = 0;
    if (remote(ws)) return begin_remote(ws, low);
    begin_local(ws);
    if (!range_scan && !is->restarting) return 1;
    return descend(ws, low, is->restarting ? is->key_cols : key_parts);
}

int UIotScan::descend(char* ws, const Key* low_key, int parts) {
    UIotState* is = this->is(ws);
    UScanState* st = &is->u;
    Store* s = st->store;
    if (s->ROOT_BLK_NO < 0) {
        is->walk_done = 1;
        return 0;
    }
    Key empty{};
    const Key* low = low_key ? low_key : &empty;
    latch_page(st, s->ROOT_BLK_NO, BUF_LATCH_S);
    for (int level = 0;; level++) {
        bool leaf = iot::is_leaf(st->buff->block);
        int h = 0, e = st->blk_slots - 1;
        while (h < e) {
            int m = (h + e + 1) / 2;
            int c;
            if (leaf) {
                LRow r = leaf_try(st->buff->block, m);
                if (!r.p) {
                    us_unlatch(st);
                    raise_blk(s, st->blk_no);
                }
                c = key_cmp_brow(low, r.p, r.len);
            } else {
                bt::PRow r = bt::row_at(s, st->blk_no, st->buff->block, m, false);
                bool bad;
                c = key_cmp_nl(low, r.p, r.len, parts, bad);
                if (bad) {
                    us_unlatch(st);
                    raise_blk(s, st->blk_no);
                }
            }
            if (c > 0) h = m;
            else e = m - 1;
        }
        if (e < 0) e = 0;
        if (leaf) {
            // The search ends on the last row below the low key, or on slot 0 when none is
            // below it: the walk starts on the row after the one below.
            LRow r = leaf_try(st->buff->block, e);
            const bool below = r.p && key_cmp_brow(low, r.p, r.len) > 0;
            st->row_no = int16_t(below ? e : e - 1);
            if (below && !is_min_row(r.p)) {
                // found again by its record id should the page change before the first next
                is->last_rid = row_rid(r.p);
                is->page_stamp = int64_t(page_cn(st));
            }
            us_unlatch(st);
            return 1;
        }
        if (level > 40 || st->blk_slots < 1) {
            us_unlatch(st);
            raise_blk(s, st->blk_no);
        }
        int child = get_i16(bt::row_at(s, st->blk_no, st->buff->block, e, false).p);
        us_unlatch(st);
        latch_page(st, child, BUF_LATCH_S);
    }
}

void UIotScan::pause(char*) {}

void UIotScan::stop(char* ws) {
    UIotState* is = this->is(ws);
    UScan::stop(ws);
    is->page_stamp = -1;
    is->last_rid = IOT_NO_REC;
}

void UIotScan::clean(char* ws) {
    UIotState* is = this->is(ws);
    free_resume(is);
    var_clear(&is->split_row);
    UScan::clean(ws);
}

void UIotScan::stop_at_split(UIotState* is, const uint8_t* row, int len) {
    var_set_bytes(&is->split_row, row, uint32_t(len));
    is->let_split = 1;
    is->page_stamp = -1;
    us_unlatch(&is->u);
}

// The walk of a let that split under it goes on from the stopped row's key in the let's
// own record, which names the new store of the lower keys once the split is saved, and
// then along the lets the split linked after it, up to the one that followed the let
// when its copy was chosen: every row not yet returned is met there once, and locked
// where a later writer looks for it.
bool UIotScan::restart_after_split(char* ws) {
    UIotState* is = this->is(ws);
    UScanState* st = &is->u;
    if (is->let_gsto == 0 || !is->key_types || is->key_cols <= 0) return false;
    Key* k = row_key(static_cast<const uint8_t*>(var_data(&is->split_row)), int(var_len(&is->split_row)), is->key_types,
                     is->key_cols);
    free_resume(is);
    is->resume_key = k;
    is->let_split = 0;
    const uint16_t old_node = st->node_id;
    const uint32_t old_sto = st->sto_no;
    UIotScan::stop(ws);
    is->restarting = 1;
    uint16_t node = 0;
    uint32_t sto = 0;
    for (;;) {
        get_let_copy(is->let_gsto, node, sto, is->chain_next);
        if (node != old_node || sto != old_sto) {
            is->same_copy = 0;
            break;
        }
        // Not saved yet, or given up (the store takes changes again): looked at again.
        if (++is->same_copy > SPLIT_WAIT_TRIES) om_raise2(ERR_LVL_ERROR, ERR_NOT_MAJOR_COPY);
        uscan_ops->sleep_ms(SPLIT_WAIT_MS);
        reget_gstore(is->let_gsto);
        // a holder on another node reports the split again while it lasts
        if (node != uint16_t(my_node_id)) break;
        Store* s = get_store(sto);
        if (s && store_state(s) == STORE_MAJOR) break;
    }
    st->node_id = node;
    st->sto_no = sto;
    open_let(ws);
    return true;
}

int UIotScan::next(char* ws) {
    UIotState* is = this->is(ws);
    UScanState* st = &is->u;
    for (;;) {
        if (next_in_let(ws)) return 1;
        if (is->let_split) {
            if (restart_after_split(ws)) continue;
            // a walk told no let cannot go on: ending here would pass rows over
            if (!is->hands_split) om_raise2(ERR_LVL_ERROR, ERR_NOT_MAJOR_COPY);
            return 0;
        }
        // after a restart the walk goes on along the live chain up to the caller's next let
        if (!is->restarting || is->above_high || is->chain_next == 0 || is->chain_next == is->stop_gsto) return 0;
        UIotScan::stop(ws);
        is->let_gsto = is->chain_next;
        get_let_copy(is->let_gsto, st->node_id, st->sto_no, is->chain_next);
        open_let(ws);
    }
}

int UIotScan::next_in_let(char* ws) {
    UIotState* is = this->is(ws);
    UScanState* st = &is->u;
    auto end = [&] {
        us_unlatch(st);
        is->walk_done = 1;
        is->page_stamp = -1;
        is->last_rid = IOT_NO_REC;
        scan_clear_row(this, ws);
        return 0;
    };
    if (st->h.at_end || is->walk_done == 1) return end();
    if (remote(ws)) {
        if (!us_remote_row(st)) {
            read_walk_end(is);
            return end();
        }
        us_remote_outputs(this, ws);
        return 1;
    }
    if (!st->store) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    TransCtl* tr = _curr_thd->trans;
    latch_page(st, st->blk_no, BUF_LATCH_S);
    if (is->page_stamp != -1 && uint64_t(is->page_stamp) != page_cn(st) && !refind(is, BUF_LATCH_S)) return end();
    for (;;) {
        st->row_no++;
        if (st->row_no >= st->blk_slots) {
            int next = blk_next(st->buff->block);
            if (next < 0) return end();
            us_unlatch(st);
            // Between pages, holding no latch: a cancel stops a walk whose filter rejects
            // row after row (the operator above sees no row to test it on).
            if (Thd* t = _curr_thd; t && t->kill_flag) {
                const int k = t->kill_flag;
                t->kill_flag = 0;
                if (k == 101) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
            }
            latch_page(st, next, BUF_LATCH_S);
            st->row_no = -1;
            continue;
        }
        LRow r = leaf_try(st->buff->block, st->row_no);
        if (!r.p || is_min_row(r.p)) continue;
        const uint64_t T = row_tid(r.p);
        // a row this transaction stored after the scan began (a moved key) is not met again
        if (tr && T == tr->trans_id && row_rid(r.p) >= is->rid_bound) continue;
        const bool del = is_deleted(r.p), has_undo = row_undo(r.p) != UNDO_NO_POS;
        const bool vis = read_newest() || visible(tr, T);
        if (del ? vis : !has_undo && !vis) continue;
        if (range_scan && !key_covers_brow(is->high_key, r.p, r.len)) {
            is->above_high = 1;
            return end();
        }
        // before the first row only: a row the page took in below the low key after the
        // descent (rows come in key order, so none later is below it)
        if (const Key* low = is->restarting ? is->resume_key
                             : range_scan   ? is->low_key
                                            : nullptr;
            is->walk_done == -1 && low && key_cmp_brow(low, r.p, r.len) > 0)
            continue;
        is->last_rid = row_rid(r.p);
        st->row = r.p;
        st->row_len = r.len;
        st->img_state = 1;
        if (has_undo && !vis) {
            int rc = copy_bi_brow(st->store, st->buff, st->blk_no, st->row_no, &st->row_copy);
            if (rc > 0) {
                st->row = static_cast<uint8_t*>(var_data_w(&st->row_copy));
                st->row_len = int(var_len(&st->row_copy));
                st->img_state = 2;
            } else if (rc == 0) {
                st->row = r.p;
                st->img_state = 1;
                continue;
            } else if (!(range_scan && tr && tr->iso_level == 1 && !trans_snap_in_force(tr) && !del &&
                         !heap_trans_active(T))) {
                // the version this reader needs is no longer in the undo log
                us_unlatch(st);
                om_raise2(ERR_LVL_ERROR, ERR_SNAPSHOT_OVERWRITTEN);
            } else {
                st->row = r.p;
                st->img_state = 1;
            }
        }
        if (st->eval_unlatched) {
            // The expressions may run SQL that reads or changes this very page: they see
            // a copy, and the page is let go and found again afterwards.
            if (st->img_state == 1) copy_out(st);
            is->page_stamp = int64_t(page_cn(st));
            us_unlatch(st);
        }
        set_ctx(st);
        // The walk's page latched again after an unlatched test; false when the row has
        // left the let.
        auto relatch = [&] {
            if (st->buff) return true;
            latch_page(st, st->blk_no, BUF_LATCH_S);
            return uint64_t(is->page_stamp) == page_cn(st) || refind(is, BUF_LATCH_S);
        };
        if (!us_filter_passes(filter2, ws)) {
            if (!relatch()) return end();
            continue;
        }
        if (for_update()) {
            if (!relatch()) return end();
            if (!lock_row(ws)) {
                if (!st->buff) return end();
                continue;
            }
        } else if (st->buff) {
            if (st->img_state == 1) copy_out(st);
            is->page_stamp = int64_t(page_cn(st));
            us_unlatch(st);
        }
        set_ctx(st);
        is->walk_done = 0;
        st->h.n_rows++;
        eval_targets(ws);
        return 1;
    }
}

bool UIotScan::lock_row(char* ws) {
    UIotState* is = this->is(ws);
    UScanState* st = &is->u;
    TransCtl* tr = _curr_thd->trans;
    if (!tr) {
        us_unlatch(st);
        om_raise2(ERR_LVL_SYSEX, ERR_NO_SUPPORT);
    }
    const uint32_t own = uint32_t(tr->trans_id & 0xFFFFFF);
    auto in_page = [&]() -> LRow {
        LRow r = leaf_try(st->buff->block, st->row_no);
        if (!r.p || row_rid(r.p) != is->last_rid) r.p = nullptr;
        return r;
    };
    // The current in-page row, checked again: false when it is deleted or fails the
    // filter now (the latch kept, shared); else copied out.
    auto take_current = [&](LRow r) {
        st->row = r.p;
        st->row_len = r.len;
        st->img_state = 1;
        if (is_deleted(r.p)) return false;
        set_ctx(st);
        if (!us_filter_passes(filter2, ws)) return false;
        copy_out(st);
        return true;
    };
    LRow r = in_page();
    if (!r.p) return false;
    // A let that split (its store frozen as a copy) or whose major copy moved takes no
    // change: the walk goes on where its rows are now.
    if (store_state(st->store) != STORE_MAJOR) {
        stop_at_split(is, r.p, r.len);
        return false;
    }
    uint32_t L = row_lid(r.p);
    if (L == own) {
        if (is_deleted(r.p)) return false;
        is->page_stamp = int64_t(page_cn(st));
        if (st->img_state == 2 && st->eval_unlatched) {
            // the row is this transaction's: tested on a copy of it with the page let go
            st->row = r.p;
            st->row_len = r.len;
            copy_out(st);
            set_ctx(st);
            us_unlatch(st);
            if (us_filter_passes(filter2, ws)) return true;
            latch_page(st, st->blk_no, BUF_LATCH_S);
            return uint64_t(is->page_stamp) == page_cn(st) || refind(is, BUF_LATCH_S);
        }
        if (st->img_state == 2) {
            if (!take_current(r)) return false;
        } else if (st->img_state == 1) {
            copy_out(st);
        }
        us_unlatch(st);
        return true;
    }
    uint64_t cn = page_cn(st);
    chg_buff_lock(st->buff, BUF_LATCH_X);
    // Whatever happened while the latch was given up: the row is found again.
    auto again = [&]() -> bool {
        if (page_cn(st) != cn && !refind(is, BUF_LATCH_X)) return false;
        r = in_page();
        return r.p != nullptr;
    };
    if (!again()) {
        us_unlatch(st);
        return false;
    }
    L = row_lid(r.p);
    while (L != own && L != 0) {
        uint32_t byte = (L >> 3) & (ACT_MASK_BYTES - 1);
        if (!(__atomic_load_n(&act_trans_masks[byte], __ATOMIC_ACQUIRE) & (1u << (L & 7)))) break;
        cn = page_cn(st);
        int blk = st->blk_no;
        us_unlatch(st);
        if (wait_unlock(TRANS_LOCK_CLASS | L, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
        latch_page(st, blk, BUF_LATCH_X);
        if (!again()) {
            // the row left the chain while its holder ran: the walk ends here
            if (st->buff) us_unlatch(st);
            return false;
        }
        uint32_t L2 = row_lid(r.p);
        if (L2 == L) break;
        L = L2;
    }
    const uint64_t T = row_tid(r.p);
    if (tr->iso_level > 1 && T != tr->trans_id && !trans_is_visible(tr, T)) {
        us_unlatch(st);
        is->page_stamp = -1;
        om_raise2(ERR_LVL_ERROR, ERR_SERIALIZATION_FAILURE);
    }
    if (st->eval_unlatched) {
        // Tested on a copy with the page let go; the row must then be as tested, or the
        // lock is taken from the start again.
        if (is_deleted(r.p)) {
            is->page_stamp = int64_t(page_cn(st));
            chg_buff_lock(st->buff, BUF_LATCH_S);
            return false;
        }
        st->row = r.p;
        st->row_len = r.len;
        copy_out(st);
        set_ctx(st);
        const uint32_t lid = row_lid(r.p);
        cn = page_cn(st);
        const int blk = st->blk_no;
        us_unlatch(st);
        const bool pass = us_filter_passes(filter2, ws);
        latch_page(st, blk, BUF_LATCH_X);
        if (!again()) {
            if (st->buff) us_unlatch(st);
            return false;
        }
        if (row_tid(r.p) != T || is_deleted(r.p) || row_lid(r.p) != lid) {
            chg_buff_lock(st->buff, BUF_LATCH_S);
            return lock_row(ws);
        }
        if (!pass) {
            is->page_stamp = int64_t(page_cn(st));
            chg_buff_lock(st->buff, BUF_LATCH_S);
            return false;
        }
    } else if (!take_current(r)) {
        is->page_stamp = int64_t(page_cn(st));
        chg_buff_lock(st->buff, BUF_LATCH_S);
        return false;
    }
    // The split's second lock keeps the let's rows in place while the mark goes on: a
    // split that had read the row would leave the mark behind in the store it freezes.
    // Writers and splits take that lock before their latches; here the latch is held, so
    // the lock is only tried, and when busy it is waited for with the latch let go.
    const uint64_t l2 = store_lock2_id(st->store);
    int got;
    for (;;) {
        try {
            got = lock(l2, LOCK_IS, 0);
        } catch (...) {
            us_unlatch(st);
            throw;
        }
        if (got != LOCK_NOT_GRANTED) break;
        const uint64_t tid0 = row_tid(r.p);
        const uint32_t lid0 = row_lid(r.p);
        cn = page_cn(st);
        const int blk = st->blk_no;
        us_unlatch(st);
        if (lock(l2, LOCK_IS, -1) != LOCK_HELD) unlock(l2, LOCK_IS);
        latch_page(st, blk, BUF_LATCH_X);
        if (!again()) {
            if (st->buff) us_unlatch(st);
            return false;
        }
        // changed while the latch was let go: its lock is taken from the start again
        if (row_tid(r.p) != tid0 || row_lid(r.p) != lid0 || is_deleted(r.p)) {
            chg_buff_lock(st->buff, BUF_LATCH_S);
            return lock_row(ws);
        }
    }
    if (store_state(st->store) != STORE_MAJOR) {
        if (got != LOCK_HELD) unlock(l2, LOCK_IS);
        stop_at_split(is, r.p, r.len);
        return false;
    }
    set_lid(r.p, own);
    if (got != LOCK_HELD) unlock(l2, LOCK_IS);
    is->page_stamp = int64_t(page_cn(st));
    us_unlatch(st);
    return true;
}

bool UIotScan::retake_locked(char* ws) {
    UIotState* is = this->is(ws);
    UScanState* st = &is->u;
    if (!st->eval_unlatched || !st->store || !st->row || st->buff || st->img_state != 3 || remote(ws)) return true;
    latch_page(st, st->blk_no, BUF_LATCH_S);
    // the page as the row was returned from it: nothing on it changed
    if (uint64_t(is->page_stamp) == page_cn(st)) {
        us_unlatch(st);
        return true;
    }
    // a row the chain no longer holds: the next call ends the walk
    if (!refind(is, BUF_LATCH_S)) return false;
    LRow r = leaf_try(st->buff->block, st->row_no);
    is->page_stamp = int64_t(page_cn(st));
    if (!r.p || is_deleted(r.p)) {
        us_unlatch(st);
        return false;
    }
    if (us_same_version(r.p, r.len, st->row, st->row_len, 20)) {
        us_unlatch(st);
        return true;
    }
    st->row = r.p;
    st->row_len = r.len;
    copy_out(st);
    us_unlatch(st);
    set_ctx(st);
    eval_targets(ws);
    return true;
}

// --- the change-window scan of a let

UISyncScan::UISyncScan(Eval** outputs, int count, uint64_t low, uint64_t high)
    : UScan(TAG_UISYNC_SCAN, outputs, count, nullptr, sizeof(UISyncState)), low_tid(low), high_tid(high) {}

int UISyncScan::begin(char* ws) {
    UISyncState* is = this->is(ws);
    UScanState* st = &is->u;
    st->h.at_end = 0;
    if (remote(ws)) return us_window_remote_begin(this, st, SVC_UISYNC_SCAN, low_tid, high_tid, ws);
    us_walk_begin(st);
    is->page_stamp = -1;
    is->last_rid = IOT_NO_REC;
    return 1;
}

namespace {

// Latches the walk's page. After a pause the page may have changed: an insert shifts the
// slots after its own, and a split may have moved the last row, and the rows after it,
// to new pages linked after this one; the last row is found again by its record id along
// the chain (rows only move right). The hops are bounded by the let's page count: a
// longer way is a broken chain. False when the chain no longer holds the last row: the
// walk ends there. A split of the let itself does not get here: it moves copies of the
// rows into two new lets and leaves this one as it was.
bool sync_latch(UISyncState* is) {
    UScanState* st = &is->u;
    latch_page(st, st->blk_no, BUF_LATCH_S);
    if (!iot::is_leaf(st->buff->block)) {
        us_unlatch(st);
        raise_blk(st->store, st->blk_no);
    }
    const int64_t stamp = is->page_stamp;
    is->page_stamp = -1;
    if (stamp == -1 || uint64_t(stamp) == page_cn(st)) return true;
    return refind(st, is->last_rid, BUF_LATCH_S, st->store->HOT_BLK_NO + 1);
}

}  // namespace

// The walk follows the leaf chain from page 0 to its end rather than page numbers up to
// the last page the let had at begin: a split places rows on new pages past that one,
// and a row that was in the let for the whole walk is met once wherever splits move it.
int UISyncScan::next(char* ws) {
    UISyncState* is = this->is(ws);
    UScanState* st = &is->u;
    if (st->h.at_end) return 0;
    if (st->pipe) return us_remote_next_tid(this, ws);
    if (!st->store) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    auto end = [&] {
        us_unlatch(st);
        st->h.at_end = 1;
        scan_clear_row(this, ws);
        return 0;
    };
    for (;;) {
        if (st->blk_no < 0) {
            if (st->end_blk < 0) return end();  // no page when the walk began
            st->blk_no = 0;
            st->row_no = -1;
        }
        if (!st->buff && !sync_latch(is)) return end();
        st->row_no++;
        if (st->row_no >= st->blk_slots) {
            const int next = blk_next(st->buff->block);
            us_unlatch(st);
            if (next < 0) return end();
            st->blk_no = int16_t(next);
            st->row_no = -1;
            continue;
        }
        LRow r = leaf_try(st->buff->block, st->row_no);
        if (!r.p || is_min_row(r.p)) continue;
        const uint64_t T = row_tid(r.p);
        if (T < low_tid) continue;  // unchanged inside the window
        st->row = r.p;
        st->row_len = r.len;
        st->img_state = 1;
        st->row_tid = T;
        if (T < high_tid) {
            st->row_deleted = is_deleted(r.p) ? 1 : 0;
        } else {
            // Changed after the window: the version current when it closed, when that
            // version was written inside it.
            if (row_undo(r.p) == UNDO_NO_POS) continue;
            if (copy_bi_brow(st->store, st->buff, st->blk_no, st->row_no, &st->row_copy, low_tid, high_tid) != 1) {
                st->row = r.p;  // the in-page row stays current until the next slot
                continue;
            }
            st->row = static_cast<uint8_t*>(var_data_w(&st->row_copy));
            st->row_len = int(var_len(&st->row_copy));
            st->img_state = 2;
            st->row_deleted = 0;
            st->row_tid = row_tid(st->row);
        }
        is->last_rid = row_rid(st->row);
        Thd* t = _curr_thd;
        t->cur_srow = reinterpret_cast<SRow*>(st->row + IOT_ROW_HEAD);
        t->cur_rowid[0] = is->last_rid;
        t->cur_rowid[1] = 0;
        t->cur_row_ver = st->row_tid;
        eval_targets(ws);
        return 1;
    }
}

// A row still in the page is copied out before the latch goes, so that the caller keeps
// reading it while the page changes.
void UISyncScan::pause(char* ws) {
    UISyncState* is = this->is(ws);
    UScanState* st = &is->u;
    if (!st->buff) return;
    if (st->img_state == 1 && st->row) {
        copy_ai_brow(st->store, st->buff, st->blk_no, st->row_no, &st->row_copy);
        st->row = static_cast<uint8_t*>(var_data_w(&st->row_copy));
        st->row_len = int(var_len(&st->row_copy));
        st->img_state = 3;
        _curr_thd->cur_srow = reinterpret_cast<SRow*>(st->row + IOT_ROW_HEAD);
    }
    is->page_stamp = int64_t(page_cn(st));
    us_unlatch(st);
}
