// bench_partition.cpp: routing keys to 1,000 range partitions of an INTEGER column with
// get_parti_no (the record form and the key form) against std::upper_bound over the same
// bounds, in one run; reported as the ratio of the times per key.
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "bench_util.h"
#include "catalog/tables/partition.h"
#include "types/composite/composite.h"

namespace {

constexpr int PARTS = 1000;
constexpr int KEYS = 1000000;
constexpr int ROUNDS = 5;

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Builds a table descriptor by hand, routes the same random keys in three ways for ROUNDS rounds,
// and prints the best time of each way per key.
void run() {
    // Partition p holds the keys below 10 * (p + 1).
    std::vector<int> ints(PARTS);
    std::vector<OMVar> cells(PARTS);
    // The bounds point into cells, which is sized up front and never grows, so the addresses stay
    // valid while the table uses them.
    std::vector<OMVar*> bounds(PARTS);
    std::vector<char*> names(PARTS, const_cast<char*>("P"));
    for (int p = 0; p < PARTS; p++) {
        // The bounds run from 10 to 10,000 and are exclusive: key 10 belongs to partition 1, as
        // upper_bound finds 20, at index 1, to be the first bound above it.
        ints[size_t(p)] = 10 * (p + 1);
        var_set_fixed(&cells[size_t(p)], 4);
        cells[size_t(p)].val.i4 = ints[size_t(p)];
        bounds[size_t(p)] = &cells[size_t(p)];
    }
    TField f[2]{};
    f[0].name = const_cast<char*>("ID");
    f[1].name = const_cast<char*>("K");
    f[0].type = f[1].type = SysTypeI4;
    // A column number counted from 0, so the partitioning column is K, the second field. The
    // record form therefore sets cols[1] for each key.
    int32_t key_col = 1;
    Table t{};
    t.fields = f;
    t.field_num = 2;
    t.parti_type = 1;
    t.parti_num = PARTS;
    t.parti_key_num = 1;
    t.parti_keys = &key_col;
    t.parti_bounds = bounds.data();
    t.parti_names = names.data();
    t.subparti_num = 1;

    // The fixed seed gives the same keys on every run.
    std::mt19937 rng(7);
    std::vector<int> keys(KEYS);
    // Keys lie in 0 to 9,999, below the last bound, so each one has a partition and upper_bound
    // never reaches the end.
    for (int& k : keys) k = int(rng() % uint32_t(10 * PARTS));
    Record* rec = make_record(2, false);
    var_set_fixed(&rec->cols[0], 4);
    var_set_fixed(&rec->cols[1], 4);
    Key* key = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(1))));
    key->col_num = 1;
    key->cols[0].type_id = TYPE_I4;
    // Set up once outside the timed loops, which then write just the integer before each call.
    var_set_fixed(&key->cols[0].val, 4);

    double best_rec = 1e9, best_key = 1e9, best_std = 1e9;
    long sum_rec = 0, sum_key = 0, sum_std = 0;
    for (int r = 0; r < ROUNDS; r++) {
        // Each round starts its sums afresh. They also use every result, so the compiler cannot
        // drop the loops.
        sum_rec = sum_key = sum_std = 0;
        double t0 = now_s();
        for (int k : keys) {
            rec->cols[1].val.i4 = k;
            sum_rec += get_parti_no(&t, rec);
        }
        double t1 = now_s();
        for (int k : keys) {
            key->cols[0].val.val.i4 = k;
            sum_key += get_parti_no(&t, key);
        }
        double t2 = now_s();
        for (int k : keys) sum_std += std::upper_bound(ints.begin(), ints.end(), k) - ints.begin();
        double t3 = now_s();
        // Keeping the fastest round discards those slowed by other work on the machine.
        best_rec = std::min(best_rec, t1 - t0);
        best_key = std::min(best_key, t2 - t1);
        best_std = std::min(best_std, t3 - t2);
    }
    // The totals of the last round must agree before any time is printed.
    if (sum_rec != sum_std || sum_key != sum_std) {
        printf("routing disagrees with std::upper_bound (%ld %ld %ld)\n", sum_rec, sum_key, sum_std);
        return;
    }
    // Seconds become nanoseconds per key: 0.02 s for 1,000,000 keys is 20 ns. In the rows below, a
    // ratio above 1 means get_parti_no was slower.
    double per_std = best_std * 1e9 / KEYS;
    printf("%-44s %12s %12s %8s\n", "1,000 range partitions, 1,000,000 keys", "get_parti_no", "upper_bound", "ratio");
    printf("%-44s %10.1f ns %10.1f ns %8.2f\n", "record form", best_rec * 1e9 / KEYS, per_std, best_rec / best_std);
    printf("%-44s %10.1f ns %10.1f ns %8.2f\n", "key form", best_key * 1e9 / KEYS, per_std, best_key / best_std);
}

void BM_RangeRouting(benchmark::State& state) {
    for (auto _ : state) run();
}
// One iteration is enough because run repeats and times its loops itself. The library's own figure
// covers the setup too.
BENCHMARK(BM_RangeRouting)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return run_registry_benchmarks(argc, argv, nullptr); }
