// plan_filter.h: what a table or index scan's restriction is split into before the scan is
// built: the conjuncts that may run inside the scan (on the nodes that hold the data) and
// those that must run where the operator runs, and the columns of the scanned table that a
// filter reads. Design: sql/DESIGN-planning.md "Planning".
#pragma once
#include <stdint.h>

struct Expr;
struct Query;
struct RTable;

// Moves out of `restriction` the conjuncts that cannot run inside the scan of rel in q and
// returns them as one AND tree (null when every conjunct stays). AND nodes are made anew
// (never changed in place: they may be shared); `restriction` becomes null when nothing
// stays.
Expr* split_filter(Query* q, RTable* rel, Expr*& restriction);
// traver_expr callback (table: RTable*, out: List**): appends each column of table not yet
// in *out; goes into a sub-link's sub-query through its path filter and its WHERE. Always
// continues the walk.
int8_t pick_fields(Expr* e, void* table, void* out);
