// dml_update.cpp: UPDATE execution: for each row the root's update scan yields, every
// target table gets its old and new record (columns not set share the old value), the
// DEFAULT ON NULL mode 2 default, packed object values, the view check and the change
// limit, then the row update. 'U' answers the count (parameter rows for the bulk form).
// The record builder serves MERGE's matched branch too.
#include <string.h>

#include "catalog/stored_code/trigger.h"
#include "catalog/stored_code/view.h"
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
#include "storage/table/table_row.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dml/dml_update_int.h"
#include "stmt/dml/dml_write.h"
#include "stmt/dispatch/stmt_services.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "types/value.h"

static int get_max_update_field_num(List* groups);

namespace {

constexpr uint8_t DEFAULT_ON_NULL_UPDATE = 2;  // the default also when an UPDATE sets NULL

// Objects, varrays and nested tables are stored packed: the cell takes the bytes (inline
// up to 8) and lets go of the object.
void pack_object(OMVar* c) {
    if (!pls_is_obj(c)) return;
    auto* obj = static_cast<PlsObj*>(c->val.ptr);
    if (!pls_is_udt_kind(pls_kind(obj))) return;
    int len = get_udt_len(obj);
    auto* buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(len > 0 ? len : 1)));
    pack_udt_data(obj, buf, len);
    var_clear(c);  // frees the object when the cell owned it
    var_set_bytes(c, buf, uint32_t(len));
    mc_free(buf);
}

void exec_update(DMLNode* plan) { do_update(static_cast<UpdateNode*>(plan)); }

}  // namespace

UpdateRecords::UpdateRecords(List* groups) {
    int n = get_max_update_field_num(groups);
    old_rec = dml_record(n);
    new_rec = dml_record(n);
}

void UpdateRecords::clear() {
    // the new record's unset cells are views of the old one: drop them first
    for (int i = 0; i < new_rec->n_cols; i++)
        if (!(new_rec->cols[i].buf_word & VAR_COL_CHANGED)) new_rec->cols[i] = OMVar{};
    dml_clear_record(new_rec);
    dml_clear_record(old_rec);
}

ROWID update_locate(Eval* e, char* ws) { return dml_locate(e, ws, ERR_UPDATE_ROW_NOT_LOCATED); }

void update_one_target(UpdateDescri* g, Table* t, UpdateRecords& recs, char* ws, int flags, Eval* row_src,
                       bool current_of) {
    ROWID r = current_of ? dml_locate_current(g->rowid, t, ERR_UPDATE_ROW_NOT_LOCATED) : update_locate(g->rowid, ws);
    // SET (a, b) = (SELECT ...): the sub-query's row is the packed row the SET items read
    OMVar src_row{};
    Thd* thd = _curr_thd;
    SRow* saved_srow = thd->cur_srow;
    struct PutBack {
        Thd* thd;
        SRow* srow;
        OMVar* cell;
        ~PutBack() {
            thd->cur_srow = srow;
            var_clear(cell);
        }
    } put_back{thd, saved_srow, &src_row};
    if (row_src) {
        compute_expr(row_src, &src_row, ws);
        thd->cur_srow = var_is_null(&src_row) ? nullptr : static_cast<SRow*>(const_cast<void*>(var_data(&src_row)));
    }
    Record* old_rec = recs.old_rec;
    Record* new_rec = recs.new_rec;
    old_rec->n_cols = new_rec->n_cols = int16_t(t->field_num);
    for (int col = 0; col < t->field_num; col++) {
        OMVar* o = &old_rec->cols[col];
        var_clear(o);
        if (g->old_vals && g->old_vals[col]) compute_expr(g->old_vals[col], o, ws);
    }
    for (int col = 0; col < t->field_num; col++) {
        OMVar* c = &new_rec->cols[col];
        *c = OMVar{};
        if (!g->new_vals || !g->new_vals[col]) {
            pls_cell_view(&old_rec->cols[col], c);  // shared, not owned
            continue;
        }
        dml_eval_column(g->new_vals[col], c, ws, t, col);
        if (var_is_null(c) && t->fields[col].on_null == DEFAULT_ON_NULL_UPDATE) get_default_val(t, new_rec, col);
        pack_object(c);
        c->buf_word |= VAR_COL_CHANGED;
    }
    if (g->check) check_view_cond(t, g->check, new_rec);
    dml_change_limit(flags);
    update_table_row(t, r, old_rec, new_rec, true, flags);
}

namespace {

int view_col_count(const View* v) { return v ? v->col_num : 0; }

// One row of a view served by INSTEAD OF UPDATE triggers: the old row of view columns the
// row source delivers, the new row with the SET values (assigned flags on), then the
// row-level triggers; true when one of them took the row.
bool update_one_view(UpdateDescri* g, UpdateRecords& recs, char* ws) {
    View* v = g->view;
    const int n = view_col_count(v);
    Record* old_rec = recs.old_rec;
    Record* new_rec = recs.new_rec;
    old_rec->n_cols = new_rec->n_cols = int16_t(n);
    for (int col = 0; col < n; col++) {
        OMVar* o = &old_rec->cols[col];
        var_clear(o);
        if (g->old_vals && g->old_vals[col]) compute_expr(g->old_vals[col], o, ws);
    }
    for (int col = 0; col < n; col++) {
        OMVar* c = &new_rec->cols[col];
        *c = OMVar{};
        if (!g->new_vals || !g->new_vals[col]) {
            pls_cell_view(&old_rec->cols[col], c);  // shared, not owned
            continue;
        }
        compute_expr(g->new_vals[col], c, ws);
        c->buf_word |= VAR_COL_CHANGED;
    }
    return fire_view_triggers(v, TRIG_LEVEL_ROW, TRIG_UPDATE, new_rec, old_rec, g);
}

}  // namespace

// The most columns among the targets (each opened by ids when only those are known; 191).
static int get_max_update_field_num(List* groups) {
    int n = 0;
    foreach (c, groups) {
        auto* g = static_cast<UpdateDescri*>(lfirst(c));
        if (g->view && !g->table && !g->table_id) {
            if (view_col_count(g->view) > n) n = view_col_count(g->view);
            continue;
        }
        Table* t = dml_target(g->table, g->db_id, g->table_id);
        if (t->field_num > n) n = t->field_num;
    }
    return n;
}

namespace {

struct UpdateRun {
    UpdateNode* p;
    char* ws;
    UpdateRecords& recs;
    OMVar* cells;

    void returning() {
        if (!p->out_count) return;
        Thd* thd = _curr_thd;
        Record *n = thd->new_rec, *o = thd->old_rec, *c = thd->cur_rec;
        thd->new_rec = thd->cur_rec = recs.new_rec;
        thd->old_rec = recs.old_rec;
        try {
            for (int i = 0; i < p->out_count; i++) compute_expr(p->out_cols[i].eval, &cells[i], ws);
            if (p->into_count) dml_into(p->out_count, p->out_cols, cells);
        } catch (...) {
            thd->new_rec = n, thd->old_rec = o, thd->cur_rec = c;
            throw;
        }
        thd->new_rec = n, thd->old_rec = o, thd->cur_rec = c;
        for (int i = 0; i < p->out_count; i++) var_clear(&cells[i]);
    }

    // Every target not taken by a statement trigger, for the current row; how many.
    uint32_t row() {
        uint32_t done = 0;
        foreach (c, p->groups) {
            auto* g = static_cast<UpdateDescri*>(lfirst(c));
            if (g->trigger_state) continue;
            if (g->view && !g->table && !g->table_id) {
                // the row is the triggers': counted when one of them took it
                if (update_one_view(g, recs, ws)) done++;
                recs.clear();
                continue;
            }
            Table* t = dml_target(g->table, g->db_id, g->table_id);
            update_one_target(g, t, recs, ws, p->dml_flags, p->row_src, p->cursor != nullptr);
            returning();
            recs.clear();
            done++;
        }
        return done;
    }
};

void refuse_sys_targets(UpdateNode* p, bool allowed) {
    foreach (c, p->groups) {
        auto* g = static_cast<UpdateDescri*>(lfirst(c));
        if (g->table) dml_refuse_sys(g->table, ERR_MODI_SYS_TAB, allowed);
    }
}

void stmt_triggers(UpdateNode* p, int timing) {
    foreach (c, p->groups) {
        auto* g = static_cast<UpdateDescri*>(lfirst(c));
        if (g->view && !g->table && !g->table_id) {
            // a view's statement-level INSTEAD OF triggers run once, before the rows
            if (timing == TRIG_RUN_BEFORE)
                g->trigger_state = fire_view_triggers(g->view, TRIG_LEVEL_STMT, TRIG_UPDATE, nullptr, nullptr, g);
            continue;
        }
        if (!g->table) continue;
        bool took = dml_stmt_triggers(g->table, TRIG_UPDATE, timing, g);
        if (timing == TRIG_RUN_BEFORE) g->trigger_state = took;
    }
}

// The per-execution skip flags live in the plan: put back before the next run.
void clear_skips(UpdateNode* p) {
    foreach (c, p->groups) static_cast<UpdateDescri*>(lfirst(c))->trigger_state = 0;
}

void bulk_update(UpdateNode* p) {
    Thd* thd = _curr_thd;
    BulkParams bulk(thd);
    // one row the cursor stands on cannot be updated once per parameter row
    if (p->cursor) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    dml_set_count(0);
    refuse_sys_targets(p, dml_sys_allowed(false));
    char* ws = dml_workspace(p->work_len);
    UpdateRecords recs(p->groups);
    UpdateRun run{p, ws, recs, nullptr};
    uint32_t n = uint32_t(bulk.rows);
    stmt_triggers(p, TRIG_RUN_BEFORE);
    for (uint32_t k = 0; k < n; k++) {
        try {
            if (p->root) {
                RootPass pass(p->root, ws);
                if (pass.start())
                    while (p->root->next(ws)) run.row();
                pass.finish();
            }
        } catch (...) {
            recs.clear();
            clear_skips(p);
            dml_send_count('U', k, true);
            throw;
        }
        bulk.advance();
    }
    dml_set_count(n);
    stmt_triggers(p, TRIG_RUN_AFTER);
    clear_skips(p);
    dml_send_count('U', n, true);
}

}  // namespace

void do_update(UpdateNode* p) {
    dml_set_count(0);
    if (dml_is_bulk()) return bulk_update(p);
    refuse_sys_targets(p, dml_sys_allowed(false));
    char* ws = dml_workspace(p->work_len);
    OMVar* cells = p->out_count ? dml_record(p->out_count)->cols : nullptr;
    UpdateRecords recs(p->groups);
    UpdateRun run{p, ws, recs, cells};
    uint32_t count = 0;
    try {
        stmt_triggers(p, TRIG_RUN_BEFORE);
        if (p->cursor) {
            // WHERE CURRENT OF: the one row the cursor stands on
            count = run.row();
        } else if (p->root) {
            RootPass pass(p->root, ws);
            if (pass.start())
                while (p->root->next(ws)) count += run.row();
            pass.finish();
        }
        dml_set_count(count);
        stmt_triggers(p, TRIG_RUN_AFTER);
    } catch (...) {
        recs.clear();
        for (int i = 0; i < p->out_count; i++) var_clear(&cells[i]);
        clear_skips(p);
        dml_set_count(count);
        throw;
    }
    clear_skips(p);
    dml_send_count('U', count, true);
}

void install_update(DmlExecOps* ops) { ops->do_update = exec_update; }
