// analyze_group.h: GROUP BY and the checks of where aggregates and ungrouped columns may
// stand. A verdict routine answers for one node: GROUP_FOUND ends the check with 1,
// GROUP_ACCEPT passes over the node and what is under it, GROUP_GO_ON looks at its
// operands; check_expr runs one over a tree (pre-order).
#pragma once
#include <stdint.h>

struct Expr;
struct List;
struct Query;

constexpr int8_t GROUP_FOUND = 1;
constexpr int8_t GROUP_ACCEPT = 0;
constexpr int8_t GROUP_GO_ON = int8_t(0x80);

typedef int8_t (*GroupVerdict)(Expr* node, Query* query);

// 1 when the verdict finds a node of the tree, else GROUP_GO_ON.
int8_t check_expr(Expr* e, GroupVerdict verdict, Query* query);

// The GROUP BY list: a grouping reference (GroupingMark) per plain item, a copy of each
// grouping-set item with its inner list analysed; every distinct key once in the query's
// group_keys. 953 for a position outside the output, 243 for a type without comparator,
// 129 for an aggregate, 130 for an item written twice.
List* parse_group(Query* query, List* items);

// The position in keys of the grouping key that e computes: e itself, else a key equal
// to it (same_expr: an output written as the key is, a COALESCE analysed again); -1
// when none.
int group_key_no(List* keys, Expr* e);

// Verdicts. is_right_where raises 114 at an aggregate or GROUPING; is_illegal_having 128
// at a column of the query neither grouped nor inside an aggregate.
int8_t is_right_where(Expr* node, Query* query);
int8_t expr_contain_aggr(Expr* node, Query* query);
int8_t expr_not_in_group(Expr* node, Query* query);
int8_t is_illegal_having(Expr* node, Query* query);
int8_t contain_pseudo_field(Expr* node, Query* query);
