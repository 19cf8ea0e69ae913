// pl_seams.cpp: the request handler's table of the procedural language: compiling
// goes to the compiler, unbinding to the tracer; with no cursors, closing has nothing to
// do. init_pl_seams installs the interpreter (pl/vm/interp.h) into the executor's
// procedural seam.
#include "pl/proc_run.h"

#include "core/base/error.h"
#include "nodes/nodes.h"
#include "pl/compiler/compiler.h"
#include "pl/init/pl_init.h"
#include "pl/compiler/pack_load.h"
#include "pl/compiler/proc_load.h"
#include "pl/compiler/trig_compile.h"
#include "pl/init/udt_load.h"
#include "pl/vm/interp.h"
#include "pl/vm/tracer.h"
#include "stmt/dispatch/dispatch.h"

namespace {
// A block's cursors live in the session's list (closed by close_proc_cursors), never in
// the block's own, so nothing is there to close.
void no_cursor(void*) {}

// The cursors a failed routine left open belong to the session's statement layer.
void close_session_proc_cursors(DBC* dbc) { close_proc_cursors(dbc); }

const ProcCallOps pl_proc_call_ops = {pl_call_user_func, close_session_proc_cursors};
}  // namespace

const PlOps pl_ops_default = {compile_to_block, pl_trace_unbind, no_cursor};
const PlOps* pl_ops = &pl_ops_default;

void init_pl_seams() {
    proc_call_ops = &pl_proc_call_ops;
    init_pl_compiler_seams();
    install_proc_compile_ops();  // the routine catalog compiles stored definitions here
    install_pack_compile_ops();  // and package specifications
    install_trig_compile_ops();  // and the trigger catalog its trigger definitions
    install_udt_compile_ops();   // and the type catalog its object types' routines
    set_stmt_handler(T_TraceStmt, dml_do_trace);
    set_stmt_handler(T_DisassembleStmt, ddl_disassemble);
}
