// plan_tree_interim.cpp: the table of the operator-tree and entry planners (plan_path,
// both path_and_plan forms), behind which tests put their stand-ins.
#include "sql/plan.h"
#include "sql/plan_int.h"

const PlanTreeOps plan_tree_ops_default = {plan_path_operator, plan_root, plan_root_step};
const PlanTreeOps* plan_tree_ops = &plan_tree_ops_default;
