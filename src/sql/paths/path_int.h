// path_int.h: what the access-path files share among themselves: the session's
// optimizer mode, the join row estimate, and the paths of join and sub-query relations.
// Other folders use sql/paths/path.h.
#pragma once
#include "sql/paths/path.h"

// OPTIMIZER_MODE of the session: 0 ALL_ROWS, 1 FIRST_ROWS, N FIRST_ROWS(N); 0 without one.
int path_optimizer_mode();
// The level-1 paths of a join relation written in FROM and of a FROM sub-query.
Path* path_join_rel(MemCtx* ctx, Query* q, RSubJoin* rel, List* exports);
Path* path_subqry_rel(MemCtx* ctx, Query* q, RSubQry* rel, List* exports);
// Offers cand to a pair: first by startup cost, second by total cost (strictly lower
// replaces); a displaced path is freed unless it still holds the other place, and a
// candidate that takes neither place is freed.
void path_pair_offer(PathPair& p, Path* cand);
// Whether r is the relation of a leaf of p: a table, sub-query, WITH or join-relation
// path, through joins and sub-link probes (the leaves pick_path_relations lists).
bool path_has_relation(Path* p, Relation* r, int depth = 0);
// The base-table column an expression stands for, or null.
ExprAttr* path_basic_column(Expr* e);
// The column's equality rate on t, computed once and cached in the column (sel_rate,
// has_stats).
double path_col_rate(ExprAttr* col, Table* t);
// Brings t's row count up to what its stores hold now, before the paths read it (heap
// and index-organised tables; a temporary table's figure is kept row by row already).
void path_refresh_rows(Table* t);
