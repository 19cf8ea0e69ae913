// walkers.h: generic walks over analysed (Expr) and executable (Eval) expression trees,
// the rewriter traver_modify_expr, and three special walks. Walkers keep no state of
// their own: everything travels in the two opaque arguments. Design: nodes/README.md.
#pragma once
#include <stdint.h>

struct Eval;
struct Expr;
struct Node;
struct Query;

typedef int8_t (*ExprWalkFn)(Expr* e, void* p, void* q);
typedef Expr* (*ExprModifyFn)(Expr* e, void* p, void* q);
typedef int8_t (*EvalWalkFn)(Eval* e, void* p, void* q);

// Pre-order walk; a callback result whose low byte is non-zero goes down into that
// node's children, zero skips them.
void traver_expr(Expr* e, ExprWalkFn fn, void* p, void* q);
// Walk until a callback result without bit 0x80 stops it; that result is returned
// unchanged, -1 when the walk ran to its end.
int8_t traver_check_expr(Expr* e, ExprWalkFn fn, void* p, void* q);
// Rebuild: the callback's result takes the node's place; when it returns the node itself
// the walk replaces the node's children in place. AND/OR drop a side that becomes null.
Expr* traver_modify_expr(Expr* e, ExprModifyFn fn, void* p, void* q);
// As traver_check_expr over an executable tree.
int8_t traver_check_eval(Eval* e, EvalWalkFn fn, void* p, void* q);

// Bit set: 1 refers to columns of query, 2 to columns of an enclosing query.
int qry_expr_relevancy(Query* query, Expr* e);
// Replaces, in place, names equal to old_name (ASCII case-insensitive while g_cata_caps
// is on) by the pointer new_name, which the caller keeps alive as long as the tree.
void chg_ident_name(Node* node, const char* old_name, char* new_name);
// Clears the outer-join marks of the comparisons of an AND/OR chain.
void chg_ora_join_attr(Node* node);
