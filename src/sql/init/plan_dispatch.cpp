// plan_dispatch.cpp: the statement-kind dispatch of planning, and the tables through
// which the statement dispatcher reaches the analysis and the planner (dml_road_ops) and
// the paths reach the planner's expression compiler (path_plan_ops). Filled here, at the
// top of the folder, because they name every floor below.
#include "sql/init/plan_dispatch.h"

#include "core/base/thd.h"
#include "nodes/query.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_later.h"
#include "sql/dml/plan_dml.h"
#include "sql/dml_road.h"
#include "sql/paths/path.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_expr.h"
#include "sql/stored/plan_auth.h"

DMLNode* plan(MemCtx* ctx, Query* q) {
    Thd* thd = _curr_thd;
    thd->parse_pos = 0;  // planning errors carry no stale source position
    check_access_auth(q);
    thd->plan_step = 0;
    switch (q->kind) {
    case 1: return plan_select(ctx, q);
    case 2: return plan_update(ctx, q);
    case 3: return plan_insert(ctx, q);
    case 4: return plan_delete(ctx, q);
    case 7: return plan_merge_into(ctx, q);
    case 8: return plan_insert_multi_tab(ctx, q);
    default: return nullptr;
    }
}

namespace {
// The DML road's entries (the statement dispatcher's form).
Query* road_insert(Node* n, int mode) { return parse_insert(n, static_cast<signed char>(mode), nullptr); }
Query* road_multi(Node* n, int mode) { return parse_insert_multi_tab(n, static_cast<signed char>(mode), nullptr); }
Query* road_merge(Node* n, int mode) { return parse_mergeinto(n, static_cast<signed char>(mode), nullptr); }
Query* road_delete(Node* n, int mode) { return parse_delete(n, static_cast<signed char>(mode), nullptr); }
Query* road_update(Node* n, int mode) { return parse_update(n, static_cast<signed char>(mode), nullptr); }
Query* road_select(Query* outer, Node* n, int mode, void* with) {
    return parse_select(outer, n, mode, static_cast<List*>(with));
}
Query* road_setop(Query* outer, Node* n, int mode, void* with) {
    return parse_setop(outer, n, mode, static_cast<List*>(with));
}
}  // namespace

const DmlRoadOps dml_road_ops_default = {road_insert, road_multi,  road_merge, road_delete,
                                         road_update, road_select, road_setop, plan};
const DmlRoadOps* dml_road_ops = &dml_road_ops_default;

const PathPlanOps path_plan_ops_default = {plan_expr};
const PathPlanOps* path_plan_ops = &path_plan_ops_default;
