// plan_delete.cpp: DELETE planning: the target resolved (a base table; views wait for the
// view catalog), the ROWID and old values the row source must deliver, and the row source.
#include "core/error.h"
#include "core/memctx.h"
#include "nodes/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/plan.h"
#include "sql/plan_dml_int.h"
#include "sql/plan_expr.h"
#include "sql/plan_helpers.h"
#include "sql/query_rewrite.h"
#include "storage/table.h"

namespace {

// The base-table relation that loses rows: 249 naming "SubQry" for an in-line sub-query,
// 945 for anything that is no table.
RTable* delete_target(Relation* r) {
    if (r && r->tag == T_RTable && !reinterpret_cast<RTable*>(r)->view && reinterpret_cast<RTable*>(r)->table)
        return reinterpret_cast<RTable*>(r);
    bool view = r && ((r->tag == T_RSubQry && reinterpret_cast<RSubQry*>(r)->view) ||
                      (r->tag == T_RTable && reinterpret_cast<RTable*>(r)->view));
    // interim: deletes through views (read-only check, INSTEAD OF DELETE triggers, join
    // views' key-preserved table, nested views) wait for the view catalog
    if (view) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (r && r->tag == T_RSubQry) om_raise(ERR_LVL_ERROR, ERR_NO_MODI_VIEW, "SubQry");
    om_raise(ERR_LVL_ERROR, E_945, r && r->alias ? r->alias : r && r->name ? r->name : "");
    return nullptr;
}

}  // namespace

DeleteNode* plan_delete(MemCtx* ctx, Query* q) {
    auto* n = static_cast<DeleteNode*>(new_dml_node(ctx, T_DeleteNode, sizeof(DeleteNode)));
    DmlFrame frame(ctx, n);
    n->dml_flags = q->dml_flags;
    RTable* rel = delete_target(q->target_rel);
    Table* t = rel->table;
    int cols = t->field_num;
    // interim: WHERE CURRENT OF takes the cursor record of the statement layer
    if (q->current_of) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    Expr* rowid = find_rel_column(q, rel, PSEUDO_ROWID);
    add_select_item(q, rowid);
    Expr** old = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * size_t(cols > 0 ? cols : 1)));
    bool whole_old_row = old_row_needed(t);
    for (int i = 0; i < cols; i++) {
        if (t->fields[i].deleted || !(whole_old_row || col_keeps_old_value(t, i))) continue;
        old[i] = find_rel_column(q, rel, i);
        add_select_item(q, old[i]);
    }
    returning_old_values(q, rel, t, old);
    q->target_rel = rel;
    rel->lock_for_change = 1;
    set_target_table(t, &n->db_id, &n->table_id, &n->table);
    pullup_subqry(q, 1);
    pullup_sublinks(q);
    MemCtx* pm = n->plan_mem;
    n->root = path_and_plan(pm, q, false);  // never distributed
    n->rowid = plan_expr(pm, rowid);
    n->old_vals = static_cast<Eval**>(mc_alloc0(pm, sizeof(Eval*) * size_t(cols > 0 ? cols : 1)));
    for (int i = 0; i < cols; i++)
        if (old[i]) n->old_vals[i] = plan_expr(pm, old[i]);
    if (q->returning) n->out_cols = plan_targets(pm, q->returning, &n->out_count);
    frame.finish(n);
    return n;
}
