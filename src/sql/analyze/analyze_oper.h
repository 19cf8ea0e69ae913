// analyze_oper.h: operator expressions: binding an operator by name and operand types,
// the casts of its operands, folding over constants, sharing an equal operator
// expression within a query, and the rewriters of "(+)" comparisons into outer joins.
// parse_oper itself is declared with the other expression steps (analyze_later.h).
// Everything is made in the current memory context; design: sql/analyze/DESIGN-analysis.md ("Operators").
#pragma once
#include <stdint.h>

struct Expr;
struct List;
struct Query;
struct TType;

// A new ExprOp with its operands cast to the operator's operand types (the plain
// cast_expr); registers nothing. 79 when no operator fits, also after the swapped
// retry of "+" and "*" (which then lists the operand written on the right first).
Expr* make_expr_op(const char* name, Expr* left, Expr* right, Expr* escape);
// As make_expr_op with the query's cast sharing; an equal ExprOp of the query's
// derived expressions is returned instead of a new one, a new one is appended there.
Expr* find_make_expr_op(Query* query, const char* name, Expr* left, Expr* right, Expr* escape);
// Casts both operands, in place, to their common type (NUMERIC: 38 << 16 | scale);
// leaves them alone when either cannot be converted to it.
void unify_operand_dtype(Query* query, Expr*& left, Expr*& right);
// Constant c cast to type t (precision word prec) for a comparison with an operand of
// that type, or null when the cast would change a number (0.5 as an INTEGER is 0, 1000
// does not fit a NUMERIC(4,1)): such a constant is compared in the common type. A NULL
// and a non-numeric pair are cast as they are.
Expr* const_as_type(Query* q, Expr* c, TType* t, int32_t prec);
// The constant value of an operator over constant operands (a new ExprConst), or, for
// unary minus on a numeric constant, that constant negated in place. 79 when no
// operator fits; 73 when a negated integer does not fit its type.
Expr* compute_const_op(const char* name, Expr* left, Expr* right);

// A new AND node (BOOLEAN, operator text "AND") of the two conditions; an absent side
// gives the other (both absent: null).
Expr* make_and_expr(Expr* left, Expr* right);
// The same for OR (operator text "OR"). Both grow a chain one condition at a time with
// O(log N) nesting (nodes/bool_chain.h).
Expr* make_or_expr(Expr* left, Expr* right);
