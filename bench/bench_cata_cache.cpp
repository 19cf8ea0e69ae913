// bench_cata_cache.cpp: cache_get_obj and open_table (lock mode 0) of cached tables by id
// and by name, from 1 and 8 threads, against a std::unordered_map of the same keys
// guarded by one std::shared_mutex, in the same run. The argument is how many distinct tables the
// lookups cycle through (1: every thread asks for the same one). Quote the ratios of one
// run (cache / map), never absolute times.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/catalog_init.h"
#include "catalog/tables/table_open.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"

namespace {

constexpr int DB = 1, SCHEMA = 1, TABLES = 1024, FIRST_ID = 0x100000;

struct NameKey {
    int db, schema;
    std::string name;
    bool operator==(const NameKey& o) const { return db == o.db && schema == o.schema && name == o.name; }
};
struct NameHash {
    size_t operator()(const NameKey& k) const {
        return std::hash<std::string>()(k.name) ^ (size_t(k.db) << 40) ^ (size_t(k.schema) << 20);
    }
};

std::vector<std::string> names;
std::shared_mutex map_lock;
std::unordered_map<uint64_t, OMDBObj*> by_id;             // guarded by: map_lock
std::unordered_map<NameKey, OMDBObj*, NameHash> by_name;  // guarded by: map_lock

void prepare() {
    init_catalog_cache(8192);
    for (int i = 0; i < TABLES; i++) {
        char n[32];
        snprintf(n, sizeof n, "TAB_%04d", i);
        names.emplace_back(n);
        auto* t = static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
        t->hdr.obj_id = FIRST_ID + i;
        t->hdr.db_id = DB;
        t->hdr.schema_id = SCHEMA;
        t->hdr.obj_type = OBJ_TYPE_TABLE;
        t->hdr.name = mc_strdup(cata_mem, n);
        cache_add_obj(DB, SCHEMA, n, &t->hdr);
        by_id[uint64_t(DB) << 32 | uint32_t(FIRST_ID + i)] = &t->hdr;
        by_name[NameKey{DB, SCHEMA, n}] = &t->hdr;
    }
}

// Each thread starts at its own place in the cycle.
int start_of(const benchmark::State& s, int n) { return (s.thread_index() * 131) % n; }

void BM_CacheById(benchmark::State& s) {
    int n = int(s.range(0)), i = start_of(s, n);
    for (auto _ : s) {
        benchmark::DoNotOptimize(cache_get_obj(DB, FIRST_ID + i));
        if (++i == n) i = 0;
    }
}
void BM_MapById(benchmark::State& s) {
    int n = int(s.range(0)), i = start_of(s, n);
    for (auto _ : s) {
        {
            std::shared_lock g(map_lock);
            auto it = by_id.find(uint64_t(DB) << 32 | uint32_t(FIRST_ID + i));
            benchmark::DoNotOptimize(it == by_id.end() ? nullptr : it->second);
        }
        if (++i == n) i = 0;
    }
}
void BM_CacheByName(benchmark::State& s) {
    int n = int(s.range(0)), i = start_of(s, n);
    for (auto _ : s) {
        benchmark::DoNotOptimize(cache_get_obj(DB, SCHEMA, names[size_t(i)].c_str()));
        if (++i == n) i = 0;
    }
}
void BM_MapByName(benchmark::State& s) {
    int n = int(s.range(0)), i = start_of(s, n);
    for (auto _ : s) {
        {
            std::shared_lock g(map_lock);
            auto it = by_name.find(NameKey{DB, SCHEMA, names[size_t(i)]});
            benchmark::DoNotOptimize(it == by_name.end() ? nullptr : it->second);
        }
        if (++i == n) i = 0;
    }
}

// open_table needs the thread's record (its current schema names the table by name).
struct ThreadRecord {
    Thd* thd;
    ThreadRecord() : thd(_curr_thd ? nullptr : thd_create(1, 1 << 20, false)) {
        _curr_thd->db_id = DB;
        _curr_thd->schema_id = SCHEMA;
    }
    ~ThreadRecord() {
        if (thd) thd_destroy(thd);
    }
};

void BM_OpenById(benchmark::State& s) {
    ThreadRecord rec;
    int n = int(s.range(0)), i = start_of(s, n);
    for (auto _ : s) {
        benchmark::DoNotOptimize(open_table(DB, FIRST_ID + i, LOCK_NONE));
        if (++i == n) i = 0;
    }
}
void BM_OpenByName(benchmark::State& s) {
    ThreadRecord rec;
    int n = int(s.range(0)), i = start_of(s, n);
    for (auto _ : s) {
        benchmark::DoNotOptimize(open_table(DB, names[size_t(i)].c_str(), LOCK_NONE, -1));
        if (++i == n) i = 0;
    }
}

}  // namespace

BENCHMARK(BM_OpenById)->Arg(1)->Arg(TABLES)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_OpenByName)->Arg(1)->Arg(TABLES)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CacheById)->Arg(1)->Arg(TABLES)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MapById)->Arg(1)->Arg(TABLES)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_CacheByName)->Arg(1)->Arg(TABLES)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MapByName)->Arg(1)->Arg(TABLES)->Threads(1)->Threads(8)->UseRealTime();

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, false);
    prepare();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
