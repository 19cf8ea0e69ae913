// dml_plan_interim.cpp: parse_and_plan before analysis and planning exist: refused with
// 3/245 (never "no plan", which callers would take as a run-time dependent text).
#include "sql/dml_plan.h"

#include "core/error.h"

namespace {
// interim: semantic analysis and the planner are not built
DMLNode* no_planner(MemCtx*, char*, bool) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
}  // namespace

const DmlPlanOps dml_plan_ops_default = {no_planner};
const DmlPlanOps* dml_plan_ops = &dml_plan_ops_default;
