// plan_merge.cpp: MERGE planning: the join of source and target as one operator tree, the
// matched branch's update groups and DELETE WHERE, the other branch's insert values.
#include "core/err_names.h"
#include "core/error.h"
#include "sql/plan_dml.h"

// interim: MERGE planning is not built yet
MergeIntoNode* plan_merge_into(MemCtx*, Query*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
