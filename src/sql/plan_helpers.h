// plan_helpers.h: expression helpers of the planner that the analysis uses too: the
// columns an expression reads, and the base-table column beneath a column of a join or
// sub-query. Design: sql/README.md ("Operators").
#pragma once
#include <stdint.h>

struct Expr;
struct Relation;

// traver_expr callback (query: Query*, out: List**): appends each column of the query
// (or of no query) that is not yet in *out; always goes on into children.
int8_t pick_expr_fields(Expr* e, void* query, void* out);
// The base-table column that column i of rel stands for, following joins and
// sub-queries down; null when an expression that is no column lies between.
Expr* get_under_attr(Relation* rel, int column);
