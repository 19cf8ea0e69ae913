// plan_index_interim.cpp: index-scan planning before it is built: an index path refuses
// with 3/245 rather than become a scan of made-up keys.
#include "core/err_names.h"
#include "core/error.h"
#include "sql/plan_index.h"

// interim: index-scan planning is not built yet
Scan* plan_index_scan(MemCtx*, Query*, Path*, uint16_t&, uint8_t) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
