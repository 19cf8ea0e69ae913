// plan_expr.h: the planner's entry that turns an analysed expression (Expr) into its
// executable tree (Eval). An Expr is shared and never changed, so its tree is made once
// and kept in the Expr's cached_eval; design: sql/README.md.
#pragma once

struct Eval;
struct Expr;
struct MemCtx;

// The Eval tree of expr, its nodes from ctx (null: g_mem); the cached tree when expr was
// planned before. Raises on an expression kind that cannot be planned.
Eval* plan_expr(MemCtx* ctx, Expr* expr);
