// proc_run_interim.cpp: the procedural language before its compiler and virtual machine
// exist: compiling or running a block is refused with 3/245; with no tracer and no
// cursors, unbinding and closing have nothing to do.
#include "pl/proc_run.h"

#include "core/error.h"

namespace {
// interim: the procedural compiler is not built
PlBlock* refuse_compile(MemCtx*, ProcDef*, const char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: the procedural virtual machine is not built
void refuse_call(Procedure*, OMVar*, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: the procedure tracer is not built; nothing is ever bound to a session
void no_tracer(DBC*) {}
// interim: no cursor exists before the cursor code
void no_cursor(void*) {}
}  // namespace

const PlOps pl_ops_default = {refuse_compile, refuse_call, no_tracer, no_cursor};
const PlOps* pl_ops = &pl_ops_default;
