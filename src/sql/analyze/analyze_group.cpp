// analyze_group.cpp: parse_group and the verdict routines over aggregates, grouping keys
// and CONNECT BY pseudo columns.
#include "sql/analyze/analyze_group.h"

#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "nodes/analyze_names.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "types/value.h"

static int8_t expr_belong_qry(Expr* node, Query* query);
static int8_t pick_qry_expr_fields(Expr* node, void* query, void* out);

namespace {
struct CheckState {
    GroupVerdict verdict;
    Query* query;
    bool found;
};

int8_t check_step(Expr* e, void* state, void*) {
    auto* s = static_cast<CheckState*>(state);
    if (s->found) return 0;
    int8_t v = s->verdict(e, s->query);
    if (v == GROUP_FOUND) {
        s->found = true;
        return 0;
    }
    return v == GROUP_ACCEPT ? 0 : 1;
}

bool is_aggr(const Expr* e) { return e->tag == T_ExprAggr; }
bool is_grouping(const Expr* e) { return e->tag == T_ExprGrouping || e->tag == T_ExprGroupingId; }
Expr* aggr_arg(Expr* e) { return static_cast<ExprAggrRef*>(e)->aggr ? static_cast<ExprAggrRef*>(e)->aggr->arg : nullptr; }
Query* aggr_home(Expr* e) {
    AggrItem* a = static_cast<ExprAggrRef*>(e)->aggr;
    return a ? a->home : nullptr;
}
bool of_query(const ExprAttr* a, const Query* q) { return a->home == q || (q && a->home == q->scope); }

// The query's columns outside its own aggregates (an aggregate of the query that a
// sub-link holds is computed by the query: its argument is no ungrouped read).
int8_t pick_unaggregated(Expr* node, void* query, void* out) {
    if (node && node->tag == T_ExprAggr && aggr_home(node) == query) return 0;
    return pick_qry_expr_fields(node, query, out);
}

// A sub-link's reads of the query's columns, from its sub-query's clauses.
List* sublink_columns(ExprSubLink* s, Query* q) {
    List* cols = nullptr;
    Query* sub = s->subquery;
    if (!sub) return nullptr;
    foreach (cell, sub->targets) traver_expr(static_cast<Expr*>(lfirst(cell)), pick_unaggregated, q, &cols);
    traver_expr(sub->where, pick_unaggregated, q, &cols);
    traver_expr(sub->having, pick_unaggregated, q, &cols);
    foreach (cell, s->outer_refs) traver_expr(static_cast<Expr*>(lfirst(cell)), pick_unaggregated, q, &cols);
    return cols;
}

// Whether the item is written as an integer literal, signed or not: only such an item
// names an output by its position. An expression that folds to an integer (0 * 2, ABS(1),
// CAST(NULL AS INTEGER)) is a constant key like any other.
bool is_int_literal(const Node* item) {
    if (!item) return false;
    if (item->tag == T_OperExpr) {
        auto* o = reinterpret_cast<const OperExpr*>(item);
        if (o->left || !o->op || strcmp(o->op, "-") != 0) return false;
        item = o->right;
        if (!item) return false;
    }
    if (item->tag != T_ConstExpr) return false;
    auto* k = reinterpret_cast<const ConstExpr*>(item);
    return !k->type_name && (k->value_kind == T_Integer || k->value_kind == T_Numeric);
}

// Whether folding made the item's key a bare column or constant that the item does not
// spell (CASE WHEN 'zz9' >= 'ab' THEN c ELSE c END): such a key repeats no other item.
bool folded_away(const Node* item, const Expr* e) {
    if (e->tag != T_ExprColumn && e->tag != T_ExprConst) return false;
    return item && item->tag != T_ColumnRef && item->tag != T_Ident && item->tag != T_ConstExpr &&
           !is_int_literal(item);
}

// A plain item as its key: the n-th output for an integer literal.
Expr* group_item(Query* q, Node* item) {
    Expr* e = parse_expr(q, item);
    TypeID t = e->type ? e->type->type_id : TYPE_NULL;
    if (is_int_literal(item) && e->tag == T_ExprConst && (t == TYPE_I4 || t == TYPE_I8 || t == TYPE_I1 || t == TYPE_I2)) {
        auto* c = static_cast<ExprConst*>(cast_expr(e, SysTypeI8, -1));
        int64_t n = var_is_null(&c->value) ? 0 : c->value.val.i8;
        if (n < 1 || n > length(q->targets)) om_raise2(ERR_LVL_ERROR, ERR_GROUP_COLUMN_RANGE);
        e = static_cast<Expr*>(nth(int(n - 1), q->targets));
    }
    if (!e->type || (!e->type->cmp && e->type->type_id != TYPE_NULL)) om_raise2(ERR_LVL_ERROR, ERR_GRP_NO_COMP);
    if (check_expr(e, expr_contain_aggr, q) == GROUP_FOUND) om_raise2(ERR_LVL_ERROR, ERR_AGGR_GRP_COND);
    return e;
}

List* group_list(Query* q, List* items) {
    List* out = nullptr;
    List* plain = nullptr;  // the keys of this list's plain items
    foreach (cell, items) {
        Node* item = static_cast<Node*>(lfirst(cell));
        if (item && item->tag == T_GroupItem) {
            auto* set = reinterpret_cast<GroupingItem*>(clone_node(curr_mem(), item));
            set->items = group_list(q, reinterpret_cast<GroupingItem*>(item)->items);
            out = lappend(out, set);
            continue;
        }
        Expr* e = group_item(q, item);
        // repetition is judged on the items as written, not on what folding made of them
        if (!folded_away(item, e)) {
            if (group_key_no(plain, e) >= 0) om_raise2(ERR_LVL_ERROR, ERR_GRP_REPEAT);
            plain = lappend(plain, e);
        }
        int pos = group_key_no(q->group_keys, e);
        if (pos < 0) {
            pos = length(q->group_keys);
            q->group_keys = lappend(q->group_keys, e);
        }
        GroupingMark* m = makeNode(GroupingMark, T_GroupingMark);
        m->index = pos;
        m->position = pos;
        out = lappend(out, m);
    }
    return out;
}
}  // namespace

int group_key_no(List* keys, Expr* e) {
    int pos = member_no(e, keys);
    if (pos >= 0 || !e) return pos;
    pos = 0;
    foreach (cell, keys) {
        if (same_expr(static_cast<Expr*>(lfirst(cell)), e)) return pos;
        pos++;
    }
    return -1;
}

int8_t check_expr(Expr* e, GroupVerdict verdict, Query* query) {
    if (!e) return GROUP_GO_ON;
    CheckState s{verdict, query, false};
    traver_expr(e, check_step, &s, nullptr);
    return s.found ? GROUP_FOUND : GROUP_GO_ON;
}

List* parse_group(Query* query, List* items) {
    Thd* thd = _curr_thd;
    int pos = thd ? thd->parse_pos : 0;
    List* out = group_list(query, items);
    if (thd) thd->parse_pos = pos;
    return out;
}

int8_t is_right_where(Expr* node, Query*) {
    if (!node) return GROUP_ACCEPT;
    if (is_aggr(node) || is_grouping(node)) om_raise2(ERR_LVL_ERROR, ERR_WHERE_AGGR);
    if (node->tag == T_ExprSubLink) return GROUP_ACCEPT;
    return GROUP_GO_ON;
}

int8_t expr_contain_aggr(Expr* node, Query* query) {
    if (!node) return GROUP_ACCEPT;
    if (is_aggr(node) && aggr_home(node) == query)
        return check_expr(aggr_arg(node), expr_belong_qry, query) == GROUP_FOUND ? GROUP_FOUND : GROUP_GO_ON;
    return GROUP_GO_ON;
}

static int8_t expr_belong_qry(Expr* node, Query* query) {
    if (!node) return GROUP_GO_ON;
    if (node->tag == T_ExprConst) return GROUP_FOUND;
    if (node->tag == T_ExprColumn && of_query(static_cast<ExprAttr*>(node), query)) return GROUP_FOUND;
    return GROUP_GO_ON;
}

int8_t expr_not_in_group(Expr* node, Query* query) {
    if (!node) return GROUP_ACCEPT;
    if (is_aggr(node) && qry_expr_relevancy(query, aggr_arg(node)) < 2) return GROUP_ACCEPT;
    if (is_grouping(node) || group_key_no(query->group_keys, node) >= 0) return GROUP_ACCEPT;
    if (node->tag == T_ExprSubLink) {
        foreach (cell, sublink_columns(static_cast<ExprSubLink*>(node), query))
            if (group_key_no(query->group_keys, static_cast<Expr*>(lfirst(cell))) < 0) return GROUP_FOUND;
        return GROUP_ACCEPT;
    }
    if (node->tag == T_ExprColumn) return GROUP_FOUND;
    return GROUP_GO_ON;
}

int8_t is_illegal_having(Expr* node, Query* query) {
    if (!node || group_key_no(query->group_keys, node) >= 0) return GROUP_ACCEPT;
    if (is_aggr(node) && qry_expr_relevancy(query, aggr_arg(node)) < 2) return GROUP_ACCEPT;
    if (node->tag == T_ExprColumn && qry_expr_relevancy(query, node) <= 1)
        om_raise(ERR_LVL_ERROR, ERR_HAV_EXPR_CHECK, get_detail_expr_name(node));
    return GROUP_GO_ON;
}

int8_t contain_pseudo_field(Expr* node, Query*) {
    return node && node->tag == T_ExprLtreeCol ? GROUP_FOUND : GROUP_GO_ON;
}

// traver_expr callback (query: Query*, out: List**): each column of the query once.
static int8_t pick_qry_expr_fields(Expr* node, void* query, void* out) {
    if (node && node->tag == T_ExprColumn && of_query(static_cast<ExprAttr*>(node), static_cast<Query*>(query))) {
        auto** list = static_cast<List**>(out);
        if (!member(node, *list)) *list = lappend(*list, node);
    }
    return 1;
}
