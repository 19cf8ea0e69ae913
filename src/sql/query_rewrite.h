// query_rewrite.h: the rewrite of a query's FROM list before its paths are built:
// conditions pushed down into joins, sub-queries and set operations, the pretreatment of
// join relations (collapse of sub-query sides, outer-join rules), and the pull-up of
// FROM sub-queries and of sub-links into their parent query. Every rewrite gives the
// same rows as the query as written, NULLs included; a sub-query with a row limit or
// offset (TOP, LIMIT, OFFSET) is never merged, collapsed, pulled up or given pushed-down
// conditions. Design: sql/README.md ("Rewrite").
#pragma once
#include <stdint.h>

struct Expr;
struct ExprSubLink;
struct List;
struct Path;
struct Query;
struct Relation;
struct RSetOp;
struct RSubJoin;
struct RSubQry;

// ---------------------------------------------------------------- push-down
// Hands condition c, which reads one relation of query, to that relation: a join, a
// sub-query or a set operation takes it as far down as it can; anything else ANDs it
// onto its restriction.
void push_down_relation_cons(Query* query, Relation* rel, Expr* c);
void push_down_join_expr(Query* query, RSubJoin* join, Expr* c);
void push_down_subqry_cons(Query* query, RSubQry* rel, Expr* c);
void push_down_setop_cons(Query* query, RSetOp* rel, Expr* c);
// The join's pretreatment before its paths: sub-query sides collapsed onto their table,
// the ON condition of an inner join pretreated like a WHERE, and for an outer join the
// filter's conjuncts on the preserved side and the ON condition's on the nullable side
// pushed into that side.
void pretreat_join(Query* query, RSubJoin* join);
void split_pushdown_jnode_scan_filter(Query* query, RSubJoin* join, Expr* filter);
void split_pushdown_jnode_join_cond(Query* query, RSubJoin* join, Expr* cond);
// The relations of query that e reads (columns of enclosing queries are not counted;
// inside a sub-link only the columns that belong to query are), each once.
List* get_depended_relations(Query* query, Expr* e);
// Whether e holds NVL, IS NULL or IS NOT NULL (a value that NULL input can make non-NULL).
bool expr_contain_null(Expr* e);
// Whether the query limits or skips rows (TOP, LIMIT, OFFSET): such a sub-query keeps its
// own rows and takes no condition from outside.
bool has_row_limit(const Query* q);
