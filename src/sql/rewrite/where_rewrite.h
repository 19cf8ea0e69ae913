// where_rewrite.h: the WHERE-clause pretreatment the planner runs on every query before
// it builds paths: common conjuncts factored out of ORs, simple constraints (a column
// against constants) split off, merged per column, carried over to equal and ordered
// columns and pushed into the relation they concern, equalities gathered into families,
// and conditions between two FROM relations filed as join conditions. Design:
// sql/rewrite/DESIGN-rewrite.md ("Rewrite"). make_and_expr is the analysis's
// (analyze_oper.h, included here).
#pragma once
#include "sql/analyze/analyze_oper.h"  // make_and_expr

struct Expr;
struct ExprBetween;
struct ExprOp;
struct ExprSubLink;
struct List;
struct Query;
struct RSubJoin;


// The entry: a single base table without row policy, ROWNUM or enclosing query has its
// WHERE simplified into the table's restriction; any other query has it pretreated and
// split. The query's where is rewritten (null when nothing is left over).
void pretreat_where_clause(Query* query);
// Factoring, splitting and merging only (no transfer, no push-down); the constraints go
// back onto the remainder.
Expr* simplify_where_clause(Query* query, Expr* cond);
// The full pretreatment of one condition: what is left once constraints were merged,
// transferred and pushed down and equality families were rebuilt. A contradiction gives
// the constant FALSE (and clears the query's ROWNUM use). `within`: the condition is the
// ON condition of that inner join, whose members' conditions go into the side of the join
// that holds them (see join_side_of), not straight into a member.
Expr* pretreat_cond_expr(Query* query, Expr* cond, RSubJoin* within = nullptr);

// The condition without its simple constraints (an operator against a constant or
// parameter, an IN list, a BETWEEN with constant or parameter bounds), which are
// appended to *constraints; an OR of "=" between one column and constants becomes an
// IN list (ERR_IN_TYPE_NO_COMPARE when the column's type cannot be compared).
Expr* split_constraints(Expr* cond, List** constraints);
// The constraints with those on the same expression merged into the tightest one;
// *contradiction is set (and null returned) when they cannot hold together.
List* merge_constraints(List* constraints, bool* contradiction);
// split_constraints, then merge_constraints over two or more: the rest of cond.
Expr* split_and_merge(Expr* cond, List** constraints, bool* contradiction);
// Results of the two pair mergers: a merged condition, null when they do not merge, or
// MERGE_CONTRADICTION.
extern Expr* const MERGE_CONTRADICTION;
// Bound types of a range: 0 both ends open, 1 low closed, 2 high closed, 3 both closed.
// Null when the tested type has no BETWEEN routine for that bound type.
ExprBetween* make_between(int type, Expr* tested, Expr* low, Expr* high);
// The bound type of a BETWEEN node (from its routine; 3 when it has none).
int between_type(const ExprBetween* b);

// The constraints implied, through the equalities and orderings of rest, for the other
// columns: a derived condition whose operator does not exist for its types is dropped.
List* transfer_constraints(Expr* rest, List* constraints);
// The expressions reachable from column through rest's AND tree: direction 0 by "=",
// 1 those at least the column, -1 those at most it; the column itself is not listed.
List* get_transfer_list(Expr* rest, int direction, Expr* column);

// Common conjuncts of the disjuncts of an OR factored out: (x AND y) OR (x AND z) is
// x AND (y OR z); AND nodes are searched on both sides. Other conditions are unchanged.
Expr* or_to_and(Expr* cond);
// cond without the conjuncts that read exactly one relation (pushed down into it) or
// exactly two FROM relations (filed into their join condition). `within` as for
// pretreat_cond_expr.
Expr* split_where_clause(Query* query, Expr* cond, RSubJoin* within = nullptr);
// The base-table column beneath an expression (operators: left first; casts looked
// through); null when there is none.
Expr* get_basic_attr(Expr* e);
// Whether e is a simple constraint (see split_constraints).
bool is_simple_constraint(Expr* e);
// Whether a sub-link occurs anywhere in e.
bool expr_contain_sublink(Expr* e);
