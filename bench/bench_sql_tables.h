// bench_sql_tables.h: what the SQL benchmarks share: catalog tables T (ID INTEGER,
// A INTEGER, B VARCHAR(20)) as rows of SYS_TABLES, SYS_COLUMNS and SYS_OBJECTS of database
// 1, written in the caller's transaction (bench_cata_env.h's instance must be up), and the
// paired timing whose ratio the SQL benchmarks quote.
#pragma once
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <chrono>
#include <string>

#include "catalog/cscan.h"
#include "core/error.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "catalog/sys_tables.h"
#include "storage/table.h"
#include "storage/table_row.h"

namespace bench_sql {

constexpr int DB = 1;

inline Record* sys_row(Table*& t, int pos) {
    t = sys_tables[pos];
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", DB);
    return r;
}

// Table `name` of that id; over global store `gsto` and with `rows` as its row count when
// given (planning reads both).
inline void make_table(int id, const std::string& name, uint32_t gsto = 0, int64_t rows = -1) {
    Table* t;
    Record* r = sys_row(t, SYSTAB_TABLES);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_str(r, t, "TABLE_NAME", name.c_str());
    set_field_i4(r, t, "TABLE_TYPE", 0);
    set_field_i4(r, t, "FIELD_NUM", 3);
    set_field_i4(r, t, "HOTSPOT_NUM", 1);
    set_field_i4(r, t, "PARTI_NUM", 1);
    set_field_i4(r, t, "SUBPARTI_NUM", 1);
    set_field_i4(r, t, "COPY_NUM", 1);
    set_field_i4(r, t, "PCTFREE", 5);
    set_field_i4(r, t, "ACL_MASK", 14);
    if (gsto) set_field_i4(r, t, "GSTO_NO", int(gsto));
    if (rows >= 0) set_field_i8(r, t, "RECORD_NUM", rows);
    set_field_bool(r, t, "ONLINE", true);
    set_field_bool(r, t, "VALID", true);
    insert_table_row(t, r, 0);
    const char* cols[3] = {"ID", "A", "B"};
    for (int c = 0; c < 3; c++) {
        r = sys_row(t, SYSTAB_COLUMNS);
        set_field_i4(r, t, "TABLE_ID", id);
        set_field_i4(r, t, "COL_NO", c);
        set_field_str(r, t, "COL_NAME", cols[c]);
        set_field_str(r, t, "TYPE_NAME", c == 2 ? "CHAR" : "INTEGER");
        set_field_i4(r, t, "SCALE", c == 2 ? 20 : -1);
        set_field_bool(r, t, "VARYING", c == 2);
        insert_table_row(t, r, 0);
    }
    r = sys_row(t, SYSTAB_OBJECTS);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "OBJ_ID", id);
    set_field_str(r, t, "OBJ_NAME", name.c_str());
    set_field_i4(r, t, "OBJ_TYPE", 5);
    set_field_bool(r, t, "DROPED", false);
    insert_table_row(t, r, 0);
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
