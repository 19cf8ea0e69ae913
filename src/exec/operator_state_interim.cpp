// operator_state_interim.cpp: the operator-state accessors: row sources and sub-links read
// their own offsets; ejectors are not built yet, so their row counter refuses with 3/245.
#include "exec/operator_state.h"

#include "core/error.h"
#include "exec/sub_lk.h"

namespace {
int scan_off(Scan* scan) { return scan->state_off; }
int sublk_off(SubLk* sublk) { return sublk->state_off; }
// interim: operators, sub-links and ejectors are not built
uint32_t no_ej(DataEj*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
}  // namespace

const ExecStateOps exec_state_ops_default = {scan_off, sublk_off, no_ej};
const ExecStateOps* exec_state_ops = &exec_state_ops_default;
