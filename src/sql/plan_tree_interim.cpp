// plan_tree_interim.cpp: the operator-tree and entry planners before they exist: every
// entry refuses with 3/245 rather than hand back a made-up tree.
#include "core/err_names.h"
#include "core/error.h"
#include "sql/plan.h"

namespace {

// interim: the operator tree from access paths is not built yet
Scan* refuse_plan_path(MemCtx*, Query*, Path*, uint16_t&, uint8_t) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}

}  // namespace

const PlanTreeOps plan_tree_ops_default = {refuse_plan_path, plan_root, plan_root_step};
const PlanTreeOps* plan_tree_ops = &plan_tree_ops_default;
