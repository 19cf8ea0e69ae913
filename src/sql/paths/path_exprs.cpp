// path_exprs.cpp: the path side of the planner's expression helpers: the export lists
// (the columns each path must deliver upward, each once in first-use order), membership
// of an expression in a path, and the reordering of a chosen path's conditions.
// Design: sql/paths/DESIGN-paths.md ("Access paths").
#include <initializer_list>

#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/paths/path.h"
#include "sql/paths/path_int.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/query_rewrite.h"

static void pick_qry_export_expr_list2(Query* s, Query* q, List** out);

namespace {

bool is_expr_node(const void* n) {
    int tag = n ? *static_cast<const int32_t*>(n) : 0;
    return tag_in(tag, T_FIRST_EXPR, T_LAST_EXPR);
}

void walk(Expr* e, Query* q, List** out) {
    if (e) traver_expr(e, pick_export_expr, q, out);
}

void walk_list(List* l, Query* q, List** out) {
    foreach (c, l)
        if (is_expr_node(lfirst(c))) walk(static_cast<Expr*>(lfirst(c)), q, out);
}

// The clauses of s that read columns, walked in the fixed order; item lists of
// aggregates only when with_items.
void walk_query(Query* s, Query* q, List** out, bool with_items) {
    walk_list(s->targets, q, out);
    foreach (c, s->join_conds) walk(static_cast<JoinCond*>(lfirst(c))->cond, q, out);
    walk_list(s->pulled_sublinks, q, out);
    walk(s->where, q, out);
    walk_list(s->group_keys, q, out);
    foreach (c, s->order_items) walk(static_cast<SortKey*>(lfirst(c))->expr, q, out);
    foreach (c, s->aggrs) {
        auto* a = static_cast<AggrItem*>(lfirst(c));
        walk(a->arg, q, out);
        if (with_items) walk_list(a->arg_items, q, out);
    }
    walk_list(s->returning, q, out);
    walk(s->connect_by, q, out);
    walk(s->start_with, q, out);
    walk(s->keep_cond, q, out);
}

bool mine(Query* home, Query* q) { return !home || home == q || (q && home == q->scope); }

}  // namespace

int8_t pick_export_expr(Expr* e, void* qv, void* outv) {
    auto* q = static_cast<Query*>(qv);
    auto** out = static_cast<List**>(outv);
    if (!e) return 1;
    if (e->tag == T_ExprColumn) {
        if (mine(static_cast<ExprAttr*>(e)->home, q) && !member(e, *out)) *out = lappend(*out, e);
    } else if (e->tag == T_ExprRownum) {
        if (mine(static_cast<ExprRownum*>(e)->query, q) && !member(e, *out)) *out = lappend(*out, e);
    } else if (e->tag == T_ExprSubLink) {
        auto* l = static_cast<ExprSubLink*>(e);
        Query* s = l->subquery;
        if (s) {
            if (s->path) walk(s->path->filter, q, out);
            walk(s->where, q, out);
            pick_qry_export_expr_list2(s, q, out);
        }
        // the outer references its pretreatment gathered: the conditions of a set
        // operation's inputs may have gone into their own paths by now
        foreach (c, sublink_outer_refs(l)) walk(static_cast<Expr*>(lfirst(c)), q, out);
        // The rest of the sub-link as the walk would go on into it, its WHERE left out:
        // walked again, every sub-link nested there would be visited twice, each of
        // those its own twice again, doubling the work with each level of nesting.
        walk_list(l->left_exprs, q, out);
        walk_list(l->outer_keys, q, out);
        if (s) {
            walk_list(s->targets, q, out);
            walk(s->having, q, out);
        }
        walk(l->extra_cond, q, out);
        return 0;
    }
    return 1;
}

List* pick_qry_export_expr_list(Query* q) {
    List* out = nullptr;
    walk_query(q, q, &out, true);
    return out;
}

void pick_qry_export_expr_list(Query* s, Query* q, List** out) { walk_query(s, q, out, false); }

static void pick_qry_export_expr_list2(Query* s, Query* q, List** out) {
    if (!member(q, s->outer_qrys)) return;
    foreach (c, s->from_list) {
        auto* r = static_cast<Relation*>(lfirst(c));
        if (r->tag == T_RSubQry) {
            if (Query* sub = static_cast<RSubQry*>(r)->query) pick_qry_export_expr_list(sub, q, out);
            continue;
        }
        Relation *a = nullptr, *b = nullptr;
        if (r->tag == T_RSubJoin) {
            a = static_cast<RSubJoin*>(r)->left;
            b = static_cast<RSubJoin*>(r)->right;
        } else if (r->tag == T_RSetOp) {
            a = static_cast<RSetOp*>(r)->left_input;
            b = static_cast<RSetOp*>(r)->right_input;
        }
        for (Relation* in : {a, b})
            if (in && in->tag == T_RSubQry && static_cast<RSubQry*>(in)->query)
                pick_qry_export_expr_list(static_cast<RSubQry*>(in)->query, q, out);
    }
}

void push_down_export_exprs(Relation* rel, List* exprs) {
    foreach (c, exprs) {
        auto* e = static_cast<Expr*>(lfirst(c));
        if (!e || e->tag != T_ExprColumn || static_cast<ExprAttr*>(e)->rel != rel) continue;
        if (!member(e, rel->export_list)) rel->export_list = lappend(rel->export_list, e);
    }
}

bool path_has_relation(Path* p, Relation* r, int depth) {
    while (p) {
        if (depth > 1000) return false;
        if (!r->rel_mask.empty() && !p->rels.overlaps(r->rel_mask) && p->tag != T_PathSubJoin) return false;
        switch (p->tag) {
        case T_PathTabScan: return static_cast<PathTabScan*>(p)->rel == r;
        case T_PathSubQry: return static_cast<PathSubQry*>(p)->rel == r;
        case T_PathWithScan: return static_cast<PathWithScan*>(p)->rel == r;
        case T_PathSubJoin: return static_cast<PathSubJoin*>(p)->rel == r;
        case T_PathNestJoin:
        case T_PathHashJoin:
        case T_PathIndexJoin: {
            auto* j = static_cast<PathJoin*>(p);
            if (path_has_relation(j->right, r, depth + 1)) return true;
            p = j->left;
            depth++;
            continue;
        }
        case T_PathHashLink:
        case T_PathIndexLink: p = static_cast<PathHashLink*>(p)->outer; continue;
        default: return false;
        }
    }
    return false;
}

bool is_path_expr(Path* p, Expr* e) {
    if (!p || !e) return false;
    if (e->tag == T_ExprConst || e->tag == T_ExprParam) return true;
    // the expression's one relation is found once; the tree is then searched for it
    Relation* r = get_depended_relation(e);
    return r && path_has_relation(p, r, 0);
}

int adjust_expr(Expr* e) {
    if (!e) return 0;
    switch (e->tag) {
    case T_ExprColumn:
    case T_ExprIsNull:
    case T_ExprIsNotNull: return 5;
    case T_ExprConst: return 1;
    case T_ExprParam: return 2;
    case T_ExprFunc: return static_cast<ExprFunc*>(e)->call_flags == 1 ? 500 : 30;
    case T_ExprOp: {
        // a chain's links in a loop (nodes/arith_chain.h)
        int score = 0;
        Expr* n = e;
        for (; n && n->tag == T_ExprOp; n = static_cast<ExprOp*>(n)->left)
            score += 5 + adjust_expr(static_cast<ExprOp*>(n)->right);
        return score + adjust_expr(n);
    }
    case T_ExprBetween: {
        ExprBetween* b = static_cast<ExprBetween*>(e);
        return adjust_expr(b->value) + adjust_expr(b->low) + adjust_expr(b->high) + 5;
    }
    case T_ExprNot: return 2 + adjust_expr(static_cast<ExprNot*>(e)->operand);
    case T_ExprMax:
    case T_ExprMin: {
        ExprMinMax* m = static_cast<ExprMinMax*>(e);
        return 4 + adjust_expr(m->left) + adjust_expr(m->right);
    }
    case T_ExprSubLink: return 1000;
    case T_ExprCase:
    case T_ExprNvl: return 100;
    case T_ExprCast: return 1 + adjust_expr(static_cast<ExprCast*>(e)->operand);
    case T_ExprPrior: return adjust_expr(static_cast<ExprUnary*>(e)->operand);
    case T_ExprAnd:
    case T_ExprOr: {
        // the executor tests the cheaper side first; a tie keeps the written order
        ExprBool* b = static_cast<ExprBool*>(e);
        int l = adjust_expr(b->left), r = adjust_expr(b->right);
        if (r < l) {
            Expr* t = b->left;
            b->left = b->right;
            b->right = t;
        }
        return l + r;
    }
    default: return 50;
    }
}

namespace {
// Puts the cheaper operand of every AND and OR first, so the executor tests it first.
Expr* reorder_conditions(Expr* e) {
    adjust_expr(e);
    return e;
}
}  // namespace

void adjust_path_expr(Path* p) {
    if (!p) return;
    switch (p->tag) {
    case T_PathTabScan: break;
    case T_PathNestJoin:
    case T_PathHashJoin:
    case T_PathIndexJoin:
        adjust_path_expr(static_cast<PathJoin*>(p)->right);
        adjust_path_expr(static_cast<PathJoin*>(p)->left);
        break;
    case T_PathSubJoin:
        p->join_cond = reorder_conditions(p->join_cond);
        p->filter = reorder_conditions(p->filter);
        adjust_path_expr(static_cast<PathSubJoin*>(p)->sub_path);
        return;
    case T_PathHashLink:
    case T_PathIndexLink: adjust_path_expr(static_cast<PathHashLink*>(p)->outer); return;
    default: return;
    }
    p->join_cond = reorder_conditions(p->join_cond);
    p->filter = reorder_conditions(p->filter);
}
