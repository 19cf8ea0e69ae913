// sort_ops_int.h (exec-internal): the steps of the sort operators (ORDER BY, sort grouping)
// that their ejectors repeat on a node, so that both decide ties, group boundaries and
// aggregate feeding the same way, and the merge order of several sorted sources.
#pragma once
#include <stdint.h>

struct Aggre;
struct AggrVar;
struct CmpItem;
struct SRow;

// Whether `row` ties with `prev` on every key of the chain: each key column's bytes are
// equal under the item's comparator, a NULL compared as an empty value. No keys: a tie.
bool order_rows_tie(const SRow* row, const SRow* prev, const CmpItem* keys);

// Whether two rows fall in one group: on every key column both NULL, or values that the
// item's comparator calls equal (NUMERIC 1.0 and 1.00 are one group).
bool sort_group_same_keys(const SRow* a, const SRow* b, const CmpItem* keys);

// Whether two rows are one under DISTINCT: the key columns as sort_group_same_keys says,
// every other column equal as bytes (the planner makes every output column a key).
bool sort_rows_same(const SRow* a, const SRow* b, const CmpItem* keys);

// Feeds one sorted row to n aggregates whose arguments are columns base .. base + n - 1:
// a NULL argument records warning 1/964 and is skipped; a value goes to the aggregate's
// collection (DISTINCT, MEDIAN, ordered) or straight to its step function.
void sort_group_feed(Aggre** descs, AggrVar* aggrs, int n, int base, const SRow* row);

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
