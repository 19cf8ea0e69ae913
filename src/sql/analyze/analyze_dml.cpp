// analyze_dml.cpp: DELETE, INSERT (also REPLACE and INSERT IGNORE), the INTO clauses
// and branches of a multi-table INSERT, MERGE, and UPDATE with its SET items as Query
// trees. Each statement's own
// lock wait, parallel degree and DML option go onto its query, MERGE's included, so that
// its tables are opened and changed as the statement asks.
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_later.h"
#include "sql/parser/parser.h"
#include "types/value.h"

static Query* parse_insert_multi(Node* into, signed char mode, List* with);
static List* parse_insert_values(Query* query, List* items);

namespace {
Query* dml_query(int kind, signed char mode, List* with, int parallel, int dml_flags, int wait) {
    Query* q = make_query(kind, nullptr);
    q->mode = mode;
    q->with_stmts = with;
    q->read_only = 0;
    q->parallel = parallel;
    q->dml_flags = dml_flags;
    q->lock_wait = wait;
    return q;
}

// A condition of the statement: BOOLEAN (or an untyped NULL), else 100.
Expr* bool_condition(Query* q, Node* cond) {
    if (!cond) return nullptr;
    Expr* e = parse_expr(q, cond);
    if (e && e->type && e->type->type_id != TYPE_BOOL && e->type->type_id != TYPE_NULL)
        om_raise2(ERR_LVL_ERROR, ERR_MUST_BOOL);
    return e;
}

Query* analyse_source(Query* outer, SelectStmt* s, signed char mode, List* with) {
    Node* n = reinterpret_cast<Node*>(s);
    return s->setop ? parse_setop(outer, n, mode, with) : parse_select(outer, n, mode, with);
}

List* values_row(Query* q, List* items) {
    List* row = nullptr;
    foreach (cell, items) {
        auto* item = static_cast<TargetItem*>(lfirst(cell));
        Expr* e = item && item->expr ? parse_expr(q, item->expr) : nullptr;  // null: DEFAULT
        if (e && item->alias) e->name = mc_strdup(curr_mem(), item->alias);
        row = lappend(row, e);
    }
    return row;
}

// The INTO queries of one branch of a multi-table INSERT.
List* into_queries(Query* src, List* intos, SelectStmt* source, signed char mode, List* with) {
    List* out = nullptr;
    foreach (cell, intos) {
        auto* into = static_cast<InsertStmt*>(lfirst(cell));
        into->select = source;
        Query* iq = parse_insert_multi(reinterpret_cast<Node*>(into), mode, with);
        if (!iq->target_rel || iq->target_rel->tag != T_RTable) om_raise2(ERR_LVL_ERROR, ERR_VIEW_6025);
        // an INTO clause holds at most one row, given directly; it reads the source
        if (into->values) iq->insert_values = lappend(nullptr, parse_insert_values(src, into->values));
        out = lappend(out, iq);
    }
    return out;
}
}  // namespace

Query* parse_delete(Node* stmt, signed char mode, List* with) {
    auto* d = stmt_cast<DeleteStmt>(stmt);
    Query* q = dml_query(4, mode, with, d->parallel, d->dml_options, d->wait);
    q->clause = 1;
    Relation* target = nullptr;
    if (d->from) {
        parse_from_clause(q, d->from, REL_QUERY);
        target = find_parsed_relation(q, d->table, REL_DELETE);
        if (!target) {
            target = parse_relation(q, reinterpret_cast<Node*>(d->table), REL_DELETE);
            q->from_list = lappend(q->from_list, target);
            take_pending_filter(q, target);
        }
    } else {
        target = parse_relation(q, reinterpret_cast<Node*>(d->table), REL_DELETE);
        if (!target) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, d->table->name);
        q->from_list = lappend(nullptr, target);
        take_pending_filter(q, target);
    }
    q->target_rel = target;
    q->clause = 3;
    Expr* where = d->where ? parse_expr(q, d->where) : nullptr;
    q->where = where;
    if (q->aggrs) om_raise2(ERR_LVL_ERROR, ERR_DELETE_EXPR_AGGREGATE);
    if (q->with_list) om_raise2(ERR_LVL_ERROR, ERR_EXPR_WITH_UNSUPPORTED);
    if (where && where->type && where->type->type_id != TYPE_BOOL && where->type->type_id != TYPE_NULL)
        om_raise2(ERR_LVL_ERROR, ERR_MUST_BOOL);
    // the cursor is looked up when the statement is planned, and a plan holds the cursor
    // open at that moment: a routine's cursor exists only while the routine runs, so no
    // plan of it is kept for a later run
    if (d->current_of) {
        q->current_of_name = mc_strdup(curr_mem(), d->current_of);
        q->no_plan_reuse = 1;
    }
    if (d->returning || d->into) parse_returning(q, d->returning, d->into, d->bulk);
    q->clause = 0;
    return q;
}

namespace {
// The column an UPDATE or MERGE SET item names, resolved against the changed relations
// only: 655 for what is no name, the recorded error or 220 when it names nothing, 1117
// for a member of a composite value, 223 for a pseudo column or ROWVERSION column.
ExprAttr* set_target(Query* q, Node* target, List* dml_rels) {
    if (!target || target->tag != T_Ident) om_raise2(ERR_LVL_ERROR, ERR_ALTER_STRUCT_UNSUPPORTED);
    const char* name = ident_text(reinterpret_cast<Ident*>(target));
    List* from = q->from_list;
    q->from_list = dml_rels;
    Expr* e = nullptr;
    try {
        e = parse_ident(q, target);
    } catch (...) {
        q->from_list = from;
        throw;
    }
    q->from_list = from;
    if (!e) {
        if (pending_error()) om_raise0();
        om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name);
    }
    if (e->tag != T_ExprColumn) om_raise2(ERR_LVL_ERROR, ERR_ALTER_COMPOSITE_MEMBER);
    auto* a = static_cast<ExprAttr*>(e);
    if (a->field_no < 0 || (a->type && a->type->type_id == TYPE_ROWVER)) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_MODI, name);
    return a;
}

UpdSetItem* set_item(Expr* target, Expr* value, int position) {
    UpdSetItem* item = makeNode(UpdSetItem, T_SetItem);
    item->target = target;
    item->value = value;
    item->position = position;
    return item;
}

// SET (c1, ..., cn) = (sub-select): one sub-link, each column taking one of its values.
void parse_update_row(Query* q, UpdateStmt* u) {
    SubLinkExpr* link = PN_NEW(SubLinkExpr);
    link->link_kind = 6;
    link->op = mc_strdup(curr_mem(), "=");
    link->select = u->select;
    int aggrs = length(q->aggrs);
    Expr* e = parse_expr(q, reinterpret_cast<Node*>(link));
    if (length(q->aggrs) != aggrs) om_raise2(ERR_LVL_ERROR, ERR_UPDATE_AGGREGATE);
    q->update_row_sublink = e;
    auto* s = static_cast<ExprSubLink*>(e);
    if (length(u->set) != length(s->subquery->targets)) om_raise2(ERR_LVL_ERROR, ERR_UPDATE_COLUMN_COUNT);
    int i = 0;
    foreach (cell, u->set) {
        auto* item = static_cast<SetItem*>(lfirst(cell));
        ExprAttr* col = set_target(q, reinterpret_cast<Node*>(item->target), q->dml_rels);
        q->set_items = lappend(q->set_items, set_item(col, make_expr_attr_msublk(q, e, i), i + 1));
        i++;
    }
}
}  // namespace

// SET column = value items of UPDATE and MERGE into the query's set_items: each column
// resolved against dml_rels only (655, 220, 1117, 223), each value against from_list
// (656 for an aggregate of the query in it).
static void parse_update_targets(Query* q, List* items, List* dml_rels, List* from_list) {
    foreach (cell, items) {
        auto* item = static_cast<SetItem*>(lfirst(cell));
        if (pending_error()) clear_pending_error();
        ExprAttr* col = set_target(q, reinterpret_cast<Node*>(item->target), dml_rels);
        Expr* value = nullptr;
        if (item->value) {
            List* from = q->from_list;
            q->from_list = from_list;
            int aggrs = length(q->aggrs);
            value = parse_expr(q, item->value);
            q->from_list = from;
            if (length(q->aggrs) != aggrs) om_raise2(ERR_LVL_ERROR, ERR_UPDATE_AGGREGATE);
        }
        q->set_items = lappend(q->set_items, set_item(col, value, 0));
    }
}

// SET items of UPDATE and MERGE against the query's update relations.
static void parse_set_items(Query* q, List* items) { parse_update_targets(q, items, q->dml_rels, q->from_list); }

Query* parse_update(Node* stmt, signed char mode, List* cursor_params) {
    auto* u = stmt_cast<UpdateStmt>(stmt);
    if (Thd* t = _curr_thd) t->path_no = 0;  // the planner numbers this statement's paths afresh
    Query* q = dml_query(2, mode, nullptr, u->parallel, u->dml_options, u->wait);
    q->cursor_params = cursor_params;
    q->clause = 1;
    if (u->from) {
        parse_from_clause(q, u->from, REL_QUERY);
        foreach (cell, u->tables) {
            auto* t = static_cast<TabNode*>(lfirst(cell));
            Relation* r = find_parsed_relation(q, t, REL_UPDATE);
            if (!r) {
                r = parse_relation(q, reinterpret_cast<Node*>(t), REL_UPDATE);
                q->from_list = lappend(q->from_list, r);
                take_pending_filter(q, r);
            }
            q->dml_rels = lappend(q->dml_rels, r);
        }
    } else {
        parse_from_clause(q, u->tables, REL_UPDATE);
        foreach (cell, q->from_list) q->dml_rels = lappend(q->dml_rels, lfirst(cell));
    }
    foreach (cell, q->dml_rels) static_cast<Relation*>(lfirst(cell))->changed = 1;
    q->target_rel = static_cast<Relation*>(lfirst(q->dml_rels));
    q->clause = 2;
    if (u->select) parse_update_row(q, u);
    else parse_update_targets(q, u->set, q->dml_rels, q->from_list);
    q->clause = 3;
    q->where = bool_condition(q, u->where);
    if (q->aggrs) om_raise2(ERR_LVL_ERROR, ERR_UPDATE_EXPR_AGGREGATE);
    if (q->with_list) om_raise2(ERR_LVL_ERROR, ERR_EXPR_WITH_UNSUPPORTED);
    if (u->current_of) {
        q->current_of_name = mc_strdup(curr_mem(), u->current_of);
        q->no_plan_reuse = 1;
    }
    if (u->returning || u->into) parse_returning(q, u->returning, u->into, u->bulk);
    q->clause = 0;
    return q;
}

static List* parse_insert_values(Query* q, List* items) { return values_row(q, items); }
static List* parse_merge_insert_values(Query* q, List* items) { return values_row(q, items); }

Query* parse_insert(Node* stmt, signed char mode, List* with) {
    auto* ins = stmt_cast<InsertStmt>(stmt);
    Query* q = dml_query(3, mode, with, ins->parallel, ins->dml_options, ins->wait);
    // the target first: its protections are checked before any row is read
    q->target_rel = parse_relation(q, reinterpret_cast<Node*>(ins->table), REL_INSERT);
    q->insert_cols = ins->columns;
    if (ins->select) q->subquery = analyse_source(q, ins->select, mode, with);
    else
        foreach (cell, ins->values)
            q->insert_values = lappend(q->insert_values, parse_insert_values(q, static_cast<List*>(lfirst(cell))));
    if (ins->returning || ins->into) parse_returning(q, ins->returning, ins->into, ins->bulk);
    return q;
}

static Query* parse_insert_multi(Node* into, signed char mode, List* with) {
    auto* ins = stmt_cast<InsertStmt>(into);
    Query* q = dml_query(3, mode, with, ins->parallel, ins->dml_options, ins->wait);
    q->target_rel = parse_relation(q, reinterpret_cast<Node*>(ins->table), REL_INSERT);
    q->insert_cols = ins->columns;
    return q;
}

Query* parse_insert_multi_tab(Node* stmt, signed char mode, List* with) {
    auto* m = stmt_cast<InsertMultiTabStmt>(stmt);
    Query* q = dml_query(8, mode, with, m->parallel, m->dml_options, -2);
    q->multi_mode = m->all;
    Query* src = analyse_source(q, m->select, mode, with);
    q->subquery = src;
    if (!m->whens && !m->else_into) return q;
    InsertWhenList* branches = makeNode(InsertWhenList, T_InsertBranch);
    foreach (cell, m->whens) {
        auto* w = static_cast<InsertWhen*>(lfirst(cell));
        InsertWhenBranch* b = makeNode(InsertWhenBranch, T_InsertInto);
        // the condition reads the source's columns and aliases
        b->cond = w->cond ? bool_condition(src, w->cond) : nullptr;
        b->queries = into_queries(src, w->into, m->select, mode, with);
        branches->branches = lappend(branches->branches, b);
    }
    branches->else_queries = into_queries(src, m->else_into, m->select, mode, with);
    q->multi_into = lappend(static_cast<List*>(q->multi_into), branches);
    return q;
}

Query* parse_mergeinto(Node* stmt, signed char mode, List* with) {
    auto* m = stmt_cast<MergeIntoStmt>(stmt);
    // the generated SELECT opens the tables: it waits and changes as the statement says
    if (m->select->wait == -2) m->select->wait = m->wait;
    if (!m->select->dml_options) m->select->dml_options = m->dml_options;
    Query* q = analyse_source(nullptr, m->select, mode, with);
    if (q->with_list) om_raise2(ERR_LVL_ERROR, ERR_EXPR_WITH_UNSUPPORTED);
    q->with_stmts = with;
    q->parallel = m->parallel;
    q->lock_wait = m->wait;
    q->dml_flags = m->dml_options;
    q->read_only = 0;
    q->target_rel = parse_relation(q, reinterpret_cast<Node*>(m->target), REL_MERGE);
    if (m->form & 1) {
        foreach (cell, m->update->tables) {
            auto* t = static_cast<TabNode*>(lfirst(cell));
            Relation* r = find_parsed_relation(q, t, REL_UPDATE);
            if (!r) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, t->name);
            q->dml_rels = lappend(q->dml_rels, r);
        }
        q->clause = 2;
        parse_set_items(q, m->update->set);
        q->clause = 3;
        q->merge_update_cond = bool_condition(q, m->update_where);
        q->merge_delete_cond = bool_condition(q, m->delete_where);
    }
    q->kind = 3;
    if (m->form & 2) {
        q->insert_cols = m->insert->columns;
        q->parallel = m->parallel;
        foreach (cell, m->insert->values)
            q->insert_values =
                lappend(q->insert_values, parse_merge_insert_values(q, static_cast<List*>(lfirst(cell))));
        q->merge_insert_cond = bool_condition(q, m->insert_where);
    }
    q->clause = 0;
    q->merge_branches = m->form;
    q->kind = 7;
    return q;
}
