// row_order.h: ordering of packed rows by a chain of sort items, shared by the hierarchy
// (ORDER SIBLINGS BY) and the window groups: the item comparison, comparator equality of
// key columns, and the hierarchy's in-place quicksort with its rotating pivot. Rows are the operators'
// own (trusted, never compressed). Design: exec/DESIGN-operators.md "Operators".
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "exec/expr/row_col.h"
#include "storage/sort/sort.h"

// One item on two rows: NULL against a value by the item's NULLs-first flag whatever the
// direction, two NULLs equal; two values by the raw comparator, negated when descending.
inline int row_item_cmp(const SRow* a, const SRow* b, const CmpItem* k) {
    const uint8_t *da = nullptr, *db = nullptr;
    uint32_t la = 0, lb = 0;
    bool va = row_col(a, k->col, &da, &la), vb = row_col(b, k->col, &db, &lb);
    if (!va || !vb) {
        if (va == vb) return 0;
        bool a_first = !va ? k->nulls_first : !k->nulls_first;
        return a_first ? -1 : 1;
    }
    int c = k->cmp(da, int(la), db, int(lb));
    return k->dir < 1 ? -c : c;
}

// The items in their linked order; the first that differs decides.
inline int row_items_cmp(const SRow* a, const SRow* b, const CmpItem* items) {
    for (const CmpItem* k = items; k; k = k->next)
        if (int c = row_item_cmp(a, b, k)) return c;
    return 0;
}

// Whether two rows are peers on the items from `first` for `n` items: both NULL, or both
// values that the item's comparator calls equal (so NUMERIC 1.0 and 1.00, or texts equal
// under a case-insensitive collation, are peers, as '=' says).
inline bool rows_peer(const SRow* a, const SRow* b, const CmpItem* first, int n) {
    const CmpItem* k = first;
    for (int i = 0; i < n && k; i++, k = k->next) {
        const uint8_t *da = nullptr, *db = nullptr;
        uint32_t la = 0, lb = 0;
        bool va = row_col(a, k->col, &da, &la), vb = row_col(b, k->col, &db, &lb);
        if (va != vb) return false;
        if (va && k->cmp(da, int(la), db, int(lb)) != 0) return false;
    }
    return true;
}

// Sorts rows[low..high] in place by cmp (negative, 0, positive). The pivot is the row at
// low + phase * (high - low) / 4, and phase steps 2 -> 3 -> 1 -> 2 over every partition of
// one sort, so successive pivots come from the half, three-quarter and quarter points.
// Hoare partition; the left part by recursion, the right part by the loop. The scans stop
// at the range's ends, so a comparator that is not a strict order cannot lead them out.
// rows: an XVector of rows, or an array of the caller's entries (copied as values).
template <class Rows, class Cmp>
void rows_qsort(Rows& rows, int low, int high, int& phase, const Cmp& cmp) {
    while (low < high) {
        auto p = rows[low + int(int64_t(phase) * (high - low) / 4)];
        phase = phase < 3 ? phase + 1 : 1;
        int i = low, j = high, left_end, right_start;
        for (;;) {
            while (i < high && cmp(rows[i], p) < 0) i++;
            while (j > low && cmp(rows[j], p) > 0) j--;
            if (j < i) {
                left_end = j;
                right_start = i;
                break;
            }
            auto t = rows[i];
            rows[i] = rows[j];
            rows[j] = t;
            j--;
            if (j <= i + 1) {
                left_end = j;
                right_start = i + 1;
                break;
            }
            i++;
        }
        if (low < left_end) rows_qsort(rows, low, left_end, phase, cmp);
        low = right_start;
    }
}
