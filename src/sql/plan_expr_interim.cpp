// plan_expr_interim.cpp: plan_expr before the planner exists: a constant becomes its
// constant node (what the planner makes of it); every other kind is refused with 3/245
// rather than given a made-up tree.
#include "sql/plan_expr.h"

#include "core/error.h"
#include "nodes/query.h"
#include "sql/make_eval.h"

Eval* plan_expr(MemCtx* ctx, Expr* expr) {
    if (expr->cached_eval) return expr->cached_eval;
    if (expr->tag != T_ExprConst) {
        // interim: the planner is not built; only constants are planned
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    ExprConst* c = static_cast<ExprConst*>(expr);
    Eval* e = make_const_node(ctx, &c->value, c->type ? c->type->type_id : TYPE_NULL);
    expr->cached_eval = e;
    return e;
}
