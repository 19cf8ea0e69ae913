// dml_road_interim.cpp: the analysers and the planner of the DML road before they exist:
// refused with 3/245, so a DML statement fails clearly and changes nothing.
#include "sql/dml_road.h"

#include "core/error.h"

namespace {
// interim: semantic analysis of DML statements is not built
Query* no_analysis(Node*, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: semantic analysis of queries is not built
Query* no_query_analysis(Query*, Node*, int, void*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: the planner is not built
DMLNode* no_plan(MemCtx*, Query*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
}  // namespace

const DmlRoadOps dml_road_ops_default = {no_analysis, no_analysis,       no_analysis,       no_analysis,
                                         no_analysis, no_query_analysis, no_query_analysis, no_plan};
const DmlRoadOps* dml_road_ops = &dml_road_ops_default;
