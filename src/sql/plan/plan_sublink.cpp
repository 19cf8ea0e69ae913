// plan_sublink.cpp: a sub-link compiled into a SubLk over its own planned sub-query: the
// evaluation mode by kind and operator code, and the correlated forms (per evaluation,
// probing by correlation keys, remembering EXISTS keys). Design: sql/DESIGN-planning.md "Planning".
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/subquery/sub_lk.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "exec/expr/make_eval.h"
#include "exec/wire/plan_wire.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_expr.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/plan/plan_int.h"
#include "sql/rewrite/query_rewrite.h"

#include <algorithm>
#include <vector>

int sublink_eval_mode(int k, int r) {
    if (k == SUBLK_MATCH) return LKMODE_HASH;
    if (k == SUBLK_COMPARE) return LKMODE_ONE_ROW;
    switch (r) {
    case ROP_EQ: return k == SUBLK_ANY ? LKMODE_HASH : k == SUBLK_ALL ? LKMODE_ALL_EQ : LKMODE_PLAIN;
    case ROP_GT:
    case ROP_GE: return k == SUBLK_ANY ? LKMODE_MIN : k == SUBLK_ALL ? LKMODE_MAX : LKMODE_PLAIN;
    case ROP_LT:
    case ROP_LE: return k == SUBLK_ANY ? LKMODE_MAX : k == SUBLK_ALL ? LKMODE_MIN : LKMODE_PLAIN;
    default: return k == SUBLK_ANY ? LKMODE_ANY_NE : k == SUBLK_ALL ? LKMODE_HASH : LKMODE_PLAIN;
    }
}

namespace {

// The sub-query's targets as Evals over its root's row: all of them, or the visible ones.
Eval** target_evals(MemCtx* ctx, Query* sub, bool visible_only, int* n) {
    List* ts = nullptr;
    foreach (c, sub->targets) {
        Expr* t = static_cast<Expr*>(lfirst(c));
        if (visible_only && (t->flags & int32_t(TARGET_HIDDEN))) continue;
        ts = lappend(ts, t);
    }
    return plan_expr_list(ctx, ts, n);
}

// Compiled expressions with their types' comparators.
Eval** compiled_with_cmps(MemCtx* ctx, List* exprs, SortCmpFn** cmps, int* n) {
    Eval** ev = plan_expr_list(ctx, exprs, n);
    *cmps = static_cast<SortCmpFn*>(plan_alloc(ctx, sizeof(SortCmpFn) * size_t(*n ? *n : 1)));
    int i = 0;
    foreach (c, exprs) {
        Expr* e = static_cast<Expr*>(lfirst(c));
        (*cmps)[i++] = e && e->type ? e->type->cmp : nullptr;
    }
    return ev;
}

int32_t* positions(MemCtx* ctx, ExprSubLink* s, int n) {
    int32_t* p = static_cast<int32_t*>(plan_alloc(ctx, sizeof(int32_t) * size_t(n ? n : 1)));
    for (int i = 0; i < n; i++)
        p[i] = s->target_map && s->target_count > 0 && i < s->target_count ? s->target_map[i] : i;
    return p;
}

// A sub-query planned before (the listed sub-link's, when a renamed copy is compiled at
// another level) keeps its grouping keys, ordering and outputs cached as reads of that
// plan's operators; planned afresh, each is compiled again over the new plan's rows, or a
// grouping key would read the old grouping's output, which the new plan never fills. So
// are the sub-query's own sub-links: compiled for the earlier plan, a correlated one reads
// that plan's rows, which the new plan never moves (it read the last row's NULLs). A
// column is read anew by the scan that produces it. The FROM sub-queries, joins and set
// operations below it (a set operation's inputs included) are built once per plan
// (`rel->scan`): kept, the new plan would run the earlier plan's operators, whose
// correlated branch reads the earlier plan's row. They are built again, each query below
// is forgotten the same way, and so are the reads of their columns, which name the
// earlier operator (a set operation's columns are read at their position, never by a scan).
void forget_earlier_plan(Query* sub) {
    if (!sub->from_op) return;
    auto forget = [](Expr* e) {
        if (e && e->tag != T_ExprColumn) e->cached_eval = nullptr;
    };
    // explicit stacks: the nesting of FROM items is the user's to choose
    std::vector<Query*> todo{sub}, seen;
    std::vector<Relation*> rels, rebuilt;
    while (!todo.empty()) {
        Query* q = todo.back();
        todo.pop_back();
        seen.push_back(q);
        foreach (c, q->group_keys) forget(static_cast<Expr*>(lfirst(c)));
        foreach (c, q->order_items) forget(static_cast<SortKey*>(lfirst(c))->expr);
        foreach (c, q->targets) forget(static_cast<Expr*>(lfirst(c)));
        foreach (c, q->export_cols) forget(static_cast<Expr*>(lfirst(c)));
        foreach (c, q->sublinks) forget(static_cast<Expr*>(lfirst(c)));
        foreach (c, q->pulled_sublinks) forget(static_cast<Expr*>(lfirst(c)));
        if (q->setop) rels.push_back(q->setop);
        foreach (c, q->from_list) rels.push_back(static_cast<Relation*>(lfirst(c)));
        while (!rels.empty()) {
            Relation* r = rels.back();
            rels.pop_back();
            if (!r) continue;
            if (r->tag == T_RSetOp) {
                auto* s = reinterpret_cast<RSetOp*>(r);
                rels.push_back(s->left_input);
                rels.push_back(s->right_input);
            } else if (r->tag == T_RSubJoin) {
                auto* j = reinterpret_cast<RSubJoin*>(r);
                rels.push_back(j->left);
                rels.push_back(j->right);
            } else if (r->tag == T_RSubQry) {
                // a WITH item keeps its stored rows: it is planned once for the statement
                auto* s = reinterpret_cast<RSubQry*>(r);
                if (s->with_qry) continue;
                if (s->query && s->query->from_op) todo.push_back(s->query);
            } else {
                continue;
            }
            if (!r->scan) continue;
            r->scan = nullptr;
            rebuilt.push_back(r);
        }
    }
    if (rebuilt.empty()) return;
    auto forget_read = [&rebuilt](Expr* e) {
        if (!e || e->tag != T_ExprColumn) return;
        Relation* r = static_cast<ExprAttr*>(e)->rel;
        if (std::find(rebuilt.begin(), rebuilt.end(), r) != rebuilt.end()) e->cached_eval = nullptr;
    };
    for (Query* q : seen) {
        foreach (c, q->columns) forget_read(static_cast<Expr*>(lfirst(c)));
        foreach (c, q->targets) forget_read(static_cast<Expr*>(lfirst(c)));
        foreach (c, q->export_cols) forget_read(static_cast<Expr*>(lfirst(c)));
    }
}

}  // namespace

namespace {
// read through plan_untravelled_links(): an extern thread_local read across files came
// back as a null address under the sanitizer build
thread_local uint32_t untravelled_links = 0;
}  // namespace

uint32_t plan_untravelled_links() { return untravelled_links; }

namespace {
Eval* plan_sublink_lk(MemCtx* ctx, ExprSubLink* s);
}

// A sub-link computed once where its expression is written (uncorrelated, no left-hand
// values) runs its plan here, whatever it holds: what its planning counted stays its own.
Eval* plan_sublink(MemCtx* ctx, ExprSubLink* s) {
    const uint32_t before = untravelled_links;
    auto* lk = static_cast<SubLk*>(plan_sublink_lk(ctx, s));
    if (!lk->correlated && lk->left_num == 0) untravelled_links = before;
    else if (!plan_wire_sendable(lk->plan)) untravelled_links++;
    return lk;
}

namespace {
Eval* plan_sublink_lk(MemCtx* ctx, ExprSubLink* s) {
    Query* sub = s->subquery;
    Query* home = sub->parent;
    // A sub-query the path driver reached (its path made) was pulled up there; one it never
    // reached (in a VALUES row, a procedural expression) is pulled up here, once: its path,
    // made below, stays with it. Without this its IN and EXISTS stay row-by-row filters and
    // its FROM sub-queries stay apart, so no semi-join or index join over its tables is tried.
    if (!sub->path) {
        pullup_subqry(sub, 1);
        pullup_sublinks(sub);
    }
    Thd* thd = _curr_thd;
    thd->plan_step = uint16_t(thd->plan_step + 10);
    int cls = check_above_depend(sub, home);
    forget_earlier_plan(sub);
    int k = s->kind, r = s->op_code;
    int nl = 0, nt = 0;
    SortCmpFn* cmps = nullptr;
    SubLk* lk = nullptr;
    if (cls == 1) {
        sub->parallel = 1;
        Scan* root = path_and_plan(ctx, sub, true);
        Eval** outs = target_evals(ctx, sub, false, &nt);
        Eval** lefts = compiled_with_cmps(ctx, s->left_exprs, &cmps, &nl);
        bool keyed = s->outer_keys != nullptr;
        lk = make_sublink(ctx, k, r, lefts, outs, cmps, nl, nt, root, true, s->row_opt,
                          keyed ? LKMODE_PROBE : LKMODE_PLAIN);
        if (keyed) {
            // the sub-query's rows are kept by their correlation keys; its columns read the
            // matched row while the probe's residual condition is compiled, and then read
            // the sub-query's own rows again: a renamed copy of the sub-link compiled later
            // (the same sub-query at another level) plans it afresh
            int nts = length(sub->targets), i = 0;
            Eval** before = static_cast<Eval**>(plan_alloc(ctx, sizeof(Eval*) * size_t(nts ? nts : 1)));
            foreach (c, sub->targets) {
                before[i] = static_cast<Expr*>(lfirst(c))->cached_eval;
                static_cast<Expr*>(lfirst(c))->cached_eval = make_sublk_ref(ctx, lk, i);
                i++;
            }
            // a scalar sub-link has no left values but one result column, moved by the rewrite
            lk->positions = positions(ctx, s, nl > 0 ? nl : 1);
            if (s->extra_cond) lk->residual = plan_expr(ctx, s->extra_cond);
            i = 0;
            foreach (c, sub->targets) static_cast<Expr*>(lfirst(c))->cached_eval = before[i++];
            SortCmpFn* kc = nullptr;
            int nk = 0;
            lk->key_exprs = compiled_with_cmps(ctx, s->outer_keys, &kc, &nk);
            lk->key_cmps = kc;
            lk->key_num = nk;
            lk->count_zero = s->count_agg != 0;
        }
    } else {
        sub->parallel = cls == 0 ? (home ? home->parallel : 1) : 1;
        Scan* root = path_and_plan(ctx, sub, true);
        Eval** outs = target_evals(ctx, sub, true, &nt);
        Eval** lefts = compiled_with_cmps(ctx, s->left_exprs, &cmps, &nl);
        int mode = cls == 0 ? sublink_eval_mode(k, r) : LKMODE_PLAIN;
        lk = make_sublink(ctx, k, r, lefts, outs, cmps, nl, nt, root, cls != 0, s->row_opt, mode);
        if (mode == LKMODE_HASH) {
            lk->key_num = nl;
            lk->key_cmps = cmps;
        }
        if (cls == 2 && k == SUBLK_EXISTS && s->outer_refs) {
            SortCmpFn* kc = nullptr;
            int nk = 0;
            lk->key_exprs = compiled_with_cmps(ctx, s->outer_refs, &kc, &nk);
            lk->key_cmps = kc;
            lk->key_num = nk;
            lk->mode = LKMODE_MEMO;
        }
        lk->count_zero = s->count_agg != 0;
    }
    return lk;
}
}  // namespace
