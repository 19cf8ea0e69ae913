// proc_call.cpp: the procedural seam before the procedural language installs itself.
#include "exec/expr/proc_call.h"

#include "core/base/error.h"

namespace {
void refuse_call(Procedure*, OMVar*, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void nothing_to_close(DBC*) {}
}  // namespace

const ProcCallOps proc_call_ops_default = {refuse_call, nothing_to_close};
const ProcCallOps* proc_call_ops = &proc_call_ops_default;
