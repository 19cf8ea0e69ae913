// schemas.h: schemas as the statements and object kinds see them: names split into schema
// and name, change capture, a database's schemas dropped, and the schema the table
// catalog creates. The rows and cached records: registry/schema_rows.h.
// Design: catalog/schema_objects/DESIGN-schema-objects.md ("Schemas").
#pragma once
#include <stdint.h>

#include "catalog/registry/schema_rows.h"  // the rows and cached records themselves

// True when the database or the schema is registered for change capture, so that a
// statement sent without force goes to the modify log.
bool ddl_captured(int db, int schema);
// Deletes every SYS_SCHEMAS row of database db (its cached schemas are
// cache_rmv_db_schemas's); in the caller's transaction.
void drop_all_schemas(int db);

// A "schema.name" text split at its dot. name points into a copy in the current memory
// context (the text itself when it has no dot); a second dot raises ERR_OBJ_NAME_ERR naming the part
// before the first. schema is the named schema's id, or default_schema when the text
// names none; an unknown schema raises ERR_SCHEMA_NOT_EXIST naming it, or, with unknown_raises false,
// gives schema 0 (lookups that answer "none" for it).
struct SchemaName {
    int schema;
    const char* name;
    bool prefixed;  // the text named its schema
};
SchemaName split_schema_name(int db, const char* text, int default_schema, bool unknown_raises = true);

// Points the table DDL's schema creation (table_chg_ops) at create_schema.
void install_schema_ops();
