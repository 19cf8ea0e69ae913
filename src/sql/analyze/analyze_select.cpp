// analyze_select.cpp: a SELECT block analysed clause by clause into its Query: hints,
// WITH list, FROM (DUAL when absent), select list, WHERE, CONNECT BY, GROUP BY with the
// GROUPING masks, HAVING, ORDER BY, INTO, the hidden ROWID targets, FOR UPDATE, the
// checks, LIMIT and OFFSET, the snapshot form. Also the row-count reading that set
// operations share (LIMIT and OFFSET).
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_clause.h"
#include "sql/analyze/analyze_group.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/func_table.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/analyze_select.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"
#include "types/charset.h"
#include "types/value.h"

namespace {
void at(const void* node) {
    int start = node ? reinterpret_cast<const ParseNode*>(node)->span.start_pos : 0;
    if (_curr_thd && start) _curr_thd->parse_pos = start;
}

// The hint text as exactly one hint statement, or null when it is anything else: a text
// that does not parse, that holds a second statement after the hint, or a statement of
// another kind is dropped, and the query is analysed without it.
Node* parse_hint(const char* hint) {
    Thd* thd = _curr_thd;
    if (!thd) return nullptr;
    size_t n = strlen(hint);
    char* text = static_cast<char*>(mc_alloc(curr_mem(), n + 8));
    memcpy(text, "HINT ", 5);
    memcpy(text + 5, hint, n);
    memcpy(text + 5 + n, ";", 2);
    SavedSlot saved(thd);
    thd->parse_pos = 0;
    Node* hint_stmt = nullptr;
    try {
        LexInfo li{};
        lex_init(&li, text, om_charset_utf8_general_ci, false);
        List* result = nullptr;
        int rc = psql_yyparse(&result, &li);
        Node* h = length(result) == 1 ? static_cast<Node*>(lfirst(result)) : nullptr;
        if (rc == 0 && !thd->parse_errs && h && h->tag == T_AssistantStmt) hint_stmt = h;
    } catch (const OMEx1&) {
        // 90 and its kin: only the hint is lost
    }
    saved.restore(thd);
    return hint_stmt;
}

// The relation's ROWID column of the query, made (at the head of columns) when missing.
Expr* rowid_column(Query* q, Relation* rel) {
    foreach (cell, q->columns) {
        auto* a = static_cast<ExprAttr*>(lfirst(cell));
        if (a->tag == T_ExprColumn && a->rel == rel && a->field_no == -1) return a;
    }
    Expr* e = make_expr_attr("ROWID", rel, -1);
    static_cast<ExprAttr*>(e)->home = q->scope;
    q->columns = lcons(e, q->columns);
    return e;
}

bool returns_rowids(Query* q) {
    Thd* thd = _curr_thd;
    DBC* s = thd ? thd->session : nullptr;
    // internal statements (system-issued SQL) never get them
    return s && s->return_rowid && s->sess_type != DBC_INTERNAL && q->mode <= 1;
}

void add_hidden_rowids(Query* q) {
    foreach (cell, q->from_list) {
        auto* rel = static_cast<Relation*>(lfirst(cell));
        if (rel->tag != T_RTable || is_func_table(rel)) continue;
        Expr* col = rowid_column(q, rel);
        if (q->parent) continue;
        // a ROWID already written as an output keeps its own flags: the hidden one is a copy
        if (member(col, q->targets)) col = dup_expr(curr_mem(), col);
        col->flags |= 0x200;
        q->targets = lappend(q->targets, col);
    }
}

// GROUPING and GROUPING_ID: each argument's bit, the first key the highest.
void grouping_masks(Query* q) {
    int n = length(q->group_keys);
    auto bit = [&](Expr* arg) -> int32_t {
        int p = group_key_no(q->group_keys, arg);
        if (p < 0) om_raise2(ERR_LVL_ERROR, ERR_GROUPING_NOT_GROUP_COL);
        // the masks are 32-bit words: a bit past them would belong to no key
        if (n - p - 1 >= 32) om_raise2(ERR_LVL_ERROR, ERR_VALUE_OUT_OF_RANGE);
        return int32_t(uint32_t(1) << (n - p - 1));
    };
    foreach (cell, q->grouping_funcs) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        if (e->tag == T_ExprGrouping) {
            auto* g = static_cast<ExprGrouping*>(e);
            g->mask = bit(g->arg);
        } else if (e->tag == T_ExprGroupingId) {
            auto* g = static_cast<ExprGroupingId*>(e);
            g->mask = 0;
            foreach (a, g->args) g->mask |= bit(static_cast<Expr*>(lfirst(a)));
        }
    }
}

bool all_plain(List* items) {
    foreach (cell, items)
        if (!lfirst(cell) || static_cast<Node*>(lfirst(cell))->tag != T_GroupingMark) return false;
    return true;
}

// An aggregate computed by q (also one that a sub-link of the tree placed there).
int8_t aggr_of_query(Expr* node, Query* q) {
    if (node && node->tag == T_ExprAggr) {
        AggrItem* a = static_cast<ExprAggrRef*>(node)->aggr;
        if (a && a->home == q) return GROUP_FOUND;
    }
    return GROUP_GO_ON;
}

bool is_boolean(Expr* e) {
    return e && e->type && (e->type->type_id == TYPE_BOOL || e->type->type_id == TYPE_NULL);
}

void set_output_names(Query* q, List* names) {
    if (length(names) != length(q->targets)) om_raise2(ERR_LVL_ERROR, ERR_CRE_AS_COL_NUM);
    List* t = q->targets;
    foreach (cell, names) {
        auto* def = static_cast<ColumnDef*>(lfirst(cell));
        auto* e = static_cast<Expr*>(lfirst(t));
        if (def && def->name && !(e->name && strcmp(e->name, def->name) == 0)) {
            // a target may be a shared node: the name goes onto a copy
            Expr* copy = dup_expr(curr_mem(), e);
            copy->name = mc_strdup(curr_mem(), def->name);
            t->data.ptr_value = copy;
        }
        t = lnext(t);
    }
}
}  // namespace

int32_t parse_row_count(Query* q, Node* node, int32_t none) {
    if (!node) return none;
    at(node);
    int64_t v = 0;
    if (node->tag == T_Integer) {
        v = reinterpret_cast<Value*>(node)->val.ival;
    } else {
        Expr* e = parse_expr(q, node);
        if (e->tag == T_ExprParam && (!e->type || e->type->type_id == TYPE_NULL)) {
            // a statement being prepared: INTEGER, and the plan follows each execution's value
            cast_expr(e, SysTypeI4, -1);
            mark_run_time_dependent(q);
            return 0;
        }
        ExprConst* c = known_const(q, e);
        if (!c) {
            if (e->tag != T_ExprParam) om_raise2(ERR_LVL_ERROR, ERR_VALUE_OUT_OF_RANGE);
            // a procedural variable: its value is known only when the statement runs
            cast_expr(e, SysTypeI4, -1);
            mark_run_time_dependent(q);
            return 0;
        }
        auto* i = static_cast<ExprConst*>(cast_expr(c, SysTypeI4, -1));
        if (i->tag != T_ExprConst || var_is_null(&i->value)) om_raise2(ERR_LVL_ERROR, ERR_VALUE_OUT_OF_RANGE);
        v = i->value.val.i4;
    }
    if (v < 0) om_raise2(ERR_LVL_ERROR, ERR_VALUE_OUT_OF_RANGE);
    return int32_t(v);
}

Query* parse_select(Query* outer, Node* node, int mode, List* cursor_params) {
    auto* s = stmt_cast<SelectStmt>(node);
    check_stmt_cancel();  // a client gone while a statement of many queries is analysed
    if (Thd* t = _curr_thd) t->path_no = 0;  // the planner numbers this statement's paths afresh
    Query* q = make_query(1, outer);
    q->dml_flags = s->dml_options;
    if (outer) {
        q->cursor_params = outer->cursor_params;
    } else {
        q->mode = static_cast<int8_t>(mode);
        q->cursor_params = cursor_params;
        q->parallel = s->parallel;
        q->param_count = 0;
        q->lock_wait = s->wait;
        q->read_only = !s->for_update && mode == 0;
    }
    if (s->hint) {
        if (Node* h = parse_hint(s->hint)) q->hints = lappend(q->hints, h);
    }
    if (s->with) parse_with_list(q, s->with);

    q->clause = 1;
    if (!s->from) {
        TabNode* dual = PN_NEW(TabNode);
        dual->name = mc_strdup(curr_mem(), "DUAL");
        s->from = lappend(nullptr, dual);
    }
    parse_from_clause(q, s->from, REL_QUERY);

    q->clause = 2;
    if (List* expanded = parse_targets(q, s->targets, q->mode == 2)) s->targets = expanded;
    if (!q->targets) om_raise2(ERR_LVL_ERROR, ERR_QUERY_NO_OUTPUT);
    if (s->create_columns) set_output_names(q, s->create_columns);

    q->clause = 3;
    if (s->where) {
        // null: every condition was an outer-join comparison marked "(+)" and went into
        // a join relation of the FROM list, so nothing is left to filter by
        Expr* w = parse_expr(q, s->where);
        check_expr(w, is_right_where, q);
        at(s->where);
        if (w && !is_boolean(w)) om_raise2(ERR_LVL_ERROR, ERR_MUST_BOOL);
        q->where = w;
    }

    q->distinct = s->distinct;
    q->clause = 4;
    if (s->connect_by) {
        q->nocycle = s->nocycle;
        q->connect_by = parse_expr(q, s->connect_by);
        if (s->start_with) {
            q->start_with = parse_expr(q, s->start_with);
            if (check_expr(q->start_with, contain_pseudo_field, q) == GROUP_FOUND) {
                at(s->start_with);
                om_raise(ERR_LVL_ERROR, ERR_BAD_START_WITH, strof(s->start_with));
            }
        }
        if (s->keep) q->keep_cond = parse_expr(q, s->keep);
    }
    if (s->group_by) q->group_items = parse_group(q, s->group_by);
    if (q->grouping_funcs) grouping_masks(q);
    else if (all_plain(q->group_items)) q->group_items = nullptr;
    if (s->having) {
        q->having = parse_expr(q, s->having);
        check_expr(q->having, is_illegal_having, q);
    }

    q->clause = 5;
    // the grammar has no LIMIT-in-sort form: the sort keeps every row
    q->limit_in_sort = 0;
    if (s->order_by) parse_order(q, s->order_by);

    q->clause = 0;
    if (s->into) {
        q->into_vars = s->into;
        q->into_bulk = s->bulk;
    }
    if (!s->into && !s->create_table && !q->aggrs && !q->distinct && returns_rowids(q)) add_hidden_rowids(q);
    if (s->for_update) parse_for_update(q, s->for_update);
    if (s->create_table) {
        q->into_table = mc_strdup(curr_mem(), s->create_table);
        q->into_table_opt = uint8_t(s->create_temp | (s->create_if_not_exists ? 0x10 : 0));
    }
    check_target_list(q);
    if (check_expr(q->where, aggr_of_query, q) == GROUP_FOUND) om_raise2(ERR_LVL_ERROR, ERR_WHERE_AGGR);

    q->limit = parse_row_count(q, s->limit, -1);
    q->offset = parse_row_count(q, s->offset, 0);

    if (s->snapshot) {
        // FOR SNAPSHOT OF option AFTER stamp START AT position
        q->snapshot = 1;
        q->snapshot_opt = s->snapshot_of;
        q->snapshot_from = s->snapshot_after;
        q->snapshot_to = s->snapshot_start;
        q->snapshot_extra = 0;
    }
    if (q->local_only) top_query(q)->local_only = 1;
    return q;
}
