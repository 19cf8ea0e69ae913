// analyze_param.h: parameters of a statement: request markers ("?", ":name", ":n"),
// procedural variables and cursor parameters as ExprParam, numbered and registered on
// the outermost query, and their substitution by the bound value. parse_qry_param is
// declared with the other expression steps (analyze_later.h). Design: sql/analyze/DESIGN-analysis.md
// ("Parameters").
#pragma once

struct Expr;
struct ExprParam;
struct Ident;
struct Query;

// A constant holding a copy of the parameter's bound value, converted to the
// parameter's type; the parameter itself when no bound value applies. 533 or 534 for a
// parameter of no number without a value, 75 for a value that cannot take the type.
Expr* param2const(ExprParam* param);
// True when a parameter of the query may be replaced by its bound value now: the
// request carries bound values in exactly one group and the statement is run at once
// (not prepared, where the plan outlives this request's values).
bool can_bind_params(Query* query);
// The parameter of a procedural variable while procedural code is compiled, or null.
Expr* parse_plsql_param(Query* query, Ident* ident);
// The parameter of a cursor parameter the identifier names, of the type its declaration
// gives (623 when it gives none that resolves); not registered on the query. Null when
// no cursor parameter has that name.
Expr* parse_cursor_param(Query* query, Ident* ident);
