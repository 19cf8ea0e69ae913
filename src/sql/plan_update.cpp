// plan_update.cpp: UPDATE planning: SET items grouped per target table (or INSTEAD OF
// view) with the old values the row source must deliver, each group compiled with the
// DEFAULT rules, and the row source.
#include "core/err_names.h"
#include "core/error.h"
#include "sql/plan_dml.h"

Expr* const UPD_DEFAULT = reinterpret_cast<Expr*>(-1);

// interim: UPDATE planning is not built yet
UpdateNode* plan_update(MemCtx*, Query*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: UPDATE planning is not built yet
List* split_update_items(Query*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: UPDATE planning is not built yet
UpdateDescri* plan_update_group(MemCtx*, UpdateInfo*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: UPDATE planning is not built yet
Eval* make_serial_func(MemCtx*, Table*, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
