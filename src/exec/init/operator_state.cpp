// operator_state.cpp: the operator-state accessors: row sources and sub-links read
// their own offsets; the ejector row counter is the sub-query ejector's (the only kind that
// numbers its rows for ROWNUM); any other ejector refuses with ERR_NO_SUPPORT. And the sub-link
// evaluation the interpreter calls. Filled here, above the operators they read.
#include "exec/expr/operator_state.h"

#include "core/base/error.h"
#include "exec/subquery/sub_lk.h"
#include "exec/subquery/sub_qry_ej.h"
#include "nodes/nodes.h"

namespace {
int scan_off(Scan* scan) { return scan->state_off; }
int sublk_off(SubLk* sublk) { return sublk->state_off; }
uint32_t ej_rows(DataEj* ej) {
    if (ej->tag == T_SubQryEj) return uint32_t(static_cast<SubQryEj*>(ej)->row_count);
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}

void sublk_eval(Eval* node, char* ws, OMVar* result) { static_cast<SubLk*>(node)->eval(ws, result); }
}  // namespace

const ExecStateOps exec_state_ops_default = {scan_off, sublk_off, ej_rows};
const ExecStateOps* exec_state_ops = &exec_state_ops_default;
const SubLinkOps sublink_ops_default = {sublk_eval};
const SubLinkOps* sublink_ops = &sublink_ops_default;
