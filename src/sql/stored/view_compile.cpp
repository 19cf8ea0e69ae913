// view_compile.cpp: compiling a stored view's definition into its cached View (columns
// with their kinds, the completed alias list, updatability, check entries) and the
// analysis of RECOMPILE VIEW. The cached definition is never analysed itself: the
// analysis writes into the tree it reads, so it always works on a copy (README V1).
#include "sql/stored/view_compile.h"

#include <string.h>

#include <initializer_list>

#include "catalog/registry/depends.h"
#include "catalog/tables/table_open.h"
#include "catalog/stored_code/view.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "nodes/analyze_names.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/func_table.h"
#include "sql/parser/parse_request.h"
#include "sql/stored/plan_auth.h"
#include "sql/plan/plan_expr.h"
#include "sql/plan/plan_filter.h"
#include "sql/rewrite/query_rewrite.h"
#include "sql/rewrite/where_rewrite.h"
#include "storage/table/table.h"
#include "types/value.h"

namespace {

// Lock wait of a system view's definition, in milliseconds.
constexpr int SYS_VIEW_LOCK_WAIT_MS = 2000;

// The view statement of a stored definition, parsed in the current memory context;
// ERR_VIEW_DEF_DAMAGED when the text holds none.
ViewStmt* parse_definition(const char* name, const char* define) {
    List* stmts = define ? parse_str(define, false, int(strlen(define))) : nullptr;
    auto* s = stmts ? static_cast<ViewStmt*>(lfirst(stmts)) : nullptr;
    if (!s || s->tag != T_ViewStmt || !s->query) om_raise(ERR_LVL_ERROR, ERR_VIEW_DEF_DAMAGED, name ? name : "");
    return s;
}

// The definition's SELECT analysed as a statement of its own in mode 3 (a stored view's),
// on a copy in the current context.
Query* analyse_definition(ViewStmt* s) {
    auto* sel = stmt_cast<SelectStmt>(clone_node(curr_mem(), reinterpret_cast<Node*>(s->query)));
    Node* n = reinterpret_cast<Node*>(sel);
    return sel->setop ? parse_setop(nullptr, n, 3, nullptr) : parse_select(nullptr, n, 3, nullptr);
}

void refuse_local_temp_table(Query* q) {
    if (char* name = check_local_temp_table(q)) om_raise(ERR_LVL_ERROR, ERR_NOT_USE_LOCAL_TAB, name);
}

char* copy_in(MemCtx* mem, const char* s) { return s ? mc_strdup(mem, s) : nullptr; }

// The column of a FROM relation an output reads, looked for through join slots (a join
// member's own column first: a view member's slot reads the view's inner expression);
// null for anything that is no plain column.
ExprAttr* column_behind(Expr* e) {
    for (int depth = 0; e && e->tag == T_ExprColumn && depth < 4096; depth++) {
        auto* a = static_cast<ExprAttr*>(e);
        Relation* rel = a->rel;
        if (!rel || a->row_kind) return nullptr;
        if (rel->tag != T_RSubJoin) return a;
        if (a->field_no < 0 || a->field_no >= rel->col_count) return nullptr;
        RelColumn* c = rel->columns[a->field_no];
        e = c->member_col ? c->member_col : c->expr;
    }
    return nullptr;
}

// Output column i of the view from target e (its name given already).
void fill_column(View* v, VField* f, Expr* e) {
    f->type = e->type;
    f->type_name = copy_in(v->mem, e->type ? e->type->name : nullptr);
    f->precision = e->precision;
    ExprAttr* a = column_behind(e);
    if (!a) return;
    if (a->rel->tag == T_RTable && !static_cast<RTable*>(a->rel)->view && static_cast<RTable*>(a->rel)->table) {
        Table* t = static_cast<RTable*>(a->rel)->table;
        f->kind = 1;
        f->base = t;
        f->index = a->field_no;
        if (t->temp_type != 0) v->has_temp_table = true;
    } else if (a->rel->tag == T_RSubQry && static_cast<RSubQry*>(a->rel)->view) {
        View* nested = static_cast<RSubQry*>(a->rel)->view;
        f->kind = 2;
        f->base = nested;
        f->index = a->field_no;
        if (nested->has_temp_table) v->has_temp_table = true;
    }
}

// Without WITH CHECK OPTION a view's own WHERE is no check; nested views are pruned the
// same way unless they carry the option themselves, which keeps everything beneath them.
void prune_relation(Relation* rel);
void remove_no_option_subqry_where_clause(Query* q) {
    q->where = nullptr;
    foreach (cell, q->from_list) prune_relation(static_cast<Relation*>(lfirst(cell)));
}
void prune_relation(Relation* rel) {
    if (!rel) return;
    if (rel->tag == T_RSubJoin) {
        // a view joined in the FROM list is as much a member as one standing alone
        prune_relation(static_cast<RSubJoin*>(rel)->left);
        prune_relation(static_cast<RSubJoin*>(rel)->right);
        return;
    }
    if (rel->tag != T_RSubQry || !rel->from_view) return;
    auto* r = static_cast<RSubQry*>(rel);
    if (r->view && r->view->check_option == 2) return;
    if (r->query) remove_no_option_subqry_where_clause(r->query);
}

// The rewrite that leaves each single-relation condition on its relation; sub-queries
// that stay unmerged (the sides of a join) get the same, so their conditions land too.
void rewrite_for_checks(Query* q) {
    pullup_subqry(q, 1);
    pullup_sublinks(q);
    pretreat_where_clause(q);
}

// The planner's workspace counter belongs to the plan being built around this
// compilation (a view can be opened while a statement is planned).
struct WorkspaceScope {
    Thd* thd = _curr_thd;
    int64_t saved = thd ? thd->ws_len : 0;
    ~WorkspaceScope() {
        if (thd) thd->ws_len = saved;
    }
};

void compile_view_check_funcs(View* v, Query* q, Relation* rel, int depth);

void relation_list_checks(View* v, Query* q, List* rels, int depth) {
    foreach (cell, rels) compile_view_check_funcs(v, q, static_cast<Relation*>(lfirst(cell)), depth);
}

// The entries of one relation of q.
void compile_view_check_funcs(View* v, Query* q, Relation* rel, int depth) {
    if (!rel || depth > 1024) return;
    switch (rel->tag) {
    case T_RTable: {
        auto* rt = static_cast<RTable*>(rel);
        // a table function's elements are no rows a change through the view can reach
        if (!rt->table || rt->view || is_func_table(rel)) return;
        auto* c = static_cast<ViewCheck*>(mc_alloc0(v->mem, sizeof(ViewCheck)));
        c->table = rt->table;
        if (rel->restriction) {
            // the columns a check reads are marked as CHECK constraints mark theirs, so
            // that changes of them are never taken for changes nothing watches
            List* cols = nullptr;
            traver_expr(rel->restriction, pick_fields, rt, &cols);
            foreach (cell, cols) {
                int f = static_cast<ExprAttr*>(lfirst(cell))->field_no;
                if (f >= 0 && f < rt->table->field_num) rt->table->fields[f].key_used = 1;
            }
            WorkspaceScope ws;
            c->check = plan_expr(v->mem, rel->restriction);
        }
        v->checks = mc_lappend(v->mem, v->checks, c);
        return;
    }
    case T_RSubJoin: {
        auto* j = static_cast<RSubJoin*>(rel);
        // an outer join's rows need not come from both sides: no side is checked
        if (j->join_type != 0) return;
        // the WHERE's conditions on one side were pushed into the join condition; its
        // pretreatment hands each to the side it reads, where the side's check finds it
        pretreat_join(q, j);
        compile_view_check_funcs(v, q, j->left, depth + 1);
        compile_view_check_funcs(v, q, j->right, depth + 1);
        return;
    }
    case T_RSubQry: {
        Query* sub = static_cast<RSubQry*>(rel)->query;
        if (!sub) return;
        rewrite_for_checks(sub);
        relation_list_checks(v, sub, sub->from_list, depth + 1);
        return;
    }
    default: return;
    }
}

// traver_check_expr step: stops (0) at a node equal to the column sought.
int8_t is_column(Expr* e, void* column, void*) { return equal(e, column) ? 0 : -1; }

bool contains(Expr* cond, Expr* column) { return cond && traver_check_expr(cond, is_column, column, nullptr) == 0; }

bool in_join_condition(Relation* rel, Expr* column) {
    if (!rel || rel->tag != T_RSubJoin) return false;
    auto* j = static_cast<RSubJoin*>(rel);
    return contains(j->join_cond, column) || in_join_condition(j->left, column) ||
           in_join_condition(j->right, column);
}

// A column that joins the view's relations (after the rewrite has filed the WHERE's
// conditions between two relations as join conditions): changing it through a view with
// WITH CHECK OPTION could move the row out of the join.
void mark_join_columns(View* v, Query* q) {
    int i = 0;
    foreach (cell, q->targets) {
        if (i >= v->col_num) break;
        auto* e = static_cast<Expr*>(lfirst(cell));
        bool joined = false;
        // a column read through a join's slot is matched as the member's own column too,
        // which is what the join condition reads
        ExprAttr* base = column_behind(e);
        for (Expr* c : {e, static_cast<Expr*>(base)}) {
            if (!c || c->tag != T_ExprColumn) continue;
            foreach (jc, q->join_conds) joined = joined || contains(static_cast<JoinCond*>(lfirst(jc))->cond, c);
            foreach (r, q->from_list) joined = joined || in_join_condition(static_cast<Relation*>(lfirst(r)), c);
        }
        v->cols[i++].join_col = joined;
    }
}

// Updatability, and for an updatable view the conditions rows written through it keep.
void compile_updatability(View* v, Query* q) {
    v->updatable = !v->is_sys && v->check_option != 1 && !q->setop && !q->aggrs && !q->group_keys &&
                   !q->group_items && !q->distinct;
    if (!v->updatable) return;
    if (v->check_option != 2) remove_no_option_subqry_where_clause(q);
    rewrite_for_checks(q);
    mark_join_columns(v, q);
    relation_list_checks(v, q, q->from_list, 0);
}

}  // namespace

void anal_compile_view(View* v, const char* define) {
    ViewStmt* s;
    {
        // the definition lives as long as the view
        CurrMemScope in_view(v->mem);
        s = parse_definition(v->name, define);
    }
    v->define = s;
    // every object the definition opens is locked with this wait
    s->query->wait = v->is_sys ? SYS_VIEW_LOCK_WAIT_MS : s->query->wait != -2 ? s->query->wait : g_ddl_timeout;

    Query* q = analyse_definition(s);
    refuse_local_temp_table(q);

    v->join_view = length(q->from_list) > 1;
    v->col_num = length(q->targets);
    v->cols = static_cast<VField*>(mc_alloc0(v->mem, sizeof(VField) * size_t(v->col_num + 1)));
    List* alias = s->columns;
    int i = 0;
    foreach (cell, q->targets) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        VField* f = &v->cols[i++];
        if (alias) {
            f->name = copy_in(v->mem, static_cast<const char*>(lfirst(alias)));
            alias = alias->next;
        } else {
            // the alias list comes to name every column, so that the column rows and a
            // later use read one list
            const char* name = get_expr_name(e);
            f->name = copy_in(v->mem, name && *name ? name : nullptr);
            s->columns = mc_lappend(v->mem, s->columns, copy_in(v->mem, f->name));
        }
        fill_column(v, f, e);
    }
    chk_view_filed_aliase(s);
    compile_updatability(v, q);
}

void anal_recompile_view_body(int db, int view_id, int owner, const char* define) {
    ViewStmt* s = parse_definition("", define);
    Query* q = analyse_definition(s);
    refuse_local_temp_table(q);
    delete_view_column_infos(db, view_id);
    rereg_view_column_infos(db, view_id, s, q->targets);
    reg_proc_depend_items(db, collect_access_auth(curr_mem(), q), OBJ_TYPE_VIEW, owner, view_id);
}

void install_view_compile_ops() {
    static const ViewCompileOps ops = {anal_compile_view, anal_recompile_view_body};
    view_compile_ops = &ops;
}
