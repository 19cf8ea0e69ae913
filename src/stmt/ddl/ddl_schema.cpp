// ddl_schema.cpp: CREATE SCHEMA and ALTER SCHEMA (RENAME TO, OWNER TO). Schema and user
// names share one name space, so both kinds of row are looked at before a name is taken;
// a changed schema's cached record is rebuilt from its row at once and dropped again by a
// rollback. Design: stmt/ddl/DESIGN-ddl.md ("Schemas, comments, directories and synonyms").
#include <string.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/drops/schema_drop.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/auth_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

constexpr int OT_SCHEMA = 4;
constexpr int MODI_DDL_CREATE = 8, MODI_DDL_ALTER = 9;

// A SYS_USERS row (user or role) of that name in the database.
bool user_row_exists(int db, const char* name) {
    OMVar k{};
    var_set_bytes(&k, name, uint32_t(strlen(name)));
    CScan s(db, sys_tables[SYSTAB_USERS], "USER_NAME", &k, false);
    var_clear(&k);
    return s.begin() && s.next();
}

void refuse_taken_name(int db, const char* name) {
    if (get_schema_id(db, name) > 0 || user_row_exists(db, name)) om_raise2(ERR_LVL_ERROR, ERR_USER_OR_SCHEMA_EXISTS);
}

void send_capture(int kind, int db, int schema_id) {
    if (!ddl_captured(db, 0)) return;
    Thd* thd = _curr_thd;
    table_chg_ops->modi_send_ddl(kind, db, 0, OT_SCHEMA, schema_id, thd->cur_sql ? thd->cur_sql : "");
}

void cre_schema_body(Node* n) {
    auto* s = stmt_cast<CreateSchemaStmt>(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    ddl_audit(AUDIT_CLS_SCHEMA, 0, 0, s->name, OT_SCHEMA, DDL_OP_CREATE);
    int owner = thd->user_id;
    if (s->owner) {
        owner = get_user_id(db, s->owner);
        if (owner <= 0) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, s->owner);
    }
    ddl_check_auth(db, 0, 0, 0, OT_SCHEMA, DDL_OP_CREATE);
    refuse_taken_name(db, s->name);
    const int id = create_schema(db, s->name, owner, false, false, nullptr);
    send_capture(MODI_DDL_CREATE, db, id);
}

// The cached record follows the changed row now; a rollback drops it again.
void refresh_cached_schema(int db, int id, const char* old_name) {
    on_trans_abort(undo_alt_cache_sche_name, schema_undo_data(db, id));
    cache_del_schema(db, old_name);
    load_schema(db, nullptr, id);
}

void alter_schema_body(Node* n) {
    auto* s = stmt_cast<AlterSchemaStmt>(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    ddl_audit(AUDIT_CLS_SCHEMA, 0, 0, s->name, OT_SCHEMA, DDL_OP_ALTER);
    ddl_lock_db(db);
    const int id = get_schema_id(db, s->name);
    if (id <= 0) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, s->name);
    if (glock(DDL_LOCK_OBJ | uint64_t(uint32_t(db)) << 32 | uint32_t(id), LOCK_X, -1) == 0)
        om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
    const int owner = get_schema_owner(db, id);
    if (s->new_name) {
        refuse_taken_name(db, s->new_name);
        ddl_check_auth(db, 0, id, owner, OT_SCHEMA, DDL_OP_ALTER);
        if (id == owner) om_raise2(ERR_LVL_ERROR, ERR_DEFAULT_SCHEMA_RENAME);
        alter_schema_name(db, id, s->new_name);
        refresh_cached_schema(db, id, s->name);
        ddl_notify(db, id, DDL_ALTER_SCHEMA, 0, nullptr);
        return;
    }
    ddl_check_auth(db, 0, id, owner, OT_SCHEMA, DDL_OP_ALTER);
    const int new_owner = s->new_owner ? get_user_id(db, s->new_owner) : 0;
    if (new_owner < 1) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, s->new_owner ? s->new_owner : "");
    set_schema_owner(db, id, new_owner);
    chg_schema_objs_owner(db, id, new_owner);
    refresh_cached_schema(db, id, s->name);
    ddl_notify(db, id, DDL_ALTER_SCHEMA, new_owner, nullptr);
}

}  // namespace

void ddl_cre_schema(Node* stmt) { ddl_run(cre_schema_body, stmt); }

void ddl_alter_schema(Node* stmt) {
    ddl_run(alter_schema_body, stmt);
    // Written after the statement's commit (and the user's new transaction), so only a
    // change that took place is captured.
    auto* s = stmt_cast<AlterSchemaStmt>(stmt);
    const int db = _curr_thd->db_id;
    const int id = get_schema_id(db, s->new_name ? s->new_name : s->name);
    if (id > 0) send_capture(MODI_DDL_ALTER, db, id);
}
