// bench_sql_tables.h: what the SQL benchmarks share: catalog tables T (ID INTEGER,
// A INTEGER, B VARCHAR(20)) as rows of SYS_TABLES, SYS_COLUMNS and SYS_OBJECTS of database
// 1, written in the caller's transaction (bench_cata_env.h's instance must be up), and the
// paired timing whose ratio the SQL benchmarks quote.
#pragma once
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <chrono>
#include <string>

#include "bench_cata_rows.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"

namespace bench_sql {

constexpr int DB = 1;  // CAUTION: bench_cata_rows.h writes its rows with DB_ID 1

// Table `name` of that id; over global store `gsto` and with `rows` as its row count when
// given (planning reads both).
inline void make_table(int id, const std::string& name, uint32_t gsto = 0, int64_t rows = -1) {
    bench_table_row_on(id, name.c_str(), 3, gsto, rows);
    bench_column_row(id, 0, "ID", false);
    bench_column_row(id, 1, "A", false);
    bench_column_row(id, 2, "B", true);
    bench_obj_row(id, name.c_str());
}

// Runs step(mem) with a fresh statement context `mem` as the thread's current one, then
// puts the previous context back and frees mem: what one statement's text costs. False
// when step answers false or raises.
template <class Step>
bool in_statement_mem(Step step) {
    Thd* thd = _curr_thd;
    MemCtx* prev = thd->cur_mem;
    BinMem* mem = create_bin_mem(prev, 65536, false);
    thd->cur_mem = mem;
    bool ok;
    try {
        ok = step(static_cast<MemCtx*>(mem));
    } catch (const OMEx&) {
        ok = false;
    }
    thd->cur_mem = prev;
    destroy_mem_ctx(mem);
    return ok;
}

// Both forms in turn in every iteration, each timed on its own, so that a loaded machine
// slows them alike: the counter "ratio" is full / base of this run. A `full` that answers
// false ends the run with `refused` as its error.
template <class Base, class Full>
void run_paired(benchmark::State& st, Base base, Full full, const char* refused) {
    using Clock = std::chrono::steady_clock;
    double base_ns = 0, full_ns = 0;
    for (auto _ : st) {
        auto t0 = Clock::now();
        base();
        auto t1 = Clock::now();
        if (!full()) {
            st.SkipWithError(refused);
            break;
        }
        auto t2 = Clock::now();
        base_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        full_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    if (base_ns > 0) st.counters["ratio"] = full_ns / base_ns;
}

}  // namespace bench_sql
