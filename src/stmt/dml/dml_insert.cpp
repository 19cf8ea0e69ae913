// dml_insert.cpp: INSERT execution: VALUES rows ('I' per stored row), INSERT ... SELECT
// ('U'), the bulk form over parameter rows ('U' with the rows done, also before an error)
// and the multi-table INSERT (FIRST and ALL). Defaults, the serial rule of IDENTITY_MODE,
// DEFAULT ON NULL and the change limit are applied here; the row insert does the rest.
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "core/containers/list.h"
#include "sql/dml_plan.h"
#include "sql/plan/plan.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "storage/table/table_rownum.h"
#include "storage/table/table_row.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dispatch/stmt_services.h"
#include "stmt/dml/dml_write.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

Eval** first_row(InsertNode* p) { return p->rows ? static_cast<Eval**>(lfirst(p->rows)) : nullptr; }

// The session's last insert id from a serial value (its 8-byte value word).
void note_insert_id(const OMVar* c) {
    DBC* dbc = _curr_thd->session;
    if (dbc && !var_is_null(c)) dbc->last_insert_id = c->val.i8;
}

// One VALUES row into rec: defaults, evaluation (1211), serial rule and DEFAULT ON NULL.
void values_row(Table* t, Eval** vals, Record* rec, char* ws, bool first) {
    for (int col = 0; col < t->field_num; col++) {
        OMVar* c = &rec->cols[col];
        if (!vals[col]) {
            get_default_val(t, rec, col);
            if (first && t->fields[col].is_serial) note_insert_id(c);
            continue;
        }
        dml_eval_column(vals[col], c, ws, t, col);
        if (dml_serial_rule(t, rec, col) && first) note_insert_id(c);
        if (var_is_null(c) && t->fields[col].on_null) get_default_val(t, rec, col);
    }
}

// One row computed over a source row: values go through a separate cell and are moved
// into the record (an empty value stays empty); the serial rule follows.
void source_row(Table* t, Eval** vals, Record* rec, OMVar* scratch, char* ws, bool wrap) {
    for (int col = 0; col < t->field_num; col++) {
        OMVar* c = &rec->cols[col];
        if (!vals[col]) {
            get_default_val(t, rec, col);
            continue;
        }
        if (wrap) dml_eval_column(vals[col], scratch, ws, t, col);
        else compute_expr(vals[col], scratch, ws);
        var_clear(c);
        dml_move_value(c, scratch);
        var_clear(scratch);
        dml_serial_rule(t, rec, col);
    }
}

// The RETURNING values of the row just stored, to the INTO targets.
void returning(InsertNode* p, Record* rec, OMVar* cells, char* ws) {
    if (!p->out_count) return;
    Thd* thd = _curr_thd;
    Record *old_new = thd->new_rec, *old_cur = thd->cur_rec;
    thd->new_rec = thd->cur_rec = rec;
    try {
        for (int i = 0; i < p->out_count; i++) compute_expr(p->out_cols[i].eval, &cells[i], ws);
        if (p->into_count) dml_into(p->out_count, p->out_cols, cells);
    } catch (...) {
        thd->new_rec = old_new;
        thd->cur_rec = old_cur;
        throw;
    }
    thd->new_rec = old_new;
    thd->cur_rec = old_cur;
    for (int i = 0; i < p->out_count; i++) var_clear(&cells[i]);
}

bool stored(ROWID r) { return !rowid_is_marker(r); }

// A cell whose data lies outside what it owns.
bool is_view(const OMVar* c) {
    if (c->len_word & VAR_OBJECT) return !(c->buf_word & VAR_OWNS_OBJ);
    if (!(c->len_word & VAR_INDIRECT)) return false;
    const uint8_t* p = static_cast<const uint8_t*>(c->val.ptr);
    const uint8_t* own = static_cast<const uint8_t*>(c->own_buf);
    return !own || p < own || p >= own + var_cap(c);
}

// Rows a batch of the table's insert gathers: a few blocks' worth, so that the heap and
// each index take them together while a failing row still costs little to find.
constexpr int INSERT_BATCH_ROWS = 256;

// The rows of one statement on their way to insert_table_rows: filled in turn, written
// when the batch is full and at the end. A table whose rows cannot take the batch road
// (table_rows_batched) gets batches of one, which is the road of one row. Each written
// row is handed to the statement's own step (an answer, a count) in its turn, also those
// written before a row that raises.
class InsertBatch {
public:
    InsertBatch(Table* t, int flags, bool one_by_one)
        : t_(t), flags_(flags), cap_(one_by_one || !table_rows_batched(t, flags) ? 1 : INSERT_BATCH_ROWS) {
        recs_ = static_cast<Record**>(mc_alloc0(curr_mem(), sizeof(Record*) * size_t(cap_)));
        ids_ = static_cast<ROWID*>(mc_alloc0(curr_mem(), sizeof(ROWID) * size_t(cap_)));
    }
    ~InsertBatch() {
        for (int i = 0; i < cap_; i++) dml_clear_record(recs_[i]);
    }
    InsertBatch(const InsertBatch&) = delete;
    InsertBatch& operator=(const InsertBatch&) = delete;

    // The record the next row fills.
    Record* next() {
        if (!recs_[n_]) recs_[n_] = dml_record(t_->field_num);
        return recs_[n_];
    }
    // The row just filled keeps its values while later rows are evaluated: a cell that
    // only points at data (in the workspace, a parameter, another value) gets its own copy.
    void keep() {
        if (cap_ == 1) return;
        Record* rec = recs_[n_];
        for (int i = 0; i < rec->n_cols; i++) {
            OMVar* c = &rec->cols[i];
            if (var_is_null(c)) continue;
            if (!is_view(c)) continue;
            OMVar own{};
            dml_move_value(&own, c);
            var_clear(c);
            *c = own;
        }
    }
    // The row just filled joins the batch; a full batch is written.
    template <class F>
    void add(F&& each) {
        if (++n_ == cap_) flush(each);
    }
    // Writes the gathered rows: each(record, address) for every row through, then the
    // records are emptied for the next rows.
    template <class F>
    void flush(F&& each) {
        int n = n_, done = 0;
        n_ = 0;
        try {
            insert_table_rows(t_, recs_, n, flags_, ids_, done);
        } catch (...) {
            for (int i = 0; i < done; i++) each(recs_[i], ids_[i]);
            for (int i = 0; i < n; i++) dml_clear_record(recs_[i]);
            throw;
        }
        for (int i = 0; i < n; i++) {
            each(recs_[i], ids_[i]);
            dml_clear_record(recs_[i]);
        }
    }
    // On the way out of a failed statement: the rows gathered before the failing one are
    // written first, as they would have been one at a time, so that an error of theirs
    // is the one raised. Another failure (an abort, a cancel) writes nothing.
    template <class F>
    void settle(F&& each) {
        if (!n_) return;
        bool statement = false;
        try {
            throw;
        } catch (OMEx1&) {
            statement = true;
        } catch (...) {}
        if (!statement) {
            for (int i = 0; i < n_; i++) dml_clear_record(recs_[i]);
            n_ = 0;
            return;
        }
        Thd* thd = _curr_thd;
        ErrSlot saved;
        saved.save(thd);
        flush(each);
        saved.restore(thd);
    }

private:
    Table* t_;
    int flags_;
    int cap_;
    int n_ = 0;
    Record** recs_;
    ROWID* ids_;
};

void insert_values(InsertNode* p, Table* t, char* ws, uint32_t& count) {
    OMVar* cells = p->out_count ? dml_record(p->out_count)->cols : nullptr;
    // RETURNING reads each row as it is written: one row at a time
    InsertBatch batch(t, p->dml_flags, p->out_count > 0);
    auto each = [&](Record* rec, ROWID id) {
        if (!stored(id)) return;
        dml_set_count(++count);
        returning(p, rec, cells, ws);
        dml_send_rowid(id.addr, id.rec_id);
    };
    bool first = true;
    try {
        foreach (r, p->rows) {
            Record* rec = batch.next();
            values_row(t, static_cast<Eval**>(lfirst(r)), rec, ws, first);
            first = false;
            if (p->check) check_view_cond(t, p->check, rec);
            dml_change_limit(p->dml_flags);
            batch.keep();
            batch.add(each);
        }
        batch.flush(each);
    } catch (...) {
        for (int i = 0; i < p->out_count; i++) var_clear(&cells[i]);
        batch.settle(each);
        throw;
    }
}

void insert_select(InsertNode* p, Table* t, char* ws, uint32_t& count) {
    Eval** vals = first_row(p);
    OMVar scratch{};
    DmlWithScope withs(p->with_queries, ws);
    withs.prepare();
    RootPass pass(p->root, ws);
    InsertBatch batch(t, p->dml_flags, false);
    auto each = [&](Record*, ROWID id) {
        if (stored(id)) count++;
    };
    try {
        if (pass.start()) {
            while (p->root->next(ws)) {
                Record* rec = batch.next();
                source_row(t, vals, rec, &scratch, ws, false);
                if (p->check) check_view_cond(t, p->check, rec);
                dml_change_limit(p->dml_flags);
                batch.keep();
                batch.add(each);
            }
        }
        batch.flush(each);
        pass.finish();
    } catch (...) {
        var_clear(&scratch);
        try {
            batch.settle(each);
        } catch (...) {
            dml_set_count(count);
            throw;
        }
        dml_set_count(count);
        throw;
    }
    withs.clean();
    get_table_row_num(t->hdr.db_id, t->hdr.obj_id, true);
    dml_set_count(count);
    dml_send_count('U', count, false);
}

void bulk_insert_table(InsertNode* p) {
    Thd* thd = _curr_thd;
    BulkParams bulk(thd);
    if (length(p->rows) != 1 || p->out_count || p->root) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    Table* t = dml_target(p->table, p->db_id, p->table_id);
    dml_set_count(0);
    dml_refuse_sys(t, ERR_INSERT_SYS_TAB, dml_sys_allowed(false));
    char* ws = dml_workspace(p->work_len);
    uint32_t n = uint32_t(bulk.rows);
    if (dml_stmt_triggers(t, TRIG_INSERT, TRIG_RUN_BEFORE, nullptr)) {
        n = 0;
    } else {
        Eval** vals = first_row(p);
        InsertBatch batch(t, p->dml_flags, false);
        uint32_t done = 0;
        auto each = [&](Record*, ROWID) { done++; };
        try {
            for (uint32_t k = 0; k < n; k++) {
                Record* rec = batch.next();
                for (int col = 0; col < t->field_num; col++) {
                    if (vals[col]) compute_expr(vals[col], &rec->cols[col], ws);
                    else get_default_val(t, rec, col);
                }
                if (p->check) check_view_cond(t, p->check, rec);
                dml_change_limit(p->dml_flags);
                batch.keep();
                batch.add(each);
                bulk.advance();
            }
            batch.flush(each);
        } catch (...) {
            try {
                batch.settle(each);
            } catch (...) {
                dml_send_count('U', done, false);
                throw;
            }
            dml_send_count('U', done, false);
            throw;
        }
    }
    dml_set_count(n);
    dml_stmt_triggers(t, TRIG_INSERT, TRIG_RUN_AFTER, nullptr);
    dml_send_count('U', n, false);
}

// One branch of a multi-table INSERT over the current source row.
void insert_one_table(InsertNode* b, char* ws, uint32_t& count) {
    Table* t = dml_target(b->table, b->db_id, b->table_id);
    Record* rec = dml_record(t->field_num);
    OMVar scratch{};
    try {
        source_row(t, first_row(b), rec, &scratch, ws, true);
        dml_change_limit(b->dml_flags);
        insert_table_row(t, rec, b->dml_flags);
    } catch (...) {
        var_clear(&scratch);
        dml_clear_record(rec);
        throw;
    }
    dml_clear_record(rec);
    dml_set_count(++count);
}

bool cond_true(Eval* e, char* ws) {
    OMVar v{};
    compute_expr(e, &v, ws);
    bool yes = !var_is_null(&v) && v.val.i4 == 1;  // UNKNOWN is not TRUE
    var_clear(&v);
    return yes;
}

int64_t widest_ws(InsertMultiTabNode* p) {
    int64_t len = p->source ? p->source->work_len : p->work_len;
    auto widen = [&](List* l) {
        foreach (c, l) {
            auto* b = static_cast<InsertNode*>(lfirst(c));
            if (b->work_len > len) len = b->work_len;
        }
    };
    for (uint32_t i = 0; p->when_inserts && i < p->when_count; i++) widen(p->when_inserts[i]);
    widen(p->else_inserts);
    return len;
}

void exec_insert_table(DMLNode* plan) { do_insert_table(static_cast<InsertNode*>(plan)); }
void exec_insert_view(DMLNode* plan) { do_insert_view(static_cast<InsertNode*>(plan)); }
void exec_insert_multi(DMLNode* plan) { do_insert_multi_tab(static_cast<InsertMultiTabNode*>(plan)); }

}  // namespace

void do_insert_table(InsertNode* p) {
    if (dml_is_bulk()) return bulk_insert_table(p);
    char* ws = dml_workspace(p->work_len);
    Table* t = dml_target(p->table, p->db_id, p->table_id);
    dml_set_count(0);
    dml_refuse_sys(t, ERR_INSERT_SYS_TAB, dml_sys_allowed(true));
    if (!dml_stmt_triggers(t, TRIG_INSERT, TRIG_RUN_BEFORE, nullptr)) {
        uint32_t count = 0;
        if (p->root) insert_select(p, t, ws, count);
        else insert_values(p, t, ws, count);
    }
    dml_stmt_triggers(t, TRIG_INSERT, TRIG_RUN_AFTER, nullptr);
}

void do_insert_multi_tab(InsertMultiTabNode* p) {
    if (dml_is_bulk()) om_raise2(ERR_LVL_ERROR, ERR_TAB_5266);
    dml_set_count(0);
    SelectNode* src = p->source;
    Scan* root = src ? src->root : p->root;
    if (!root) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    char* ws = dml_workspace(widest_ws(p));
    uint32_t count = 0;
    RootPass pass(root, ws);
    if (pass.start()) {
        while (root->next(ws)) {
            bool matched = false;
            for (uint32_t i = 0; i < p->when_count; i++) {
                Eval* cond = p->when_conds ? p->when_conds[i] : nullptr;
                if (cond) {
                    if (!cond_true(cond, ws)) continue;
                    matched = true;
                }
                foreach (c, p->when_inserts[i]) insert_one_table(static_cast<InsertNode*>(lfirst(c)), ws, count);
                if (cond && !p->multi_mode) break;  // INSERT FIRST: the first true clause only
            }
            if (!matched)
                foreach (c, p->else_inserts) insert_one_table(static_cast<InsertNode*>(lfirst(c)), ws, count);
        }
    }
    pass.finish();
    dml_send_count('U', count, false);
}

void install_insert(DmlExecOps* ops) {
    ops->do_insert_table = exec_insert_table;
    ops->do_insert_view = exec_insert_view;
    ops->do_insert_multi_tab = exec_insert_multi;
}
