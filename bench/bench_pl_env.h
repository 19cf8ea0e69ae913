// bench_pl_env.h: a procedural function compiled from source for the interpreter
// benchmarks, with the type registry set up and the thread's frame array and value stack
// in place (the loop limit off).
#pragma once
#include <vector>

#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/expr/proc_call.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/compiler.h"
#include "pl/vm/interp.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"
#include "types/convert.h"
#include "types/registry.h"

struct BenchRoutine {
    Compiler c{};
    Procedure p{};
    std::vector<RoutineFrame> frames;
    std::vector<OMVar> stack;
    bool ok = false;

    // Parses and compiles source (CREATE FUNCTION ...); ok tells whether it worked.
    explicit BenchRoutine(const char* source) {
        init_dtype_tab();
        init_converts_map();
        init_buildin_ops();
        init_buildin_mthds();
        init_buildin_aggrs();
        LexInfo li;
        lex_init(&li, source, nullptr, false);
        Thd* t = li.thread;
        List* parsed = nullptr;
        if (psql_yyparse(&parsed, &li) != 0 || !parsed) return;
        auto* def = reinterpret_cast<CreProcedureStmt*>(lfirst(parsed))->proc;
        compile(&c, nullptr, def, source);
        if (t->parse_errs) return;
        p.code = c.code;
        p.n_code = c.code_len;
        p.data = c.data;
        p.n_data = c.data_len;
        p.valid = 1;
        p.db_id = 1;
        p.ret_type = def->return_type->ttype;
        frames.resize(PL_FRAME_COUNT);
        stack.resize(size_t(g_func_stack_size) + 42);
        t->frame_stack = frames.data();
        t->value_stack = stack.data();
        t->frame_idx = 0;
        t->value_top = 0;
        g_max_loop_num = 0;
        ok = true;
    }
};
