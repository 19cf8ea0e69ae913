// bench_anal_cond.cpp: the analysis of large conditions against parsing the same text
// alone, in the same run: a WHERE holding an IN list of 1,000 constants, a CASE of 100
// WHENs, and 500 distinct comparisons under AND. The ratio (parse + analyse) / parse is
// what to quote; it stays flat as the conditions grow only when sharing does not make
// the analysis quadratic. Design: src/sql/analyze/DESIGN-analysis.md ("Analysis").
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>

#include "bench_util.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/analyze/analyze.h"
#include "sql/parser/parse_request.h"

namespace {

std::string in_list_text() {
    std::string s = "SELECT * FROM R WHERE A IN (";
    for (int i = 0; i < 1000; i++) s += (i ? ", " : "") + std::to_string(i * 7);
    return s + ")";
}

std::string case_text() {
    std::string s = "SELECT * FROM R WHERE CASE A";
    for (int i = 0; i < 100; i++) s += " WHEN " + std::to_string(i) + " THEN " + std::to_string(i % 2 == 0 ? 1 : 0);
    return s + " ELSE 0 END = 1";
}

std::string and_text() {
    std::string s = "SELECT * FROM R WHERE ";
    for (int i = 0; i < 500; i++) s += (i ? " AND " : "") + std::string(i % 2 ? "A <> " : "B <> ") + std::to_string(i);
    return s;
}

// A query over one relation R(A INTEGER, B INTEGER) built in memory: no catalog needed.
Query* query_over_r() {
    Query* q = make_query(1, nullptr);
    auto* rel = makeNode(RSubQry, T_RSubQry);
    rel->name = mc_strdup(curr_mem(), "R");
    rel->col_count = 2;
    rel->columns = static_cast<RelColumn**>(mc_alloc0(curr_mem(), 2 * sizeof(RelColumn*)));
    const char* names[] = {"A", "B"};
    for (int i = 0; i < 2; i++) {
        auto* c = makeNode(RelColumn, T_RelColumn);
        c->type = SysTypeI4;
        c->precision = -1;
        c->name = mc_strdup(curr_mem(), names[i]);
        rel->columns[i] = c;
    }
    q->from_list = lappend(nullptr, rel);
    q->clause = 3;
    return q;
}

void run(benchmark::State& st, const std::string& text, bool analyse) {
    Thd* thd = _curr_thd;
    MemCtx* prev = thd->cur_mem;
    for (auto _ : st) {
        BinMem* mem = create_bin_mem(prev, 65536, false);
        thd->cur_mem = mem;
        List* stmts = parse_str(const_cast<char*>(text.c_str()), false, int(text.size()));
        if (analyse) {
            auto* s = static_cast<SelectStmt*>(lfirst(stmts));
            Expr* e = parse_expr(query_over_r(), s->where);
            benchmark::DoNotOptimize(e);
        }
        benchmark::DoNotOptimize(stmts);
        thd->cur_mem = prev;
        destroy_mem_ctx(mem);
    }
}

void BM_ParseInList(benchmark::State& st) { run(st, in_list_text(), false); }
void BM_AnalyseInList(benchmark::State& st) { run(st, in_list_text(), true); }
void BM_ParseCase(benchmark::State& st) { run(st, case_text(), false); }
void BM_AnalyseCase(benchmark::State& st) { run(st, case_text(), true); }
void BM_ParseAnd(benchmark::State& st) { run(st, and_text(), false); }
void BM_AnalyseAnd(benchmark::State& st) { run(st, and_text(), true); }
BENCHMARK(BM_ParseInList);
BENCHMARK(BM_AnalyseInList);
BENCHMARK(BM_ParseCase);
BENCHMARK(BM_AnalyseCase);
BENCHMARK(BM_ParseAnd);
BENCHMARK(BM_AnalyseAnd);

}  // namespace

int main(int argc, char** argv) { return run_registry_benchmarks(argc, argv, nullptr); }
