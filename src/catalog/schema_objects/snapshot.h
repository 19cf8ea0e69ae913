// snapshot.h: the catalog rows of snapshots (SYS_SNAPSHOTS) and of their sources
// (SYS_SNAPSRCS): registration and drop. The rows belong to the caller's transaction;
// nothing is cached or told to other nodes. Design: catalog/schema_objects/DESIGN-schema-objects.md ("Snapshots").
#pragma once
#include <stdint.h>

// Registers a snapshot whose rows are held in table_id and returns its id (alloc_oid).
// start_time is the DATETIME of the first refresh; CREATE_TIME is the server clock.
// Raises ERR_SNAP_EXIST when the database already has a snapshot of that name (any schema).
int reg_snapshot(int db, int schema, char* name, int table_id, long long start_time, int period, int refresh_mode);
// Registers one source of a snapshot: the link that reaches it and the query run there;
// both positions start at 0. ERR_TAB_NO_EXIST when the catalog has no SYS_SNAPSRCS.
void reg_snap_source(int db, int snapshot_id, char* dblink_name, char* query);
// Drops the snapshot held in that table, or of that name, with every one of its sources.
// No such snapshot: nothing happens. ERR_TAB_NO_EXIST when a snapshot table is missing.
void drop_snapshot(int db, int table_id);
void drop_snapshot(int db, const char* name);
