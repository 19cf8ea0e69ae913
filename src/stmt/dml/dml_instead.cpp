// dml_instead.cpp: INSERT and DELETE through a view served by INSTEAD OF triggers. The
// statement-level triggers run once first; when one of them took the statement no row is
// processed. Otherwise each row (of view columns) goes to the row-level triggers, and a
// row counts only when one of them took it. No table is written here: what the triggers
// do is the change. A function may not change data through a view (984). Answers: an
// INSERT ... VALUES one 'I' per row taken (no row id exists: its bytes are zero), an
// INSERT ... SELECT nothing (neither changes the session's row count), a bulk INSERT 'U'
// with the count, a DELETE 'D'.
#include "catalog/stored_code/trigger.h"
#include "catalog/stored_code/view.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "core/containers/list.h"
#include "sql/dml_plan.h"
#include "storage/scan/scan.h"
#include "storage/table/table_cons.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dml/dml_write.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

// The new row of view columns from one VALUES row or one source row; a column without a
// value is NULL (a view column has no default).
void view_row(Eval** vals, int n, Record* rec, char* ws) {
    for (int col = 0; col < n; col++) {
        OMVar* c = &rec->cols[col];
        var_clear(c);
        if (vals && vals[col]) compute_expr(vals[col], c, ws);
    }
}

// Hands every row of the statement to the row-level triggers; the rows they took. With
// rowids each taken row is answered with its 'I' at once, as a table's VALUES rows are.
uint32_t insert_rows(InsertNode* p, View* v, char* ws, bool rowids) {
    Record* rec = dml_record(p->col_count);
    uint32_t count = 0;
    try {
        if (p->root) {
            Eval** vals = p->rows ? static_cast<Eval**>(lfirst(p->rows)) : nullptr;
            DmlWithScope withs(p->with_queries, ws);
            withs.prepare();
            RootPass pass(p->root, ws);
            if (pass.start()) {
                while (p->root->next(ws)) {
                    view_row(vals, p->col_count, rec, ws);
                    if (fire_view_triggers(v, TRIG_LEVEL_ROW, TRIG_INSERT, rec, nullptr, nullptr)) count++;
                    dml_clear_record(rec);
                }
            }
            pass.finish();
            withs.clean();
        } else {
            foreach (r, p->rows) {
                view_row(static_cast<Eval**>(lfirst(r)), p->col_count, rec, ws);
                if (fire_view_triggers(v, TRIG_LEVEL_ROW, TRIG_INSERT, rec, nullptr, nullptr)) {
                    count++;
                    if (rowids) dml_send_rowid(0, 0);
                }
                dml_clear_record(rec);
            }
        }
    } catch (...) {
        dml_clear_record(rec);
        if (dml_is_bulk()) dml_set_count(count);
        throw;
    }
    return count;
}

uint32_t delete_rows(DeleteNode* p, View* v, char* ws) {
    if (!p->root) return 0;
    const int n = v->col_num;
    Record* rec = dml_record(n);
    uint32_t count = 0;
    RootPass pass(p->root, ws);
    try {
        if (pass.start()) {
            while (p->root->next(ws)) {
                for (int col = 0; col < n; col++) {
                    var_clear(&rec->cols[col]);
                    if (p->old_vals && p->old_vals[col]) compute_expr(p->old_vals[col], &rec->cols[col], ws);
                }
                if (fire_view_triggers(v, TRIG_LEVEL_ROW, TRIG_DELETE, nullptr, rec, nullptr)) count++;
                dml_clear_record(rec);
            }
        }
        pass.finish();
    } catch (...) {
        dml_clear_record(rec);
        dml_set_count(count);
        throw;
    }
    return count;
}

// The parameter rows of a bulk execution, each a run of its own.
template <class Run>
uint32_t each_param_row(Run run) {
    if (!dml_is_bulk()) return run();
    BulkParams bulk(_curr_thd);
    uint32_t count = 0;
    for (int k = 0; k < bulk.rows; k++) {
        count += run();
        bulk.advance();
    }
    return count;
}

// The triggers' changes would run inside the statement that called the function.
void refuse_in_function() {
    if (_curr_thd->in_func) om_raise2(ERR_LVL_ERROR, ERR_FUNC_CHANGES_DATA);
}

}  // namespace

void do_insert_view(InsertNode* p) {
    View* v = p->view;
    if (!v) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    refuse_in_function();
    char* ws = dml_workspace(p->work_len);
    const bool bulk = dml_is_bulk();
    if (!bulk) {
        // One run: the triggers' own statements are the change, so the view's INSERT keeps
        // the session's row count and found flag as they leave them and answers no count
        // (VALUES rows still answer their 'I').
        if (!fire_view_triggers(v, TRIG_LEVEL_STMT, TRIG_INSERT, nullptr, nullptr, nullptr))
            insert_rows(p, v, ws, !p->root);
        return;
    }
    dml_set_count(0);
    uint32_t count = 0;
    if (!fire_view_triggers(v, TRIG_LEVEL_STMT, TRIG_INSERT, nullptr, nullptr, nullptr))
        count = each_param_row([&] { return insert_rows(p, v, ws, false); });
    dml_set_count(count);
    dml_send_count('U', count, false);
}

void do_view_delete(DeleteNode* p) {
    View* v = p->view;
    // a cursor records no row of a view
    if (!v || p->cursor) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    refuse_in_function();
    dml_set_count(0);
    char* ws = dml_workspace(p->work_len);
    uint32_t count = 0;
    if (!fire_view_triggers(v, TRIG_LEVEL_STMT, TRIG_DELETE, nullptr, nullptr, nullptr))
        count = each_param_row([&] { return delete_rows(p, v, ws); });
    dml_set_count(count);
    dml_send_count('D', count, true);
}
