// bench_pl_loop.cpp: a procedural routine compiled from source and run by the
// interpreter: a numeric FOR loop of 1,000,000 iterations over BIGINT arithmetic
// (s := s + i * 2 - 1), the loop limit off. Reports the time per run and per iteration.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/memctx.h"
#include "core/settings.h"
#include "core/thd.h"
#include "exec/proc_call.h"
#include "nodes/list.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/compiler.h"
#include "pl/vm/interp.h"
#include "sql/lexer.h"
#include "sql/parser.h"
#include "types/convert.h"
#include "types/registry.h"

namespace {

const char* kSource =
    "CREATE OR REPLACE FUNCTION F RETURN BIGINT IS s BIGINT := 0; BEGIN "
    "FOR i IN 1..1000000 LOOP s := s + i * 2 - 1; END LOOP; RETURN s; END";

void BM_ForLoopMillion(benchmark::State& st) {
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    LexInfo li;
    lex_init(&li, kSource, nullptr, false);
    Thd* t = li.thread;
    List* parsed = nullptr;
    if (psql_yyparse(&parsed, &li) != 0 || !parsed) {
        st.SkipWithError("parse failed");
        return;
    }
    auto* def = reinterpret_cast<CreProcedureStmt*>(lfirst(parsed))->proc;
    Compiler c{};
    compile(&c, nullptr, def, kSource);
    if (t->parse_errs) {
        st.SkipWithError("compile failed");
        return;
    }
    Procedure p{};
    p.code = c.code;
    p.n_code = c.code_len;
    p.data = c.data;
    p.n_data = c.data_len;
    p.valid = 1;
    p.db_id = 1;
    p.ret_type = def->return_type->ttype;
    std::vector<RoutineFrame> frames(PL_FRAME_COUNT);
    std::vector<OMVar> stack(size_t(g_func_stack_size) + 42);
    t->frame_stack = frames.data();
    t->value_stack = stack.data();
    t->frame_idx = 0;
    t->value_top = 0;
    g_max_loop_num = 0;
    for (auto _ : st) {
        OMVar r{};
        pl_call_user_func(&p, &r, 0);
        benchmark::DoNotOptimize(r.val.i8);
        if (r.val.i8 != 1000000LL * 1000000LL) st.SkipWithError("wrong result");
    }
    st.counters["ns_per_iteration"] =
        benchmark::Counter(double(st.iterations()) * 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ForLoopMillion)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
