// operator_state_interim.cpp: the operator-state accessors before any operator exists:
// each refuses with 3/245, since no plan can hold an operator yet.
#include "exec/operator_state.h"

#include "core/error.h"

namespace {
// interim: operators, sub-links and ejectors are not built
int no_scan(Scan*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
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

const ExecStateOps exec_state_ops_default = {no_scan, no_sublk, no_ej};
const ExecStateOps* exec_state_ops = &exec_state_ops_default;
