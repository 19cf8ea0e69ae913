// bench_sort.cpp: the external sort of a million 64-byte rows (kind-1 items, compared by
// memcmp over their bytes), in memory ("max_hash_mem" large enough for all of them) and
// spilled ("max_hash_mem" 32, the default: several runs merged through spill files in a
// real temporary space, through the temporary-data pool with its maintainer and write-back
// threads), against std::sort of pointers to the same rows with the same comparison, in
// the same run; and a million rows of an integer key and a position (the unique-index
// build's sort) sorted by do_sort, through the keys' 64-bit images, against the plain
// quicksort of the same items. Each side's best of 3 rounds counts (the machine may be
// shared).
// Design: src/storage/sort/README.md.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench_spill_env.h"
#include "storage/sort/sort.h"

namespace {

constexpr int ROWS = 1000000;
constexpr int ROW_LEN = 64;
constexpr int ROUNDS = 3;

int row_cmp(const void* a, int la, const void* b, int lb) {
    int r = memcmp(a, b, size_t(std::min(la, lb)));
    return r ? r : la - lb;
}

struct Timing {
    double sort_s;   // do_sort alone
    double total_s;  // adds, do_sort and reading every row back
    bool ordered;
};

Timing run_sort(const std::vector<uint8_t>& rows) {
    Sort* s = create_sort(curr_mem(), SORT_KIND_DATA, false);
    s->keys = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    *s->keys = CmpItem{nullptr, -1, 1, row_cmp, false, nullptr};
    double t0 = bench_now_s();
    for (int i = 0; i < ROWS; i++) sort_add_data(s, ROW_LEN, rows.data() + size_t(i) * ROW_LEN);
    double t1 = bench_now_s();
    do_sort(s);
    double t2 = bench_now_s();
    sort_begin(s);
    int len = 0, n = 0;
    bool ordered = true;
    uint8_t prev[ROW_LEN] = {};
    while (const void* p = sort_next_data(s, &len)) {
        if (n++ && memcmp(prev, p, ROW_LEN) > 0) ordered = false;
        memcpy(prev, p, ROW_LEN);
    }
    double t3 = bench_now_s();
    delete_sort(s);
    return {t2 - t1, t3 - t0, ordered && n == ROWS};
}

Timing run_std(const std::vector<uint8_t>& rows) {
    double t0 = bench_now_s();
    std::vector<const uint8_t*> ptrs(ROWS);
    for (int i = 0; i < ROWS; i++) ptrs[size_t(i)] = rows.data() + size_t(i) * ROW_LEN;
    double t1 = bench_now_s();
    std::sort(ptrs.begin(), ptrs.end(),
              [](const uint8_t* a, const uint8_t* b) { return row_cmp(a, ROW_LEN, b, ROW_LEN) < 0; });
    double t2 = bench_now_s();
    uint64_t sum = 0;
    for (const uint8_t* p : ptrs) sum += p[0];
    double t3 = bench_now_s();
    return {t2 - t1, t3 - t0, sum != 1};
}

// The unique-index build's sort: packed rows of an integer key and the row's 8-byte
// position, in memory, sorted by do_sort (through the keys' 64-bit images) or by the plain
// quicksort over the same items (the rows read at every comparison); seconds of the sort.
double run_int_rows(const std::vector<uint8_t>& rows, bool plain) {
    Sort* s = create_sort(curr_mem(), SORT_KIND_SROW, false);
    auto* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), 2 * sizeof(CmpItem)));
    k[0] = CmpItem{&k[1], 0, 1, SysTypeI4->cmp, false, nullptr};
    k[1] = CmpItem{nullptr, 1, 1, SysTypeI8->cmp, false, nullptr};
    s->keys = k;
    for (int i = 0; i < ROWS; i++) {
        OMVar cells[2] = {};
        var_set_fixed(&cells[0], 4);
        memcpy(&cells[0].val.i4, rows.data() + size_t(i) * ROW_LEN, 4);
        var_set_fixed(&cells[1], 8);
        cells[1].val.i8 = i;
        sort_add_srow(s, cells, 2);
    }
    double t0 = bench_now_s();
    if (plain) {
        int r = 2;
        quicksort(s, s->items, 0, s->mem_items - 1, &r);
    } else {
        do_sort(s);
    }
    double t1 = bench_now_s();
    delete_sort(s);
    return t1 - t0;
}

}  // namespace

int main() {
    SpillEnv env;
    if (!env.start("sort")) return 1;
    Thd* me = env.me;
    const int in_memory_once = max_sga_once;
    const int spilled_once = max_sga_once / 1024 * 32;  // "max_hash_mem" 32

    std::vector<uint8_t> rows(size_t(ROWS) * ROW_LEN);
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < rows.size(); i += 8) {
        uint64_t x = rng();
        memcpy(&rows[i], &x, 8);
    }

    if (!SysTypeI4) init_dtype_tab();
    Timing mem{1e9, 1e9, true}, spill{1e9, 1e9, true}, plain{1e9, 1e9, true};
    double int_abbrev = 1e9, int_plain = 1e9;
    try {
        for (int r = 0; r < ROUNDS; r++) {
            max_sga_once = in_memory_once;
            Timing m = run_sort(rows);
            max_sga_once = spilled_once;
            Timing s = run_sort(rows);
            Timing p = run_std(rows);
            mem = {std::min(mem.sort_s, m.sort_s), std::min(mem.total_s, m.total_s), mem.ordered && m.ordered};
            spill = {std::min(spill.sort_s, s.sort_s), std::min(spill.total_s, s.total_s), spill.ordered && s.ordered};
            plain = {std::min(plain.sort_s, p.sort_s), std::min(plain.total_s, p.total_s), true};
            max_sga_once = in_memory_once;
            int_abbrev = std::min(int_abbrev, run_int_rows(rows, false));
            int_plain = std::min(int_plain, run_int_rows(rows, true));
        }
    } catch (const OMEx& e) {
        printf("raised %d/%d: %s\n", e.level, e.number, me->err_text);
        env.finish();
        return 1;
    }
    if (!mem.ordered || !spill.ordered) printf("a sort did not return every row in order\n");
    printf("%-46s %8.3f s sort %8.3f s add+sort+read\n", "do_sort, 1M x 64 B, in memory", mem.sort_s, mem.total_s);
    printf("%-46s %8.3f s sort %8.3f s add+sort+read\n", "do_sort, 1M x 64 B, spilled (max_hash_mem 32)", spill.sort_s,
           spill.total_s);
    printf("%-46s %8.3f s sort %8.3f s ptrs+sort+walk\n", "std::sort of pointers", plain.sort_s, plain.total_s);
    printf("sort / std::sort: in memory %.2fx (whole %.2fx), spilled %.2fx (whole %.2fx)\n", mem.sort_s / plain.sort_s,
           mem.total_s / plain.total_s, spill.sort_s / plain.sort_s, spill.total_s / plain.total_s);

    printf("%-46s %8.3f s sort\n", "do_sort, 1M (integer, position) rows", int_abbrev);
    printf("%-46s %8.3f s sort\n", "plain quicksort of the same rows", int_plain);
    printf("integer keys: plain / through images %.2fx\n", int_plain / int_abbrev);
    return env.finish();
}
