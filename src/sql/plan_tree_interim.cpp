// plan_tree_interim.cpp: the table of the operator-tree and entry planners; the entry
// planner's entries refuse with 3/245 until it exists rather than hand back a made-up tree.
#include "core/err_names.h"
#include "core/error.h"
#include "sql/plan.h"
#include "sql/plan_int.h"

namespace {

// interim: the planner entry (paths and the distributed wrap) is not built yet
Scan* refuse_path_and_plan(MemCtx*, Query*, bool) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
Scan* refuse_path_and_plan_step(MemCtx*, Query*, uint16_t&, uint8_t) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}

}  // namespace

const PlanTreeOps plan_tree_ops_default = {plan_path_operator, refuse_path_and_plan, refuse_path_and_plan_step};
const PlanTreeOps* plan_tree_ops = &plan_tree_ops_default;
