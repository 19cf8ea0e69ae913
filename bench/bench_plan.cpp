// bench_plan.cpp: planning cost against parsing plus analysis of the same texts, in one
// run over catalog tables: a one-table SELECT with a two-conjunct WHERE and five targets,
// and a three-table join with GROUP BY and ORDER BY. Each iteration times both forms, so
// the counter "ratio" ((parse + analysis + plan) / (parse + analysis)) is what to quote,
// never absolute times. Design: src/sql/DESIGN-planning.md ("Planning").
#include <benchmark/benchmark.h>

#include <string>

#include "bench_cata_env.h"
#include "bench_sql_tables.h"
#include "bench_util.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_later.h"
#include "sql/dml_plan.h"
#include "sql/init/plan_dispatch.h"
#include "sql/parser/parse_request.h"
#include "sql/plan/plan.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "types/registry.h"

namespace {

CataBenchEnv env;

using bench_sql::make_table;

// Parse plus analysis, and with `with_plan` the plan too; false when a step refuses.
bool once(const std::string& text, bool with_plan) {
    return bench_sql::in_statement_mem([&](MemCtx* mem) {
        List* stmts = parse_str(const_cast<char*>(text.c_str()), false, int(text.size()));
        Query* q = parse_select(nullptr, static_cast<Node*>(lfirst(stmts)), 0, nullptr);
        benchmark::DoNotOptimize(q);
        if (!with_plan) return true;
        DMLNode* p = plan(mem, q);
        benchmark::DoNotOptimize(p);
        return p && p->root;
    });
}

// The counter "ratio" is (parse + analysis + plan) / (parse + analysis) of this run.
void run(benchmark::State& st, const std::string& text) {
    env.begin();
    bench_sql::run_paired(
        st, [&] { once(text, false); }, [&] { return once(text, true); }, "planning refused the statement");
    commit_trans(env.trans);
}

const std::string kOneTable = "SELECT ID, A, B, A + 1, ID * 2 FROM T1 WHERE A > 5 AND B = 'x'";
const std::string kJoin =
    "SELECT T1.A, COUNT(*), MAX(T3.B) FROM T1, T2, T3 WHERE T1.ID = T2.ID AND T2.A = T3.ID "
    "GROUP BY T1.A ORDER BY T1.A";

void BM_OneTable(benchmark::State& st) { run(st, kOneTable); }
void BM_ThreeTableJoin(benchmark::State& st) { run(st, kJoin); }
BENCHMARK(BM_OneTable);
BENCHMARK(BM_ThreeTableJoin);

}  // namespace

int main(int argc, char** argv) {
    if (!env.start("sv_bench_plan", 4096, 64, 64, 1 << 14)) return 1;
    init_table_mgr();
    init_buildin_mthds();  // the aggregates of the join's select list
    init_buildin_aggrs();
    env.begin();
    for (int i = 1; i <= 3; i++) {
        int id = 0x100000 + i * 16;
        make_table(id, "T" + std::to_string(i), create_gstore(uint64_t(bench_sql::DB) << 32 | uint32_t(id), 1, 0, 0, 0), 1000);
    }
    commit_trans(env.trans);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return env.finish();
}
