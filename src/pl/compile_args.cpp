// compile_args.cpp: compile_args_list, the typed descriptions of a formal parameter list.
// Everything is made in the caller's memory, which outlives the parse tree.
#include "pl/compile_args.h"

#include "nodes/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze.h"

List* compile_args_list(MemCtx* mem, List* args) {
    List* out = nullptr;
    foreach (cell, args) {
        FormalParam* f = parse_fparam(mem, static_cast<FuncArg*>(lfirst(cell)));
        if (f->mode == 0) f->mode = 1;  // a parameter without a mode is IN
        out = mc_lappend(mem, out, f);
    }
    return out;
}
