// bench_cscan.cpp: a catalog scan by (DB_ID, OBJ_ID) through the system index of
// SYS_OBJECTS against the same lookup by a column without an index (SCHEMA_ID, which the
// rows fill with the same value), on 100,000 committed rows, in one run on a real redo
// log, buffer pool, undo spaces and global stores; reported as the ratio of the times
// per lookup.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>

#include "bench_cata_env.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "types/value.h"

namespace {

constexpr int ROWS = 100000;
constexpr int BY_INDEX = 5000;
constexpr int BY_COLUMN = 20;
CataBenchEnv env;
double idx_ns = 0, col_ns = 0;

double now_s() { return CataBenchEnv::now_s(); }

// Looks up n rows spread over the table by col; the time per lookup.
double lookups(int db, const char* col, int n) {
    int found = 0;
    double t0 = now_s();
    for (int i = 0; i < n; i++) {
        OMVar k = cata_i4_key(0x100000 + int(uint32_t(i) * 7919u % ROWS));
        CScan s(db, sys_tables[SYSTAB_OBJECTS], col, &k, false);
        if (s.begin() && s.next()) found += get_field_i4(&s, "OBJ_ID") == k.val.i4;
    }
    double ns = (now_s() - t0) * 1e9 / n;
    if (found != n) fprintf(stderr, "found %d of %d\n", found, n);
    return ns;
}

void BM_ByObjIdIndex(benchmark::State& state) {
    for (auto _ : state) {
        idx_ns = lookups(1, "OBJ_ID", BY_INDEX);
        state.counters["ns_per_lookup"] = idx_ns;
    }
}

void BM_ByColumnWithoutIndex(benchmark::State& state) {
    for (auto _ : state) {
        col_ns = lookups(0, "SCHEMA_ID", BY_COLUMN);
        state.counters["ns_per_lookup"] = col_ns;
    }
}

}  // namespace

BENCHMARK(BM_ByObjIdIndex)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByColumnWithoutIndex)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!env.start("sv_bench_cscan", 16384, 128, 256, 1024)) return 1;
    TransCtl* c = env.trans;
    Table* objs = sys_tables[SYSTAB_OBJECTS];
    for (int done = 0; done < ROWS;) {
        init_trans(c, false);
        c->defer_begin = 0;
        for (int i = 0; i < 10000; i++, done++) {
            Record* r = new_sys_record(objs);
            std::string name = "OBJECT_" + std::to_string(done);
            set_field_i4(r, objs, "DB_ID", 1);
            set_field_i4(r, objs, "USER_ID", 1);
            set_field_i4(r, objs, "SCHEMA_ID", 0x100000 + done);
            set_field_i4(r, objs, "OBJ_ID", 0x100000 + done);
            set_field_str(r, objs, "OBJ_NAME", name.c_str());
            set_field_i4(r, objs, "OBJ_TYPE", 5);
            set_field_bool(r, objs, "DROPED", false);
            insert_table_row(objs, r, 0);
        }
        commit_trans(c);
    }
    env.begin();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printf("CScan by a column without index / by (DB_ID, OBJ_ID) through its system index, %d rows: %.1fx time "
           "per lookup\n",
           ROWS, col_ns / idx_ns);
    return env.finish();
}
