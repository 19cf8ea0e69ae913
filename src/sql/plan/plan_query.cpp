// plan_query.cpp: the operators a query's clauses stack on its FROM part, in a fixed order:
// ROWNUM source, CONNECT BY, grouping or aggregation with HAVING, windows, then ordering or
// DISTINCT. Each operator that outputs expressions sets their cached evaluations, so what is
// compiled above it reads its row. Design: sql/DESIGN-planning.md "Planning".
#include <math.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/group/aggr.h"
#include "exec/row_set/distinct.h"
#include "exec/group/hash_group.h"
#include "exec/hierarchy/level_tree.h"
#include "exec/order/order_by.h"
#include "exec/group/sort_group.h"
#include "exec/subquery/sub_qry.h"
#include "exec/scan/table_scans.h"
#include "exec/window/window.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze_group.h"
#include "exec/expr/make_eval.h"
#include "sql/paths/path.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_expr.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/plan/plan_int.h"
#include "sql/rewrite/query_rewrite.h"
#include "sql/rewrite/where_rewrite.h"
#include "storage/sort/sort.h"
#include "types/registry.h"

void* plan_alloc(MemCtx* ctx, size_t n) { return mc_alloc0(ctx ? ctx : g_mem, n < 8 ? 8 : n); }

CmpItem* new_cmp_item(MemCtx* ctx, int col, int dir, RawCmpFn cmp, bool nulls_first) {
    CmpItem* k = static_cast<CmpItem*>(plan_alloc(ctx, sizeof(CmpItem)));
    k->col = col;
    k->dir = dir;
    k->cmp = cmp;
    k->nulls_first = nulls_first;
    return k;
}

// Gives an operator the query's parallel degree.
static void set_degree(Scan* op, const Query* q) {
    if (op) op->degree = int16_t(q->parallel);
}

static int query_clause_flags(const Query* q) {
    int f = 0;
    if (q->uses_rownum) f |= QF_ROWNUM;
    if (q->connect_by) f |= QF_CONNECT_BY;
    if (q->aggrs) f |= QF_AGGR;
    if (q->group_keys) f |= QF_GROUP_BY;
    if (q->window_funcs) f |= QF_WINDOW;
    if (q->order_items) f |= QF_ORDER_BY;
    if (q->distinct) f |= QF_DISTINCT;
    return f;
}

uint32_t distinct_table_size(double rows) {
    // a negative, NaN or infinite estimate is no size: the floor serves
    if (!(rows >= 200.0)) return 200;
    if (rows >= 1048576.0) return 1048576;
    return uint32_t(rows);
}

namespace {
// A node of the outputs, HAVING or ORDER BY equal to a grouping key but not the key's
// own node reads the key's column as the key does; an aggregate's argument and any other
// sub-link are planned on their own. A renamed copy of a grouped sub-link (a merged FROM
// sub-query's column read under an alias) is that key: evaluated above the grouping it
// would read no input row.
int8_t read_key_step(Expr* e, void* query, void*) {
    auto* q = static_cast<Query*>(query);
    if (e->tag == T_ExprSubLink) {
        foreach (c, q->group_keys) {
            auto* k = static_cast<Expr*>(lfirst(c));
            if (k != e && k->tag == T_ExprSubLink && k->cached_eval &&
                sublink_copy_of(static_cast<ExprSubLink*>(e), static_cast<ExprSubLink*>(k))) {
                e->cached_eval = k->cached_eval;
                break;
            }
        }
        return 0;
    }
    if (e->tag == T_ExprAggr) return 0;
    if (member(e, q->group_keys)) return 0;
    int k = group_key_no(q->group_keys, e);
    if (k < 0) return 1;
    e->cached_eval = static_cast<Expr*>(nth(k, q->group_keys))->cached_eval;
    return 0;
}
}  // namespace

void read_equal_keys(Query* q) {
    foreach (c, q->targets) traver_expr(static_cast<Expr*>(lfirst(c)), read_key_step, q, nullptr);
    traver_expr(q->having, read_key_step, q, nullptr);
    foreach (c, q->order_items) traver_expr(static_cast<SortKey*>(lfirst(c))->expr, read_key_step, q, nullptr);
}

void cache_outputs(MemCtx* ctx, List* exprs, Scan* op, int base) {
    int i = base;
    foreach (c, exprs) {
        Expr* e = static_cast<Expr*>(lfirst(c));
        e->cached_eval = make_scan_data(ctx, op, i++, e->type ? e->type->type_id : TYPE_NULL);
    }
}

namespace {

template <class T>
T* alloc_array(MemCtx* ctx, int n) {
    return static_cast<T*>(plan_alloc(ctx, sizeof(T) * size_t(n > 0 ? n : 1)));
}

template <class Op, class... A>
Op* make_op(MemCtx* ctx, A&&... args) {
    void* at = plan_alloc(ctx, sizeof(Op));
    return new (at) Op(static_cast<A&&>(args)...);
}

const char* type_name(const Expr* e) { return e && e->type && e->type->name ? e->type->name : ""; }

// The input slot of an operator: 1 while a later clause will stack another operator on it.
uint8_t slot_for(const Query* q, int later_mask, uint8_t in_slot) {
    return (query_clause_flags(q) & later_mask) ? 1 : in_slot;
}

// The targets passed through grouping without being keys or aggregates.
List* carried_targets(Query* q) {
    List* out = nullptr;
    foreach (c, q->targets) {
        Expr* t = static_cast<Expr*>(lfirst(c));
        if (t->flags & 0x800) out = lappend(out, t);
    }
    return out;
}

// What every grouping operator takes of the aggregates: descriptors, DISTINCT flags, extra
// argument lists (compiled).
struct AggrParts {
    int n = 0;
    Aggre** descs = nullptr;
    bool* distinct = nullptr;
    List** extra = nullptr;
    int n_order = 0;  // ORDER BY items of the ordered aggregates
};

AggrParts aggr_parts(MemCtx* ctx, Query* q) {
    AggrParts p;
    p.n = length(q->aggrs);
    p.descs = alloc_array<Aggre*>(ctx, p.n);
    p.distinct = alloc_array<bool>(ctx, p.n);
    p.extra = alloc_array<List*>(ctx, p.n);
    int i = 0;
    bool any_extra = false;
    foreach (c, q->aggrs) {
        AggrItem* a = static_cast<AggrItem*>(lfirst(c));
        p.descs[i] = a->aggr;
        p.distinct[i] = a->distinct != 0;
        foreach (x, a->extra_args)
            p.extra[i] = mc_lappend(ctx ? ctx : g_mem, p.extra[i], plan_expr(ctx, static_cast<Expr*>(lfirst(x))));
        any_extra |= p.extra[i] != nullptr;
        p.n_order += length(a->order);
        i++;
    }
    if (!any_extra) p.extra = nullptr;
    return p;
}

// The aggregate arguments at exprs[base ..], then (when `orders` is given) the aggregates'
// own ORDER BY expressions after them with a chain of sort items per ordered aggregate.
void aggr_exprs(MemCtx* ctx, Query* q, Eval** exprs, int base, CmpItem*** orders, int order_base) {
    int i = 0, m = order_base;
    CmpItem** chains = orders ? alloc_array<CmpItem*>(ctx, length(q->aggrs)) : nullptr;
    bool any = false;
    foreach (c, q->aggrs) {
        AggrItem* a = static_cast<AggrItem*>(lfirst(c));
        exprs[base + i] = plan_expr(ctx, a->arg);
        if (chains) {
            CmpItem** tail = &chains[i];
            foreach (o, a->order) {
                SortKey* k = static_cast<SortKey*>(lfirst(o));
                if (!k->expr->type || !k->expr->type->cmp)
                    om_raise(ERR_LVL_ERROR, ERR_NO_COMP_FUNC, type_name(k->expr));
                exprs[m] = plan_expr(ctx, k->expr);
                *tail = new_cmp_item(ctx, m, k->direction, k->expr->type->cmp, k->nulls_first);
                tail = &(*tail)->next;
                m++;
                any = true;
            }
        }
        i++;
    }
    if (orders) *orders = any ? chains : nullptr;
}

// Aggregate i reads output column base + i of op; each item records op.
void record_aggrs(MemCtx* ctx, Query* q, Scan* op, int base) {
    int i = 0;
    foreach (c, q->aggrs) {
        AggrItem* a = static_cast<AggrItem*>(lfirst(c));
        a->op = op;
        a->output_pos = base + i;
        if (a->ref) a->ref->cached_eval = make_scan_data(ctx, op, base + i, a->ref->type ? a->ref->type->type_id : TYPE_NULL);
        i++;
    }
}

// Hashing computes every aggregate unless one is DISTINCT, has its own ORDER BY or needs
// its input ordered.
bool aggrs_hashable(Query* q) {
    foreach (c, q->aggrs) {
        AggrItem* a = static_cast<AggrItem*>(lfirst(c));
        if (a->distinct || a->order || (a->aggr && a->aggr->sorted_input)) return false;
    }
    return true;
}

bool in_list(const Expr* e, List* exprs) { return member(e, exprs) != 0; }

// The estimate of groups of the GROUP BY list over rows from child: no more groups than
// rows, nor than the distinct combinations the grouped columns' statistics allow.
double estimate_groups(Query* q, Scan* child) {
    double rows = child ? child->result_num : 0;
    if (!(rows > 0)) rows = 1;
    double rate = compute_group_rate(q->group_keys);
    if (rate > 0 && 1.0 / rate < rows) return 1.0 / rate;
    return rows;
}

Scan* plan_hash_group(MemCtx* ctx, Query* q, Scan* cur, double groups, uint16_t& step, uint8_t s) {
    int k = length(q->group_keys);
    List* carried = carried_targets(q);
    int e = length(carried);
    AggrParts ap = aggr_parts(ctx, q);
    Eval** ex = alloc_array<Eval*>(ctx, k + e + ap.n);
    TypeID* kt = alloc_array<TypeID>(ctx, k);
    RawCmpFn* kc = alloc_array<RawCmpFn>(ctx, k);
    int i = 0;
    foreach (c, q->group_keys) {
        Expr* g = static_cast<Expr*>(lfirst(c));
        if (!g->type || !g->type->cmp) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_CMP_FUNC, type_name(g));
        ex[i] = plan_expr(ctx, g);
        kt[i] = g->type->type_id;
        kc[i] = g->type->cmp;
        i++;
    }
    foreach (c, carried) ex[i++] = plan_expr(ctx, static_cast<Expr*>(lfirst(c)));
    aggr_exprs(ctx, q, ex, k + e, nullptr, 0);
    HashGroup* g = make_op<HashGroup>(ctx, ctx, cur, k, e, ap.n, ex, kt, kc, ap.descs, groups, ++step, s, ap.extra);
    cache_outputs(ctx, q->group_keys, g, 0);
    cache_outputs(ctx, carried, g, k);
    record_aggrs(ctx, q, g, k + e);
    read_equal_keys(q);
    g->having = plan_expr(ctx, q->having);
    return g;
}

Scan* plan_sort_group(MemCtx* ctx, Query* q, Scan* cur, double groups, uint16_t& step, uint8_t s) {
    int k = length(q->group_keys);
    // Keys: the ORDER BY items when they are all GROUP BY expressions (the missing keys
    // appended), so the groups come out in the order asked for; else the GROUP BY list.
    bool by_order = !q->distinct;
    if (by_order)
        foreach (c, q->order_items)
            if (!in_list(static_cast<SortKey*>(lfirst(c))->expr, q->group_keys)) by_order = false;
    List* key_exprs = nullptr;
    List* key_dirs = nullptr;  // SortKey of each key, or null for direction 1
    if (by_order) {
        List* ordered = nullptr;
        foreach (c, q->order_items) ordered = lappend(ordered, static_cast<SortKey*>(lfirst(c))->expr);
        foreach (c, q->group_keys) {
            Expr* g = static_cast<Expr*>(lfirst(c));
            if (in_list(g, ordered)) continue;
            SortKey* sk = static_cast<SortKey*>(plan_alloc(curr_mem(), sizeof(SortKey)));
            sk->tag = T_SortKey;
            sk->expr = g;
            sk->direction = 1;
            q->order_items = lappend(q->order_items, sk);
        }
        foreach (c, q->order_items) {
            SortKey* sk = static_cast<SortKey*>(lfirst(c));
            key_exprs = lappend(key_exprs, sk->expr);
            key_dirs = lappend(key_dirs, sk);
        }
    } else {
        foreach (c, q->group_keys) {
            key_exprs = lappend(key_exprs, lfirst(c));
            key_dirs = lappend(key_dirs, nullptr);
        }
    }
    List* carried = carried_targets(q);
    int e = length(carried);
    AggrParts ap = aggr_parts(ctx, q);
    Eval** ex = alloc_array<Eval*>(ctx, k + e + ap.n + ap.n_order);
    CmpItem* keys = nullptr;
    CmpItem** tail = &keys;
    int i = 0;
    List* d = key_dirs;
    foreach (c, key_exprs) {
        Expr* g = static_cast<Expr*>(lfirst(c));
        SortKey* sk = static_cast<SortKey*>(lfirst(d));
        d = lnext(d);
        if (!g->type || !g->type->cmp) om_raise2(ERR_LVL_ERROR, ERR_GRP_NO_COMP);
        ex[i] = plan_expr(ctx, g);
        *tail = new_cmp_item(ctx, i, sk ? sk->direction : 1, g->type->cmp, sk ? sk->nulls_first : false);
        tail = &(*tail)->next;
        i++;
    }
    foreach (c, carried) ex[i++] = plan_expr(ctx, static_cast<Expr*>(lfirst(c)));
    CmpItem** orders = nullptr;
    aggr_exprs(ctx, q, ex, k + e, &orders, k + e + ap.n);
    SortGroup* g = make_op<SortGroup>(ctx, ctx, cur, k, e, ap.n, ex, keys, ap.descs, ap.distinct, groups, ++step, s,
                                      orders, ap.extra, ap.n_order);
    cache_outputs(ctx, key_exprs, g, 0);
    cache_outputs(ctx, carried, g, k);
    record_aggrs(ctx, q, g, k + e);
    read_equal_keys(q);
    g->having = plan_expr(ctx, q->having);
    return g;
}

Scan* plan_aggr(MemCtx* ctx, Query* q, Scan* cur, uint16_t& step, uint8_t s) {
    AggrParts ap = aggr_parts(ctx, q);
    Eval** ex = alloc_array<Eval*>(ctx, ap.n + ap.n_order);
    CmpItem** orders = nullptr;
    aggr_exprs(ctx, q, ex, 0, &orders, ap.n);
    Aggr* a = make_op<Aggr>(ctx, ctx, cur, ex, ap.n, ap.descs, ap.distinct, ++step, s, orders, ap.n_order, ap.extra);
    if (cur) a->cost = cur->cost;
    record_aggrs(ctx, q, a, 0);
    return a;
}

// HAVING over a query with aggregates but no GROUP BY: a filter over the one row of the
// aggregation, which passes it on unchanged.
Scan* plan_having_filter(MemCtx* ctx, Query* q, Scan* aggr, uint16_t& step, uint8_t s) {
    Eval** outs = alloc_array<Eval*>(ctx, aggr->col_num);
    int i = 0;
    foreach (c, q->aggrs) {
        AggrItem* a = static_cast<AggrItem*>(lfirst(c));
        outs[i] = make_scan_data(ctx, aggr, i, a->ref && a->ref->type ? a->ref->type->type_id : TYPE_NULL);
        i++;
    }
    SubQry* f = make_op<SubQry>(ctx, aggr->col_num, outs, aggr);
    f->node_no = ++step;
    f->para = s;
    f->result_num = aggr->result_num;
    f->cost = aggr->cost;
    f->filter2 = plan_expr(ctx, q->having);
    return f;
}

}  // namespace

thread_local StmtRowLimit stmt_row_limit = {nullptr, -1, 0};

// The ORDER BY operator over child; clears q->order_items, moves a LIMIT in sort into it.
// Raises 237 for a key type without a comparator.
static OrderBy* plan_sort(MemCtx* ctx, Query* q, Scan* child, uint16_t& step, uint8_t in_slot) {
    int nt = length(q->targets);
    int n = nt;
    foreach (c, q->order_items)
        if (!in_list(static_cast<SortKey*>(lfirst(c))->expr, q->targets)) n++;
    Eval** ex = alloc_array<Eval*>(ctx, n);
    bool* is_key = alloc_array<bool>(ctx, n);
    int i = 0;
    foreach (c, q->targets) ex[i++] = plan_expr(ctx, static_cast<Expr*>(lfirst(c)));
    CmpItem* keys = nullptr;
    CmpItem** tail = &keys;
    int n_keys = 0;
    foreach (c, q->order_items) {
        SortKey* sk = static_cast<SortKey*>(lfirst(c));
        int col = member_no(sk->expr, q->targets);
        if (col < 0) {
            col = i;
            ex[i++] = plan_expr(ctx, sk->expr);
        }
        if (!sk->expr->type || !sk->expr->type->cmp) om_raise(ERR_LVL_ERROR, ERR_NO_COMP_FUNC, type_name(sk->expr));
        *tail = new_cmp_item(ctx, col, sk->direction, sk->expr->type->cmp, sk->nulls_first);
        tail = &(*tail)->next;
        is_key[col] = true;
        n_keys++;
    }
    // DISTINCT drops a row equal to the one before: equal rows must lie next to each other
    if (q->distinct && n_keys < n) {
        int ti = 0;
        foreach (c, q->targets) {
            Expr* t = static_cast<Expr*>(lfirst(c));
            if (!is_key[ti] && t->type && t->type->cmp) {
                *tail = new_cmp_item(ctx, ti, 1, t->type->cmp, false);
                tail = &(*tail)->next;
                is_key[ti] = true;
            } else if (!is_key[ti]) {
                om_raise(ERR_LVL_ERROR, ERR_NO_COMP_FUNC, type_name(t));
            }
            ti++;
        }
    }
    int limit = 0;
    if (q->limit_in_sort) {
        limit = q->limit;
        q->limit = -1;
    }
    OrderBy* o = make_op<OrderBy>(ctx, child, n, ex, keys, limit, q->distinct != 0, q->sort_opt != 0, false, ++step,
                                  in_slot);
    double r = child ? child->result_num : 0;
    o->result_num = r;
    o->cost = (child ? child->cost : 0) + (r > 0 ? r * log(r) : 0);
    // Top-N: under a LIMIT (applied above the sort, by the statement or the query's row
    // limit) only the first limit + offset rows can be read, so the sort keeps no more.
    // Not with DISTINCT (duplicates are dropped after sorting) nor with a LIMIT whose value
    // comes at each execution (the plan follows it).
    int32_t lim = q->limit, off = q->offset;
    if (stmt_row_limit.q == q) lim = stmt_row_limit.limit, off = stmt_row_limit.offset;
    if (!limit && !q->distinct && !q->no_plan_reuse && lim >= 0) {
        o->keep_first = int64_t(lim) + (off > 0 ? off : 0);
        double k = double(o->keep_first);
        if (r > k) {
            o->result_num = k;
            o->cost = (child ? child->cost : 0) + r * log(k > 1 ? k : 2);
        }
    }
    q->order_items = nullptr;
    cache_outputs(ctx, q->targets, o, 0);
    return o;
}

namespace {

int8_t row_free_node(Expr* e, void* q, void*) {
    switch (e->tag) {
    case T_ExprRownum: return static_cast<ExprRownum*>(e)->query == q ? -1 : 0;
    case T_ExprOp: return static_cast<ExprOp*>(e)->third ? 0 : -1;
    case T_ExprConst:
    case T_ExprParam:
    case T_ExprAnd:
    case T_ExprOr:
    case T_ExprNot:
    case T_ExprIsNull:
    case T_ExprIsNotNull: return -1;
    default: return 0;
    }
}

// Read through plan_row_limits(): an extern thread_local read across files came back as
// a null address under the sanitizer build.
thread_local uint32_t row_limits = 0;

// The rows of a query with its own LIMIT or OFFSET: a source over its top operator that
// skips and counts them in one place, the targets read from its row.
Scan* plan_row_limit(MemCtx* ctx, Query* q, Scan* cur, uint16_t& step, uint8_t in_slot) {
    row_limits++;
    int n = 0;
    Eval** outs = plan_expr_list(ctx, q->targets, &n);
    SubQry* sq = make_op<SubQry>(ctx, n, outs, cur);
    sq->set_row_limit(q->limit, q->offset);
    sq->node_no = ++step;
    sq->para = in_slot;
    sq->serial = 1;
    double rows = cur ? cur->result_num - (q->offset > 0 ? q->offset : 0) : 0;
    if (q->limit >= 0 && rows > q->limit) rows = q->limit;
    sq->result_num = rows > 1 ? rows : 1;
    sq->cost = cur ? cur->cost : 0;
    set_degree(sq, q);
    cache_outputs(ctx, q->targets, sq, 0);
    return sq;
}

}  // namespace

uint32_t plan_row_limits() { return row_limits; }

bool rownum_stop_safe(Expr* cond, Query* q) { return cond && traver_check_expr(cond, row_free_node, q, nullptr) == -1; }

Scan* plan_query(MemCtx* ctx, Query* q, Path* path, uint16_t& step, uint8_t in_slot, bool bare) {
    check_stmt_cancel();  // a client gone while a statement of many queries is planned
    int f = query_clause_flags(q);
    // a LIMIT the sort does not take is applied above everything else the query does
    bool limited = !q->limit_in_sort && (q->limit >= 0 || q->offset > 0);
    uint8_t slot = limited ? 1 : in_slot;
    Scan* top;
    // a limited query numbers its rows below its limit, so it is never bare
    if (bare && !(f & ~QF_ROWNUM) && !limited) {
        top = plan_path(ctx, q, path, step, slot);
        set_degree(top, q);
        q->from_op = top;
    } else {
        Scan* from = plan_path(ctx, q, path, step, f ? 1 : slot);
        if (!from) return nullptr;
        set_degree(from, q);
        q->from_op = from;
        top = plan_query_clauses(ctx, q, from, step, slot);
    }
    if (!top || !limited) return top;
    return plan_row_limit(ctx, q, top, step, in_slot);
}

Scan* plan_query_clauses(MemCtx* ctx, Query* q, Scan* from, uint16_t& step, uint8_t in_slot) {
    Scan* cur = from;
    int f = query_clause_flags(q);
    if (f & QF_ROWNUM) {
        // ROWNUM counts the rows in one place: a gathering source over the FROM part whose
        // call count is the query's ROWNUM, so a row its conditions reject takes no number.
        // A condition that reads nothing of the row stops the scan at its first failure;
        // any other is a filter, since a later row may still pass it.
        SubQry* sq = make_op<SubQry>(ctx, length(q->export_cols), static_cast<Eval**>(nullptr), cur);
        sq->node_no = ++step;
        sq->para = (f & ~QF_ROWNUM) ? 1 : in_slot;
        sq->result_num = cur ? cur->result_num : 0;
        sq->serial = 1;
        // before anything that may read ROWNUM is compiled (the FROM part exports it too)
        q->from_op = sq;
        sq->targets = plan_expr_list(ctx, q->export_cols, nullptr);
        Expr* stops = nullptr;
        Expr* rest = nullptr;
        foreach (c, expand_and_expr(q->where)) {
            Expr* e = static_cast<Expr*>(lfirst(c));
            if (rownum_stop_safe(e, q)) stops = make_and_expr(stops, e);
            else rest = make_and_expr(rest, e);
        }
        sq->stop_cond = plan_expr(ctx, stops);
        sq->filter2 = plan_expr(ctx, rest);
        q->where = nullptr;
        cache_outputs(ctx, q->export_cols, sq, 0);
        q->uses_rownum = 0;
        set_degree(sq, q);
        cur = sq;
    }
    if (f & QF_CONNECT_BY) {
        cur = plan_level_tree(ctx, q, cur, step, slot_for(q, ~QF_CONNECT_BY, in_slot));
        set_degree(cur, q);
    }
    const int after_group = QF_WINDOW | QF_ORDER_BY | QF_DISTINCT;
    if (q->group_keys) {
        double groups = estimate_groups(q, cur);
        uint8_t s = slot_for(q, after_group, in_slot);
        if (q->group_items) {
            cur = plan_hash_grping(ctx, q, cur, groups, step, s);
        } else {
            cur = aggrs_hashable(q) ? plan_hash_group(ctx, q, cur, groups, step, s)
                                    : plan_sort_group(ctx, q, cur, groups, step, s);
        }
        set_degree(cur, q);
        ++step;
    } else if (q->aggrs) {
        bool having = q->having != nullptr;
        cur = plan_aggr(ctx, q, cur, step, having ? 1 : slot_for(q, after_group, in_slot));
        set_degree(cur, q);
        ++step;
        if (having) {
            cur = plan_having_filter(ctx, q, cur, step, slot_for(q, after_group, in_slot));
            set_degree(cur, q);
        }
    }
    if (q->window_funcs) {
        cur = plan_window(ctx, q, cur, step, slot_for(q, QF_ORDER_BY | QF_DISTINCT, in_slot));
        set_degree(cur, q);
    }
    if (q->order_items) {
        if (g_use_index_order && !q->distinct && cur && cur->tag == TAG_BTIDX_SCAN &&
            static_cast<BtIdxScan*>(cur)->index_order)
            return cur;
        OrderBy* o = plan_sort(ctx, q, cur, step, in_slot);
        set_degree(o, q);
        ++step;
        return o;
    }
    if (q->distinct) {
        int n = 0;
        Eval** outs = plan_expr_list(ctx, q->targets, &n);
        Distinct* d = make_op<Distinct>(ctx, ctx, cur, outs, n, distinct_table_size(cur ? cur->result_num : 0), ++step,
                                        in_slot);
        if (cur) d->cost = cur->cost;
        set_degree(d, q);
        cache_outputs(ctx, q->targets, d, 0);
        return d;
    }
    return cur;
}
