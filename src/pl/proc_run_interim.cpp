// proc_run_interim.cpp: the procedural language before its compiler exists: compiling
// a block is refused with 3/245; with no tracer and no cursors, unbinding and closing
// have nothing to do. init_pl_seams installs the interpreter (pl/vm/interp.h) into the
// executor's procedural seam.
#include "pl/proc_run.h"

#include "core/error.h"
#include "pl/pl_init.h"
#include "pl/vm/interp.h"
#include "stmt/dispatch.h"

namespace {
// interim: the procedural compiler is not built
PlBlock* refuse_compile(MemCtx*, ProcDef*, const char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: the procedure tracer is not built; nothing is ever bound to a session
void no_tracer(DBC*) {}
// interim: no cursor exists before the cursor code
void no_cursor(void*) {}

// The cursors a failed routine left open belong to the session's statement layer.
void close_session_proc_cursors(DBC* dbc) { close_proc_cursors(dbc); }

const ProcCallOps pl_proc_call_ops = {pl_call_user_func, close_session_proc_cursors};
}  // namespace

const PlOps pl_ops_default = {refuse_compile, no_tracer, no_cursor};
const PlOps* pl_ops = &pl_ops_default;

void init_pl_seams() { proc_call_ops = &pl_proc_call_ops; }
