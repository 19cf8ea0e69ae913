// recycle_bin.h: leaving the recycle bin: finding a recycled table by the name it had
// or by "BIN$" and its recycle name, and giving it back its SYS_TABLES name, validity and
// registry row. Entering the bin is recycle_table (table_drop.h). Every row change
// belongs to the caller's DDL transaction. Design: catalog/DESIGN-drops.md ("Recycle bin").
#pragma once
#include <stdint.h>

// A table taken out of the recycle bin.
struct RecycledTable {
    int32_t schema_id;
    int32_t table_id;
    char* name;  // the name it had when dropped, a copy in curr_mem()
};

// Finds the SYS_RECYCLER row of a table of database db and deletes it. With a recycle
// name (the text after "BIN$") the row whose RECYCLE_NAME is exactly that text, in any
// schema; else the rows of the schema whose OBJECT_NAME is obj_name (catalog-case rule).
// Exactly one row must match. Errors: ERR_SAME_NAME_TAB more than one (naming obj_name), ERR_TAB_NO_EXIST none
// (naming shown, the name as written).
RecycledTable take_recycled_table(int db, int schema, const char* obj_name, const char* recycle_name,
                                  const char* shown);

// Gives the recycled table its SYS_TABLES row back under name, valid, and registers it
// again (owner the row's USER_ID). Errors: ERR_SCHEMA_NOT_EXIST the table's schema is gone (naming its
// id), ERR_TAB_EXIST a table of that name in the schema, ERR_OBJECT_EXISTS another object of the schema or
// a system object has the name, ERR_TAB_NO_EXIST the table's SYS_TABLES row is missing (naming
// name).
void restore_recycled_table(int db, const RecycledTable& t, const char* name);

// The bin's part of the sweeps over a schema's or an owner's objects (schema_drop.h): a
// recycled table has no registry row, so the sweeps over SYS_OBJECTS never meet it, yet
// it could never come back once its schema or owner is gone and would keep its stores
// for good. purge_recycled_tables drops for good, through the final table drop, every
// recycled table of the schema (schema_id > 0) or of the owner (owner_id > 0), with its
// SYS_RECYCLER row; give_recycled_tables gives the owner's recycled tables the new owner
// (the SYS_TABLES rows' USER_ID). Both in the caller's transaction.
void purge_recycled_tables(int db, int schema_id, int owner_id);
void give_recycled_tables(int db, int old_owner, int new_owner);
