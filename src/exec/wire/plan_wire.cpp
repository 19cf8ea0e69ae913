// plan_wire.cpp: writer and reader of the plan wire format and of key-range sets over an
// abstract byte stream. The writer sends only what rebuilds the same operator on the
// other node and refuses a node it could not rebuild faithfully (rather than dropping a
// condition, an ordering or a grouping); the reader checks every count, column, number
// and child kind before it sizes an array, indexes a table or hands it to a constructor.
// Layouts: exec/wire/format_plan_wire.md.
#include "exec/wire/plan_wire.h"

#include <string.h>

#include <new>
#include <vector>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/memctx.h"
#include "core/containers/xvector.h"
#include "exec/group/aggr.h"
#include "exec/row_set/distinct.h"
#include "exec/ejector/ej_collector.h"
#include "exec/group/hash_group.h"
#include "exec/join/hash_join.h"
#include "exec/subquery/hash_link.h"
#include "exec/join/index_join.h"
#include "exec/subquery/index_link.h"
#include "exec/hierarchy/level_tree.h"
#include "exec/join/nest_join.h"
#include "exec/order/order_by.h"
#include "exec/row_set/set_oper.h"
#include "exec/group/sort_group.h"
#include "exec/subquery/sub_lk.h"
#include "exec/subquery/sub_qry.h"
#include "exec/scan/table_scans.h"
#include "exec/wire/wire_int.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "exec/scan/scan_keys.h"
#include "storage/sort/sort.h"
#include "types/registry.h"

static int ikeys_wire_get_at(EvalWireIn& in, IKey*& lows, IKey*& highs, int depth);
static void ikeys_wire_put_at(char* ws, EvalWireOut& out, IKey* lows, IKey* highs, int n, int depth);

namespace {

// The image of one sort item: i32 column at 8, i32 direction at 12, i32 type number at 16,
// u8 nulls-first at 44; the pointer fields (0, 24, 32) and the range-function number (40)
// travel as zeros.
constexpr int ITEM_LEN = 48;
constexpr int MAX_ITEMS = UINT16_MAX / ITEM_LEN;  // the items one block holds
constexpr int MAX_PARTS = 4096;                   // parts of one key bound
constexpr int MAX_EXTRA = UINT8_MAX;              // extra arguments of one aggregate

// A node this node cannot send as the same operator: refused before anything is sent.
[[noreturn]] void no_support() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

// Whether s (of its own kind) keeps everything on the receiver that it does here: a
// sub-query's stop condition and row limit, a plain aggregation's ordered aggregates and
// a hierarchy's sibling order have no place in the layouts.
bool kept_whole(Scan* s) {
    switch (s->tag) {
    case TAG_SUB_QRY: {
        auto* n = dynamic_cast<SubQry*>(s);
        return n && !n->stop_cond && n->row_limit < 0 && n->row_offset <= 0;
    }
    case TAG_AGGR: {
        auto* n = dynamic_cast<Aggr*>(s);
        if (!n || n->n_order > 0) return false;
        for (int i = 0; i < n->col_num && n->orders; i++)
            if (n->orders[i]) return false;
        return true;
    }
    case TAG_LEVEL_TREE: {
        auto* n = dynamic_cast<LevelTree*>(s);
        return n && !n->siblings_order;
    }
    default: return true;
    }
}

int chain_len(const CmpItem* c) {
    int n = 0;
    for (; c; c = c->next)
        if (++n > MAX_ITEMS) wire_refuse();
    return n;
}

// ------------------------------------------------------------------ key-range sets
struct KeyW {
    char* ws;
    EvalWireOut& out;
    int depth;

    void key(const IKey* k, int max_parts) {
        if (!k || k->count < 0 || k->count > max_parts) wire_refuse();
        wire_put_i4(out, k->count);
        for (int i = 0; i < k->count; i++) {
            int m = ikey_part_marker(k->parts[i]);
            wire_put_i4(out, m);
            if (m == 0) eval_wire_put_at(ws, out, k->parts[i], EVAL_WIRE_MSG, false, depth + 1);
        }
    }
};

struct KeyR {
    EvalWireIn& in;
    int depth;

    void key(IKey* k, int p) {
        int32_t n = wire_get_i4(in);
        // the arrays hold p parts per bound: a bound with more cannot be stored
        if (n < 0 || n > p) wire_refuse();
        k->count = n;
        for (int i = 0; i < n; i++) {
            int32_t m = wire_get_i4(in);
            if (m == int32_t(IKEY_LOW_OPEN) || m == int32_t(IKEY_HIGH_OPEN)) k->parts[i] = ikey_marker(m);
            else k->parts[i] = eval_wire_get_at(in, EVAL_WIRE_MSG, depth + 1);
        }
    }
};

// ------------------------------------------------------------------ writer
struct PlanW {
    char* ws;
    EvalWireOut& out;

    void u1(uint8_t v) { wire_put_u1(out, v); }
    void u2(uint16_t v) { wire_put_u2(out, v); }
    void i4(int32_t v) { wire_put_i4(out, v); }
    void f8(double v) {
        uint64_t bits;
        memcpy(&bits, &v, 8);
        uint8_t b[8];
        put_u64le(b, bits);
        out.put(b, 8);
    }
    void block(const void* data, int n) {
        if (n < 0 || n > UINT16_MAX) wire_refuse();
        u2(uint16_t(n));
        if (n) out.put(data, n);
    }
    void i4_block(const int32_t* v, int n) {
        std::vector<uint8_t> b(size_t(n) * 4);
        for (int i = 0; i < n; i++) put_u32le(b.data() + 4 * i, uint32_t(v[i]));
        block(b.data(), int(b.size()));
    }
    void eval(Eval* e, int d) { eval_wire_put_at(ws, out, e, EVAL_WIRE_MSG, false, d); }
    // Expressions the operator evaluates without a null test: one missing is a plan this
    // format does not carry.
    void evals(Eval** a, int n, int d) {
        if (n > 0 && !a) wire_refuse();
        for (int i = 0; i < n; i++) {
            if (!a[i]) wire_refuse();
            eval(a[i], d);
        }
    }
    void counted(Eval** a, int n, int d) {
        i4(n);
        evals(a, n, d);
    }
    void outputs(Scan* s, int d) { counted(s->targets, s->col_num, d); }
    void keyset(IKey* lows, IKey* highs, int n, int d) { ikeys_wire_put_at(ws, out, lows, highs, n, d); }
    // A block of n items from the chain; the type number is found from the comparator,
    // preferring the type of the expression the item's column holds.
    void items(const CmpItem* chain, int n, Eval** cols, int ncols) {
        std::vector<uint8_t> b(size_t(n) * ITEM_LEN);
        int i = 0;
        for (const CmpItem* c = chain; c && i < n; c = c->next, i++) {
            // a RANGE frame's boundary comparator belongs to window items, not to these
            if (c->range_cmp) wire_refuse();
            uint8_t* p = b.data() + size_t(i) * ITEM_LEN;
            TypeID hint = cols && c->col >= 0 && c->col < ncols && cols[c->col] ? cols[c->col]->type : 0;
            put_u32le(p + 8, uint32_t(c->col));
            put_u32le(p + 12, uint32_t(c->dir));
            put_u32le(p + 16, uint32_t(wire_cmp_type(c->cmp, hint)));
            p[44] = c->nulls_first ? 1 : 0;
        }
        if (i != n) wire_refuse();
        block(b.data(), int(b.size()));
    }
    void aggr_numbers(Aggre** descs, int n) {
        std::vector<int32_t> v(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            if (!descs || !descs[i]) wire_refuse();
            v[size_t(i)] = descs[i]->number;
        }
        i4_block(v.data(), n);
    }
    void flags(const bool* f, int n) {
        std::vector<uint8_t> b(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) b[size_t(i)] = f && f[i] ? 1 : 0;
        block(b.data(), n);
    }
    void extras(List** extra, int n, int d) {
        for (int i = 0; i < n; i++) {
            List* l = extra ? extra[i] : nullptr;
            int len = length(l);
            if (len > MAX_EXTRA) wire_refuse();
            u1(uint8_t(len));
            foreach (c, l) {
                Eval* e = static_cast<Eval*>(lfirst(c));
                if (!e) wire_refuse();
                eval(e, d);
            }
        }
    }
    // A table scan's two key-range sets (partitions, sub-partitions).
    void parti_keysets(TabScan* t, int d) {
        keyset(t->parti_low_keys, t->parti_high_keys, t->parti_key_num, d);
        keyset(t->subparti_low_keys, t->subparti_high_keys, t->subparti_key_num, d);
    }
    // A table scan's last fields: storage filter, post filter, for update.
    void filters_and_flag(TabScan* t, bool for_update, int d) {
        eval(t->filter2, d);
        eval(t->post_filter, d);
        u1(for_update ? 1 : 0);
    }
    void tab_ids(TabScan* t, bool index) {
        i4(t->db_id);
        i4(t->tab_id);
        if (index) i4(t->idx_id);
    }

    void node(Scan* s, int depth);
};

template <class T>
T* as(Scan* s) {
    T* t = dynamic_cast<T*>(s);
    // a node of another class under a layout's tag could not be rebuilt as itself
    if (!t) wire_refuse();
    return t;
}

void PlanW::node(Scan* s, int depth) {
    // every child position holds a node: there is no encoding for a missing one
    if (!s) wire_refuse();
    if (depth > EVAL_WIRE_MAX_DEPTH) wire_refuse();
    int d = depth + 1;
    i4(s->tag);
    int no = out.obj_enter(s);
    wire_put_u2(out, uint16_t(no));
    u2(1);  // a rebuilt node runs with a parallel degree of 1
    u2(s->node_no);
    u1(s->para);
    switch (s->tag) {
    case TAG_SEQ_SCAN:
    case TAG_IOT_SEQ_SCAN: {
        auto* n = as<SeqScan>(s);
        if (s->tag == TAG_IOT_SEQ_SCAN) as<IotSeqScan>(s);
        tab_ids(n, false);
        outputs(n, d);
        parti_keysets(n, d);
        filters_and_flag(n, n->for_update, d);
        return;
    }
    case TAG_BTIDX_SCAN:
    case TAG_IOT_IDX_SCAN: {
        bool btree = s->tag == TAG_BTIDX_SCAN;
        BtIdxScan* b = btree ? as<BtIdxScan>(s) : nullptr;
        IotIdxScan* x = btree ? nullptr : as<IotIdxScan>(s);
        // keys of storage values (the catalog's internal reader) have no expressions to send
        if (btree && b->internal_keys) wire_refuse();
        TabScan* n = btree ? static_cast<TabScan*>(b) : x;
        tab_ids(n, btree);
        outputs(n, d);
        keyset(n->parti_low_keys, n->parti_high_keys, n->parti_key_num, d);
        keyset(n->subparti_low_keys, n->subparti_high_keys, n->subparti_key_num, d);
        if (btree) keyset(b->low_keys, b->high_keys, b->key_range_num, d);
        else keyset(x->low_keys, x->high_keys, x->key_range_num, d);
        if (btree) eval(b->idx_filter, d);
        eval(n->filter2, d);
        eval(n->post_filter, d);
        // bit 0 for update; (B-tree scan) bit 1 positions kept in index order, an order the
        // plan above may rely on
        u1(btree ? uint8_t((b->for_update ? 1 : 0) | (b->index_order ? 2 : 0)) : uint8_t(x->for_update ? 1 : 0));
        return;
    }
    case TAG_FTIDX_SCAN: {
        auto* n = as<FtIdxScan>(s);
        // the pattern is the search itself: a scan without one is not this operator
        if (!n->ft_pattern) wire_refuse();
        i4(n->db_id);
        i4(n->tab_id);
        i4(n->ft_index_id);
        outputs(n, d);
        parti_keysets(n, d);
        eval(n->ft_pattern, d);
        filters_and_flag(n, n->for_update, d);
        return;
    }
    case TAG_BMPIDX_SCAN: {
        // the scan set stays here; the receiver reads the table whole through the filter,
        // which holds the whole restriction
        auto* n = as<BmpIdxScan>(s);
        tab_ids(n, false);
        outputs(n, d);
        parti_keysets(n, d);
        filters_and_flag(n, n->for_update, d);
        return;
    }
    case TAG_TID_SCAN: {
        auto* n = as<TidScan>(s);
        tab_ids(n, false);
        outputs(n, d);
        int m = n->row_positions.size();
        i4(m);
        for (int i = 0; i < m; i++) {
            uint8_t b[8];
            put_u64le(b, uint64_t(n->row_positions[i]));
            out.put(b, 8);
        }
        eval(n->filter2, d);
        eval(n->post_filter, d);
        u1(n->for_update ? 1 : 0);
        return;
    }
    case TAG_NEST_JOIN: {
        auto* n = as<NestJoin>(s);
        i4(n->jtype);
        u1(n->hold ? 1 : 0);
        node(n->outer, d);
        node(n->inner, d);
        outputs(n, d);
        eval(n->filter1, d);
        eval(n->post_filter, d);
        return;
    }
    case TAG_HASH_JOIN: {
        auto* n = as<HashJoin>(s);
        i4(n->jtype);
        node(n->probe, d);
        node(n->build, d);
        i4(n->key_num);
        if (n->key_num > 0 && (!n->probe_keys || !n->build_keys)) wire_refuse();
        for (int i = 0; i < n->key_num; i++) {
            evals(&n->probe_keys[i], 1, d);
            evals(&n->build_keys[i], 1, d);
        }
        outputs(n, d);
        eval(n->filter1, d);
        eval(n->post_filter, d);
        return;
    }
    case TAG_INDEX_JOIN: {
        auto* n = as<IndexJoin>(s);
        i4(n->jtype);
        node(n->index, d);
        node(n->batched, d);
        counted(n->idx_keys, n->idx_key_num, d);
        i4(n->hash_key_num);
        if (n->hash_key_num > 0 && (!n->batched_hash_keys || !n->index_hash_keys)) wire_refuse();
        for (int i = 0; i < n->hash_key_num; i++) {
            evals(&n->batched_hash_keys[i], 1, d);
            evals(&n->index_hash_keys[i], 1, d);
        }
        outputs(n, d);
        eval(n->filter1, d);
        eval(n->post_filter, d);
        return;
    }
    case TAG_SET_OPER: {
        auto* n = as<SetOper>(s);
        i4(n->op);
        u1(n->all ? 1 : 0);
        node(n->first, d);
        node(n->second, d);
        return;
    }
    case TAG_SUB_QRY: {
        auto* n = as<SubQry>(s);
        // a stop condition or a row limit would be lost: such a sub-query runs only here
        if (!kept_whole(n)) no_support();
        node(n->input, d);
        outputs(n, d);
        eval(n->filter2, d);
        return;
    }
    case TAG_EJ_COLLECTOR: {
        auto* n = as<EjCollector>(s);
        node(n->child, d);
        outputs(n, d);
        return;
    }
    case TAG_HASH_LINK:
    case TAG_INDEX_LINK: {
        bool hl = s->tag == TAG_HASH_LINK;
        HashLink* h = hl ? as<HashLink>(s) : nullptr;
        IndexLink* x = hl ? nullptr : as<IndexLink>(s);
        int32_t kind = hl ? h->sublk_type : x->sublk_type, rop = hl ? h->rop : x->rop;
        int k = hl ? h->cmp_num : x->cmp_num, m = hl ? h->key_num : x->key_num;
        Eval** cmp_exprs = hl ? h->cmp_exprs : x->cmp_exprs;
        Eval** key_exprs = hl ? h->key_exprs : x->key_exprs;
        int32_t* cols = hl ? h->cmp_cols : x->cmp_cols;
        SortCmpFn* cmps = hl ? h->cmp_funcs : x->cmp_funcs;
        i4(kind);
        i4(rop);
        node(hl ? h->outer : x->outer, d);
        node(hl ? h->inner : x->inner, d);
        if (!hl) counted(x->idx_key_exprs, x->idx_key_num, d);
        counted(cmp_exprs, k, d);
        if (k > 0 && (!cols || !cmps)) wire_refuse();
        i4_block(cols, k);
        std::vector<int32_t> types(static_cast<size_t>(k));
        for (int i = 0; i < k; i++) types[size_t(i)] = wire_cmp_type(cmps[i], cmp_exprs[i]->type);
        i4_block(types.data(), k);
        counted(key_exprs, m, d);
        // keys that are the compared values themselves (IN, NOT IN) decide NULL answers:
        // the receiver must share them the same way
        int shared = key_exprs == cmp_exprs ? 1 : 0;
        if (hl) {
            eval(h->filter2, d);
            eval(h->match_filter, d);
            i4(h->dir);
            i4(shared);
        } else {
            eval(x->match_filter, d);
            i4(x->dir);
            i4(shared);
            i4(int32_t(x->match_type) | (x->match_unique ? 0x100 : 0));
        }
        return;
    }
    case TAG_SORT_GROUP: {
        auto* n = as<SortGroup>(s);
        int a = n->n_keys, b = n->n_carry, c = n->n_aggrs, e = n->n_order;
        int total = a + b + c + e;
        node(n->child, d);
        i4(a);
        i4(b);
        i4(c);
        // the count of ordering outputs comes before the outputs, which the reader must
        // count when it reads them
        i4(e);
        evals(n->exprs, total, d);
        if (chain_len(n->key_items) != a) wire_refuse();
        items(n->key_items, a, n->exprs, total);
        aggr_numbers(n->descs, c);
        flags(n->distinct, c);
        f8(n->result_num);
        eval(n->having, d);
        int sum = 0;
        for (int i = 0; i < c; i++) {
            CmpItem* o = n->orders ? n->orders[i] : nullptr;
            int t = chain_len(o);
            sum += t;
            i4(t);
            if (t) items(o, t, n->exprs, total);
        }
        if (sum != e) wire_refuse();
        extras(n->extra, c, d);
        return;
    }
    case TAG_HASH_GROUP: {
        // grouping sets share the tag but travel only in their own ejector request
        if (dynamic_cast<HashGrouping*>(s)) wire_refuse();
        auto* n = as<HashGroup>(s);
        int a = n->n_keys, b = n->n_carry, c = n->n_aggrs;
        node(n->child, d);
        i4(a);
        i4(b);
        i4(c);
        evals(n->exprs, a + b + c, d);
        if (a > 0 && !n->key_types) wire_refuse();
        std::vector<int32_t> types(static_cast<size_t>(a));
        for (int i = 0; i < a; i++) types[size_t(i)] = n->key_types[i];
        i4_block(types.data(), a);
        aggr_numbers(n->descs, c);
        f8(n->result_num);
        eval(n->having, d);
        extras(n->extra, c, d);
        return;
    }
    case TAG_AGGR: {
        auto* n = as<Aggr>(s);
        int c = n->col_num;
        // no input (aggregates of constants) has no child encoding, and ordered aggregates
        // have no place in this layout: neither is sent rather than changed
        if (!n->child) wire_refuse();
        if (!kept_whole(n)) no_support();
        node(n->child, d);
        i4(c);
        aggr_numbers(n->descs, c);
        evals(n->args, c, d);
        flags(n->distinct, c);
        extras(n->extra, c, d);
        return;
    }
    case TAG_ORDER_BY: {
        auto* n = as<OrderBy>(s);
        node(n->input, d);
        outputs(n, d);
        int t = chain_len(n->keys);
        i4(t);
        items(n->keys, t, n->targets, n->col_num);
        i4(n->tie_limit);
        u1(n->distinct ? 1 : 0);
        u1(n->sort_flag ? 1 : 0);
        u1(n->marking ? 1 : 0);
        return;
    }
    case TAG_DISTINCT: {
        auto* n = as<Distinct>(s);
        node(n->child, d);
        outputs(n, d);
        wire_put_u4(out, n->n_buckets);
        return;
    }
    case TAG_LEVEL_TREE: {
        auto* n = as<LevelTree>(s);
        // the sibling order does not travel (the distributed form refuses it too)
        if (!kept_whole(n)) no_support();
        node(n->child, d);
        counted(n->row_exprs, n->row_expr_num, d);
        i4(n->pair_num);
        if (n->pair_num > 0 && (!n->prior_keys || !n->child_keys)) wire_refuse();
        for (int i = 0; i < n->pair_num; i++) {
            evals(&n->prior_keys[i], 1, d);
            evals(&n->child_keys[i], 1, d);
        }
        eval(n->connect_by, d);
        eval(n->start_with, d);
        eval(n->where_filter, d);
        outputs(n, d);
        u1(n->nocycle ? 1 : 0);
        return;
    }
    default:
        // no layout: the header alone (the reader refuses it)
        return;
    }
}

// ------------------------------------------------------------------ reader
struct PlanR {
    EvalWireIn& in;

    uint8_t u1() { return wire_get_u1(in); }
    uint16_t u2() { return wire_get_u2(in); }
    int32_t i4() { return wire_get_i4(in); }
    double f8() {
        uint8_t b[8];
        in.get(b, 8);
        uint64_t bits = get_u64le(b);
        double v;
        memcpy(&v, &bits, 8);
        return v;
    }
    // A block's bytes into a scratch vector; its length must be want (when want >= 0).
    std::vector<uint8_t> block(int want) {
        int n = u2();
        if (want >= 0 && n != want) wire_refuse();
        std::vector<uint8_t> b(static_cast<size_t>(n));
        if (n) in.get(b.data(), n);
        return b;
    }
    int32_t* i4_block(int k) {
        std::vector<uint8_t> b = block(k * 4);
        auto* v = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t) * size_t(k ? k : 1)));
        for (int i = 0; i < k; i++) v[i] = int32_t(get_u32le(b.data() + 4 * i));
        return v;
    }
    Eval* eval(int d) { return eval_wire_get_at(in, EVAL_WIRE_MSG, d); }
    Eval* need(int d) {
        Eval* e = eval(d);
        if (!e) wire_refuse();
        return e;
    }
    Eval** evals(int n, int d) {
        auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(n ? n : 1)));
        for (int i = 0; i < n; i++) a[i] = need(d);
        return a;
    }
    int32_t count() { return wire_count(i4(), 0); }
    Eval** counted(int* n, int d) {
        *n = count();
        return evals(*n, d);
    }
    struct KeySet {
        IKey* lows = nullptr;
        IKey* highs = nullptr;
        int n = 0;
    };
    KeySet keyset(int d) {
        KeySet k;
        k.n = ikeys_wire_get_at(in, k.lows, k.highs, d);
        return k;
    }
    // n items over a row of ncols columns, chained in order; null for none.
    CmpItem* items(int n, int ncols) {
        if (n < 0 || n > MAX_ITEMS) wire_refuse();
        std::vector<uint8_t> b = block(n * ITEM_LEN);
        if (!n) return nullptr;
        auto* v = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem) * size_t(n)));
        for (int i = 0; i < n; i++) {
            const uint8_t* p = b.data() + size_t(i) * ITEM_LEN;
            v[i].col = int32_t(get_u32le(p + 8));
            // an item reads a column of the sorted row
            if (v[i].col < 0 || v[i].col >= ncols) wire_refuse();
            v[i].dir = int32_t(get_u32le(p + 12));
            v[i].cmp = wire_cmp_of(int32_t(get_u32le(p + 16)));
            v[i].nulls_first = p[44] != 0;
            v[i].next = i + 1 < n ? &v[i + 1] : nullptr;
        }
        return v;
    }
    Aggre** aggrs(int n) {
        int32_t* nos = i4_block(n);
        auto* a = static_cast<Aggre**>(mc_alloc0(curr_mem(), sizeof(Aggre*) * size_t(n ? n : 1)));
        for (int i = 0; i < n; i++) a[i] = get_aggregate(nos[i]);  // ERR_BAD_PARAMETER outside the table
        return a;
    }
    bool* flags(int n) {
        std::vector<uint8_t> b = block(n);
        auto* f = static_cast<bool*>(mc_alloc0(curr_mem(), size_t(n ? n : 1)));
        for (int i = 0; i < n; i++) f[i] = b[size_t(i)] != 0;
        return f;
    }
    // Per aggregate the list of its extra arguments; null when no aggregate has any.
    List** extras(Aggre** descs, int n, int d) {
        auto* x = static_cast<List**>(mc_alloc0(curr_mem(), sizeof(List*) * size_t(n ? n : 1)));
        bool any = false;
        for (int i = 0; i < n; i++) {
            int len = u1();
            // the states keep as many extra cells as the aggregate declares
            if (len > descs[i]->extra_args) wire_refuse();
            for (int j = 0; j < len; j++) x[i] = lappend(x[i], need(d));
            any = any || len > 0;
        }
        return any ? x : nullptr;
    }
    JType jtype() {
        int32_t t = i4();
        if (t < JOIN_INNER || t > JOIN_RIGHT) wire_refuse();
        return JType(t);
    }
    int32_t sublk_kind() {
        int32_t k = i4();
        if (k < SUBLK_EXISTS || k > SUBLK_MATCH) wire_refuse();
        return k;
    }
    int32_t rop() {
        int32_t r = i4();
        if (r < ROP_NONE || r > ROP_NE) wire_refuse();
        return r;
    }
    // Column numbers of a row of ncols columns.
    int32_t* cols(int k, int ncols) {
        int32_t* c = i4_block(k);
        for (int i = 0; i < k; i++)
            if (c[i] < 0 || c[i] >= ncols) wire_refuse();
        return c;
    }
    SortCmpFn* cmps_of_types(int k) {
        int32_t* t = i4_block(k);
        auto* f = static_cast<SortCmpFn*>(mc_alloc0(curr_mem(), sizeof(SortCmpFn) * size_t(k ? k : 1)));
        for (int i = 0; i < k; i++) f[i] = wire_cmp_of(t[i]);
        return f;
    }

    Scan* node(int depth);
};

template <class T>
void* room() {
    return mc_alloc0(curr_mem(), sizeof(T));
}

bool is_bt_scan(Scan* s) { return s->tag == TAG_BTIDX_SCAN && dynamic_cast<BtIdxScan*>(s); }

Scan* PlanR::node(int depth) {
    if (depth > EVAL_WIRE_MAX_DEPTH) wire_refuse();
    int d = depth + 1;
    int32_t tag = i4();
    int no = int16_t(u2());
    u2();  // parallel degree: a rebuilt node runs with 1
    uint16_t step = u2();
    uint8_t slot = u1();
    MemCtx* mem = curr_mem();
    Scan* s = nullptr;
    switch (tag) {
    case TAG_SEQ_SCAN:
    case TAG_IOT_SEQ_SCAN:
    case TAG_BMPIDX_SCAN: {
        int32_t db = i4(), tab = i4();
        int n;
        Eval** outs = counted(&n, d);
        KeySet p = keyset(d), q = keyset(d);
        Eval* filter = eval(d);
        Eval* post = eval(d);
        bool upd = u1() != 0;
        if (tag == TAG_SEQ_SCAN)
            s = new (room<SeqScan>()) SeqScan(mem, db, tab, outs, n, p.lows, p.highs, p.n, q.lows, q.highs, q.n, filter,
                                              post, upd, step, slot);
        else if (tag == TAG_IOT_SEQ_SCAN)
            s = new (room<IotSeqScan>()) IotSeqScan(mem, db, tab, outs, n, p.lows, p.highs, p.n, q.lows, q.highs, q.n,
                                                    filter, post, upd, step, slot);
        else
            s = new (room<BmpIdxScan>()) BmpIdxScan(mem, db, tab, outs, n, p.lows, p.highs, p.n, q.lows, q.highs, q.n,
                                                    nullptr, filter, post, upd, step, slot);
        break;
    }
    case TAG_FTIDX_SCAN: {
        int32_t db = i4(), tab = i4(), idx = i4();
        int n;
        Eval** outs = counted(&n, d);
        KeySet p = keyset(d), q = keyset(d);
        Eval* pattern = need(d);
        Eval* filter = eval(d);
        Eval* post = eval(d);
        bool upd = u1() != 0;
        s = new (room<FtIdxScan>()) FtIdxScan(mem, db, tab, idx, outs, n, p.lows, p.highs, p.n, q.lows, q.highs, q.n,
                                              pattern, filter, post, upd, step, slot);
        break;
    }
    case TAG_BTIDX_SCAN: {
        int32_t db = i4(), tab = i4(), idx = i4();
        int n;
        Eval** outs = counted(&n, d);
        KeySet p = keyset(d), q = keyset(d), k = keyset(d);
        Eval* ifilter = eval(d);
        Eval* filter = eval(d);
        Eval* post = eval(d);
        uint8_t flag = u1();
        auto* b = new (room<BtIdxScan>())
            BtIdxScan(mem, db, tab, idx, outs, n, p.lows, p.highs, p.n, q.lows, q.highs, q.n, k.lows, k.highs, k.n,
                      ifilter, filter, post, (flag & 1) != 0, false, step, slot);
        b->index_order = (flag & 2) ? 1 : 0;
        s = b;
        break;
    }
    case TAG_IOT_IDX_SCAN: {
        int32_t db = i4(), tab = i4();
        int n;
        Eval** outs = counted(&n, d);
        KeySet p = keyset(d), q = keyset(d), k = keyset(d);
        Eval* filter = eval(d);
        Eval* post = eval(d);
        bool upd = u1() != 0;
        auto* x = new (room<IotIdxScan>())
            IotIdxScan(mem, db, tab, outs, n, k.lows, k.highs, k.n, filter, post, upd, step, slot);
        x->parti_key_num = p.n;
        x->parti_low_keys = p.lows;
        x->parti_high_keys = p.highs;
        x->subparti_key_num = q.n;
        x->subparti_low_keys = q.lows;
        x->subparti_high_keys = q.highs;
        s = x;
        break;
    }
    case TAG_TID_SCAN: {
        int32_t db = i4(), tab = i4();
        int n;
        Eval** outs = counted(&n, d);
        int32_t m = count();
        XVector1K<long long> pos;
        long long prev = 0;
        for (int i = 0; i < m; i++) {
            uint8_t b[8];
            in.get(b, 8);
            auto v = static_cast<long long>(get_u64le(b));
            // the scan's positions are ascending, each once
            if (i > 0 && v <= prev) wire_refuse();
            pos.append(v);
            prev = v;
        }
        Eval* filter = eval(d);
        Eval* post = eval(d);
        bool upd = u1() != 0;
        s = new (room<TidScan>()) TidScan(mem, db, tab, outs, n, pos, filter, post, upd, step, slot);
        break;
    }
    case TAG_NEST_JOIN: {
        JType jt = jtype();
        bool hold = u1() != 0;
        Scan* first = node(d);
        Scan* second = node(d);
        int n;
        Eval** outs = counted(&n, d);
        Eval* jf = eval(d);
        Eval* post = eval(d);
        s = new (room<NestJoin>()) NestJoin(n, outs, first, second, jf, post, jt, hold, step, slot);
        break;
    }
    case TAG_HASH_JOIN: {
        JType jt = jtype();
        Scan* probe = node(d);
        Scan* build = node(d);
        int k = count();
        auto* pk = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * size_t(k ? k : 1)));
        auto* bk = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * size_t(k ? k : 1)));
        for (int i = 0; i < k; i++) {
            pk[i] = need(d);
            bk[i] = need(d);
        }
        int n;
        Eval** outs = counted(&n, d);
        Eval* jf = eval(d);
        Eval* post = eval(d);
        s = new (room<HashJoin>()) HashJoin(n, outs, probe, build, k, pk, bk, jf, post, jt, step, slot);
        break;
    }
    case TAG_INDEX_JOIN: {
        JType jt = jtype();
        Scan* index = node(d);
        // the join positions a B-tree index scan on each batch's keys
        if (!is_bt_scan(index)) wire_refuse();
        Scan* batched = node(d);
        int m;
        Eval** ik = counted(&m, d);
        int k = count();
        auto* bk = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * size_t(k ? k : 1)));
        auto* xk = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * size_t(k ? k : 1)));
        for (int i = 0; i < k; i++) {
            bk[i] = need(d);
            xk[i] = need(d);
        }
        int n;
        Eval** outs = counted(&n, d);
        Eval* jf = eval(d);
        Eval* post = eval(d);
        s = new (room<IndexJoin>()) IndexJoin(mem, n, outs, index, batched, m, ik, k, xk, bk, jf, post, jt, step, slot);
        break;
    }
    case TAG_SET_OPER: {
        int32_t op = i4();
        if (op < SETOP_UNION || op > SETOP_EXCEPT) wire_refuse();
        bool all = u1() != 0;
        Scan* first = node(d);
        Scan* second = node(d);
        // both inputs give rows of the same columns
        if (first->col_num != second->col_num) wire_refuse();
        s = new (room<SetOper>()) SetOper(mem, first, second, SetOpT(op), all, step, slot);
        break;
    }
    case TAG_SUB_QRY: {
        Scan* child = node(d);
        int n;
        Eval** outs = counted(&n, d);
        Eval* filter = eval(d);
        auto* q = new (room<SubQry>()) SubQry(n, outs, child);
        q->filter2 = filter;
        q->result_num = child->result_num;
        q->node_no = step;
        q->para = slot;
        s = q;
        break;
    }
    case TAG_EJ_COLLECTOR: {
        Scan* child = node(d);
        int n;
        Eval** outs = counted(&n, d);
        s = new (room<EjCollector>()) EjCollector(n, outs, child);
        break;
    }
    case TAG_HASH_LINK:
    case TAG_INDEX_LINK: {
        bool hl = tag == TAG_HASH_LINK;
        int32_t kind = sublk_kind();
        int32_t op = rop();
        Scan* outer = node(d);
        Scan* inner = node(d);
        int p = 0;
        Eval** ik = hl ? nullptr : counted(&p, d);
        int k;
        Eval** ce = counted(&k, d);
        int32_t* cc = cols(k, inner->col_num);
        SortCmpFn* cf = cmps_of_types(k);
        int m;
        Eval** ke = counted(&m, d);
        // the keys are the inner row's first m columns
        if (m > inner->col_num) wire_refuse();
        Eval* filter = hl ? eval(d) : nullptr;
        Eval* match = eval(d);
        int32_t dir = i4();
        int32_t shared = i4();
        if (dir < 0 || dir > 1 || shared < 0 || shared > 1) wire_refuse();
        if (shared) {
            if (m != k) wire_refuse();
            ke = ce;
        }
        if (hl) {
            auto* h = new (room<HashLink>())
                HashLink(kind, op, outer, inner, k, ce, cc, cf, m, ke, filter, match, step, slot);
            h->dir = dir;
            s = h;
        } else {
            int32_t c = i4();
            // with the outer rows arriving, the outer input is the index scan positioned
            if (dir == 0 && !is_bt_scan(outer)) wire_refuse();
            auto* x = new (room<IndexLink>())
                IndexLink(kind, op, outer, inner, k, ce, cc, cf, m, ke, dir, p, ik, match, step, slot);
            x->match_type = uint8_t(c & 0xFF);
            x->match_unique = (c & 0x100) ? 1 : 0;
            // with the outer rows batched, the sub-query's plan must hold the index scan
            // the batches position; a plan of another shape is a damaged request here, not
            // an internal error when it runs
            if (dir == 1) {
                try {
                    x->index_under_inner();
                } catch (OMEx&) {
                    clear_error_slot();
                    wire_refuse();
                }
            }
            s = x;
        }
        break;
    }
    case TAG_SORT_GROUP: {
        Scan* child = node(d);
        int a = count(), b = count(), c = count(), e = count();
        int64_t total = int64_t(a) + b + c + e;
        if (total > WIRE_MAX_COUNT) wire_refuse();
        Eval** exprs = evals(int(total), d);
        CmpItem* keys = items(a, int(total));
        Aggre** descs = aggrs(c);
        bool* distinct = flags(c);
        double est = f8();
        Eval* having = eval(d);
        auto* orders = static_cast<CmpItem**>(mc_alloc0(mem, sizeof(CmpItem*) * size_t(c ? c : 1)));
        int64_t sum = 0;
        for (int i = 0; i < c; i++) {
            int t = count();
            sum += t;
            if (sum > e) wire_refuse();
            if (t) orders[i] = items(t, int(total));
        }
        // the ordering outputs are exactly the aggregates' ordering items
        if (sum != e) wire_refuse();
        List** extra = extras(descs, c, d);
        auto* g = new (room<SortGroup>()) SortGroup(mem, child, a, b, c, exprs, keys, descs, distinct, est, step, slot,
                                                    e ? orders : nullptr, extra, e);
        g->having = having;
        s = g;
        break;
    }
    case TAG_HASH_GROUP: {
        Scan* child = node(d);
        int a = count(), b = count(), c = count();
        int64_t total = int64_t(a) + b + c;
        if (total > WIRE_MAX_COUNT) wire_refuse();
        Eval** exprs = evals(int(total), d);
        int32_t* tn = i4_block(a);
        auto* types = static_cast<TypeID*>(mc_alloc0(mem, sizeof(TypeID) * size_t(a ? a : 1)));
        auto* cmps = static_cast<RawCmpFn*>(mc_alloc0(mem, sizeof(RawCmpFn) * size_t(a ? a : 1)));
        for (int i = 0; i < a; i++) {
            types[i] = TypeID(tn[i]);
            cmps[i] = wire_type_cmp(types[i]);
        }
        Aggre** descs = aggrs(c);
        double est = f8();
        Eval* having = eval(d);
        List** extra = extras(descs, c, d);
        auto* g =
            new (room<HashGroup>()) HashGroup(mem, child, a, b, c, exprs, types, cmps, descs, est, step, slot, extra);
        g->having = having;
        s = g;
        break;
    }
    case TAG_AGGR: {
        Scan* child = node(d);
        int c = count();
        Aggre** descs = aggrs(c);
        Eval** args = evals(c, d);
        bool* distinct = flags(c);
        List** extra = extras(descs, c, d);
        s = new (room<Aggr>()) Aggr(mem, child, args, c, descs, distinct, step, slot, nullptr, 0, extra);
        break;
    }
    case TAG_ORDER_BY: {
        Scan* child = node(d);
        int n;
        Eval** outs = counted(&n, d);
        int t = count();
        CmpItem* keys = items(t, n);
        int32_t ties = i4();
        if (ties < 0) wire_refuse();
        bool distinct = u1() != 0;
        bool sort_flag = u1() != 0;
        bool marking = u1() != 0;
        s = new (room<OrderBy>()) OrderBy(child, n, outs, keys, ties, distinct, sort_flag, marking, step, slot);
        break;
    }
    case TAG_DISTINCT: {
        Scan* child = node(d);
        int n;
        Eval** outs = counted(&n, d);
        uint32_t buckets = wire_get_u4(in);
        s = new (room<Distinct>()) Distinct(mem, child, outs, n, buckets, step, slot);
        break;
    }
    case TAG_LEVEL_TREE: {
        Scan* child = node(d);
        int p;
        Eval** rows = counted(&p, d);
        int k = count();
        auto* pk = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * size_t(k ? k : 1)));
        auto* ck = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * size_t(k ? k : 1)));
        for (int i = 0; i < k; i++) {
            pk[i] = need(d);
            ck[i] = need(d);
        }
        Eval* connect = eval(d);
        Eval* start = eval(d);
        Eval* where = eval(d);
        int n;
        Eval** outs = counted(&n, d);
        bool nocycle = u1() != 0;
        s = new (room<LevelTree>())
            LevelTree(child, rows, p, pk, ck, k, connect, start, where, outs, n, nocycle, step, slot);
        break;
    }
    default:
        // a node kind without a layout (or no kind at all): nothing can be built for it
        wire_refuse();
    }
    s->degree = 1;
    in.obj_set(no, s, WIRE_OBJ_NODE);
    wire_node_entered(in, s);
    // a scan of a request's plan is rebuilt to run on this node (tests see which one)
    if (s->is_tab_scan() && SV_FAULT_POINT("exec.wire.plan_scan")) wire_refuse();
    return s;
}

}  // namespace

static void ikeys_wire_put_at(char* ws, EvalWireOut& out, IKey* lows, IKey* highs, int n, int depth) {
    if (n < 0 || n > WIRE_MAX_COUNT) wire_refuse();
    wire_put_i4(out, n);
    if (!n) return;
    if (!lows || !highs || lows->count < 0 || lows->count > MAX_PARTS) wire_refuse();
    int p = lows->count;
    wire_put_i4(out, p);
    KeyW w{ws, out, depth};
    int hp = highs->count;
    for (int i = 0; i < n; i++) {
        w.key(ikey_at(lows, i, p), p);
        w.key(ikey_at(highs, i, hp), p);
    }
}

static int ikeys_wire_get_at(EvalWireIn& in, IKey*& lows, IKey*& highs, int depth) {
    int32_t n = wire_count(wire_get_i4(in), 0);
    if (!n) return 0;
    int32_t p = wire_get_i4(in);
    if (p < 0 || p > MAX_PARTS || int64_t(n) * (p + 1) > WIRE_MAX_COUNT) wire_refuse();
    IKey* lo = make_ikeys(curr_mem(), n, p);
    IKey* hi = make_ikeys(curr_mem(), n, p);
    KeyR r{in, depth};
    for (int i = 0; i < n; i++) {
        r.key(ikey_at(lo, i, p), p);
        r.key(ikey_at(hi, i, p), p);
    }
    lows = lo;
    highs = hi;
    return n;
}

void ikeys_wire_put(char* ws, EvalWireOut& out, IKey* lows, IKey* highs, int n) {
    ikeys_wire_put_at(ws, out, lows, highs, n, 0);
}

void ikey_wire_put(char* ws, EvalWireOut& out, IKey* key) {
    KeyW w{ws, out, 0};
    w.key(key, MAX_PARTS);
}

int ikeys_wire_get(EvalWireIn& in, IKey*& lows, IKey*& highs) { return ikeys_wire_get_at(in, lows, highs, 0); }

void plan_wire_put_at(char* ws, EvalWireOut& out, Scan* node, int depth) {
    PlanW w{ws, out};
    w.node(node, depth);
}

Scan* plan_wire_get_at(EvalWireIn& in, int depth) {
    PlanR r{in};
    return r.node(depth);
}

void plan_wire_put(char* ws, EvalWireOut& out, Scan* node) { plan_wire_put_at(ws, out, node, 0); }

// The writer's own decisions about nodes, taken on the tree alone: its layouts, their
// classes, the parts a layout requires and what kept_whole finds.
namespace {
// s as the class T of its tag's layout, and ok of it; false for a node of another class.
template <class T, class F>
bool as_and(Scan* s, F&& ok) {
    T* n = dynamic_cast<T*>(s);
    return n && ok(n);
}
}  // namespace

bool plan_wire_sendable(Scan* s, int depth) {
    if (!s || depth > EVAL_WIRE_MAX_DEPTH || !kept_whole(s)) return false;
    const int d = depth + 1;
    auto one = [d](Scan* a) { return plan_wire_sendable(a, d); };
    auto both = [d](Scan* a, Scan* b) { return plan_wire_sendable(a, d) && plan_wire_sendable(b, d); };
    auto leaf = [](auto*) { return true; };
    switch (s->tag) {
    case TAG_SEQ_SCAN: return as_and<SeqScan>(s, leaf);
    case TAG_IOT_SEQ_SCAN: return as_and<IotSeqScan>(s, leaf);
    case TAG_IOT_IDX_SCAN: return as_and<IotIdxScan>(s, leaf);
    case TAG_BMPIDX_SCAN: return as_and<BmpIdxScan>(s, leaf);
    case TAG_TID_SCAN: return as_and<TidScan>(s, leaf);
    case TAG_BTIDX_SCAN: return as_and<BtIdxScan>(s, [](BtIdxScan* n) { return !n->internal_keys; });
    case TAG_FTIDX_SCAN: return as_and<FtIdxScan>(s, [](FtIdxScan* n) { return n->ft_pattern != nullptr; });
    case TAG_NEST_JOIN: return as_and<NestJoin>(s, [&](NestJoin* n) { return both(n->outer, n->inner); });
    case TAG_HASH_JOIN: return as_and<HashJoin>(s, [&](HashJoin* n) { return both(n->probe, n->build); });
    case TAG_INDEX_JOIN: return as_and<IndexJoin>(s, [&](IndexJoin* n) { return both(n->index, n->batched); });
    case TAG_SET_OPER: return as_and<SetOper>(s, [&](SetOper* n) { return both(n->first, n->second); });
    case TAG_SUB_QRY: return one(static_cast<SubQry*>(s)->input);  // its class checked whole
    case TAG_EJ_COLLECTOR: return as_and<EjCollector>(s, [&](EjCollector* n) { return one(n->child); });
    case TAG_HASH_LINK: return as_and<HashLink>(s, [&](HashLink* n) { return both(n->outer, n->inner); });
    case TAG_INDEX_LINK: return as_and<IndexLink>(s, [&](IndexLink* n) { return both(n->outer, n->inner); });
    case TAG_SORT_GROUP: return as_and<SortGroup>(s, [&](SortGroup* n) { return one(n->child); });
    case TAG_HASH_GROUP:
        // grouping sets share the tag and have no layout
        return !dynamic_cast<HashGrouping*>(s) && as_and<HashGroup>(s, [&](HashGroup* n) { return one(n->child); });
    case TAG_AGGR: return one(static_cast<Aggr*>(s)->child);
    case TAG_ORDER_BY: return as_and<OrderBy>(s, [&](OrderBy* n) { return one(n->input); });
    case TAG_DISTINCT: return as_and<Distinct>(s, [&](Distinct* n) { return one(n->child); });
    case TAG_LEVEL_TREE: return one(static_cast<LevelTree*>(s)->child);
    default: return false;  // no layout: the reader could not rebuild it
    }
}

bool plan_wire_sendable(Scan* node) { return plan_wire_sendable(node, 0); }

Scan* plan_wire_get(EvalWireIn& in) { return plan_wire_get_at(in, 0); }
