// ej_wire_state.cpp: window groups and grouping cores on creation requests. A sort item
// travels as the type whose raw comparator it uses and the number of its range
// comparator in the window range table, and the reader rebuilds both pointers from
// them; every count is checked against the bytes left before it sizes an array.
#include "cluster/ejectors/ej_wire_state.h"

#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/transport/msg_codec.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/group/hash_group.h"
#include "exec/window/window.h"
#include "core/containers/list.h"
#include "sql/plan/plan.h"
#include "storage/sort/sort.h"
#include "types/registry.h"
#include "types/seams/udt_lookup.h"
#include "types/value.h"

namespace {

void bad() { om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD); }

constexpr int RANGE_FN_MAX = 8;          // entries 1 to 8 of the window range table
constexpr int U16_COUNT_MAX = 65535 / 4;  // i4 values a u16 byte length can announce
constexpr uint32_t ITEM_BYTES = 17;       // a sort item on the wire
constexpr uint32_t FUN_MIN_BYTES = 46;    // a function with a NULL default and empty bounds
constexpr uint32_t EVAL_MIN_BYTES = 2;    // an empty expression

// A count of n items of at least per bytes each that the message can still hold.
int32_t get_count(MsgBuff* m, uint32_t per) {
    int32_t n = msg_get_i4(m);
    if (n < 0 || uint64_t(n) * per > msg_bytes_left(m)) bad();
    return n;
}

// The type number whose comparator an item uses: a built-in type, or the cursor type.
int32_t type_of_cmp(SortCmpFn cmp) {
    if (cmp) {
        for (int id = 0; id < SYS_DTYPE_SLOTS; id++)
            if (sys_dtypes[id] && sys_dtypes[id]->cmp == cmp) return id;
        if (SysTypeRefCur && SysTypeRefCur->cmp == cmp) return TYPE_REFCUR;
    }
    bad();  // a comparator no other node can name
    return 0;
}

int32_t range_no_of(const CmpItem* it) {
    if (!it->range_cmp || it->range_cmp == it->cmp) return 0;
    for (int k = 1; k <= RANGE_FN_MAX; k++)
        if (window_range_cmps[k] == it->range_cmp) return k;
    bad();
    return 0;
}

SortCmpFn cmp_of_type(int32_t id) {
    TType* t = nullptr;
    if (id >= 0 && id < SYS_DTYPE_SLOTS) t = sys_dtypes[id];
    else if (id == TYPE_REFCUR) t = SysTypeRefCur;
    else if (id >= TYPE_UDT_FIRST) t = get_udt(id);
    if (!t || !t->cmp) bad();  // no comparator to sort with: the request cannot run
    return t->cmp;
}

void put_default(MsgBuff*& m, const OMVar* v) {
    if (var_is_null(v)) {
        msg_put_ui2(m, 0);
        return;
    }
    uint32_t len = var_len(v);
    if ((v->len_word & VAR_OBJECT) || len > 65535) bad();
    msg_put_ui2(m, uint16_t(len));
    msg_put_any(m, var_data(v), int(len));
}

void get_default(MsgBuff* m, OMVar* v) {
    uint16_t len = msg_get_ui2(m);
    if (len == 0) return;  // NULL, and an empty value arrives as NULL
    var_set_bytes(v, msg_get_view(m, len), len);
}

}  // namespace

void msg_put_wingrp(char* ws, MsgBuff*& m, const WindGrp* g) {
    if (g->n_expr < 0 || (g->n_expr && !g->exprs) || g->n_sort < 0 || g->n_fun < 0 || (g->n_fun && !g->funs)) bad();
    msg_put_i4(m, g->n_expr);
    for (int i = 0; i < g->n_expr; i++) msg_put_eval(ws, m, g->exprs[i], &thd_obj_tab());
    msg_put_i4(m, g->n_part);
    msg_put_i4(m, g->n_sort);
    const CmpItem* it = g->items;
    for (int i = 0; i < g->n_sort; i++, it = it->next) {
        if (!it) bad();
        msg_put_i4(m, it->col);
        msg_put_i4(m, it->dir);
        msg_put_i4(m, type_of_cmp(it->cmp));
        msg_put_ui1(m, it->nulls_first ? 1 : 0);
        msg_put_i4(m, range_no_of(it));
    }
    msg_put_i4(m, g->n_fun);
    for (int i = 0; i < g->n_fun; i++) {
        const WindFun& f = g->funs[i];
        // a separator or other constant argument has no place in the request
        if (length(f.const_args)) bad();
        msg_put_i4(m, f.arg_col);
        msg_put_i4(m, f.first_order_col);
        msg_put_i4(m, f.kind);
        msg_put_i4(m, f.aggr_no);
        msg_put_i4(m, f.start_off);
        msg_put_i4(m, f.end_off);
        msg_put_ui1(m, f.peer_ext);
        msg_put_i4(m, f.row_dist);
        msg_put_i4(m, f.n_buckets);
        put_default(m, &f.def_value);
        msg_put_eval(ws, m, f.start_expr, &thd_obj_tab());
        msg_put_eval(ws, m, f.end_expr, &thd_obj_tab());
        msg_put_ui1(m, f.distinct);
        msg_put_ui1(m, 0);
        msg_put_ui1(m, 0);
        msg_put_i4(m, f.frame_flags);
    }
}

void msg_get_wingrp(MsgBuff* m, WindGrp& g, RObjTab* tab) {
    MemCtx* ctx = curr_mem();
    g = WindGrp{};
    int32_t n = get_count(m, EVAL_MIN_BYTES);
    if (n) g.exprs = static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * size_t(n)));
    for (int i = 0; i < n; i++) g.exprs[i] = msg_get_eval(m, tab);
    g.n_expr = n;
    g.n_part = msg_get_i4(m);
    int32_t s = get_count(m, ITEM_BYTES);
    if (g.n_part < 0 || g.n_part > s) bad();
    g.n_sort = s;
    CmpItem* items = s ? static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem) * size_t(s))) : nullptr;
    for (int i = 0; i < s; i++) {
        CmpItem& it = items[i];
        it.col = msg_get_i4(m);
        it.dir = msg_get_i4(m);
        int32_t type = msg_get_i4(m);
        it.nulls_first = msg_get_ui1(m) != 0;
        int32_t range = msg_get_i4(m);
        // column 0 of a group row is the input ordinal; the expressions follow it
        if (it.col < 1 || it.col > n || range < 0 || range > RANGE_FN_MAX) bad();
        it.cmp = cmp_of_type(type);
        it.range_cmp = range ? window_range_cmps[range] : it.cmp;
        it.next = i + 1 < s ? &items[i + 1] : nullptr;
    }
    g.items = items;
    int32_t f = get_count(m, FUN_MIN_BYTES);
    g.n_fun = f;
    if (f) g.funs = static_cast<WindFun*>(mc_alloc0(ctx, sizeof(WindFun) * size_t(f)));
    for (int i = 0; i < f; i++) {
        WindFun& w = g.funs[i];
        w.arg_col = msg_get_i4(m);
        w.first_order_col = msg_get_i4(m);
        w.kind = msg_get_i4(m);
        w.aggr_no = msg_get_i4(m);
        w.start_off = msg_get_i4(m);
        w.end_off = msg_get_i4(m);
        w.peer_ext = msg_get_ui1(m);
        w.row_dist = msg_get_i4(m);
        w.n_buckets = msg_get_i4(m);
        if (w.arg_col < 0 || w.arg_col > n || w.first_order_col < 0 || w.first_order_col > n + 1) bad();
        if (w.kind < WIN_ROW_NUMBER || w.kind > WIN_AGGR) bad();
        if (w.kind == WIN_AGGR && (w.aggr_no < 1 || w.aggr_no > AGGR_COUNT)) bad();
        get_default(m, &w.def_value);
        w.start_expr = msg_get_eval(m, tab);
        w.end_expr = msg_get_eval(m, tab);
        w.distinct = msg_get_ui1(m);
        msg_get_ui1(m);
        msg_get_ui1(m);
        w.frame_flags = msg_get_i4(m);
    }
}

void msg_put_grping_cores(MsgBuff*& m, int count, const GroupingCore* cores) {
    if (count < 0 || (count && !cores)) bad();
    for (int i = 0; i < count; i++) {
        const GroupingCore& c = cores[i];
        if (c.n_keys < 0 || c.n_keys > U16_COUNT_MAX || c.n_levels < 0 || c.n_levels > U16_COUNT_MAX) bad();
        msg_put_i4(m, c.n_keys);
        msg_put_ui2(m, uint16_t(4 * c.n_keys));
        for (int k = 0; k < c.n_keys; k++) msg_put_i4(m, c.key_cols[k]);
        msg_put_i4(m, c.n_levels);
        msg_put_ui2(m, uint16_t(4 * c.n_levels));
        for (int l = 0; l < c.n_levels; l++) msg_put_i4(m, c.level_sizes[l]);
    }
}

namespace {

// i4 count, u2 4 * count and count i4 values (no array for 0).
int32_t* get_i4_block(MsgBuff* m, int32_t& n) {
    n = msg_get_i4(m);
    uint16_t len = msg_get_ui2(m);
    if (n < 0 || n > U16_COUNT_MAX || len != 4 * n || len > msg_bytes_left(m)) bad();
    if (!n) return nullptr;
    auto* a = static_cast<int32_t*>(mc_alloc(curr_mem(), sizeof(int32_t) * size_t(n)));
    for (int i = 0; i < n; i++) a[i] = msg_get_i4(m);
    return a;
}

}  // namespace

GroupingCore* msg_get_grping_cores(MsgBuff* m, int count) {
    constexpr uint32_t CORE_MIN_BYTES = 12;
    if (count < 0 || uint64_t(count) * CORE_MIN_BYTES > msg_bytes_left(m)) bad();
    if (!count) return nullptr;
    auto* cores = static_cast<GroupingCore*>(mc_alloc0(curr_mem(), sizeof(GroupingCore) * size_t(count)));
    for (int i = 0; i < count; i++) {
        GroupingCore& c = cores[i];
        c.key_cols = get_i4_block(m, c.n_keys);
        for (int k = 0; k < c.n_keys; k++)
            if (c.key_cols[k] < 0) bad();
        c.level_sizes = get_i4_block(m, c.n_levels);
        for (int l = 0; l < c.n_levels; l++)
            if (c.level_sizes[l] < 0 || c.level_sizes[l] > c.n_keys) bad();
    }
    return cores;
}

int32_t msg_sort_type_of(SortCmpFn cmp) { return type_of_cmp(cmp); }
SortCmpFn msg_sort_cmp_of(int32_t type_id) { return cmp_of_type(type_id); }
