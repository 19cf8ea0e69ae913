// sort_ops.cpp: the row comparisons the sort operators share (group boundaries, DISTINCT)
// and the row sort the ordered aggregates and sort operators read back.
#include "exec/order/sort_ops.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/block/row.h"
#include "storage/sort/sort.h"
#include "storage/sort/vfile.h"

// The lookup is bounded by the length vf_srow_len gives for the row. Corruption leaves by the
// raise, so callers need only tell NULL (0) from a value.
int sort_row_col(const SRow* row, int i, const uint8_t** data, int* len) {
    int got = srow_get_col(row, vf_srow_len(row), i, data, len);
    if (got == ROW_CORRUPT) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    return got;
}

// Walks the key chain and stops at the first difference. With no keys, two rows always match.
bool sort_group_same_keys(const SRow* a, const SRow* b, const CmpItem* keys) {
    for (const CmpItem* k = keys; k; k = k->next) {
        const uint8_t *da = nullptr, *db = nullptr;
        int la = 0, lb = 0;
        int na = sort_row_col(a, k->col, &da, &la), nb = sort_row_col(b, k->col, &db, &lb);
        if (!na || !nb) {
            if (na != nb) return false;
            continue;
        }
        // An empty value is passed as a pointer to this byte with length 0, so the comparator gets
        // a real address whatever the lookup left in da or db.
        static const uint8_t empty = 0;
        if (k->cmp(la ? da : &empty, la, lb ? db : &empty, lb) != 0) return false;
    }
    return true;
}

bool sort_rows_same(const SRow* a, const SRow* b, const CmpItem* keys) {
    if (!sort_group_same_keys(a, b, keys)) return false;
    int la = vf_srow_len(a), lb = vf_srow_len(b);
    int n = srow_col_count(a, la);
    if (n != srow_col_count(b, lb)) return false;
    for (int i = 0; i < n; i++) {
        bool keyed = false;
        // Key columns have already passed their comparators and must not be tested as bytes:
        // NUMERIC 1.0 and 1.00 are equal there but may be stored differently.
        for (const CmpItem* k = keys; k && !keyed; k = k->next) keyed = k->col == i;
        if (keyed) continue;
        const uint8_t *da = nullptr, *db = nullptr;
        int ca = 0, cb = 0;
        int na = sort_row_col(a, i, &da, &ca), nb = sort_row_col(b, i, &db, &cb);
        // Lengths are compared first, so memcmp stays within both values; two NULLs match without
        // a look at their bytes.
        if (na != nb || (na && (ca != cb || memcmp(da, db, size_t(ca)) != 0))) return false;
    }
    return true;
}

Sort* aggr_row_sort(const CmpItem* order) {
    Sort* s = create_sort(curr_mem(), SORT_KIND_SROW, false);
    int n = 0;
    for (const CmpItem* k = order; k; k = k->next) n++;
    if (n) {
        auto* copy = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem) * size_t(n)));
        int i = 0;
        for (const CmpItem* k = order; k; k = k->next, i++) {
            copy[i] = *k;
            // The struct copy brought along the caller's next pointer, so each item is relinked
            // inside the array: with three keys, item 0 points to 1, 1 to 2, and 2 ends the chain.
            copy[i].next = i + 1 < n ? &copy[i + 1] : nullptr;
        }
        s->keys = copy;
    }
    return s;
}
