// dml_merge.cpp: MERGE execution over the planned join of source and target: a matched
// source row (exactly one target row, and no other source row for it, else 1214) updates
// it, or is deleted when the branch's DELETE WHERE holds for it; an unmatched one is
// inserted. A branch condition that is not TRUE skips the row uncounted. 'U' answers
// updates and inserts together.
#include "core/base/error.h"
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
#include "types/value.h"

namespace {

constexpr int MERGE_UPDATE = 1;  // merge_branches: WHEN MATCHED THEN UPDATE
constexpr int MERGE_INSERT = 2;  // WHEN NOT MATCHED THEN INSERT

bool holds(Eval* e, char* ws) {
    OMVar v{};
    compute_expr(e, &v, ws);
    bool yes = !var_is_null(&v) && v.val.i4 == 1;  // UNKNOWN is not TRUE
    var_clear(&v);
    return yes;
}

struct MergeRun {
    MergeIntoNode* p;
    Table* t;
    char* ws;
    UpdateRecords& recs;
    Record* ins;
    uint32_t count = 0;

    // The matched row: updated through each target; or deleted when DELETE WHERE holds
    // for it (read over the row as the update left it).
    void matched() {
        foreach (c, p->groups) {
            auto* g = static_cast<UpdateDescri*>(lfirst(c));
            if (g->trigger_state) continue;
            Table* gt = dml_target(g->table, g->db_id, g->table_id);
            update_one_target(g, gt, recs, ws, p->insert ? p->insert->dml_flags : 0, nullptr);
            recs.clear();
        }
        if (p->delete_cond && holds(p->delete_cond, ws)) {
            UpdateDescri* g = p->groups ? static_cast<UpdateDescri*>(lfirst(p->groups)) : nullptr;
            if (!g) return;
            ROWID r = update_locate(g->rowid, ws);
            Record* old_rec = recs.old_rec;
            old_rec->n_cols = int16_t(t->field_num);
            for (int col = 0; col < t->field_num; col++)
                if (g->old_vals && g->old_vals[col]) compute_expr(g->old_vals[col], &old_rec->cols[col], ws);
            dml_change_limit(0);
            delete_table_row(t, r, old_rec, 0);
            dml_clear_record(old_rec);
        }
    }

    void unmatched() {
        InsertNode* in = p->insert;
        Eval** vals = in->rows ? static_cast<Eval**>(lfirst(in->rows)) : nullptr;
        OMVar scratch{};
        try {
            for (int col = 0; col < t->field_num; col++) {
                OMVar* c = &ins->cols[col];
                if (!vals || !vals[col]) {
                    get_default_val(t, ins, col);
                    continue;
                }
                compute_expr(vals[col], &scratch, ws);
                dml_move_value(c, &scratch);  // an empty value stays empty
                var_clear(&scratch);
                dml_serial_rule(t, ins, col);
            }
            dml_change_limit(in->dml_flags);
            insert_table_row(t, ins, in->dml_flags);
        } catch (...) {
            var_clear(&scratch);
            dml_clear_record(ins);
            throw;
        }
        dml_clear_record(ins);
    }

    // One source row; false when a branch condition cut it short.
    bool row() {
        int m = p->root->get_matched(ws);
        if (m > 0) {
            if (!(p->merge_branches & MERGE_UPDATE)) return true;
            if (p->update_cond && !holds(p->update_cond, ws)) return false;
            if (m != 1) om_raise2(ERR_LVL_ERROR, ERR_MERGE_MANY_SOURCE_ROWS);
            matched();
            dml_set_count(++count);
        } else if (m == 0) {
            if (!(p->merge_branches & MERGE_INSERT) || !p->insert) return true;
            if (p->insert_cond && !holds(p->insert_cond, ws)) return false;
            unmatched();
            dml_set_count(++count);
        }
        return true;
    }
};

void exec_merge(DMLNode* plan) { do_merge_into(static_cast<MergeIntoNode*>(plan)); }

}  // namespace

void do_merge_into(MergeIntoNode* p) {
    dml_set_count(0);
    if (dml_is_bulk()) om_raise2(ERR_LVL_ERROR, ERR_TAB_5266);
    char* ws = dml_workspace(p->work_len);
    Table* t = dml_target(p->table, p->db_id, p->table_id);
    dml_refuse_sys(t, ERR_INSERT_SYS_TAB, dml_sys_allowed(false));
    if (!p->root) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    Record* ins = dml_record(t->field_num);
    UpdateRecords recs(p->groups);
    MergeRun run{p, t, ws, recs, ins};
    RootPass pass(p->root, ws);
    try {
        if (pass.start()) {
            while (p->root->next(ws)) run.row();
        }
        pass.finish();
    } catch (...) {
        recs.clear();
        dml_set_count(run.count);
        throw;
    }
    dml_send_count('U', run.count, false);
}

void install_merge(DmlExecOps* ops) { ops->do_merge_into = exec_merge; }
