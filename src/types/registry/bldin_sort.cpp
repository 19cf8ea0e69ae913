// bldin_sort.cpp: the name order of the operator and function tables and the
// reproducible quicksort that defines it. The pivot counter is shared by every
// recursion level of one sort, so the same input always gives the same permutation
// (entries of equal name included). Design: types/README.md (routine tables).
#include "types/registry.h"

int bldin_name_cmp(const char* a, const char* b) {
    for (;; a++, b++) {
        signed char x = static_cast<signed char>(*a), y = static_cast<signed char>(*b);
        if (x >= 'a' && x <= 'z') x = static_cast<signed char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<signed char>(y - 32);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

namespace {
struct SortRun {
    void** items;
    const char* (*name_of)(const void*);
    int k;
};

void sort_range(SortRun& r, int lo, int hi) {
    for (;;) {
        const char* pivot = r.name_of(r.items[lo + ((hi - lo) * r.k) / 4]);
        r.k = r.k > 2 ? 1 : r.k + 1;
        int i = lo, j = hi;
        for (;;) {
            while (bldin_name_cmp(r.name_of(r.items[i]), pivot) < 0 && i < hi) i++;
            while (bldin_name_cmp(r.name_of(r.items[j]), pivot) > 0 && j > lo) j--;
            if (i > j) break;
            void* t = r.items[i];
            r.items[i] = r.items[j];
            r.items[j] = t;
            i++;
            j--;
            if (i >= j) break;
        }
        if (lo < j) sort_range(r, lo, j);
        if (i >= hi) return;
        lo = i;
    }
}
}  // namespace

void bldin_sort(void** items, int n, const char* (*name_of)(const void* item)) {
    if (n < 2) return;
    SortRun r{items, name_of, 2};
    sort_range(r, 0, n - 1);
}
