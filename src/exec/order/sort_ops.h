// sort_ops.h: the steps of the sort operators (ORDER BY, sort grouping)
// that their ejectors repeat on a node, so that both decide ties, group boundaries and
// aggregate feeding the same way, and the merge order of several sorted sources.
#pragma once
#include <stdint.h>

struct CmpItem;
struct SRow;
struct Sort;

// Column i of a sorted packed row: 1 with its bytes, 0 when NULL; a damaged row raises
// the internal error.
int sort_row_col(const SRow* row, int i, const uint8_t** data, int* len);

// Whether `row` ties with `prev` on every key of the chain: each key column's bytes are
// equal under the item's comparator, a NULL compared as an empty value. No keys: a tie.
bool order_rows_tie(const SRow* row, const SRow* prev, const CmpItem* keys);

// Whether two rows fall in one group: on every key column both NULL, or values that the
// item's comparator calls equal (NUMERIC 1.0 and 1.00 are one group).
bool sort_group_same_keys(const SRow* a, const SRow* b, const CmpItem* keys);

// Whether two rows are one under DISTINCT: the key columns as sort_group_same_keys says,
// every other column equal as bytes (the planner makes every output column a key).
bool sort_rows_same(const SRow* a, const SRow* b, const CmpItem* keys);

// A row sort (kind 2) whose key chain is a copy of `order` (the sort owns the copy).
Sort* aggr_row_sort(const CmpItem* order);

// Keeps an array of sources ordered by their current rows after the head (entry 0) was
// given its next row, entries 1 .. n - 1 still in order. cmp(a, b) orders two entries
// (an ended source after every row). The head stays while it does not come after entry 1
// (ties keep it in front); else it goes after every entry that does not come after it, so
// among equal rows the sources already there go first. One comparison when the head stays,
// a binary search and a shift otherwise.
template <class Srcs, class Cmp>
void merge_reorder_head(Srcs& v, int n, const Cmp& cmp) {
    if (n < 2 || cmp(v[0], v[1]) <= 0) return;
    auto old = v[0];
    int lo = 2, hi = n;  // the first entry from 2 on that comes strictly after old
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (cmp(v[mid], old) > 0) hi = mid;
        else lo = mid + 1;
    }
    int place = lo - 1;
    for (int i = 0; i < place; i++) v[i] = v[i + 1];
    v[place] = old;
}
