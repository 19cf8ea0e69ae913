// analyze_clause.h: the clauses that name a query's output and its order: the select
// list, the grouped-output check, ORDER BY, FOR UPDATE and the WITH list (RETURNING is
// declared with the other statement steps, analyze_later.h).
#pragma once

struct List;
struct Query;

// Appends the select list's expressions to the query's targets (* and t.* expanded
// without hidden or dropped columns, output names on copies of shared nodes). In a
// view's definition (view_def) the written items are returned, the expanded ones as
// references. 90, 651, 652, 653, 654, 220, 279, 280.
List* parse_targets(Query* query, List* items, bool view_def);
// A grouped query's outputs must be grouped or aggregated: 118, or with
// "def_group_by_mode" 1 the output is marked carried (flag 0x800) and accepted.
void check_target_list(Query* query);
// ORDER BY into the query's order_items: integer positions name outputs (952), then 237,
// 131 (ungrouped in a grouped query), 1070 (not an output of a DISTINCT query), 132.
void parse_order(Query* query, List* items);
// FOR UPDATE [OF names]: an empty name marks every base table of the FROM list; a name
// marks its column and relation (648 when the query has no such column, 664 when it
// leads to no base-table column).
void parse_for_update(Query* query, List* names);
// WITH items onto the outermost query: relations to its with_list, functions compiled
// there (create_with_function).
void parse_with_list(Query* query, List* items);
