// plan_expr.h: the planner's entry that turns an analysed expression (Expr) into its
// executable tree (Eval). An Expr is shared and never changed, so its tree is made once
// and kept in the Expr's cached_eval; design: sql/README.md.
#pragma once

struct Eval;
struct EvalIn;
struct EvalLeast;
struct Expr;
struct ExprGreatest;
struct ExprIn;
struct ExprLeast;
struct ExprVIn;
struct MemCtx;
struct VInNode;

// The Eval tree of expr, its nodes from ctx (null: g_mem); the cached tree when expr was
// planned before. Raises on an expression kind that cannot be planned.
Eval* plan_expr(MemCtx* ctx, Expr* expr);

// The makers of the nodes whose operands are analysed expressions: they plan the operands
// with plan_expr, in list order, into ctx.
EvalLeast* make_least(MemCtx* ctx, ExprLeast* expr);
EvalLeast* make_greatest(MemCtx* ctx, ExprGreatest* expr);
// One bucket per candidate (eval_in_bucket); a NULL candidate marks the node (has_null).
// An empty list makes a node that yields FALSE (TRUE under NOT) without hashing.
EvalIn* make_in(MemCtx* ctx, ExprIn* expr);
VInNode* make_vin(MemCtx* ctx, ExprVIn* expr);
