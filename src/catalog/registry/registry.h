// registry.h: the object registry (SYS_OBJECTS): registering and removing an object's
// row, finding an object by name or id, the names of object types, and the validity
// flag of an object's own row. Design: catalog/DESIGN-cache.md ("Object registry").
#pragma once
#include <stdint.h>

// What the registry knows of one object; type 0 when it was not found.
struct ObjInfo {
    int32_t schema_id;
    int32_t owner_id;
    int32_t obj_id;
    char* name;  // a copy in curr_mem()
    int32_t type;
    uint8_t is_sys;
};

// The English name of an object type code ("Unknow" for any other code); these texts go
// into error messages as they are.
const char* obj_type_name(int type);
// Inserts the object's row (DROPED false).
void reg_obj_info(int db, int owner, int schema, int id, const char* name, int type, bool is_sys);
// Deletes the rows of the object.
void delete_obj_info(int db, int id);
// By name: a "schema.name" prefix names the schema (unknown: not found); without one the
// given schema, or the session's current schema when it is 0 or less; then the catalog
// cache (the system tables are there), then the rows. Trigger rows (type 11) are not
// objects of this lookup. A name that names no object of its schema is followed through
// its synonym (get_synonym) and the object reached is answered, through at most 11
// synonyms in a chain; a longer chain (or a cycle) finds nothing.
ObjInfo get_obj_info(int db, int schema, const char* name);
// As get_obj_info, and a trigger of that name is found too.
ObjInfo get_all_obj_info(int db, int schema, const char* name);
// Only an object of the schema itself (0 or less: the session's current schema); no
// prefix is read and no synonym followed. For name clashes within one schema.
ObjInfo get_schema_obj_info(int db, int schema, const char* name);
// By id: the catalog cache, then the rows.
ObjInfo get_obj_info(int db, int id);
// The id of a schema of the database by name (catalog-case rule), 0 when none.
int get_schema_id(int db, const char* name);
// The target of the synonym that the name denotes as seen from the schema (0 or less:
// the thread's current schema): a private synonym of the schema, else a public one. The
// target name is a new text in curr_mem() and its schema goes to target_schema; null when
// no synonym applies. A private synonym is served from the cache once read; with
// "enable_find_synonym" off only cached synonyms resolve. Reads rows under the
// database's node-local load lock (released on a later command failure when the command
// fails before this call returns). Synonyms are made and dropped by
// schema_objects/synonym.h.
char* get_synonym(int db, int schema, const char* name, int& target_schema);
// Writes VALID of the object's own row (tables, procedures, sequences, views, triggers,
// packages, user-defined types); nothing for other types or a missing row.
void set_obj_valid(int db, int type, int id, bool valid);
// Gives the object a new owner: USER_ID of its SYS_OBJECTS row, of its own row (tables,
// procedures, sequences, views, triggers, packages, user-defined types) and of this
// node's cached copy. Takes no lock and sends no notice; an unknown id changes nothing.
void chg_obj_owner(int db, int id, int new_owner);
