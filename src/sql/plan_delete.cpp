// plan_delete.cpp: DELETE planning: the target resolved through views, the ROWID and old
// values the row source must deliver, and WHERE CURRENT OF.
#include "core/err_names.h"
#include "core/error.h"
#include "sql/plan_dml.h"

// interim: DELETE planning is not built yet
DeleteNode* plan_delete(MemCtx*, Query*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
