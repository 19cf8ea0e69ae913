// table_drop.h: DROP TABLE: the session's temporary tables, the recycle bin and the
// final drop of a catalog table, and the removal of a table's constraint rows. Every
// row change belongs to the caller's DDL transaction; store chains are only queued
// (delay_drop_gstores) and the caller drops them after its commit (drop_delay_gstores).
// Design: catalog/DESIGN-drops.md ("Dropping tables").
#pragma once
#include "catalog/registry/registry.h"

// Drop modes of the drop by name.
constexpr int DROP_PLAIN = 0;     // refused while something depends on the table (ERR_TAB_DEPEND)
constexpr int DROP_CASCADE = 1;   // dependants are invalidated
constexpr int DROP_INTERNAL = 2;  // 2 and above: no privilege or dependant checks

// The privilege a drop needs.
constexpr int OP_DROP = 32;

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

// Services of other catalogs that a drop reaches. Each default, used until the owning
// catalog installs its own at start, looks whether there is anything to do: nothing when the rows show none, else
// ERR_NO_SUPPORT (so a drop that would leave a dangling synonym, trigger or grant is refused whole, rolled
// back with its transaction); the audit rules' default is del_obj_audits (catalog/
// audit.h). Owners install their table at start; tests install fakes.
struct TableDropOps {
    // Drops the synonyms that point at schema.name.
    void (*drop_synonym_of)(int db, int schema, const char* name);
    // Deletes the object's audit rules.
    void (*del_obj_audits)(int db, int obj_id);
    // Deletes every trigger of the table with its dependencies, grants and registry rows.
    void (*delete_trig_defines)(int db, int table_id);
    // Deletes every grant on the object.
    void (*remove_acls)(int db, int obj_id, int obj_type);
};
extern const TableDropOps table_drop_ops_default;
extern const TableDropOps* table_drop_ops;
