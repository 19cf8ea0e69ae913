// operator_state_interim.cpp: the operator-state accessors: a row source's offset is its
// own; sub-links and ejectors are not built yet, so their accessors refuse with 3/245.
#include "exec/operator_state.h"

#include "core/error.h"

namespace {
int scan_off(Scan* scan) { return scan->state_off; }
// interim: operators, sub-links and ejectors are not built
int no_sublk(SubLk*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
// interim: operators, sub-links and ejectors are not built
uint32_t no_ej(DataEj*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
}  // namespace

const ExecStateOps exec_state_ops_default = {scan_off, no_sublk, no_ej};
const ExecStateOps* exec_state_ops = &exec_state_ops_default;
