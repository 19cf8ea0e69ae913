// sql_text.cpp: the SQL text printer's entry points and its rules for statements, FROM
// items, clause items and parse-tree expressions. Every rule writes what the parser reads
// back into the same tree: every identifier goes through std_name, never bare.
// Design: nodes/README.md ("SQL text printer").
#include "nodes/sql_text.h"

#include <string.h>

#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/utils.h"
#include "core/containers/xstring.h"
#include "nodes/analyze_names.h"
#include "nodes/arith_chain.h"
#include "nodes/bool_chain.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text_int.h"
#include "nodes/tree_depth.h"
#include "types/seams/udt_lookup.h"
#include "types/value.h"

// ---------------------------------------------------------------- output helpers
void SqlPrinter::put(const char* text) { out += text; }

void SqlPrinter::num(int64_t value) {
    char buf[24];
    i8toa(value, buf);
    out += buf;
}

namespace {
// Runs f over the quoted form of text in a buffer sized for that name (on the stack when
// it is short, else from the current context), so no name is ever cut.
template <typename F>
void with_quoted(const char* text, F f) {
    size_t need = std_name_size(text);
    char small[256];
    char* buf = need <= sizeof small ? small : static_cast<char*>(mc_alloc(curr_mem(), need));
    std_name(text, buf);
    f(buf);
    if (buf != small) mc_free(buf);
}
}  // namespace

void SqlPrinter::name(const char* text) {
    with_quoted(text ? text : "", [&](const char* q) { out += q; });
}

// One part: its full stops stay inside the quotes.
void SqlPrinter::part(const char* text) {
    std::string q = quote_name(text);
    out.append(q.data(), int(q.size()));
}

void SqlPrinter::nodes(const List* items, const char* sep) {
    for (const List* c = items; c; c = c->next) {
        node(static_cast<const Node*>(lfirst(c)));
        if (c->next) put(sep);
    }
}

void SqlPrinter::names(const List* texts, const char* sep) {
    for (const List* c = texts; c; c = c->next) {
        name(static_cast<const char*>(lfirst(c)));
        if (c->next) put(sep);
    }
}

void SqlPrinter::parts(const List* texts, const char* sep) {
    for (const List* c = texts; c; c = c->next) {
        part(static_cast<const char*>(lfirst(c)));
        if (c->next) put(sep);
    }
}

// node, select and type_name each count one level of the tree (a SELECT once, however it
// is reached), so a tree the parser accepts never reaches the bound here.
void SqlPrinter::node(const Node* n) {
    if (n != nullptr) ruled(n);
}

namespace {
// Nodes one print may write. A tree can share a sub-tree (analysis and hand-built trees
// may), and a sub-tree shared at every level of a chain would be written once per path,
// doubling per level. A request of at most 2 MB parses into well under a million nodes,
// so the bound (4,194,304) is never met by a tree written once per node.
constexpr int64_t k_max_written_nodes = int64_t{1} << 22;
}  // namespace

// The head of CREATE TABLE ... AS, which the grammar keeps in the query's first plain
// SELECT (nothing for another query); false for a head it cannot write.
bool SqlPrinter::create_table_as(const SelectStmt* s) {
    while (s->setop && s->left) s = s->left;
    if (s->create_table == nullptr) return true;
    static const char* const heads[] = {"CREATE TABLE ", "CREATE TEMPORARY TABLE ", "CREATE GLOBAL TEMPORARY TABLE "};
    if (s->create_temp > 2) return false;
    put(heads[s->create_temp]);
    if (s->create_if_not_exists) put("IF NOT EXISTS ");
    name(s->create_table);
    if (s->create_columns) {
        put(" (");
        for (const List* c = s->create_columns; c; c = c->next) {
            const ColumnDef* col = static_cast<const ColumnDef*>(lfirst(c));
            if (!IsA(col, T_ColumnDef) || col->name == nullptr) return false;
            part(col->name);
            if (c->next) put(",");
        }
        put(")");
    }
    put(" AS");
    return true;
}

bool SqlPrinter::ruled(const Node* n) {
    if (++written > k_max_written_nodes)
        om_raise(ERR_LVL_ERROR, ERR_SQL_RECURSION_LIMIT, verb ? "verb_node2str" : "node2str", k_max_written_nodes);
    if (n->tag == T_SelectStmt) {
        int32_t head = out.length;
        if (!verb && !create_table_as(stmt_cast<SelectStmt>(n))) {
            out.length = head;
            return false;
        }
        select(stmt_cast<SelectStmt>(n));
        return true;
    }
    TreeDepthGuard level(depth, verb ? "verb_node2str" : "node2str");
    // A rule that finds a clause it cannot write answers false after writing part of the
    // node: the part is taken back, so an unruled node leaves no text.
    int32_t mark = out.length;
    if (parse_stmt(n) || from_item(n) || parse_expr(n) || pl_node(n) || body_stmt(n) || analysed(n)) return true;
    out.length = mark;
    return false;
}

// ---------------------------------------------------------------- statements
// Parallel degree, lock wait and the no-undo option, as the statement rule reads them
// after a statement (and a parenthesised SELECT inside its parentheses).
void SqlPrinter::dml_tail(int32_t parallel, int32_t wait, int32_t options) {
    if (parallel >= 2) {
        put(" PARALLEL ");
        num(parallel);
    } else if (parallel == -1) {
        put(" PARALLEL");
    }
    if (wait == 0) {
        put(" NOWAIT");
    } else if (wait == -1) {
        put(" WAIT");
    } else if (wait > 0) {
        put(" WAIT ");
        num(wait);
    }
    if (options & 2) put(" WITH NO UNDO");
}

namespace {
// A LIMIT or OFFSET value: an integer literal node, or any expression node.
void limit_value(SqlPrinter& p, const Node* n) {
    if (IsA(n, T_Integer)) p.num(reinterpret_cast<const Value*>(n)->val.ival);
    else p.node(n);
}

// A set-operation input: a set operation the parser built without parentheses (degree
// word 0) prints bare, so that operator precedence rebuilds it; anything else in
// parentheses.
void setop_input(SqlPrinter& p, const SelectStmt* s) {
    if (s && s->setop != 0 && s->parallel == 0) {
        p.select(s);
        return;
    }
    p.put("(");
    p.select(s);
    p.put(")");
}

void for_update_name(SqlPrinter& p, const char* text) {
    // At most schema.table.column: the first part names the error.
    int dots = 0;
    for (const char* s = text; *s; s++) dots += *s == '.';
    if (dots > 2) {
        const char* dot = strchr(text, '.');
        size_t n = (size_t)(dot - text);
        char* first = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
        memcpy(first, text, n);
        first[n] = 0;
        om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, first);
    }
    p.name(text);
}
}  // namespace

void SqlPrinter::select(const SelectStmt* s) {
    if (s == nullptr) return;
    TreeDepthGuard level(depth, verb ? "verb_node2str" : "node2str");
    if (s->setop != 0) {
        setop_chain(s);
        return;
    }
    with_clause(s);
    put(" SELECT");
    if (s->hint) {
        put(" /*+");
        put(s->hint);
        put("*/");
    }
    put(s->distinct ? " DISTINCT\r\n" : "\r\n");
    nodes(s->targets, ",\r\n");
    if (s->bulk) put(" BULK COLLECT");
    if (s->into) {
        put(" INTO ");
        nodes(s->into, ",");
    }
    if (s->from) {
        put("\r\nFROM\r\n");
        nodes(s->from, ",\r\n");
    }
    if (s->where) {
        put("\r\nWHERE ");
        node(s->where);
    }
    if (s->connect_by) {
        if (s->start_with_first && s->start_with) {
            put("\r\nSTART WITH ");
            node(s->start_with);
            put(s->nocycle ? "\r\nCONNECT BY NOCYCLE " : "\r\nCONNECT BY ");
            node(s->connect_by);
        } else {
            put(s->nocycle ? "\r\nCONNECT BY NOCYCLE " : "\r\nCONNECT BY ");
            node(s->connect_by);
            if (s->start_with) {
                put("\r\nSTART WITH ");
                node(s->start_with);
            }
        }
        if (s->keep) {
            put("\r\nKEEP ");
            node(s->keep);
        }
    }
    if (s->group_by) {
        put("\r\nGROUP BY ");
        nodes(s->group_by, ",");
    }
    if (s->having) {
        put("\r\nHAVING ");
        node(s->having);
    }
    select_tail(s);
}

void SqlPrinter::with_clause(const SelectStmt* s) {
    if (s->with) {
        put("WITH ");
        for (const List* c = s->with; c; c = c->next) {
            const Node* e = static_cast<const Node*>(lfirst(c));
            if (IsA(e, T_SubqueryRef)) {
                const SubqueryRef* w = reinterpret_cast<const SubqueryRef*>(e);
                if (w->alias) {
                    part(w->alias->name);
                    if (w->alias->columns) {
                        put("(");
                        parts(w->alias->columns, ",");
                        put(")");
                    }
                }
                put(" AS (");
                select(w->select);
                put(c->next ? "),\r\n" : ")\r\n");
            } else if (IsA(e, T_CreProcedureStmt)) {
                // The function's own source travels with its node; a node without it
                // cannot be written back (the request it came from is gone).
                const CreProcedureStmt* f = stmt_cast<CreProcedureStmt>(e);
                if (f->source == nullptr) om_raise(ERR_LVL_ERROR, ERR_NOT_CONVERTIBLE_TO_SQL);
                put(f->source);
                put(c->next ? ",\r\n" : "\r\n");
            }
        }
    }
}

// A set operation, and the chain of bare set operations below it on the left (the
// grammar builds a chain left-deep, one node a branch): printed in a loop, the WITH
// clauses top-down, then from the chain's foot up each operator, its right input and its
// own clauses, as the recursion through setop_input would, so the chain's length costs
// no level.
void SqlPrinter::setop_chain(const SelectStmt* s) {
    std::vector<const SelectStmt*> spine{s};
    for (const SelectStmt* l = s->left; l && l->setop != 0 && l->parallel == 0; l = l->left) spine.push_back(l);
    for (const SelectStmt* n : spine) with_clause(n);
    setop_input(*this, spine.back()->left);
    for (size_t i = spine.size(); i-- > 0;) {
        s = spine[i];
        put(s->setop == 2 ? "\r\nINTERSECT " : s->setop == 3 ? "\r\nEXCEPT " : s->setop == 1 ? "\r\nUNION " : "");
        if (s->setop_all) put(" ALL ");
        if (s->corresponding) {
            put(" CORRESPONDING ");
            if (lfirst(s->corresponding) != nullptr) {
                put(" BY ");
                parts(s->corresponding, ",");
                put(" ");
            }
        }
        put("\r\n");
        setop_input(*this, s->right);
        select_tail(s);
    }
}

void SqlPrinter::select_tail(const SelectStmt* s) {
    if (s->order_by) {
        put("\r\nORDER BY ");
        nodes(s->order_by, ",");
    }
    // FOR UPDATE comes before LIMIT: that is the order the statement is read in.
    bool first_named = true;
    for (const List* c = s->for_update; c; c = c->next) {
        const char* item = static_cast<const char*>(lfirst(c));
        put(" ");
        if (item == nullptr) {
            put(" FOR UPDATE");
            continue;
        }
        put(first_named ? "FOR UPDATE OF " : ",");
        first_named = false;
        for_update_name(*this, item);
    }
    if (s->snapshot) {
        put("\r\nFOR SNAPSHOT OF ");
        num(s->snapshot_of);
        put(" AFTER ");
        num(s->snapshot_after);
        put(" START AT ");
        num(s->snapshot_start);
    }
    if (s->limit) {
        put("\r\nLIMIT ");
        if (s->limit_comma && s->offset) {
            limit_value(*this, s->offset);
            put(", ");
            limit_value(*this, s->limit);
        } else {
            limit_value(*this, s->limit);
            if (s->offset) {
                put("\r\nOFFSET ");
                limit_value(*this, s->offset);
            }
        }
    }
    dml_tail(s->parallel, s->wait, s->dml_options);
}

namespace {
void returning(SqlPrinter& p, const List* items, uint8_t bulk, const List* into) {
    if (items) {
        p.put(" RETURNING ");
        p.nodes(items, ",");
    }
    if (bulk) p.put(" BULK COLLECT");
    if (into) {
        p.put(" INTO ");
        p.nodes(into, ",");
    }
}

// VALUES rows of an INSERT (rows, each a list of targets).
void value_rows(SqlPrinter& p, const List* rows) {
    p.put(" VALUES ");
    for (const List* r = rows; r; r = r->next) {
        p.put("(");
        p.nodes(static_cast<const List*>(lfirst(r)), ",");
        p.put(r->next ? ")," : ")");
    }
}

void set_items(SqlPrinter& p, const List* items) {
    for (const List* c = items; c; c = c->next) {
        const SetItem* it = static_cast<const SetItem*>(lfirst(c));
        p.node(reinterpret_cast<const Node*>(it->target));
        p.put("=");
        if (it->value) p.node(it->value);
        else p.put("DEFAULT");
        if (c->next) p.put(",");
    }
}

// One INTO branch of a multi-table INSERT (its values are one row).
void into_branch(SqlPrinter& p, const InsertStmt* b) {
    p.put("INTO ");
    p.node(reinterpret_cast<const Node*>(b->table));
    if (b->columns) {
        p.put("(");
        p.nodes(b->columns, ",");
        p.put(") ");
    }
    if (b->values) {
        p.put(" VALUES(");
        p.nodes(b->values, ",");
        p.put(") ");
    }
    p.put(" ");
}

// The end of a DELETE or UPDATE: FROM list, WHERE or CURRENT OF, RETURNING, options.
template <typename S>
void dml_rest(SqlPrinter& p, const S* s) {
    if (s->from) {
        p.put(" FROM ");
        p.nodes(s->from, ",");
    }
    if (s->where) {
        p.put(" WHERE ");
        p.node(s->where);
    }
    if (s->current_of && !p.verb) {
        p.put(" WHERE CURRENT OF ");
        p.part(s->current_of);
    }
    returning(p, s->returning, s->bulk, s->into);
    p.dml_tail(s->parallel, s->wait, s->dml_options);
}

void merge_matched(SqlPrinter& p, const MergeIntoStmt* m) {
    p.put("\r\nWHEN MATCHED THEN UPDATE SET ");
    if (m->update) set_items(p, m->update->set);
    if (m->update_where) {
        p.put(" WHERE ");
        p.node(m->update_where);
    }
    if (m->delete_where) {
        p.put(" DELETE WHERE ");
        p.node(m->delete_where);
    }
}

void merge_not_matched(SqlPrinter& p, const MergeIntoStmt* m) {
    p.put("\r\nWHEN NOT MATCHED THEN INSERT ");
    const InsertStmt* ins = m->insert;
    if (ins && ins->columns) {
        p.put("(");
        p.nodes(ins->columns, ",");
        p.put(")");
    }
    if (ins && ins->values) value_rows(p, ins->values);
    else p.put(" DEFAULT VALUES");
    if (m->insert_where) {
        p.put(" WHERE ");
        p.node(m->insert_where);
    }
}

// The SELECT * over one joined table that a view written as a bare join stands for (no
// degree word, no wait word: a written SELECT has both); such a view is written as the
// join again.
bool is_join_select(const SelectStmt* q) {
    if (q == nullptr || q->setop || q->parallel != 0 || q->wait != 0 || length(q->from) != 1 ||
        !IsA(lfirst(q->from), T_JoinedTable) || length(q->targets) != 1)
        return false;
    const TargetItem* t = static_cast<const TargetItem*>(lfirst(q->targets));
    return IsA(t->expr, T_ColumnRef) && reinterpret_cast<const NameRef*>(t->expr)->name &&
           strcmp(reinterpret_cast<const NameRef*>(t->expr)->name, "*") == 0;
}
}  // namespace

bool SqlPrinter::parse_stmt(const Node* n) {
    switch (n->tag) {
    case T_SelectStmt: select(stmt_cast<SelectStmt>(n)); return true;
    case T_InsertStmt: {
        const InsertStmt* s = stmt_cast<InsertStmt>(n);
        put(s->dml_options & 256 ? " REPLACE INTO " : s->dml_options & 512 ? " INSERT IGNORE INTO " : " INSERT INTO ");
        node(reinterpret_cast<const Node*>(s->table));
        if (s->columns) {
            put("(");
            nodes(s->columns, ",");
            put(")");
        }
        if (s->values) {
            value_rows(*this, s->values);
        } else if (s->select) {
            put(" (");
            select(s->select);
            put(")");
        } else {
            put(" DEFAULT VALUES ");
        }
        returning(*this, s->returning, s->bulk, s->into);
        dml_tail(s->parallel, s->wait, s->dml_options);
        return true;
    }
    case T_InsertMultiTabStmt: {
        if (verb) return true;
        const InsertMultiTabStmt* s = stmt_cast<InsertMultiTabStmt>(n);
        put("INSERT ");
        if (s->all == 0) put("FIRST ");
        else if (s->all == 1) put("ALL ");
        for (const List* w = s->whens; w; w = w->next) {
            const InsertWhen* iw = static_cast<const InsertWhen*>(lfirst(w));
            if (iw->cond) {
                put("WHEN ");
                node(iw->cond);
                put(" THEN ");
            }
            for (const List* b = iw->into; b; b = b->next)
                into_branch(*this, static_cast<const InsertStmt*>(lfirst(b)));
        }
        if (s->else_into) {
            put("ELSE ");
            for (const List* b = s->else_into; b; b = b->next)
                into_branch(*this, static_cast<const InsertStmt*>(lfirst(b)));
        }
        select(s->select);
        dml_tail(s->parallel, s->wait, s->dml_options);
        put(";");
        return true;
    }
    case T_MergeIntoStmt: {
        if (verb) return true;
        const MergeIntoStmt* s = stmt_cast<MergeIntoStmt>(n);
        put(" MERGE INTO  ");
        node(reinterpret_cast<const Node*>(s->target));
        put(" USING\r\n");
        for (const List* c = s->select ? s->select->from : nullptr; c; c = c->next) {
            const Node* item = static_cast<const Node*>(lfirst(c));
            if (!IsA(item, T_JoinedTable)) continue;
            const JoinNode* j = reinterpret_cast<const JoinNode*>(item);
            node(j->right);
            put(" ON (");
            node(j->on);
            put(" ) ");
            if (j->alias) {
                put(" AS ");
                part(j->alias->name);
                if (j->alias->columns) {
                    put("(");
                    parts(j->alias->columns, ",");
                    put(")");
                }
            }
        }
        // The clauses in the order they were written (the clause word records it).
        bool matched = s->update != nullptr, not_matched = s->insert != nullptr;
        if (s->form == 7 || s->form == 2) {
            if (not_matched) merge_not_matched(*this, s);
            if (matched) merge_matched(*this, s);
        } else {
            if (matched) merge_matched(*this, s);
            if (not_matched) merge_not_matched(*this, s);
        }
        dml_tail(s->parallel, s->wait, s->dml_options);
        return true;
    }
    case T_DeleteStmt: {
        const DeleteStmt* s = stmt_cast<DeleteStmt>(n);
        put(" DELETE ");
        node(reinterpret_cast<const Node*>(s->table));
        dml_rest(*this, s);
        return true;
    }
    case T_UpdateStmt: {
        const UpdateStmt* s = stmt_cast<UpdateStmt>(n);
        put(" UPDATE ");
        nodes(s->tables, ",");
        put(" SET ");
        if (s->select && !verb) {
            put(" ( ");
            for (const List* c = s->set; c; c = c->next) {
                node(reinterpret_cast<const Node*>(static_cast<const SetItem*>(lfirst(c))->target));
                if (c->next) put(",");
            }
            put(" ) = (");
            select(s->select);
            put(")");
        } else {
            set_items(*this, s->set);
        }
        // SET comes before FROM: that is the order the statement is read in.
        dml_rest(*this, s);
        return true;
    }
    case T_ViewStmt: {
        const ViewStmt* s = stmt_cast<ViewStmt>(n);
        put("CREATE ");
        if (!verb) {
            if (s->create_mode & 1) put("OR REPLACE ");
            if (s->create_mode & 2) put("FORCE ");
        }
        put("VIEW ");
        name(s->name);
        if (s->columns) {
            put("(");
            parts(s->columns, ",");
            put(")");
        }
        put("\r\nAS\r\n");
        const SelectStmt* q = s->query;
        if (is_join_select(q)) node(static_cast<const Node*>(lfirst(q->from)));
        else select(q);
        if (s->view_option == 1) put("\r\nWITH READ ONLY");
        else if (s->view_option == 2) put("\r\nWITH CHECK OPTION");
        if (s->comment && !verb) {
            put(" COMMENT ");
            quoted(s->comment);
        }
        return true;
    }
    case T_ExecuteStmt: {
        const ExecuteStmt* s = stmt_cast<ExecuteStmt>(n);
        if (s->call && s->limit == 0) {
            // A routine called by its identifier alone (a statement of a block).
            node(reinterpret_cast<const Node*>(s->call));
            return true;
        }
        put("EXECUTE ");
        if (s->call) {
            // EXECUTE name: one dotted name, then its arguments when a list was written.
            name(s->call->name);
            node(reinterpret_cast<const Node*>(s->call->next));
            put(" ");
            nodes(s->using_, ",");
            return true;
        }
        put("IMMEDIATE ");
        node(s->sql_expr);
        if (s->using_) {
            put(" USING ");
            nodes(s->using_, ",");
        }
        if (s->bulk) put(" BULK COLLECT");
        if (s->into) {
            put(" INTO ");
            nodes(s->into, ",");
        }
        if (s->limit > 0) {
            put(" LIMIT ");
            num(s->limit);
        }
        return true;
    }
    default: return false;
    }
}

// ---------------------------------------------------------------- FROM and clause items
namespace {
void alias_of(SqlPrinter& p, const NameRef* alias) {
    if (alias == nullptr) return;
    p.put(" AS ");
    p.part(alias->name);
    if (alias->columns) {
        p.put("(");
        p.parts(alias->columns, ",");
        p.put(")");
    }
}
}  // namespace

bool SqlPrinter::from_item(const Node* n) {
    switch (n->tag) {
    case T_TableRef: {
        const TabNode* t = reinterpret_cast<const TabNode*>(n);
        if (t->table_expr) {
            put(" TABLE(");
            node(t->table_expr);
            put(") ");
        } else {
            name(t->name);
            if (t->clip && !verb) node(reinterpret_cast<const Node*>(t->clip));
            if (t->link) {
                put("@");
                part(t->link);
            }
        }
        alias_of(*this, t->alias);
        return true;
    }
    case T_JoinedTable: {
        const JoinNode* j = reinterpret_cast<const JoinNode*>(n);
        put("(");
        node(j->left);
        if (j->natural) put(" NATURAL ");
        switch (j->join_type) {
        case 0: put(j->on || j->natural || j->using_ ? " INNER JOIN " : " CROSS JOIN "); break;
        case 1: put(" LEFT JOIN "); break;
        case 2: put(" FULL JOIN "); break;
        case 3: put(" RIGHT JOIN "); break;
        case 4: put(" UNION JOIN "); break;
        default: break;
        }
        node(j->right);
        if (j->using_ && !j->natural) {
            put(" USING (");
            parts(j->using_, ",");
            put(")");
        } else if (j->on) {
            put(" ON ");
            node(j->on);
        }
        put(")");
        alias_of(*this, j->alias);
        return true;
    }
    case T_SubqueryRef: {
        const SubqueryRef* r = reinterpret_cast<const SubqueryRef*>(n);
        put("(");
        select(r->select);
        put(")");
        alias_of(*this, r->alias);
        return true;
    }
    case T_PartiClip: {
        if (verb) return true;
        const PartitionClip* c = reinterpret_cast<const PartitionClip*>(n);
        put(c->sub == 0 ? " PARTITION (" : " SUBPARTITION (");
        parts(c->names, ",");
        put(")");
        return true;
    }
    case T_SortBy: {
        const SortItem* s = reinterpret_cast<const SortItem*>(n);
        node(s->expr);
        if (s->op && strcmp(s->op, ">") == 0) {
            put(" DESC ");
        } else if (s->op && strcmp(s->op, "<") != 0) {
            put(" USING ");
            put(s->op);
            put(" ");
        }
        if (s->nulls == 1) put(" NULLS FIRST");
        else if (s->nulls == 2) put(" NULLS LAST");
        return true;
    }
    case T_GroupItem: {
        const GroupingItem* g = reinterpret_cast<const GroupingItem*>(n);
        put(g->kind == 1 ? "ROLLUP" : g->kind == 2 ? "CUBE" : g->kind == 3 ? "GROUPING SETS" : "");
        put("(");
        nodes(g->items, ",");
        put(")");
        return true;
    }
    case T_TargetEl: {
        const TargetItem* t = reinterpret_cast<const TargetItem*>(n);
        if (t->expr) node(t->expr);
        else put("Default");
        if (t->alias) {
            put(" AS ");
            part(t->alias);
        }
        return true;
    }
    case T_WindowFunc: {
        const WindowExpr* w = reinterpret_cast<const WindowExpr*>(n);
        node(reinterpret_cast<const Node*>(w->func));
        put(" OVER(");
        if (w->partition) {
            put(" PARTITION BY ");
            nodes(w->partition, ",");
            put(" ");
        }
        if (w->order) {
            put(" ORDER BY ");
            nodes(w->order, ",");
            put(" ");
        }
        int32_t f = w->frame;
        if (f & 0x4) put(" ROWS ");
        else if (f & 0x2) put(" RANGE ");
        bool rows = (f & 0x4) != 0;
        auto offset = [&](int32_t value, const Node* expr) {
            if (rows && !(value == 0 && expr)) num(value);
            else node(expr);
        };
        // A frame written with BETWEEN has both bounds; one written with a single
        // bound ends at the current row by itself, so only its start is written.
        bool between = (f & 0x10) != 0;
        if ((f & 0x6) != 0) {
            if (between) put("BETWEEN ");
            const char* and_ = between ? " AND " : "";
            if (f & 0x20) {
                put(" UNBOUNDED PRECEDING");
            } else if (f & 0x80) {
                put(" UNBOUNDED FOLLOWING");
            } else if (f & 0x200) {
                put(" CURRENT ROW");
            } else if (f & 0x800) {
                offset(w->start_value, w->start_expr);
                put(" PRECEDING");
            } else if (f & 0x2000) {
                offset(w->start_value, w->start_expr);
                put(" FOLLOWING");
            }
            if (between) {
                put(and_);
                if (f & 0x40) {
                    put(" UNBOUNDED PRECEDING");
                } else if (f & 0x100) {
                    put(" UNBOUNDED FOLLOWING");
                } else if (f & 0x400) {
                    put(" CURRENT ROW");
                } else if (f & 0x1000) {
                    offset(w->end_value, w->end_expr);
                    put(" PRECEDING");
                } else if (f & 0x4000) {
                    offset(w->end_value, w->end_expr);
                    put(" FOLLOWING");
                }
            }
        }
        put(")");
        return true;
    }
    default: return false;
    }
}

// ---------------------------------------------------------------- parse-tree expressions
namespace {
bool op_is(const char* op, const char* what) { return op && astricmp(op, what) == 0; }

// The SQL word of an operator text the grammar stores under another spelling.
const char* op_text(const char* op) {
    if (op_is(op, "NOTLIKE")) return "NOT LIKE";
    if (op_is(op, "NOTILIKE")) return "NOT ILIKE";
    if (op_is(op, "TOUCHS")) return "TOUCHES";
    if (op_is(op, "DISJOIN")) return "DISJOINT";
    return op;
}

// The grammar writes NULLIF(a, b) as CASE WHEN a = b THEN NULL ELSE a END and
// COALESCE(a, ...) as CASE WHEN a IS NOT NULL THEN a ... END, with the operand a shared
// by both places (the same node, not a copy). Such a CASE is written back in its short
// form: it reads back as the same tree, and each operand is written once, where the long
// form would write it twice per level (text doubling with every nested NULLIF).
const Node* nullif_operand(const CaseExpr* c) {
    if (c->arg || c->whens == nullptr || c->whens->next || c->default_ == nullptr) return nullptr;
    const CaseWhen* w = static_cast<const CaseWhen*>(lfirst(c->whens));
    if (!IsA(w->cond, T_OperExpr) || !IsA(w->result, T_ConstExpr)) return nullptr;
    const OperExpr* eq = reinterpret_cast<const OperExpr*>(w->cond);
    const ConstExpr* null_const = reinterpret_cast<const ConstExpr*>(w->result);
    if (eq->kind != 0 || eq->outer_join || eq->third || eq->op == nullptr || strcmp(eq->op, "=") != 0 ||
        eq->left != c->default_ || eq->right == nullptr || null_const->value_kind != T_Null || null_const->type_name)
        return nullptr;
    return eq->right;
}

bool is_coalesce(const CaseExpr* c) {
    if (c->arg || c->default_ || c->whens == nullptr) return false;
    for (const List* l = c->whens; l; l = l->next) {
        const CaseWhen* w = static_cast<const CaseWhen*>(lfirst(l));
        if (!IsA(w->cond, T_OperExpr)) return false;
        const OperExpr* test = reinterpret_cast<const OperExpr*>(w->cond);
        if (test->kind != 5 || test->left == nullptr || test->left != w->result || test->right || test->third)
            return false;
    }
    return true;
}

bool is_or(const Node* n) { return IsA(n, T_OperExpr) && reinterpret_cast<const OperExpr*>(n)->kind == 2; }

bool is_bare_null(const Node* n) {
    return IsA(n, T_ConstExpr) && reinterpret_cast<const ConstExpr*>(n)->value_kind == T_Null &&
           reinterpret_cast<const ConstExpr*>(n)->type_name == nullptr;
}

bool is_geo_predicate(const Node* n) {
    return IsA(n, T_OperExpr) && reinterpret_cast<const OperExpr*>(n)->kind == 0 &&
           geo_predicate_name(reinterpret_cast<const OperExpr*>(n)->op);
}

// Comparisons the parser folds as it reads them, so that the tree came from [NOT] IN with
// one item and is written back in that form: an equality or inequality with a bare NULL
// operand (folded to UNKNOWN), and an equality of a geometry predicate and a constant
// (folded into the predicate or its negation).
bool in_form(const OperExpr* e) {
    if (e->left == nullptr || e->outer_join != 0) return false;
    if ((op_is(e->op, "=") || op_is(e->op, "<>")) && (is_bare_null(e->left) || is_bare_null(e->right))) return true;
    return op_is(e->op, "=") && ((is_geo_predicate(e->left) && IsA(e->right, T_ConstExpr)) ||
                                 (IsA(e->left, T_ConstExpr) && is_geo_predicate(e->right)));
}

// Geometry predicates that have a call form: written as calls, which read back the same
// wherever an operand may stand.
bool geo_call_form(const char* op) {
    static const char* const names[] = {"CONTAINS",  "TOUCHS",    "DISJOIN",   "CROSSES",     "INTERSECTS",
                                        "EQUALS",    "BCONTAINS", "BWITHIN",   "BINTERSECTS", "BOVERLAPS",
                                        "ABOVE",     "UNDER",     "LEFTOF",    "RIGHTOF",     "LOVERLAPS",
                                        "ROVERLAPS", "AOVERLAPS", "UOVERLAPS", nullptr};
    for (int i = 0; names[i]; i++)
        if (op_is(op, names[i])) return true;
    return false;
}

// The type of a typed host parameter, by id: built-in below 48, the ref-cursor type,
// user-defined above 1013; null for any other id or an unknown one.
TType* host_param_type(int id) {
    if (id > 0 && id < SYS_DTYPE_SLOTS) return sys_dtypes[id];
    if (id == 1008) return SysTypeRefCur;
    if (id > 1013) return get_udt(id);
    return nullptr;
}

void ident(SqlPrinter& p, const Ident* id) {
    if (id->host_param) {
        p.put(":");
        p.num(id->host_number + 1);
        if (id->host_type != 0) {
            TType* t = host_param_type(id->host_type);
            if (t && t->name) {
                p.put(" :: ");
                if (t->type_id == 12) p.part(t->name);  // quoted, embedded quotes doubled
                else p.put(t->name);
            }
        }
        return;
    }
    if (id->kind == 6) {
        p.put(":");
        if (id->name) {
            p.part(id->name);
            if (id->next && id->next->name) {
                p.put(".");
                p.part(id->next->name);
            }
        } else {
            p.num(id->host_number);
        }
        return;
    }
    for (const Ident* q = id; q; q = q->next) {
        if (q->kind != 5 && q->name) {
            if (q != id) p.put(".");
            p.part(q->name);
        } else if (q->kind == 5 || q->args) {
            p.put("(");
            if (q->distinct) p.put("DISTINCT ");
            if (q->star) p.put("*");
            else p.nodes(q->args, ",");
            p.put(")");
            if (q->within_group && !p.verb) {
                p.put(" WITHIN GROUP (ORDER BY ");
                p.nodes(q->within_group, ",");
                p.put(")");
            }
        }
    }
}

// A chain of arithmetic (arith_chain.h), written from its left spine in a loop, so its
// length costs the printer no level. A chain of up to CHAIN_PLAIN_DEPTH links is written
// as each link alone writes itself, both operands in parentheses; a longer one leaves
// out those of a left operand that binds at least as tightly as its link (a + b - c,
// a * b + c), since tens of thousands of nested parentheses would not read back.
void arith_chain(SqlPrinter& p, const OperExpr* top) {
    std::vector<const OperExpr*> spine;
    chain_spine(top, spine, [](const OperExpr* o) { return is_arith_link(reinterpret_cast<const Node*>(o)); },
                [](const OperExpr* o) { return reinterpret_cast<const OperExpr*>(o->left); });
    size_t k = spine.size();
    bool plain = k <= size_t(CHAIN_PLAIN_DEPTH);
    auto tight = [](const OperExpr* o) { return o->op[0] == '*' || o->op[0] == '/' ? 2 : 1; };
    // whether link i writes its left operand in parentheses
    auto parens = [&](size_t i) { return plain || i + 1 == k || tight(spine[i + 1]) < tight(spine[i]); };
    for (size_t i = 0; i < k; i++)
        if (parens(i)) p.put("(");
    p.node(spine[k - 1]->left);
    for (size_t i = k; i-- > 0;) {
        p.put(parens(i) ? ") " : " ");
        p.put(op_text(spine[i]->op));
        p.put(" (");
        p.node(spine[i]->right);
        p.put(")");
    }
}

void sub_select(SqlPrinter& p, const SelectStmt* s) {
    p.put("(");
    p.select(s);
    p.put(")");
}
}  // namespace

bool SqlPrinter::parse_expr(const Node* n) {
    switch (n->tag) {
    case T_OperExpr: {
        const OperExpr* e = reinterpret_cast<const OperExpr*>(n);
        switch (e->kind) {
        case 0:
            if (e->left && geo_call_form(e->op) && e->outer_join == 0) {
                put(op_text(e->op));
                put("((");
                node(e->left);
                put("),(");
                node(e->right);
                put(")");
                if (e->third) {
                    put(",");
                    node(e->third);
                }
                put(")");
                break;
            }
            if (in_form(e)) {
                // x IN (y) of one item: written as a comparison it would read back folded.
                put("(");
                node(e->left);
                put(op_is(e->op, "=") ? ") IN (" : ") NOT IN (");
                node(e->right);
                put(")");
                break;
            }
            if (is_arith_link(n) && is_arith_link(e->left)) {
                arith_chain(*this, e);
                break;
            }
            if (e->left) {
                put("(");
                node(e->left);
                put(") ");
            }
            if (e->outer_join == 3) put("(+)");
            put(op_text(e->op));
            put(" (");
            node(e->right);
            put(")");
            if (e->outer_join == 1) put("(+)");
            if (e->third && (op_is(e->op, "LIKE") || op_is(e->op, "NOTLIKE") || op_is(e->op, "ILIKE") ||
                             op_is(e->op, "NOTILIKE"))) {
                put(" ESCAPE ");
                node(e->third);
                put(" ");
            }
            break;
        case 1:
            put("(");
            node(e->left);
            put(") AND (");
            node(e->right);
            put(")");
            break;
        case 2:
            // OR reads left to right: a right operand that is itself an OR keeps its
            // parentheses, or a OR (b OR c) would read back as (a OR b) OR c.
            node(e->left);
            put(" OR ");
            if (is_or(e->right)) {
                put("(");
                node(e->right);
                put(")");
            } else {
                node(e->right);
            }
            break;
        case 3:
            put("NOT (");
            node(e->right);
            put(")");
            break;
        // The operand in parentheses: "a OR b IS NULL" would read back as a OR (b IS NULL).
        case 4:
            put("(");
            node(e->left);
            put(") IS NULL ");
            break;
        case 5:
            put("(");
            node(e->left);
            put(") IS NOT NULL ");
            break;
        default: break;
        }
        return true;
    }
    case T_PriorExpr:
        // Parenthesised: PRIOR takes one operand, not an operator expression.
        put("PRIOR (");
        node(reinterpret_cast<const PriorExpr*>(n)->expr);
        put(")");
        return true;
    case T_ColumnRef: {
        const NameRef* r = reinterpret_cast<const NameRef*>(n);
        if (r->name && strcmp(r->name, "*") == 0) {
            put("*");
        } else if (r->name && r->name[0]) {
            name(r->name);
            for (const List* c = r->columns; c; c = c->next) {
                const char* col = static_cast<const char*>(lfirst(c));
                put(".");
                if (strcmp(col, "*") == 0) put("*");
                else part(col);
            }
        }
        return true;
    }
    case T_ConstExpr: const_expr(n); return true;
    case T_Ident: ident(*this, reinterpret_cast<const Ident*>(n)); return true;
    case T_IndexElem: return print_index_elem(*this, n);
    case T_CursorAttr: {
        const CursorAttr* a = reinterpret_cast<const CursorAttr*>(n);
        node(reinterpret_cast<const Node*>(a->cursor));
        put("%");
        put(a->attribute);
        return true;
    }
    case T_RParam: {
        const NamedParam* p = reinterpret_cast<const NamedParam*>(n);
        part(p->name);
        put(" => ");
        node(p->value);
        return true;
    }
    case T_InExpr: {
        const InList* e = reinterpret_cast<const InList*>(n);
        node(e->expr);
        put(e->negated ? " NOT IN (" : " IN (");
        nodes(e->items, ",");
        put(")");
        return true;
    }
    case T_RowInExpr: {
        const RowInList* e = reinterpret_cast<const RowInList*>(n);
        put("(");
        nodes(e->row, ",");
        put(") ");
        put(e->negated ? " NOT IN (" : " IN (");
        for (const List* r = e->rows; r; r = r->next) {
            put("(");
            nodes(static_cast<const List*>(lfirst(r)), ",");
            put(")");
            if (r->next) put(",");
        }
        put(")");
        return true;
    }
    case T_LeastExpr:
        put(" LEAST (");
        nodes(reinterpret_cast<const LeastExpr*>(n)->items, ",");
        put(")");
        return true;
    case T_GreatestExpr:
        put(" GREATEST (");
        nodes(reinterpret_cast<const GreatestExpr*>(n)->items, ",");
        put(")");
        return true;
    case T_TypeCast: {
        const CastExpr* c = reinterpret_cast<const CastExpr*>(n);
        put("CAST(");
        node(c->expr);
        cast_type(c->type);
        return true;
    }
    case T_SubLink: {
        const SubLinkExpr* s = reinterpret_cast<const SubLinkExpr*>(n);
        switch (s->link_kind) {
        case 0:
            put(" EXISTS ");
            sub_select(*this, s->select);
            break;
        case 2:
            put(" NOT EXISTS ");
            sub_select(*this, s->select);
            break;
        case 7: sub_select(*this, s->select); break;
        case 8:
            put(" UNIQUE ");
            sub_select(*this, s->select);
            break;
        case 9:
            put("(");
            nodes(s->operands, ",");
            put(") MATCH ");
            if (s->match & 0x10000) put("UNIQUE ");
            if ((s->match & 0xFFFF) == 1) put("PARTIAL ");
            else if ((s->match & 0xFFFF) == 2) put("FULL ");
            sub_select(*this, s->select);
            break;
        default:
            if (s->operands) {
                put("(");
                nodes(s->operands, ",");
                put(") ");
            }
            if (s->op) put(s->op);
            put(s->link_kind == 3 ? " ALL" : s->link_kind == 4 ? " ANY " : " ");
            sub_select(*this, s->select);
            break;
        }
        return true;
    }
    case T_CaseExpr: {
        const CaseExpr* c = reinterpret_cast<const CaseExpr*>(n);
        if (const Node* second = nullif_operand(c)) {
            put(" NULLIF(");
            node(c->default_);
            put(",");
            node(second);
            put(")");
            return true;
        }
        if (is_coalesce(c)) {
            put(" COALESCE(");
            for (const List* l = c->whens; l; l = l->next) {
                node(static_cast<const CaseWhen*>(lfirst(l))->result);
                if (l->next) put(",");
            }
            put(")");
            return true;
        }
        put(" CASE ");
        // The operand of a simple CASE is written: the parse tree keeps it apart from
        // the WHEN values.
        if (c->arg) {
            node(c->arg);
            put(" ");
        }
        nodes(c->whens, "");
        if (c->default_) {
            put(" ELSE ");
            node(c->default_);
        }
        put(" END ");
        return true;
    }
    case T_CaseWhen: {
        const CaseWhen* w = reinterpret_cast<const CaseWhen*>(n);
        put(" WHEN ");
        node(w->cond);
        put(" THEN ");
        node(w->result);
        return true;
    }
    case T_NvlExpr: {
        const NvlExpr* e = reinterpret_cast<const NvlExpr*>(n);
        if (e->if_not_null) {
            put(" NVL2(");
            node(e->expr);
            put(",");
            node(e->if_not_null);
            put(",");
            node(e->if_null);
            put(")");
        } else {
            put(e->ifnull ? " IFNULL(" : " NVL(");
            node(e->expr);
            put(",");
            node(e->if_null);
            put(")");
        }
        return true;
    }
    case T_IfExpr: {
        const IfExpr* e = reinterpret_cast<const IfExpr*>(n);
        put(" IF(");
        node(e->cond);
        put(",");
        node(e->then);
        put(",");
        node(e->else_);
        put(")");
        return true;
    }
    case T_TextPattern: {
        const TextPattern* t = reinterpret_cast<const TextPattern*>(n);
        switch (t->op) {
        case '&':
        case '^':
        case '|': {
            char sep[2] = {t->op == '&' ? ',' : (char)t->op, 0};
            put("(");
            node(static_cast<const Node*>(t->left));
            put(sep);
            node(t->right);
            put(")");
            break;
        }
        case '[':
            put("[");
            put(static_cast<const char*>(t->left));
            put("]");
            break;
        case 't': put(static_cast<const char*>(t->left)); break;
        default: break;
        }
        return true;
    }
    case T_ParamRef: {
        const ParamRef* r = reinterpret_cast<const ParamRef*>(n);
        if (r->kind == 0) {
            put("?");
        } else {
            put(":");
            if (r->name) part(r->name);
            else num(r->number);
        }
        return true;
    }
    case T_BetweenExpr: {
        const BetweenExpr* b = reinterpret_cast<const BetweenExpr*>(n);
        node(b->expr);
        put(b->negated ? " NOT BETWEEN " : " BETWEEN ");
        node(b->low);
        put(" AND ");
        node(b->high);
        return true;
    }
    default: return false;
    }
}

// ---------------------------------------------------------------- entry points
void node2str(Node* node, XString& out) {
    SqlPrinter p(out);
    p.node(node);
}

// The builder's text in one block of curr_mem() ending in two zero bytes.
char* sql_text_finish(XString& xs) {
    char* text = static_cast<char*>(mc_alloc(curr_mem(), (size_t)xs.length + 2));
    xs.copy_to(text);
    text[xs.length] = 0;
    text[xs.length + 1] = 0;
    return text;
}

char* strof(Node* node) {
    XString xs;  // its destructor frees the pages also when an error passes
    node2str(node, xs);
    return sql_text_finish(xs);
}
