// sysdb.cpp: the system database: the fixed stores of the stored system tables and their
// system indexes, opening the tables, and the creation of database 1 ("SYSTEM") in one
// transaction at the first start.
#include <stdio.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/catalog_init.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/security/security.h"
#include "catalog/systables/script.h"
#include "catalog/systables/sys_tables.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/settings.h"
#include "core/console/xmsg.h"
#include "storage/gstore/gstore.h"
#include "storage/file/ctl_file.h"
#include "storage/table/table.h"
#include "txn/trans.h"

namespace {

constexpr int SYSTEM_DB = 1;
constexpr int SYSTEM_OWNER = 1;  // SYSDBA
constexpr int SYS_LOB_STORE_KIND = 2;  // a chain of LOB lets

// Gives every fixed store its copies and key; a store already in use is left as it is,
// so a creation cut short is completed by the next start.
void init_sys_stores() {
    const int copies = g_def_copy_num < 1 ? 1 : g_def_copy_num;
    for (const SysTabDef& d : sys_tables_defs) {
        if (!d.name) continue;
        uint64_t key = uint64_t(SYSTEM_DB) << 32 | uint32_t(d.id);
        init_gstore(key, sys_table_store(d), copies, 0);
        for (int i = 0; i < d.idx_num; i++) init_gstore(key, sys_index_store(d.idxs[i]), copies, 0);
    }
    // The LOB chain belongs to the system database as a whole; an instance made before it
    // existed gets it at its next start.
    init_gstore(uint64_t(SYSTEM_DB) << 32, sys_lob_store(), copies, SYS_LOB_STORE_KIND);
}

void create_system_database() {
    printf("%s\r\n", get_xmsg("Create system database..."));
    fflush(stdout);
    DBLimits none{};
    reg_database(SYSTEM_DB, "SYSTEM", SYSTEM_OWNER, g_client_encoding, "DEFAULT", nullptr, none, 0);
    (void)SV_FAULT_POINT("catalog.sysdb.create");
    if (g_ctl_var.next_db_id < SYSTEM_DB + 1) {
        g_ctl_var.next_db_id = SYSTEM_DB + 1;
        save_ctl();
    }
    // The built-in users and roles with their schemas, grants and memberships.
    init_sys_auths(SYSTEM_DB, "SYSDBA");
    open_system_views();
    run_init_script();
}

}  // namespace

void open_system_tables() {
    for (int i = 0; i < SYS_STORED_NUM; i++)
        if (sys_tables_defs[i].name && !sys_tables[i]) {
            sys_tables[i] = open_sys_table(sys_tables_defs[i]);
            // Published like any table, so name and id lookups find them in the cache.
            cache_add_obj(SYSTEM_DB, 1, sys_tables[i]->hdr.name, &sys_tables[i]->hdr);
        }
    for (int i = 0; i < sys_vtab_num; i++)
        if (!sys_vtables[i]) {
            sys_vtables[i] = open_sys_vtable(sys_vtab_defs[i]);
            cache_add_obj(SYSTEM_DB, 1, sys_vtables[i]->hdr.name, &sys_vtables[i]->hdr);
        }
}

void init_system_database() {
    begin_trans(false, false);
    try {
        init_sys_stores();
        open_system_tables();
        if (!database_exists(SYSTEM_DB)) create_system_database();
        else open_system_views();
        commit_trans(nullptr);
    } catch (...) {
        abort_trans(nullptr);
        throw;
    }
}
