// plan_window.cpp: window-function planning: the functions grouped by identical PARTITION BY
// and ORDER BY, each group's sort keys and arguments, the frame bounds with the comparators
// of a RANGE key against a bound of another type, and the values that pass through the
// Window operator to the targets. Design: sql/DESIGN-planning.md "Planning".
#include "core/base/memctx.h"
#include "exec/window/window.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "exec/expr/make_eval.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_expr.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/plan/plan_int.h"
#include "sql/rewrite/query_rewrite.h"
#include "storage/sort/sort.h"
#include "types/datetime/date_types.h"
#include "types/scalar/numeric.h"
#include "types/scalar/real.h"

RawCmpFn const window_range_cmps[9] = {nullptr,
                                       w_date_cmp_datetime_op,
                                       w_int_cmp_int_op,
                                       w_doule_cmp_float_op,
                                       w_doule_cmp_int_op,
                                       w_numeric_cmp_int_op,
                                       w_int_cmp_numeric_op,
                                       w_numeric_cmp_r_op,
                                       w_r_cmp_numeric_op};

namespace {

// [key type][bound type] -> index into window_range_cmps; 0: none.
constexpr int N_TYPES = 15;
struct RangeTable {
    uint8_t idx[N_TYPES][N_TYPES] = {};
    constexpr RangeTable() {
        auto is_int = [](int t) { return t >= TYPE_I1 && t <= TYPE_I8; };
        auto is_real = [](int t) { return t == TYPE_R4 || t == TYPE_R8; };
        auto is_time = [](int t) { return t == TYPE_DATE || t == TYPE_DT || t == TYPE_DTZ; };
        for (int k = 0; k < N_TYPES; k++)
            for (int b = 0; b < N_TYPES; b++) {
                uint8_t v = 0;
                if (is_int(k) && is_int(b) && k != b) v = 2;
                else if (is_int(k) && b == TYPE_NUM) v = 6;
                else if (k == TYPE_NUM && is_int(b)) v = 5;
                else if (k == TYPE_NUM && is_real(b)) v = 7;
                else if (is_real(k) && is_int(b)) v = 4;
                else if (is_real(k) && b == TYPE_NUM) v = 8;
                else if (is_real(k) && is_real(b) && k != b) v = 3;
                else if (is_time(k) && is_time(b) && k != b) v = 1;
                idx[k][b] = v;
            }
    }
};
constexpr RangeTable RANGE_TABLE;

TypeID type_of(const Expr* e) { return e && e->type ? e->type->type_id : TYPE_NULL; }

bool same_window(const ExprWindow* a, const ExprWindow* b) {
    if (length(a->partition) != length(b->partition) || length(a->order) != length(b->order)) return false;
    for (List *x = a->partition, *y = b->partition; x; x = lnext(x), y = lnext(y))
        if (lfirst(x) != lfirst(y)) return false;
    for (List *x = a->order, *y = b->order; x; x = lnext(x), y = lnext(y)) {
        SortKey* p = static_cast<SortKey*>(lfirst(x));
        SortKey* r = static_cast<SortKey*>(lfirst(y));
        if (p->expr != r->expr || p->direction != r->direction) return false;
    }
    return true;
}

// A LEAD or LAG default as the function keeps it: a copy the plan owns.
OMVar default_value(MemCtx* ctx, Expr* d) {
    OMVar v{};
    if (d && d->tag == T_ExprConst) v = make_const_node(ctx, &static_cast<ExprConst*>(d)->value, type_of(d))->value;
    return v;
}

// The columns of query q that sub-link e's sub-query reads and that an operator below
// the window computes, onto the list `out` (once each).
int8_t pick_sublink_refs(Expr* e, void* out, void* query) {
    if (e->tag != T_ExprSubLink || !static_cast<ExprSubLink*>(e)->subquery) return 1;
    auto* q = static_cast<Query*>(query);
    auto** list = static_cast<List**>(out);
    foreach (c, pick_above_expr_list(static_cast<ExprSubLink*>(e)->subquery, q)) {
        auto* col = static_cast<Expr*>(lfirst(c));
        Query* home = col->tag == T_ExprColumn ? static_cast<ExprAttr*>(col)->home : nullptr;
        if (col->cached_eval && (home == q || home == q->scope) && !member(col, *list)) *list = lappend(*list, col);
    }
    return 1;
}

}  // namespace

int window_range_cmp_index(TypeID key, TypeID bound) {
    if (key < 0 || key >= N_TYPES || bound < 0 || bound >= N_TYPES) return 0;
    return RANGE_TABLE.idx[key][bound];
}

Window* plan_window(MemCtx* ctx, Query* q, Scan* child, uint16_t& step, uint8_t in_slot) {
    // groups in order of creation, functions in list order
    List* groups = nullptr;  // each a List of ExprWindow
    foreach (c, q->window_funcs) {
        ExprWindow* w = static_cast<ExprWindow*>(lfirst(c));
        List* home = nullptr;
        for (List* g = groups; g && !home; g = lnext(g))
            if (same_window(static_cast<ExprWindow*>(lfirst(static_cast<List*>(lfirst(g)))), w))
                home = static_cast<List*>(lfirst(g));
        if (home) lappend(home, w);
        else groups = lappend(groups, lappend(nullptr, w));
    }
    int n_grp = length(groups);
    WindGrp* grps = static_cast<WindGrp*>(plan_alloc(ctx, sizeof(WindGrp) * size_t(n_grp)));
    void* at = plan_alloc(ctx, sizeof(Window));
    Window* win = new (at) Window(child, 0, nullptr, n_grp, grps, 0, nullptr, ++step, in_slot);
    int out_col = 0;
    int gi = 0;
    foreach (gc, groups) {
        List* funs = static_cast<List*>(lfirst(gc));
        ExprWindow* w0 = static_cast<ExprWindow*>(lfirst(funs));
        WindGrp* g = &grps[gi++];
        int P = length(w0->partition), O = length(w0->order), F = length(funs);
        g->exprs = static_cast<Eval**>(plan_alloc(ctx, sizeof(Eval*) * size_t(P + O + F)));
        g->funs = static_cast<WindFun*>(plan_alloc(ctx, sizeof(WindFun) * size_t(F)));
        g->n_fun = F;
        g->n_part = P;
        g->n_sort = P + O;
        CmpItem** tail = &g->items;
        int e = 0;
        foreach (c, w0->partition) {
            Expr* p = static_cast<Expr*>(lfirst(c));
            g->exprs[e] = plan_expr(ctx, p);
            *tail = new_cmp_item(ctx, e + 1, 1, p->type ? p->type->cmp : nullptr, false);
            tail = &(*tail)->next;
            e++;
        }
        CmpItem* first_order = nullptr;
        foreach (c, w0->order) {
            SortKey* sk = static_cast<SortKey*>(lfirst(c));
            g->exprs[e] = plan_expr(ctx, sk->expr);
            RawCmpFn cmp = sk->expr->type ? sk->expr->type->cmp : nullptr;
            *tail = new_cmp_item(ctx, e + 1, sk->direction, cmp, sk->nulls_first);
            (*tail)->range_cmp = cmp;
            if (!first_order) first_order = *tail;
            tail = &(*tail)->next;
            e++;
        }
        SortKey* first_key = O ? static_cast<SortKey*>(lfirst(w0->order)) : nullptr;
        int fi = 0;
        foreach (c, funs) {
            ExprWindow* w = static_cast<ExprWindow*>(lfirst(c));
            WindFun* f = &g->funs[fi++];
            foreach (x, w->extra_args)
                f->const_args = mc_lappend(ctx ? ctx : g_mem, f->const_args, plan_expr(ctx, static_cast<Expr*>(lfirst(x))));
            f->start_off = w->frame_start;
            f->end_off = w->frame_end;
            f->peer_ext = w->peer;
            f->n_buckets = w->buckets;
            f->frame_flags = int32_t(w->frame_flags);
            if (w->arg) {
                g->exprs[e] = plan_expr(ctx, w->arg);
                f->arg_col = ++e;
            }
            if (O) {
                Eval* sb = plan_expr(ctx, w->frame_start_expr);
                Eval* eb = plan_expr(ctx, w->frame_end_expr);
                Expr* bound = w->frame_start_expr ? w->frame_start_expr : w->frame_end_expr;
                TypeID kt = type_of(first_key->expr), bt = bound ? type_of(bound) : TYPE_NULL;
                if (bound && kt != bt && kt <= 14 && bt <= 14) {
                    int idx = window_range_cmp_index(kt, bt);
                    if (idx)
                        for (CmpItem* k = first_order; k; k = k->next) k->range_cmp = window_range_cmps[idx];
                }
                // a descending RANGE frame searches its bounds from the other end
                if ((w->frame_flags & WFRAME_RANGE) && first_key->direction == -1) {
                    Eval* t = sb;
                    sb = eb;
                    eb = t;
                }
                f->start_expr = sb;
                f->end_expr = eb;
            }
            f->first_order_col = P + 1;
            f->kind = w->func_kind;
            f->aggr_no = w->aggr_no;
            f->row_dist = w->offset;
            f->def_value = default_value(ctx, w->default_expr);
            f->distinct = w->distinct;
            w->cached_eval = make_scan_data(ctx, win, out_col++, type_of(w));
        }
        g->n_expr = e;
    }
    // values computed below the window that the targets or the ORDER BY above it still
    // read pass through it: the window reorders its rows, so the operator below no longer
    // holds the row being read
    List* pass = nullptr;
    foreach (c, q->targets) traver_expr(static_cast<Expr*>(lfirst(c)), pick_tag_expr, &pass, q);
    foreach (c, q->order_items) traver_expr(static_cast<SortKey*>(lfirst(c))->expr, pick_tag_expr, &pass, q);
    // so do this query's columns that a correlated sub-query there reads wherever the
    // rewrite left them (its scan's restriction, a join condition): else the sub-query,
    // run above the window, reads the row below it and finds no match
    foreach (c, q->targets) traver_expr(static_cast<Expr*>(lfirst(c)), pick_sublink_refs, &pass, q);
    foreach (c, q->order_items) traver_expr(static_cast<SortKey*>(lfirst(c))->expr, pick_sublink_refs, &pass, q);
    int n_pass = length(pass);
    Eval** pass_exprs = static_cast<Eval**>(plan_alloc(ctx, sizeof(Eval*) * size_t(n_pass)));
    int pi = 0;
    foreach (c, pass) {
        Expr* v = static_cast<Expr*>(lfirst(c));
        pass_exprs[pi++] = plan_expr(ctx, v);
        v->cached_eval = make_scan_data(ctx, win, out_col++, type_of(v));
    }
    win->pass_num = n_pass;
    win->pass_exprs = pass_exprs;
    win->col_num = out_col;
    win->targets = static_cast<Eval**>(plan_alloc(ctx, sizeof(Eval*) * size_t(out_col)));
    return win;
}
