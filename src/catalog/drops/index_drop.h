// index_drop.h: dropping indexes and the foreign keys that reference a key: their catalog
// rows, stores and cached parts.
// Design: catalog/table_ddl/DESIGN-table-ddl.md ("Index catalog rows").
#pragma once

struct Index;
struct Table;

// Every drop runs in the caller's transaction; stores are queued until commit
// (delay_drop_gstores under the table's key) and taken off again on failure.
// Drops an index of an open table, which the caller holds in X: for a primary or unique
// index the table's 'P' and 'U' constraint rows whose DEFINE equals its key text, its
// SYS_INDEXES, SYS_IDX_PARTIS, SYS_IDX_SUBPARTIS and SYS_DEPENDS rows, its stores, and
// its part of the descriptor (parts closed, memory released, off the index list).
void drop_index(Index* idx);
// The index whose SYS_INDEXES KEYS equal keys (catalog-case rule) dropped as above;
// nothing when there is none.
void drop_uk_index(Table* table, const char* keys);
// Whether a foreign key of some table references that key of the table (the parent
// half of its DEFINE equals keys).
bool have_fk_depend(int db, int table_id, const char* keys);
// Every foreign key that references that key of the table: its SYS_CONSTRAINTS row
// deleted, or its ENABLE set; the referencing tables' cached copies are closed here and
// on the other nodes (notice 26), so they load the changed foreign keys.
void drop_fk_constraints(int db, Table* table, const char* keys);
void cata_enable_fk_constraints(int db, Table* table, const char* keys, bool enable);
// DROP INDEX name: "table.index", or an index of a table of the session's current
// schema. Errors: ERR_IDX_NO_EXIST no such index, ERR_OBJ_NAME_ERR a bare name two tables of the schema use,
// ERR_NO_AUTH without the table's INDEX privilege, ERR_NO_SUPPORT the organising index of an
// index-organised table, ERR_DROP_REFERENCED_KEY a key a foreign key references, ERR_RESOURCE_BUSY dependants not
// lockable within "ddl_timeout". The other nodes reopen the table (notice 26).
void drop_index(int db, const char* name);
