// plan_insert.cpp: INSERT planning: the target (table, a view mapped onto one table, or a
// view with INSTEAD OF INSERT triggers), the value arrays by the value rule, the source of
// INSERT ... SELECT, and the multi-table INSERT with its WHEN branches.
#include "core/err_names.h"
#include "core/error.h"
#include "sql/plan_dml.h"

// interim: INSERT planning is not built yet
InsertNode* plan_insert(MemCtx*, Query*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: INSERT planning is not built yet
InsertNode* plan_insert_table(MemCtx*, Query*, Table*, Eval*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: multi-table INSERT planning is not built yet
InsertMultiTabNode* plan_insert_multi_tab(MemCtx*, Query*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: multi-table INSERT planning is not built yet
InsertNode* plan_insert_values_select(MemCtx*, Query*, List*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
