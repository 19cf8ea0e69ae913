// analyze_window.h: what window analysis offers the other clauses: the operator that
// turns a RANGE offset into a boundary, and the analysis of one ORDER BY item into a sort
// key. parse_window_func itself is declared with the other expression steps
// (analyze_later.h).
#pragma once

struct List;
struct Query;
struct SortItem;
struct SortKey;

// "+" or "-": the operator that makes a RANGE bound from the sort key and the offset
// (flags: the frame bits; direction 1 ascending, -1 descending; start: the start bound).
const char* get_opname(int flags, int direction, bool start);
