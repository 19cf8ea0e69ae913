// drop_ops.h: the drop operations of the object catalogs. The drops (catalog/drops/) sit
// above the catalogs they reach, but the catalogs install their own operations at start,
// so the table lives here, below them all (TableDropOps: table_drop_ops.h). What DROP
// and ALTER TRIGGER reach (schemas, sequences, views, routines, packages, types, triggers,
// synonyms, jobs, policies, users, roles, database links, databases) and the steps of a
// database's drop; each owner installs its operation at start (jobs are pl's, database
// links net's; sequences and label policies are there from the start); before that a
// default refuses with ERR_NO_SUPPORT, so nothing reports a drop that did not happen.
#pragma once

struct NamedDropOps {
    // name as written (one to three parts); cascade 1: dependants go too, 0: refused
    void (*drop_schema)(int db, const char* name, int cascade);
    void (*drop_sequence)(int db, const char* name, int cascade);
    void (*drop_view)(int db, const char* name, int cascade);
    void (*drop_procedure)(int db, const char* name, int cascade);
    void (*drop_package)(int db, const char* name, int cascade);
    void (*drop_udt)(int db, const char* name, int cascade);
    void (*drop_trigger)(int db, const char* name);
    void (*drop_synonym)(int db, const char* name, bool is_public);
    void (*drop_job)(int db, const char* name);
    void (*drop_policy)(int db, const char* name);
    void (*sys_drop_user)(int db, const char* name, bool keep, int cascade);
    void (*sys_drop_role)(int db, const char* name);
    void (*drop_db_link)(int db, const char* name);
    // The steps of DROP DATABASE on the database of that id: its jobs stopped, the
    // database offline, its sessions closed, the drop (false: failed), its change-capture
    // rows removed.
    void (*set_all_job_disable)(int db);
    void (*set_database_online)(const char* name, bool online);
    void (*close_all_dbcs)(int db);
    bool (*drop_database)(int db);
    void (*drop_all_modify_info)(int db);
    // ALTER TRIGGER name ENABLE / DISABLE.
    void (*enable_trigger)(int db, const char* name, bool enable);
};
extern const NamedDropOps* named_drop_ops;
extern const NamedDropOps named_drop_ops_default;
