// catalog_init_interim.cpp: the catalog services the boot calls, until the id manager
// and the system tables exist.
// Initialisers have nothing to set up; operations a caller relies on refuse with 3/245.
#include "catalog/catalog_init.h"

#include "core/error.h"

// interim: remote calls are not built; there is no mirror to tell
void rfc_sync_db_id(int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
