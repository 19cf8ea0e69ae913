// anal_names.h: whether a written relation name designates a FROM relation, which
// relation of a join tree a name designates, the base-table column beneath a column of a
// join or sub-query, and the walk that collects the columns an expression reads. The name forms of the parse tree and the
// display names of analysed expressions are in nodes/analyze_names.h.
#pragma once
#include <stdint.h>

struct Relation;

// True when the written name (t, s.t or d.s.t) designates the relation: by its alias
// when it has one (its own name then does not), else by its name. 279 for more than three parts or a name longer than 400 bytes, 280 for an
// unknown schema.
bool cmp_rela_name(Relation* rel, const char* name);
// The relation of the join tree under left and right that the name designates, searched
// left, right, then inside the left join, then inside the right one; null when none.
Relation* get_join_member(Relation* left, Relation* right, const char* name);

struct Expr;
// traver_expr callback (query: Query*, out: List**): appends each column of the query
// (or of no query) that is not yet in *out; always goes on into children.
int8_t pick_expr_fields(Expr* e, void* query, void* out);
// The base-table column that column i of rel stands for, following joins and
// sub-queries down; null when an expression that is no column lies between.
Expr* get_under_attr(Relation* rel, int column);
