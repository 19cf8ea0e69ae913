// analyze_cond.cpp: the conditional forms (CASE with its DECODE, NULLIF and COALESCE
// shapes, NVL, NVL2, IFNULL, IF, LEAST, GREATEST) and explicit casts. Branches are
// unified to one type, a form whose deciding value is a known constant is folded at
// analysis, and the rest are shared through the query's operator-expression list.
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_later.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/value.h"

namespace {
TType* type_of(Expr* e) { return e && e->type ? e->type : SysTypeNull; }

// A constant result (or a parameter with a known value) copied under the common type.
Expr* answer(Query* q, Expr* e, TType* common) {
    if (ExprConst* c = known_const(q, e)) return new_const(common, -1, &c->value);
    return e;
}

// The WHEN condition of a simple CASE or DECODE: operand IS NULL for a NULL literal,
// else operand = value. A node of its own is made rather than rewriting the statement's
// tree, so analysing the same statement again sees the tree it was given.
Node* when_condition(Node* operand, Node* value) {
    auto* o = makeNode(OperExpr, T_OperExpr);
    o->span = reinterpret_cast<ParseNode*>(value)->span;
    auto* k = reinterpret_cast<ConstExpr*>(value);
    if (value->tag == T_ConstExpr && k->value_kind == T_Null && !k->type_name) {
        o->kind = 4;
        o->left = operand;
    } else {
        o->kind = 0;
        o->op = mc_strdup(curr_mem(), "=");
        o->left = operand;
        o->right = value;
    }
    return reinterpret_cast<Node*>(o);
}
}  // namespace

// ---------------------------------------------------------------- CASE
Expr* parse_case_when(Query* q, Node* node) {
    auto* c = reinterpret_cast<CaseExpr*>(node);
    List* whens = nullptr;
    List* types = nullptr;
    // Only the first condition always runs (COALESCE's and DECODE's shapes included):
    // every result and every later condition is analysed as an operand that may never run.
    foreach (cell, c->whens) {
        auto* w = static_cast<CaseWhen*>(lfirst(cell));
        Node* cond_node = c->arg ? when_condition(c->arg, w->cond) : w->cond;
        Expr* cond;
        if (cell == c->whens) {
            cond = parse_expr(q, cond_node);
        } else {
            LazyBranch lazy(q);
            cond = parse_expr(q, cond_node);
        }
        // null: a "(+)" comparison taken into an outer join, which no WHEN can test
        if (!cond) om_raise2(ERR_LVL_ERROR, ERR_BAD_JOIN_EXPR);
        LazyBranch lazy(q);
        Expr* result = parse_expr(q, w->result);
        auto* ew = reinterpret_cast<ExprWhen*>(new_expr(T_ExprWhen, type_of(result), result ? result->precision : -1));
        ew->cond = cond;
        ew->result = result;
        whens = lappend(whens, ew);
        types = lappend(types, type_of(result));
    }
    LazyBranch lazy(q);
    Expr* else_expr = c->default_ ? parse_expr(q, c->default_) : nullptr;
    if (else_expr) types = lappend(types, type_of(else_expr));
    TType* common = get_common_type(types);
    if (!common) om_raise2(ERR_LVL_ERROR, ERR_CASE_WHEN_TYPE);
    foreach (cell, whens) {
        auto* w = static_cast<ExprWhen*>(lfirst(cell));
        if (w->result) w->result = cast_expr(q, w->result, common, -1);
        w->type = common;
        w->precision = -1;
    }
    if (else_expr) else_expr = cast_expr(q, else_expr, common, -1);

    // Folding from the first WHEN while its condition is a known constant: TRUE decides,
    // FALSE, UNKNOWN and NULL drop the WHEN.
    while (whens) {
        auto* w = static_cast<ExprWhen*>(lfirst(whens));
        ExprConst* k = w->cond ? known_const(q, w->cond) : nullptr;
        if (!k) break;
        if (!var_is_null(&k->value) && k->value.val.b[0] == 1) {
            if (!w->result) return new_expr(T_ExprConst, common, -1);
            return answer(q, w->result, common);
        }
        whens = whens->next;
    }
    if (!whens) return else_expr ? answer(q, else_expr, common) : new_expr(T_ExprConst, common, -1);

    auto* e = reinterpret_cast<ExprCase*>(new_expr(T_ExprCase, common, -1));
    e->whens = whens;
    e->else_expr = else_expr;
    return share_expr(q, e);
}

// ---------------------------------------------------------------- NVL, NVL2, IFNULL
Expr* parse_nvl(Query* q, Node* node) {
    auto* n = reinterpret_cast<NvlExpr*>(node);
    bool nvl2 = n->if_not_null != nullptr;
    Expr* x = parse_expr(q, n->expr);
    // only the tested value always runs
    LazyBranch lazy(q);
    Expr* a = parse_expr(q, n->if_null);
    Expr* b = nvl2 ? parse_expr(q, n->if_not_null) : nullptr;
    if (!x || !a || (nvl2 && !b)) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, "NVL");
    Expr* o = nvl2 ? b : x;

    // A tested value known now decides at once; an untyped NULL literal is not known.
    if (x->type && x->type->type_id != TYPE_NULL) {
        if (ExprConst* k = known_const(q, x)) {
            Expr* taken = var_is_null(&k->value) ? a : (nvl2 ? b : static_cast<Expr*>(k));
            if (ExprConst* v = known_const(q, taken)) return new_const(type_of(taken), taken->precision, &v->value);
            return taken;
        }
        if (x->tag == T_ExprParam) mark_run_time_dependent(q);
    }

    TType* t;
    int prec = -1;
    bool a_char = type_of(a)->type_id == TYPE_CHAR, o_char = type_of(o)->type_id == TYPE_CHAR;
    if (a_char) {
        t = type_of(a);
        if (o_char) prec = a->precision > o->precision ? a->precision : o->precision;
        else o = cast_expr(q, o, SysTypeChar, -1);
    } else if (o_char) {
        t = type_of(o);
        a = cast_expr(q, a, SysTypeChar, -1);
    } else {
        t = get_common_type(type_of(a), type_of(o));
        if (!t) om_raise(ERR_LVL_ERROR, ERR_NO_COMMON_TYPE, type_name_of(type_of(a)), type_name_of(type_of(o)));
        a = cast_expr(q, a, t, -1);
        o = cast_expr(q, o, t, -1);
    }
    auto* e = reinterpret_cast<ExprNvl*>(new_expr(T_ExprNvl, t, prec));
    e->is_ifnull = n->ifnull;
    e->tested = nvl2 ? x : o;
    e->if_null = a;
    e->if_not_null = nvl2 ? o : nullptr;
    return share_expr(q, e);
}

// ---------------------------------------------------------------- IF
Expr* parse_if(Query* q, Node* node) {
    auto* n = reinterpret_cast<IfExpr*>(node);
    Expr* cond = parse_expr(q, n->cond);
    // only the condition always runs
    LazyBranch lazy(q);
    Expr* then_e = parse_expr(q, n->then);
    Expr* else_e = parse_expr(q, n->else_);
    if (!cond || !then_e || !else_e) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, "IF");
    TType* t = get_common_type_for_if_ifnull(type_of(then_e), type_of(else_e));
    if (!t) om_raise2(ERR_LVL_ERROR, ERR_CASE_WHEN_TYPE);
    auto* e = reinterpret_cast<ExprIf*>(new_expr(T_ExprIf, t, -1));
    e->cond = cond;
    e->then_expr = cast_expr(q, then_e, t, -1);
    e->else_expr = cast_expr(q, else_e, t, -1);
    return share_expr(q, e);
}

// ---------------------------------------------------------------- LEAST, GREATEST
namespace {
Expr* least_or_greatest(Query* q, Node* node, int direction) {
    bool greatest = direction > 0;
    List* items = greatest ? reinterpret_cast<GreatestExpr*>(node)->items : reinterpret_cast<LeastExpr*>(node)->items;
    List* args = nullptr;
    List* types = nullptr;
    foreach (cell, items) {
        auto* item = static_cast<Node*>(lfirst(cell));
        Expr* e = parse_expr(q, item);
        if (!e) {
            int start = reinterpret_cast<ParseNode*>(item)->span.start_pos;
            if (_curr_thd && start) _curr_thd->parse_pos = start;
            om_raise2(ERR_LVL_ERROR, greatest ? ERR_BAD_GREATEST_ARG : ERR_BAD_LEAST_ARG);
        }
        args = lappend(args, e);
        types = lappend(types, type_of(e));
    }
    TType* t = get_common_type(types);
    if (!t) om_raise2(ERR_LVL_ERROR, greatest ? ERR_GREATEST_NO_COMMON_TYPE : ERR_LEAST_NO_COMMON_TYPE);
    if (!t->cmp) om_raise(ERR_LVL_ERROR, greatest ? ERR_GREATEST_NO_COMPARE : ERR_LEAST_NO_COMPARE, type_name_of(t));
    bool all_known = true;
    for (List* cell = args; cell; cell = cell->next) {
        auto* e = cast_expr(static_cast<Expr*>(lfirst(cell)), t, -1);
        cell->data.ptr_value = e;
        if (!known_const(q, e)) all_known = false;
    }
    if (all_known) {
        List* values = nullptr;
        foreach (cell, args) values = lappend(values, known_const(q, static_cast<Expr*>(lfirst(cell))));
        return compute_const_greatest_or_least(values, t, -1, direction);
    }
    Expr* e = new_expr(greatest ? T_ExprGreatest : T_ExprLeast, t, -1);
    if (greatest) static_cast<ExprGreatest*>(e)->args = args;
    else static_cast<ExprLeast*>(e)->args = args;
    return share_expr(q, e);
}
}  // namespace

Expr* parse_least(Query* q, Node* node) { return least_or_greatest(q, node, -1); }
Expr* parse_greatest(Query* q, Node* node) { return least_or_greatest(q, node, 1); }

// ---------------------------------------------------------------- CAST
namespace {
bool is_datetime(TType* t) { return t && t->type_id >= TYPE_DATE && t->type_id <= TYPE_DTZ; }

// The built-in operator "-" over the two operand types whose result is the interval
// type; null when the table has none.
Operator* interval_minus(TType* left, TType* right, TType* result) {
    for (int i = 0; i < OPER_COUNT; i++) {
        Operator* o = buildin_ops[i];
        if (o && o->left == left && o->right == right && o->result == result && strcmp(o->name, "-") == 0) return o;
    }
    return nullptr;
}
}  // namespace

Expr* parse_typecast(Query* q, Node* node) {
    auto* c = reinterpret_cast<CastExpr*>(node);
    Typenam* tn = c->type;
    TType* t = tn ? (tn->ttype ? tn->ttype : get_type(tn->name)) : nullptr;
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_EXIST, tn && tn->name ? tn->name : "");
    int32_t prec = tn->type_mod;

    // The difference of two date/time values cast to a year or month interval is
    // computed in months by its own operator, not as a day count converted afterwards.
    auto* o = reinterpret_cast<OperExpr*>(c->expr);
    bool ym = t->type_id == TYPE_Y || t->type_id == TYPE_Y2M || t->type_id == TYPE_MON;
    if (ym && c->expr && c->expr->tag == T_OperExpr && o->kind == 0 && o->op && strcmp(o->op, "-") == 0 && o->left) {
        Expr* l = parse_expr(q, o->left);
        Expr* r = parse_expr(q, o->right);
        if (l && r && (is_datetime(l->type) || is_datetime(r->type))) {
            TType* dt = l->type == SysTypeDtz || r->type == SysTypeDtz ? SysTypeDtz : SysTypeDt;
            l = cast_expr(l, dt, -1);
            r = cast_expr(r, dt, -1);
            Operator* op = interval_minus(dt, dt, t);
            if (!op) om_raise(ERR_LVL_ERROR, ERR_TYPE_CONVER, type_name_of(dt), type_name_of(t));
            auto* e = reinterpret_cast<ExprOp*>(new_expr(T_ExprOp, op->result, -1));
            e->op = mc_strdup(curr_mem(), "-");
            e->left = l;
            e->right = r;
            e->oper = op;
            return e;
        }
    }
    Expr* e = parse_expr(q, c->expr);
    if (!e) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, "CAST");
    return cast_expr(q, e, t, prec);
}
