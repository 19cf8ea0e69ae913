// plan_tree.cpp: the operator tree from access paths: one executor operator per path (table
// scans of every kind, joins, FROM sub-queries, parenthesised joins, sub-link probes, set
// operations and WITH references) and the items of a WITH list. After an operator is built,
// the path's output columns read its row (cached evaluations), so what is compiled above
// reads it; a scan's own filters are compiled before that, over the row it reads.
// Design: sql/DESIGN-planning.md "Planning".
#include <new>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/join/hash_join.h"
#include "exec/subquery/hash_link.h"
#include "exec/join/index_join.h"
#include "exec/subquery/index_link.h"
#include "exec/leaf/leaf_scans.h"
#include "exec/join/nest_join.h"
#include "exec/leaf/remote_scan.h"
#include "exec/row_set/set_oper.h"
#include "exec/subquery/sub_qry.h"
#include "exec/scan/table_scans.h"
#include "exec/subquery/with_qry.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/analyze/func_table.h"
#include "exec/expr/make_eval.h"
#include "sql/paths/path.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_expr.h"
#include "sql/plan/plan_filter.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/plan/plan_index.h"
#include "sql/plan/plan_int.h"
#include "exec/scan/scan_keys.h"
#include "sql/rewrite/where_rewrite.h"
#include "storage/road/file_table.h"
#include "storage/table/table.h"

static Expr* redir_subjoin_expr(Expr* e, void* rel, void* q);

namespace {

template <class Op, class... A>
Op* new_op(MemCtx* ctx, A&&... args) {
    return new (plan_alloc(ctx, sizeof(Op))) Op(static_cast<A&&>(args)...);
}

TypeID type_id_of(const Expr* e) { return e && e->type ? e->type->type_id : TYPE_NULL; }

// The path's estimates onto the operator, each only when the path has one.
void copy_estimates(Scan* op, const Path* p) {
    if (p->startup_cost != 0 || p->run_cost != 0) op->cost = p->startup_cost + p->run_cost;
    if (p->rows != 0) op->result_num = p->rows;
}

// A scan's outputs and filter are compiled over the row it reads: a column of its own
// relation must not take a cached read of an operator of an earlier plan of the statement.
void forget_cached(List* cols, Expr* filter, RTable* rel) {
    List* all = nullptr;
    foreach (c, cols) all = lappend(all, lfirst(c));
    if (filter) traver_expr(filter, pick_fields, rel, &all);
    foreach (c, all) {
        auto* a = static_cast<ExprAttr*>(lfirst(c));
        if (a && a->tag == T_ExprColumn && a->rel == rel) a->cached_eval = nullptr;
    }
}

// The path's output columns plus the columns of rel that `filter` reads, in a new list.
List* outputs_with(List* outs, Expr* filter, RTable* rel) {
    List* all = nullptr;
    foreach (c, outs) all = lappend(all, lfirst(c));
    if (filter) traver_expr(filter, pick_fields, rel, &all);
    return all;
}

template <class S>
void clear_index_in_place(Scan* op) {
    auto* s = static_cast<S*>(op);
    s->in_place = 0;
    s->uidx.flag1 = 0;
}

// The row of a scan or join must not stay latched while the consumer reads further rows
// elsewhere (the inner side of a loop, a row changed by the statement).
void clear_in_place(Scan* op) {
    if (!op) return;
    switch (op->tag) {
    case TAG_SEQ_SCAN:
    case TAG_IOT_SEQ_SCAN: {
        auto* s = static_cast<SeqScan*>(op);
        s->in_place = 0;
        s->useq.flag1 = 0;
        break;
    }
    case TAG_TID_SCAN: clear_index_in_place<TidScan>(op); break;
    case TAG_BTIDX_SCAN: clear_index_in_place<BtIdxScan>(op); break;
    case TAG_BTUNI_SCAN:
    case TAG_FTIDX_SCAN:
    case TAG_RTIDX_SCAN: clear_index_in_place<BtUniScan>(op); break;
    case TAG_BMPIDX_SCAN: {
        clear_index_in_place<BtUniScan>(op);
        // a rebuilt bitmap scan reads through its whole-table scan
        if (SeqScan* w = static_cast<BmpIdxScan*>(op)->whole) {
            w->in_place = 0;
            w->useq.flag1 = 0;
        }
        break;
    }
    default: break;
    }
}

// A row of a table that the statement changes, or that a MERGE, INSERT (single or
// multi-table) or DELETE reads through a sub-query, is never handed up in place: the
// statement may write into the block the row lies in (an INSERT ALL reading its own
// target waited for its own latch).
bool rows_change_under(const Query* q) {
    if (q->kind == 4 || q->kind == 2) return true;
    const Query* top = q;
    while (top->parent) top = top->parent;
    return top != q && (top->kind == 7 || top->kind == 3 || top->kind == 4 || top->kind == 8);
}

// ---------------------------------------------------------------- table scans

// Partition names of a PARTITION(...) or SUBPARTITION(...) clause, copied into ctx.
PartitionClip* make_clip(MemCtx* ctx, Relation* rel) {
    auto* c = static_cast<PartitionClip*>(plan_alloc(ctx, sizeof(PartitionClip)));
    c->tag = T_PartiClip;
    c->sub = rel->clip_count < 0 ? 1 : 0;
    MemCtx* m = ctx ? ctx : g_mem;
    foreach (n, rel->clip_names) {
        auto* name = static_cast<const char*>(lfirst(n));
        c->names = mc_lappend(m, c->names, name ? mc_strdup(m, name) : nullptr);
    }
    return c;
}

// The hash-key record as the scan's key: one expression per hash-key column, -1 for none.
IKey* hash_ikey(MemCtx* ctx, BKey* k) {
    int n = k->key_count;
    IKey* key = make_ikeys(ctx, 1, n);
    for (int i = 0; i < n; i++) {
        Expr* e = i < k->n_cols ? bkey_lo(k, i) : nullptr;
        key->parts[i] = e ? plan_expr(ctx, e) : ikey_marker(IKEY_LOW_OPEN);
    }
    return key;
}

struct ScanBuild {
    MemCtx* ctx;
    Query* q;
    PathTabScan* p;
    RTable* rel;
    Table* t;
    uint16_t& step;
    uint8_t in_slot;
};

// The ROWID scan: only a heap table has row addresses.
Scan* rowid_scan(ScanBuild& b) {
    if (b.t->kind != TAB_HEAP) om_raise2(ERR_LVL_ERROR, ERR_ROWID_SCAN_UNSUPPORTED);
    Expr* local = split_filter(b.q, b.rel, b.p->filter);
    List* outs = outputs_with(b.p->out_exprs, local, b.rel);
    forget_cached(outs, b.p->filter, b.rel);
    Eval* remote = plan_expr(b.ctx, b.p->filter);
    int n = 0;
    Eval** ev = plan_expr_list(b.ctx, outs, &n);
    auto* s = new_op<TidScan>(b.ctx, b.ctx, b.t, ev, n, b.p->rowids, remote, nullptr, b.rel->lock_for_change != 0,
                              ++b.step, b.in_slot);
    cache_outputs(b.ctx, outs, s, 0);
    s->post_filter = plan_expr(b.ctx, local);
    b.p->filter = make_and_expr(b.p->filter, local);
    return s;
}

// One hash partition by its key; the whole restriction is tested on each row found.
Scan* hash_key_scan(ScanBuild& b) {
    if (b.t->kind != TAB_HEAP) om_raise2(ERR_LVL_ERROR, ERR_ROWID_SCAN_UNSUPPORTED);
    List* outs = outputs_with(b.p->out_exprs, b.p->filter, b.rel);
    forget_cached(outs, nullptr, b.rel);
    IKey* key = hash_ikey(b.ctx, b.p->hash_key);
    int n = 0;
    Eval** ev = plan_expr_list(b.ctx, outs, &n);
    auto* s = new_op<HashScan>(b.ctx, b.ctx, b.t, ev, n, key, nullptr, ++b.step, b.in_slot);
    cache_outputs(b.ctx, outs, s, 0);
    s->post_filter = plan_expr(b.ctx, b.p->filter);
    return s;
}

// Heap and index-organised tables read whole, partitions pruned by the restraints.
Scan* sequential_scan(ScanBuild& b) {
    Expr* local = split_filter(b.q, b.rel, b.p->filter);
    IKey *plo = nullptr, *phi = nullptr, *slo = nullptr, *shi = nullptr;
    int pn = plan_parti_restrains(b.ctx, b.t->parti_key_num, b.p->parti_rsts, plo, phi);
    int sn = plan_parti_restrains(b.ctx, b.t->subparti_key_num, b.p->subparti_rsts, slo, shi);
    PartitionClip* clip = b.rel->clip_names || b.rel->clip_count ? make_clip(b.ctx, b.rel) : nullptr;
    List* outs = outputs_with(b.p->out_exprs, local, b.rel);
    forget_cached(outs, b.p->filter, b.rel);
    Eval* remote = plan_expr(b.ctx, b.p->filter);
    int n = 0;
    Eval** ev = plan_expr_list(b.ctx, outs, &n);
    const bool upd = b.rel->lock_for_change != 0;
    SeqScan* s;
    if (b.t->kind == TAB_IOT) {
        s = new_op<IotSeqScan>(b.ctx, b.ctx, b.t, ev, n, plo, phi, pn, slo, shi, sn, remote, nullptr, upd, ++b.step,
                               b.in_slot);
        s->parti_clip = clip;
    } else {
        s = new_op<SeqScan>(b.ctx, b.ctx, b.t, ev, n, plo, phi, pn, slo, shi, sn, clip, remote, nullptr, upd, ++b.step,
                            b.in_slot);
    }
    cache_outputs(b.ctx, outs, s, 0);
    if (local) {
        // the post-filter runs where the operator runs: a step of its own
        s->post_filter = plan_expr(b.ctx, local);
        ++b.step;
    }
    b.p->filter = make_and_expr(b.p->filter, local);
    return s;
}

// File tables, virtual system tables, table functions and remote tables: the whole
// restriction is the scan's filter.
Scan* other_scan(ScanBuild& b) {
    List* outs = b.p->out_exprs;
    forget_cached(outs, b.p->filter, b.rel);
    Eval* filter = plan_expr(b.ctx, b.p->filter);
    int n = 0;
    Eval** ev = plan_expr_list(b.ctx, outs, &n);
    uint16_t step = ++b.step;
    Scan* s = nullptr;
    switch (b.t->kind) {
    case TAB_FILE:
        // the log tables are system objects read node by node like the virtual tables
        if (b.t->hdr.is_sys && b.t->hdr.obj_id > 149)
            s = new_op<VTScan>(b.ctx, b.ctx, b.t, ev, n, filter, step, b.in_slot);
        else if (static_cast<FileTable*>(b.t)->file_format == FILE_FMT_HEAP)
            s = new_op<HeapScan>(b.ctx, b.ctx, static_cast<FileTable*>(b.t), ev, n, filter, step, b.in_slot);
        else
            s = new_op<TextScan>(b.ctx, b.ctx, static_cast<FileTable*>(b.t), ev, n, filter, step, b.in_slot);
        break;
    case TAB_VIRTUAL: s = new_op<VTScan>(b.ctx, b.ctx, b.t, ev, n, filter, step, b.in_slot); break;
    case TAB_FUNCTION: {
        FuncTable* ft = static_cast<FuncTable*>(b.t);
        Eval* coll = plan_expr(b.ctx, ft->func_expr);
        s = new_op<FuncTScan>(b.ctx, b.ctx, coll, ft->func_expr->type, bool(ft->composite), ev, n, filter, step,
                              b.in_slot);
        break;
    }
    case TAB_REMOTE:
        s = new_op<RemoteScan>(b.ctx, b.ctx, static_cast<RemoteTable*>(b.t), ev, n, filter, step, b.in_slot);
        break;
    default: return nullptr;
    }
    cache_outputs(b.ctx, outs, s, 0);
    return s;
}

Scan* plan_table_scan(MemCtx* ctx, Query* q, PathTabScan* p, uint16_t& step, uint8_t in_slot) {
    RTable* rel = p->rel;
    Table* t = rel ? rel->table : nullptr;
    if (!t) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    ScanBuild b{ctx, q, p, rel, t, step, in_slot};
    Scan* s = nullptr;
    if (p->rowids) {
        s = rowid_scan(b);
    } else if (p->hash_key) {
        s = hash_key_scan(b);
    } else if (p->index || p->keys) {
        s = plan_index_scan(ctx, q, p, step, in_slot);
    } else if (t->kind == TAB_HEAP || t->kind == TAB_IOT) {
        s = sequential_scan(b);
    } else {
        s = other_scan(b);
    }
    if (!s) return nullptr;
    rel->scan = s;
    if (rows_change_under(q)) clear_in_place(s);
    return s;
}

// ---------------------------------------------------------------- joins

struct JoinParts {
    Eval* cond;
    Eval* filter;
    int n_out;
    Eval** outs;
};

// The join's condition, filter and outputs over its built inputs. An inner join tests its
// filter with the condition: only an outer join's filter applies after null-extension.
JoinParts join_parts(MemCtx* ctx, PathJoin* p) {
    Expr* cond = p->join_cond;
    Expr* filter = p->filter;
    if (p->jtype == JT_INNER && filter) {
        cond = make_and_expr(cond, filter);
        filter = nullptr;
    }
    JoinParts j{};
    j.outs = plan_expr_list(ctx, p->out_exprs, &j.n_out);
    j.cond = plan_expr(ctx, cond);
    j.filter = plan_expr(ctx, filter);
    return j;
}

Scan* plan_nest_join(MemCtx* ctx, Query* q, PathJoin* p, uint16_t& step, uint8_t in_slot) {
    Scan* left = plan_path(ctx, q, p->left, step, 1);
    // the outer row is held while the inner side is read again
    clear_in_place(left);
    Scan* right = plan_path(ctx, q, p->right, step, 2);
    if (!left || !right) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    JoinParts j = join_parts(ctx, p);
    return new_op<NestJoin>(ctx, j.n_out, j.outs, left, right, j.cond, j.filter, p->jtype, true, ++step, in_slot);
}

Scan* plan_hash_join(MemCtx* ctx, Query* q, PathHashJoin* p, uint16_t& step, uint8_t in_slot) {
    Scan* right = plan_path(ctx, q, p->right, step, 2);
    Scan* left = plan_path(ctx, q, p->left, step, 1);
    if (!left || !right) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    int n = length(p->right_keys);
    Eval** lk = plan_expr_list(ctx, p->left_keys, nullptr);
    Eval** rk = plan_expr_list(ctx, p->right_keys, nullptr);
    JoinParts j = join_parts(ctx, p);
    return new_op<HashJoin>(ctx, j.n_out, j.outs, left, right, n, lk, rk, j.cond, j.filter, p->jtype, ++step, in_slot);
}

// A copy of a table-scan path that reads through `index` with `key`: its own index
// fields and its partition restraints are not used.
PathTabScan* as_index_path(Path* p, Index* index, BKey* key) {
    if (!p || p->tag != T_PathTabScan) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    auto* c = static_cast<PathTabScan*>(plan_alloc(curr_mem(), sizeof(PathTabScan)));
    *c = *static_cast<PathTabScan*>(p);
    c->index_kind = IDX_PATH_BTREE;
    c->index = index;
    c->keys = reinterpret_cast<Node*>(key);
    c->hash_key = nullptr;
    c->rowids = nullptr;
    c->parti_rsts = nullptr;
    c->subparti_rsts = nullptr;
    return c;
}

// The key record's expressions, one per bound key column (an equality: its lower bound).
Eval** key_record_evals(MemCtx* ctx, BKey* k, int* n) {
    int m = k ? k->key_count : 0;
    auto** ev = static_cast<Eval**>(plan_alloc(ctx, sizeof(Eval*) * size_t(m > 0 ? m : 1)));
    for (int i = 0; i < m; i++) {
        Expr* e = bkey_lo(k, i) ? bkey_lo(k, i) : bkey_hi(k, i);
        ev[i] = plan_expr(ctx, e);
    }
    *n = m;
    return ev;
}

Scan* plan_index_join(MemCtx* ctx, Query* q, PathIndexJoin* p, uint16_t& step, uint8_t in_slot) {
    Scan* right = plan_path(ctx, q, p->right, step, 2);
    Scan* index = plan_path(ctx, q, as_index_path(p->left, p->index, p->key), step, 1);
    if (!index || !right) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    int n_pairs = length(p->right_keys);
    Eval** first = plan_expr_list(ctx, p->left_keys, nullptr);
    Eval** second = plan_expr_list(ctx, p->right_keys, nullptr);
    int n_key = 0;
    Eval** key = key_record_evals(ctx, p->key, &n_key);
    JoinParts j = join_parts(ctx, p);
    return new_op<IndexJoin>(ctx, ctx, j.n_out, j.outs, index, right, n_key, key, n_pairs, first, second, j.cond,
                             j.filter, p->jtype, ++step, in_slot);
}

// ---------------------------------------------------------------- sub-queries and sub-joins

// A sub-query whose rows must meet in one place: it counts them (ROWNUM) or one of its
// sub-links reads a query further out.
bool needs_gather(Query* s) {
    if (s->uses_rownum) return true;
    foreach (c, s->sublinks) {
        auto* l = static_cast<ExprSubLink*>(lfirst(c));
        if (l && l->subquery && check_above_depend(l->subquery, s) == 2) return true;
    }
    return false;
}

Scan* plan_sub_qry(MemCtx* ctx, Query* q, PathSubQry* p, uint16_t& step, uint8_t in_slot) {
    RSubQry* rel = p->rel;
    Query* s = rel->query;
    if (!s) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    bool gather = needs_gather(s);
    // What the sub-query's path left of its WHERE runs here, over the sub-query's rows.
    // A condition that reads nothing of the row ends the scan at its first failure; ROWNUM
    // conditions that read the row need the sub-query's own numbering source, since a row
    // they reject must take no number.
    bool stops = s->where && rownum_stop_safe(s->where, s);
    bool bare = !(s->uses_rownum && s->where && !stops);
    Scan* child = plan_query(ctx, s, p->sub_path, step, 1, bare);
    if (!child) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    // the outputs: the targets at the positions the needed columns name, or every target
    List* cols = nullptr;
    List* targets = nullptr;
    if (p->out_exprs) {
        foreach (c, p->out_exprs) cols = lappend(cols, lfirst(c));
        if (p->filter) traver_expr(p->filter, pick_expr_fields, q, &cols);
        List* mine = nullptr;
        foreach (c, cols) {
            auto* a = static_cast<ExprAttr*>(lfirst(c));
            if (a->tag != T_ExprColumn || a->rel != rel) continue;
            Expr* t = a->field_no >= 0 ? static_cast<Expr*>(nth(a->field_no, s->targets)) : nullptr;
            if (!t) om_raise(ERR_LVL_ERROR, ERR_EXPR);
            mine = lappend(mine, a);
            targets = lappend(targets, t);
        }
        cols = mine;
    } else {
        foreach (c, s->targets) targets = lappend(targets, lfirst(c));
    }
    int n = 0;
    Eval** outs = plan_expr_list(ctx, targets, &n);
    Eval* row_filter = plan_expr(ctx, s->where);
    auto* sq = new_op<SubQry>(ctx, n, outs, child);
    if (stops) sq->stop_cond = row_filter, row_filter = nullptr;
    sq->result_num = child->result_num;
    sq->node_no = ++step;
    sq->serial = gather ? 1 : 0;
    sq->para = in_slot;
    rel->scan = sq;
    if (cols) cache_outputs(ctx, cols, sq, 0);
    // the sub-query's leftover WHERE reads its input row, the path filter this row: both
    // are current when the output filter runs
    Eval* out_filter = plan_expr(ctx, p->filter);
    sq->filter2 = row_filter && out_filter ? make_bool_and(ctx, row_filter, out_filter) : row_filter ? row_filter : out_filter;
    return sq;
}

Scan* plan_sub_join(MemCtx* ctx, Query* q, PathSubJoin* p, uint16_t& step, uint8_t in_slot) {
    Path* inner = p->sub_path;
    if (!inner) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    auto* sub = static_cast<Query*>(plan_alloc(curr_mem(), sizeof(Query)));
    sub->tag = T_Query;
    sub->parent = q;
    sub->scope = q->scope;
    // nested parentheses count toward the nesting bound of the query they belong to
    sub->depth = q->depth;
    if (Expr* f = p->filter) {
        if (f->tag == T_ExprConst && f->type && f->type->type_id == TYPE_BOOL &&
            var_truth(&static_cast<ExprConst*>(f)->value) == 0) {
            inner->filter = f;
        } else {
            Expr* r = traver_modify_expr(f, redir_subjoin_expr, p->rel, q);
            inner->filter = make_and_expr(inner->filter, r);
        }
    }
    Scan* op = plan_path(ctx, sub, inner, step, in_slot);
    if (!op) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    p->rel->scan = op;
    return op;
}

// ---------------------------------------------------------------- sub-link probes

struct LinkParts {
    SubQry* inner;
    int n_left;
    Eval** lefts;
    SortCmpFn* cmps;
    int32_t* cols;
    int n_keys;
    Eval** keys;
};

// The sub-query under its row source (input slot 2), its targets read from there.
SubQry* link_source(MemCtx* ctx, Query* s, Scan* root, uint16_t& step) {
    int n = 0;
    Eval** outs = plan_expr_list(ctx, s->targets, &n);
    auto* sq = new_op<SubQry>(ctx, n, outs, root);
    sq->result_num = root->result_num;
    sq->node_no = ++step;
    sq->para = 2;
    cache_outputs(ctx, s->targets, sq, 0);
    return sq;
}

// The compared left values with their comparators (292 for a type without one), the
// compared sub-query columns and the correlation keys (the left values when none).
void link_compare_parts(MemCtx* ctx, ExprSubLink* link, LinkParts& lp) {
    int n = length(link->left_exprs);
    lp.cmps = static_cast<SortCmpFn*>(plan_alloc(ctx, sizeof(SortCmpFn) * size_t(n > 0 ? n : 1)));
    int i = 0;
    foreach (c, link->left_exprs) {
        auto* e = static_cast<Expr*>(lfirst(c));
        if (!e->type || !e->type->cmp)
            om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_CMP_FUNC, e->type && e->type->name ? e->type->name : "");
        lp.cmps[i++] = e->type->cmp;
    }
    lp.lefts = plan_expr_list(ctx, link->left_exprs, &lp.n_left);
    lp.cols = static_cast<int32_t*>(plan_alloc(ctx, sizeof(int32_t) * size_t(n > 0 ? n : 1)));
    for (int k = 0; k < n; k++) lp.cols[k] = link->target_map && k < link->target_count ? link->target_map[k] : k;
    if (link->outer_keys) {
        lp.keys = plan_expr_list(ctx, link->outer_keys, &lp.n_keys);
    } else {
        lp.keys = lp.lefts;
        lp.n_keys = lp.n_left;
    }
}

Scan* plan_hash_link(MemCtx* ctx, Query* q, PathHashLink* p, uint16_t& step, uint8_t in_slot) {
    ExprSubLink* link = p->link;
    Query* s = link->subquery;
    Scan* root = path_and_plan(ctx, s, step, 1);
    if (!root) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    LinkParts lp{};
    lp.inner = link_source(ctx, s, root, step);
    Scan* outer = plan_path(ctx, q, p->outer, step, 1);
    if (!outer) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    link_compare_parts(ctx, link, lp);
    Eval* match = plan_expr(ctx, link->extra_cond);
    Eval* filter = plan_expr(ctx, p->filter);
    auto* op = new_op<HashLink>(ctx, link->kind, link->op_code, outer, lp.inner, lp.n_left, lp.lefts, lp.cols, lp.cmps,
                                lp.n_keys, lp.keys, filter, match, ++step, in_slot);
    cache_outputs(ctx, p->outer->out_exprs, op, 0);
    return op;
}

Scan* plan_index_link(MemCtx* ctx, Query* q, PathIndexLink* p, uint16_t& step, uint8_t in_slot) {
    ExprSubLink* link = p->link;
    Query* s = link->subquery;
    Path* outer_path = p->outer;
    // the outer table is read through the index the probe serves; in the other form the
    // sub-query's own table is, its scan positioned on each batch of outer keys at run time
    if (p->probe_form == 0) outer_path = as_index_path(p->outer, p->index, p->key);
    else s->path = as_index_path(s->path, p->index, p->key);
    Scan* root = path_and_plan(ctx, s, false);
    if (!root) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    LinkParts lp{};
    lp.inner = link_source(ctx, s, root, step);
    Scan* outer = plan_path(ctx, q, outer_path, step, 1);
    if (!outer) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    link_compare_parts(ctx, link, lp);
    int n_key = 0;
    Eval** key = key_record_evals(ctx, p->key, &n_key);
    Eval* match = plan_expr(ctx, make_and_expr(link->extra_cond, p->filter));
    auto* op = new_op<IndexLink>(ctx, link->kind, link->op_code, outer, lp.inner, lp.n_left, lp.lefts, lp.cols,
                                 lp.cmps, lp.n_keys, lp.keys, p->probe_form, n_key, key, match, ++step, in_slot);
    cache_outputs(ctx, p->outer->out_exprs, op, 0);
    return op;
}

// ---------------------------------------------------------------- set operations and WITH

// A set operation's row holds every column: its columns read their own position.
void read_setop_columns(MemCtx* ctx, Scan* op, PathSetOp* p) {
    foreach (c, p->out_exprs) {
        auto* a = static_cast<ExprAttr*>(lfirst(c));
        if (a->tag == T_ExprColumn && a->rel == p->setop)
            a->cached_eval = make_scan_data(ctx, op, a->field_no, type_id_of(a));
    }
}

// A chain of set operations is as long as its branches: the left spine (left inputs that
// are set operations not built yet) is planned bottom-up in a loop, so only the foot and
// the right inputs recurse. The steps are numbered as a recursion would.
Scan* plan_setop(MemCtx* ctx, Query* q, PathSetOp* p, uint16_t& step, uint8_t in_slot) {
    std::vector<PathSetOp*> spine{p};
    for (;;) {
        Path* l = spine.back()->left;
        if (!l || l->tag != T_PathSetOp || static_cast<PathSetOp*>(l)->setop->scan) break;
        spine.push_back(static_cast<PathSetOp*>(l));
    }
    Scan* left = plan_path(ctx, q, spine.back()->left, step, 1);
    for (size_t i = spine.size(); i-- > 0;) {
        PathSetOp* link = spine[i];
        RSetOp* rel = link->setop;
        Scan* right = plan_path(ctx, q, link->right, step, 2);
        if (!left || !right) om_raise(ERR_LVL_ERROR, ERR_EXPR);
        auto* op = new_op<SetOper>(ctx, ctx, left, right, SetOpT(rel->setop_type), rel->all != 0, ++step,
                                   i == 0 ? in_slot : uint8_t(1));
        rel->scan = op;
        if (i > 0) {  // what plan_path_operator does for the top
            copy_estimates(op, link);
            op->path = link;
            read_setop_columns(ctx, op, link);
        }
        left = op;
    }
    return left;
}

// Column `col` of the thread's current stored row: what a WITH reference reads.
Eval* stored_row_col(MemCtx* ctx, int col, TypeID type) {
    auto* e = static_cast<EvalSlotCol*>(plan_alloc(ctx, sizeof(EvalSlotCol)));
    e->tag = EVAL_SLOT_COL;
    e->type = type;
    e->row_sel = 0;
    e->col_no = col;
    return e;
}

Scan* plan_with_scan(MemCtx* ctx, Query* q, PathWithScan* p, uint16_t& step, uint8_t in_slot) {
    RWithRef* rel = p->rel;
    auto* item = static_cast<RSubQry*>(rel->with_rel);
    if (!item || item->tag != T_RSubQry) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    WithQry* w = item->with_qry ? item->with_qry : plan_with_item(ctx, q, item);
    // the filter and the outputs read the stored row the reference stands on
    foreach (c, q->columns) {
        auto* a = static_cast<ExprAttr*>(lfirst(c));
        if (a->tag == T_ExprColumn && a->rel == rel) a->cached_eval = stored_row_col(ctx, a->field_no, type_id_of(a));
    }
    foreach (c, p->out_exprs) {
        auto* a = static_cast<ExprAttr*>(lfirst(c));
        if (a->tag == T_ExprColumn && a->rel == rel) a->cached_eval = stored_row_col(ctx, a->field_no, type_id_of(a));
    }
    // a condition pushed down from an enclosing join reads the reference through a copy
    // of its column that neither list holds
    struct Bind {
        MemCtx* ctx;
        RWithRef* rel;
    } bind{ctx, rel};
    if (p->filter)
        traver_expr(
            p->filter,
            [](Expr* e, void* x, void*) -> int8_t {
                auto* b = static_cast<Bind*>(x);
                auto* a = static_cast<ExprAttr*>(e);
                if (e->tag == T_ExprColumn && a->rel == b->rel && !a->cached_eval)
                    a->cached_eval = stored_row_col(b->ctx, a->field_no, type_id_of(a));
                return 1;
            },
            &bind, nullptr);
    if (p->filter && expr_contain_sublink(p->filter)) {
        // A sub-query of the filter reads the reference's columns while its own scans move
        // the thread's current stored row: every column of the reference becomes an output
        // (the exported ones first, at their positions), and the filter reads the outputs.
        List* cols = nullptr;
        foreach (c, p->out_exprs) cols = lappend(cols, lfirst(c));
        foreach (c, q->columns) {
            auto* a = static_cast<ExprAttr*>(lfirst(c));
            if (a->tag == T_ExprColumn && a->rel == rel && member_no(a, cols) < 0) cols = lappend(cols, a);
        }
        int n = 0;
        Eval** outs = plan_expr_list(ctx, cols, &n);
        auto* op = new_op<WithRef>(ctx, n, outs, w, nullptr, ++step, in_slot);
        op->outputs_first = true;
        rel->scan = op;
        int i = 0;
        foreach (c, cols) {
            auto* a = static_cast<ExprAttr*>(lfirst(c));
            a->cached_eval = make_scan_data(ctx, op, i++, type_id_of(a));
        }
        op->filter2 = plan_expr(ctx, p->filter);
        return op;
    }
    int n = 0;
    Eval** outs = plan_expr_list(ctx, p->out_exprs, &n);
    Eval* filter = plan_expr(ctx, p->filter);
    auto* op = new_op<WithRef>(ctx, n, outs, w, filter, ++step, in_slot);
    rel->scan = op;
    return op;
}

}  // namespace

// ---------------------------------------------------------------- entries

// traver_modify_expr callback (rel: RSubJoin*, q: Query*): a column of the parenthesised
// join rel becomes the expression that produces it inside the join.
static Expr* redir_subjoin_expr(Expr* e, void* rel, void* q) { return redir_expr_to_join_inner(e, q, rel); }

WithQry* plan_with_item(MemCtx* ctx, Query* q, RSubQry* item) {
    (void)q;
    Query* s = item->query;
    if (!s) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    if (!s->path) s->path = s->setop ? path_setop(ctx, s->setop) : path_one_qry(ctx, s);
    Thd* thd = _curr_thd;
    uint16_t step = thd->plan_step;
    Scan* root = plan_query(ctx, s, s->path, step, 1, false);
    if (!root) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    int n = 0;
    Eval** outs = plan_expr_list(ctx, s->targets, &n);
    auto* w = new (plan_alloc(ctx, sizeof(WithQry))) WithQry(n, outs, root, ++step);
    thd->plan_step = step;
    const char* name = item->alias && *item->alias ? item->alias : item->name;
    if (name) w->name = mc_strdup(ctx ? ctx : g_mem, name);
    item->with_qry = w;
    return w;
}

Scan* plan_path_operator(MemCtx* ctx, Query* q, Path* path, uint16_t& step, uint8_t in_slot) {
    if (!path) return nullptr;
    if (q->depth >= PLAN_PATH_DEPTH_MAX) om_raise(ERR_LVL_ERROR, ERR_SQL_PATH_TOO_DEEP, PLAN_PATH_DEPTH_MAX);
    struct Level {
        Query* q;
        ~Level() { q->depth--; }
    } level{q};
    q->depth++;
    Scan* op = nullptr;
    switch (path->tag) {
    case T_PathTabScan: op = plan_table_scan(ctx, q, static_cast<PathTabScan*>(path), step, in_slot); break;
    case T_PathNestJoin: op = plan_nest_join(ctx, q, static_cast<PathJoin*>(path), step, in_slot); break;
    case T_PathHashJoin: op = plan_hash_join(ctx, q, static_cast<PathHashJoin*>(path), step, in_slot); break;
    case T_PathIndexJoin: op = plan_index_join(ctx, q, static_cast<PathIndexJoin*>(path), step, in_slot); break;
    case T_PathSubQry:
        // referenced twice, it is built once
        if (Scan* built = static_cast<PathSubQry*>(path)->rel->scan) return built;
        op = plan_sub_qry(ctx, q, static_cast<PathSubQry*>(path), step, in_slot);
        break;
    case T_PathSubJoin: op = plan_sub_join(ctx, q, static_cast<PathSubJoin*>(path), step, in_slot); break;
    case T_PathHashLink: op = plan_hash_link(ctx, q, static_cast<PathHashLink*>(path), step, in_slot); break;
    case T_PathIndexLink: op = plan_index_link(ctx, q, static_cast<PathIndexLink*>(path), step, in_slot); break;
    case T_PathSetOp:
        if (Scan* built = static_cast<PathSetOp*>(path)->setop->scan) return built;
        op = plan_setop(ctx, q, static_cast<PathSetOp*>(path), step, in_slot); break;
    case T_PathWithScan: op = plan_with_scan(ctx, q, static_cast<PathWithScan*>(path), step, in_slot); break;
    default: return nullptr;
    }
    if (!op) return nullptr;
    copy_estimates(op, path);
    op->path = path;
    if (path->tag == T_PathSetOp) {
        read_setop_columns(ctx, op, static_cast<PathSetOp*>(path));
    } else if (path->tag != T_PathTabScan && path->tag != T_PathSubQry && path->tag != T_PathHashLink &&
               path->tag != T_PathIndexLink) {
        // the scans, sub-queries and probes have set their own columns' reads
        cache_outputs(ctx, path->out_exprs, op, 0);
    }
    return op;
}
