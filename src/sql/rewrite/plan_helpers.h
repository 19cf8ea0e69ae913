// plan_helpers.h: expression helpers that the planner, the query rewrite and the operator
// builders share: the one relation an expression depends on, a sub-query's dependency on
// its enclosing queries, the redirection of columns of merged sub-queries and joins, and
// small walks of the operator builders. Design: sql/rewrite/DESIGN-rewrite.md ("Rewrite").
// The columns an expression reads and the base-table column beneath a column of a join
// or sub-query are the analysis's (anal_names.h, included here).
#pragma once
#include <stdint.h>

#include "sql/analyze/anal_names.h"  // pick_expr_fields, get_under_attr

struct Expr;
struct List;
struct Path;
struct Query;
struct Relation;
struct RSetOp;
struct RSubQry;
struct Table;

// Whether equal values in the given columns (field numbers) identify at most one row of
// t: some valid unique or primary index has all its key columns among them.
bool keys_unique(Table* t, List* fields);

// The one relation every column of e belongs to (sub-link bodies included); null when e
// reads no column or columns of two relations.
Relation* get_depended_relation(Expr* e);
// The conjuncts of an AND tree, left before right; any other expression is a list of one.
List* expand_and_expr(Expr* e);
// The same for a chain of nodes of the given tag (AND 229 or OR 230).
List* expand_bool_expr(Expr* e, int tag);

// Dependency class of sub-query s inside q: 0 it reads no enclosing query, 1 it reads q
// alone, 2 it reads a query further out, or something nested in it (a FROM sub-query, a
// set-operation input, a sub-link) reads q or beyond.
int check_above_depend(Query* s, Query* q);
// 2 when an input of the set operation (nested ones too) depends on q or beyond, else 0.
int check_above_depend_setop(RSetOp* op, Query* q);

// traver_modify_expr callbacks (query: Query*, rel: Relation*). redir_expr_to replaces a
// column of rel, a sub-query or join being merged into query, by the expression behind
// it: a column taken over keeps the FOR UPDATE mark and joins query's columns; through a
// view the result carries the view column's name; raises ERR_FIELD_NO_EXIST for a pseudo column (a
// merged sub-query has no ROWID). redir_expr_to_join_inner does the same for a column of
// join rel without touching query's columns.
Expr* redir_expr_to(Expr* e, void* query, void* rel);
Expr* redir_expr_to_join_inner(Expr* e, void* query, void* rel);
// The output column k of member sub-query sub as query's own column reference (made once,
// then found again in query's columns).
Expr* subquery_output(Query* q, RSubQry* sub, int k);

// The number of carried (non-grouped) columns among q's targets.
int get_non_grp_knum(Query* q);
// traver_expr callback of window planning (out: List**, query: Query*): collects, once
// each and without descending, q's aggregate references and every node already planned
// (a cached evaluation); window calls are skipped; other nodes are descended.
int8_t pick_tag_expr(Expr* e, void* out, void* query);
// traver_modify_expr callback of the COUNT(*) shortcut (target: Expr*, rowcount: Expr*,
// an ExprCountStar): target becomes rowcount, any other aggregate reference a new
// row-count expression of the same table under its own name.
Expr* replace_expr(Expr* e, void* target, void* rowcount);

// Whether q or a sub-query of its FROM list (searched down) uses ROWNUM.
bool check_use_rownum(Query* q);
// Whether an index probe serves the local conditions of sub-link sub-query sub better
// than hashing it (cond: its conditions; outer: the outer side's path, may be null).
bool can_use_idx_path(Query* sub, Expr* cond, Path* outer);
