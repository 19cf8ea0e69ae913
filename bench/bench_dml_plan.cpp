// bench_dml_plan.cpp: planning the changing statements, with the privilege check, against
// parsing plus analysis of the same texts, in one run over catalog tables: a one-row
// INSERT ... VALUES, an UPDATE and a DELETE by the key column. Each iteration times both
// forms, so the counter "ratio" ((parse + analysis + check + plan) / (parse + analysis))
// is what to quote, never absolute times. Design: src/sql/DESIGN-planning.md ("DML planning").
#include <benchmark/benchmark.h>

#include <string>

#include "bench_cata_env.h"
#include "bench_sql_tables.h"
#include "bench_util.h"
#include "catalog/tables/table_load.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_later.h"
#include "sql/dml/plan_dml.h"
#include "sql/parser/parse_request.h"
#include "sql/stored/plan_auth.h"
#include "storage/gstore/gstore.h"

namespace {

CataBenchEnv env;

Query* analyse(Node* n) {
    switch (n->tag) {
    case T_InsertStmt: return parse_insert(n, 0, nullptr);
    case T_UpdateStmt: return parse_update(n, 0, nullptr);
    case T_DeleteStmt: return parse_delete(n, 0, nullptr);
    default: return nullptr;
    }
}

DMLNode* plan_dml(MemCtx* ctx, Query* q) {
    switch (q->kind) {
    case 2: return plan_update(ctx, q);
    case 3: return plan_insert(ctx, q);
    case 4: return plan_delete(ctx, q);
    default: return nullptr;
    }
}

// Parse plus analysis, and with `with_plan` the privilege check and the plan too; false
// when a step refuses.
bool once(const std::string& text, bool with_plan) {
    return bench_sql::in_statement_mem([&](MemCtx* mem) {
        List* stmts = parse_str(const_cast<char*>(text.c_str()), false, int(text.size()));
        Query* q = analyse(static_cast<Node*>(lfirst(stmts)));
        benchmark::DoNotOptimize(q);
        if (!q || !with_plan) return q != nullptr;
        check_access_auth(q);
        DMLNode* p = plan_dml(mem, q);
        benchmark::DoNotOptimize(p);
        return p != nullptr;
    });
}

void run(benchmark::State& st, const std::string& text) {
    env.begin();
    bench_sql::run_paired(
        st, [&] { once(text, false); }, [&] { return once(text, true); }, "planning refused the statement");
    commit_trans(env.trans);
}

void BM_InsertValues(benchmark::State& st) { run(st, "INSERT INTO T1 VALUES (7, 8, 'x')"); }
void BM_UpdateByKey(benchmark::State& st) { run(st, "UPDATE T1 SET A = A + 1, B = 'y' WHERE ID = 7"); }
void BM_DeleteByKey(benchmark::State& st) { run(st, "DELETE FROM T1 WHERE ID = 7"); }
BENCHMARK(BM_InsertValues);
BENCHMARK(BM_UpdateByKey);
BENCHMARK(BM_DeleteByKey);

}  // namespace

int main(int argc, char** argv) {
    if (!env.start("sv_bench_dml_plan", 4096, 64, 64, 1 << 14)) return 1;
    init_table_mgr();
    env.begin();
    int id = 0x100010;
    bench_sql::make_table(id, "T1", create_gstore(uint64_t(bench_sql::DB) << 32 | uint32_t(id), 1, 0, 0, 0), 1000);
    commit_trans(env.trans);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return env.finish();
}
