// schema_rows.h: the SYS_SCHEMAS rows and the cached schema records: creating a schema,
// loading one into the cache, the lookups by id that every object kind makes, and the
// rename and owner change of a row. Below every catalog that names schemas (security
// creates and renames users' schemas). Design: catalog/schema_objects/DESIGN-schema-objects.md ("Schemas").
#pragma once
#include <stdint.h>

// Creates a schema and returns its id: with own_schema the id is owner (a user's default
// schema), else a new id from the database's user-id counter. Serialised per database
// across the cluster by the exclusive global lock 0x12<<56 | db, held to the end of the
// transaction; a rollback takes the cached record away again. Does not test whether the
// name is taken (callers look it up first). ERR_CURRENT_SCHEMA_INVALID for a null name, before any change.
int create_schema(int db, const char* name, int owner, bool own_schema, bool is_sys, const char* comments);
// Reads the schema by name (when given) or by id into the cache; true when the row
// exists. A schema cached already keeps its cached record.
bool load_schema(int db, const char* name, int schema_id);
// The cache first, then the row.
bool schema_exists(int db, int schema_id);
int get_schema_owner(int db, int schema_id);  // 0 when unknown
// Renames the schema's row (an unknown id changes nothing); the cache is the caller's:
// renaming a user drops the old name's cached record.
void alter_schema_name(int db, int schema_id, const char* new_name);

// USER_ID of the schema's row becomes owner (an unknown id changes nothing); the cache
// and the schema's objects are the caller's.
void set_schema_owner(int db, int schema_id, int owner);
// The rollback work of a schema's rename or owner change, for on_trans_abort: the
// cached record of (db, schema id), both packed in data, is dropped, so the next use
// reads the row as the rollback left it. Use schema_undo_data to pack them.
void undo_alt_cache_sche_name(void* data, bool ok);
inline void* schema_undo_data(int db, int schema_id) {
    return reinterpret_cast<void*>(uintptr_t(uint64_t(uint32_t(db)) << 32 | uint32_t(schema_id)));
}
