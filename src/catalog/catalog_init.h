// catalog_init.h: the catalog services the boot and shutdown sequences call: ids, the
// catalog cache, the mirror's database id, the system database,
// security and schema objects (the job scheduler is pl/job/job_sched.h). Design:
// catalog/README.md.
#pragma once

// --- managers (boot phase 2)
void init_id_mgr();                                                // catalog/systables/ids.h
void init_catalog_cache(int buckets);                              // "cata_hash_size"
void init_auth_mgr(int users, int roles, int schemas, int parts);  // 1024 / p each, p
void init_audit_mgr(int buckets, int parts);
void init_table_mgr();

// --- the system database (boot phase 6)
// Opens the system tables and, when database 1 is empty, creates the system database.
void init_system_database();
// Builds and opens the system tables (nodes that did not run init_system_database).
void open_system_tables();
void open_system_views();
