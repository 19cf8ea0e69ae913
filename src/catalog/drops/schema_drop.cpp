// schema_drop.cpp: DROP SCHEMA and the sweeps over the SYS_OBJECTS rows of a user or a
// schema. A sweep reads all its rows before it changes anything, so the drops it makes
// (a table taking its triggers and indexes with it) never disturb the rows it walks.
// Design: catalog/DESIGN-drops.md ("Dropping schemas and users").
#include "catalog/drops/schema_drop.h"

#include <stdint.h>
#include <string.h>

#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/drops/auth_drop.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/drops/obj_drop.h"
#include "catalog/drops/recycle_bin.h"
#include "catalog/drops/table_drop.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "storage/table/table.h"
#include "txn/trans.h"

namespace {

constexpr int OBJ_TYPE_SCHEMA = 4;
constexpr int MODI_DDL_DROP = 10;

// The SYS_OBJECTS rows of a database with col = v (USER_ID or SCHEMA_ID), every row
// read at begin().
struct ObjRows {
    OMVar key;
    CScan scan;
    ObjRows(int db, const char* col, int v) : key(cata_i4_key(v)), scan(db, sys_tables[SYSTAB_OBJECTS], col, &key, false) {}
};

void drop_objs(int db, const char* col, int v) {
    // Every row is read first, so one in use stops the sweep before anything is dropped.
    std::vector<int> ids;
    {
        ObjRows rows(db, col, v);
        if (!rows.scan.begin()) return;
        while (rows.scan.next()) {
            const int id = get_field_i4(&rows.scan, "OBJ_ID");
            if (using_table(db, id))
                om_raise(ERR_LVL_ERROR, ERR_DROP_TABLE_IN_USE, get_field_str(&rows.scan, "OBJ_NAME"));
            ids.push_back(id);
        }
    }
    // drop_obj reads each registry row again: an object an earlier drop took with it
    // (a table's triggers and indexes) is found gone and skipped
    for (int id : ids) drop_obj(db, id);
}

void chg_objs_owner(int db, const char* col, int v, int new_owner) {
    ObjRows rows(db, col, v);
    if (!rows.scan.begin()) return;
    while (rows.scan.next()) chg_obj_owner(db, get_field_i4(&rows.scan, "OBJ_ID"), new_owner);
}

bool holds_objects(int db, int schema) {
    ObjRows rows(db, "SCHEMA_ID", schema);
    return rows.scan.begin();
}

// The session's own current schema, read by the statements still to come in this
// request (the thread's copy) and by the next requests (the session's).
void leave_schema(int db, int schema) {
    Thd* thd = _curr_thd;
    if (!thd) return;
    DBC* s = thd->session;
    if (thd->db_id == db && thd->schema_id == schema)
        thd->schema_id = s && s->db_id == db ? s->login_user_id : thd->user_id;
    if (s && s->db_id == db && s->schema_id == schema) s->schema_id = s->login_user_id;
}

// What a schema drop does when it commits: the schema notice goes out (a node that
// reloaded the schema from its still-visible row before the commit would otherwise keep
// it for good), and this node's sessions standing in the schema go back to their users'
// own. A rolled-back drop has nothing to tell and no session to move. (db, schema id)
// travel in the pointer.
void on_schema_drop_commit(void* data, bool) {
    const uint64_t v = uint64_t(uintptr_t(data));
    const int db = int(uint32_t(v >> 32)), schema = int(uint32_t(v));
    ddl_notify(db, schema, DDL_DROP_SCHEMA, 0, nullptr);
    leave_schema(db, schema);
    schema_session_ops->reset_sessions_schema(db, schema);
}

// Without the session layer (unit tests of the catalog) sessions can be neither walked
// nor counted; the boot installs both.
void no_reset_sessions(int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
int no_session_count(int, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}

void named_drop_schema(int db, const char* name, int cascade) { drop_schema(db, name, cascade); }
void named_drop_user(int db, const char* name, bool keep, int cascade) { sys_drop_user(db, name, keep, cascade != 0); }

}  // namespace

const SchemaSessionOps schema_session_ops_default = {no_reset_sessions, no_session_count};
const SchemaSessionOps* schema_session_ops = &schema_session_ops_default;

void drop_schema(int db, const char* name, int mode) {
    if (!name) name = "";
    const int id = get_schema_id(db, name);
    const int owner = id ? get_schema_owner(db, id) : 0;
    if (id == 0 || !schema_exists(db, id)) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, name);
    if (id == owner && mode != DROP_INTERNAL) om_raise(ERR_LVL_ERROR, ERR_DROP_DEF_SCHEMA, name);
    Thd* thd = _curr_thd;
    if (mode < DROP_INTERNAL) {
        if (!sys_check_auth(db, thd->user_id, id, 0, owner, OBJ_TYPE_SCHEMA, AUTH_OP_DROP))
            om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        // Without CASCADE a schema that still holds objects stays, as every other drop
        // without CASCADE refuses what others depend on.
        if (mode == DROP_PLAIN && holds_objects(db, id)) om_raise(ERR_LVL_ERROR, ERR_DEPEND_SCHEMA, name);
    }
    const int cur_db = thd->db_id > 0 ? thd->db_id : db;
    // read before the row goes: the flag lives in the schema's row and cached record
    const bool logged = ddl_captured(cur_db, id);

    drop_schema_objs(db, id);
    remove_schema(db, id);
    if (logged)
        table_chg_ops->modi_send_ddl(MODI_DDL_DROP, cur_db, thd->schema_id, OBJ_TYPE_SCHEMA, id,
                                     stmt_capture_text(curr_mem()));
}

void remove_schema(int db, int schema_id) {
    char* stored = cache_get_schema_name(db, schema_id);
    if (stored) {
        cache_del_schema(db, stored);
        mc_free(stored);
    } else {
        cache_del_schema(db, schema_id);
    }
    Table* t = sys_tables[SYSTAB_SCHEMAS];
    OMVar k = cata_i4_key(schema_id);
    CScan s(db, t, "SCHEMA_ID", &k, true);
    if (s.begin() && s.next()) s.remove();
    on_trans_commit(on_schema_drop_commit,
                    reinterpret_cast<void*>(uintptr_t(uint64_t(uint32_t(db)) << 32 | uint32_t(schema_id))));
}

void drop_user_objs(int db, int user_id) {
    drop_objs(db, "USER_ID", user_id);
    purge_recycled_tables(db, 0, user_id);
}
void drop_schema_objs(int db, int schema_id) {
    drop_objs(db, "SCHEMA_ID", schema_id);
    purge_recycled_tables(db, schema_id, 0);
}

void chg_user_objs_owner(int db, int old_owner, int new_owner) {
    chg_objs_owner(db, "USER_ID", old_owner, new_owner);
    give_recycled_tables(db, old_owner, new_owner);
}
void chg_schema_objs_owner(int db, int schema_id, int new_owner) {
    chg_objs_owner(db, "SCHEMA_ID", schema_id, new_owner);
}

void on_chg_schema_objs_owner(int db, int schema_id, int new_owner) {
    // Every cached object of the schema has its registry row; walking the cache under
    // its own guard keeps the objects from being closed while their owner changes.
    cache_each_obj(
        db, schema_id, [](OMDBObj* o, void* arg) { o->owner_id = *static_cast<int*>(arg); }, &new_owner);
}

void install_schema_drop_ops() {
    static NamedDropOps drops;
    drops = *named_drop_ops;
    drops.drop_schema = named_drop_schema;
    drops.sys_drop_user = named_drop_user;
    drops.sys_drop_role = sys_drop_role;
    named_drop_ops = &drops;
    static DdlNotifyOps notices;
    notices = *ddl_notify_ops;
    notices.on_chg_schema_objs_owner = on_chg_schema_objs_owner;
    ddl_notify_ops = &notices;
}
