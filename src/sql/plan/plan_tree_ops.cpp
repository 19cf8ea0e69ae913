// plan_tree_ops.cpp: the table of the operator-tree and entry planners: the operator
// of each access path and the two roots of a query. Tests install their own table.
#include "sql/plan/plan.h"
#include "sql/plan/plan_int.h"

const PlanTreeOps plan_tree_ops_default = {plan_path_operator, plan_root, plan_root_step};
const PlanTreeOps* plan_tree_ops = &plan_tree_ops_default;
