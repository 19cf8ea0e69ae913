// bmpidx_row.cpp: index rows of table rows: building them, setting their bit in the let
// that takes their key (having a full let split), clearing it at commit, and the row
// positions of a key range over the lets of a slot.
#include <stdio.h>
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
#include "storage/bitmap/bmplet_int.h"
#include "storage/btree/btidx_dir.h"
#include "storage/let/idxlet_clu.h"
#include "storage/let/let_lookup.h"
#include "storage/let/let_notice.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "storage/table/table.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/composite/composite.h"

namespace {

OMVar* field_cell(Record* rec, int f) {
    if (f < 0 || f >= rec->n_cols) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return &rec->cols[f];
}

using btidx::rec_slot;

using btidx::local_let;

int let_insert(Index* idx, const Tablet& t, BmpLRow* row) {
    if (t.node_id != my_node_id)
        return idxlet_clu_ops->bmplet_insert(t.node_id, t.sto_no, row, idx->key_types, idx->key_num);
    // the store cuts the position to its group and sets the bit: give it a fresh copy
    int len = bmp_lrow_len(row);
    auto* copy = static_cast<BmpLRow*>(mc_alloc(curr_mem(), size_t(len)));
    memcpy(copy, row, size_t(len));
    int r;
    try {
        r = bmplet_insert(local_let(t.sto_no), copy, idx->key_types, uint8_t(idx->key_num));
    } catch (...) {
        mc_free(copy);
        throw;
    }
    mc_free(copy);
    return r;
}

void split_full_let(Index* idx, int slot, uint32_t gsto, uint32_t split) {
    split_full_let_with(BMPLET_SPLIT, idx, slot, gsto, split);
}

// A pending clear of the transaction (delete_bmpidx).
struct BmpDelItem {
    Index* idx;
    BmpLRow* row;  // null once cancelled by a later insert of the same entry
    int32_t slot;
};

bool same_irow(const BmpLRow* a, const BmpLRow* b) {
    int la = bmp_lrow_len(a), lb = bmp_lrow_len(b);
    if (la != lb || get_u64le(a->bytes) != get_u64le(b->bytes)) return false;
    return memcmp(a->bytes + 16, b->bytes + 16, size_t(la - 16)) == 0;
}

// An insert of an entry whose clear is still pending in this transaction (an update
// A -> B -> A, or a delete and insert of the same key at one position): the clear would
// remove the live bit at commit, so it is dropped.
// Every pending clear of the entry is dropped, not only the first.
void cancel_pending(Index* idx, int slot, const BmpLRow* row) {
    struct Want {
        Index* idx;
        int slot;
        const BmpLRow* row;
    } w{idx, slot, row};
    auto cancel = [](void* item, void* ctx) {
        auto* it = static_cast<BmpDelItem*>(item);
        auto* w = static_cast<Want*>(ctx);
        if (it->idx == w->idx && it->slot == w->slot && it->row && same_irow(it->row, w->row)) it->row = nullptr;
        return false;
    };
    btidx::cancel_pending_delete(delay_del_bmpidx, cancel, &w);
}

// Sets the bit of one index row in its slot; raises on every failure.
void insert_irow(Index* idx, int slot, BmpLRow* row) {
    auto put = [](Index* idx, int slot, void* e, bool reread, uint32_t& gsto, uint32_t& split) {
        auto* r = static_cast<BmpLRow*>(e);
        return let_insert(idx, get_ins_bmplet(idx, slot, r, gsto, split, reread), r);
    };
    btidx::put_let_entry(idx, slot, put, row, bmpidx_split_let, BMPIDX_MAX_SPLITS, BMPIDX_RETRIES, "ERR_NO=%d\r\n");
}

}  // namespace

void (*bmpidx_split_let)(Index*, int, uint32_t, uint32_t) = split_full_let;

BmpLRow* make_bmp_irow(Index* idx, Record* rec, long long pos, MemCtx* mem) {
    int n = idx->key_num;
    std::vector<OMVar*> cells(static_cast<size_t>(n), nullptr);
    // key expression results, released however the build ends
    struct Tmp {
        OMVar* v;
        int n;
        ~Tmp() {
            for (int i = 0; i < n; i++) var_clear(&v[i]);
            mc_free(v);
        }
    } tmp{static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(n > 0 ? n : 1))), n};
    int len = BMPL_HEAD + 2 * n;
    for (int i = 0; i < n; i++) {
        if (idx->cols[i].expr) {
            idx_expr_ops->eval(idx->cols[i].expr, rec, &tmp.v[i]);
            cells[size_t(i)] = &tmp.v[i];
        } else {
            cells[size_t(i)] = field_cell(rec, idx->cols[i].field_no);
        }
        OMVar* v = cells[size_t(i)];
        if (var_is_null(v)) {
            // a row whose first plain key column is NULL has no entry
            if (i == 0 && !idx->cols[0].expr) return nullptr;
            continue;
        }
        len += int(var_len(v));
    }
    if (len > BMP_MAX_IROW) om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, BMP_MAX_IROW);
    auto* r = static_cast<uint8_t*>(mc_alloc0(mem, size_t(len)));
    put_u64le(r, uint64_t(pos));
    bmp::put_i16(r + 16, len);
    int at = BMPL_HEAD + 2 * n;
    for (int i = 0; i < n; i++) {
        OMVar* v = cells[size_t(i)];
        if (var_is_null(v)) {
            bmp::put_i16(r + BMPL_HEAD + 2 * i, -at);
            continue;
        }
        bmp::put_i16(r + BMPL_HEAD + 2 * i, at);
        memcpy(r + at, var_data(v), var_len(v));
        at += int(var_len(v));
    }
    return reinterpret_cast<BmpLRow*>(r);
}

void insert_bmpidx(Index* idx, Record* rec, long long pos) {
    int slot = rec_slot(idx, rec);
    BmpLRow* row = make_bmp_irow(idx, rec, pos, curr_mem());
    if (!row) return;
    try {
        if (!idx->temporary) cancel_pending(idx, slot, row);
        insert_irow(idx, slot, row);
    } catch (...) {
        mc_free(row);
        throw;
    }
    mc_free(row);
}

void insert_bmpidx(Index* idx, Row* row, int len, long long pos) {
    btidx::RowRecord rec(btidx::heap_row_record(row, len));
    insert_bmpidx(idx, rec.get(), pos);
}

int bmpidx_del_irow(Index* idx, int slot, BmpLRow* row) {
    // the store cuts the position to its group and clears the bit: each let gets a fresh copy
    struct Entry {
        BmpLRow* row;
        BmpLRow* copy;
        int len;
    } e{row, nullptr, bmp_lrow_len(row)};
    e.copy = static_cast<BmpLRow*>(mc_alloc(curr_mem(), size_t(e.len)));
    struct Free {
        void* p;
        ~Free() { mc_free(p); }
    } f{e.copy};
    auto lets = [](Index* idx, int slot, void* x, int& count, bool reread) {
        return get_del_bmplets(idx, slot, static_cast<Entry*>(x)->row, count, reread);
    };
    auto del = [](Index* idx, const Tablet& t, void* x) {
        auto* e = static_cast<Entry*>(x);
        if (t.node_id != my_node_id)
            return idxlet_clu_ops->bmplet_delete(t.node_id, t.sto_no, e->row, idx->key_types, idx->key_num);
        memcpy(e->copy, e->row, size_t(e->len));
        return bmplet_delete(local_let(t.sto_no), e->copy, idx->key_types, uint8_t(idx->key_num));
    };
    return btidx::del_let_entry(idx, slot, lets, del, &e, ERR_NOT_MAJOR_COPY, BMPIDX_RETRIES);
}

void delete_bmpidx(Index* idx, Record* rec, long long pos) {
    if (idx->temporary) {
        BmpLRow* row = make_bmp_irow(idx, rec, pos, curr_mem());
        if (!row) return;
        try {
            bmpidx_del_irow(idx, rec_slot(idx, rec), row);
        } catch (...) {
            mc_free(row);
            throw;
        }
        mc_free(row);
        return;
    }
    int slot = rec_slot(idx, rec);
    TransCtl* c = _curr_thd->trans;
    MutexGuard g(trans_op_mutex(c));
    BmpLRow* row = make_bmp_irow(idx, rec, pos, &c->mem);
    if (row) {
        auto* it = static_cast<BmpDelItem*>(mc_alloc0(&c->mem, sizeof(BmpDelItem)));
        it->idx = idx;
        it->slot = slot;
        it->row = row;
        on_cmd_idx_delay(delay_del_bmpidx, it);
    }
}

void delay_del_bmpidx(void* data, bool) {
    auto* it = static_cast<BmpDelItem*>(data);
    if (!it || !it->idx || !it->row) return;
    bmpidx_del_irow(it->idx, it->slot, it->row);
}

void bmpidx_get_rowposs(Index* idx, int slot, Key* low, Key* high, XVector1K<long long>& out) {
    struct Search {
        Index* idx;
        Key *low, *high;
    } q{idx, low, high};
    int count = 0;
    Tablet* lets = pick_bmplets(idx, slot, low, high, count);
    auto ask = [](const Tablet& t, void* x, XVector1K<long long>& part) {
        auto* q = static_cast<Search*>(x);
        if (t.node_id != my_node_id)
            let_lookup_ops->bmp_rowposs(t.node_id, t.sto_no, q->low, q->high, q->idx->key_num, part);
        else bmplet_get_rowposs(local_let(t.sto_no), q->low, q->high, q->idx->key_num, part);
    };
    for (long long p : btidx::let_positions(lets, count, ask, &q)) out.append(p);
}
