// ddl_drop.cpp: DROP of every object kind (ddl_drop_obj) and ALTER TRIGGER ... ENABLE /
// DISABLE (ddl_enable): each kind runs one drop operation of its catalog inside the DDL
// frame, with its lock, audit registration and the few checks that are the handler's
// own; existence, dependency and most privilege checks are the drop operations' (DESIGN-ddl.md
// "DROP and ENABLE").
#include <string.h>
#include <strings.h>

#include "catalog/drops/auth_drop.h"
#include "catalog/drops/database_drop.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/drops/table_drop.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/security/security.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/drops/index_drop.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "txn/lock/lock.h"

namespace {

constexpr int SYSTEM_DB = 1;
constexpr int MODI_DDL_DROP_DATABASE = 17;  // the change-capture record of a dropped database
constexpr uint64_t DB_INTENT_LOCK = uint64_t(0x2) << 60;  // | db << 32: the statement's IX

// DROP object kinds written by the grammar.
enum DropKind : int {
    DK_DATABASE = 1,
    DK_TABLESPACE = 2,
    DK_SCHEMA = 3,
    DK_TABLE = 4,
    DK_SEQUENCE = 5,
    DK_VIEW = 6,
    DK_PROCEDURE = 7,
    DK_INDEX = 8,
    DK_TRIGGER = 10,
    DK_TYPE = 11,
    DK_USER = 12,
    DK_ROLE = 13,
    DK_DBLINK = 14,
    DK_SYNONYM = 15,
    DK_PUBLIC_SYNONYM = 16,
    DK_MVIEW = 17,
    DK_JOB = 18,
    DK_POLICY = 20,
    DK_PACKAGE = 22,
    DK_CONTEXT = 24,
};

// Object type codes of the audit registration and the handler's privilege checks.
constexpr int OT_DATABASE = 1, OT_SCHEMA = 4, OT_TABLE = 5, OT_PROC = 7, OT_SEQUENCE = 8, OT_VIEW = 9,
              OT_INDEX = 10, OT_TRIGGER = 11, OT_DBLINK = 12, OT_SYNONYM = 15, OT_USER = 16, OT_ROLE = 17,
              OT_PACKAGE = 18, OT_UDT = 19, OT_POLICY = 23;

void audit_drop(int cls, int obj_type, const char* name) { ddl_audit(cls, 0, 0, name, obj_type, DDL_OP_DROP); }

void lock_user_db(int db) {
    if (glock(DDL_LOCK_USER | uint64_t(uint32_t(db)), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
}

// A lock taken with the DDL time-out: not granted in time is 874, never ignored.
void lock_in_time(uint64_t res) {
    if (glock(res, LOCK_X, g_ddl_timeout) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
}

void drop_database_body(DropStmt* s) {
    Thd* thd = _curr_thd;
    if (glock(DDL_LOCK_SEC | SYSTEM_DB, LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
    audit_drop(AUDIT_CLS_DATABASE, OT_DATABASE, s->name);
    // the system database keeps its name whatever the catalog's case setting says
    if (strcasecmp(s->name, "SYSTEM") == 0) om_raise2(ERR_LVL_ERROR, ERR_DROP_SYS_DB);
    if (thd->db_id != SYSTEM_DB) om_raise2(ERR_LVL_ERROR, ERR_NEED_SYS_DB);
    DBInfo info{};
    if (!get_db_info(s->name, info) || info.db_id < 1) om_raise(ERR_LVL_ERROR, ERR_DB_NO_EXIST, s->name);
    int id = info.db_id;
    uint64_t sec = DDL_LOCK_SEC | uint64_t(uint32_t(id)), ddl = DDL_LOCK_DB | uint64_t(uint32_t(id));
    lock_in_time(sec);
    lock_in_time(ddl);
    ddl_check_auth(SYSTEM_DB, 0, 0, 0, OT_DATABASE, DDL_OP_DROP);
    named_drop_ops->set_all_job_disable(id);
    named_drop_ops->set_database_online(s->name, false);
    named_drop_ops->close_all_dbcs(id);
    if (!named_drop_ops->drop_database(id)) om_raise(ERR_LVL_ERROR, ERR_DROP_DB, s->name);
    // The gatherers hear of the drop whatever the database registered (the record is
    // forced), before its change-capture rows go.
    table_chg_ops->modi_send_ddl(MODI_DDL_DROP_DATABASE, id, 0, OT_DATABASE, id, thd->cur_sql ? thd->cur_sql : "");
    named_drop_ops->drop_all_modify_info(id);
    gunlock(ddl, LOCK_X);
    gunlock(sec, LOCK_X);
}

void drop_user_body(DropStmt* s) {
    Thd* thd = _curr_thd;
    lock_user_db(thd->db_id);
    audit_drop(AUDIT_CLS_USER, OT_USER, s->name);
    ddl_check_auth(thd->db_id, 0, 0, 0, OT_USER, DDL_OP_DROP);
    const char* self = thd->session ? thd->session->user_name : "";
    if (ddl_name_eq(s->name, self)) om_raise(ERR_LVL_ERROR, ERR_DROP_SELF, s->name);
    named_drop_ops->sys_drop_user(thd->db_id, s->name, s->keep_table != 0, s->cascade ? 1 : 0);
}

void drop_body(Node* n) {
    DropStmt* s = stmt_cast<DropStmt>(n);
    int db = _curr_thd->db_id;
    int cascade = s->cascade ? 1 : 0;
    const char* name = s->name ? s->name : "";
    switch (s->obj_kind) {
    case DK_DATABASE: drop_database_body(s); return;
    case DK_USER: drop_user_body(s); return;
    case DK_ROLE:
        lock_user_db(db);
        audit_drop(AUDIT_CLS_ROLE, OT_ROLE, name);
        ddl_check_auth(db, 0, 0, 0, OT_ROLE, DDL_OP_DROP);
        named_drop_ops->sys_drop_role(db, name);
        return;
    case DK_TABLE:
        audit_drop(AUDIT_CLS_TABLE, OT_TABLE, name);
        drop_table(db, name, cascade ? DROP_CASCADE : DROP_PLAIN, s->if_exists != 0);
        return;
    case DK_INDEX:
        audit_drop(AUDIT_CLS_INDEX, OT_INDEX, name);
        drop_index(db, name);
        return;
    default: break;
    }
    // the kinds that serialise on the database's DDL lock
    ddl_lock_db(db);
    switch (s->obj_kind) {
    case DK_SCHEMA:
        audit_drop(AUDIT_CLS_SCHEMA, OT_SCHEMA, name);
        named_drop_ops->drop_schema(db, name, cascade);
        return;
    case DK_SEQUENCE:
        audit_drop(AUDIT_CLS_SEQUENCE, OT_SEQUENCE, name);
        named_drop_ops->drop_sequence(db, name, cascade);
        return;
    case DK_VIEW:
    case DK_MVIEW:
        audit_drop(AUDIT_CLS_VIEW, OT_VIEW, name);
        named_drop_ops->drop_view(db, name, cascade);
        return;
    case DK_PROCEDURE:
        audit_drop(AUDIT_CLS_PROC, OT_PROC, name);
        named_drop_ops->drop_procedure(db, name, cascade);
        return;
    case DK_TRIGGER:
        audit_drop(AUDIT_CLS_TRIGGER, OT_TRIGGER, name);
        named_drop_ops->drop_trigger(db, name);
        return;
    case DK_TYPE:
        audit_drop(AUDIT_CLS_UDT, OT_UDT, name);
        named_drop_ops->drop_udt(db, name, cascade);
        return;
    case DK_DBLINK: {
        audit_drop(AUDIT_CLS_DBLINK, OT_DBLINK, name);
        int user = _curr_thd->user_id;
        // either right serves: who may create a link may also remove it
        if (!sys_check_auth(db, user, 0, 0, 0, OT_DBLINK, DDL_OP_CREATE) &&
            !sys_check_auth(db, user, 0, 0, 0, OT_DBLINK, DDL_OP_DROP))
            om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        named_drop_ops->drop_db_link(db, name);
        return;
    }
    case DK_SYNONYM:
    case DK_PUBLIC_SYNONYM:
        audit_drop(AUDIT_CLS_SYNONYM, OT_SYNONYM, name);
        named_drop_ops->drop_synonym(db, name, s->obj_kind == DK_PUBLIC_SYNONYM);
        return;
    case DK_JOB: named_drop_ops->drop_job(db, name); return;
    case DK_POLICY:
        audit_drop(AUDIT_CLS_POLICY, OT_POLICY, name);
        ddl_lock_db(db);
        // the security lock too, which the label statements hold: no user or table is
        // given the policy while it goes
        if (glock(DDL_LOCK_SEC | uint64_t(uint32_t(db)), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
        named_drop_ops->drop_policy(db, name);
        return;
    case DK_PACKAGE:
        audit_drop(AUDIT_CLS_PACKAGE, OT_PACKAGE, name);
        named_drop_ops->drop_package(db, name, cascade);
        return;
    default: return;
    }
}

bool runs_frame(int kind) {
    switch (kind) {
    case DK_DATABASE:
    case DK_SCHEMA:
    case DK_TABLE:
    case DK_SEQUENCE:
    case DK_VIEW:
    case DK_PROCEDURE:
    case DK_INDEX:
    case DK_TRIGGER:
    case DK_TYPE:
    case DK_USER:
    case DK_ROLE:
    case DK_DBLINK:
    case DK_SYNONYM:
    case DK_PUBLIC_SYNONYM:
    case DK_MVIEW:
    case DK_JOB:
    case DK_POLICY:
    case DK_PACKAGE: return true;
    default: return false;
    }
}

void enable_body(Node* n) {
    EnableStmt* s = stmt_cast<EnableStmt>(n);
    Thd* thd = _curr_thd;
    if (s->obj_kind == 11) named_drop_ops->enable_trigger(thd->db_id, s->name ? s->name : "", s->enable != 0);
    // the trigger's catalog may record an error instead of raising it
    if (thd->err_level > 1) om_raise0();
}

}  // namespace

void ddl_drop_obj(Node* n) {
    DropStmt* s = stmt_cast<DropStmt>(n);
    // A tablespace or a context has no drop operation: refused, never reported as dropped.
    if (s->obj_kind == DK_TABLESPACE || s->obj_kind == DK_CONTEXT) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (runs_frame(s->obj_kind)) ddl_run(drop_body, n);
    Thd* thd = _curr_thd;
    unlock(DB_INTENT_LOCK | uint64_t(uint32_t(thd->db_id)) << 32, LOCK_IX);
    ddl_reg_command();
}

void ddl_enable(Node* n) {
    Thd* thd = _curr_thd;
    if (thd->err_level > 1) clear_error_slot();
    ddl_run(enable_body, n);
}
