// schema_drop.h: dropping a schema, and the sweeps over every object of a user or of a
// schema that drop them or give them a new owner (DROP SCHEMA, DROP USER, ALTER SCHEMA's
// owner change). Each object goes through its kind's own drop (drop_obj). Design:
// catalog/DESIGN-drops.md ("Dropping schemas and users").
#pragma once

// Drops the schema of that name with every object it holds, in the caller's
// transaction. Modes as table_drop.h's: DROP SCHEMA passes 1 (DROP_CASCADE) with
// CASCADE, else 0 (DROP_PLAIN); 2 (DROP_INTERNAL) is the server's own drop, without the
// default-schema, privilege and contents checks. Errors, all before any change: ERR_SCHEMA_NOT_EXIST no such schema,
// ERR_DROP_DEF_SCHEMA a user's default schema (not in mode 2), ERR_NO_AUTH without the DROP right on it (modes 0 and
// 1), ERR_DEPEND_SCHEMA a schema that still holds objects (mode 0), ERR_DROP_TABLE_IN_USE one of its tables in use by
// this transaction; then those of the object drops. The other nodes drop their cached
// record when the transaction commits, when too the sessions of this node standing in
// the schema go back to their user's default schema (a rollback moves none).
void drop_schema(int db, const char* name, int mode);

// Removes an emptied schema: its cached record, its SYS_SCHEMAS row; at commit notice 9,
// and the sessions of this node standing in it sent back to their logged-in user's
// default schema. Its objects are the caller's (drop_schema_objs first).
void remove_schema(int db, int schema_id);

// Drop every object owned by a user, or held in a schema, through drop_obj in the order
// the rows are read (all read before the first drop). ERR_DROP_TABLE_IN_USE before anything is dropped
// when the current transaction uses one of them; kinds drop_obj leaves alone (indexes,
// synonyms, jobs, domains) stay.
void drop_user_objs(int db, int user_id);
void drop_schema_objs(int db, int schema_id);
// Give every object of a user, or of a schema, a new owner (chg_obj_owner, registry.h):
// no lock, no notice.
void chg_user_objs_owner(int db, int old_owner, int new_owner);
void chg_schema_objs_owner(int db, int schema_id, int new_owner);
// The other nodes' form (notice 8 with a new owner): the cached objects of the schema
// take the new owner; no row is written.
void on_chg_schema_objs_owner(int db, int schema_id, int new_owner);

// What the drops need of the sessions, which live above the catalog; the boot installs
// the session layer's table. Defaults refuse with ERR_NO_SUPPORT; tests install fakes.
struct SchemaSessionOps {
    // Sessions of this node in database db whose current schema is schema go back to
    // their logged-in user's default schema.
    void (*reset_sessions_schema)(int db, int schema);
    // Open sessions of the user in database db, on every node.
    int (*count_active_sessions)(int db, int user);
};
extern const SchemaSessionOps schema_session_ops_default;
extern const SchemaSessionOps* schema_session_ops;

// Points DROP SCHEMA, DROP USER and DROP ROLE (named_drop_ops) and the owner-change notice
// (ddl_notify_ops) at the catalog's routines; run at start.
void install_schema_drop_ops();
