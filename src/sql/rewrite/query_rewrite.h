// query_rewrite.h: the rewrite of a query's FROM list before its paths are built:
// conditions pushed down into joins, sub-queries and set operations, the pretreatment of
// join relations (collapse of sub-query sides, outer-join rules), and the pull-up of
// FROM sub-queries and of sub-links into their parent query. Every rewrite gives the
// same rows as the query as written, NULLs included; a sub-query with a row limit or
// offset (TOP, LIMIT, OFFSET) is never merged, collapsed, pulled up or given pushed-down
// conditions. Design: sql/rewrite/DESIGN-rewrite.md ("Rewrite").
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
// The join's pretreatment before its paths: sub-query sides collapsed onto their table,
// the ON condition of an inner join pretreated like a WHERE, and for an outer join the
// filter's conjuncts on the preserved side and the ON condition's on the nullable side
// pushed into that side.
void pretreat_join(Query* query, RSubJoin* join);
// Whether relation r lies within side (side itself or one of its join members, at any depth).
bool relation_within(Relation* r, Relation* side);
// Where a condition of join j's ON that reads only member r goes: the side of j that holds
// r (itself a join when r lies deeper), so every join on the way down applies its own
// rules; an outer join among them takes a condition over its nullable side only as its
// rules allow. r itself when j is null or holds r on neither side.
Relation* join_side_of(RSubJoin* j, Relation* r);
// The relations of query that e reads (columns of enclosing queries are not counted;
// inside a sub-link only the columns that belong to query are), each once.
List* get_depended_relations(Query* query, Expr* e);
// Whether the query limits or skips rows (TOP, LIMIT, OFFSET): such a sub-query keeps its
// own rows and takes no condition from outside.
bool has_row_limit(const Query* q);

// ---------------------------------------------------------------- sub-query pull-up
// Merges the FROM sub-queries of query that keep their rows when flattened (no
// aggregates, DISTINCT, grouping, ORDER BY, ROWNUM, CONNECT BY, window functions, row
// limit or set operation) into it, and, at level 2 (inside sub-link sub-queries), its
// inner joins. Join conditions filed earlier go back to the WHERE first.
void pullup_subqry(Query* query, int level);

// ---------------------------------------------------------------- sub-link pull-up
// Takes the sub-links out of the query's WHERE and turns those that qualify into probe
// form (kept in pulled_sublinks: semi-join, anti-join or hash probe); the others go back
// into the WHERE and its sub-links. A pulled IN, NOT IN, ANY or ALL keeps its kind,
// operator and left expressions, so its probe still sees a NULL on either side.
void pullup_sublinks(Query* query);
// Prepares a sub-link that stayed a filter, before its paths are built.
void pretreat_sublink(Query* query, ExprSubLink* link, Path* path);
// Whether c is a renamed copy of sub-link l (an output renamed after the analysis: a
// shallow copy over the same sub-query with l's kind, operator and left operands).
bool sublink_copy_of(const ExprSubLink* c, const ExprSubLink* l);
// c takes l's pretreatment (probe keys, outer references, residual, column map), which
// lives in the node while the rewritten sub-query is shared.
void adopt_pretreatment(ExprSubLink* c, const ExprSubLink* l);
// The distinct columns of q, or of a query enclosing q, that s reads.
List* pick_above_expr_list(Query* s, Query* q);
// The columns of enclosing queries that the sub-link's sub-query reads: the list its
// pretreatment gathered; for a set operation's body not pretreated (a join's condition),
// gathered from its inputs now (in the current context) and not kept. The scans and joins below the sub-link add
// them to their outputs, since a set operation's inputs keep their conditions in paths
// of their own where no export walk sees them.
List* sublink_outer_refs(ExprSubLink* l);
void pick_above_expr_list(Query* s, Query* q, List** out);

// ---------------------------------------------------------------- differential forcing
// The join method and sub-link form may be forced for differential tests through the
// fault points "sql.path.join_nestloop", "sql.path.join_hash", "sql.path.join_index",
// "sql.path.sublink_filter", "sql.path.sublink_hash" and "sql.path.sublink_index"
// (action "error"), which are armed only from SV_FAULTS at start. A forced form that
// cannot be made falls back to the cost choice.
enum PathForce : int { PATH_FORCE_NONE = 0, PATH_FORCE_NESTLOOP, PATH_FORCE_HASH, PATH_FORCE_INDEX, PATH_FORCE_FILTER };
int path_forced_join();     // PATH_FORCE_NONE or the forced join method
int path_forced_sublink();  // PATH_FORCE_NONE, _FILTER, _HASH or _INDEX
