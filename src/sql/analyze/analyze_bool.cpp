// analyze_bool.cpp: conditions: AND, OR and NOT with their constant shortcuts, NOT pushed
// into its operand through negators, AND, OR and EXISTS, BETWEEN as two comparisons, and
// IN over a list or rows. UNKNOWN is never mistaken for FALSE: an IN list keeps its NULL
// candidates, which the interpreter's lookup answers UNKNOWN for when nothing matches.
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/bool_chain.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/analyze_oper.h"
#include "sql/analyze/analyze_param.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/value.h"

// ---------------------------------------------------------------- shared helpers
ExprConst* known_const(Query* q, Expr* e) {
    if (!e) return nullptr;
    if (e->tag == T_ExprConst) return static_cast<ExprConst*>(e);
    if (e->tag != T_ExprParam || !e->type || e->type->type_id == TYPE_NULL || !can_bind_params(q)) return nullptr;
    Expr* v = param2const(static_cast<ExprParam*>(e));
    return v && v->tag == T_ExprConst ? static_cast<ExprConst*>(v) : nullptr;
}

void mark_run_time_dependent(Query* q) {
    for (; q; q = q->parent) q->no_plan_reuse = 1;
}

namespace {
bool is_bool(Expr* e) { return e && e->type && e->type->type_id == TYPE_BOOL; }

// Truth of a BOOLEAN constant read as signed: 1 TRUE, 0 FALSE, -1 UNKNOWN (or NULL).
int truth(Expr* e) {
    auto* c = static_cast<ExprConst*>(e);
    if (var_is_null(&c->value)) return -1;
    int8_t b = static_cast<int8_t>(c->value.val.b[0]);
    return b > 0 ? 1 : (b == 0 ? 0 : -1);
}

Expr* make_bool(Query* q, NodeTag tag, Expr* left, Expr* right) {
    auto* e = reinterpret_cast<ExprBool*>(new_expr(tag, SysTypeBool, -1));
    e->op = mc_strdup(curr_mem(), tag == T_ExprAnd ? "AND" : "OR");
    e->left = left;
    e->right = right;
    return share_expr(q, e);
}

Expr* make_not(Query* q, Expr* operand) {
    auto* e = reinterpret_cast<ExprNot*>(new_expr(T_ExprNot, SysTypeBool, -1));
    e->op = mc_strdup(curr_mem(), "NOT");
    e->operand = operand;
    return share_expr(q, e);
}

void must_be_bool(Expr* e) {
    if (!is_bool(e)) om_raise2(ERR_LVL_ERROR, ERR_MUST_BOOL);
}
}  // namespace

// ---------------------------------------------------------------- AND, OR, NOT
Expr* parse_bool_expr(Query* q, Node* node) {
    auto* o = reinterpret_cast<OperExpr*>(node);
    if (o->kind == 3) {
        Expr* x = parse_expr(q, o->right ? o->right : o->left);
        // null: a "(+)" comparison, taken into an outer join; the join cannot be negated
        if (!x) om_raise2(ERR_LVL_ERROR, ERR_BAD_JOIN_EXPR);
        must_be_bool(x);
        if (x->tag == T_ExprConst) return compute_const_bool(T_ExprNot, x, nullptr);
        return push_not(q, x);
    }
    if (o->kind != 1 && o->kind != 2) return nullptr;
    NodeTag tag = o->kind == 1 ? T_ExprAnd : T_ExprOr;
    Expr* l = parse_expr(q, o->left);
    Expr* r = parse_expr(q, o->right);
    if (!l || !r) {
        // a "(+)" comparison taken into an outer join holds for every row the join
        // gives, which is what AND needs; as one branch of an OR it would drop the other
        if (tag == T_ExprOr) om_raise2(ERR_LVL_ERROR, ERR_BAD_JOIN_EXPR);
        Expr* only = l ? l : r;
        if (only) must_be_bool(only);
        return only;
    }
    must_be_bool(l);
    must_be_bool(r);
    bool lc = l->tag == T_ExprConst, rc = r->tag == T_ExprConst;
    if (lc && rc) return compute_const_bool(tag, l, r);
    // one constant: TRUE decides an OR and FALSE an AND; the neutral value gives the
    // other operand; UNKNOWN decides nothing
    if (lc || rc) {
        Expr* k = lc ? l : r;
        Expr* other = lc ? r : l;
        int t = truth(k);
        if (tag == T_ExprOr) {
            if (t == 1) return make_const_bool(true);
            if (t == 0) return other;
        } else {
            if (t == 0) return make_const_bool(false);
            if (t == 1) return other;
        }
    }
    if (l == r) return l;
    return make_bool(q, tag, l, r);
}

Expr* push_not(Query* q, Expr* e) {
    switch (e->tag) {
    case T_ExprOp: {
        auto* op = static_cast<ExprOp*>(e);
        Operator* neg = op->oper ? op->oper->negator : nullptr;
        if (!neg) break;
        // the negation is typed as the comparison it negates, so an equal comparison
        // made elsewhere in the query is found and shared
        auto* n = reinterpret_cast<ExprOp*>(new_expr(T_ExprOp, e->type, e->precision));
        n->op = mc_strdup(curr_mem(), neg->name);
        n->left = op->left;
        n->right = op->right;
        n->third = op->third;
        n->oper = neg;
        return share_expr(q, n);
    }
    case T_ExprAnd:
    case T_ExprOr: {
        auto* b = static_cast<ExprBool*>(e);
        Expr* l = push_not(q, b->left);
        Expr* r = push_not(q, b->right);
        return make_bool(q, e->tag == T_ExprAnd ? T_ExprOr : T_ExprAnd, l, r);
    }
    case T_ExprNot: return static_cast<ExprNot*>(e)->operand;
    case T_ExprSubLink: {
        auto* s = static_cast<ExprSubLink*>(e);
        if (s->kind != 0) break;
        // NOT EXISTS: the sub-link itself is replaced, so the query lists it once
        auto* copy = reinterpret_cast<ExprSubLink*>(new_expr(T_ExprSubLink, e->type, e->precision));
        *copy = *s;
        copy->kind = 2;
        q->sublinks = lappend(lremove(s, q->sublinks), copy);
        return copy;
    }
    default: break;
    }
    return make_not(q, e);
}

// ---------------------------------------------------------------- BETWEEN
namespace {
// Objects, varrays and nested tables compare only with "=" and "<>".
bool has_udt_equality_only(TType* t) { return t && !t->cmp && get_udt_operator("=", t, t); }

bool is_untyped_param(Expr* e) { return e->tag == T_ExprParam && (!e->type || e->type->type_id == TYPE_NULL); }

bool is_bare_null(Expr* e) { return e->tag == T_ExprConst && (!e->type || e->type->type_id == TYPE_NULL); }

// A NULL written without a type takes the type the other operands share. Left alone, a
// NULL compared with a NULL binds to whichever operator comes first and retypes the
// tested operand for both comparisons (NULL BETWEEN NULL AND 2.5 would compare 2.5 as
// an INTERVAL YEAR). Operands of no common type are left to the comparisons' own errors.
void type_bare_nulls(Query* q, Expr*& x, Expr*& low, Expr*& high) {
    DType common{nullptr, nullptr, -1};
    for (Expr* e : {x, low, high}) {
        if (is_bare_null(e) || is_untyped_param(e)) continue;
        DType d{nullptr, e->type, e->precision};
        if (!common.type) {
            common = d;
            continue;
        }
        DType c = get_common_dtype(common, d);
        if (!c.type) return;
        common = c;
    }
    if (!common.type) return;
    for (Expr** e : {&x, &low, &high})
        if (is_bare_null(*e)) *e = cast_expr(q, *e, common.type, common.prec);
}

// x aligned with a bound: a constant bound takes a column's type when the type holds its
// value exactly; else both are unified.
void align(Query* q, Expr*& x, Expr*& bound) {
    if (x->type == bound->type && (x->type->type_id != TYPE_NUM || x->precision == bound->precision)) return;
    if (x->tag == T_ExprColumn && bound->tag == T_ExprConst)
        if (Expr* as = const_as_type(q, bound, x->type, x->precision)) bound = as;
    if (x->type != bound->type || (x->type->type_id == TYPE_NUM && x->precision != bound->precision)) {
        unify_operand_dtype(q, x, bound);
        if (x->type != bound->type) om_raise(ERR_LVL_ERROR, ERR_TYPE_CONVER, type_name_of(bound->type), type_name_of(x->type));
    }
}

// A typed parameter bound in a one-row request stands for its value.
Expr* bound_value(Query* q, Expr* e) {
    if (e->tag != T_ExprParam || is_untyped_param(e)) return e;
    if (ExprConst* c = known_const(q, e)) return c;
    return e;
}
}  // namespace

Expr* parse_expr_between(Query* q, Node* node) {
    auto* b = reinterpret_cast<BetweenExpr*>(node);
    Expr* x = parse_expr(q, b->expr);
    Expr* low = parse_expr(q, b->low);
    Expr* high = parse_expr(q, b->high);
    if (!x || !low || !high) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, "BETWEEN");
    // user-defined values have equality but no order
    for (Expr* e : {x, low, high})
        if (has_udt_equality_only(e->type)) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_CMP_FUNC, type_name_of(e->type));
    type_bare_nulls(q, x, low, high);
    if (is_untyped_param(x)) {
        TType* common = get_common_type(low->type, high->type);
        if (!common && low->type != high->type)
            om_raise(ERR_LVL_ERROR, ERR_TYPE_CONVER, type_name_of(low->type), type_name_of(high->type));
        if (!common || common->type_id == TYPE_NULL) {
            auto* e = reinterpret_cast<ExprBetween*>(new_expr(T_ExprBetween, SysTypeBool, -1));
            e->arg_count = 3;
            e->low = low;
            e->value = x;
            e->high = high;
            List* types = lappend(lappend(lappend(nullptr, SysTypeNum), SysTypeNum), SysTypeNum);
            e->method = get_method("BETWEEN11", types, true);
            return e;
        }
        unify_operand_dtype(q, low, high);
        if (low->type != high->type) om_raise(ERR_LVL_ERROR, ERR_TYPE_CONVER, type_name_of(low->type), type_name_of(high->type));
        x = cast_expr(x, low->type, -1);
    } else {
        if (is_untyped_param(low)) low = cast_expr(low, x->type, -1);
        if (is_untyped_param(high)) high = cast_expr(high, x->type, -1);
        low = bound_value(q, low);
        high = bound_value(q, high);
    }
    Expr* lx = x;
    align(q, lx, low);
    Expr* c1 = find_make_expr_op(q, b->negated ? "<" : ">=", lx, low, nullptr);
    Expr* hx = x;
    align(q, hx, high);
    Expr* c2 = find_make_expr_op(q, b->negated ? ">" : "<=", hx, high, nullptr);
    must_be_bool(c1);
    must_be_bool(c2);
    Expr* e = make_bool(q, b->negated ? T_ExprOr : T_ExprAnd, c1, c2);
    mark_run_time_dependent(q);
    return e;
}

// ---------------------------------------------------------------- IN
constexpr int MAX_IN_COMPARISONS = 2048;

Expr* parse_expr_in(Query* q, Node* node) {
    auto* in = reinterpret_cast<InList*>(node);
    Expr* x = parse_expr(q, in->expr);
    if (!x) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, "IN");
    List* items = nullptr;
    DType common{nullptr, x->type ? x->type : SysTypeNull, x->precision};
    foreach (cell, in->items) {
        Expr* e = parse_expr(q, static_cast<Node*>(lfirst(cell)));
        if (!e) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, "IN");
        items = lappend(items, e);
        DType d{nullptr, e->type ? e->type : SysTypeNull, e->precision};
        DType c = get_common_dtype(common, d);
        if (!c.type) om_raise(ERR_LVL_ERROR, ERR_CANNOT_CONVERT_TYPE, type_name_of(d.type), type_name_of(x->type));
        common = c;
    }
    // a user-defined value is matched by its "=", one comparison per candidate, never by
    // a raw comparator it does not have
    const bool by_equality = has_udt_equality_only(common.type);
    if (!common.type->cmp && !by_equality) om_raise(ERR_LVL_ERROR, ERR_IN_TYPE_NO_COMPARE, type_name_of(common.type));
    if (x->type != common.type || common.type->type_id == TYPE_NUM) x = cast_expr(x, common.type, common.prec);
    // NULL candidates are kept: with no match they make the answer UNKNOWN, never FALSE
    List* consts = nullptr;
    List* comparisons = nullptr;
    int n_cmp = 0;
    foreach (cell, items) {
        Expr* e = cast_expr(static_cast<Expr*>(lfirst(cell)), common.type, common.prec);
        if (e->tag == T_ExprConst && !by_equality) {
            consts = lappend(consts, e);
            continue;
        }
        if (++n_cmp > MAX_IN_COMPARISONS) om_raise(ERR_LVL_ERROR, ERR_IN_PARAM_EXCEED, MAX_IN_COMPARISONS);
        comparisons = lappend(comparisons, make_expr_op(in->negated ? "<>" : "=", x, e, nullptr));
    }
    Expr* result = nullptr;
    if (consts) {
        auto* e = reinterpret_cast<ExprIn*>(new_expr(T_ExprIn, SysTypeBool, -1));
        e->negated = in->negated;
        e->tested = x;
        e->values = consts;
        result = share_expr(q, e);
    }
    foreach (cell, comparisons) {
        auto* c = static_cast<Expr*>(lfirst(cell));
        if (!result) {
            result = c;
            continue;
        }
        auto* b = reinterpret_cast<ExprBool*>(new_expr(in->negated ? T_ExprAnd : T_ExprOr, SysTypeBool, -1));
        b->op = mc_strdup(curr_mem(), in->negated ? "AND" : "OR");
        b->left = result;
        b->right = c;
        result = b;
    }
    return result;
}

Expr* parse_expr_vin(Query* q, Node* node) {
    auto* in = reinterpret_cast<RowInList*>(node);
    List* left = nullptr;
    foreach (cell, in->row) {
        Expr* e = parse_expr(q, static_cast<Node*>(lfirst(cell)));
        if (!e || !e->type || !e->type->cmp)
            om_raise(ERR_LVL_ERROR, ERR_IN_TYPE_NO_COMPARE, type_name_of(e ? e->type : nullptr));
        left = lappend(left, e);
    }
    int m = length(left);
    List* rows = nullptr;
    foreach (rcell, in->rows) {
        auto* values = static_cast<List*>(lfirst(rcell));
        if (length(values) != m) om_raise2(ERR_LVL_ERROR, ERR_VAR_VALUE_COUNT);
        List* row = nullptr;
        List* l = left;
        foreach (vcell, values) {
            Expr* v = parse_expr(q, static_cast<Node*>(lfirst(vcell)));
            if (!v || (v->tag != T_ExprConst && v->tag != T_ExprParam)) om_raise2(ERR_LVL_ERROR, ERR_VECTOR_NOT_CONST);
            auto* target = static_cast<Expr*>(lfirst(l));
            row = lappend(row, cast_expr(q, v, target->type, target->precision));
            l = l->next;
        }
        rows = lappend(rows, row);
    }
    auto* e = reinterpret_cast<ExprVIn*>(new_expr(T_ExprVIn, SysTypeBool, -1));
    e->negated = in->negated;
    e->row = left;
    e->rows = rows;
    return share_expr(q, e);
}

// ---------------------------------------------------------------- AND and OR chains
namespace {

// A condition grown one conjunct (disjunct) at a time, as the rewrite grows restrictions
// and filters, nests O(log N) levels (nodes/bool_chain.h).
struct BoolChainOps {
    NodeTag tag;
    const char* op;
    bool is_link(Expr* e) const { return e && e->tag == tag; }
    Expr* left(Expr* e) const { return static_cast<ExprBool*>(e)->left; }
    Expr* right(Expr* e) const { return static_cast<ExprBool*>(e)->right; }
    Expr* make(Expr* l, Expr* r) const {
        auto* e = reinterpret_cast<ExprBool*>(new_expr(tag, SysTypeBool, -1));
        e->op = mc_strdup(curr_mem(), op);
        e->left = l;
        e->right = r;
        return e;
    }
};

}  // namespace

Expr* make_and_expr(Expr* left, Expr* right) {
    if (!left) return right;
    if (!right) return left;
    return chain_append(left, right, BoolChainOps{T_ExprAnd, "AND"});
}

Expr* make_or_expr(Expr* left, Expr* right) {
    if (!left) return right;
    if (!right) return left;
    return chain_append(left, right, BoolChainOps{T_ExprOr, "OR"});
}
