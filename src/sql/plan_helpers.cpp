// plan_helpers.cpp: the columns an expression reads (pick_expr_fields) and the base
// column under a join or sub-query column (get_under_attr).
#include "sql/plan_helpers.h"

#include "nodes/list.h"
#include "nodes/query.h"
#include "nodes/tree_depth.h"

int8_t pick_expr_fields(Expr* e, void* query, void* out) {
    if (e && e->tag == T_ExprColumn) {
        auto* a = static_cast<ExprAttr*>(e);
        auto** list = static_cast<List**>(out);
        Query* q = static_cast<Query*>(query);
        bool mine = !a->home || a->home == q || (q && a->home == q->scope);
        if (mine && !member(a, *list)) *list = lappend(*list, a);
    }
    return 1;
}

Expr* get_under_attr(Relation* rel, int column) {
    // each step goes one relation down; the bound keeps a damaged tree from looping
    for (int depth = 0; rel; depth++) {
        if (depth >= MAX_TREE_DEPTH) tree_depth_exceeded("get_under_attr");
        Expr* u = nullptr;
        if (rel->tag == T_RSubJoin) {
            if (column < 0 || column >= rel->col_count || !rel->columns[column]) return nullptr;
            u = rel->columns[column]->expr;
        } else if (rel->tag == T_RSubQry) {
            Query* q = reinterpret_cast<RSubQry*>(rel)->query;
            u = q && column >= 0 ? static_cast<Expr*>(nth(column, q->targets)) : nullptr;
        } else {
            return nullptr;
        }
        if (!u || u->tag != T_ExprColumn) return nullptr;
        auto* a = static_cast<ExprAttr*>(u);
        if (a->rel && a->rel->tag == T_RTable) return u;
        rel = a->rel;
        column = a->field_no;
    }
    return nullptr;
}
