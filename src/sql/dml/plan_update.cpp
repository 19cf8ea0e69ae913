// plan_update.cpp: UPDATE planning: SET items grouped per target table with the old
// values the row source must deliver, each group compiled with the DEFAULT rules, and the
// row source. Values a change takes "now" (the update-time DATETIME, the ROWVERSION) are
// calls evaluated at each execution: one plan serves many executions and transactions.
#include "catalog/schema_objects/sequence.h"
#include "catalog/stored_code/trigger.h"
#include "catalog/stored_code/view.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze.h"
#include "exec/expr/make_eval.h"
#include "sql/plan/plan.h"
#include "sql/dml/plan_dml_int.h"
#include "sql/plan/plan_expr.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/query_rewrite.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "types/registry.h"

static Eval* make_serial_func(MemCtx* ctx, Table* table, int col);

Expr* const UPD_DEFAULT = reinterpret_cast<Expr*>(-1);

namespace {

// The columns of the relation that e reads, each added to the select list.
void select_columns_of(Query* q, Expr* e) {
    List* cols = nullptr;
    traver_expr(e, pick_expr_fields, q, &cols);
    foreach (c, cols) add_select_item(q, static_cast<Expr*>(lfirst(c)));
}

UpdateInfo* new_group(Query* q, Relation* rel, Table* t) {
    auto* g = static_cast<UpdateInfo*>(mc_alloc0(curr_mem(), sizeof(UpdateInfo)));
    int n = t->field_num;
    g->table = t;
    g->col_count = n;
    g->old_cols = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * size_t(n > 0 ? n : 1)));
    g->new_vals = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * size_t(n > 0 ? n : 1)));
    g->rowid = find_rel_column(q, rel, PSEUDO_ROWID);
    add_select_item(q, g->rowid);
    bool whole_old_row = old_row_needed(t);
    for (int i = 0; i < n; i++) {
        const TField& f = t->fields[i];
        if (f.deleted) continue;
        if (whole_old_row || col_keeps_old_value(t, i)) {
            g->old_cols[i] = find_rel_column(q, rel, i);
            add_select_item(q, g->old_cols[i]);
        }
        // columns that update themselves take a new value whether named or not
        if (f.ts_kind == 'u' || (f.type && f.type->type_id == TYPE_ROWVER)) g->new_vals[i] = UPD_DEFAULT;
    }
    returning_old_values(q, rel, t, g->old_cols);
    return g;
}

// The call of a built-in routine without arguments, in its result type.
Eval* call_builtin(MemCtx* ctx, const char* name, TypeID type) {
    Method* m = get_method(name, nullptr, true);
    if (!m) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    EvalFuncall* f = make_funcall_node(ctx, m, nullptr, 0, 0);
    f->type = type;
    return f;
}

// The value of column i of t under SET c = DEFAULT (or a column that updates itself).
Eval* default_value(MemCtx* ctx, Table* t, int i) {
    const TField& f = t->fields[i];
    if (f.is_serial) return make_serial_func(ctx, t, i);
    // the current local time and the current transaction, taken at each execution
    if (f.ts_kind == 'u') return call_builtin(ctx, "LOCALTIMESTAMP", TYPE_DT);
    if (f.type && f.type->type_id == TYPE_ROWVER) return call_builtin(ctx, "DBTS", TYPE_ROWVER);
    if (f.def_val) return f.def_val;
    // without a default a NOT NULL column keeps its value
    return f.not_null ? nullptr : &const_null;
}

// The base-table column under column col of a join, sub-query or view: 664 when an
// expression, or nothing, lies between.
ExprAttr* base_column(Relation* rel, ExprAttr* col) {
    Expr* under = get_under_attr(rel, col->field_no);
    if (!under || under->tag != T_ExprColumn || !static_cast<ExprAttr*>(under)->rel ||
        static_cast<ExprAttr*>(under)->rel->tag != T_RTable)
        om_raise(ERR_LVL_ERROR, ERR_COLUMN_NOT_CHANGEABLE, col->field_name ? col->field_name : "");
    return static_cast<ExprAttr*>(under);
}

// A group's table must be a FROM entry once the statement's sub-queries are merged: a
// view whose query cannot merge (ORDER BY, ROWNUM, a row limit) leaves its table where
// the row source cannot deliver its ROWID, and is refused like any view that cannot be
// changed.
void require_in_from(Query* q, UpdateInfo* g) {
    Relation* rel = g->rowid ? static_cast<ExprAttr*>(g->rowid)->rel : nullptr;
    if (!rel || rel_in_from(q, rel)) return;
    Relation* target = q->target_rel;
    om_raise(ERR_LVL_ERROR, ERR_NO_MODI_VIEW, target && target->name ? target->name : "");
}

// Merging a sub-query or view replaces the SET values that read its columns by what
// stands behind them; the groups must compile those, not the columns merged away.
void take_merged_values(Query* q, List* infos) {
    foreach (c, q->set_items) {
        auto* item = static_cast<UpdSetItem*>(lfirst(c));
        auto* col = static_cast<ExprAttr*>(item->target);
        if (!item->value || !col->rel || col->rel->tag != T_RTable) continue;
        foreach (gc, infos) {
            auto* g = static_cast<UpdateInfo*>(lfirst(gc));
            if (g->table == reinterpret_cast<RTable*>(col->rel)->table) g->new_vals[col->field_no] = item->value;
        }
    }
}

// A SET item of a view served by INSTEAD OF UPDATE triggers: the view's group (made on
// first use) takes the value cast to the view column's type; the row source delivers
// every column of the view as the old row.
void add_instead_item(Query* q, List** groups, Relation* rel, View* v, UpdSetItem* item, ExprAttr* col) {
    const int fno = col->field_no;
    if (fno < 0 || fno >= v->col_num)
        om_raise(ERR_LVL_ERROR, ERR_COLUMN_NOT_CHANGEABLE, col->field_name ? col->field_name : "");
    UpdateInfo* g = nullptr;
    foreach (gc, *groups) {
        auto* x = static_cast<UpdateInfo*>(lfirst(gc));
        if (x->view == v) g = x;
    }
    if (!g) {
        g = static_cast<UpdateInfo*>(mc_alloc0(curr_mem(), sizeof(UpdateInfo)));
        const int n = v->col_num;
        g->view = v;
        g->col_count = n;
        g->old_cols = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * size_t(n > 0 ? n : 1)));
        g->new_vals = static_cast<Expr**>(mc_alloc0(curr_mem(), sizeof(Expr*) * size_t(n > 0 ? n : 1)));
        g->items = static_cast<UpdSetItem**>(mc_alloc0(curr_mem(), sizeof(UpdSetItem*) * size_t(n > 0 ? n : 1)));
        g->old_pos = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t) * size_t(n > 0 ? n : 1)));
        select_instead_columns(q, rel, n, g->old_cols, g->old_pos);
        *groups = lappend(*groups, g);
    }
    const VField& f = v->cols[fno];
    g->items[fno] = item;
    if (!item->value && item->position == 0) {
        g->new_vals[fno] = UPD_DEFAULT;
        return;
    }
    if (item->value) item->value = cast_expr(q, item->value, f.type, f.precision);
    g->new_vals[fno] = item->value;
    if (item->position == 0) select_columns_of(q, item->value);
}

// Merging the view replaced the SET values that read its columns by what stands behind
// them: the INSTEAD OF groups take the merged values, and the view's tables are read for
// change. False when no group is of that form.
bool merged_instead_groups(Query* q, List* infos) {
    bool any = false;
    foreach (c, infos) {
        auto* g = static_cast<UpdateInfo*>(lfirst(c));
        if (!g->view) continue;
        any = true;
        take_instead_columns(q, g->col_count, g->old_cols, g->old_pos);
        for (int i = 0; i < g->col_count; i++)
            if (g->items[i] && g->new_vals[i] != UPD_DEFAULT) g->new_vals[i] = g->items[i]->value;
    }
    if (any) lock_instead_tables(q);
    return any;
}

}  // namespace

List* split_update_items(Query* q) {
    List* groups = nullptr;
    foreach (c, q->set_items) {
        auto* item = static_cast<UpdSetItem*>(lfirst(c));
        if (!item->target || item->target->tag != T_ExprColumn) om_raise2(ERR_LVL_ERROR, ERR_ALTER_COMPOSITE_MEMBER);
        auto* col = static_cast<ExprAttr*>(item->target);
        Relation* rel = col->rel;
        if (!rel) om_raise(ERR_LVL_ERROR, ERR_COLUMN_NOT_CHANGEABLE, col->field_name ? col->field_name : "");
        Eval* check = nullptr;
        View* iv = rel_view(rel);
        if (iv && view_has_instead(iv, TRIG_UPDATE)) {
            add_instead_item(q, &groups, rel, iv, item, col);
            continue;
        }
        if (View* v = iv) {
            check_view_changeable(v, false);
            VField* f = col->field_no >= 0 && col->field_no < v->col_num ? &v->cols[col->field_no] : nullptr;
            const char* cname = col->field_name ? col->field_name : "";
            if (f && v->check_option == 2 && f->join_col) om_raise(ERR_LVL_ERROR, ERR_JOIN_VIEW_JOIN_COLUMN, cname);
            if (!f || !check_view_can_update(f)) om_raise(ERR_LVL_ERROR, ERR_NO_MODI_VIEW, v->name ? v->name : "");
            col = base_column(rel, col);
            rel = col->rel;
            item->target = col;
            check = get_view_check_func(v, reinterpret_cast<RTable*>(rel)->table);
        } else if (rel->tag != T_RTable) {
            col = base_column(rel, col);
            rel = col->rel;
            item->target = col;
        }
        rel->lock_for_change = 1;
        Table* t = reinterpret_cast<RTable*>(rel)->table;
        if (t->kind > TAB_IOT) om_raise(ERR_LVL_ERROR, ERR_MODI_SYS_TAB, t->hdr.name);
        int fno = col->field_no;
        const TField& f = t->fields[fno];
        if (item->value) {
            try {
                item->value = cast_expr(q, item->value, f.type, f.prec);
            } catch (const OMEx1&) {
                raise_bad_value(t, fno);
            }
        }
        UpdateInfo* g = nullptr;
        foreach (gc, groups) {
            auto* x = static_cast<UpdateInfo*>(lfirst(gc));
            if (x->table == t) g = x;
        }
        if (!g) {
            g = new_group(q, rel, t);
            groups = lappend(groups, g);
        }
        // one row is checked once: a table reached through views with two different
        // checks would have to satisfy a condition no single view states
        if (check && g->check && g->check != check) om_raise(ERR_LVL_ERROR, ERR_TABLE_IN_MANY_CHECK_VIEWS, t->hdr.name);
        if (!g->check) g->check = check;
        if (!item->value && item->position == 0) {
            g->new_vals[fno] = UPD_DEFAULT;
            continue;
        }
        // a large-object column is rewritten from its old value
        if (f.is_lob || (f.type && f.type->is_lob)) {
            g->old_cols[fno] = find_rel_column(q, rel, fno);
            add_select_item(q, g->old_cols[fno]);
        }
        g->new_vals[fno] = item->value;
        if (item->position == 0) select_columns_of(q, item->value);
    }
    return groups;
}

UpdateDescri* plan_update_group(MemCtx* ctx, UpdateInfo* info) {
    auto* d = static_cast<UpdateDescri*>(mc_alloc0(ctx, sizeof(UpdateDescri)));
    Table* t = info->table;
    int n = info->col_count;
    if (t) set_target_table(t, &d->db_id, &d->table_id, &d->table);
    d->view = info->view;
    d->check = info->check;
    d->new_vals = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * size_t(n > 0 ? n : 1)));
    d->old_vals = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * size_t(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) {
        if (info->old_cols[i]) d->old_vals[i] = plan_expr(ctx, info->old_cols[i]);
        Expr* v = info->new_vals[i];
        // a view column has no default of its own: DEFAULT through an INSTEAD OF view is NULL
        if (v == UPD_DEFAULT) d->new_vals[i] = t ? default_value(ctx, t, i) : &const_null;
        else if (v && v->tag == T_ExprConst && (!v->type || v->type->type_id == TYPE_NULL)) d->new_vals[i] = &const_null;
        else if (v) d->new_vals[i] = plan_expr(ctx, v);
    }
    if (info->rowid) d->rowid = plan_expr(ctx, info->rowid);
    return d;
}

// The next value of the sequence of column `col` (0-based) of `table`, in its type.
static Eval* make_serial_func(MemCtx* ctx, Table* t, int col) {
    const TField& f = t->fields[col];
    int32_t ids[2] = {0, 0};
    if (f.serial_seq) {
        ids[0] = f.serial_seq->hdr.db_id;
        ids[1] = f.serial_seq->hdr.obj_id;
    }
    Eval** args = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * 2));
    for (int i = 0; i < 2; i++) {
        OMVar v{};
        var_set_fixed(&v, 4);
        v.val.i8 = 0;
        v.val.i4 = ids[i];
        args[i] = make_const_node(ctx, &v, TYPE_I4);
    }
    List* arg_types = lappend(lappend(nullptr, SysTypeI4), SysTypeI4);
    // the built-in next_seq_val routine, listed as NEXTVAL(database id, sequence id)
    Method* m = get_method("NEXTVAL", arg_types, true);
    if (!m) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    EvalFuncall* call = make_funcall_node(ctx, m, args, 2, 0);
    call->type = TYPE_I8;
    TypeID want = f.type ? f.type->type_id : TYPE_I8;
    if (want == TYPE_I8) return call;
    EvalCast* cast = make_cast_node(ctx, call, TYPE_I8, want, -1);
    cast->type = want;
    return cast;
}

namespace {

// WHERE CURRENT OF: the one row is the cursor's current row, so there is no row source;
// each group's columns read that row and its ROWID is the one the cursor keeps.
UpdateNode* plan_update_current_of(UpdateNode* n, Query* q, const CurrentOfBinding& bound, DmlFrame& frame) {
    n->cursor = bound.cursor;
    List* infos = split_update_items(q);
    MemCtx* pm = n->plan_mem;
    if (q->update_row_sublink) n->row_src = plan_expr(pm, q->update_row_sublink);
    foreach (c, infos) {
        auto* info = static_cast<UpdateInfo*>(lfirst(c));
        UpdateDescri* d = plan_update_group(pm, info);
        d->rowid = info->rowid ? bound.rowid(static_cast<ExprAttr*>(info->rowid)->rel) : nullptr;
        n->groups = mc_lappend(pm, n->groups, d);
    }
    if (q->returning) n->out_cols = plan_targets(pm, q->returning, &n->out_count);
    frame.finish(n);
    return n;
}

}  // namespace

UpdateNode* plan_update(MemCtx* ctx, Query* q) {
    auto* n = static_cast<UpdateNode*>(new_dml_node(ctx, T_UpdateNode, sizeof(UpdateNode)));
    DmlFrame frame(ctx, n);
    n->dml_flags = q->dml_flags;
    CurrentOfBinding bound(q);
    if (bound.cursor) return plan_update_current_of(n, q, bound, frame);
    // RETURNING through a view names the view's columns: the row source delivers them
    foreach (c, q->dml_rels)
        if (rel_view(static_cast<Relation*>(lfirst(c)))) select_returning_columns(q, static_cast<Relation*>(lfirst(c)));
    List* infos = split_update_items(q);
    // SET (a, b) = (SELECT ...): the columns the sub-query reads of this query
    if (q->update_row_sublink) {
        auto* s = static_cast<ExprSubLink*>(q->update_row_sublink);
        foreach (c, pick_above_expr_list(s->subquery, q)) add_select_item(q, static_cast<Expr*>(lfirst(c)));
    }
    pullup_subqry(q, 1);
    merged_instead_groups(q, infos);
    pullup_sublinks(q);
    foreach (c, infos) require_in_from(q, static_cast<UpdateInfo*>(lfirst(c)));
    take_merged_values(q, infos);
    MemCtx* pm = n->plan_mem;
    n->root = path_and_plan(pm, q, false);  // never distributed
    if (q->update_row_sublink) n->row_src = plan_expr(pm, q->update_row_sublink);
    foreach (c, infos)
        n->groups = mc_lappend(pm, n->groups, plan_update_group(pm, static_cast<UpdateInfo*>(lfirst(c))));
    if (q->returning) n->out_cols = plan_targets(pm, q->returning, &n->out_count);
    frame.finish(n);
    return n;
}
