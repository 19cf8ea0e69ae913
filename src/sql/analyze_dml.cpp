// analyze_dml.cpp: DELETE, INSERT (also REPLACE and INSERT IGNORE), the INTO clauses
// and branches of a multi-table INSERT, and MERGE as Query trees. Each statement's own
// lock wait, parallel degree and DML option go onto its query, MERGE's included, so that
// its tables are opened and changed as the statement asks.
#include "core/error.h"
#include "core/memctx.h"
#include "nodes/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze.h"
#include "sql/analyze_int.h"
#include "sql/analyze_later.h"
#include "types/value.h"

namespace {
// Sets up what the statements here share. The lock wait and DML options go onto the query before
// any relation is parsed, because opening the tables depends on them.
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
    // A missing condition stays null, which callers store as no condition.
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

// Keeps one entry for each item, with null standing for DEFAULT, so that values still line up with
// the columns by position: (1, DEFAULT, 3) gives three entries with the second null.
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
        // Every INTO clause points at the same source statement, set before the clause itself is
        // analysed.
        into->select = source;
        // This gives the query its target and columns only. The values are analysed against src
        // further down, since the names in them belong to the source and not to the new query.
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
    auto* d = reinterpret_cast<DeleteStmt*>(stmt);
    Query* q = dml_query(4, mode, with, d->parallel, d->dml_options, d->wait);
    // clause tells the analysis steps which part is being read: 1 for FROM here, 3 for the WHERE
    // condition, and back to 0 at the end.
    q->clause = 1;
    Relation* target = nullptr;
    if (d->from) {
        parse_from_clause(q, d->from, REL_QUERY);
        // The target is looked up among the FROM relations first, so a table named in both places
        // is one relation. If it is not there, it is opened on its own and joins the list.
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
    // The target is set before WHERE and RETURNING are analysed.
    q->target_rel = target;
    q->clause = 3;
    Expr* where = d->where ? parse_expr(q, d->where) : nullptr;
    q->where = where;
    // Aggregates show up in q->aggrs only after the condition has been analysed, so this test
    // cannot move above it.
    if (q->aggrs) om_raise2(ERR_LVL_ERROR, E_950);
    if (q->with_list) om_raise2(ERR_LVL_ERROR, E_1231);
    if (where && where->type && where->type->type_id != TYPE_BOOL && where->type->type_id != TYPE_NULL)
        om_raise2(ERR_LVL_ERROR, ERR_MUST_BOOL);
    if (d->current_of) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (d->returning || d->into) parse_returning(q, d->returning, d->into, d->bulk);
    q->clause = 0;
    return q;
}

List* parse_insert_values(Query* q, List* items) { return values_row(q, items); }
List* parse_merge_insert_values(Query* q, List* items) { return values_row(q, items); }

Query* parse_insert(Node* stmt, signed char mode, List* with) {
    auto* ins = reinterpret_cast<InsertStmt*>(stmt);
    Query* q = dml_query(3, mode, with, ins->parallel, ins->dml_options, ins->wait);
    // the target first: its protections are checked before any row is read
    q->target_rel = parse_relation(q, reinterpret_cast<Node*>(ins->table), REL_INSERT);
    q->insert_cols = ins->columns;
    // Rows come either from a query or from VALUES. VALUES (1, 2), (3, 4) leaves two lists of two
    // expressions in insert_values.
    if (ins->select) q->subquery = analyse_source(q, ins->select, mode, with);
    else
        foreach (cell, ins->values)
            q->insert_values = lappend(q->insert_values, parse_insert_values(q, static_cast<List*>(lfirst(cell))));
    if (ins->returning || ins->into) parse_returning(q, ins->returning, ins->into, ins->bulk);
    return q;
}

// Prepares one INTO clause of a multi-table INSERT; into_queries checks the target's kind and adds
// the row.
Query* parse_insert_multi(Node* into, signed char mode, List* with) {
    auto* ins = reinterpret_cast<InsertStmt*>(into);
    Query* q = dml_query(3, mode, with, ins->parallel, ins->dml_options, ins->wait);
    q->target_rel = parse_relation(q, reinterpret_cast<Node*>(ins->table), REL_INSERT);
    q->insert_cols = ins->columns;
    return q;
}

Query* parse_insert_multi_tab(Node* stmt, signed char mode, List* with) {
    auto* m = reinterpret_cast<InsertMultiTabStmt*>(stmt);
    // A multi-table INSERT passes -2 as its lock wait, the value parse_mergeinto treats as none
    // written.
    Query* q = dml_query(8, mode, with, m->parallel, m->dml_options, -2);
    q->multi_mode = m->all;
    // The source is analysed once, and the conditions and values of all branches are read against
    // this one query.
    Query* src = analyse_source(q, m->select, mode, with);
    q->subquery = src;
    // With neither WHEN nor ELSE, the query is complete with its source and gets no branch list.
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
    // The ELSE queries sit beside the WHEN branches in the same node and stay null when no ELSE
    // was written.
    branches->else_queries = into_queries(src, m->else_into, m->select, mode, with);
    q->multi_into = lappend(static_cast<List*>(q->multi_into), branches);
    return q;
}

// The query made from the generated SELECT becomes the MERGE itself: its settings are replaced by
// the statement's, then the update and insert parts are added to it.
Query* parse_mergeinto(Node* stmt, signed char mode, List* with) {
    auto* m = reinterpret_cast<MergeIntoStmt*>(stmt);
    // the generated SELECT opens the tables: it waits and changes as the statement says
    if (m->select->wait == -2) m->select->wait = m->wait;
    // A SELECT that already has options of its own keeps them; zero means there are none.
    if (!m->select->dml_options) m->select->dml_options = m->dml_options;
    Query* q = analyse_source(nullptr, m->select, mode, with);
    if (q->with_list) om_raise2(ERR_LVL_ERROR, E_1231);
    q->with_stmts = with;
    q->parallel = m->parallel;
    q->lock_wait = m->wait;
    q->dml_flags = m->dml_options;
    q->read_only = 0;
    q->target_rel = parse_relation(q, reinterpret_cast<Node*>(m->target), REL_MERGE);
    // Bit 1 of form stands for the update part and bit 2 for the insert part, so 3 means both.
    if (m->form & 1) {
        foreach (cell, m->update->tables) {
            auto* t = static_cast<TabNode*>(lfirst(cell));
            // Updated tables must already be among the relations of the analysed SELECT; they are
            // looked up, not opened anew.
            Relation* r = find_parsed_relation(q, t, REL_UPDATE);
            if (!r) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, t->name);
            q->dml_rels = lappend(q->dml_rels, r);
        }
        // The SET items are read with clause 2, and the update and delete conditions after them
        // with clause 3.
        q->clause = 2;
        parse_set_items(q, m->update->set);
        q->clause = 3;
        q->merge_update_cond = bool_condition(q, m->update_where);
        q->merge_delete_cond = bool_condition(q, m->delete_where);
    }
    // The insert part is analysed under kind 3, the kind parse_insert gives its queries. The final
    // kind, 7, is set only once everything has been read, so the order of these assignments
    // matters.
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
