// table_drop.h: DROP TABLE: the session's temporary tables, the recycle bin and the
// final drop of a catalog table, and the removal of a table's constraint rows. Every
// row change belongs to the caller's DDL transaction; store chains are only queued
// (delay_drop_gstores) and the caller drops them after its commit (drop_delay_gstores).
// Design: catalog/DESIGN-drops.md ("Dropping tables").
#pragma once
#include "catalog/registry/registry.h"
#include "catalog/registry/table_drop_ops.h"  // the drop modes and TableDropOps

// DROP TABLE name (a name of the session's schema or "schema.name"). A session-local
// temporary table of that name is closed and nothing else happens; an instance of a
// global one is closed and the global table dropped. Takes the database's load lock in
// X until the transaction ends. Errors: ERR_TAB_NO_EXIST not a table (nothing with if_exists),
// ERR_SYS_OBJECT_NO_ALTER a system table, ERR_NO_AUTH without the DROP privilege (modes 0 and 1), ERR_TAB_DEPEND mode 0
// with dependants, ERR_DROP_TABLE_IN_USE a temporary table in use or a table the transaction uses, and
// those of the drops below.
void drop_table(int db, const char* name, int mode, bool if_exists);

// Moves the table of registry row info to the recycle bin: its SYS_TABLES row stays
// with its columns, indexes, partitions, stores and grants, renamed to the base64 text
// of the row's 16-byte ROWID (24 characters ending "==") and VALID false; a SYS_RECYCLER
// row names both names. The registry row, foreign keys, synonyms, audit rules and
// dependency rows go. Errors: ERR_DROP_TABLE_IN_USE in use by this transaction, ERR_RESOURCE_BUSY the table or a
// dependant not lockable within "ddl_timeout", ERR_TAB_NO_EXIST no SYS_TABLES row.
void recycle_table(int db, ObjInfo& info);

// Drops the table of registry row info for good: every catalog row of it (table,
// columns, indexes and their parts, partitions, large-object entries, constraints,
// dependencies, triggers, grants, registry), its stores queued for after commit.
// Errors: ERR_DROP_TABLE_IN_USE in use by this transaction, ERR_TAB_TEMP_TAB_IN_USE a global temporary table in use
// (here, or elsewhere beyond "ddl_timeout"), ERR_RESOURCE_BUSY, ERR_TAB_NO_EXIST as recycle_table.
void drop_table(int db, ObjInfo& info);

// The recycle-bin name of a SYS_TABLES row's 16-byte ROWID (25 bytes with the NUL).
void recycle_name(const uint8_t rowid[16], char out[25]);
