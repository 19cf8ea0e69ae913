// path_select.cpp: selectivity estimates from the column statistics of the catalog
// (row count, MIN_VAL, MAX_VAL, REPET_RATE, DISPERSION, HISTOGRAM) with fixed defaults
// where they are missing. A column is counted once along a path: its number is marked
// in the path's sel_cols (sql/paths/DESIGN-paths.md "Access paths").
#include <string.h>
#include <strings.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/paths/path.h"
#include "sql/paths/path_int.h"
#include "storage/scan/scan.h"
#include "sql/rewrite/where_rewrite.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "types/registry.h"
#include "types/scalar/decimal.h"

static int8_t expr_can_pre_compute(Expr* e, void*, void*);
static double compute_like_select_rate(Histo* h, OMVar* a, OMVar* b);

int path_col_sel_bit(ExprAttr* col) {
    if (col->sel_bit == 0) {
        Thd* thd = _curr_thd;
        // saturates: a number of 128 or more is never recorded anyway
        if (thd->sel_col_no < 0xFFFF) thd->sel_col_no++;
        col->sel_bit = thd->sel_col_no;
    }
    return col->sel_bit;
}

double get_field_select_rate(Table* t, int f, bool& has_stats) {
    has_stats = true;
    double n = double(table_record_num(t));
    if (n < 2) return 1.0;
    if (f < 0) return 1.0 / n;
    if (f >= t->field_num) {
        has_stats = false;
        return 0.01;
    }
    TField& fd = t->fields[f];
    if (fd.repeat_rate > 0) return fd.repeat_rate / n;
    if (fd.dispersion > 0) return 1.0 / fd.dispersion;
    has_stats = false;
    TypeID ty = fd.type ? fd.type->type_id : TYPE_NONE;
    if (ty == TYPE_I2) return 0.0001;
    if (ty == TYPE_CHAR && fd.prec == 1) return 0.02;
    if (ty == TYPE_BOOL) return 0.5;
    return 0.01;
}

double get_field_select_rate(Table* t, int f) {
    bool has_stats;
    return get_field_select_rate(t, f, has_stats);
}

namespace {

// Reads a value as a double by its type number; false for types without a numeric reading.
bool read_double(TypeID ty, const OMVar* v, double& out) {
    const void* d = var_data(v);
    uint32_t len = var_len(v);
    auto need = [&](uint32_t n) { return len >= n; };
    switch (ty) {
    case TYPE_I1:
        if (!need(1)) return false;
        out = *static_cast<const int8_t*>(d);
        return true;
    case TYPE_I2: {
        if (!need(2)) return false;
        int16_t x;
        memcpy(&x, d, 2);
        out = x;
        return true;
    }
    case TYPE_I4:
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_TIMEZ:  // the first 32-bit word
    case TYPE_Y:
    case TYPE_Y2M:
    case TYPE_MON:
    case TYPE_D:
    case TYPE_D2H:
    case TYPE_H:
    case TYPE_D2M:
    case TYPE_H2M:
    case TYPE_MI: {
        if (!need(4)) return false;
        int32_t x;
        memcpy(&x, d, 4);
        out = x;
        return true;
    }
    case TYPE_I8:
    case TYPE_DT:
    case TYPE_DTZ:  // the first 64-bit word
    case TYPE_D2S:
    case TYPE_H2S:
    case TYPE_M2S:
    case TYPE_S: {
        if (!need(8)) return false;
        int64_t x;
        memcpy(&x, d, 8);
        out = double(x);
        return true;
    }
    case TYPE_NUM:
        if (!need(1)) return false;
        out = numeric2r8(static_cast<const Decimal*>(d), int(len));
        return true;
    case TYPE_R4: {
        if (!need(4)) return false;
        float x;
        memcpy(&x, d, 4);
        out = x;
        return true;
    }
    case TYPE_R8: {
        if (!need(8)) return false;
        memcpy(&out, d, 8);
        return true;
    }
    default: return false;
    }
}

// The range arithmetic over doubles; has_low / has_high say which ends are bounded.
double range_rate(double m, double M, bool has_low, double low, bool has_high, double high) {
    if (m >= M) return 1.0;
    if (has_low && has_high) {
        if (low >= M || m >= high) return 0.0;
        return ((M < high ? M : high) - (m > low ? m : low)) / (M - m);
    }
    if (has_low) return (M - (m > low ? m : low)) / (M - m);
    if (has_high) return ((M < high ? M : high) - m) / (M - m);
    return 1.0;
}

// Estimate for a range whose values have no numeric reading (character, binary, GUID and
// the like): the defaults used where a range cannot be estimated.
double unreadable_range(bool two_sided) { return two_sided ? 0.1 : 0.4; }

TypeID type_of(const Expr* e) { return e && e->type ? e->type->type_id : TYPE_NONE; }

// A range estimate of the column type's [min, max] against bounds that are value cells of
// their own types (a constant may carry another numeric type than the column).
double range_rate_cells(TType* col_type, OMVar* min, OMVar* max, TypeID lty, OMVar* low, TypeID hty, OMVar* high) {
    TypeID ty = col_type ? col_type->type_id : TYPE_NONE;
    double m, M, lo = 0, hi = 0;
    if (!read_double(ty, min, m) || !read_double(ty, max, M)) return unreadable_range(low && high);
    if (low && !read_double(lty, low, lo)) return unreadable_range(high != nullptr);
    if (high && !read_double(hty, high, hi)) return unreadable_range(low != nullptr);
    return range_rate(m, M, low != nullptr, lo, high != nullptr, hi);
}

// Compares a constant with a statistics value of the column's type: the raw comparator
// when the types agree, numeric readings otherwise; false when neither applies.
bool cmp_with_stat(TType* col_type, const OMVar* v, TypeID vty, const OMVar* stat, int& out) {
    TypeID ty = col_type ? col_type->type_id : TYPE_NONE;
    if (vty == ty && col_type->cmp) {
        out = col_type->cmp(var_data(v), int(var_len(v)), var_data(stat), int(var_len(stat)));
        return true;
    }
    double a, b;
    if (!read_double(vty, v, a) || !read_double(ty, stat, b)) return false;
    out = a < b ? -1 : a > b ? 1 : 0;
    return true;
}

bool stat_known(const OMVar* v) { return v && !var_is_null(v); }

// expr_can_pre_compute, refusing a node an operator already outputs: its compiled form
// reads that operator's row, which planning has none of.
int8_t pre_computable_now(Expr* e, void* p, void* q) { return e->cached_eval ? 0 : expr_can_pre_compute(e, p, q); }

// A value that can serve an estimate now: a constant's cell, or the value of an expression
// that can be computed while planning (constants, bound parameters, operators and built-ins
// that give the same result for the same arguments). That expression is compiled as a copy,
// so no cached evaluation of the query's own nodes points into this throw-away plan, with
// a workspace of its own; the value lives in the current context. A failing evaluation
// (say a division by zero) serves no estimate: the statement reports it when it runs.
OMVar* estimate_value(Expr* e) {
    if (!e) return nullptr;
    if (e->tag == T_ExprConst) {
        OMVar* v = &static_cast<ExprConst*>(e)->value;
        return var_is_null(v) ? nullptr : v;
    }
    if (traver_check_expr(e, pre_computable_now, nullptr, nullptr) != -1) return nullptr;
    MemCtx* ctx = curr_mem();
    auto* v = static_cast<OMVar*>(mc_alloc0(ctx, sizeof(OMVar)));
    try {
        Expr* copy = Copy_Expr(e);
        PlanBuild reserve;  // the plan being built keeps its own workspace offsets
        Eval* ev = path_plan_ops->plan_expr(ctx, copy);
        char* ws = static_cast<char*>(mc_alloc0(ctx, size_t(reserve.done()) + 8));
        compute_expr(ev, v, ws);
    } catch (const OMEx1&) {
        clear_error_record();
        return nullptr;
    }
    // an integer sum typed BIGINT may come back in its operands' 4-byte cell: widened, so
    // that it reads as the expression's type
    if (!var_is_null(v) && type_of(e) == TYPE_I8 && var_len(v) == 4) var_set_i8(v, v->val.i4);
    return var_is_null(v) ? nullptr : v;
}

// The column of t that e is, or null (a column of another table is not one of t's).
ExprAttr* column_of(Table* t, Expr* e) {
    if (!e || e->tag != T_ExprColumn) return nullptr;
    auto* a = static_cast<ExprAttr*>(e);
    if (a->rel && a->rel->tag == T_RTable) {
        Table* at = static_cast<RTable*>(a->rel)->table;
        if (at && at != t) return nullptr;
    }
    if (a->field_no >= t->field_num) return nullptr;
    return a;
}

bool counted(const BitMask& m, int bit) { return bit < 128 && m.has(bit); }

const char* mirror(const char* op) {
    if (strcmp(op, "<") == 0) return ">";
    if (strcmp(op, "<=") == 0) return ">=";
    if (strcmp(op, ">") == 0) return "<";
    if (strcmp(op, ">=") == 0) return "<=";
    return op;
}

double select_rate(Table* t, Expr* cond, BitMask& sel_cols, int depth);

double op_rate(Table* t, ExprOp* e, BitMask& sel_cols) {
    ExprAttr* c = column_of(t, e->left);
    Expr* v = e->right;
    const char* op = e->op ? e->op : "";
    if (!c) {
        c = column_of(t, e->right);
        if (!c) return 0.4;
        v = e->left;
        op = mirror(op);
    }
    int bit = path_col_sel_bit(c);
    if (counted(sel_cols, bit)) return 1.0;
    double eq = get_field_select_rate(t, c->field_no);
    if (strcmp(op, "=") == 0) {
        sel_cols.set_bit(bit);
        if (v && (v->tag == T_ExprConst || v->tag == T_ExprParam)) return eq;
        return 0.4;
    }
    TField* fd = c->field_no >= 0 ? &t->fields[c->field_no] : nullptr;
    if (strcasecmp(op, "LIKE") == 0) {
        if (!v || v->tag != T_ExprConst) return 0.1;
        OMVar* pv = &static_cast<ExprConst*>(v)->value;
        if (var_is_null(pv) || var_len(pv) == 0 || *static_cast<const char*>(var_data(pv)) == '%') return 0.1;
        if (!fd || !fd->histogram) {
            sel_cols.set_bit(bit);
            return eq;
        }
        double r = compute_like_select_rate(fd->histogram, pv, pv);
        if (r < 0.001) sel_cols.set_bit(bit);
        return r;
    }
    bool gt = strcmp(op, ">") == 0 || strcmp(op, ">=") == 0;
    bool lt = strcmp(op, "<") == 0 || strcmp(op, "<=") == 0;
    if (!gt && !lt) return 0.4;
    if (!fd || !stat_known(&fd->min_val) || !stat_known(&fd->max_val)) return 0.4;
    OMVar* val = estimate_value(v);
    if (!val) return 0.4;
    int vs_min, vs_max;
    if (!cmp_with_stat(fd->type, val, type_of(v), &fd->min_val, vs_min) ||
        !cmp_with_stat(fd->type, val, type_of(v), &fd->max_val, vs_max))
        return unreadable_range(false);
    double r;
    if (gt) {
        if (vs_min <= 0) return 1.0;
        if (vs_max >= 0) {
            sel_cols.set_bit(bit);
            return eq;
        }
        r = range_rate_cells(fd->type, &fd->min_val, &fd->max_val, type_of(v), val, TYPE_NONE, nullptr);
    } else {
        if (vs_max >= 0) return 1.0;
        if (vs_min <= 0) {
            sel_cols.set_bit(bit);
            return eq;
        }
        r = range_rate_cells(fd->type, &fd->min_val, &fd->max_val, TYPE_NONE, nullptr, type_of(v), val);
    }
    if (r < 0.001) sel_cols.set_bit(bit);
    return r;
}

double between_rate(Table* t, ExprBetween* e, BitMask& sel_cols) {
    ExprAttr* c = column_of(t, e->value);
    if (!c || !e->low || !e->high || e->low->tag != T_ExprConst || e->high->tag != T_ExprConst) return 0.1;
    int bit = path_col_sel_bit(c);
    if (counted(sel_cols, bit)) return 1.0;
    sel_cols.set_bit(bit);
    if (c->field_no < 0) return 0.1;
    TField& fd = t->fields[c->field_no];
    OMVar* lo = &static_cast<ExprConst*>(e->low)->value;
    OMVar* hi = &static_cast<ExprConst*>(e->high)->value;
    if (!stat_known(&fd.min_val) || !stat_known(&fd.max_val) || var_is_null(lo) || var_is_null(hi)) return 0.1;
    return range_rate_cells(fd.type, &fd.min_val, &fd.max_val, type_of(e->low), lo, type_of(e->high), hi);
}

double select_rate(Table* t, Expr* cond, BitMask& sel_cols, int depth) {
    double n = double(table_record_num(t));
    double r;
    if (depth > 1000) return 0.6;  // deeper trees are refused by the parser; stay bounded
    switch (cond->tag) {
    case T_ExprAnd: {
        auto* b = static_cast<ExprBool*>(cond);
        double l = b->left ? select_rate(t, b->left, sel_cols, depth + 1) : 1.0;
        double rr = b->right ? select_rate(t, b->right, sel_cols, depth + 1) : 1.0;
        r = l * rr;
        break;
    }
    case T_ExprOr: {
        auto* b = static_cast<ExprBool*>(cond);
        double l = b->left ? select_rate(t, b->left, sel_cols, depth + 1) : 0.0;
        double rr = b->right ? select_rate(t, b->right, sel_cols, depth + 1) : 0.0;
        r = l + rr;
        break;
    }
    case T_ExprBetween: r = between_rate(t, static_cast<ExprBetween*>(cond), sel_cols); break;
    case T_ExprOp: r = op_rate(t, static_cast<ExprOp*>(cond), sel_cols); break;
    default: r = 0.6; break;
    }
    if (r == 0.0 && n > 0) r = 1.0 / n;
    return r;
}

}  // namespace

double compute_select_rate(Table* t, Expr* cond, BitMask& sel_cols) {
    if (!cond || !t || table_record_num(t) == 0) return 1.0;
    return select_rate(t, cond, sel_cols, 0);
}

double compute_range_select_rate(TType* type, OMVar* min, OMVar* max, OMVar* low, OMVar* high) {
    TypeID ty = type ? type->type_id : TYPE_NONE;
    return range_rate_cells(type, min, max, ty, low, ty, high);
}

// Histogram estimate of the common prefix of two character values.
static double compute_like_select_rate(Histo* h, OMVar* a, OMVar* b) {
    uint32_t la = var_is_null(a) ? 0 : var_len(a), lb = var_is_null(b) ? 0 : var_len(b);
    const char* pa = static_cast<const char*>(var_data(a));
    const char* pb = static_cast<const char*>(var_data(b));
    uint32_t lim = la < lb ? la : lb, k = 0;
    while (k < lim && pa[k] == pb[k] && !(pa[k] == '%')) k++;
    if (k == 0) return 1.0;
    if (h && int64_t(k) < int64_t(h->count)) return h->values[k - 1];
    return 0.0;
}

namespace {

bool same_bound(Expr* a, Expr* b) { return a == b; }

// A key column bounded on both sides, of a table never analysed (no MIN_VAL/MAX_VAL): a
// range written with both ends is mostly narrow. At 10 % (the rate once the column's
// values are known but the bounds cannot be read) the search costs as much as the
// full scan and a fresh table's BETWEEN would never use its index.
constexpr double UNANALYSED_RANGE_RATE = 0.005;

double bkey_rate(BKey* k) {
    Index* idx = k->index;
    Table* t = idx ? idx->table : nullptr;
    if (!t) return 1.0;
    double n = double(table_record_num(t));
    double r = 1.0;
    bool all_eq = true;
    int cols = k->key_count < k->n_cols ? k->key_count : k->n_cols;
    if (cols > idx->key_num) cols = idx->key_num;
    for (int j = 0; j < cols; j++) {
        Expr* lo = bkey_lo(k, j);
        Expr* hi = bkey_hi(k, j);
        int f = idx->cols ? idx->cols[j].field_no : -1;
        TField* fd = f >= 0 && f < t->field_num ? &t->fields[f] : nullptr;
        bool mm = fd && stat_known(&fd->min_val) && stat_known(&fd->max_val);
        if (lo && hi && same_bound(lo, hi)) {
            r *= get_field_select_rate(t, f);
            continue;
        }
        all_eq = false;
        if (!lo && !hi) continue;
        if (!lo || !hi) {
            Expr* b = lo ? lo : hi;
            OMVar* v = estimate_value(b);
            if (v && mm)
                r *= lo ? range_rate_cells(fd->type, &fd->min_val, &fd->max_val, type_of(b), v, TYPE_NONE, nullptr)
                        : range_rate_cells(fd->type, &fd->min_val, &fd->max_val, TYPE_NONE, nullptr, type_of(b), v);
            else
                r *= 0.2;
            continue;
        }
        OMVar* lv = estimate_value(lo);
        OMVar* hv = estimate_value(hi);
        double x;
        if (lo->tag == T_ExprConst && hi->tag == T_ExprConst && lv && hv) {
            TypeID ty = fd && fd->type ? fd->type->type_id : TYPE_NONE;
            if (ty == TYPE_CHAR && fd->histogram) {
                x = compute_like_select_rate(fd->histogram, lv, hv);
                if (x == 0.0) x = n > 0 ? 1.0 / n : 1.0;
            } else if (!mm) {
                x = UNANALYSED_RANGE_RATE;
            } else if (ty == TYPE_CHAR) {
                x = 0.1;
            } else {
                x = range_rate_cells(fd->type, &fd->min_val, &fd->max_val, type_of(lo), lv, type_of(hi), hv);
            }
        } else if (lv && hv && mm) {
            x = range_rate_cells(fd->type, &fd->min_val, &fd->max_val, type_of(lo), lv, type_of(hi), hv);
        } else {
            x = mm ? 0.1 : UNANALYSED_RANGE_RATE;
        }
        r *= x;
    }
    if (all_eq && k->key_count == idx->key_num && (idx->IS_UNIQUE || idx->IS_PRIMARY))
        return n > 0 ? 1.0 / n : 1.0;
    return r;
}

}  // namespace

double compute_ikey_select_rate(Node* key) {
    if (!key) return 1.0;
    if (key->tag == T_BKey) return bkey_rate(reinterpret_cast<BKey*>(key));
    if (key->tag == T_IKeyRange) {
        auto* s = reinterpret_cast<BKeySet*>(key);
        double sum = 0;
        foreach (c, s->keys) sum += compute_ikey_select_rate(static_cast<Node*>(lfirst(c)));
        return sum > 1.0 ? 1.0 : sum;
    }
    return 1.0;
}

// traver_check_expr callback: stops at what cannot be computed while planning.
static int8_t expr_can_pre_compute(Expr* e, void*, void*) {
    if (!e) return -1;
    switch (e->tag) {
    case T_ExprConst:
    case T_ExprOp: return -1;
    case T_ExprParam: return _curr_thd->params ? -1 : 0;
    case T_ExprFunc: {
        auto* f = static_cast<ExprFunc*>(e);
        if (!f->is_user && f->routine && (static_cast<Method*>(f->routine)->option & 0x8)) return -1;
        return 0;
    }
    default: return 0;
    }
}

ExprAttr* path_basic_column(Expr* e) {
    Expr* b = get_basic_attr(e);
    if (!b || b->tag != T_ExprColumn) return nullptr;
    auto* a = static_cast<ExprAttr*>(b);
    return a->rel && a->rel->tag == T_RTable && static_cast<RTable*>(a->rel)->table ? a : nullptr;
}

double compute_group_rate(List* exprs) {
    double r = 1.0;
    foreach (c, exprs) {
        ExprAttr* col = path_basic_column(static_cast<Expr*>(lfirst(c)));
        if (!col) continue;
        Table* t = static_cast<RTable*>(col->rel)->table;
        if (table_record_num(t) == 0) continue;
        r *= path_col_rate(col, t);
    }
    return r;
}

double path_col_rate(ExprAttr* col, Table* t) {
    if (col->sel_rate == 0.0) {
        bool has_stats;
        col->sel_rate = get_field_select_rate(t, col->field_no, has_stats);
        col->has_stats = has_stats;
    }
    return col->sel_rate;
}
