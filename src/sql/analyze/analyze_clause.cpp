// analyze_clause.cpp: the clauses that name a query's output and order: the select list
// (with * and t.*, output names that never rename a shared node), the grouped-output
// check, RETURNING, ORDER BY (with output positions), FOR UPDATE and the WITH list.
#include "sql/analyze/analyze_clause.h"

#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "nodes/analyze_names.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text.h"
#include "sql/analyze/anal_names.h"
#include "sql/analyze/anal_seams.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_group.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/analyze_window.h"
#include "storage/table/table.h"

namespace {
void at(Node* item) {
    int start = item ? reinterpret_cast<ParseNode*>(item)->span.start_pos : 0;
    if (_curr_thd && start) _curr_thd->parse_pos = start;
}

bool is_star(const NameRef* r) { return r->name && strcmp(r->name, "*") == 0 && !r->columns; }
bool is_rel_star(const NameRef* r) {
    return r->name && r->columns && !r->columns->next && strcmp(static_cast<const char*>(lfirst(r->columns)), "*") == 0;
}

// A slot * and t.* leave out: a hidden or dropped column of a base table.
bool skipped(Relation* rel, int i) { return rel->tag == T_RTable && rel->columns[i]->hidden; }

Expr* new_column(Query* q, Relation* rel, int i, const char* name) {
    Expr* e = make_expr_attr(name, rel, i);
    static_cast<ExprAttr*>(e)->home = q->scope;
    q->columns = lcons(e, q->columns);
    return e;
}

bool in_targets(Query* q, Relation* rel, int i, List* before) {
    foreach (cell, before) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        if (e && e->tag == T_ExprColumn && static_cast<ExprAttr*>(e)->rel == rel &&
            static_cast<ExprAttr*>(e)->field_no == i)
            return true;
    }
    (void)q;
    return false;
}

// The written reference of an expanded column for a view's definition.
Node* view_item(Relation* rel, int i) {
    RelColumn* c = rel->columns[i];
    const char* member = c->alias ? c->alias : c->name;
    const char* qual = rel->alias ? rel->alias : (rel->name && *rel->name ? rel->name : nullptr);
    NameRef* ref = makeNode(NameRef, T_ColumnRef);
    ref->name = mc_strdup(curr_mem(), qual ? qual : member);
    if (qual) ref->columns = lappend(nullptr, mc_strdup(curr_mem(), member));
    TargetItem* t = makeNode(TargetItem, T_TargetEl);
    t->expr = reinterpret_cast<Node*>(ref);
    return reinterpret_cast<Node*>(t);
}

void expand_star(Query* q, Node* item, List** view_list) {
    if (!q->from_list) {
        at(item);
        om_raise2(ERR_LVL_ERROR, ERR_SOURCE_TABLE_MISSING);
    }
    List* before = q->targets;
    List* got = nullptr;
    foreach (cell, q->from_list) {
        auto* rel = static_cast<Relation*>(lfirst(cell));
        for (int i = 0; i < rel->col_count; i++) {
            if (skipped(rel, i) || in_targets(q, rel, i, before)) continue;
            got = lappend(got, new_column(q, rel, i, nullptr));
            if (view_list) *view_list = lappend(*view_list, view_item(rel, i));
        }
        rel->used = 1;
    }
    foreach (cell, got) q->targets = lappend(q->targets, lfirst(cell));
}

void expand_rel_star(Query* q, Node* item, const NameRef* ref, const char* alias, List** view_list) {
    if (!q->from_list) {
        at(item);
        om_raise(ERR_LVL_ERROR, ERR_COLUMN_TABLE_NOT_IN_FROM, ref->name);
    }
    bool matched = false;
    foreach (cell, q->from_list) {
        auto* rel = static_cast<Relation*>(lfirst(cell));
        if (cmp_rela_name(rel, ref->name)) {
            for (int i = 0; i < rel->col_count; i++) {
                if (skipped(rel, i)) continue;
                q->targets = lappend(q->targets, new_column(q, rel, i, alias));
                if (view_list) *view_list = lappend(*view_list, view_item(rel, i));
            }
            rel->used = 1;
            return;
        }
        if (rel->tag != T_RSubJoin) continue;
        auto* j = reinterpret_cast<RSubJoin*>(rel);
        Relation* inner = get_join_member(j->left, j->right, ref->name);
        if (!inner) continue;
        // the join's members whose column chain reaches that relation
        for (int i = 0; i < j->col_count; i++) {
            RelColumn* c = j->columns[i];
            if (!c || c->hidden) continue;
            Expr* e = c->expr;
            int guard = 0;
            while (e && e->tag == T_ExprColumn && static_cast<ExprAttr*>(e)->rel != inner &&
                   static_cast<ExprAttr*>(e)->rel && static_cast<ExprAttr*>(e)->rel->tag == T_RSubJoin &&
                   guard++ < 1000) {
                auto* a = static_cast<ExprAttr*>(e);
                RSubJoin* sub = reinterpret_cast<RSubJoin*>(a->rel);
                e = a->field_no >= 0 && a->field_no < sub->col_count ? sub->columns[a->field_no]->expr : nullptr;
            }
            if (!e || e->tag != T_ExprColumn || static_cast<ExprAttr*>(e)->rel != inner) continue;
            if (skipped(inner, static_cast<ExprAttr*>(e)->field_no)) continue;
            Expr* col = side_expr(q, j, i);
            if (alias && !col->name) col->name = mc_strdup(curr_mem(), alias);
            q->targets = lappend(q->targets, col);
            if (view_list) *view_list = lappend(*view_list, view_item(j, i));
        }
        j->used = 1;
        matched = true;
    }
    if (!matched) {
        at(item);
        om_raise(ERR_LVL_ERROR, ERR_COLUMN_TABLE_NOT_IN_FROM, ref->name);
    }
}

// NEW.* and OLD.* (or their REFERENCING names) of a trigger body: every column of the
// trigger's table as a row column; false for any other qualifier.
bool trigger_row_star(Query* q, Node* item, const NameRef* ref) {
    const TrigCompile* tc = anal_up_ops->compiling_trigger();
    bool is_new = name_eq(ref->name, "NEW") || (tc && tc->new_alias && name_eq(ref->name, tc->new_alias));
    bool is_old = name_eq(ref->name, "OLD") || (tc && tc->old_alias && name_eq(ref->name, tc->old_alias));
    if (!is_new && !is_old) return false;
    if (!tc || !tc->table) {
        // a relation of that name in the FROM list is read as one
        foreach (cell, q->from_list)
            if (cmp_rela_name(static_cast<Relation*>(lfirst(cell)), ref->name)) return false;
        at(item);
        om_raise2(ERR_LVL_ERROR, ERR_NEW_OLD_OUTSIDE_ROUTINE);
    }
    Table* t = tc->table;
    for (int f = 0; f < t->field_num; f++) {
        if (t->fields[f].deleted) continue;
        Expr* e = make_expr_attr(q, t, f, is_new ? 2 : 3);
        q->columns = lcons(e, q->columns);
        q->targets = lappend(q->targets, e);
    }
    return true;
}

// The qualifier of a written column "q.c" (a name reference or an identifier chain of two
// name parts), or null.
const char* column_qualifier(Node* n) {
    if (n->tag == T_ColumnRef) {
        auto* r = reinterpret_cast<NameRef*>(n);
        if (r->columns && r->name && !strchr(r->name, '.')) return r->name;
        if (!r->columns && r->name) {
            const char* dot = strchr(r->name, '.');
            if (dot && !strchr(dot + 1, '.')) {
                char* q = mc_strdup(curr_mem(), r->name);
                q[dot - r->name] = 0;
                return q;
            }
        }
        return nullptr;
    }
    if (n->tag == T_Ident) {
        auto* id = reinterpret_cast<Ident*>(n);
        if (id->kind == 0 && id->name && id->next && id->next->kind == 0 && !id->next->next) return id->name;
    }
    return nullptr;
}

// NEW.c and OLD.c name a trigger's rows only while a trigger body is compiled; elsewhere
// (with no relation of that name to read them from) they are refused with 653.
void check_row_qualifier(Query* q, Node* item, Node* expr) {
    const char* qual = column_qualifier(expr);
    if (!qual || !(name_eq(qual, "NEW") || name_eq(qual, "OLD"))) return;
    const TrigCompile* tc = anal_up_ops->compiling_trigger();
    if (tc && tc->table) return;
    foreach (cell, q->from_list)
        if (cmp_rela_name(static_cast<Relation*>(lfirst(cell)), qual)) return;
    at(item);
    om_raise2(ERR_LVL_ERROR, ERR_NEW_OLD_OUTSIDE_ROUTINE);
}

bool in_trial() { return anal_up_ops->pl_trial_level() >= 2; }

// A select-list expression; in the procedural compiler's trial mode a column reference
// that resolves nowhere abandons the statement silently (level 0, number 0).
Expr* target_expr(Query* q, Node* expr) {
    bool column = expr->tag == T_ColumnRef || expr->tag == T_Ident;
    if (!column || !in_trial()) return parse_expr(q, expr);
    try {
        return parse_expr(q, expr);
    } catch (const OMEx& e) {
        // a name that was looked up among the variables in vain ended the silence
        if ((e.number != ERR_FIELD_NO_EXIST && e.number != ERR_VAR_OR_FUNC_NO_EXIST) || !in_trial()) throw;
        clear_error_record();
        throw_ex(ERR_LVL_RETHROW, NO_ERR);
    }
}

// Step 6: the output name without renaming a node another target names.
Expr* named_output(Query* q, Expr* e, const char* alias) {
    if (!alias) {
        // the node itself (rewrites find outputs by identity), unless an earlier target
        // gave this shared node its alias: SELECT x AS y, x names its second column x
        if (!e->name || !member(e, q->targets)) return e;
        Expr* copy = dup_expr(curr_mem(), e);
        copy->name = nullptr;
        return copy;
    }
    if (e->name) {
        if (alias && name_eq(alias, e->name)) return e;
        // a window function is planned through the node the query lists among its window
        // functions: a renamed copy would never receive the window's output
        if (e->tag == T_ExprWindow && !member(e, q->targets)) {
            e->name = mc_strdup(curr_mem(), alias);
            return e;
        }
        Expr* copy = dup_expr(curr_mem(), e);
        copy->name = alias ? mc_strdup(curr_mem(), alias) : nullptr;
        return copy;
    }
    if (!alias) return e;
    if (member(e, q->targets)) {
        Expr* copy = dup_expr(curr_mem(), e);
        copy->name = mc_strdup(curr_mem(), alias);
        return copy;
    }
    e->name = mc_strdup(curr_mem(), alias);
    return e;
}
}  // namespace

List* parse_targets(Query* query, List* items, bool view_def) {
    List* view_list = nullptr;
    query->clause = 2;
    foreach (cell, items) {
        auto* item = static_cast<TargetItem*>(lfirst(cell));
        Node* node = reinterpret_cast<Node*>(item);
        if (!item->expr) {
            at(node);
            om_raise2(ERR_LVL_ERROR, ERR_PARSE);
        }
        if (item->expr->tag == T_ColumnRef) {
            auto* ref = reinterpret_cast<NameRef*>(item->expr);
            if (is_star(ref)) {
                expand_star(query, node, view_def ? &view_list : nullptr);
                continue;
            }
            if (is_rel_star(ref)) {
                if (!trigger_row_star(query, node, ref))
                    expand_rel_star(query, node, ref, item->alias, view_def ? &view_list : nullptr);
                continue;
            }
        }
        check_row_qualifier(query, node, item->expr);
        Expr* e = target_expr(query, item->expr);
        e = named_output(query, e, item->alias);
        query->targets = lappend(query->targets, e);
        if (view_def) view_list = lappend(view_list, item);
    }
    return view_list;
}

void check_target_list(Query* query) {
    if (!query->aggrs && !query->group_keys) return;
    foreach (cell, query->targets) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        if (check_expr(e, expr_not_in_group, query) != GROUP_FOUND) continue;
        if (g_def_group_by_mode == 1) {
            e->flags |= 0x800;  // carried along ungrouped, as the dialect allows
            continue;
        }
        om_raise2(ERR_LVL_ERROR, ERR_OUT_ITEM);
    }
}

void parse_returning(Query* query, List* items, List* into, uint8_t bulk) {
    query->returning_into = 1;
    foreach (cell, items) {
        auto* item = static_cast<TargetItem*>(lfirst(cell));
        if (!item->expr) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
        if (item->expr->tag == T_ColumnRef) {
            auto* ref = reinterpret_cast<NameRef*>(item->expr);
            bool star = is_star(ref), rel_star = is_rel_star(ref);
            if (star || rel_star) {
                foreach (rc, query->from_list) {
                    auto* rel = static_cast<Relation*>(lfirst(rc));
                    if (rel_star && !cmp_rela_name(rel, ref->name)) continue;
                    for (int i = 0; i < rel->col_count; i++)
                        query->returning = lappend(query->returning, make_expr_attr(nullptr, rel, i));
                }
                continue;
            }
        }
        query->returning = lappend(query->returning, parse_expr(query, item->expr));
    }
    query->returning_into = 0;
    query->into_vars = into;
    query->into_bulk = bulk;
}

void parse_order(Query* query, List* items) {
    // aggregates without grouping give one row: its order means nothing
    if (query->aggrs && !query->group_keys) return;
    bool grouped = query->aggrs || query->group_keys;
    query->clause = 5;
    foreach (cell, items) {
        auto* item = static_cast<SortItem*>(lfirst(cell));
        Expr* e = parse_expr(query, item->expr);
        TypeID t = e->type ? e->type->type_id : TYPE_NULL;
        if (e->tag == T_ExprConst && (t == TYPE_I1 || t == TYPE_I2 || t == TYPE_I4)) {
            auto* c = static_cast<ExprConst*>(e);
            int64_t n = var_is_null(&c->value) ? 0
                                               : (t == TYPE_I1   ? c->value.val.i1
                                                  : t == TYPE_I2 ? c->value.val.i2
                                                                 : c->value.val.i4);
            if (n < 1 || n > length(query->targets)) {
                at(reinterpret_cast<Node*>(item));
                om_raise2(ERR_LVL_ERROR, ERR_SORT_COLUMN_RANGE);
            }
            e = static_cast<Expr*>(nth(int(n - 1), query->targets));
        }
        if (!e->type || (!e->type->cmp && e->type->type_id != TYPE_NULL))
            om_raise(ERR_LVL_ERROR, ERR_NO_COMP_FUNC, type_name_of(e->type));
        if (grouped && check_expr(e, expr_not_in_group, query) == GROUP_FOUND) {
            at(reinterpret_cast<Node*>(item));
            om_raise(ERR_LVL_ERROR, ERR_ORDER_ITEM_CHECK, strof(item->expr));
        }
        if (query->distinct && !member(e, query->targets)) {
            at(reinterpret_cast<Node*>(item));
            om_raise(ERR_LVL_ERROR, ERR_SORT_NOT_DISTINCT_COL, strof(item->expr));
        }
        foreach (k, query->order_items) {
            if (static_cast<SortKey*>(lfirst(k))->expr == e) {
                at(reinterpret_cast<Node*>(item));
                om_raise(ERR_LVL_ERROR, ERR_AGGR_REPEAT, e->name && *e->name ? e->name : strof(item->expr));
            }
        }
        SortKey* key = makeNode(SortKey, T_SortKey);
        key->expr = e;
        key->direction = item->op && strcmp(item->op, ">") == 0 ? -1 : 1;
        key->nulls_first = item->nulls == 1 ? 1 : item->nulls == 2 ? 0 : (key->direction < 0 ? 1 : 0);
        query->order_items = lappend(query->order_items, key);
    }
}

void parse_for_update(Query* query, List* names) {
    foreach (cell, names) {
        auto* name = static_cast<const char*>(lfirst(cell));
        if (!name || !*name) {
            foreach (rc, query->from_list) {
                auto* rel = static_cast<Relation*>(lfirst(rc));
                if (rel->tag == T_RTable) rel->for_update = 1;
            }
            continue;
        }
        char* parts[4] = {};
        int n = split_name(name, parts, 4);
        if (n > 3) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, name);
        int schema = n == 3 ? resolve_schema(parts[0]) : 0;
        const char* table = n >= 2 ? parts[n - 2] : nullptr;
        Expr* e = find_parsed_attr(query->columns, schema, table, parts[n - 1]);
        if (!e) om_raise(ERR_LVL_ERROR, ERR_NO_CHANGEABLE_COLUMN, name);
        auto* a = static_cast<ExprAttr*>(e);
        // a column that leads to no base-table column has no row to lock
        Relation* rel = a->rel;
        if (rel && rel->tag != T_RTable && !get_under_attr(rel, a->field_no))
            om_raise(ERR_LVL_ERROR, ERR_COLUMN_NOT_CHANGEABLE, name);
        a->for_update = 1;
        if (rel) rel->for_update = 1;
    }
}

void parse_with_list(Query* query, List* items) {
    Query* top = top_query(query);
    foreach (cell, items) {
        Node* item = static_cast<Node*>(lfirst(cell));
        if (item && item->tag == T_CreProcedureStmt) {
            create_with_function(top, item);
            // a trial compilation only wants the statement's shape
            if (in_trial()) throw_ex(ERR_LVL_RETHROW, NO_ERR);
            continue;
        }
        Relation* w = parse_relation(top, item, REL_QUERY);
        // an entry is found by its WITH name, which the sub-query relation holds as alias
        if (w->alias && (!w->name || !*w->name)) w->name = w->alias;
        top->with_list = lappend(top->with_list, w);
    }
}
