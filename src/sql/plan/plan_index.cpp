// plan_index.cpp: the leaf operator of an index path, and the key records of the access
// paths compiled into the scans' bound arrays and scan sets. Every bound array covers all
// the columns it is sized for and starts open (-1 below, 1 above); only bounds a key holds
// are compiled over it. Design: sql/paths/DESIGN-paths.md ("Index scans").
#include "sql/plan/plan_index.h"

#include <new>
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/scan/table_scans.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "exec/expr/make_eval.h"
#include "sql/paths/path.h"
#include "sql/paths/path_keys.h"
#include "sql/plan/plan_expr.h"
#include "sql/plan/plan_filter.h"
#include "sql/plan/plan_int.h"
#include "exec/scan/scan_keys.h"
#include "sql/rewrite/where_rewrite.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "types/charset.h"

namespace {

// Every entry of n ranges of count columns open: -1 in the lower, 1 in the upper arrays.
void open_ranges(IKey* lows, IKey* highs, int n, int count) {
    for (int r = 0; r < n; r++) {
        IKey* lo = ikey_at(lows, r, count);
        IKey* hi = ikey_at(highs, r, count);
        for (int i = 0; i < count; i++) {
            lo->parts[i] = ikey_marker(IKEY_LOW_OPEN);
            hi->parts[i] = ikey_marker(IKEY_HIGH_OPEN);
        }
    }
}

// The bounds of the first `cols` columns of key into range r (columns past the key's own
// pairs stay open).
void fill_range(MemCtx* ctx, BKey* key, int cols, IKey* lows, IKey* highs, int r, int count) {
    IKey* lo = ikey_at(lows, r, count);
    IKey* hi = ikey_at(highs, r, count);
    if (cols > key->n_cols) cols = key->n_cols;
    if (cols > count) cols = count;
    for (int i = 0; i < cols; i++) {
        if (Expr* b = bkey_lo(key, i)) lo->parts[i] = plan_expr(ctx, b);
        if (Expr* b = bkey_hi(key, i)) hi->parts[i] = plan_expr(ctx, b);
    }
}

}  // namespace

int plan_parti_restrains(MemCtx* ctx, int count, List* rsts, IKey*& lows, IKey*& highs) {
    int n = length(rsts);
    if (n == 0 || count <= 0) {
        lows = highs = nullptr;
        return 0;
    }
    lows = make_ikeys(ctx, n, count);
    highs = make_ikeys(ctx, n, count);
    open_ranges(lows, highs, n, count);
    int r = 0;
    foreach (c, rsts) {
        // Every partition-key column is looked at: a restraint's key_count only counts the
        // leading bounded columns, and a later bound still narrows the range.
        fill_range(ctx, static_cast<BKey*>(lfirst(c)), count, lows, highs, r, count);
        r++;
    }
    return n;
}

int plan_btree_scan_keys(MemCtx* ctx, Index* idx, Node* keys, IKey** lows, IKey** highs) {
    int count = idx->key_num;
    List* list = nullptr;
    int n = 1;
    if (keys && keys->tag == T_BKey) {
        list = nullptr;
    } else if (keys) {
        list = reinterpret_cast<BKeySet*>(keys)->keys;
        n = length(list);
        if (n == 0) n = 1;
    }
    *lows = make_ikeys(ctx, n, count);
    *highs = make_ikeys(ctx, n, count);
    open_ranges(*lows, *highs, n, count);
    if (!keys) return 1;
    if (keys->tag == T_BKey) {
        auto* k = reinterpret_cast<BKey*>(keys);
        fill_range(ctx, k, k->key_count, *lows, *highs, 0, count);
        return 1;
    }
    int r = 0;
    foreach (c, list) {
        auto* k = static_cast<BKey*>(lfirst(c));
        fill_range(ctx, k, k->key_count, *lows, *highs, r, count);
        r++;
    }
    return n;
}

// ---------------------------------------------------------------- bitmap and R-tree sets

namespace {

// One BKey as one key range of its index: arrays over its leading bounded columns (count
// key_count), with room for every key column of the index.
IdxKeySet* make_idx_key_set(MemCtx* ctx, BKey* k) {
    Index* idx = k->index;
    int room = idx ? idx->key_num : k->n_cols;
    int count = k->key_count;
    auto* set = static_cast<IdxKeySet*>(plan_alloc(ctx, sizeof(IdxKeySet)));
    set->tag = TAG_IDX_KEY_SET;
    set->index_id = idx ? idx->index_id : 0;
    set->index = idx;
    set->low = make_ikeys(ctx, 1, room);
    set->high = make_ikeys(ctx, 1, room);
    open_ranges(set->low, set->high, 1, room);
    set->low->count = set->high->count = count;
    fill_range(ctx, k, count, set->low, set->high, 0, room);
    return set;
}

}  // namespace

Node* plan_bmp_scan_set(MemCtx* ctx, Node* keys) {
    if (!keys) return nullptr;
    if (keys->tag == T_BKey) return reinterpret_cast<Node*>(make_idx_key_set(ctx, reinterpret_cast<BKey*>(keys)));
    auto* ks = reinterpret_cast<BKeySet*>(keys);
    auto* set = static_cast<BmpScanSet*>(plan_alloc(ctx, sizeof(BmpScanSet)));
    set->tag = T_BmpScanSet;
    set->kind = ks->kind;
    if (ks->kind == BKEYSET_LIST) {
        MemCtx* m = ctx ? ctx : g_mem;
        foreach (c, ks->keys) set->members = mc_lappend(m, set->members, plan_bmp_scan_set(ctx, static_cast<Node*>(lfirst(c))));
    } else {
        set->left = plan_bmp_scan_set(ctx, ks->left);
        set->right = plan_bmp_scan_set(ctx, ks->right);
    }
    return reinterpret_cast<Node*>(set);
}

// A copy of the R-tree search tree in ctx with every search operand compiled.
static RKey* plan_rtscan_key(MemCtx* ctx, RKey* key) {
    if (!key) return nullptr;
    auto* r = static_cast<RKey*>(plan_alloc(ctx, sizeof(RKey)));
    r->tag = T_RKey;
    r->kind = key->kind;
    if (key->left && key->right) {
        r->left = plan_rtscan_key(ctx, key->left);
        r->right = plan_rtscan_key(ctx, key->right);
    } else {
        r->operand = plan_expr(ctx, static_cast<Expr*>(key->operand));
    }
    return r;
}

// ---------------------------------------------------------------- restriction splits

namespace {

// The conjunct of `patt`, the pattern the index searches with, goes out; a second CONTAINS
// with another pattern stays for the filter (the search does not apply it).
Expr* split_ft(Index* idx, Expr* e, Expr** remaining, RTable* rel, Expr* patt) {
    *remaining = nullptr;
    if (!e) return nullptr;
    if (e->tag == T_ExprAnd) {
        auto* b = static_cast<ExprBool*>(e);
        Expr *lr, *rr;
        Expr* l = split_ft(idx, b->left, &lr, rel, patt);
        Expr* r = split_ft(idx, b->right, &rr, rel, patt);
        *remaining = make_and_expr(lr, rr);
        return make_and_expr(l, r);
    }
    if (e->tag == T_ExprOp) {
        auto* o = static_cast<ExprOp*>(e);
        if (o->op && strcmp(o->op, "CONTAINS") == 0 && o->left && o->left->tag == T_ExprColumn &&
            static_cast<ExprAttr*>(o->left)->rel == reinterpret_cast<Relation*>(rel) &&
            get_index_fno(rel, idx, o->left) >= 0 && o->right && o->right == patt &&
            (o->right->tag == T_ExprConst || o->right->tag == T_ExprParam) && o->right->type &&
            o->right->type->type_id == TYPE_CHAR)
            return e;
    }
    *remaining = e;
    return nullptr;
}

}  // namespace

Expr* split_ft_expr(Index* idx, Expr* restriction, Expr** remaining, RTable* rel) {
    return split_ft(idx, restriction, remaining, rel, pick_ftscan_patt(rel, idx, restriction));
}

namespace {

// The column of the first CONTAINS of what split_ft_expr gave; null when none.
Expr* ft_search_column(Expr* e, int depth = 0) {
    while (e && e->tag == T_ExprAnd && depth++ < 1000) {
        auto* b = static_cast<ExprBool*>(e);
        if (Expr* c = ft_search_column(b->left, depth)) return c;
        e = b->right;
    }
    if (e && e->tag == T_ExprOp) return static_cast<ExprOp*>(e)->left;
    return nullptr;
}

}  // namespace

namespace {

struct IdxFilterCtx {
    Query* q;
    Index* idx;
    int from;  // key columns below this position are enforced by the search
    int32_t session_cs;
};

// The key position of a column that an index entry carries; -1 otherwise.
int entry_col(const IdxFilterCtx& c, Expr* e) {
    if (!e || e->tag != T_ExprColumn) return -1;
    auto* a = static_cast<ExprAttr*>(e);
    if (a->home != c.q || !a->rel || a->rel->tag != T_RTable || a->field_no < 0) return -1;
    if (static_cast<RTable*>(a->rel)->table != c.idx->table) return -1;
    for (int i = c.from; i < c.idx->key_num; i++)
        if (!c.idx->cols[i].expr && c.idx->cols[i].field_no == a->field_no) return i;
    return -1;
}

// The index-entry column standing for a column at key position pos.
Expr* entry_expr(const IdxFilterCtx& c, Expr* col, int pos) {
    auto* r = reinterpret_cast<ExprRawCol*>(newNode(int(sizeof(ExprRawCol)), T_ExprIdxFilter));
    r->type = col->type;
    r->precision = col->precision;
    r->name = col->name;
    r->field_no = int16_t(c.idx->key_num);
    r->slot = int16_t(pos);
    r->tab_charset = c.idx->table ? c.idx->table->charset_id : 0;
    r->db_charset = c.session_cs;
    return r;
}

bool is_value(const Expr* e) { return e && (e->tag == T_ExprConst || e->tag == T_ExprParam); }

// A shallow copy of a node of `size` bytes with its compiled form forgotten (the copy reads
// index entries, not rows).
template <class T>
T* copy_node(T* e) {
    auto* c = reinterpret_cast<T*>(newNode(int(sizeof(T)), NodeTag(e->tag)));
    memcpy(static_cast<void*>(c), static_cast<const void*>(e), sizeof(T));
    c->cached_eval = nullptr;
    return c;
}

Expr* idx_filter_of(const IdxFilterCtx& c, Expr* e) {
    if (!e) return nullptr;
    switch (e->tag) {
    case T_ExprAnd: {
        auto* b = static_cast<ExprBool*>(e);
        return make_and_expr(idx_filter_of(c, b->left), idx_filter_of(c, b->right));
    }
    case T_ExprOp: {
        auto* o = static_cast<ExprOp*>(e);
        if (!o->left || !o->right || o->third) return nullptr;
        int l = entry_col(c, o->left), r = entry_col(c, o->right);
        if (l < 0 && r < 0) return nullptr;
        if ((l >= 0 && r >= 0) || (l >= 0 && is_value(o->right)) || (r >= 0 && is_value(o->left))) {
            ExprOp* k = copy_node(o);
            if (l >= 0) k->left = entry_expr(c, o->left, l);
            if (r >= 0) k->right = entry_expr(c, o->right, r);
            return k;
        }
        return nullptr;
    }
    case T_ExprBetween: {
        auto* b = static_cast<ExprBetween*>(e);
        int p = entry_col(c, b->value);
        if (p < 0 || !b->low || !b->high || b->low->tag != T_ExprConst || b->high->tag != T_ExprConst) return nullptr;
        ExprBetween* k = copy_node(b);
        k->value = entry_expr(c, b->value, p);
        return k;
    }
    case T_ExprIn: {
        auto* in = static_cast<ExprIn*>(e);
        int p = entry_col(c, in->tested);
        if (p < 0) return nullptr;
        ExprIn* k = copy_node(in);
        k->tested = entry_expr(c, in->tested, p);
        return k;
    }
    default: return nullptr;
    }
}

}  // namespace

Expr* pick_idx_filter(Query* q, Index* idx, Node* keys, Expr* restriction) {
    if (!idx || !restriction) return nullptr;
    Thd* t = _curr_thd;
    CharSet* cs = t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
    IdxFilterCtx c{q, idx, 0, int32_t(cs->position)};
    if (keys && keys->tag == T_BKey) c.from = reinterpret_cast<BKey*>(keys)->key_count;
    return idx_filter_of(c, restriction);
}

// ---------------------------------------------------------------- the index scan

namespace {

template <class Op, class... A>
Op* new_op(MemCtx* ctx, A&&... args) {
    return new (plan_alloc(ctx, sizeof(Op))) Op(static_cast<A&&>(args)...);
}

TypeID type_id_of(const Expr* e) { return e && e->type ? e->type->type_id : TYPE_NULL; }

// Columns of the scanned relation are compiled over the row the scan reads, never through
// a cached read of an operator built earlier in the statement.
void forget_cached(List* cols, Relation* rel) {
    foreach (c, cols) {
        auto* a = static_cast<Expr*>(lfirst(c));
        if (a && a->tag == T_ExprColumn && static_cast<ExprAttr*>(a)->rel == rel) a->cached_eval = nullptr;
    }
}

// Is key column pos the plain column of ORDER BY item e (a column of rel)?
bool order_col_is_key(RTable* rel, Index* idx, Expr* e, int pos) {
    auto* a = static_cast<ExprAttr*>(e);
    return a->rel == reinterpret_cast<Relation*>(rel) && !idx->cols[pos].expr && idx->cols[pos].field_no == a->field_no;
}

// Whether the rows of a B-tree scan over `keys` come in the ORDER BY's order, so the sort
// can be left out.
bool index_gives_order(Query* q, RTable* rel, Index* idx, Node* keys) {
    if (!g_use_index_order || !q || !q->order_items || !keys || keys->tag != T_BKey) return false;
    // a partitioned index is ordered only within each of its parts
    if (idx->PARTI_TYPE != 0 || idx->SUBPARTI_TYPE != 0) return false;
    auto* k = reinterpret_cast<BKey*>(keys);
    Table* t = idx->table;
    int n = 0;
    foreach (c, q->order_items) {
        auto* sk = static_cast<SortKey*>(lfirst(c));
        if (!sk || !sk->expr || sk->expr->tag != T_ExprColumn || sk->direction < 0) return false;
        auto* a = static_cast<ExprAttr*>(sk->expr);
        if (a->rel != reinterpret_cast<Relation*>(rel) || a->field_no < 0) return false;
        // index entries hold NULL below every value: an ascending sort with NULLs last
        // matches them only for a column that holds no NULL
        if (!sk->nulls_first && !(t && a->field_no < t->field_num && t->fields[a->field_no].not_null)) return false;
        n++;
    }
    if (n > idx->key_num) return false;
    auto* first = static_cast<SortKey*>(lfirst(q->order_items));
    int j = 0;
    for (; j < idx->key_num; j++) {
        if (order_col_is_key(rel, idx, first->expr, j)) break;
        if (j >= k->key_count || j >= k->n_cols) return false;
        Expr* lo = bkey_lo(k, j);
        if (!lo || lo != bkey_hi(k, j)) return false;
    }
    if (j >= idx->key_num || idx->key_num - j < n) return false;
    int i = 0;
    foreach (c, q->order_items) {
        if (!order_col_is_key(rel, idx, static_cast<SortKey*>(lfirst(c))->expr, j + i)) return false;
        i++;
    }
    return true;
}

}  // namespace

Scan* plan_index_scan(MemCtx* ctx, Query* q, Path* path, uint16_t& step, uint8_t in_slot) {
    auto* p = static_cast<PathTabScan*>(path);
    RTable* rel = p->rel;
    Table* t = rel ? rel->table : nullptr;
    if (!t) om_raise(ERR_LVL_ERROR, ERR_EXPR);
    Index* idx = p->index;
    int kind = p->index_kind;
    if (kind < IDX_PATH_BTREE || kind > IDX_PATH_BT_UNION) om_raise(ERR_LVL_ERROR, ERR_UNKNOW_INDEX, idx ? idx->kind : kind);
    Expr* restriction = p->filter;

    // partitions and sub-partitions of the index that the restriction can reach
    IKey *plo = nullptr, *phi = nullptr, *slo = nullptr, *shi = nullptr;
    int pn = 0, sn = 0;
    if (idx && restriction) {
        if (idx->PARTI_TYPE != 0)
            pn = plan_parti_restrains(ctx, idx->parti_key_num, pick_parti_restrains(idx, restriction), plo, phi);
        if (idx->SUBPARTI_TYPE != 0)
            sn = plan_parti_restrains(ctx, idx->subparti_key_num, pick_subparti_restrains(idx, restriction), slo, shi);
    }
    // the conditions a full-text index serves are not tested again
    // the indexed column of a full-text search is read with every row, which is tested
    // again against the pattern (the index answers candidates only)
    Expr* ft_col = nullptr;
    if (kind == IDX_PATH_FTEXT) ft_col = ft_search_column(split_ft_expr(idx, restriction, &restriction, rel));

    Expr* local = split_filter(q, rel, restriction);
    List* outs = nullptr;
    foreach (c, p->out_exprs) outs = lappend(outs, lfirst(c));
    if (ft_col) outs = lappend(outs, ft_col);
    if (local) traver_expr(local, pick_fields, rel, &outs);
    forget_cached(outs, rel);
    List* fcols = nullptr;
    if (restriction) traver_expr(restriction, pick_fields, rel, &fcols);
    forget_cached(fcols, rel);
    Eval* filter = plan_expr(ctx, restriction);
    int n = 0;
    Eval** ev = plan_expr_list(ctx, outs, &n);
    bool upd = rel->lock_for_change != 0;

    TabScan* op = nullptr;
    switch (kind) {
    case IDX_PATH_BTREE: {
        IKey *klo, *khi;
        int kn = plan_btree_scan_keys(ctx, idx, p->keys, &klo, &khi);
        if (t->kind == TAB_IOT) {
            // the rows are in the organising index's lets: read in the key ranges, the
            // restriction tested on every row
            op = new_op<IotIdxScan>(ctx, ctx, idx, ev, n, klo, khi, kn, filter, nullptr, upd, ++step, in_slot);
            break;
        }
        Eval* ifilter = plan_expr(ctx, pick_idx_filter(q, idx, p->keys, restriction));
        auto* s = new_op<BtIdxScan>(ctx, ctx, idx, ev, n, plo, phi, pn, slo, shi, sn, klo, khi, kn, ifilter, filter,
                                    nullptr, upd, false, ++step, in_slot);
        // a B-tree index scan runs in two steps: collecting positions and fetching rows
        ++step;
        s->index_order = index_gives_order(q, rel, idx, p->keys) ? 1 : 0;
        op = s;
        break;
    }
    case IDX_PATH_BT_UNION: {
        MemCtx* m = ctx ? ctx : g_mem;
        List* sets = nullptr;
        // the keys of a union of searches are a List of BKey, each on its own index
        foreach (c, reinterpret_cast<List*>(p->keys)) sets = mc_lappend(m, sets, make_idx_key_set(ctx, static_cast<BKey*>(lfirst(c))));
        op = new_op<BtUniScan>(ctx, ctx, t, ev, n, sets, filter, nullptr, upd, ++step, in_slot);
        break;
    }
    case IDX_PATH_BITMAP: {
        // the positions of the bitmap search, fetched like a lookup's; the restriction
        // tests every row again (index entries carry no transaction information)
        op = new_op<BmpIdxScan>(ctx, ctx, t, ev, n, plo, phi, pn, slo, shi, sn, plan_bmp_scan_set(ctx, p->keys), filter,
                                nullptr, upd, ++step, in_slot);
        break;
    }
    case IDX_PATH_FTEXT: {
        // the rows of the pattern's positions, fetched like a lookup's
        auto* k = reinterpret_cast<FtKey*>(p->keys);
        op = new_op<FtIdxScan>(ctx, ctx, idx, ev, n, plo, phi, pn, slo, shi, sn, plan_expr(ctx, k->pattern), filter,
                               nullptr, upd, ++step, in_slot);
        break;
    }
    case IDX_PATH_RTREE: {
        // the positions of the entries meeting the search rectangles, fetched like a
        // lookup's; the restriction tests every row again (a rectangle only bounds the
        // rows a condition can match, and entries carry no transaction information)
        op = new_op<RtIdxScan>(ctx, ctx, idx, ev, n, plo, phi, pn, slo, shi, sn,
                               plan_rtscan_key(ctx, reinterpret_cast<RKey*>(p->keys)), filter, nullptr, upd, ++step,
                               in_slot);
        break;
    }
    default: break;
    }

    int i = 0;
    foreach (c, outs) {
        auto* e = static_cast<Expr*>(lfirst(c));
        e->cached_eval = make_scan_data(ctx, op, i++, type_id_of(e));
    }
    if (ft_col && kind == IDX_PATH_FTEXT) static_cast<BtUniScan*>(op)->ft_column = ft_col->cached_eval;
    rel->scan = op;
    op->post_filter = plan_expr(ctx, local);
    p->filter = make_and_expr(restriction, local);
    return op;
}
