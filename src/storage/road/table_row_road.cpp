// table_row_road.cpp: the insert, update and delete roads of a table row: protection,
// row triggers, constraint checks (immediate, at the command's end, at commit), column
// checks, large objects, the store of the table's kind with every index entry, change
// capture and the actions of foreign keys that point at the table.
// Design: storage/table/DESIGN-tables.md ("Table rows").
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/containers/xvector.h"
#include "core/byte_order.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/scan/uscan.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "storage/table/table_check.h"
#include "storage/table/table_cons.h"
#include "storage/road/file_table.h"
#include "storage/table/table_row.h"
#include "storage/road/table_row_int.h"
#include "storage/table/table_row_seam.h"
#include "storage/road/table_row_test_hooks.h"
#include "types/composite/composite.h"
#include "types/value.h"


namespace {

const char* tab_name(Table* t) { return t->hdr.name ? t->hdr.name : ""; }
const char* cons_name(Constraint* c) { return c->name ? c->name : ""; }

Constraint* cons_of(List* c) { return static_cast<Constraint*>(lfirst(c)); }

// A unique key holds through its index, so it is valid only while that index is: the
// index's own mark is read at each check, never a copy taken when the table was loaded
// (a REINDEX that makes the index valid again makes the key hold again at once).
bool cons_valid(Constraint* c) {
    if (!c->valid) return false;
    if (c->kind != CONS_UNIQUE) return true;
    Index* idx = static_cast<CheckUKey*>(c)->index;
    return !idx || idx->valid;
}

// An enabled constraint that is not valid stops every road.
void check_one(Constraint* c, Table* t, Record* new_rec, Record* old_rec, char op) {
    if (!cons_valid(c)) om_raise(ERR_LVL_ERROR, ERR_CONS_VALID, cons_name(c));
    check_constraint(c, t, new_rec, old_rec, op);
}

bool same_cell(const OMVar* a, const OMVar* b) {
    if (var_is_null(a) != var_is_null(b)) return false;
    if (var_is_null(a)) return true;
    return var_len(a) == var_len(b) && memcmp(var_data(a), var_data(b), var_len(a)) == 0;
}

// The unique key's columns of row equal those of rec.
bool same_key(CheckUKey* uk, Record* row, Record* rec) {
    for (int i = 0; i < uk->key_num; i++) {
        int f = uk->keys[i];
        if (f < 0 || f >= row->n_cols || f >= rec->n_cols || !same_cell(&row->cols[f], &rec->cols[f])) return false;
    }
    return true;
}

// Replace: every stored row that clashes with rec on an enabled immediate unique key is
// deleted through the delete road, from its own image, so that protection, labels,
// triggers, foreign-key actions, capture and each of its index entries apply as they
// would to any delete.
void delete_clashing_rows(Table* t, Record* rec, int flags) {
    XVector1K<long long> found;
    XVector1K<long long> done;
    for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
        Constraint* k = cons_of(c);
        if (k->kind != CONS_UNIQUE || !k->enabled || k->deferred) continue;
        auto* uk = static_cast<CheckUKey*>(k);
        if (!uk->index) continue;
        found.clear();
        get_uk_conflict_rowid(uk->index, uk->key_num, uk->keys, rec, found);
        for (int i = 0; i < found.size(); i++) {
            bool seen = false;
            for (int j = 0; j < done.size() && !seen; j++) seen = done[j] == found[i];
            if (seen) continue;
            ROWID rid{uint64_t(found[i]), 0};
            Record* old = load_row_record(t, rid);
            // An entry whose row is gone or no longer has the key (its delete waits for
            // the commit) names no clash.
            if (!old || !same_key(uk, old, rec)) continue;
            done.append(found[i]);
            delete_table_row(t, rid, old, flags & ~(INS_REPLACE | INS_SKIP | INS_NO_UCHECK));
        }
    }
    found.clear();
    done.clear();
}

// The immediate constraints of a new row, in list order. False when the row is to be
// skipped (0x200). After a replace the list is checked again from its start; a clash
// that remains is an error like any other. The constraints in `later` (the batch road's
// unique keys, probed for the whole batch) are passed over.
bool check_new_row(Table* t, Record* rec, int flags, const std::vector<Constraint*>* later = nullptr) {
    bool replaced = false;
    for (;;) {
        List* c = cons_first(t->constraints);
        try {
            for (; c; c = cons_next(c)) {
                Constraint* k = cons_of(c);
                if (!k->enabled || k->deferred) continue;
                if (later && std::find(later->begin(), later->end(), k) != later->end()) continue;
                check_one(k, t, rec, nullptr, CONS_OP_INSERT);
            }
            return true;
        } catch (OMEx1& e) {
            // Only a statement-level failure of the check is the flags' business; an
            // abort, a deadlock or a system error goes on up.
            if (e.number == ERR_DUP_VAL_ON_INDEX && (flags & INS_REPLACE) && !replaced) {
                clear_error_record();
                delete_clashing_rows(t, rec, flags);
                replaced = true;
                continue;
            }
            if (flags & INS_SKIP) {
                clear_error_record();
                return false;
            }
            throw;
        }
    }
}

void add_record_num(Table* t, int d) {
    if (!t->temp_type) return;
    if (d > 0) {
        __atomic_add_fetch(&t->record_num, 1, __ATOMIC_RELAXED);
        return;
    }
    int64_t n = __atomic_load_n(&t->record_num, __ATOMIC_RELAXED);
    while (n > 0 &&
           !__atomic_compare_exchange_n(&t->record_num, &n, n - 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {}
}

// Catalog tables are never captured as rows: their changes reach the log as the DDL
// statements that made them, even when their database is registered as a whole.
bool captured(Table* t) { return t->reg_modify && t->mkey_num > 0 && !t->hdr.is_sys; }

}  // namespace

bool idx_check_delayed(Table* t, Index* idx) {
    for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
        Constraint* k = cons_of(c);
        if (k->kind != CONS_UNIQUE || !k->enabled || static_cast<CheckUKey*>(k)->index != idx) continue;
        if (k->deferred || g_delay_chk_uk) return true;
    }
    return false;
}

ROWID insert_table_row(Table* t, Record* rec, int flags) {
    if (!(t->acl_mask & 0x4)) om_raise(ERR_LVL_ERROR, ERR_TABLE_INSERT_PROTECTED, tab_name(t));
    bool instead = try_run_trigger(t, 1, TRIG_INSERT, TRIG_RUN_BEFORE, rec, nullptr, false, nullptr);
    if (!check_new_row(t, rec, flags)) return ROWID{ROWID_NONE, ROWID_SKIPPED};
    ROWID rowid{ROWID_NONE, ROWID_NOT_STORED};
    if (!instead) {
        check_insert_record(t, rec);
        row_road_ops->try_insert_blob(t, rec, flags);
        switch (t->kind) {
        case TAB_HEAP: rowid = insert_heap_table(t, rec, flags); break;
        case TAB_IOT: rowid = row_road_ops->insert_iot_table(t, rec, flags); break;
        case TAB_FILE:
            if (static_cast<FileTable*>(t)->file_format == FILE_FMT_HEAP)
                rowid = insert_file_table(static_cast<FileTable*>(t), rec);
            break;
        default: break;
        }
        if ((t->kind == TAB_HEAP || t->kind == TAB_IOT) && captured(t)) row_road_ops->modi_send_insert(t, rowid, rec);
        if (!rowid_is_marker(rowid)) add_record_num(t, 1);
    }
    // A marker address (nothing stored) queues nothing: there is no row to check.
    for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
        Constraint* k = cons_of(c);
        if (k->enabled && k->deferred) queue_delay_chk(k, t, rowid, true);
    }
    try_run_trigger(t, 1, TRIG_INSERT, TRIG_RUN_AFTER, rec, nullptr, false, nullptr);
    return rowid;
}

namespace {

// The valid unique index idx is checked before each row is written: an enabled,
// immediate unique key on it, with keys checked up front ("check_unique_mode" 2).
bool prechecked(Table* t, Index* idx) {
    if (g_chk_uk_mode != 2) return false;
    for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
        Constraint* k = cons_of(c);
        if (k->kind == CONS_UNIQUE && k->enabled && !k->deferred && static_cast<CheckUKey*>(k)->index == idx)
            return true;
    }
    return false;
}

bool has_null_key(CheckUKey* uk, Record* rec) {
    for (int k = 0; k < uk->key_num; k++) {
        int c = uk->keys[k];
        if (c < 0 || c >= rec->n_cols || var_is_null(&rec->cols[c])) return true;
    }
    return false;
}

// What the batch road of insert_table_rows keeps for its rows: the heap rows and the
// entries (with their slots) of each B-tree index, made row by row in the rows' turn.
struct RowBatch {
    Table* t;
    int n;
    int nb = 0;                // B-tree indexes
    Index** idx = nullptr;     // nb of them, in list order
    Row** rows = nullptr;      // n
    BtLRow** irows = nullptr;  // nb x n
    int* slots = nullptr;      // nb x n
    long long* rowids = nullptr;
    std::vector<Constraint*> probed;  // unique keys checked for the batch (check_new_row passes them over)
    std::vector<int> probed_idx;      // the position in idx of each one's index
    // Each unique index's key order of the rows its duplicate check saw this round, reused
    // when they go in (empty: found then).
    std::vector<std::vector<int>> orders;
    std::vector<uint8_t> ordered;

    RowBatch(Table* tab, int count) : t(tab), n(count) {
        for (List* c = t->indexes; c; c = lnext(c)) nb++;
        MemCtx* m = curr_mem();
        idx = static_cast<Index**>(mc_alloc0(m, sizeof(Index*) * size_t(nb + 1)));
        nb = 0;
        for (List* c = t->indexes; c; c = lnext(c)) {
            auto* x = static_cast<Index*>(lfirst(c));
            if (x->valid) idx[nb++] = x;
        }
        // The immediate unique keys checked before their rows are written, each through one
        // of the batch's B-tree indexes: probed for the batch's keys at once.
        for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
            Constraint* k = cons_of(c);
            if (k->kind != CONS_UNIQUE || !k->enabled || k->deferred || g_chk_uk_mode != 2) continue;
            auto* uk = static_cast<CheckUKey*>(k);
            if (uk->tab_kind != TAB_HEAP || uk->key_num != (uk->index ? uk->index->key_num : -1)) continue;
            for (int j = 0; j < nb; j++)
                if (idx[j] == uk->index) {
                    probed.push_back(k);
                    probed_idx.push_back(j);
                }
        }
        rows = static_cast<Row**>(mc_alloc0(m, sizeof(Row*) * size_t(n)));
        irows = static_cast<BtLRow**>(mc_alloc0(m, sizeof(BtLRow*) * size_t(n) * size_t(nb + 1)));
        slots = static_cast<int*>(mc_alloc0(m, sizeof(int) * size_t(n) * size_t(nb + 1)));
        rowids = static_cast<long long*>(mc_alloc0(m, sizeof(long long) * size_t(n)));
    }
    ~RowBatch() {
        release(0, n);
        mc_free(rowids);
        mc_free(slots);
        mc_free(irows);
        mc_free(rows);
        mc_free(idx);
    }
    RowBatch(const RowBatch&) = delete;
    RowBatch& operator=(const RowBatch&) = delete;

    BtLRow*& irow(int j, int r) { return irows[size_t(j) * size_t(n) + size_t(r)]; }
    int& slot(int j, int r) { return slots[size_t(j) * size_t(n) + size_t(r)]; }

    void release(int from, int to) {
        for (int r = from; r < to; r++) {
            mc_free(rows[r]);
            rows[r] = nullptr;
            for (int j = 0; j < nb; j++) {
                mc_free(irow(j, r));
                irow(j, r) = nullptr;
            }
        }
    }

    // Row r as far as it can fail before it is written, in the order its insert would
    // meet each failure: the immediate constraints, the column checks, the heap row and
    // every index entry.
    void prepare(Record* rec, int r, int flags) {
        check_new_row(t, rec, flags, &probed);
        check_insert_record(t, rec);
        rows[r] = make_heap_row(curr_mem(), t, rec, t->compress_level > 0);
        heap_check_row_len(rows[r]);
        for (int j = 0; j < nb; j++) {
            slot(j, r) = idx_rec_slot(idx[j], rec);
            BtLRow* e = make_bt_irow(idx[j], rec, 0, curr_mem());
            irow(j, r) = e;
            if (e && abs(int16_t(get_u16le(e->bytes + 8))) > btlet_row_max())
                om_raise(ERR_LVL_ERROR, ERR_IDX_DATA, btlet_row_max());
        }
    }

    // Prepares rows [from, n) in turn: the first that the batch must leave to the road of
    // one row (it raised, or a unique key repeats a row before it in the batch); n when
    // none.
    int prepare_all(Record** recs, int from, int flags) {
        int end = from;
        for (; end < n; end++) {
            try {
                prepare(recs[end], end, flags);
            } catch (OMEx1&) {
                // The row's own insert raises it again, after the rows before it are in.
                clear_error_record();
                break;
            }
        }
        // The unique keys passed over above: a walk over the range of the batch's keys that
        // finds no entry clears every row at once; otherwise (and for a NULL key) each row
        // is checked in its turn as check_new_row would. Rows after the first that fails
        // are left to the next round, so the order of the checks within a row is not lost.
        for (size_t q = 0; q < probed.size() && end > from; q++) {
            auto* uk = static_cast<CheckUKey*>(probed[q]);
            const int j = probed_idx[q];
            if (!cons_valid(uk)) {
                end = from;
                break;
            }
            bool absent = btidx_batch_keys_absent(idx[j], recs + from, &irow(j, from), end - from, uk->keys);
            for (int r = from; r < end; r++) {
                if (absent && !has_null_key(uk, recs[r])) continue;
                try {
                    check_one(uk, t, recs[r], nullptr, CONS_OP_INSERT);
                } catch (OMEx1&) {
                    clear_error_record();
                    end = r;
                    break;
                }
            }
        }
        int stop = end;
        orders.resize(size_t(nb));
        ordered.assign(size_t(nb), 0);
        for (int j = 0; j < nb; j++) {
            Index* x = idx[j];
            if (!(x->IS_PRIMARY || x->IS_UNIQUE)) continue;
            int d = btidx_first_batch_dup(x, &irow(j, from), &slot(j, from), stop - from, &orders[size_t(j)]);
            ordered[size_t(j)] = 1;
            if (from + d < stop) stop = from + d;
        }
        return stop;
    }

    // Rows [from, to) are written and entered in every index, then captured, counted and
    // queued for their deferred checks in turn.
    void store(Record** recs, int from, int to, int flags, ROWID* out) {
        int k = to - from;
        if (k <= 0) return;
        store_heap_rows(t, rows + from, k, flags, out + from);
        for (int r = from; r < to; r++) rowids[r] = (long long)out[r].addr;
        for (int j = 0; j < nb; j++)
            insert_btidx_rows(idx[j], recs + from, &irow(j, from), &slot(j, from), rowids + from, k,
                              (flags & INS_NO_UCHECK) == 0, ordered[size_t(j)] ? &orders[size_t(j)] : nullptr);
        for (int r = from; r < to; r++) {
            if (captured(t)) row_road_ops->modi_send_insert(t, out[r], recs[r]);
            add_record_num(t, 1);
            for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
                Constraint* q = cons_of(c);
                if (q->enabled && q->deferred) queue_delay_chk(q, t, out[r], true);
            }
        }
    }
};

}  // namespace

bool table_rows_batched(Table* t, int flags) {
    // Row triggers, large objects, partitions, hot-spot rotation, routines the statement
    // runs (they could read the rows written before theirs) and foreign keys (a row may
    // reference one before it in the batch) need each row written in its turn.
    if (t->kind != TAB_HEAP || !(t->acl_mask & 0x4) || t->triggers || t->lob_field_num > 0 || t->parti_type != 0 ||
        t->auto_parti_type || (t->hotspot_num > 1 && t->insert_ctls) || row_store_fault || us_eval_unlatched())
        return false;
    if (flags & (INS_REPLACE | INS_SKIP)) return false;
    for (List* c = cons_first(t->constraints); c; c = cons_next(c))
        if (cons_of(c)->kind == CONS_FKEY && cons_of(c)->enabled) return false;
    for (List* c = t->indexes; c; c = lnext(c)) {
        auto* x = static_cast<Index*>(lfirst(c));
        if (!x->valid) continue;
        if (x->kind != 0) return false;
        // a repeated key is then found before its row is written, in the row's turn
        if ((x->IS_PRIMARY || x->IS_UNIQUE) && !(flags & INS_NO_UCHECK) && !prechecked(t, x)) return false;
    }
    return true;
}

void insert_table_rows(Table* t, Record** recs, int n, int flags, ROWID* out, int& done) {
    done = 0;
    if (n <= 1 || !table_rows_batched(t, flags)) {
        for (; done < n; done++) out[done] = insert_table_row(t, recs[done], flags);
        return;
    }
    RowBatch b(t, n);
    while (done < n) {
        int stop = b.prepare_all(recs, done, flags);
        b.store(recs, done, stop, flags, out);
        b.release(done, n);
        done = stop;
        if (done < n) {
            out[done] = insert_table_row(t, recs[done], flags);
            done++;
        }
    }
}

namespace {

// The statement's own procedural code (a function of its SET list or filter, a BEFORE row
// trigger) may have changed the heap row at rowid after the statement read it: no other
// transaction can, the statement holds the row. The change is then made to the version
// that code left, as a transaction's later statement would make it: old_rec takes the
// row's current values (so the index entries removed are the ones the row has, and the
// columns the statement does not assign keep that code's values), and new_rec's
// unassigned cells follow them (views of old_rec's cells, as the statement builds them).
// Only while such code can run (us_eval_unlatched, set for the statement). False when
// that code deleted the row: the statement passes it over.
bool take_current_version(Table* t, ROWID rowid, Record* old_rec, Record* new_rec) {
    if (!us_eval_unlatched() || t->kind != TAB_HEAP || rowid_is_marker(rowid)) return true;
    Record* now = load_row_record(t, rowid);
    if (!now) return false;
    struct Free {
        Record* r;
        ~Free() {
            for (int i = 0; i < r->n_cols; i++) var_clear(&r->cols[i]);
            mc_free(r);
        }
    } free_now{now};
    const int n = old_rec->n_cols < now->n_cols ? old_rec->n_cols : now->n_cols;
    for (int i = 0; i < n; i++) {
        if (same_cell(&old_rec->cols[i], &now->cols[i])) continue;
        OMVar* c = i < new_rec->n_cols ? &new_rec->cols[i] : nullptr;
        const bool follows = c && !(c->buf_word & VAR_COL_CHANGED);
        if (follows) *c = OMVar{};  // a view of the old cell: forgotten, never freed
        var_clear(&old_rec->cols[i]);
        old_rec->cols[i] = now->cols[i];  // the record's cell owns the value now
        now->cols[i] = OMVar{};
        if (follows) pls_cell_view(&old_rec->cols[i], c);
    }
    return true;
}

}  // namespace

void update_table_row(Table* t, ROWID rowid, Record* old_rec, Record* new_rec, bool checks, int flags) {
    if (!(t->acl_mask & 0x2)) om_raise(ERR_LVL_ERROR, ERR_TABLE_UPDATE_PROTECTED, tab_name(t));
    if (checks) {
        // An INSTEAD OF trigger does not stop the update: whether to call this road for
        // such a table is the statement's decision.
        try_run_trigger(t, 1, TRIG_UPDATE, TRIG_RUN_BEFORE, new_rec, old_rec, true, nullptr);
    }
    // only a statement's own update (checks on) reads the row before its code runs
    if (checks && !take_current_version(t, rowid, old_rec, new_rec)) return;
    if (checks) {
        for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
            Constraint* k = cons_of(c);
            if (!k->enabled || k->deferred || (k->kind == CONS_UNIQUE && g_delay_chk_uk)) continue;
            check_one(k, t, new_rec, old_rec, CONS_OP_UPDATE);
        }
    }
    row_road_ops->try_update_blob(t, old_rec, new_rec, flags);
    ROWID now;
    if (t->kind == TAB_HEAP) now = update_heap_table_row(t, rowid, old_rec, new_rec, flags);
    else if (t->kind == TAB_IOT) now = row_road_ops->update_iot_table_row(t, rowid, old_rec, new_rec, flags);
    else om_raise2(ERR_LVL_ERROR, ERR_BASE_ROW_NOT_LOCATED);
    if (captured(t)) row_road_ops->modi_send_update(t, rowid, old_rec, new_rec);
    for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
        Constraint* k = cons_of(c);
        if (!k->enabled) continue;
        if (k->kind != CONS_UNIQUE) {
            if (k->deferred) queue_delay_chk(k, t, now, true);
            continue;
        }
        if (!k->deferred && !g_delay_chk_uk) continue;
        // A unique key is checked later only when the update gave one of its columns a
        // new non-null value; the first such column decides.
        auto* uk = static_cast<CheckUKey*>(k);
        for (int i = 0; i < uk->key_num; i++) {
            int f = uk->keys[i];
            if (f < 0 || f >= new_rec->n_cols) continue;
            const OMVar* v = &new_rec->cols[f];
            if (!(v->buf_word & VAR_COL_CHANGED) || var_is_null(v)) continue;
            if (f < old_rec->n_cols && same_cell(v, &old_rec->cols[f])) continue;
            queue_delay_chk(k, t, now, k->deferred != 0);
            break;
        }
    }
    try_run_trigger(t, 1, TRIG_UPDATE, TRIG_RUN_AFTER, new_rec, old_rec, checks, nullptr);
}

namespace {

// A heap row's delete on its major copy: 0 done (or a negative answer), 1132 retried.
void delete_heap_at(ROWID rowid, int flags) {
    uint32_t gsto = piece_sto(rowid.addr);
    short blk = piece_blk(rowid.addr), slot = piece_slot(rowid.addr);
    for (int tries = 1;; tries++) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        get_major_info(gsto, node, sto, split);
        int rc = row_store_fault ? row_store_fault(ROW_OP_DELETE, gsto) : 0;
        if (!rc) {
            if (node == my_node_id) {
                Store* s = get_store(sto);
                if (!s) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
                rc = delete_heap_row(s, blk, slot, flags);
            } else {
                rc = row_road_ops->rfc_delete_heap_row(node, sto, blk, slot, flags);
            }
        }
        if (rc <= 0) return;
        if (rc != HEAP_NOT_MAJOR || tries >= ROW_MAJOR_RETRIES) {
            om_raise2(ERR_LVL_ERROR, rc);
            return;
        }
        sleep_us(ROW_MAJOR_WAIT_MS * 1000);
        reget_gstore(gsto);
    }
}

}  // namespace

void delete_table_row(Table* t, ROWID rowid, Record* old_rec, int flags) {
    if (!(t->acl_mask & 0x8)) om_raise(ERR_LVL_ERROR, ERR_TABLE_DELETE_PROTECTED, tab_name(t));
    bool instead = try_run_trigger(t, 1, TRIG_DELETE, TRIG_RUN_BEFORE, nullptr, old_rec, false, nullptr);
    if (!instead) {
        if (t->ols_pid) {
            int64_t user = user_label();
            for (int i = 0; i < t->field_num && i < old_rec->n_cols; i++)
                if (t->fields[i].ols_pid && cell_label(&old_rec->cols[i]) != user)
                    om_raise2(ERR_LVL_ERROR, ERR_DELETE_SECURITY_POLICY);
        }
        if (rowid.addr == ROWID_NONE) om_raise2(ERR_LVL_ERROR, ERR_BAD_BOOKMARK);
        if (t->kind == TAB_HEAP) {
            uint32_t gsto = piece_sto(rowid.addr);
            if (!check_gstore_obj_key(gsto, uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id)))
                om_raise2(ERR_LVL_ERROR, ERR_BAD_ROWID_POSITION);
            delete_heap_at(rowid, flags);
            delete_row_entries(t, old_rec, rowid);
        } else if (t->kind == TAB_IOT) {
            int rc = row_road_ops->delete_iot_row(t, rowid, flags);
            if (rc > 0) om_raise2(ERR_LVL_ERROR, rc);
        } else {
            om_raise2(ERR_LVL_ERROR, ERR_BASE_ROW_NOT_LOCATED);
        }
        add_record_num(t, -1);
        if (captured(t)) row_road_ops->modi_send_delete(t, rowid, old_rec);
        // The row's large objects go when the delete commits; a moved row keeps them.
        row_road_ops->try_delete_blob(t, old_rec);
    }
    // Foreign keys of other tables act on the delete, also when a trigger replaced it.
    for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
        Constraint* k = cons_of(c);
        if (k->kind != CONS_FKREF || !k->enabled) continue;
        check_one(k, t, nullptr, old_rec, CONS_OP_DELETE);
    }
    try_run_trigger(t, 1, TRIG_DELETE, TRIG_RUN_AFTER, nullptr, old_rec, false, nullptr);
}
