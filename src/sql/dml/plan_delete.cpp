// plan_delete.cpp: DELETE planning: the target resolved (a base table, or the base table a
// view, a join view's one key-preserved table or a nested view leads to), the ROWID and
// old values the row source must deliver, and the row source.
#include "catalog/stored_code/trigger.h"
#include "catalog/stored_code/view.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/tree_depth.h"
#include "nodes/walkers.h"
#include "sql/plan/plan.h"
#include "sql/dml/plan_dml_int.h"
#include "sql/plan/plan_expr.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/query_rewrite.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"

namespace {

// The base-table relation that loses rows, found through views, join views and nested
// views: 249 naming "SubQry" for an in-line sub-query, 945 for anything that is no table.
// *view is the outermost view gone through, or null.
RTable* delete_target(Relation* r, View** view) {
    *view = nullptr;
    for (int depth = 0; r; depth++) {
        if (depth >= MAX_TREE_DEPTH) tree_depth_exceeded("delete_target");
        if (r->tag == T_RTable && !reinterpret_cast<RTable*>(r)->view && reinterpret_cast<RTable*>(r)->table)
            return reinterpret_cast<RTable*>(r);
        View* v = rel_view(r);
        if (!v) {
            if (r->tag == T_RSubQry) om_raise(ERR_LVL_ERROR, ERR_NO_MODI_VIEW, "SubQry");
            break;
        }
        if (!*view) *view = v;
        check_view_changeable(v, false);
        Query* vq = r->tag == T_RSubQry ? reinterpret_cast<RSubQry*>(r)->query : nullptr;
        if (!vq || !vq->from_list) break;
        r = v->join_view ? join_view_delete_target(v, vq) : static_cast<Relation*>(lfirst(vq->from_list));
    }
    // a member without a name of its own (a join inside a view) is named by its view
    const char* name = r && r->alias ? r->alias : r && r->name && *r->name ? r->name : nullptr;
    om_raise(ERR_LVL_ERROR, ERR_VIEW_DELETE_NOT_MAPPED, name ? name : *view && (*view)->name ? (*view)->name : "");
    return nullptr;
}

}  // namespace

namespace {

// DELETE through a view served by INSTEAD OF DELETE triggers: the view's rows (every view
// column, as the old row) go to the triggers; no table is changed here.
void plan_delete_instead(DeleteNode* n, Query* q, View* v) {
    Relation* named = q->target_rel;
    // neither has a row position or a stored row to read back
    if (q->current_of || q->returning) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    const int cols = v->col_num;
    Expr** old = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * size_t(cols > 0 ? cols : 1)));
    auto* pos = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t) * size_t(cols > 0 ? cols : 1)));
    select_instead_columns(q, named, cols, old, pos);
    n->view = v;
    pullup_subqry(q, 1);
    take_instead_columns(q, cols, old, pos);
    lock_instead_tables(q);
    pullup_sublinks(q);
    MemCtx* pm = n->plan_mem;
    n->root = path_and_plan(pm, q, false);
    n->old_vals = static_cast<Eval**>(mc_alloc0(pm, sizeof(Eval*) * size_t(cols > 0 ? cols : 1)));
    for (int i = 0; i < cols; i++) n->old_vals[i] = plan_expr(pm, old[i]);
}

}  // namespace

DeleteNode* plan_delete(MemCtx* ctx, Query* q) {
    auto* n = static_cast<DeleteNode*>(new_dml_node(ctx, T_DeleteNode, sizeof(DeleteNode)));
    DmlFrame frame(ctx, n);
    n->dml_flags = q->dml_flags;
    Relation* named = q->target_rel;
    if (View* iv = rel_view(named); iv && view_has_instead(iv, TRIG_DELETE)) {
        plan_delete_instead(n, q, iv);
        frame.finish(n);
        return n;
    }
    View* view = nullptr;
    RTable* rel = delete_target(named, &view);
    Table* t = rel->table;
    int cols = t->field_num;
    CurrentOfBinding bound(q);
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
    // through a view RETURNING names the view's columns: the row source delivers them
    if (view) select_returning_columns(q, named);
    q->target_rel = rel;
    rel->lock_for_change = 1;
    set_target_table(t, &n->db_id, &n->table_id, &n->table);
    MemCtx* pm = n->plan_mem;
    if (bound.cursor) {
        // the one row is the cursor's current row: no row source; the ROWID is the one
        // the cursor keeps and the old values read that row
        n->cursor = bound.cursor;
        n->rowid = bound.rowid(rel);
    } else {
        pullup_subqry(q, 1);
        pullup_sublinks(q);
        // a view whose query could not merge (ORDER BY, ROWNUM, a row limit) keeps its
        // table out of reach of the row source
        if (view && !rel_in_from(q, rel)) om_raise(ERR_LVL_ERROR, ERR_NO_MODI_VIEW, view->name ? view->name : "");
        n->root = path_and_plan(pm, q, false);  // never distributed
        n->rowid = plan_expr(pm, rowid);
    }
    n->old_vals = static_cast<Eval**>(mc_alloc0(pm, sizeof(Eval*) * size_t(cols > 0 ? cols : 1)));
    for (int i = 0; i < cols; i++)
        if (old[i]) n->old_vals[i] = plan_expr(pm, old[i]);
    if (q->returning) n->out_cols = plan_targets(pm, q->returning, &n->out_count);
    frame.finish(n);
    return n;
}
