// window_frame.cpp: for one row of a sorted window group, the bounds of its partition and
// of each function's frame, and the value of each function. Only the group and workspace
// records are read, so the operator and the window ejector share this code. Partition,
// rank and peer boundaries are comparator equality, as '=' and grouping decide it.
#include <math.h>
#include <string.h>

#include <array>
#include <utility>

#include "core/base/error.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "exec/expr/eval.h"
#include "exec/order/row_order.h"
#include "exec/window/window.h"
#include "nodes/eval_nodes.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/scalar/decimal.h"

namespace {

// The current row's key while a RANGE boundary expression runs; its column references
// read this value.
thread_local const OMVar* win_range_key = nullptr;

// The item of ORDER BY key i (from 0) of the group.
const CmpItem* order_item(const WindGrp* grp, int i) {
    const CmpItem* k = grp->items;
    for (int j = 0; j < grp->n_part + i && k; j++) k = k->next;
    return k;
}

// Column k of group row m as a cell: NULL, up to 8 bytes copied, longer ones referring to
// the row (which stays while the partition is processed, or, read from a partition file,
// while the next few rows are read: the caller takes what it keeps).
void arg_of(WGrpWksp* gw, int m, int k, OMVar* c) {
    var_clear(c);
    const uint8_t* d = nullptr;
    uint32_t len = 0;
    if (row_col(win_row(gw, m), k, &d, &len)) sv_read::place(c, d, len);
}

int64_t clamp32(int64_t v) { return v < -2147483647 ? -2147483647 : (v > 2147483647 ? 2147483647 : v); }

// --- RANGE searches over [lo, hi] of rows sorted on the key of `k`.

bool key_null(WGrpWksp* gw, int m, const CmpItem* k) {
    const uint8_t* d;
    uint32_t len;
    return !row_col(win_row(gw, m), k->col, &d, &len);
}

// First m in [lo, hi] for which pred holds (pred false then true along the range), or hi + 1.
template <class P>
int first_true(int lo, int hi, const P& pred) {
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (pred(mid)) hi = mid - 1;
        else lo = mid + 1;
    }
    return lo;
}

}  // namespace

// Narrows [lo, hi] to the rows whose key is not NULL; the NULL run (at the start with NULLs
// first, else at the end) is returned in [*nlo, *nhi] (empty: *nhi = *nlo - 1).
static void del_null(int* lo, int* hi, WGrpWksp* gw, const CmpItem* k, int* nlo, int* nhi) {
    if (k->nulls_first) {
        int m = first_true(*lo, *hi, [&](int i) { return !key_null(gw, i, k); });
        *nlo = *lo;
        *nhi = m - 1;
        *lo = m;
    } else {
        int m = first_true(*lo, *hi, [&](int i) { return key_null(gw, i, k); });
        *nlo = m;
        *nhi = *hi;
        *hi = m - 1;
    }
}

// The start search (first row of the frame) or the end search (last row) for boundary b
// over [lo, hi]. Ascending keys: the first row not below b, or the last not above it;
// descending keys the same with below and above exchanged. A NULL boundary selects the
// run of NULL keys. The item's range comparator (or its raw one) takes the stored key first.
static int range_search(int lo, int hi, WGrpWksp* gw, const OMVar& b, const CmpItem* k, bool start,
                        bool computed = false) {
    int nlo, nhi;
    del_null(&lo, &hi, gw, k, &nlo, &nhi);
    if (var_is_null(&b)) return start ? nlo : nhi;
    if (lo > hi) return start ? lo : hi;
    // a computed boundary may have another type; the current key has the key's own
    SortCmpFn rc = computed && k->range_cmp ? k->range_cmp : k->cmp;
    const void* bd = var_data(&b);
    int bl = int(var_len(&b));
    bool asc = k->dir >= 1;
    auto cmp_at = [&](int m) {
        const uint8_t* d = nullptr;
        uint32_t len = 0;
        row_col(win_row(gw, m), k->col, &d, &len);
        return rc(d, int(len), bd, bl);
    };
    if (start) return first_true(lo, hi, [&](int m) { return asc ? cmp_at(m) >= 0 : cmp_at(m) <= 0; });
    // last row whose key is not beyond b: one before the first row beyond it
    return first_true(lo, hi, [&](int m) { return asc ? cmp_at(m) > 0 : cmp_at(m) < 0; }) - 1;
}

// Whether an offset operand is negative, by its type.
static bool offset_negative(TypeID t, const OMVar& v) {
    switch (t) {
    case TYPE_I1: return v.val.i1 < 0;
    case TYPE_I2: return v.val.i2 < 0;
    case TYPE_I4: return v.val.i4 < 0;
    case TYPE_I8: return v.val.i8 < 0;
    case TYPE_R4: return v.val.r4 < 0;
    case TYPE_R8: return v.val.r8 < 0;
    case TYPE_NUM: {
        Decimal d{};
        int len = int(var_len(&v));
        memcpy(&d, var_data(&v), size_t(len < DEC_LEN ? len : DEC_LEN));
        return (d.flags & DEC_NEG) && !numeric_is_zero(&d, len);
    }
    default: return false;
    }
}

// Evaluates a RANGE boundary expression with the current row's key standing for every
// column reference (see window_frame.cpp).
static void compute_window_expr(Eval* e, OMVar* out, char* ws) {
    switch (e->tag) {
    case EVAL_SCAN_DATA:
    case EVAL_SLOT_COL:
        // The key of the current row, as a view that owns nothing.
        var_clear(out);
        if (win_range_key && !var_is_null(win_range_key)) {
            out->len_word = win_range_key->len_word;
            out->val = win_range_key->val;
        }
        return;
    case EVAL_CAST: {
        EvalCast* c = static_cast<EvalCast*>(e);
        OMVar tmp{};
        try {
            compute_window_expr(c->operand, &tmp, ws);
            var_clear(out);
            if (!convert_data(&tmp, c->from, out, c->to, c->precision)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        } catch (...) {
            var_clear(&tmp);
            throw;
        }
        var_clear(&tmp);
        return;
    }
    case EVAL_OPER: {
        EvalOper* o = static_cast<EvalOper*>(e);
        OMVar args[3] = {};
        Eval* ops[3] = {o->first, o->second, o->third};
        try {
            for (int i = 0; i < 3; i++)
                if (ops[i]) compute_window_expr(ops[i], &args[i], ws);
            if (ops[1]) {
                if (var_is_null(&args[1]) || ops[1]->type == TYPE_NULL) om_raise2(ERR_LVL_ERROR, ERR_WINDOW_5259);
                if (offset_negative(ops[1]->type, args[1])) om_raise2(ERR_LVL_ERROR, ERR_BAD_WINDOW_RANGE);
            }
            var_clear(out);
            o->fn(args, out);
        } catch (...) {
            for (OMVar& a : args) var_clear(&a);
            throw;
        }
        for (OMVar& a : args) var_clear(&a);
        return;
    }
    default: compute_expr(e, out, ws);
    }
}

int def_compute_parti_range(char*, WindGrp* grp, WGrpWksp* gw, int n, int n_rows) {
    gw->ps = n;
    int last = n_rows - 1;
    if (grp->n_part == 0) {
        gw->pe = last;
        return gw->pe;
    }
    int m = n;
    while (m < last && rows_peer(win_row(gw, m + 1), win_row(gw, n), grp->items, grp->n_part)) m++;
    gw->pe = m;
    return m;
}

// A bound given by an expression (ROWS): its value as a row distance.
static int64_t rows_bound(Eval* e, char* ws) {
    OMVar v{};
    int32_t k;
    try {
        compute_expr(e, &v, ws);
        k = get_rows_offset(e->type, v);
    } catch (...) {
        var_clear(&v);
        throw;
    }
    var_clear(&v);
    return k;
}

// A RANGE boundary: the current key for CURRENT ROW, else the bound's expression over it.
static void range_boundary(Eval* e, const OMVar* v, OMVar* out, char* ws) {
    var_clear(out);
    if (!e) {
        if (!var_is_null(v)) {
            out->len_word = v->len_word;
            out->val = v->val;
        }
        return;
    }
    const OMVar* saved = win_range_key;
    win_range_key = v;
    try {
        compute_window_expr(e, out, ws);
    } catch (...) {
        win_range_key = saved;
        throw;
    }
    win_range_key = saved;
}

bool def_compute_wind_range(char* ws, WindGrp* grp, WGrpWksp* gw, WindFun* f, WFunWksp* fw, int n) {
    int s0 = fw->fs, e0 = fw->fe;
    int ps = gw->ps, pe = gw->pe;
    int64_t s = ps, e = pe;
    int flags = f->frame_flags;
    if (!(flags & WFRAME_RANGE)) {
        if (f->start_off == -WFRAME_UNBOUNDED) s = ps;
        else if (f->start_off == 0 && !f->start_expr) s = n;
        else if (f->start_off == 0) {
            int64_t k = rows_bound(f->start_expr, ws);
            s = (flags & WFRAME_START_FOLL) ? n + k : n - k;
        } else s = int64_t(n) - f->start_off;
        if (s < ps) s = ps;
        if (f->end_off == WFRAME_UNBOUNDED) e = pe;
        else if (f->end_off == 0 && !f->end_expr) e = n;
        else if (f->end_off == 0) {
            int64_t k = rows_bound(f->end_expr, ws);
            e = (flags & WFRAME_END_PREC) ? n - k : n + k;
        } else e = int64_t(n) + f->end_off;
        if (e > pe) e = pe;
    } else {
        int n_keys = grp->n_sort - grp->n_part;
        bool start_unb = flags & WFRAME_START_UNB_PREC, end_unb = flags & WFRAME_END_UNB_FOLL;
        bool start_cur = flags & WFRAME_START_CUR, end_cur = flags & WFRAME_END_CUR;
        OMVar v{}, sb{}, eb{};
        try {
            if (n_keys == 1) {
                const CmpItem* k = order_item(grp, 0);
                arg_of(gw, n, k->col, &v);
                bool asc = k->dir >= 1;
                // the planner stores a descending key's bound expressions exchanged
                Eval* start_e = start_cur ? nullptr : (asc ? f->start_expr : f->end_expr);
                Eval* end_e = end_cur ? nullptr : (asc ? f->end_expr : f->start_expr);
                if (!start_unb) {
                    range_boundary(start_e, &v, &sb, ws);
                    s = range_search(int(s), int(e), gw, sb, k, true, start_e != nullptr);
                }
                if (!end_unb) {
                    range_boundary(end_e, &v, &eb, ws);
                    e = range_search(int(s), int(e), gw, eb, k, false, end_e != nullptr);
                }
            } else if (n_keys > 1) {
                // Only CURRENT ROW and UNBOUNDED bounds: the current row's peers on every
                // key, found key by key within the peers on the keys before.
                int lo = ps, hi = pe;
                for (int i = 0; i < n_keys; i++) {
                    const CmpItem* k = order_item(grp, i);
                    arg_of(gw, n, k->col, &v);
                    int nlo = range_search(lo, hi, gw, v, k, true);
                    int nhi = range_search(lo, hi, gw, v, k, false);
                    lo = nlo;
                    hi = nhi;
                }
                if (start_cur) s = lo;
                if (end_cur) e = hi;
            }
        } catch (...) {
            var_clear(&v);
            var_clear(&sb);
            var_clear(&eb);
            throw;
        }
        var_clear(&v);
        var_clear(&sb);
        var_clear(&eb);
        if (start_unb) s = ps;
        if (end_unb) e = pe;
    }
    if (f->kind == WIN_AGGR && f->peer_ext && grp->n_sort > grp->n_part && e >= s && e >= ps) {
        if (fw->peer_end > 0 && fw->peer_lo <= e && e < fw->peer_end) {
            e = fw->peer_end - 1;
        } else {
            const CmpItem* first = order_item(grp, 0);
            int m = int(e);
            while (m < pe && rows_peer(win_row(gw, m + 1), win_row(gw, m), first, grp->n_sort - grp->n_part)) m++;
            fw->peer_lo = int(e);
            fw->peer_end = m + 1;
            e = m;
        }
    }
    fw->fs = int(clamp32(s));
    fw->fe = int(clamp32(e));
    // W2: a frame is empty or lies inside its partition; the value and aggregate steps
    // index the partition's rows by these bounds without checking them again.
    SV_ASSERT(fw->fe < fw->fs || (ps <= fw->fs && fw->fe <= pe));
    // The same rows give the same value. A reset leaves the bounds at -1, which no frame
    // has, so a partition's first row always counts as changed; a frame at row 0 is not
    // judged otherwise (recomputing it on every row made a whole first partition cost the
    // square of its rows).
    return !(fw->fs == s0 && fw->fe == e0);
}

void def_compute_wind_value(char* ws, WindGrp* grp, WGrpWksp* gw, WindFun* f, WFunWksp* fw, int n, int, OMVar* out) {
    int ps = gw->ps, pe = gw->pe;
    switch (f->kind) {
    case WIN_ROW_NUMBER:
    case WIN_RANK:
    case WIN_DENSE_RANK: {
        int32_t r;
        bool fresh = var_is_null(&fw->value) || n <= ps;
        if (f->kind == WIN_ROW_NUMBER) r = var_is_null(&fw->value) ? 1 : fw->value.val.i4 + 1;
        else if (fresh) r = 1;
        else if (rows_peer(win_row(gw, n), win_row(gw, n - 1), order_item(grp, 0), grp->n_sort - grp->n_part))
            r = fw->value.val.i4;
        else r = f->kind == WIN_RANK ? n - ps + 1 : fw->value.val.i4 + 1;
        op_set_i4(&fw->value, r);
        op_set_i4(out, r);
        return;
    }
    case WIN_NTILE: {
        int64_t r = int64_t(n) - ps + 1, rows = int64_t(pe) - ps + 1;
        int64_t B = f->n_buckets > 0 ? f->n_buckets : 1, q = rows / B, m = rows % B;
        op_set_i4(&fw->value, int32_t(r));
        int64_t b = 0;
        while (r > 0 && b < B) {
            r -= b < m ? q + 1 : q;
            b++;
        }
        op_set_i4(out, int32_t(b));
        return;
    }
    case WIN_LEAD:
    case WIN_LAG: {
        int64_t m = f->kind == WIN_LEAD ? int64_t(n) + f->row_dist : int64_t(n) - f->row_dist;
        if (m > pe || m < ps) {
            // the plan's default, as a view
            var_clear(out);
            if (!var_is_null(&f->def_value)) {
                out->len_word = f->def_value.len_word;
                out->val = f->def_value.val;
            }
        } else {
            arg_of(gw, int(m), f->arg_col, out);
        }
        return;
    }
    case WIN_FIRST_VALUE:
    case WIN_LAST_VALUE:
        if (fw->fe < fw->fs || fw->fs < 0) var_clear(out);
        else arg_of(gw, f->kind == WIN_FIRST_VALUE ? fw->fs : fw->fe, f->arg_col, out);
        return;
    case WIN_AGGR: break;
    default: return;
    }
    Aggre* d = get_aggregate(f->aggr_no);
    if (!fw->changed) {
        // the stored result, as a view (the result row copies it)
        var_clear(out);
        if (!var_is_null(&fw->stored)) {
            out->len_word = fw->stored.len_word;
            out->val = fw->stored.val;
        }
        return;
    }
    // An aggregate stepped directly whose frame keeps the running start and does not end
    // before the running end only steps the rows it gained: the same values reach the step
    // function in the same order as when the frame is aggregated afresh, so the value is the
    // same (a running SUM costs one step per row instead of the frame's size). A frame whose
    // start moved, whose end went back, or an aggregate through a collection (DISTINCT,
    // MEDIAN) is aggregated afresh.
    const bool direct = !fw->aggr.sort;
    int from = fw->fs;
    if (direct && fw->run_ok && fw->fs == fw->run_s && fw->fe >= fw->run_e) {
        from = fw->run_e + 1;
    } else {
        aggr_var_start(d, &fw->aggr, f->const_args, ws);
    }
    fw->run_ok = 0;  // until the new rows are stepped
    OMVar a{};
    try {
        for (int m = from; m <= fw->fe && m >= 0; m++) {
            if (f->arg_col > 0) {
                arg_of(gw, m, f->arg_col, &a);
                if (var_is_null(&a)) continue;  // NULL arguments are skipped without a warning
            } else {
                op_set_i4(&a, 1);  // an aggregate without argument counts rows
            }
            aggr_var_add(d, &fw->aggr, &a);
        }
        var_clear(&a);
        var_clear(out);
        if (direct) {
            fw->run_ok = 1;
            fw->run_s = fw->fs;
            fw->run_e = fw->fe >= fw->fs ? fw->fe : fw->fs - 1;
            // finished on a copy: the running state goes on unfinished (what it holds stays
            // its own; the copy is never released)
            memcpy(fw->fin, fw->aggr.state, sizeof fw->fin);
            d->final(fw->fin);
            d->result(fw->fin, out);
        } else {
            aggr_var_finish(d, &fw->aggr, 0);
            aggr_var_result(d, &fw->aggr, out);
        }
    } catch (...) {
        var_clear(&a);
        throw;
    }
    // keep the value: the stored result owns it from now, out stays a view of it
    var_clear(&fw->stored);
    var_assign(out, &fw->stored);
}

// --- range comparators: a stored key against a boundary value of another numeric or
// date-and-time type.

namespace {

constexpr TypeID RANGE_TYPES[] = {TYPE_I1, TYPE_I2, TYPE_I4, TYPE_I8, TYPE_NUM, TYPE_R4, TYPE_R8};
constexpr size_t N_RANGE_TYPES = sizeof RANGE_TYPES / sizeof RANGE_TYPES[0];

bool is_int_type(TypeID t) { return t >= TYPE_I1 && t <= TYPE_I8; }
bool is_real_type(TypeID t) { return t == TYPE_R4 || t == TYPE_R8; }
int64_t read_int(TypeID t, const void* p) {
    switch (t) {
    case TYPE_I1: return *static_cast<const int8_t*>(p);
    case TYPE_I2: {
        int16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case TYPE_I4: {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    default: {
        int64_t v;
        memcpy(&v, p, 8);
        return v;
    }
    }
}
long double read_real(TypeID t, const void* p, int len) {
    if (is_int_type(t)) return (long double)read_int(t, p);
    if (t == TYPE_NUM) {
        Decimal d{};
        memcpy(&d, p, size_t(len < DEC_LEN ? len : DEC_LEN));
        return numeric2r8(&d, len);
    }
    if (t == TYPE_R4) {
        float v;
        memcpy(&v, p, 4);
        return v;
    }
    double v;
    memcpy(&v, p, 8);
    return v;
}
// An integer as a NUMERIC of its trimmed length.
int int_as_numeric(TypeID t, const void* p, Decimal* d) {
    i82numeric(read_int(t, p), d, -1);
    return numeric_trim_len(d);
}

int sign_of(long double x, long double y) { return x < y ? -1 : (x > y ? 1 : 0); }

int range_pair_cmp(TypeID ta, const void* a, int al, TypeID tb, const void* b, int bl) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    if (is_int_type(ta) && is_int_type(tb)) {
        int64_t x = read_int(ta, a), y = read_int(tb, b);
        return x < y ? -1 : x > y;
    }
    // exact for NUMERIC against integers; through the nearest double against reals
    if ((ta == TYPE_NUM || tb == TYPE_NUM) && !is_real_type(ta) && !is_real_type(tb)) {
        Decimal x{}, y{};
        if (ta != TYPE_NUM) al = int_as_numeric(ta, a, &x), a = &x;
        if (tb != TYPE_NUM) bl = int_as_numeric(tb, b, &y), b = &y;
        return numeric_cmp(a, al, b, bl);
    }
    return sign_of(read_real(ta, a, al), read_real(tb, b, bl));
}

template <size_t I, size_t J>
int range_cmp_of(const void* a, int al, const void* b, int bl) {
    return range_pair_cmp(RANGE_TYPES[I], a, al, RANGE_TYPES[J], b, bl);
}
template <size_t I, size_t... J>
constexpr std::array<SortCmpFn, N_RANGE_TYPES> range_cmp_row(std::index_sequence<J...>) {
    return {range_cmp_of<I, J>...};
}
template <size_t... I>
constexpr std::array<std::array<SortCmpFn, N_RANGE_TYPES>, N_RANGE_TYPES> range_cmp_table(std::index_sequence<I...>) {
    return {range_cmp_row<I>(std::make_index_sequence<N_RANGE_TYPES>())...};
}
constexpr auto RANGE_CMPS = range_cmp_table(std::make_index_sequence<N_RANGE_TYPES>());

int range_type_index(TypeID t) {
    for (size_t i = 0; i < N_RANGE_TYPES; i++)
        if (RANGE_TYPES[i] == t) return int(i);
    return -1;
}

// DATE, DATETIME and DATETIME WITH TIME ZONE among themselves. DATE and DATETIME are
// wall-clock time in the server's zone (a DATE its midnight), as the conversion to a zoned
// value takes them, so all three compare as instants.
constexpr TypeID DATE_KINDS[] = {TYPE_DATE, TYPE_DT, TYPE_DTZ};
constexpr size_t N_DATE_KINDS = sizeof DATE_KINDS / sizeof DATE_KINDS[0];
constexpr int64_t US_PER_DAY = 86400000000LL, US_PER_SEC = 1000000LL;

int64_t date_kind_instant(TypeID t, const void* p) {
    int64_t us;
    if (t == TYPE_DATE) {
        int32_t days;
        memcpy(&days, p, 4);
        us = int64_t{days} * US_PER_DAY;
    } else memcpy(&us, p, 8);  // DATETIME wall clock, or the zoned value's instant
    return t == TYPE_DTZ ? us : us - int64_t{g_sys_timez} * US_PER_SEC;
}

template <size_t I, size_t J>
int date_cmp_of(const void* a, int, const void* b, int) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    int64_t x = date_kind_instant(DATE_KINDS[I], a), y = date_kind_instant(DATE_KINDS[J], b);
    return x < y ? -1 : x > y;
}
template <size_t I, size_t... J>
constexpr std::array<SortCmpFn, N_DATE_KINDS> date_cmp_row(std::index_sequence<J...>) {
    return {date_cmp_of<I, J>...};
}
template <size_t... I>
constexpr std::array<std::array<SortCmpFn, N_DATE_KINDS>, N_DATE_KINDS> date_cmp_table(std::index_sequence<I...>) {
    return {date_cmp_row<I>(std::make_index_sequence<N_DATE_KINDS>())...};
}
constexpr auto DATE_CMPS = date_cmp_table(std::make_index_sequence<N_DATE_KINDS>());

int date_kind_index(TypeID t) {
    for (size_t i = 0; i < N_DATE_KINDS; i++)
        if (DATE_KINDS[i] == t) return int(i);
    return -1;
}

}  // namespace

SortCmpFn window_range_cmp(TypeID key, TypeID bound) {
    if (key == bound) return nullptr;
    int i = range_type_index(key), j = range_type_index(bound);
    if (i >= 0 && j >= 0) return RANGE_CMPS[size_t(i)][size_t(j)];
    i = date_kind_index(key), j = date_kind_index(bound);
    return i < 0 || j < 0 ? nullptr : DATE_CMPS[size_t(i)][size_t(j)];
}
