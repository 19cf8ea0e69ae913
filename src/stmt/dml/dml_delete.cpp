// dml_delete.cpp: DELETE execution: every row the root's update scan yields is located by
// its ROWID, its record built from the column reads and handed to the row delete; RETURNING
// values are taken before the delete. 'D' answers the count (the parameter rows done for
// the bulk form, also before its error).
#include "core/base/error.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "sql/dml_plan.h"
#include "sql/plan/plan.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "storage/table/table_row.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dml/dml_write.h"
#include "stmt/dispatch/stmt_services.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

// An error an operator left in the slot without raising it ends the statement here; one
// already there when the statement began (handled by procedural code) is not its own.
struct LeftError {
    int level, number;
    LeftError() : level(_curr_thd->err_level), number(_curr_thd->err_no) {}
    void raise_new() const {
        Thd* thd = _curr_thd;
        if (thd->err_level > ERR_LVL_USEREX && (thd->err_level != level || thd->err_no != number)) om_raise0();
    }
};

void build_old(DeleteNode* p, Table* t, Record* rec, char* ws) {
    for (int col = 0; col < t->field_num; col++) {
        var_clear(&rec->cols[col]);
        if (p->old_vals && p->old_vals[col]) compute_expr(p->old_vals[col], &rec->cols[col], ws);
    }
}

void delete_row(DeleteNode* p, Table* t, Record* rec, char* ws) {
    ROWID r = dml_locate(p->rowid, ws, ERR_DELETE_ROW_NOT_LOCATED);
    build_old(p, t, rec, ws);
    dml_change_limit(p->dml_flags);
    delete_table_row(t, r, rec, p->dml_flags);
    dml_clear_record(rec);
}

void returning(DeleteNode* p, OMVar* cells, char* ws) {
    if (!p->out_count) return;
    for (int i = 0; i < p->out_count; i++) compute_expr(p->out_cols[i].eval, &cells[i], ws);
    if (p->into_count) dml_into(p->out_count, p->out_cols, cells);
    for (int i = 0; i < p->out_count; i++) var_clear(&cells[i]);
}

void bulk_table_delete(DeleteNode* p) {
    Thd* thd = _curr_thd;
    BulkParams bulk(thd);
    // one row the cursor stands on cannot be deleted once per parameter row
    if (p->out_count || p->cursor) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    Table* t = dml_target(p->table, p->db_id, p->table_id);
    dml_set_count(0);
    // bulk deletes never reach system tables, whatever the maintenance mode
    dml_refuse_sys(t, ERR_DEL_SYS_TAB, false);
    char* ws = dml_workspace(p->work_len);
    uint32_t n = uint32_t(bulk.rows);
    if (dml_stmt_triggers(t, TRIG_DELETE, TRIG_RUN_BEFORE, nullptr)) {
        n = 0;
    } else {
        Record* rec = dml_record(t->field_num);
        for (uint32_t k = 0; k < n; k++) {
            try {
                if (!p->root) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
                RootPass pass(p->root, ws);
                if (pass.start())
                    while (p->root->next(ws)) delete_row(p, t, rec, ws);
                pass.finish();
            } catch (...) {
                dml_clear_record(rec);
                dml_send_count('D', k, true);
                throw;
            }
            bulk.advance();
        }
    }
    dml_set_count(n);
    dml_stmt_triggers(t, TRIG_DELETE, TRIG_RUN_AFTER, nullptr);
    dml_send_count('D', n, true);
}

void exec_table_delete(DMLNode* plan) { do_table_delete(static_cast<DeleteNode*>(plan)); }
void exec_view_delete(DMLNode* plan) { do_view_delete(static_cast<DeleteNode*>(plan)); }

}  // namespace

void do_table_delete(DeleteNode* p) {
    if (dml_is_bulk()) return bulk_table_delete(p);
    Table* t = dml_target(p->table, p->db_id, p->table_id);
    dml_set_count(0);
    dml_refuse_sys(t, ERR_DEL_SYS_TAB, dml_sys_allowed(false));
    char* ws = dml_workspace(p->work_len);
    OMVar* cells = p->out_count ? dml_record(p->out_count)->cols : nullptr;
    Record* rec = dml_record(t->field_num);
    uint32_t count = 0;
    if (p->cursor) {
        // WHERE CURRENT OF: the one row the cursor stands on
        try {
            if (!dml_stmt_triggers(t, TRIG_DELETE, TRIG_RUN_BEFORE, nullptr)) {
                ROWID r = dml_locate_current(p->rowid, t, ERR_DELETE_ROW_NOT_LOCATED);
                returning(p, cells, ws);
                build_old(p, t, rec, ws);
                dml_change_limit(p->dml_flags);
                delete_table_row(t, r, rec, p->dml_flags);
                dml_clear_record(rec);
                count = 1;
            }
        } catch (...) {
            dml_clear_record(rec);
            for (int i = 0; i < p->out_count; i++) var_clear(&cells[i]);
            throw;
        }
    } else if (!dml_stmt_triggers(t, TRIG_DELETE, TRIG_RUN_BEFORE, nullptr) && p->root) {
        RootPass pass(p->root, ws);
        LeftError left;
        try {
            if (pass.start()) {
                while (p->root->next(ws)) {
                    left.raise_new();
                    returning(p, cells, ws);
                    delete_row(p, t, rec, ws);
                    count++;
                }
            }
            pass.finish();
        } catch (...) {
            dml_clear_record(rec);
            for (int i = 0; i < p->out_count; i++) var_clear(&cells[i]);
            dml_set_count(count);
            throw;
        }
    }
    dml_set_count(count);
    dml_stmt_triggers(t, TRIG_DELETE, TRIG_RUN_AFTER, nullptr);
    dml_send_count('D', count, true);
}

void install_delete(DmlExecOps* ops) {
    ops->do_table_delete = exec_table_delete;
    ops->do_view_delete = exec_view_delete;
}
