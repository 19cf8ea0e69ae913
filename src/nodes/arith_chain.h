// arith_chain.h: left-deep chains of binary operators (a + b - c * d ...), which the
// grammar builds one level a term and which may not be rebalanced (+ and * are not
// associative under overflow, rounding and mixed types). Routines over trees walk such a
// chain's left spine in a loop and recurse only into right operands, so a chain's length
// adds no level to the tree-depth bound. Design: nodes/README.md ("Tree depth", D5).
#pragma once

#include <stddef.h>
#include <string.h>

#include <vector>

#include "nodes/eval_nodes.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"

// A parse node `left op right` with op one of + - * /: two operands, no third, no
// outer-join mark. Its left operand, when again such a node, counts no level of the
// parser's depth (parse_tree_depth); every routine over parse trees must then walk it
// without recursion.
inline bool is_arith_link(const Node* n) {
    if (n == nullptr || n->tag != T_OperExpr) return false;
    const OperExpr* o = reinterpret_cast<const OperExpr*>(n);
    if (o->kind != 0 || !o->op || !o->left || !o->right || o->third || o->outer_join) return false;
    return (o->op[0] == '+' || o->op[0] == '-' || o->op[0] == '*' || o->op[0] == '/') && o->op[1] == 0;
}

// A parse node `left UNION|INTERSECT|EXCEPT right` (a SelectStmt with both inputs). The
// grammar builds a chain of them left-deep, one level a branch; like an arithmetic chain
// its left spine counts no level of the parser's depth and every routine over the trees
// walks it in a loop. It is never rebalanced: the output types are unified pair by pair
// from the left, and that is not symmetric (NUMERIC scale).
inline bool is_setop_link(const Node* n) {
    if (n == nullptr || n->tag != T_SelectStmt) return false;
    const SelectStmt* s = stmt_cast<SelectStmt>(n);
    return s->setop != 0 && s->left && s->right;
}

// A set operation written without parentheses (the grammar gives a parenthesised query a
// degree word): only such a left input continues a chain for the depth bound, so nesting
// written in parentheses stays real nesting (the printer recurses into it).
inline bool is_bare_setop_link(const Node* n) { return is_setop_link(n) && stmt_cast<SelectStmt>(n)->parallel == 0; }

// An analysed operator of two operands (any operator: walking more kinds without
// recursion than the parser lets through costs nothing).
inline bool is_op_link(const Expr* e) {
    if (e == nullptr || e->tag != T_ExprOp) return false;
    const ExprOp* o = static_cast<const ExprOp*>(e);
    return o->left && o->right && !o->third;
}

// An executable operator of two operands.
inline bool is_eval_op_link(const Eval* e) {
    if (e == nullptr || e->tag != EVAL_OPER) return false;
    const EvalOper* o = static_cast<const EvalOper*>(e);
    return o->first && o->second && !o->third;
}

// The left spine of a chain from its top: spine[0] = top, spine[i + 1] = left(spine[i]),
// as long as is_link holds; the operand below the last is left(spine.back()). Appends to
// spine (callers nest: a right operand may hold a chain of its own).
template <class N, class IsLink, class Left>
void chain_spine(N* top, std::vector<N*>& spine, IsLink is_link, Left left) {
    for (N* n = top; is_link(n); n = left(n)) spine.push_back(n);
}

// The left spine of a set-operation tree of analysed relations (RSetOp, built left-deep as
// written): spine[0] = top, each next its left input while that is again one; the input
// below the last is spine.back()->left_input. Walks that visit the inputs in text order
// take that one and then each right input from the foot up.
inline void setop_rel_spine(Relation* top, std::vector<RSetOp*>& spine) {
    for (Relation* r = top; r && r->tag == T_RSetOp; r = static_cast<RSetOp*>(r)->left_input)
        spine.push_back(static_cast<RSetOp*>(r));
}
