// plan_filter.cpp: the split of a scan's restriction into the part that runs inside the scan
// and the part that runs at the operator (its post-filter), and the columns a filter reads.
// Conjuncts are moved whole: a conjunct with one node that cannot run remotely goes local.
#include "sql/plan/plan_filter.h"

#include <initializer_list>

#include "exec/subquery/sub_lk.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/paths/path.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/query_rewrite.h"
#include "sql/rewrite/where_rewrite.h"
#include "types/registry.h"

// traver_check_expr callback (q: Query*, rel: RTable*): -1 to go on, 0 at a node that cannot
// run inside the scan: ROWNUM, a hierarchical pseudo-column, a column of another relation or
// of a large-object type, a stored routine, a built-in routine that depends on the session
// or the node, a correlated sub-link or one with left-hand operands.
static int8_t expr_can_remote_exec(Expr* e, void* query, void* table) {
    if (!e) return -1;
    auto* q = static_cast<Query*>(query);
    auto* rel = static_cast<Relation*>(table);
    switch (e->tag) {
    case T_ExprRownum:
    case T_ExprLtreeCol:
    case T_ExprSubLinkCol: return 0;
    case T_ExprColumn: {
        auto* a = static_cast<ExprAttr*>(e);
        if (a->rel != rel) return 0;
        if (a->type && a->type->is_lob) return 0;
        return -1;
    }
    case T_ExprConstructor: return static_cast<ExprConstructor*>(e)->proc ? 0 : -1;
    case T_ExprFunc: {
        auto* f = static_cast<ExprFunc*>(e);
        if (f->is_user) return 0;
        auto* m = static_cast<Method*>(f->routine);
        // the session's user, a random value, the node's id: only the calling node knows
        if (m && (m->option & MTHD_OPT_MARK_QUERY)) return 0;
        return -1;
    }
    case T_ExprSubLink: {
        auto* s = static_cast<ExprSubLink*>(e);
        // IN, ANY, ALL and comparisons take the scanned row's values as left operands
        if (s->left_exprs || s->kind == SUBLK_ALL || s->kind == SUBLK_ANY || s->kind == SUBLK_COMPARE ||
            s->kind == SUBLK_ROW || s->kind == SUBLK_MATCH)
            return 0;
        if (check_above_depend(s->subquery, q) != 0) return 0;
        return -1;
    }
    default: return -1;
    }
}

Expr* split_filter(Query* q, RTable* rel, Expr*& restriction) {
    Expr* r = restriction;
    if (!r) return nullptr;
    if (r->tag == T_ExprAnd) {
        auto* b = static_cast<ExprBool*>(r);
        Expr* left = b->left;
        Expr* right = b->right;
        Expr* out_left = split_filter(q, rel, left);
        Expr* out_right = split_filter(q, rel, right);
        if (!out_left && !out_right) return nullptr;  // the shared node stays as it is
        restriction = make_and_expr(left, right);
        return make_and_expr(out_left, out_right);
    }
    if (traver_check_expr(r, expr_can_remote_exec, q, rel) == -1) return nullptr;
    restriction = nullptr;
    return r;
}

int8_t pick_fields(Expr* e, void* table, void* out) {
    if (!e) return 1;
    auto** list = static_cast<List**>(out);
    auto* rel = static_cast<Relation*>(table);
    if (e->tag == T_ExprColumn) {
        auto* a = static_cast<ExprAttr*>(e);
        if (rel && rel->tag == T_RTable && a->rel == rel && !member(a, *list)) *list = lappend(*list, a);
    } else if (e->tag == T_ExprSubLink) {
        // a correlated sub-query reads the scanned row's columns inside its own conditions;
        // the outer references its pretreatment gathered also hold those of the inputs of
        // a set operation, whose conditions are gone into their own paths by now
        auto* l = static_cast<ExprSubLink*>(e);
        Query* s = l->subquery;
        if (s) {
            if (s->path) traver_expr(s->path->filter, pick_fields, table, out);
            traver_expr(s->where, pick_fields, table, out);
        }
        foreach (c, sublink_outer_refs(l)) traver_expr(static_cast<Expr*>(lfirst(c)), pick_fields, table, out);
        // the rest as the walk would go on into the sub-link, its WHERE not again: each
        // sub-link nested there would be visited twice, doubling with every level
        for (List* part : {l->left_exprs, l->outer_keys, s ? s->targets : nullptr})
            foreach (c, part) traver_expr(static_cast<Expr*>(lfirst(c)), pick_fields, table, out);
        if (s) traver_expr(s->having, pick_fields, table, out);
        traver_expr(l->extra_cond, pick_fields, table, out);
        return 0;
    }
    return 1;
}
