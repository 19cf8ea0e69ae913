// analyze_select.h: what SELECT analysis offers the other query analysers (set
// operations): the reading of a LIMIT or OFFSET row count. parse_select itself is
// declared with the other statement steps (analyze_later.h).
#pragma once
#include <stdint.h>

struct Node;
struct Query;

// A LIMIT or OFFSET row count (none: the value without the clause). A literal gives its
// value; a parameter with a bound value gives that value as INTEGER; a parameter whose
// value comes only when the statement runs (prepared, procedural variable) is typed
// INTEGER, marks the query and its enclosing ones no_plan_reuse and gives 0. A NULL, a
// negative value or any other expression is refused with ERR_VALUE_OUT_OF_RANGE.
int32_t parse_row_count(Query* query, Node* count, int32_t none);
