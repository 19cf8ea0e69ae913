// plan_level_tree.cpp: CONNECT BY planning: the columns the hierarchy keeps per row, the
// parent and child keys from the equalities with PRIOR, the pseudo-columns and the sibling
// order, for the LevelTree operator. A kept column i is column 6 + i of the hierarchy row;
// PRIOR reads it in the parent row. Design: sql/DESIGN-planning.md "Planning".
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/hierarchy/level_tree.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "exec/expr/make_eval.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_expr.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/plan/plan_int.h"
#include "storage/sort/sort.h"

// Turns a CONNECT BY query into one LevelTree operator. Expressions are first gathered into lists,
// then compiled in a strict order, because what a column reads depends on the cached_eval its node
// holds at that moment: first the child scan's row, then the parent row for the operands of PRIOR,
// then the current hierarchy row for child keys, conditions and exports. Last, the exported nodes
// are pointed at the operator's output, which is what the clauses planned above it read.
static bool expr_contain_prior(Expr* e);

// Walk callbacks of the hierarchy planning (traver_expr: continue unless said otherwise).
static int8_t pick_pseudo_fields(Expr* e, void*, void* list) {
    List** out = static_cast<List**>(list);
    if (e->tag == T_ExprLtreeCol && !member(e, *out)) *out = lappend(*out, e);
    return 1;
}

static int8_t pick_prior_exprs(Expr* e, void*, void* list) {
    List** out = static_cast<List**>(list);
    if (e->tag == T_ExprPrior && !member(e, *out)) *out = lappend(*out, e);
    return 1;
}

static int8_t pick_export_fields(Expr* e, void* q, void* list) {
    List** out = static_cast<List**>(list);
    // A pseudo-column or PRIOR is exported whole. Returning 0 keeps the walk out of its operand,
    // so a column under PRIOR is not exported in its own right.
    if (e->tag == T_ExprLtreeCol || e->tag == T_ExprPrior) {
        *out = lappend(*out, e);
        return 0;
    }
    if (e->tag == T_ExprColumn) {
        ExprAttr* a = static_cast<ExprAttr*>(e);
        Query* qq = static_cast<Query*>(q);
        // A column whose home is some other query is not a value of this query's rows, so it is
        // left out.
        bool mine = !a->home || a->home == qq || (qq && a->home == qq->scope);
        if (mine && !member(a, *out)) *out = lappend(*out, a);
    }
    return 1;
}

namespace {

int8_t find_prior(Expr* e, void*, void*) { return e->tag == T_ExprPrior ? 1 : int8_t(0x81); }

struct KeyLists {
    List** prior;
    List** child;
};

// Collects one key pair per usable equality. PRIOR id = parent_id adds PRIOR id to the prior list
// and parent_id to the child list, whichever side PRIOR is on. Both lists grow together, so entry
// i of one belongs to entry i of the other.
int8_t pick_key(Expr* e, void* p, void*) {
    if (e->tag != T_ExprOp) return 1;
    ExprOp* o = static_cast<ExprOp*>(e);
    if (!o->op || strcmp(o->op, "=") != 0 || !o->left || !o->right) return 1;
    bool l = expr_contain_prior(o->left), r = expr_contain_prior(o->right);
    // PRIOR on both sides or on neither does not link a parent to a child, so such an equality
    // gives no key.
    if (l == r) return 1;
    KeyLists* k = static_cast<KeyLists*>(p);
    *k->prior = lappend(*k->prior, l ? o->left : o->right);
    *k->child = lappend(*k->child, l ? o->right : o->left);
    return 1;
}

// The walks of step one over an expression: the export list, the kept columns, the
// pseudo-columns and the PRIOR expressions, as asked.
struct Collect {
    Query* q;
    List* exports = nullptr;
    List* kept = nullptr;
    List* pseudo = nullptr;
    List* priors = nullptr;
    // Accepts null, so callers can pass clauses the query does not have.
    void walk(Expr* e, bool exp, bool keep, bool pse, bool pri) {
        if (!e) return;
        if (exp) traver_expr(e, pick_export_fields, q, &exports);
        if (keep) traver_expr(e, pick_expr_fields, q, &kept);
        if (pse) traver_expr(e, pick_pseudo_fields, q, &pseudo);
        if (pri) traver_expr(e, pick_prior_exprs, q, &priors);
    }
};

TypeID type_of(const Expr* e) { return e && e->type ? e->type->type_id : TYPE_NULL; }

}  // namespace

static bool expr_contain_prior(Expr* e) { return e && traver_check_expr(e, find_prior, nullptr, nullptr) == 1; }

// The parent and child keys of a CONNECT BY condition: every "=" with PRIOR on one side.
static void pick_connect_by_key(Expr* cond, List** prior_keys, List** child_keys) {
    KeyLists k{prior_keys, child_keys};
    if (cond) traver_expr(cond, pick_key, &k, nullptr);
}

LevelTree* plan_level_tree(MemCtx* ctx, Query* q, Scan* child, uint16_t& step, uint8_t in_slot) {
    Collect c{q};
    foreach (t, q->targets) c.walk(static_cast<Expr*>(lfirst(t)), true, true, true, true);
    foreach (t, q->group_keys) c.walk(static_cast<Expr*>(lfirst(t)), true, true, true, true);
    foreach (t, q->order_items) c.walk(static_cast<SortKey*>(lfirst(t))->expr, true, true, true, true);
    foreach (t, q->aggrs) c.walk(static_cast<AggrItem*>(lfirst(t))->arg, true, true, true, true);
    foreach (t, q->returning) c.walk(static_cast<Expr*>(lfirst(t)), true, true, true, true);
    // The three conditions are evaluated inside the operator, not above it, so they export
    // nothing.
    c.walk(q->connect_by, false, true, true, true);
    c.walk(q->start_with, false, true, false, false);
    c.walk(q->keep_cond, false, true, true, true);
    // CONNECT_BY_ROOT and SYS_CONNECT_BY_PATH read their column from the kept ones
    foreach (t, c.pseudo) {
        ExprTreePseudo* p = static_cast<ExprTreePseudo*>(lfirst(t));
        // The list must be complete before it is compiled below: a column's place in it fixes its
        // number in the hierarchy row.
        if ((p->pseudo_kind == 5 || p->pseudo_kind == 6) && p->arg && !member(p->arg, c.kept))
            c.kept = lappend(c.kept, p->arg);
    }
    List* prior_keys = nullptr;
    List* child_keys = nullptr;
    pick_connect_by_key(q->connect_by, &prior_keys, &child_keys);
    // At least one equality key is required: a condition of LEVEL <= 10 alone raises here.
    if (!prior_keys) om_raise2(ERR_LVL_ERROR, ERR_BAD_CONNECT_BY);

    int n_kept = 0;
    // The kept columns and START WITH are compiled while their nodes still read the child scan's
    // row. After the loops below they would read the hierarchy row instead.
    Eval** kept = plan_expr_list(ctx, c.kept, &n_kept);
    Eval* start = plan_expr(ctx, q->start_with);
    int i = 0;
    foreach (t, c.kept) {
        Expr* k = static_cast<Expr*>(lfirst(t));
        // For the moment each kept column means its value in the parent row; the third one (i = 2)
        // is column 8.
        k->cached_eval = make_prior_col(ctx, LTREE_HEAD_COLS + i++, type_of(k));
    }
    foreach (t, c.priors) {
        ExprUnary* p = static_cast<ExprUnary*>(lfirst(t));
        // The PRIOR node stores its compiled operand, so it goes on reading the parent row after
        // the columns are switched back below.
        p->cached_eval = plan_expr(ctx, p->operand);
    }
    i = 0;
    foreach (t, c.kept) {
        Expr* k = static_cast<Expr*>(lfirst(t));
        // Same list and same numbering as the loop above, but now read from the current row.
        // Everything compiled from here on sees a plain column this way.
        k->cached_eval = make_ltree_col(ctx, LTREE_HEAD_COLS + i++, type_of(k));
    }
    int n_keys = 0;
    Eval** parents = plan_expr_list(ctx, prior_keys, &n_keys);
    // No count is taken, since the child list is as long as the prior list.
    Eval** childs = plan_expr_list(ctx, child_keys, nullptr);
    foreach (t, c.pseudo) {
        ExprTreePseudo* p = static_cast<ExprTreePseudo*>(lfirst(t));
        // Kinds 1 to 4 are the head column of the same number, so kind 2 reads column 2. The
        // others work on the kept column of their argument: one at place 1 in the list is column
        // 7.
        if (p->pseudo_kind >= 1 && p->pseudo_kind <= 4) {
            p->cached_eval = make_ltree_col(ctx, p->pseudo_kind, TYPE_I4);
        } else {
            int col = LTREE_HEAD_COLS + member_no(p->arg, c.kept);
            p->cached_eval = p->pseudo_kind == 5
                                 ? static_cast<Eval*>(make_connect_by_root(ctx, col, type_of(p->arg)))
                                 : static_cast<Eval*>(make_connect_by_path(
                                       ctx, col, p->separator ? &p->separator->value : nullptr));
        }
        p->cached_eval->type = type_of(p);
    }
    // The conditions and exports may hold PRIOR and pseudo-columns, so they are compiled only once
    // all of those have their cached evaluations.
    Eval* connect = plan_expr(ctx, q->connect_by);
    Eval* keep = plan_expr(ctx, q->keep_cond);
    int n_exp = 0;
    Eval** exports = plan_expr_list(ctx, c.exports, &n_exp);

    // ORDER SIBLINGS BY: the ORDER BY list behind its marking first item sorts each
    // parent's children; only kept columns are in the hierarchy rows to sort by
    CmpItem* sibs = nullptr;
    SortKey* first = q->order_items ? static_cast<SortKey*>(lfirst(q->order_items)) : nullptr;
    if (first && first->expr && first->expr->tag == T_ExprLtreeCol &&
        static_cast<ExprTreePseudo*>(first->expr)->pseudo_kind == 4) {
        CmpItem** tail = &sibs;
        // Starts at the second item: the first only marks the list and is no sort key. The chain
        // keeps the items' order, so the first real item decides before the next.
        for (List* cell = lnext(q->order_items); cell; cell = lnext(cell)) {
            SortKey* sk = static_cast<SortKey*>(lfirst(cell));
            int pos = member_no(sk->expr, c.kept);
            // An item that is not itself a kept column raises the same error as a type without a
            // comparator.
            if (pos < 0 || !sk->expr->type || !sk->expr->type->cmp)
                om_raise(ERR_LVL_ERROR, ERR_NO_COMP_FUNC,
                         sk->expr->type && sk->expr->type->name ? sk->expr->type->name : "");
            *tail = new_cmp_item(ctx, LTREE_HEAD_COLS + pos, sk->direction, sk->expr->type->cmp, sk->nulls_first);
            tail = &(*tail)->next;
        }
        // With the list cleared, plan_query_clauses puts no OrderBy on top, which would undo the
        // hierarchy's order.
        q->order_items = nullptr;
    }
    void* at = plan_alloc(ctx, sizeof(LevelTree));
    LevelTree* lt =
        sibs ? new (at) LevelTree(child, kept, n_kept, parents, childs, n_keys, connect, start, keep, sibs, exports, n_exp,
                                  q->nocycle != 0, ++step, in_slot)
             : new (at) LevelTree(child, kept, n_kept, parents, childs, n_keys, connect, start, keep, exports, n_exp,
                                  q->nocycle != 0, ++step, in_slot);
    i = 0;
    foreach (t, c.exports) {
        Expr* e = static_cast<Expr*>(lfirst(t));
        // Must stay last: it replaces the evaluations that the conditions, keys and exports were
        // compiled from. Export i becomes output column i of the operator, in the order
        // plan_expr_list was given.
        e->cached_eval = make_scan_data(ctx, lt, i++, type_of(e));
    }
    return lt;
}
