// compile_args.cpp: compile_args_list, the typed descriptions of a formal parameter list.
// Everything is made in the caller's memory, which outlives the parse tree.
#include "sql/analyze/compile_args.h"

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/analyze.h"

List* compile_args_list(MemCtx* mem, List* args) {
    if (!mem) mem = curr_mem();
    List* out = nullptr;
    foreach (cell, args) {
        auto* arg = static_cast<FuncArg*>(lfirst(cell));
        FormalParam* f = parse_fparam(mem, arg);
        if (!f || !f->type) om_raise(ERR_LVL_ERROR, ERR_PARAM_TYPE_UNRESOLVED, arg->name ? arg->name : "");
        if (f->mode == 0) f->mode = 1;  // a parameter without a mode is IN
        out = mc_lappend(mem, out, f);
    }
    return out;
}
