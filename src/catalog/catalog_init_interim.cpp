// catalog_init_interim.cpp: the catalog services the boot calls, until the id manager,
// the system tables and the job scheduler exist.
// Initialisers have nothing to set up; operations a caller relies on refuse with 3/245.
#include "catalog/catalog_init.h"

#include "core/error.h"

// interim: the job scheduler is not built
void init_job_scheduler() {}

// interim: remote calls are not built; there is no mirror to tell
void rfc_sync_db_id(int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

// interim: the job scheduler is not built; no job runs to stop
void stop_job_schedule() {}
