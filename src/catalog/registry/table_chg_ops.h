// table_chg_ops.h: what the changes of a table's catalog rows and of users ask of the
// catalogs above them: a schema made, grants moved to a new owner, a statement sent to
// the modify log, a serial column's sequence dropped. Below both callers, so that
// security and the table rows reach them without reaching up.
#pragma once

// Services of other catalogs and of change capture that an owner change and a column
// change reach (the table rows' changes, table_ddl/table_rows_chg.h, and the security
// catalog's user statements). The defaults refuse with ERR_NO_SUPPORT, so nothing pretends to have
// happened, but for the serial column's sequence, which the sequence catalog drops; the
// default table is filled at the catalog's top level (table_ops_defaults.cpp). Their
// owners install the real table at start; tests install fakes.
struct TableChgOps {
    // Creates the schema of that name owned by user and returns its id.
    int (*create_schema)(int db, const char* name, int user);
    // Moves the grants on an object to its new owner.
    void (*acl_chg_obj_owner)(int db, int old_owner, int new_owner, int obj_id, int obj_type);
    // Sends a DDL statement of a logged table to the modify log.
    void (*modi_send_ddl)(int kind, int db, int schema, int obj_type, int obj_id, const char* sql);
    // Drops the sequence of a serial column.
    void (*drop_serial)(int db, int seq_id);
};
extern const TableChgOps table_chg_ops_default;
extern const TableChgOps* table_chg_ops;
