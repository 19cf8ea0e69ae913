// btidx_row.cpp: index rows of table rows: building them, inserting them into the let
// that takes their key (having a full let split), and deleting them, queued to the
// commit or at once.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/os_clock.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btidx_int.h"
#include "storage/btree/btlet_int.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/let/idxlet_clu.h"
#include "storage/let/let_notice.h"
#include "storage/block/row.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "storage/store/tmp_store.h"

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/composite/composite.h"

using namespace bt;
using btidx::clear_record;

namespace {

using btidx::rec_slot;

// The cell of a plain key column of a record; a field beyond the record is a caller fault.
OMVar* field_cell(Record* rec, int f) {
    if (f < 0 || f >= rec->n_cols) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return &rec->cols[f];
}

// The values of the index's key columns for a record, in cells (expression results in
// `tmp`, plain columns pointing at the record's cells).
struct KeyVals {
    OMVar** cells = nullptr;
    OMVar* tmp = nullptr;
    int n = 0;
    ~KeyVals() {
        if (tmp) {
            for (int i = 0; i < n; i++) var_clear(&tmp[i]);
            mc_free(tmp);
        }
        if (cells) mc_free(cells);
    }
};

void key_vals(Index* idx, Record* rec, KeyVals& kv) {
    int n = idx->key_num;
    kv.n = n;
    kv.cells = static_cast<OMVar**>(mc_alloc0(curr_mem(), sizeof(OMVar*) * size_t(n)));
    for (int i = 0; i < n; i++) {
        if (idx->cols[i].expr) {
            if (!kv.tmp) kv.tmp = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(n)));
            idx_expr_ops->eval(idx->cols[i].expr, rec, &kv.tmp[i]);
            kv.cells[i] = &kv.tmp[i];
        } else {
            kv.cells[i] = field_cell(rec, idx->cols[i].field_no);
        }
    }
}

using btidx::local_let;

int let_insert(Index* idx, const Tablet& t, BtLRow* row) {
    if (t.node_id != my_node_id)
        return idxlet_clu_ops->btlet_insert(t.node_id, t.sto_no, row, idx->key_types, idx->key_num);
    return btlet_insert(local_let(t.sto_no), row, idx->key_types, uint8_t(idx->key_num));
}

void split_full_let(Index* idx, int slot, uint32_t gsto, uint32_t split) {
    split_full_let_with(BTLET_SPLIT, idx, slot, gsto, split);
}

}  // namespace

int btidx::rec_slot(Index* idx, Record* rec) {
    if (!idx->PARTI_TYPE) return 0;
    int p = idx_parti_ops->parti_no(idx, rec);
    if (p < 0 || p >= idx->PARTI_NUM) om_raise2(ERR_LVL_ERROR, ERR_ROW_NO_PARTITION);
    if (!idx->SUBPARTI_TYPE) return p * (idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1);
    int sp = idx_parti_ops->subparti_no(idx, rec);
    if (sp < 0 || sp >= idx->SUBPARTI_NUM) om_raise2(ERR_LVL_ERROR, ERR_SUBPART_NOT_LOCATED);
    return sp + p * idx->SUBPARTI_NUM;
}

int idx_rec_slot(Index* idx, Record* rec) { return btidx::rec_slot(idx, rec); }

void (*btidx_split_let)(Index*, int, uint32_t, uint32_t) = split_full_let;

namespace {

// Inserts one index row into its slot; raises on every failure.
void insert_irow(Index* idx, int slot, BtLRow* row, const char* errfmt) {
    auto put = [](Index* idx, int slot, void* e, bool reread, uint32_t& gsto, uint32_t& split) {
        auto* r = static_cast<BtLRow*>(e);
        return let_insert(idx, get_ins_btlet(idx, slot, r, gsto, split, reread), r);
    };
    btidx::put_let_entry(idx, slot, put, row, btidx_split_let, BTIDX_MAX_SPLITS, BTIDX_RETRIES, errfmt);
}

// A Key of the record's key column values (shallow cells) in curr_mem().
Key* record_key(Index* idx, KeyVals& kv) {
    int n = idx->key_num;
    auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(n))));
    k->col_num = n;
    for (int i = 0; i < n; i++) {
        k->cols[i].type_id = idx->cols[i].type_id;
        k->cols[i].bound = 0;
        k->cols[i].val = *kv.cells[i];
    }
    return k;
}

bool has_auto_parti(Index* idx) { return idx->auto_parti != 0; }
using btidx::BtDelItem;
using btidx::PartiLock;

}  // namespace

int btidx::queued_slot(const BtDelItem* it) {
    if (!it->pkey) return it->slot;
    Index* idx = it->idx;
    int n = it->pkey_num;
    auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(n))));
    k->col_num = n;
    const uint8_t* p = it->pkey;
    for (int i = 0; i < n; i++) {
        uint32_t l = get_u32le(p + 5);
        k->cols[i].type_id = TypeID(get_u32le(p));
        if (!p[4]) var_set_bytes(&k->cols[i].val, p + 9, l);
        p += 9 + l;
    }
    int slot = idx_parti_ops->parti_no_key(idx, k);
    for (int i = 0; i < n; i++) var_clear(&k->cols[i].val);
    mc_free(k);
    if (slot < 0 || slot >= idx->PARTI_NUM) om_raise2(ERR_LVL_ERROR, ERR_ROW_NO_PARTITION);
    return slot * (idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1);
}

// ---------------------------------------------------------------- index rows

BtLRow* make_bt_irow(Index* idx, Record* rec, long long rowid, MemCtx* mem) {
    int n = idx->key_num;
    KeyVals kv;
    key_vals(idx, rec, kv);
    int len = BTL_HEAD + 2 * n;
    for (int i = 0; i < n; i++) {
        OMVar* v = kv.cells[i];
        if (var_is_null(v)) {
            if (i == 0 && !idx->cols[0].expr) return nullptr;
            continue;
        }
        len += int(var_len(v));
    }
    if (len > g_index_row_length) om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, int(g_index_row_length));
    auto* r = static_cast<uint8_t*>(mc_alloc0(mem, size_t(len)));
    put_u64le(r, uint64_t(rowid));
    put_i16(r + 8, len);
    int at = BTL_HEAD + 2 * n;
    for (int i = 0; i < n; i++) {
        OMVar* v = kv.cells[i];
        if (var_is_null(v)) {
            put_i16(r + BTL_HEAD + 2 * i, -at);
            continue;
        }
        put_i16(r + BTL_HEAD + 2 * i, at);
        memcpy(r + at, var_data(v), var_len(v));
        at += int(var_len(v));
    }
    return reinterpret_cast<BtLRow*>(r);
}

Record* btidx::srow_record(const SRow* sr, int len) {
    OMVar unpacked{};
    struct Free {
        OMVar* v;
        ~Free() { var_clear(v); }
    } f{&unpacked};
    if (len >= 2 && (sr->bytes[0] & SROW_COMPRESSED)) {
        if (row_decompress(const_cast<SRow*>(sr), len, &unpacked) != 0)
            om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        sr = static_cast<const SRow*>(var_data(&unpacked));
        len = int(var_len(&unpacked));
    }
    int n = srow_col_count(sr, len);
    if (n < 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    auto* rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(n)));
    rec->kind = 1003;
    rec->n_cols = int16_t(n);
    for (int i = 0; i < n; i++) {
        const uint8_t* data;
        int cl;
        int got = srow_get_col(sr, len, i, &data, &cl);
        if (got == ROW_CORRUPT) {
            clear_record(rec);
            om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        }
        if (got == 1) var_set_bytes(&rec->cols[i], data, uint32_t(cl));
    }
    return rec;
}

Store* btidx::local_let(uint32_t sto) {
    Store* s = get_store(sto);
    if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}

void btidx::clear_record(Record* rec) {
    for (int i = 0; i < rec->n_cols; i++) var_clear(&rec->cols[i]);
    mc_free(rec);
}

// A stored heap row's columns as a record of cells (bytes only, as the index row needs
// them); the cells' buffers are released by clear_record.
Record* btidx::heap_row_record(Row* row, int len) {
    OMVar unpacked{};
    struct Free {
        OMVar* v;
        ~Free() { var_clear(v); }
    } f{&unpacked};
    const Row* r = row;
    int rlen = heap_row_len(row, len);
    if (rlen == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    const auto* sr = reinterpret_cast<const SRow*>(row->bytes + HEAP_ROW_HEAD);
    if (sr->bytes[0] & SROW_COMPRESSED) {
        if (row_decompress(row, rlen, &unpacked) != 0) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        r = static_cast<const Row*>(var_data(&unpacked));
        rlen = int(var_len(&unpacked));
    }
    return btidx::srow_record(reinterpret_cast<const SRow*>(r->bytes + HEAP_ROW_HEAD), rlen - HEAP_ROW_HEAD);
}

namespace {

Record* row_record(Row* row, int len) { return btidx::heap_row_record(row, len); }

}  // namespace

BtLRow* make_bt_irow(Index* idx, Row* row, int len, long long rowid, MemCtx* mem) {
    btidx::RowRecord rec(row_record(row, len));
    return make_bt_irow(idx, rec.get(), rowid, mem);
}

// The bulk import path: no uniqueness check follows.
void insert_btidx(Index* idx, Row* row, int len, long long rowid, bool) {
    btidx::RowRecord rec(row_record(row, len));
    int slot = rec_slot(idx, rec.get());
    BtLRow* irow = make_bt_irow(idx, rec.get(), rowid, curr_mem());
    if (irow) {
        insert_irow(idx, slot, irow, "ERR_NO=%d\r\n");
        mc_free(irow);
    }
}

Tablet get_ins_btlet(Index* idx, int slot, Record* rec, uint32_t& gsto, uint32_t& split, bool reread) {
    BtLRow* row = make_bt_irow(idx, rec, 0, curr_mem());
    if (!row) {
        // A row without an entry still has a let for its key: the lowest one.
        std::vector<const void*> cols(size_t(idx->key_num), nullptr);
        std::vector<int> lens(size_t(idx->key_num), 0);
        row = make_btlrow(0, cols.data(), lens.data(), idx->key_num);
    }
    Tablet t = get_ins_btlet(idx, slot, row, gsto, split, reread);
    mc_free(row);
    return t;
}

// ---------------------------------------------------------------- insert

namespace {

// The uniqueness check after an entry went in: another live row with the key before the
// entry takes it out again and raises ERR_DUP_VAL_ON_INDEX.
void check_entry_unique(Index* idx, Record* rec, long long rowid) {
    KeyVals kv;
    key_vals(idx, rec, kv);
    Key* key = record_key(idx, kv);
    auto* fields = static_cast<int*>(mc_alloc0(curr_mem(), sizeof(int) * size_t(idx->key_num)));
    for (int i = 0; i < idx->key_num; i++) fields[i] = idx->cols[i].field_no;
    int found = btidx_check_unique(idx, key, fields, rowid);
    mc_free(fields);
    mc_free(key);
    if (found) {
        delete_btidx_immediate(idx, rec, rowid);
        om_raise2(ERR_LVL_ERROR, ERR_DUP_VAL_ON_INDEX);
    }
}

}  // namespace

void insert_btidx(Index* idx, Record* rec, long long rowid, bool check) {
    bool want = check && (idx->IS_PRIMARY || idx->IS_UNIQUE);
    int slot = rec_slot(idx, rec);
    BtLRow* row = make_bt_irow(idx, rec, rowid, curr_mem());
    if (!row) return;
    insert_irow(idx, slot, row, "insert_btidx err_no=%d\r\n");
    mc_free(row);
    if (want && idx->valid) check_entry_unique(idx, rec, rowid);
}

namespace {

// The entries' positions sorted by slot and key, equal keys in the rows' order.
std::vector<int> key_order(BtLRow** rows, const int* slots, int n, const Cmp& c) {
    std::vector<int> ord;
    ord.reserve(size_t(n));
    for (int i = 0; i < n; i++)
        if (rows[i]) ord.push_back(i);
    auto less = [&](int x, int y) {
        if (slots[x] != slots[y]) return slots[x] < slots[y];
        bool bad;
        const uint8_t *a = rows[x]->bytes, *b = rows[y]->bytes;
        return cmp_rows(c, a, abs(get_i16(a + 8)), b, abs(get_i16(b + 8)), BTL_HEAD, bad) < 0;
    };
    // Loads mostly come in key order: one pass finds that, where the sort would still
    // compare each row about log n times.
    size_t k = 1;
    while (k < ord.size() && !less(ord[k], ord[k - 1])) k++;
    if (k < ord.size()) std::stable_sort(ord.begin(), ord.end(), less);
    return ord;
}

}  // namespace

int btidx_first_batch_dup(Index* idx, BtLRow** rows, const int* slots, int n, std::vector<int>* order) {
    Cmp c;
    c.init(idx->key_types, idx->key_num);
    std::vector<int> own;
    std::vector<int>& ord = order ? *order : own;
    ord = key_order(rows, slots, n, c);
    int first = n;
    for (size_t k = 1; k < ord.size(); k++) {
        int x = ord[k - 1], y = ord[k];
        if (slots[x] != slots[y]) continue;
        bool bad;
        const uint8_t *a = rows[y]->bytes, *b = rows[x]->bytes;
        if (cmp_rows(c, a, abs(get_i16(a + 8)), b, abs(get_i16(b + 8)), BTL_HEAD, bad) == 0 && y < first) first = y;
    }
    return first;
}

void insert_btidx_rows(Index* idx, Record** recs, BtLRow** rows, const int* slots, const long long* rowids, int n,
                       bool check, const std::vector<int>* order) {
    const bool want = check && (idx->IS_PRIMARY || idx->IS_UNIQUE);
    for (int i = 0; i < n; i++)
        if (rows[i]) put_u64le(rows[i]->bytes, uint64_t(rowids[i]));
    // Equal keys keep the rows' order, so each goes in after the ones before it, as one
    // insert after another would place them. The rows of a given order are the first of
    // the ones it was found for: dropping the later positions leaves theirs in order.
    std::vector<int> ord;
    if (order) {
        ord.reserve(order->size());
        for (int i : *order)
            if (i < n) ord.push_back(i);
    } else {
        Cmp c;
        c.init(idx->key_types, idx->key_num);
        ord = key_order(rows, slots, n, c);
    }
    const int m = int(ord.size());
    std::vector<BtLRow*> sorted(static_cast<size_t>(m));
    std::vector<uint8_t> first(static_cast<size_t>(m), 0);
    for (int k = 0; k < m; k++) sorted[size_t(k)] = rows[ord[size_t(k)]];
    for (int k = 0; k < m;) {
        const int slot = slots[ord[size_t(k)]];
        int end = k;
        while (end < m && slots[ord[size_t(end)]] == slot) end++;
        while (k < end) {
            int run = 0, rc = 0, placed = 0;
            uint32_t gsto = 0, split = 0;
            Tablet t = get_ins_btlet_run(idx, slot, &sorted[size_t(k)], end - k, run, gsto, split);
            if (t.node_id == my_node_id)
                placed = btlet_insert_run(local_let(t.sto_no), &sorted[size_t(k)], run, idx->key_types,
                                          uint8_t(idx->key_num), want ? &first[size_t(k)] : nullptr, rc);
            k += placed;
            // A row the run stopped at (a split, a full let, a moved copy, another node's
            // let) takes the single insert, which handles each.
            if (placed < run) insert_irow(idx, slot, sorted[size_t(k++)], "insert_btidx err_no=%d\r\n");
        }
    }
    if (!want || !idx->valid) return;
    std::vector<uint8_t> known(static_cast<size_t>(n), 0);
    for (int k = 0; k < m; k++) known[size_t(ord[size_t(k)])] = first[size_t(k)];
    for (int i = 0; i < n; i++)
        if (rows[i] && !known[size_t(i)]) check_entry_unique(idx, recs[i], rowids[i]);
}

// ---------------------------------------------------------------- delete

namespace {

// The let of the directory whose major copy is store sto of node, among those that may
// hold the row; 0 when none is.
uint32_t let_held_at(Index* idx, int slot, BtLRow* row, uint16_t node, uint32_t sto) {
    uint32_t cand[XIDX_DELAY_LETS];
    int n = get_del_btlet_gstos(idx, slot, row, cand, XIDX_DELAY_LETS);
    for (int i = 0; i < n; i++) {
        uint16_t at = 0;
        uint32_t s = 0, split = 0;
        get_major_info(cand[i], at, s, split);
        if (at == node && s == sto) return cand[i];
    }
    return 0;
}

}  // namespace

int btidx_del_irow(Index* idx, int slot, BtLRow* row) {
    // The entry, and the let whose delete left it empty: a leaf of a local store (the store
    // then looked at whole), or another node's let that its holder found empty.
    struct Del {
        BtLRow* row;
        uint32_t emptied;
        Tablet remote;
        int look;  // what the remote holder found
    } d{row, 0, {}, LET_LOOK_NONE};
    auto lets = [](Index* idx, int slot, void* e, int& count, bool reread) {
        return get_del_btlets(idx, slot, static_cast<Del*>(e)->row, count, reread);
    };
    auto del = [](Index* idx, const Tablet& t, void* e) {
        auto* d = static_cast<Del*>(e);
        bool emptied = false;
        if (t.node_id != my_node_id) {
            if (!idxlet_clu_ops->btlet_delete_noting)
                return idxlet_clu_ops->btlet_delete(t.node_id, t.sto_no, d->row, idx->key_types, idx->key_num);
            int look = LET_LOOK_NONE;
            int r = idxlet_clu_ops->btlet_delete_noting(t.node_id, t.sto_no, d->row, idx->key_types, idx->key_num,
                                                        &look);
            if (r == 0 && look != LET_LOOK_NONE) {
                d->remote = t;
                d->look = look;
            }
            return r;
        }
        int r = btlet_delete_noting(local_let(t.sto_no), d->row, idx->key_types, uint8_t(idx->key_num), &emptied);
        if (r == 0 && emptied) d->emptied = t.sto_no;
        return r;
    };
    int r = btidx::del_let_entry(idx, slot, lets, del, &d, ERR_NOT_MAJOR_COPY, BTIDX_RETRIES);
    if (r != 0) return r;
    if (d.emptied) btidx_let_emptied(idx, slot, d.emptied);
    if (d.remote.node_id) {
        uint32_t g = 0;
        try {
            g = let_held_at(idx, slot, row, d.remote.node_id, d.remote.sto_no);
        } catch (const OMEx& e) {
            // the entry is gone; the let stays for a later delete to find empty
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_slot();
        }
        if (g) btidx_remote_let_emptied(idx, slot, g, d.look);
    }
    return r;
}

void delete_btidx_immediate(Index* idx, Record* rec, long long rowid) {
    std::optional<PartiLock> pl;
    if (has_auto_parti(idx)) pl.emplace(idx);
    int slot = rec_slot(idx, rec);
    BtLRow* row = make_bt_irow(idx, rec, rowid, curr_mem());
    if (!row) return;
    btidx_del_irow(idx, slot, row);
    mc_free(row);
}

void delete_btidx(Index* idx, Record* rec, long long rowid) {
    if (idx->temporary) {
        BtLRow* row = make_bt_irow(idx, rec, rowid, curr_mem());
        if (!row) return;
        btidx_del_irow(idx, rec_slot(idx, rec), row);
        mc_free(row);
        return;
    }
    // The slot is the record's, as its insert used; a local index of an automatically
    // partitioned table finds it at commit, when the partitions cannot change under it.
    bool at_commit = idx->PARTI_TYPE && idx->IS_LOCAL && has_auto_parti(idx);
    int slot = at_commit ? 0 : rec_slot(idx, rec);
    TransCtl* c = _curr_thd->trans;
    Table* tab = idx->table;
    MutexGuard g(trans_op_mutex(c));
    auto* it = static_cast<BtDelItem*>(mc_alloc0(&c->mem, sizeof(BtDelItem)));
    it->idx = idx;
    it->slot = slot;
    it->row = make_bt_irow(idx, rec, rowid, &c->mem);
    if (at_commit && it->row && tab) {
        int bytes = 0;
        for (int i = 0; i < tab->parti_key_num; i++) bytes += 9 + int(var_len(field_cell(rec, tab->parti_keys[i])));
        it->pkey = static_cast<uint8_t*>(mc_alloc0(&c->mem, size_t(bytes > 0 ? bytes : 1)));
        it->pkey_num = tab->parti_key_num;
        uint8_t* p = it->pkey;
        for (int i = 0; i < tab->parti_key_num; i++) {
            int f = tab->parti_keys[i];
            OMVar* v = field_cell(rec, f);
            TType* ty = tab->fields[f].type;
            put_u32le(p, uint32_t(ty ? ty->type_id : 0));
            p[4] = var_is_null(v) ? 1 : 0;
            uint32_t l = var_is_null(v) ? 0 : var_len(v);
            put_u32le(p + 5, l);
            if (l) memcpy(p + 9, var_data(v), l);
            p += 9 + l;
        }
    }
    on_cmd_idx_delay(delay_del_btidx, it);
}

void delay_del_btidx(void* data, bool) {
    auto* it = static_cast<BtDelItem*>(data);
    if (!it->row) return;
    Index* idx = it->idx;
    TransCtl* c = _curr_thd->trans;
    if (!idx->IS_PRIMARY && !idx->IS_UNIQUE && c && c->delay_stop) return;
    if (it->pkey) {
        PartiLock pl(idx);
        btidx_del_irow(idx, btidx::queued_slot(it), it->row);
    } else {
        btidx_del_irow(idx, it->slot, it->row);
    }
    if (c) trans_count_delay_del(c);
}

void btidx::run_queued_deletes(TransCtl* c, DeferredCall* list) {
    // Under a per-transaction limit each entry decides whether the later ones run at all:
    // they keep their order, one by one.
    if (!c || c->delay_stop || g_idx_delay_del_limit > 0) return;
    struct Queued {
        DeferredCall* d;
        BtDelItem* it;
        uint32_t sto;
    };
    std::vector<Queued> q;
    // An error is cleared here; an abort (a kill, a lock wait given up) also stops the
    // commit's non-unique deletes, as the one-by-one run stops them, and is traced, since
    // the kill it came from is used up and the one-by-one run will not meet it again.
    const auto failed = [c](const OMEx& e) {
        thd_release_held();
        clear_error_record();
        if (e.level != ERR_LVL_ABORT) return false;
        c->delay_stop = 1;
        reg_sys_trace("TRANS_COMMIT", "on_commit err_no:%d,err_level:%d,r_nid:%d,r_tid:%ld,l_tid:%ld", e.number,
                      e.level, int(c->root_nid), long(c->root_trans_id), long(c->trans_id));
        return true;
    };
    try {
        for (DeferredCall* d = list; d; d = d->next) {
            if (d->fn != delay_del_btidx || !d->data) continue;
            auto* it = static_cast<BtDelItem*>(d->data);
            // Entries another node holds, entries a partition lock routes and keys that
            // several lets may hold take the one-by-one road, which handles each.
            if (!it->row || it->pkey || it->idx->temporary) continue;
            int count = 0;
            Tablet* lets = get_del_btlets(it->idx, it->slot, it->row, count, false);
            if (count == 1 && lets[0].node_id == my_node_id) q.push_back({d, it, lets[0].sto_no});
            if (lets) mc_free(lets);
        }
    } catch (const OMEx& e) {
        // any other error, the one-by-one run meets again and traces
        failed(e);
        return;
    }
    if (q.size() < 2) return;
    // A scan in key order queues its deletes in that order: the sorts then only check it.
    const auto by_let = [](const Queued& x, const Queued& y) {
        if (x.it->idx != y.it->idx) return x.it->idx < y.it->idx;
        if (x.it->slot != y.it->slot) return x.it->slot < y.it->slot;
        return x.sto < y.sto;
    };
    if (!std::is_sorted(q.begin(), q.end(), by_let)) std::stable_sort(q.begin(), q.end(), by_let);
    // A run holds the let's IX lock: bounded, so that a split the let needs meanwhile
    // (and the redo barrier) waits for one run, not for the whole commit.
    constexpr size_t RUN = 1024;
    std::vector<BtLRow*> rows;
    std::vector<uint8_t> done;
    for (size_t from = 0; from < q.size();) {
        Index* idx = q[from].it->idx;
        const int slot = q[from].it->slot;
        const uint32_t sto = q[from].sto;
        size_t end = from;
        while (end < q.size() && q[end].it->idx == idx && q[end].it->slot == slot && q[end].sto == sto) end++;
        // A let whose keys cannot be put in order keeps its entries queued for the
        // one-by-one run; the other lets still run.
        try {
            Cmp cmp;
            cmp.init(idx->key_types, idx->key_num);
            const auto by_key = [&](const Queued& x, const Queued& y) {
                bool bad = false;
                const uint8_t* a = x.it->row->bytes;
                const uint8_t* b = y.it->row->bytes;
                return cmp_rows(cmp, a, abs(get_i16(a + 8)), b, abs(get_i16(b + 8)), BTL_HEAD, bad) < 0;
            };
            if (!std::is_sorted(q.begin() + long(from), q.begin() + long(end), by_key))
                std::sort(q.begin() + long(from), q.begin() + long(end), by_key);
        } catch (const OMEx& e) {
            if (failed(e)) return;
            from = end;
            continue;
        }
        for (size_t at = from; at < end;) {
            const size_t n = std::min(RUN, end - at);
            rows.resize(n);
            done.assign(n, 0);
            for (size_t i = 0; i < n; i++) rows[i] = q[at + i].it->row;
            bool look = false, stop = false;
            try {
                Store* s = get_store(sto);
                if (s) (void)btlet_delete_run(s, rows.data(), int(n), idx->key_types, uint8_t(idx->key_num),
                                              done.data(), &look);
            } catch (const OMEx& e) {
                // what was removed before the error stays removed; the rest, one by one
                failed(e);
                stop = true;
            }
            for (size_t i = 0; i < n; i++)
                if (done[i]) {
                    q[at + i].d->fn = nullptr;
                    trans_count_delay_del(c);
                }
            if (stop) return;
            if (look) {
                try {
                    btidx_let_emptied(idx, slot, sto);
                } catch (const OMEx& e) {
                    if (failed(e)) return;
                    reg_sys_trace("TRANS_COMMIT", "idx delay look err_no:%d,err_level:%d", e.number, e.level);
                }
            }
            at += n;
        }
        from = end;
    }
}

void btidx::put_let_entry(Index* idx, int slot, LetEntryPut put, void* entry, LetSplitFn const& split, int max_splits,
                          int retries, const char* errfmt) {
    int splits = 0, stale = 0;
    for (bool reread = false;;) {
        uint32_t gsto = 0, sp = 0;
        int r = put(idx, slot, entry, reread, gsto, sp);
        reread = false;
        if (r == 0) return;
        if (r == ERR_DISK_SPACE) {
            // bounded, so that a let that cannot be divided fails the insert
            if (++splits > max_splits) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
            split(idx, slot, gsto, sp);
            continue;
        }
        if (r == ERR_NOT_MAJOR_COPY) {
            if (++stale > retries) om_raise2(ERR_LVL_ERROR, ERR_NOT_MAJOR_COPY);
            sleep_us(10000);
            reread = true;
            continue;
        }
        if (errfmt) {
            printf(errfmt, r);
            fflush(stdout);
        }
        om_raise2(ERR_LVL_ERROR, r);
    }
}

int btidx::del_let_entry(Index* idx, int slot, LetEntryLets find, LetEntryDel del, void* entry, int dead_answer,
                         int retries) {
    bool reread = false;
    for (int tries = 0;; tries++) {
        int count = 0;
        Tablet* lets = find(idx, slot, entry, count, reread);
        struct Free {
            Tablet* p;
            ~Free() {
                if (p) mc_free(p);
            }
        } f{lets};
        // an empty directory (a failed load) has no let to ask
        if (count <= 0) return ERR_ROW_NOT_FOUND;
        int r = dead_answer;
        for (int i = 0; i < count; i++) {
            const Tablet& t = lets[i];
            if (t.node_id == my_node_id || gstore_clu_ops->node_alive(t.node_id)) r = del(idx, t, entry);
            if (r == 0) return 0;
            if (r == ERR_NOT_MAJOR_COPY) break;
        }
        if (r != ERR_NOT_MAJOR_COPY) return r;
        if (tries + 1 >= retries) om_raise2(ERR_LVL_ERROR, ERR_NOT_MAJOR_COPY);
        sleep_us(10000);
        reread = true;
    }
}

std::vector<long long> btidx::let_positions(Tablet* lets, int count, LetPositions ask, void* search) {
    struct Free {
        Tablet* p;
        ~Free() {
            if (p) mc_free(p);
        }
    } f{lets};
    std::vector<long long> all;
    for (int i = 0; i < count; i++) {
        XVector1K<long long> part;
        ask(lets[i], search, part);
        for (int j = 0; j < part.size(); j++) all.push_back(part[j]);
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

bool btidx::cancel_pending_delete(void (*fn)(void* data, bool ok), PendingCancel cancel, void* ctx) {
    TransCtl* c = _curr_thd ? _curr_thd->trans : nullptr;
    if (!c) return false;
    MutexGuard g(trans_op_mutex(c));
    for (DeferredCall* lists : {c->idx_delay_list, c->idx_commit_list})
        for (DeferredCall* d = lists; d; d = d->next)
            if (d->fn == fn && d->data && cancel(d->data, ctx)) return true;
    return false;
}
