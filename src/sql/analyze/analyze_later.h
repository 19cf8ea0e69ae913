// analyze_later.h: the steps of analysis that the dispatcher, the FROM clause and the
// DML analysers hand on to the analysis of conditions, conditional forms, operators,
// calls, sub-queries, SELECT and UPDATE. Each is declared once here, so the early steps
// need not include the analysers of the later ones.
#pragma once
#include <stdint.h>

struct Expr;
struct Ident;
struct List;
struct Node;
struct Query;

// Expressions, by parse-tree kind.
Expr* parse_oper(Query* query, Node* oper);          // OperExpr kind 0
Expr* parse_bool_expr(Query* query, Node* oper);     // OperExpr kinds 1, 2, 3
Expr* parse_expr_in(Query* query, Node* in);         // InList
Expr* parse_expr_vin(Query* query, Node* in);        // RowInList
Expr* parse_expr_between(Query* query, Node* node);  // BetweenExpr
Expr* parse_least(Query* query, Node* node);
Expr* parse_greatest(Query* query, Node* node);
Expr* parse_typecast(Query* query, Node* cast);
Expr* parse_case_when(Query* query, Node* node);
Expr* parse_nvl(Query* query, Node* node);
Expr* parse_if(Query* query, Node* node);
Expr* parse_window_func(Query* query, Node* node);
Expr* parse_sublink(Query* query, Node* node);
Expr* parse_qry_param(Query* query, Node* node);
// The meanings of an identifier chain after the column forms (select-list names,
// built-in calls, ROWNUM, variables, routines, packages, types, cursor parameters,
// hierarchical pseudo columns, sequences, members); null when none fits.
Expr* parse_ident_other(Query* query, Ident* ident);

// Queries and statement steps.
// A SELECT block (parse_select) or a set operation (parse_setop) as a query of kind 1;
// with an outer query, the statement mode, cursor parameters, parameter count, lock wait
// and read-only flag come from it (cursor_params is then not read).
Query* parse_select(Query* outer, Node* stmt, int mode, List* cursor_params);
Query* parse_setop(Query* outer, Node* stmt, int mode, List* cursor_params);
Query* parse_update(Node* stmt, signed char mode, List* cursor_params);
// RETURNING items, their INTO targets and the BULK flag of a DML query.
void parse_returning(Query* query, List* items, List* into, uint8_t bulk);
// A function of a WITH list, compiled onto the outermost query.
void create_with_function(Query* top, Node* def);
