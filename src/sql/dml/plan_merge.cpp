// plan_merge.cpp: MERGE planning: the join of source and target as one operator tree, the
// matched branch's update groups, its condition and its DELETE WHERE (kept, so that the
// executor deletes each matched row it holds for), and the other branch's insert values.
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "sql/plan/plan.h"
#include "sql/dml/plan_dml_int.h"
#include "sql/plan/plan_expr.h"
#include "storage/table/table.h"

MergeIntoNode* plan_merge_into(MemCtx* ctx, Query* q) {
    auto* n = static_cast<MergeIntoNode*>(new_dml_node(ctx, T_MergeIntoNode, sizeof(MergeIntoNode)));
    DmlFrame frame(ctx, n);
    n->merge_branches = q->merge_branches;
    Relation* r = q->target_rel;
    // MERGE writes into a table only: its matched and unmatched rows are told apart by the
    // target's own rows, which no view maps
    if (!r || r->tag != T_RTable || reinterpret_cast<RTable*>(r)->view || !reinterpret_cast<RTable*>(r)->table)
        om_raise(ERR_LVL_ERROR, ERR_NO_MODI_VIEW, r && r->name && *r->name ? r->name : "SubQry");
    Table* t = reinterpret_cast<RTable*>(r)->table;
    List* infos = (q->merge_branches & 1) ? split_update_items(q) : nullptr;
    set_target_table(t, &n->db_id, &n->table_id, &n->table);
    MemCtx* pm = n->plan_mem;
    n->root = path_and_plan(pm, q, true);
    n->out_cols = plan_targets(pm, q->targets, &n->out_count);
    frame.thd->plan_building = frame.saved_stmt;  // the branches are no part of the tree
    foreach (c, infos)
        n->groups = mc_lappend(pm, n->groups, plan_update_group(pm, static_cast<UpdateInfo*>(lfirst(c))));
    if (q->merge_update_cond) n->update_cond = plan_expr(pm, q->merge_update_cond);
    if (q->merge_delete_cond) n->delete_cond = plan_expr(pm, q->merge_delete_cond);
    if (q->merge_branches & 2) {
        auto* ins = static_cast<InsertNode*>(new_dml_node(ctx, T_InsertNode, sizeof(InsertNode)));
        set_target_table(t, &ins->db_id, &ins->table_id, &ins->table);
        ins->col_count = t->field_num;
        ins->dml_flags = q->dml_flags;
        ins->rows = insert_values_rows(pm, q, t, q->insert_cols, q->insert_values);
        n->insert = ins;
        if (q->merge_insert_cond) n->insert_cond = plan_expr(pm, q->merge_insert_cond);
    }
    frame.finish(n);
    return n;
}
