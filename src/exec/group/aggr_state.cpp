// aggr_state.cpp: the aggregate state and the routines that feed a sorted collection to a
// descriptor's step function. A value handed to step is a cell that never owns the value:
// up to 8 bytes inline, longer ones in a scratch buffer reused from value to value (or,
// for row sorts, in place inside the sorted row).
#include "exec/group/aggr_state.h"

#include <math.h>
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/expr/eval.h"
#include "exec/expr/scratch_cells.h"
#include "exec/order/sort_ops.h"
#include "core/containers/list.h"
#include "storage/block/row.h"
#include "storage/sort/sort.h"
#include "storage/sort/vfile.h"
#include "nodes/eval_nodes.h"
#include "types/registry.h"
#include "types/scalar/numeric.h"
#include "types/rows/value_hash_set.h"

static void aggr_rec_sort(Aggre* d, AggrVar* av, int column);
static void aggr_data_sort(Aggre* d, AggrVar* av);

namespace {

// The scratch cell of one feeding: values copied in (inline up to 8 bytes, else the cell's
// own buffer, grown to twice the need when a longer value comes), freed at the end also when
// a step function raises.
struct Scratch {
    OMVar cell{};
    ~Scratch() { var_clear(&cell); }
    OMVar* set(const void* data, int len) {
        var_set_bytes(&cell, data, uint32_t(len));
        return &cell;
    }
};

struct HashGuard {
    HashTable* t = nullptr;
    ~HashGuard() {
        if (t) delete_hash_table(t);
    }
};

}  // namespace

// A value sort (kind 1) over values of the type: one key, the value itself (column -1),
// ascending, by the type's raw comparator; in curr_mem(). A type without a raw comparator
// of plain bytes (composites, cursors) raises ERR_NO_SUPPORT.
static Sort* aggr_value_sort(TypeID arg_type) {
    RawCmpFn cmp = nullptr;
    if (arg_type >= 0 && arg_type < SYS_DTYPE_SLOTS) cmp = get_sys_type(arg_type)->cmp;
    if (!cmp) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    Sort* s = create_sort(curr_mem(), SORT_KIND_DATA, false);
    auto* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    k->col = -1;
    k->dir = 1;
    k->cmp = cmp;
    s->keys = k;
    return s;
}

void aggr_var_setup(Aggre* d, AggrVar* av, TypeID arg_type, bool distinct, const CmpItem* order) {
    if (d->state_size > AGGR_STATE_BYTES ||
        (d->extra_args && (d->state_size > AGGR_EXTRA_OFF || d->extra_args > AGGR_MAX_EXTRA)))
        om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    av->distinct = distinct ? 1 : 0;
    av->arg_type = int32_t(arg_type);
    if (order) av->sort = aggr_row_sort(order);
    else if (distinct || d->sorted_input) av->sort = aggr_value_sort(arg_type);
    else av->sort = nullptr;
}

static void release_state(Aggre* d, AggrVar* av) {
    if (av->live) d->init(av->state);  // the initialise function releases what a state holds
    OMVar* x = av->extra();
    for (int i = 0; i < av->n_extra; i++) var_clear(&x[i]);
    av->n_extra = 0;
    av->live = 0;
}

void aggr_var_start(Aggre* d, AggrVar* av, List* extra, char* ws) {
    release_state(d, av);
    memset(av->state, 0, AGGR_CLEARED_BYTES);
    d->init(av->state);
    av->live = 1;
    if (d->extra_args > 0) {
        OMVar* x = av->extra();
        int k = 0;
        for (List* c = extra; c && k < d->extra_args; c = lnext(c), k++) {
            av->n_extra = uint8_t(k + 1);
            compute_expr(static_cast<Eval*>(lfirst(c)), &x[k], ws);
        }
    }
    if (av->sort) cleanup_sort(av->sort);
}

void aggr_var_add(Aggre* d, AggrVar* av, OMVar* value) {
    if (var_is_null(value)) {
        set_error(ERR_LVL_NOTICE, ERR_AGG_NULLS_IGNORED);
        return;
    }
    if (!av->sort) {
        d->step(av->state, value);
        return;
    }
    // a value sort holds plain bytes; longer values than a sort item are refused by the sort
    uint32_t len = var_len(value);
    if ((value->len_word & VAR_OBJECT) || len > uint32_t(SORT_MAX_ITEM)) om_raise(ERR_LVL_ERROR, ERR_SORT_OBJ_OVERSIZE);
    sort_add_data(av->sort, uint16_t(len), var_data(value));
}

void aggr_var_finish(Aggre* d, AggrVar* av, int column) {
    if (Sort* s = av->sort) {
        do_sort(s);
        if (d->kind == 1) {
            aggr_func_median(d, av);
        } else {
            sort_begin(s);
            if ((s->kind & SORT_KIND_MASK) == SORT_KIND_DATA) aggr_data_sort(d, av);
            else aggr_rec_sort(d, av, column);
        }
        cleanup_sort(s);
    }
    d->final(av->state);
}

void aggr_var_result(Aggre* d, AggrVar* av, OMVar* out) { d->result(av->state, out); }

void aggr_var_release(Aggre* d, AggrVar* av) {
    if (av->sort) {
        Sort* s = av->sort;
        av->sort = nullptr;
        delete_sort(s);
    }
    release_state(d, av);
}

// The caller has sorted the value sort and opened it: each distinct value once, ascending.
static void aggr_data_sort(Aggre* d, AggrVar* av) {
    Sort* s = av->sort;
    SortCmpFn cmp = s->keys->cmp;
    Scratch prev;
    int len = 0;
    while (const void* p = sort_next_data(s, &len)) {
        if (!var_is_null(&prev.cell) && cmp(var_data(&prev.cell), int(var_len(&prev.cell)), p, len) == 0) continue;
        d->step(av->state, prev.set(p, len));
    }
}

// The caller has sorted the row sort and opened it: column `column` of each row in sort
// order, NULLs skipped; with the DISTINCT byte each value equal under the argument type's
// comparator once (the first in sort order).
static void aggr_rec_sort(Aggre* d, AggrVar* av, int column) {
    Sort* s = av->sort;
    HashGuard seen;
    if (av->distinct) seen.t = create_hash_table(s->total > 0 ? s->total : 1, TypeID(av->arg_type));
    while (const void* p = sort_next_row(s)) {
        const SRow* row = static_cast<const SRow*>(p);
        const uint8_t* data = nullptr;
        int len = 0;
        int got = srow_get_col(row, vf_srow_len(row), column, &data, &len);
        if (got == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
        if (got == 0) continue;
        OMVar cell{};
        var_view(&cell, data, len);
        if (seen.t && !add_hash_item(seen.t, &cell)) continue;
        d->step(av->state, &cell);
    }
}

void aggr_func_median(Aggre* d, AggrVar* av) {
    Sort* s = av->sort;
    int64_t n = s->total;
    if (n == 0) return;
    double x = double(n + 1) * 0.5;
    int64_t lo = int64_t(floor(x)), hi = int64_t(ceil(x));
    Scratch cell;
    int len = 0;
    sort_begin(s);
    if (!(s->kind & SORT_SPILLED)) {
        sort_set_scan_pos(s, SortPos{lo - 2, 0});  // the next read returns item lo (1-based)
        for (int64_t i = lo; i <= hi; i++) {
            const void* p = sort_next_data(s, &len);
            if (!p) break;
            d->step(av->state, cell.set(p, len));
        }
        return;
    }
    for (int64_t i = 1; i <= hi; i++) {
        const void* p = sort_next_data(s, &len);
        if (!p) break;
        if (i >= lo) d->step(av->state, cell.set(p, len));
    }
}

void aggr_partial_value(Aggre* d, void* state, OMVar* out) {
    if (d->to_value) {
        d->to_value(state, out);
        return;
    }
    var_clear(out);
    var_view(out, state, d->state_size);
}

void aggr_merge_partial(Aggre* d, void* state, const OMVar* col) {
    if (d->to_value) {
        d->merge(state, const_cast<OMVar*>(col));  // the transfer form travels as a cell
        return;
    }
    if (var_is_null(col)) return;
    if (var_len(col) != uint32_t(d->state_size) || d->state_size > AGGR_STATE_BYTES || (col->len_word & VAR_OBJECT))
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    // the column's bytes sit unaligned inside a packed row; the merge reads them as a state
    alignas(8) uint8_t other[AGGR_STATE_BYTES];
    memcpy(other, var_data(col), size_t(d->state_size));
    d->merge(state, other);
}

void aggr_merge_state(Aggre* d, void* dst, void* src) {
    if (!d->to_value) {
        d->merge(dst, src);
        return;
    }
    OMVar form{};
    try {
        d->to_value(src, &form);
        d->merge(dst, &form);
    } catch (...) {
        var_clear(&form);
        throw;
    }
    var_clear(&form);
}

TypeID aggr_int_sum_source(const Aggre* d, Eval* arg, Eval** operand) {
    if (!numeric_sum_is(d) || !arg || arg->tag != EVAL_CAST) return TYPE_NONE;
    auto* c = static_cast<EvalCast*>(arg);
    if (c->to != TYPE_NUM || c->from < TYPE_I1 || c->from > TYPE_I8 || c->operand->type != c->from ||
        !numeric_int_conv_plain(c->precision))
        return TYPE_NONE;
    *operand = c->operand;
    return c->from;
}

int64_t aggr_int_value(const OMVar* c, TypeID t) {
    switch (t) {
    case TYPE_I1: return c->val.i1;
    case TYPE_I2: return c->val.i2;
    case TYPE_I4: return c->val.i4;
    default: return c->val.i8;
    }
}

void aggr_int_run_add(AggrIntRun* r, void* state, int64_t v) {
    int64_t s;
    if (__builtin_add_overflow(r->sum, v, &s)) {
        aggr_int_run_fold(r, state);
        s = v;
    }
    r->sum = s;
    r->any = true;
    r->last_negative = v < 0;
}

void aggr_int_run_fold(AggrIntRun* r, void* state) {
    if (!r->any) return;
    numeric_sum_int_run(state, r->sum, r->last_negative);
    r->sum = 0;
    r->any = false;
}
