// schemas.cpp: schema names split, change capture of a schema's statements, a
// database's schema rows dropped, and the schema CREATE TABLE makes (the rows and cached
// records themselves: registry/schema_rows.cpp).
#include "catalog/schema_objects/schemas.h"

#include <stdint.h>
#include <string.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/ids.h"
#include "catalog/registry/registry.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "types/seams/catalog_lookups.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

// Fits create_schema to the three-argument hook in table_chg_ops, fixing the remaining arguments
// to the same values cmd_create_sequence passes.
int create_schema_for_table(int db, const char* name, int user) { return create_schema(db, name, user, true, false, nullptr); }

}  // namespace

void install_schema_ops() {
    static TableChgOps ops;
    // Copies the whole current table first, so the other hooks keep their targets; ops is static
    // because table_chg_ops still points at it after the return.
    ops = *table_chg_ops;
    ops.create_schema = create_schema_for_table;
    table_chg_ops = &ops;
}

bool ddl_captured(int db, int schema) {
    DBInfo d{};
    // A database registered for capture decides the answer for all its schemas, so the schema's
    // record is loaded only when this test fails.
    if (get_db_info(db, d) && d.reg_modify) return true;
    get_schema_owner(db, schema);  // loads the schema's record with its flag
    return cache_get_schema_reg_modify(db, schema);
}

SchemaName split_schema_name(int db, const char* text, int default_schema, bool unknown_raises) {
    SchemaName r{default_schema, text, false};
    const char* dot = strchr(text, '.');
    if (!dot) return r;
    char* copy = mc_strdup(curr_mem(), text);
    // Same offset in the copy: for "sales.orders" the dot is at 5, so copy becomes "sales" and d +
    // 1 is "orders".
    char* d = copy + (dot - text);
    *d = '\0';
    if (strchr(d + 1, '.')) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, copy);
    int id = get_schema_id(db, copy);
    if (id < 1) {
        if (unknown_raises) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, copy);
        id = 0;
    }
    r.schema = id;
    r.name = d + 1;
    r.prefixed = true;
    return r;
}

void drop_all_schemas(int db) {
    // With neither index nor key the scan covers all the database's schema rows; the final true
    // opens it for update, since each row is removed.
    CScan s(db, sys_tables[SYSTAB_SCHEMAS], nullptr, nullptr, true);
    if (!s.begin()) return;
    while (s.next()) s.remove();
}
