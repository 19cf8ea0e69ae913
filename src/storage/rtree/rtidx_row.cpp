// rtidx_row.cpp: index rows of table rows for R-tree indexes: the extent of the indexed
// spatial column with the row's position, entered into the slot's let at once and
// removed at commit, the lets a search asks, the row positions of a list of
// rectangles, and the let header.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx_dir.h"
#include "storage/let/idxlet_clu.h"
#include "storage/let/let_lookup.h"
#include "storage/let/let_notice.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/rtree/rtidx.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "txn/trans.h"
#include "types/composite/composite.h"
#include "types/spatial/spatial.h"

namespace {

using btidx::rec_slot;

using btidx::local_let;

// A pending removal of the transaction (delete_rtidx).
struct RtDelItem {
    Index* idx;
    int32_t slot;
    bool live;  // false once cancelled by a later insert of the same entry
    RtLRow row;
};

bool same_row(const RtLRow& a, const RtLRow& b) {
    return a.pos == b.pos && memcmp(&a.rect, &b.rect, sizeof(Rect)) == 0;
}

// An insert of an entry whose removal is still pending in this transaction (an update
// A -> B -> A, or a delete and an insert at one position): the removal would take the
// live entry at commit, so it is dropped.
bool cancel_pending(Index* idx, int slot, const RtLRow& row) {
    struct Want {
        Index* idx;
        int slot;
        const RtLRow* row;
    } w{idx, slot, &row};
    auto cancel = [](void* item, void* ctx) {
        auto* it = static_cast<RtDelItem*>(item);
        auto* w = static_cast<Want*>(ctx);
        if (!it->live || it->idx != w->idx || it->slot != w->slot || !same_row(it->row, *w->row)) return false;
        it->live = false;
        return true;
    };
    return btidx::cancel_pending_delete(delay_del_rtidx, cancel, &w);
}

// The let that takes new entries: the last of the slot's chain. gsto and split are the
// let's global store number and the split number seen before the insert, so that a
// split asked after a full answer is a no-op when another split came first.
int let_insert(Index* idx, int slot, RtLRow& row, bool reread, uint32_t& gsto, uint32_t& split) {
    // R-tree headers carry no key: a keyless row is below none of them, so the lookup
    // answers the last let, with its number and split number read under the array's lock
    const void* none = nullptr;
    int zero = 0;
    BmpLRow* key = make_bmplrow(0, &none, &zero, 1);
    Tablet t;
    try {
        t = get_ins_bmplet(idx, slot, key, gsto, split, reread);
    } catch (...) {
        mc_free(key);
        throw;
    }
    mc_free(key);
    // the holder of the major copy inserts; a dead one ends the insert with ERR_NODE_FAILED
    if (t.node_id != my_node_id) return idxlet_clu_ops->rtlet_insert(t.node_id, t.sto_no, &row);
    return rtlet_insert(local_let(t.sto_no), &row);
}

void split_full_let(Index* idx, int slot, uint32_t gsto, uint32_t split) {
    split_full_let_with(RTLET_SPLIT, idx, slot, gsto, split);
}

void insert_irow(Index* idx, int slot, RtLRow& row) {
    auto put = [](Index* idx, int slot, void* e, bool reread, uint32_t& gsto, uint32_t& split) {
        return let_insert(idx, slot, *static_cast<RtLRow*>(e), reread, gsto, split);
    };
    // a full let is split and the insert goes to the let that now ends the chain
    btidx::put_let_entry(idx, slot, put, &row, rtidx_split_let, BMPIDX_MAX_SPLITS, BMPIDX_RETRIES, nullptr);
}

// Removes one entry from the slot's lets: 0, or 802 when no let held it. A let whose
// holder is dead is passed over (its entry stays; scans test every row they fetch).
int del_irow(Index* idx, int slot, const RtLRow& row) {
    auto lets = [](Index* idx, int slot, void*, int& count, bool reread) {
        return slot_lets(idx, slot, reread, count);
    };
    auto del = [](Index*, const Tablet& t, void* e) {
        RtLRow copy = *static_cast<const RtLRow*>(e);
        if (t.node_id == my_node_id) return rtlet_delete(local_let(t.sto_no), &copy);
        return idxlet_clu_ops->rtlet_delete(t.node_id, t.sto_no, &copy);
    };
    return btidx::del_let_entry(idx, slot, lets, del, const_cast<RtLRow*>(&row), ERR_ROW_NOT_FOUND, BMPIDX_RETRIES);
}

}  // namespace

void (*rtidx_split_let)(Index*, int, uint32_t, uint32_t) = split_full_let;

Rtlet* get_rtlet_info(uint16_t, uint32_t sto_no) {
    Store* s = get_store(sto_no);
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return make_rtlet(s->GSTO_NO);
}

Rtlet* make_rtlet(uint32_t gsto) {
    auto* h = static_cast<Rtlet*>(mc_alloc0(curr_mem(), sizeof(Rtlet)));
    put_u32le(h->bytes, gsto);
    put_u16le(h->bytes + 4, RTLET_HEAD);
    Rect all = {-1.7976931348623157e308, -1.7976931348623157e308, 1.7976931348623157e308, 1.7976931348623157e308};
    memcpy(h->bytes + 8, &all, sizeof all);
    return h;
}

bool make_rt_irow(Index* idx, Record* rec, long long pos, RtLRow& out) {
    if (idx->key_num < 1) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    int f = idx->cols[0].field_no;
    if (f < 0 || f >= rec->n_cols) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    double e[4];
    if (!geo_value_extent(idx->cols[0].type_id, &rec->cols[f], e)) return false;
    out.rect = {e[0], e[1], e[2], e[3]};
    out.pos = pos;
    return true;
}

void insert_rtidx(Index* idx, Record* rec, long long pos) {
    RtLRow row;
    if (!make_rt_irow(idx, rec, pos, row)) return;
    int slot = rec_slot(idx, rec);
    if (!idx->temporary && cancel_pending(idx, slot, row)) return;
    insert_irow(idx, slot, row);
}

void insert_rtidx(Index* idx, Row* row, int len, long long pos) {
    btidx::RowRecord rec(btidx::heap_row_record(row, len));
    insert_rtidx(idx, rec.get(), pos);
}

void delete_rtidx(Index* idx, Record* rec, long long pos) {
    RtLRow row;
    if (!make_rt_irow(idx, rec, pos, row)) return;
    int slot = rec_slot(idx, rec);
    if (idx->temporary) {
        (void)del_irow(idx, slot, row);
        return;
    }
    TransCtl* c = _curr_thd->trans;
    MutexGuard g(trans_op_mutex(c));
    auto* it = static_cast<RtDelItem*>(mc_alloc0(&c->mem, sizeof(RtDelItem)));
    it->idx = idx;
    it->slot = slot;
    it->live = true;
    it->row = row;
    on_cmd_idx_delay(delay_del_rtidx, it);
}

void delay_del_rtidx(void* data, bool) {
    auto* it = static_cast<RtDelItem*>(data);
    if (!it || !it->idx || !it->live) return;
    (void)del_irow(it->idx, it->slot, it->row);
}

Tablet* pick_rtlets(Index* idx, int slot, int, Rect*, int& count) {
    // every let of the slot: lets are not divided by area
    return slot_lets(idx, slot, false, count);
}

void rtidx_get_rowposs(Index* idx, int slot, int n, Rect* rects, XVector1K<long long>& out) {
    if (n <= 0) return;
    struct Search {
        int n;
        Rect* rects;
    } q{n, rects};
    int count = 0;
    Tablet* lets = pick_rtlets(idx, slot, n, rects, count);
    auto ask = [](const Tablet& t, void* x, XVector1K<long long>& part) {
        auto* q = static_cast<Search*>(x);
        if (t.node_id != my_node_id) let_lookup_ops->rt_rowposs(t.node_id, t.sto_no, q->n, q->rects, part);
        else rtlet_get_rowposs(local_let(t.sto_no), q->n, q->rects, part);
    };
    for (long long p : btidx::let_positions(lets, count, ask, &q)) out.append(p);
}
