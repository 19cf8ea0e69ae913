// bench_rewrite.cpp: parsing plus analysis of the statements of an OLTP round (a
// single-row INSERT, a point SELECT, an UPDATE and a DELETE by key) and of a 10-table
// join with two sub-links taken through the query rewrite (sub-query and sub-link
// pull-up, WHERE pretreatment), each against parsing the same text alone, in one run
// over catalog tables. Each iteration times both forms, so the counter "ratio"
// ((parse + analysis [+ rewrite]) / parse) is what to quote, never absolute times. Design: src/sql/rewrite/DESIGN-rewrite.md ("Rewrite").
#include <benchmark/benchmark.h>

#include <string>

#include "bench_cata_env.h"
#include "bench_sql_tables.h"
#include "bench_util.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "core/base/error.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_later.h"
#include "sql/parser/parse_request.h"
#include "sql/rewrite/query_rewrite.h"
#include "sql/rewrite/where_rewrite.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"

namespace {

constexpr int TABLES = 10;
CataBenchEnv env;

using bench_sql::make_table;

std::string join_text() {
    std::string s = "SELECT T1.A, T10.B FROM T1";
    for (int i = 2; i <= TABLES; i++) s += ", T" + std::to_string(i);
    s += " WHERE T1.A > 5";
    for (int i = 1; i < TABLES; i++) s += " AND T" + std::to_string(i) + ".ID = T" + std::to_string(i + 1) + ".ID";
    s += " AND EXISTS (SELECT 1 FROM T2 X WHERE X.ID = T1.ID AND X.A > 0)";
    s += " AND T3.B IN (SELECT Y.B FROM T4 Y WHERE Y.A = 1)";
    return s;
}

enum Kind { PARSE, ANALYSE, REWRITE };

Query* analyse(Node* n) {
    switch (n->tag) {
    case T_InsertStmt: return parse_insert(n, 0, nullptr);
    case T_DeleteStmt: return parse_delete(n, 0, nullptr);
    case T_UpdateStmt: return parse_update(n, 0, nullptr);
    default: return parse_select(nullptr, n, 0, nullptr);
    }
}

// One statement's parse alone (kind PARSE) or parse plus analysis [and rewrite]; false
// when the analysis refuses the statement.
bool once(const std::string& text, Kind kind) {
    return bench_sql::in_statement_mem([&](MemCtx*) {
        List* stmts = parse_str(const_cast<char*>(text.c_str()), false, int(text.size()));
        benchmark::DoNotOptimize(stmts);
        if (kind == PARSE) return true;
        Query* q = analyse(static_cast<Node*>(lfirst(stmts)));
        if (kind == REWRITE) {
            pullup_subqry(q, 1);
            pullup_sublinks(q);
            pretreat_where_clause(q);
        }
        benchmark::DoNotOptimize(q);
        return true;
    });
}

// The counter "ratio" is (parse + analysis [+ rewrite]) / parse of this run.
void run(benchmark::State& st, const std::string& text, Kind kind) {
    env.begin();
    bench_sql::run_paired(
        st, [&] { once(text, PARSE); }, [&] { return once(text, kind); }, "analysis refused the statement");
    commit_trans(env.trans);
}

const std::string kInsert = "INSERT INTO T1 VALUES (1, 2, 'x')";
const std::string kSelect = "SELECT A, B FROM T1 WHERE ID = 5";
const std::string kUpdate = "UPDATE T1 SET A = 3 WHERE ID = 5";
const std::string kDelete = "DELETE FROM T1 WHERE ID = 5";

void BM_Insert(benchmark::State& st) { run(st, kInsert, ANALYSE); }
void BM_Select(benchmark::State& st) { run(st, kSelect, ANALYSE); }
void BM_Update(benchmark::State& st) { run(st, kUpdate, ANALYSE); }
void BM_Delete(benchmark::State& st) { run(st, kDelete, ANALYSE); }
void BM_JoinAnalyse(benchmark::State& st) { run(st, join_text(), ANALYSE); }
void BM_JoinRewrite(benchmark::State& st) { run(st, join_text(), REWRITE); }
BENCHMARK(BM_Insert);
BENCHMARK(BM_Select);
BENCHMARK(BM_Update);
BENCHMARK(BM_Delete);
BENCHMARK(BM_JoinAnalyse);
BENCHMARK(BM_JoinRewrite);

}  // namespace

int main(int argc, char** argv) {
    if (!env.start("sv_bench_rewrite", 4096, 64, 64, 1 << 14)) return 1;
    init_table_mgr();
    env.begin();
    for (int i = 1; i <= TABLES; i++) make_table(0x100000 + i * 16, "T" + std::to_string(i));
    commit_trans(env.trans);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return env.finish();
}
