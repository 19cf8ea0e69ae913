// bench_paths_sql.cpp: the access paths of chain joins of 4, 8 and 12 tables and of a
// 6-table star (an index on every join column) made from the analysed texts over catalog
// tables, against parsing plus analysis of the same texts in the same run. Each iteration
// times both forms, so the counter "ratio" ((parse + analysis + paths) / (parse +
// analysis)) is what to quote, never absolute times. Design: src/sql/paths/DESIGN-paths.md ("Access
// paths").
#include <benchmark/benchmark.h>

#include <string>

#include "bench_cata_env.h"
#include "bench_cata_rows.h"
#include "bench_join_texts.h"
#include "bench_sql_tables.h"
#include "catalog/tables/table_load.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_later.h"
#include "sql/parser/parse_request.h"
#include "sql/paths/path.h"

namespace {

CataBenchEnv env;

// Table name (ID, FK1 .. FK<cols - 1>, all INTEGER) of `rows` rows, a B-tree index on
// every column.
void make_table(int id, const std::string& name, int cols, int64_t rows) {
    bench_table_row(id, name.c_str(), cols, true, rows);
    for (int c = 0; c < cols; c++) {
        std::string col = c ? "FK" + std::to_string(c) : "ID";
        bench_column_row(id, c, col.c_str(), false);
        Table* t;
        Record* r = bench_sys_row(t, SYSTAB_INDEXES);
        set_field_i4(r, t, "TABLE_ID", id);
        set_field_i4(r, t, "INDEX_ID", id + 1 + c);
        set_field_str(r, t, "INDEX_NAME", ("I_" + name + "_" + col).c_str());
        set_field_i4(r, t, "INDEX_TYPE", 0);
        set_field_oid(r, t, "GSTO_NO", create_gstore(uint64_t(1) << 32 | uint32_t(id + 1 + c), 1, 0, 0, 0));
        set_field_str(r, t, "KEYS", ("\"" + col + "\"").c_str());
        set_field_bool(r, t, "IS_UNIQUE", c == 0);
        set_field_bool(r, t, "VALID", true);
        insert_table_row(t, r, 0);
    }
    bench_obj_row(id, name.c_str());
}

// Parse plus analysis, and with `with_paths` the query's paths too; false when a step
// refuses.
bool once(const std::string& text, bool with_paths) {
    return bench_sql::in_statement_mem([&](MemCtx* mem) {
        _curr_thd->sel_col_no = 0;
        List* stmts = parse_str(const_cast<char*>(text.c_str()), false, int(text.size()));
        Query* q = parse_select(nullptr, static_cast<Node*>(lfirst(stmts)), 0, nullptr);
        benchmark::DoNotOptimize(q);
        if (!with_paths) return true;
        Path* p = path_one_qry(mem, q);
        benchmark::DoNotOptimize(p);
        return p != nullptr;
    });
}

void run(benchmark::State& st, const std::string& text) {
    env.begin();
    bench_sql::run_paired(
        st, [&] { once(text, false); }, [&] { return once(text, true); }, "no path for the statement");
    commit_trans(env.trans);
}

void BM_PathsChain(benchmark::State& st) { run(st, chain_text(int(st.range(0)))); }
void BM_PathsStar(benchmark::State& st) { run(st, star_text()); }
BENCHMARK(BM_PathsChain)->Arg(4)->Arg(8)->Arg(12);
BENCHMARK(BM_PathsStar);

}  // namespace

int main(int argc, char** argv) {
    if (!env.start("sv_bench_paths_sql", 4096, 64, 64, 1 << 14)) return 1;
    init_table_mgr();
    env.begin();
    for (int i = 0; i < 12; i++) make_table(0x100000 + i * 16, "T" + std::to_string(i), 2, 1000 * (i + 1));
    make_table(0x100100, "F", 6, 1000000);
    for (int i = 1; i <= 5; i++) make_table(0x100100 + i * 16, "D" + std::to_string(i), 1, 100 * i);
    commit_trans(env.trans);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return env.finish();
}
