// catalog_init.h: the catalog services the boot and shutdown sequences call: ids, the
// catalog cache, the mirror's database id, the system database,
// security and schema objects (the job scheduler is pl/job/job_sched.h). Design:
// catalog/README.md.
#pragma once

// The managers (boot phase 2) are their owners': init_id_mgr (ids.h), init_catalog_cache
// ("cata_hash_size", cata_cache.h), init_auth_mgr (1024 / p each, p; auth_cache.h),
// init_audit_mgr (audit.h), init_table_mgr (table_open.h); and open_system_views
// (system_views.h) of phase 6.
#include "catalog/audit/audit.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/security/auth_cache.h"
#include "catalog/systables/ids.h"
#include "catalog/sysviews/system_views.h"
#include "catalog/tables/table_open.h"

// --- the system database (boot phase 6)
// Opens the system tables and, when database 1 is empty, creates the system database.
void init_system_database();
// Builds and opens the system tables (nodes that did not run init_system_database).
void open_system_tables();
