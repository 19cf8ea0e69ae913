// path_keys.cpp: index key extraction: which key column of an index an expression stands
// for, which values may bound it, and the folding of a restriction into BKey bounds (and
// key sets, full-text patterns and R-tree search trees). Bounds are inclusive; the scan's
// filter applies strict comparisons again, so a key may be wider than its condition but
// never narrower. Design: sql/paths/DESIGN-paths.md ("Index keys").
#include "sql/paths/path_keys.h"

#include <string.h>
#include <strings.h>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_oper.h"
#include "sql/paths/path.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "types/charset.h"
#include "types/registry.h"

static Expr* make_max_expr(RawCmpFn cmp, Expr* a, Expr* b);
static Expr* make_min_expr(RawCmpFn cmp, Expr* a, Expr* b);

BKey* make_bkey(Index* idx, int n_cols) {
    if (n_cols < 0) n_cols = 0;
    auto* k = reinterpret_cast<BKey*>(newNode(int(sizeof(BKey) + sizeof(Expr*) * 2 * size_t(n_cols)), T_BKey));
    k->index = idx;
    k->n_cols = n_cols;
    return k;
}

namespace {

bool is_number(TypeID t) { return t >= TYPE_I1 && t <= TYPE_R8; }

bool is_const_or_param(const Expr* e) { return e && (e->tag == T_ExprConst || e->tag == T_ExprParam); }

const char* op_name(const ExprOp* o) { return key_op_name(o); }

// Does the key expression `key` (a compiled call) compute the same value as the call f?
// Same routine and the same number of arguments, compared pairwise: a column with the
// same field number, a constant with the same length and bytes.
bool call_matches_key(ExprFunc* f, Eval* key) {
    if (!key || key->tag != T_EvalFuncall) return false;
    auto* k = static_cast<EvalFuncall*>(key);
    if (k->routine != f->routine || k->arg_count != f->arg_count || length(f->args) != f->arg_count) return false;
    int i = 0;
    foreach (c, f->args) {
        auto* a = static_cast<Expr*>(lfirst(c));
        Eval* b = k->args[i++];
        if (!a || !b) return false;
        if (a->tag == T_ExprColumn) {
            if (b->tag != T_EvalFieldVal || static_cast<EvalFieldVal*>(b)->col_no != static_cast<ExprAttr*>(a)->field_no)
                return false;
        } else if (a->tag == T_ExprConst) {
            if (b->tag != T_EvalConst) return false;
            const OMVar* x = &static_cast<ExprConst*>(a)->value;
            const OMVar* y = &static_cast<EvalConst*>(b)->value;
            if (var_is_null(x) != var_is_null(y) || var_len(x) != var_len(y)) return false;
            if (var_len(x) && memcmp(var_data(x), var_data(y), var_len(x)) != 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

int column_fno(RTable* rel, Index* idx, Expr* e) {
    if (!e || e->tag != T_ExprColumn) return -1;
    auto* a = static_cast<ExprAttr*>(e);
    if (a->rel != reinterpret_cast<Relation*>(rel) || a->field_no < 0) return -1;
    for (int i = 0; i < idx->key_num; i++)
        if (!idx->cols[i].expr && idx->cols[i].field_no == a->field_no) return i;
    return -1;
}

// The comparator of a bound's type; null when the type has none.
RawCmpFn type_cmp(const Expr* e) { return e && e->type ? e->type->cmp : nullptr; }

bool same_type(const Expr* a, const Expr* b) {
    return a->type && b->type && a->type->type_id == b->type->type_id && a->type->cmp == b->type->cmp;
}

void combine(Expr*& slot, Expr* v, RawCmpFn cmp, bool lower) { combine_key_bound(slot, v, cmp, lower); }

}  // namespace

void combine_key_bound(Expr*& slot, Expr* v, RawCmpFn cmp, bool lower) {
    if (!slot) {
        slot = v;
        return;
    }
    if (slot == v) return;
    if (!cmp) {
        // without a comparator the two bounds cannot be ordered: keep the first, the
        // filter applies the other
        return;
    }
    if (slot->tag == T_ExprConst && v->tag == T_ExprConst && same_type(slot, v)) {
        auto* a = static_cast<ExprConst*>(slot);
        auto* b = static_cast<ExprConst*>(v);
        slot = lower ? get_max_const(cmp, a, b) : get_min_const(cmp, a, b);
        return;
    }
    slot = lower ? make_max_expr(cmp, slot, v) : make_min_expr(cmp, slot, v);
}

namespace {

// The escape character a LIKE with this ESCAPE operand scans with: 0 for none, -1 when
// the escape is not a one-byte constant (no key: the match itself decides, or raises).
int like_escape(Expr* esc) {
    if (!esc) return 0;
    if (esc->tag != T_ExprConst) return -1;
    const OMVar* v = &static_cast<ExprConst*>(esc)->value;
    if (var_is_null(v) || var_len(v) != 1) return -1;
    return static_cast<const uint8_t*>(var_data(v))[0];
}

// The session's character set, in which literals and compared values are.
CharSet* session_cs() {
    Thd* t = _curr_thd;
    return t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
}

// Can the index of table t (character set id) be searched with bounds made in the
// session's character set? Values stored in another set compare differently.
bool same_charset_as_session(Table* t) {
    CharSet* tab = t ? get_charset_by_id(t->charset_id) : nullptr;
    if (!tab) return true;  // no declared set: values are read and compared unconverted
    CharSet* s = session_cs();
    return tab == s || tab->position == s->position;
}

// The key column an operand of a comparison stands for: a column, a key expression's
// call, or a column plus or minus a constant; a BETWEEN or IN operand is a truth value,
// not the column it tests.
int operand_fno(RTable* rel, Index* idx, Expr* e) {
    if (!e || e->tag == T_ExprBetween || e->tag == T_ExprIn) return -1;
    return get_index_fno(rel, idx, e);
}

}  // namespace

// ---------------------------------------------------------------- shared with pruning

const char* key_op_name(const ExprOp* o) {
    if (o->oper && o->oper->name) return o->oper->name;
    return o->op ? o->op : "";
}

int bkey_count_leading(const BKey* k) {
    int n = 0;
    while (n < k->n_cols && (k->bounds[2 * n] || k->bounds[2 * n + 1])) n++;
    return n;
}

Expr* make_const_str_expr(const char* text, int len) {
    auto* c = reinterpret_cast<ExprConst*>(newNode(int(sizeof(ExprConst)), T_ExprConst));
    c->type = SysTypeChar;
    c->precision = len;
    // var_set_bytes keeps up to 8 bytes in the cell and takes a buffer of the current
    // context (owned by the cell) for longer text
    var_set_bytes(&c->value, text, uint32_t(len));
    return c;
}

Expr* make_const_str_expr(const char* text) { return make_const_str_expr(text, int(strlen(text))); }

ExprConst* get_max_const(RawCmpFn cmp, ExprConst* a, ExprConst* b) {
    if (var_is_null(&a->value)) return b;
    if (var_is_null(&b->value)) return a;
    int r = cmp(var_data(&a->value), int(var_len(&a->value)), var_data(&b->value), int(var_len(&b->value)));
    return r < 0 ? b : a;
}

ExprConst* get_min_const(RawCmpFn cmp, ExprConst* a, ExprConst* b) {
    if (var_is_null(&a->value)) return b;
    if (var_is_null(&b->value)) return a;
    int r = cmp(var_data(&a->value), int(var_len(&a->value)), var_data(&b->value), int(var_len(&b->value)));
    return r > 0 ? b : a;
}

static Expr* make_minmax(int tag, RawCmpFn cmp, Expr* a, Expr* b) {
    auto* m = reinterpret_cast<ExprMinMax*>(newNode(int(sizeof(ExprMinMax)), NodeTag(tag)));
    m->type = a->type;
    m->precision = a->precision;
    m->cmp = cmp;
    m->left = a;
    m->right = b;
    return m;
}
// A bound maximum (232) or minimum (233) node of two bounds, evaluated at run time.
static Expr* make_max_expr(RawCmpFn cmp, Expr* a, Expr* b) { return make_minmax(T_ExprMax, cmp, a, b); }
static Expr* make_min_expr(RawCmpFn cmp, Expr* a, Expr* b) { return make_minmax(T_ExprMin, cmp, a, b); }

bool like_key_range(Table* t, Expr* pattern, Expr* escape, Expr** lo, Expr** hi) {
    if (!pattern || pattern->tag != T_ExprConst) return false;
    const OMVar* v = &static_cast<ExprConst*>(pattern)->value;
    if (var_is_null(v) || var_len(v) == 0) return false;
    auto* p = static_cast<const char*>(var_data(v));
    if (p[0] == '%' || p[0] == '_' || p[0] == '\0') return false;
    int esc = like_escape(escape);
    if (esc < 0) return false;
    if (!same_charset_as_session(t)) return false;
    CharSet* cs = session_cs();
    if (!cs->coll || !cs->coll->like_range) return false;
    char min[LIKE_RANGE_LIMIT + 1];
    char max[LIKE_RANGE_LIMIT + 1];
    memset(min, 0, sizeof min);
    memset(max, 0, sizeof max);
    int min_len = 0, max_len = 0;
    cs->coll->like_range(cs, p, int(var_len(v)), esc, '_', '%', LIKE_RANGE_LIMIT, min, max, &min_len, &max_len);
    if (min_len < 0 || min_len > LIKE_RANGE_LIMIT || max_len < 0 || max_len > LIKE_RANGE_LIMIT) return false;
    // The ends are cut at the lengths the collation gives: the lowest end keeps its low
    // fill, so values that continue the prefix with characters below the pad still fall
    // inside the range.
    *lo = make_const_str_expr(min, min_len);
    *hi = make_const_str_expr(max, max_len);
    return true;
}

// ---------------------------------------------------------------- key columns

int get_index_fno(RTable* rel, Index* idx, Expr* e) {
    if (!e || !idx) return -1;
    switch (e->tag) {
    case T_ExprColumn: return column_fno(rel, idx, e);
    case T_ExprFunc: {
        auto* f = static_cast<ExprFunc*>(e);
        for (int i = 0; i < idx->key_num; i++)
            if (idx->cols[i].expr && call_matches_key(f, idx->cols[i].expr)) return i;
        return -1;
    }
    case T_ExprOp: {
        auto* o = static_cast<ExprOp*>(e);
        if (!o->op || !o->left || !o->right) return -1;
        char c = o->op[0];
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        if (c == '+' && o->op[1] == '\0') {
            if (o->left->tag == T_ExprColumn && o->right->tag == T_ExprConst) return column_fno(rel, idx, o->left);
            if (o->right->tag == T_ExprColumn && o->left->tag == T_ExprConst) return column_fno(rel, idx, o->right);
            return -1;
        }
        if (c == '-' && o->op[1] == '\0' && o->left->tag == T_ExprColumn && o->right->tag == T_ExprConst)
            return column_fno(rel, idx, o->left);
        return -1;
    }
    case T_ExprBetween: {
        auto* b = static_cast<ExprBetween*>(e);
        if (!b->low || !b->high || b->low->tag != T_ExprConst || b->high->tag != T_ExprConst) return -1;
        return get_index_fno(rel, idx, b->value);
    }
    case T_ExprIn: return get_index_fno(rel, idx, static_cast<ExprIn*>(e)->tested);
    default: return -1;
    }
}

// May val bound the key column col? Constants and parameters always; with whole_query
// (and for a sub-link) a value reading no column of col's query, else no column of col's
// relation (a join key).
static bool can_be_idx_key(Expr* col, Expr* val, bool whole_query) {
    if (!val) return false;
    if (is_const_or_param(val)) return true;
    if (!col || col->tag != T_ExprColumn) {
        // a key expression (a call, column plus constant): its own columns decide
        Expr* inner = col;
        if (col && col->tag == T_ExprOp) {
            auto* o = static_cast<ExprOp*>(col);
            inner = o->left && o->left->tag == T_ExprColumn ? o->left : o->right;
        } else if (col && col->tag == T_ExprFunc) {
            inner = nullptr;
            foreach (c, static_cast<ExprFunc*>(col)->args) {
                auto* a = static_cast<Expr*>(lfirst(c));
                if (a && a->tag == T_ExprColumn) {
                    inner = a;
                    break;
                }
            }
        }
        // a key expression over no column of the table: only constants and parameters
        if (!inner || inner->tag != T_ExprColumn) return false;
        col = inner;
    }
    auto* a = static_cast<ExprAttr*>(col);
    if (whole_query || val->tag == T_ExprSubLink) return traver_check_expr(val, is_qry_expr, a->home, nullptr) == -1;
    return traver_check_expr(val, is_rela_expr, a->rel, nullptr) == -1;
}

// Moves the constant of "col + c" (c + col, col - c) on side 1 or 2 of the comparison
// across it ("col > v - c"), resolving the operator again and casting its operands; left
// as it was when no operator fits. Returns cmp.
static Expr* convert_rela_expr(ExprOp* cmp, int side) {
    Expr* form = side == 1 ? cmp->left : cmp->right;
    Expr* v = side == 1 ? cmp->right : cmp->left;
    if (!form || form->tag != T_ExprOp || !v) return cmp;
    auto* a = static_cast<ExprOp*>(form);
    if (!a->op || !a->left || !a->right) return cmp;
    Expr* col;
    Expr* c;
    if (a->left->tag == T_ExprColumn) {
        col = a->left;
        c = a->right;
    } else {
        col = a->right;
        c = a->left;
    }
    const char* arith = strcmp(a->op, "+") == 0 ? "-" : "+";
    if (!v->type || !c->type) return cmp;
    // v - c (v + c) must exist for these types; numbers of two widths meet in v's type;
    // otherwise the comparison stays as written
    if (!get_operator(arith, v->type, c->type) && !(arith[0] == '+' && get_operator(arith, c->type, v->type))) {
        if (!is_number(v->type->type_id) || !is_number(c->type->type_id) || !get_operator(arith, v->type, v->type))
            return cmp;
        c = cast_expr(c, v->type, -1);
    }
    Expr* moved = make_expr_op(arith, v, c, nullptr);
    Expr* nl = side == 1 ? col : moved;
    Expr* nr = side == 1 ? moved : col;
    const char* name = cmp->oper && cmp->oper->name ? cmp->oper->name : cmp->op;
    Operator* o = name ? get_operator(name, nl->type, nr->type) : nullptr;
    if (!o) return cmp;
    cmp->oper = o;
    cmp->left = o->left ? cast_expr(nl, o->left, -1) : nl;
    cmp->right = o->right ? cast_expr(nr, o->right, -1) : nr;
    return cmp;
}

// ---------------------------------------------------------------- B-tree bounds

void get_btscan_ikey(RTable* rel, Index* idx, Expr* cond, BKey* key, bool whole_query, bool eq_only) {
    // the AND spine is walked iteratively on its right side
    while (cond) {
        switch (cond->tag) {
        case T_ExprAnd: {
            auto* b = static_cast<ExprBool*>(cond);
            get_btscan_ikey(rel, idx, b->left, key, whole_query, eq_only);
            cond = b->right;
            continue;
        }
        case T_ExprBetween: {
            if (eq_only) return;
            auto* b = static_cast<ExprBetween*>(cond);
            // bounds of "a + c BETWEEN x AND y" are not bounds of a: only a column or a
            // key expression's call is bounded here
            if (!b->value || (b->value->tag != T_ExprColumn && b->value->tag != T_ExprFunc)) return;
            int j = get_index_fno(rel, idx, b->value);
            if (j < 0 || j >= key->n_cols) return;
            RawCmpFn cmp = type_cmp(b->low);
            if (b->low && can_be_idx_key(b->value, b->low, whole_query)) combine(bkey_lo(key, j), b->low, cmp, true);
            if (b->high && can_be_idx_key(b->value, b->high, whole_query))
                combine(bkey_hi(key, j), b->high, cmp, false);
            return;
        }
        case T_ExprOp: {
            auto* o = static_cast<ExprOp*>(cond);
            if (!o->left || !o->right) return;
            int j = operand_fno(rel, idx, o->left);
            if (j >= 0 && j < key->n_cols && can_be_idx_key(o->left, o->right, whole_query)) {
                if (o->left->tag == T_ExprOp && static_cast<ExprOp*>(o->left)->left) {
                    convert_rela_expr(o, 1);
                    // the rewrite stands only when the operator could be resolved again
                    if (o->left->tag != T_ExprColumn) return;
                }
                Expr* v = o->right;
                const char* name = op_name(o);
                RawCmpFn cmp = type_cmp(o->left);
                if (eq_only) {
                    if (strcmp(name, "=") == 0) bkey_lo(key, j) = bkey_hi(key, j) = v;
                    return;
                }
                if (strcasecmp(name, "LIKE") == 0) {
                    Expr *lo, *hi;
                    Table* t = idx->table;
                    if (like_key_range(t, v, o->third, &lo, &hi)) {
                        RawCmpFn scmp = type_cmp(lo);
                        combine(bkey_lo(key, j), lo, scmp, true);
                        combine(bkey_hi(key, j), hi, scmp, false);
                    }
                } else if (strcmp(name, "=") == 0) {
                    bkey_lo(key, j) = bkey_hi(key, j) = v;
                } else if (strcmp(name, ">") == 0 || strcmp(name, ">=") == 0) {
                    combine(bkey_lo(key, j), v, cmp, true);
                } else if (strcmp(name, "<") == 0 || strcmp(name, "<=") == 0) {
                    combine(bkey_hi(key, j), v, cmp, false);
                }
                return;
            }
            j = operand_fno(rel, idx, o->right);
            if (j < 0 || j >= key->n_cols || !can_be_idx_key(o->right, o->left, whole_query)) return;
            if (o->right->tag == T_ExprOp && static_cast<ExprOp*>(o->right)->left) {
                // rewritten for a later extraction, which finds the plain mirrored form
                convert_rela_expr(o, 2);
                return;
            }
            Expr* v = o->left;
            const char* name = op_name(o);
            RawCmpFn cmp = type_cmp(o->left);
            if (strcmp(name, "=") == 0) {
                bkey_lo(key, j) = bkey_hi(key, j) = v;
                return;
            }
            if (eq_only) return;
            if (strcmp(name, ">") == 0 || strcmp(name, ">=") == 0) combine(bkey_hi(key, j), v, cmp, false);
            else if (strcmp(name, "<") == 0 || strcmp(name, "<=") == 0) combine(bkey_lo(key, j), v, cmp, true);
            return;
        }
        default: return;
        }
    }
}

namespace {

int count_leading(const BKey* k) { return bkey_count_leading(k); }

// The IN's elements as bounds: every one a constant or a parameter, else none.
bool in_values_qualify(ExprIn* in) {
    if (!in->values) return false;
    foreach (c, in->values)
        if (!is_const_or_param(static_cast<Expr*>(lfirst(c)))) return false;
    return true;
}

// Does this IN serve key column 0 of idx? A plain column must be that column; a call must
// compute key column 0's expression (same routine, same arguments).
bool in_on_first_key(RTable* rel, Index* idx, ExprIn* in) {
    if (in->negated || !in->tested) return false;
    if (in->tested->tag != T_ExprColumn && in->tested->tag != T_ExprFunc) return false;
    return get_index_fno(rel, idx, in->tested) == 0;
}

// One BKey per IN element, both slots of column `col` set to it, with `base`'s bounds of
// the columns before it; key_count col + 1.
List* expand_in(Index* idx, ExprIn* in, int col, const BKey* base) {
    List* out = nullptr;
    foreach (c, in->values) {
        BKey* k = make_bkey(idx, idx->key_num);
        for (int i = 0; i < col && base; i++) {
            bkey_lo(k, i) = base->bounds[2 * i];
            bkey_hi(k, i) = base->bounds[2 * i + 1];
        }
        bkey_lo(k, col) = bkey_hi(k, col) = static_cast<Expr*>(lfirst(c));
        k->key_count = col + 1;
        out = lappend(out, k);
    }
    return out;
}

bool in_on_second_key(RTable* rel, Index* idx, Expr* e) {
    if (!e || e->tag != T_ExprIn) return false;
    auto* in = static_cast<ExprIn*>(e);
    if (!in->tested || (in->tested->tag != T_ExprColumn && in->tested->tag != T_ExprFunc)) return false;
    return !in->negated && idx->key_num > 1 && get_index_fno(rel, idx, in->tested) == 1 && in_values_qualify(in);
}

}  // namespace

List* get_btscan_ikeys(RTable* rel, Index* idx, Expr* cond) {
    if (!cond || !idx) return nullptr;
    switch (cond->tag) {
    case T_ExprOp:
    case T_ExprBetween: {
        BKey* k = make_bkey(idx, idx->key_num);
        get_btscan_ikey(rel, idx, cond, k, true, false);
        k->key_count = count_leading(k);
        if (k->key_count == 0) {
            mc_free(k);
            return nullptr;
        }
        return lappend(nullptr, k);
    }
    case T_ExprAnd: {
        auto* b = static_cast<ExprBool*>(cond);
        BKey* k = make_bkey(idx, idx->key_num);
        get_btscan_ikey(rel, idx, cond, k, true, false);
        k->key_count = count_leading(k);
        if (k->key_count >= 2) return lappend(nullptr, k);
        if (k->key_count == 1) {
            Expr* in = nullptr;
            if (b->left && b->left->tag == T_ExprIn) {
                if (in_on_second_key(rel, idx, b->left)) in = b->left;
            } else if (in_on_second_key(rel, idx, b->right)) {
                in = b->right;
            }
            if (in) {
                List* out = expand_in(idx, static_cast<ExprIn*>(in), 1, k);
                mc_free(k);
                return out;  // null for an empty list
            }
            return lappend(nullptr, k);
        }
        mc_free(k);
        if (List* l = get_btscan_ikeys(rel, idx, b->left)) return l;
        return get_btscan_ikeys(rel, idx, b->right);
    }
    case T_ExprOr: {
        if (idx->kind != 0) return nullptr;
        auto* b = static_cast<ExprBool*>(cond);
        List* L = get_btscan_ikeys(rel, idx, b->left);
        if (!L) return nullptr;
        List* R = get_btscan_ikeys(rel, idx, b->right);
        if (!R) return nullptr;
        auto* l0 = static_cast<BKey*>(lfirst(L));
        auto* r0 = static_cast<BKey*>(lfirst(R));
        if (l0->key_count > r0->key_count) {
            int n = r0->key_count;
            foreach (c, L) static_cast<BKey*>(lfirst(c))->key_count = n;
        } else if (r0->key_count > l0->key_count) {
            int n = l0->key_count;
            foreach (c, R) static_cast<BKey*>(lfirst(c))->key_count = n;
        }
        return lconc(L, R);
    }
    case T_ExprIn: {
        auto* in = static_cast<ExprIn*>(cond);
        if (!in_on_first_key(rel, idx, in) || !in_values_qualify(in)) return nullptr;
        return expand_in(idx, in, 0, nullptr);
    }
    default: return nullptr;
    }
}

// ---------------------------------------------------------------- bitmap key sets

namespace {

BKeySet* make_keyset(uint8_t kind, Node* left, Node* right) {
    auto* s = reinterpret_cast<BKeySet*>(newNode(int(sizeof(BKeySet)), T_IKeyRange));
    s->kind = kind;
    s->left = left;
    s->right = right;
    return s;
}

}  // namespace

Node* get_bmpscan_ikeys(RTable* rel, List* idxs, Expr* cond) {
    if (!cond) return nullptr;
    switch (cond->tag) {
    case T_ExprOp:
    case T_ExprBetween:
        foreach (c, idxs) {
            auto* idx = static_cast<Index*>(lfirst(c));
            BKey* k = make_bkey(idx, idx->key_num);
            get_btscan_ikey(rel, idx, cond, k, true, false);
            k->key_count = count_leading(k);
            if (k->key_count > 0) return reinterpret_cast<Node*>(k);
            mc_free(k);
        }
        return nullptr;
    case T_ExprAnd: {
        auto* b = static_cast<ExprBool*>(cond);
        bool ln = b->left && b->left->tag == T_ExprNot, rn = b->right && b->right->tag == T_ExprNot;
        if (ln && rn) return nullptr;
        if (ln || rn) {
            Expr* pos = ln ? b->right : b->left;
            Expr* neg = static_cast<ExprNot*>(ln ? b->left : b->right)->operand;
            Node* P = get_bmpscan_ikeys(rel, idxs, pos);
            if (!P) return nullptr;
            Node* N = get_bmpscan_ikeys(rel, idxs, neg);
            // without keys for the negated side the filter applies it
            if (!N) return P;
            return reinterpret_cast<Node*>(make_keyset(BKEYSET_AND_NOT, P, N));
        }
        Node* L = get_bmpscan_ikeys(rel, idxs, b->left);
        Node* R = get_bmpscan_ikeys(rel, idxs, b->right);
        if (!L) return R;
        if (!R) return L;
        return reinterpret_cast<Node*>(make_keyset(BKEYSET_AND, L, R));
    }
    case T_ExprOr: {
        auto* b = static_cast<ExprBool*>(cond);
        Node* L = get_bmpscan_ikeys(rel, idxs, b->left);
        if (!L) return nullptr;
        Node* R = get_bmpscan_ikeys(rel, idxs, b->right);
        if (!R) return nullptr;
        return reinterpret_cast<Node*>(make_keyset(BKEYSET_OR, L, R));
    }
    case T_ExprIn: {
        auto* in = static_cast<ExprIn*>(cond);
        if (!in_values_qualify(in)) return nullptr;
        foreach (c, idxs) {
            auto* idx = static_cast<Index*>(lfirst(c));
            if (!in_on_first_key(rel, idx, in)) continue;
            List* keys = expand_in(idx, in, 0, nullptr);
            if (length(keys) == 1) return static_cast<Node*>(lfirst(keys));
            auto* s = make_keyset(BKEYSET_LIST, nullptr, nullptr);
            s->keys = keys;
            return reinterpret_cast<Node*>(s);
        }
        return nullptr;
    }
    default: return nullptr;
    }
}

// ---------------------------------------------------------------- full text

namespace {

// The search of pick_ftscan_patt: the pattern, or null with *ended set once the first
// operator along the AND spine was met and did not name one.
Expr* ft_patt(RTable* rel, Index* idx, Expr* cond, bool* ended) {
    while (cond && cond->tag == T_ExprAnd) {
        auto* b = static_cast<ExprBool*>(cond);
        Expr* p = ft_patt(rel, idx, b->left, ended);
        if (p || *ended) return p;
        cond = b->right;
    }
    if (!cond) return nullptr;
    *ended = true;
    if (cond->tag != T_ExprOp) return nullptr;
    auto* o = static_cast<ExprOp*>(cond);
    // the operator as written, byte for byte: only the upper-case word names the search
    if (!o->op || strcmp(o->op, "CONTAINS") != 0 || !o->left || !o->right) return nullptr;
    if (!o->right->type || !o->left->type) return nullptr;
    TypeID rt = o->right->type->type_id, lt = o->left->type->type_id;
    if (rt != TYPE_CHAR && rt != 31) return nullptr;
    if (lt != TYPE_CHAR && lt != 31 && lt != TYPE_CLOB) return nullptr;
    if (get_index_fno(rel, idx, o->left) < 0 || !can_be_idx_key(o->left, o->right, true)) return nullptr;
    return o->right;
}

}  // namespace

Expr* pick_ftscan_patt(RTable* rel, Index* idx, Expr* cond) {
    bool ended = false;
    return ft_patt(rel, idx, cond, &ended);
}

FtKey* get_ftscan_ikeys(RTable* rel, Index* idx, Expr* cond) {
    Expr* p = pick_ftscan_patt(rel, idx, cond);
    if (!p) return nullptr;
    auto* k = reinterpret_cast<FtKey*>(newNode(int(sizeof(FtKey)), T_FtKey));
    k->index = idx;
    k->pattern = p;
    return k;
}

// ---------------------------------------------------------------- R-tree

namespace {

bool is_spatial(const Expr* e) {
    return e && e->type && e->type->type_id >= TYPE_GEOMETRY && e->type->type_id <= TYPE_POLYGON;
}

RKey* make_rkey(int kind, RKey* l, RKey* r, void* operand) {
    auto* k = reinterpret_cast<RKey*>(newNode(int(sizeof(RKey)), T_RKey));
    k->kind = kind;
    k->left = l;
    k->right = r;
    k->operand = operand;
    return k;
}

}  // namespace

RKey* get_rtscan_ikeys(RTable* rel, Index* idx, Expr* cond) {
    if (!cond) return nullptr;
    switch (cond->tag) {
    case T_ExprAnd: {
        auto* b = static_cast<ExprBool*>(cond);
        RKey* L = get_rtscan_ikeys(rel, idx, b->left);
        RKey* R = get_rtscan_ikeys(rel, idx, b->right);
        if (L && R) return make_rkey(5, L, R, nullptr);
        return L ? L : R;
    }
    case T_ExprOr: {
        auto* b = static_cast<ExprBool*>(cond);
        RKey* L = get_rtscan_ikeys(rel, idx, b->left);
        if (!L) return nullptr;
        RKey* R = get_rtscan_ikeys(rel, idx, b->right);
        if (!R) return nullptr;
        return make_rkey(6, L, R, nullptr);
    }
    case T_ExprOp: {
        auto* o = static_cast<ExprOp*>(cond);
        if (!o->left || !o->right || !o->oper) return nullptr;
        if (!is_spatial(o->left) && !is_spatial(o->right)) return nullptr;
        Operator* op = nullptr;
        Expr* operand = nullptr;
        if (get_index_fno(rel, idx, o->left) >= 0 && can_be_idx_key(o->left, o->right, true)) {
            op = o->oper;
            operand = o->right;
        } else if (get_index_fno(rel, idx, o->right) >= 0 && can_be_idx_key(o->right, o->left, true)) {
            op = o->oper->commutator;
            operand = o->left;
        }
        if (!op || op->strategy == 0) return nullptr;
        return make_rkey(op->strategy, nullptr, nullptr, operand);
    }
    default: return nullptr;
    }
}
