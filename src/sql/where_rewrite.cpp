// where_rewrite.cpp: the AND maker of the WHERE-clause rewrite.
#include "sql/where_rewrite.h"

#include "core/memctx.h"
#include "nodes/query.h"
#include "sql/analyze_int.h"

// A caller can fold conditions one by one starting from null: the first comes back unwrapped.
Expr* make_and_expr(Expr* left, Expr* right) {
    if (!left) return right;
    if (!right) return left;
    auto* e = reinterpret_cast<ExprBool*>(new_expr(T_ExprAnd, SysTypeBool, -1));
    e->op = mc_strdup(curr_mem(), "AND");
    // The operands are linked, not copied, so later changes to them show here.
    e->left = left;
    e->right = right;
    return e;
}
