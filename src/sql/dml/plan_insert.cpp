// plan_insert.cpp: INSERT planning: the target (a base table, or a view mapped onto one
// base table under the view's check), the value arrays by the value rule, the source of
// INSERT ... SELECT, and the multi-table INSERT with its WHEN branches.
#include <string.h>

#include "catalog/stored_code/trigger.h"
#include "catalog/stored_code/view.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/paths/path.h"
#include "sql/plan/plan.h"
#include "sql/dml/plan_dml_int.h"
#include "sql/plan/plan_expr.h"
#include "sql/rewrite/query_rewrite.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"

namespace {

constexpr int32_t HIDDEN_TARGET = 0x300;  // hidden target, hidden ROWID target

// The select-list entries a source query gives its reader.
List* visible_targets(Query* q) {
    List* out = nullptr;
    foreach (c, q->targets) {
        Expr* e = static_cast<Expr*>(lfirst(c));
        if (!e || !(e->flags & HIDDEN_TARGET)) out = lappend(out, e);
    }
    return out;
}

// The column numbers of an INSERT's column list (Ident), in order: 220 for a name the
// table lacks (a dropped column included), 443 for a column named twice.
List* list_columns(Table* t, List* names) {
    List* cols = nullptr;
    foreach (c, names) {
        char* name = ident_text(static_cast<Ident*>(lfirst(c)));
        int32_t col = get_field_no(t, name);
        if (col < 0 || t->fields[col].deleted) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name);
        if (int_member(col, cols)) om_raise(ERR_LVL_ERROR, ERR_COLUMN_NAME_REPEATED, name);
        cols = lappendi(cols, col);
    }
    return cols;
}

// The insertable columns in column order.
List* positional_columns(const Table* t) {
    List* cols = nullptr;
    for (int i = 0; i < t->field_num; i++)
        if (col_insertable(t, i)) cols = lappendi(cols, i);
    return cols;
}

Eval** new_row(MemCtx* pm, int n) { return static_cast<Eval**>(mc_alloc0(pm, sizeof(Eval*) * size_t(n > 0 ? n : 1))); }

}  // namespace

List* insert_values_rows(MemCtx* pm, Query* q, Table* t, List* col_names, List* rows) {
    List* cols = col_names ? list_columns(t, col_names) : positional_columns(t);
    int want = length(cols);
    List* out = nullptr;
    foreach (r, rows) {
        List* vals = static_cast<List*>(lfirst(r));
        if (length(vals) != want) om_raise2(ERR_LVL_ERROR, ERR_VAL_NUM);
        Eval** row = new_row(pm, t->field_num);
        List* cc = cols;
        foreach (v, vals) {
            int col = lfirsti(cc);
            row[col] = plan_column_value(pm, q, static_cast<Expr*>(lfirst(v)), t, col, true);
            cc = cc->next;
        }
        out = mc_lappend(pm, out, row);
    }
    if (!rows) out = mc_lappend(pm, out, new_row(pm, t->field_num));  // a row of defaults
    return out;
}

namespace {

// INSERT ... SELECT: the source's entries cast to their columns, the source planned
// (never distributed: the rows go into one table here), each entry compiled at its
// column. A cast error is the source's own error.
void plan_insert_select(MemCtx* ctx, InsertNode* n, Query* q, Table* t) {
    MemCtx* pm = n->plan_mem;
    Query* sq = q->subquery;
    // WITH items (the statement's, and any of the source's own): serial (degree 1), their
    // paths first, their trees in the caller's context since every execution
    // materialises them afresh
    Query* owners[2] = {q, sq};
    for (Query* o : owners)
        foreach (c, o->with_list) {
            Query* w = static_cast<RSubQry*>(lfirst(c))->query;
            if (!w) continue;
            w->parallel = 1;
            pullup_subqry(w, 1);
            pullup_sublinks(w);
            w->path = w->setop ? path_setop(ctx, w->setop) : path_one_qry(ctx, w);
        }
    Eval** row = new_row(pm, t->field_num);
    if (!sq->setop) {
        pullup_subqry(sq, 1);
        pullup_sublinks(sq);
    }
    for (Query* o : owners)
        foreach (c, o->with_list)
            n->with_queries =
                mc_lappend(ctx, n->with_queries, plan_with_item(ctx, o, static_cast<RSubQry*>(lfirst(c))));
    List* cols = q->insert_cols ? list_columns(t, q->insert_cols) : positional_columns(t);
    List* entries = visible_targets(sq);
    if (length(entries) != length(cols)) om_raise2(ERR_LVL_ERROR, ERR_VAL_NUM);
    // cast in place, so the source's root delivers each value in its column's type
    List* cc = cols;
    foreach (c, sq->targets) {
        Expr* e = static_cast<Expr*>(lfirst(c));
        if (e && (e->flags & HIDDEN_TARGET)) continue;
        if (!e) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
        const TField& f = t->fields[lfirsti(cc)];
        c->data.ptr_value = cast_expr(sq, e, f.type, f.prec);
        cc = cc->next;
    }
    n->root = path_and_plan(pm, sq, false);
    cc = cols;
    foreach (c, sq->targets) {
        Expr* e = static_cast<Expr*>(lfirst(c));
        if (e->flags & HIDDEN_TARGET) continue;
        row[lfirsti(cc)] = plan_expr(pm, e);
        cc = cc->next;
    }
    n->rows = mc_lappend(pm, nullptr, row);
}

}  // namespace

// The INSERT of q into the base table `table`; `check` is the test of the view it is
// reached through, or null.
static InsertNode* plan_insert_table(MemCtx* ctx, Query* q, Table* t, Eval* check) {
    auto* n = static_cast<InsertNode*>(new_dml_node(ctx, T_InsertNode, sizeof(InsertNode)));
    DmlFrame frame(ctx, n);
    n->dml_flags = q->dml_flags;
    set_target_table(t, &n->db_id, &n->table_id, &n->table);
    n->col_count = t->field_num;
    n->check = check;
    if (q->subquery) plan_insert_select(ctx, n, q, t);
    else n->rows = insert_values_rows(n->plan_mem, q, t, q->insert_cols, q->insert_values);
    if (q->returning) n->out_cols = plan_targets(n->plan_mem, q->returning, &n->out_count);
    frame.finish(n);
    return n;
}

namespace {

// The view column a name of the column list stands for: 220 when the view has none.
int view_column(View* v, Ident* id) {
    char* name = ident_text(id);
    for (int i = 0; i < v->col_num; i++)
        if (v->cols[i].name && name_eq(v->cols[i].name, name)) return i;
    om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name);
    return -1;
}

// An INSERT through a view that maps onto one base table: the column list (the view's
// columns in order without one) becomes the base table's columns, and the rows are
// planned into that table under the view's check.
InsertNode* plan_insert_view(MemCtx* ctx, Query* q, View* v) {
    const char* vname = v->name ? v->name : "";
    List* cols = nullptr;  // view column numbers, in list order
    if (q->insert_cols)
        foreach (c, q->insert_cols) cols = lappendi(cols, view_column(v, static_cast<Ident*>(lfirst(c))));
    else
        for (int i = 0; i < v->col_num; i++) cols = lappendi(cols, i);
    Table* base = nullptr;
    List* base_cols = nullptr;
    foreach (c, cols) {
        VField* f = &v->cols[lfirsti(c)];
        const char* cname = f->name ? f->name : "";
        Table* t = f->kind == 1 || f->kind == 2 ? get_view_col_base_table(f) : nullptr;
        auto* id = t ? reinterpret_cast<Ident*>(get_view_base_attr_ident(f)) : nullptr;
        // a pseudo column (ROWID and the like) is no column a row can be given
        if (!t || !id || get_field_no(t, ident_text(id)) < 0)
            om_raise(ERR_LVL_ERROR, ERR_INSERT_COLUMN_NOT_BASE, cname);
        if (!check_view_can_update(f)) om_raise(ERR_LVL_ERROR, ERR_NO_MODI_VIEW, vname);
        if (base && t != base) om_raise(ERR_LVL_ERROR, ERR_VIEW_INSERT_MANY_BASES, cname);
        base = t;
        base_cols = lappend(base_cols, id);
    }
    // a view without columns leaves nothing to insert into
    if (!base) om_raise2(ERR_LVL_ERROR, ERR_INSERT_COLUMN_NOT_BASE);
    q->insert_cols = base_cols;
    return plan_insert_table(ctx, q, base, get_view_check_func(v, base));
}

// An INSERT through a view served by INSTEAD OF INSERT triggers: the values (or the
// source's entries) cast to the view's columns, one row of view columns at a time for the
// triggers; no table is written here.
InsertNode* plan_insert_instead(MemCtx* ctx, Query* q, View* v) {
    // RETURNING reads a stored row, and the triggers store none the statement could see
    if (q->returning) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    Table* cols = view2table(v);  // the view's columns in the form the value rules take
    auto* n = static_cast<InsertNode*>(new_dml_node(ctx, T_InsertNode, sizeof(InsertNode)));
    DmlFrame frame(ctx, n);
    n->dml_flags = q->dml_flags;
    n->view = v;
    n->col_count = v->col_num;
    if (q->subquery) plan_insert_select(ctx, n, q, cols);
    else n->rows = insert_values_rows(n->plan_mem, q, cols, q->insert_cols, q->insert_values);
    frame.finish(n);
    return n;
}

}  // namespace

InsertNode* plan_insert(MemCtx* ctx, Query* q) {
    Relation* r = q->target_rel;
    if (r && r->tag == T_RTable && !reinterpret_cast<RTable*>(r)->view && reinterpret_cast<RTable*>(r)->table)
        return plan_insert_table(ctx, q, reinterpret_cast<RTable*>(r)->table, nullptr);
    View* v = rel_view(r);
    if (!v) om_raise(ERR_LVL_ERROR, ERR_NO_MODI_VIEW, r && r->name && *r->name ? r->name : "SubQry");
    if (view_has_instead(v, TRIG_INSERT)) return plan_insert_instead(ctx, q, v);
    check_view_changeable(v, true);
    return plan_insert_view(ctx, q, v);
}

// One INTO target of a multi-table INSERT: its values read the source row (`src_targets`,
// the source query's select list).
static InsertNode* plan_insert_values_select(MemCtx* ctx, Query* item, List* src_targets) {
    Relation* r = item->target_rel;
    if (!r || r->tag != T_RTable || !reinterpret_cast<RTable*>(r)->table)
        om_raise(ERR_LVL_ERROR, ERR_NO_MODI_VIEW, r && r->name ? r->name : "SubQry");
    Table* t = reinterpret_cast<RTable*>(r)->table;
    auto* n = static_cast<InsertNode*>(new_dml_node(ctx, T_InsertNode, sizeof(InsertNode)));
    DmlFrame frame(ctx, n);
    n->dml_flags = item->dml_flags;
    set_target_table(t, &n->db_id, &n->table_id, &n->table);
    n->col_count = t->field_num;
    List* vals = item->insert_values ? static_cast<List*>(lfirst(item->insert_values)) : src_targets;
    List* cols = item->insert_cols ? list_columns(t, item->insert_cols) : positional_columns(t);
    if (length(vals) != length(cols)) om_raise2(ERR_LVL_ERROR, ERR_VAL_NUM);
    Eval** row = new_row(n->plan_mem, t->field_num);
    List* cc = cols;
    foreach (v, vals) {
        int col = lfirsti(cc);
        Expr* e = static_cast<Expr*>(lfirst(v));
        // the values read the source row; a missing one is what plan_expr makes of it
        const TField& f = t->fields[col];
        row[col] = e ? plan_expr(n->plan_mem, cast_expr(e, f.type, f.prec)) : nullptr;
        cc = cc->next;
    }
    n->rows = mc_lappend(n->plan_mem, nullptr, row);
    frame.finish(n);
    return n;
}

InsertMultiTabNode* plan_insert_multi_tab(MemCtx* ctx, Query* q) {
    // no frame of its own: the source and every INTO target carry their own workspace
    auto* n = static_cast<InsertMultiTabNode*>(new_dml_node(ctx, T_InsertMultiTabNode, sizeof(InsertMultiTabNode)));
    n->plan_mem = create_link_mem(ctx, false);
    MemCtx* pm = n->plan_mem;
    n->multi_mode = q->multi_mode;
    auto* branches = static_cast<InsertWhenList*>(lfirst(static_cast<List*>(q->multi_into)));
    List* whens = branches ? branches->branches : nullptr;
    n->when_count = uint32_t(length(whens));
    n->when_conds = static_cast<Eval**>(mc_alloc0(pm, sizeof(Eval*) * (n->when_count + 1)));
    n->when_inserts = static_cast<List**>(mc_alloc0(pm, sizeof(List*) * (n->when_count + 1)));
    n->source = plan_select_no_pullup(pm, q->subquery);
    n->root = n->source->root;  // what EXPLAIN shows under the targets
    List* src_targets = visible_targets(q->subquery);
    uint32_t i = 0;
    foreach (c, whens) {
        auto* w = static_cast<InsertWhenBranch*>(lfirst(c));
        // the condition reads the source row
        if (w->cond) n->when_conds[i] = plan_expr(n->source->plan_mem, w->cond);
        foreach (iq, w->queries)
            n->when_inserts[i] = mc_lappend(
                pm, n->when_inserts[i], plan_insert_values_select(pm, static_cast<Query*>(lfirst(iq)), src_targets));
        i++;
    }
    if (branches)
        foreach (iq, branches->else_queries)
            n->else_inserts = mc_lappend(pm, n->else_inserts,
                                         plan_insert_values_select(pm, static_cast<Query*>(lfirst(iq)), src_targets));
    return n;
}
