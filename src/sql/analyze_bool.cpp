// analyze_bool.cpp: conditions: AND, OR and NOT with their constant shortcuts, NOT pushed
// into its operand through negators, AND, OR and EXISTS, BETWEEN as two comparisons, and
// IN over a list or rows. UNKNOWN is never mistaken for FALSE: an IN list keeps its NULL
// candidates, which the interpreter's lookup answers UNKNOWN for when nothing matches.
#include <string.h>

#include "core/error.h"
#include "core/memctx.h"
#include "nodes/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze.h"
#include "sql/analyze_int.h"
#include "sql/analyze_later.h"
#include "types/registry.h"
#include "types/value.h"

// ---------------------------------------------------------------- shared helpers
ExprConst* known_const(Expr* e) {
    if (!e) return nullptr;
    if (e->tag == T_ExprConst) return static_cast<ExprConst*>(e);
    return nullptr;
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
        if (!x) return nullptr;
        must_be_bool(x);
        if (x->tag == T_ExprConst) return compute_const_bool(T_ExprNot, x, nullptr);
        return push_not(q, x);
    }
    if (o->kind != 1 && o->kind != 2) return nullptr;
    NodeTag tag = o->kind == 1 ? T_ExprAnd : T_ExprOr;
    Expr* l = parse_expr(q, o->left);
    Expr* r = parse_expr(q, o->right);
    if (!l || !r) {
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
        auto* n = reinterpret_cast<ExprOp*>(new_expr(T_ExprOp, SysTypeBool, -1));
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
