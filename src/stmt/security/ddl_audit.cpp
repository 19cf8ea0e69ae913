// ddl_audit.cpp: AUDIT and NOAUDIT (the audit rules of the current database, through the
// audit catalog) and DROP SESSION, each in the DDL frame. AUDIT and NOAUDIT hold the
// database's security lock to the end of their transaction; every user named is checked
// before any rule changes. Design: stmt/security/DESIGN-security.md ("Audit rules and sessions").
#include <stdio.h>
#include <string.h>

#include <vector>

#include "catalog/audit/audit.h"
#include "catalog/security/auth_cache.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/security/ddl_auth.h"
#include "stmt/dispatch/stmt_services.h"
#include "txn/lock/lock.h"

namespace {

constexpr int AUDIT_CLS_AUDIT = 14, AUDIT_CLS_NOAUDIT = 15;
constexpr int OT_AUDIT = 26;
constexpr int MODI_DDL_AUDIT = 15;  // the change-capture kind of an audit rule change
constexpr int SYSTEM_DB = 1;
// Database-wide ALL: every action but LOGIN (bit 1) and DATABASE (bit 2).
constexpr uint32_t AUDIT_ALL_DB = ~uint32_t(0x6);

// The actions a rule on one object may name, and what ALL means there.
uint32_t object_actions(int obj_type) {
    switch (obj_type) {
    case 5:  // table
    case 9:  // view
        return 0xf0000;
    case 8: return 0xa0000;  // sequence: UPDATE (NEXTVAL), SELECT
    case 7:                  // procedure or function
    case 18:                 // package
    case 19:                 // user-defined type
        return 0x200000;
    default: return 0;
    }
}

// The ids of the users the statement names, all checked before anything changes; one 0
// (every user) when it names none.
std::vector<int> user_ids(int db, List* names, bool noaudit) {
    std::vector<int> ids;
    foreach (c, names) {
        const char* name = static_cast<const char*>(lfirst(c));
        int id = name ? get_user_id(db, name) : 0;
        if (id < 1) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, name ? name : "");
        // Nobody lifts the auditing of their own statements.
        if (noaudit && id == _curr_thd->user_id) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        ids.push_back(id);
    }
    if (ids.empty()) ids.push_back(0);
    return ids;
}

// The object of a scope-2 statement: "name" in the current schema or "schema.name".
ObjInfo audited_object(int db, const char* text) {
    if (!text) om_raise(ERR_LVL_ERROR, ERR_OBJECT_NOT_FOUND, "");
    SchemaName n = split_schema_name(db, text, 0);
    ObjInfo o = get_obj_info(db, n.schema, n.name);
    if (o.type == 0) om_raise(ERR_LVL_ERROR, ERR_OBJECT_NOT_FOUND, text);
    return o;
}

void audit_body(Node* node) {
    auto* s = stmt_cast<AuditStmt>(node);
    Thd* thd = _curr_thd;
    const bool noaudit = s->action == 2;
    ddl_audit(noaudit ? AUDIT_CLS_NOAUDIT : AUDIT_CLS_AUDIT, 0, 0, nullptr, OT_AUDIT, DDL_OP_AUDIT);
    const int db = thd->db_id;
    ddl_check_auth(db, 0, 0, 0, 0, DDL_OP_AUDIT);
    // Held to the end of the transaction: no other writer of the rules sees them half
    // changed, nor changes them before this statement commits or rolls back.
    if (glock(DDL_LOCK_SEC | uint64_t(uint32_t(db)), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
    int object = 0;
    uint32_t actions = uint32_t(s->items);
    if (s->scope == 2) {
        ObjInfo o = audited_object(db, s->object);
        const uint32_t allowed = object_actions(o.type);
        if (allowed == 0) om_raise2(ERR_LVL_ERROR, ERR_AUDIT_OBJECT_KIND);
        if (s->items == -1) actions = allowed;
        else if (actions & ~allowed) om_raise2(ERR_LVL_ERROR, ERR_AUDIT_OBJECT_KIND);
        object = o.obj_id;
    } else if (s->items == -1) {
        actions = AUDIT_ALL_DB;
    }
    std::vector<int> users = user_ids(db, s->users, noaudit);
    const short condition = short(s->when >= 1 && s->when <= 3 ? s->when : 3);
    for (int user : users) {
        if (noaudit) drop_audit(db, user, object, actions, condition);
        else create_audit(db, user, object, actions, condition);
    }
    if (ddl_captured(db, thd->user_id))
        table_chg_ops->modi_send_ddl(MODI_DDL_AUDIT, db, thd->user_id, OT_AUDIT, 0, thd->cur_sql ? thd->cur_sql : "");
}

void kill_session_body(Node* node) {
    auto* s = stmt_cast<DropSessionStmt>(node);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    ddl_check_auth(db, 0, 0, 0, 0, AUTH_OP_KILL_SESSION);
    const uint32_t id = uint32_t(s->session_id);
    // The caller's own session is left alone, without an error.
    if (thd->session && uint32_t(thd->session->session_id) == id) return;
    const int target_db = stmt_service_ops->session_db(id);
    if (target_db < 0) return;  // no such session: nothing to close
    // A session of another database is closed only by an administrator of the system
    // database, not by one of the caller's own database.
    if (target_db != db && !sys_check_auth(SYSTEM_DB, thd->user_id, 0, 0, 0, 0, AUTH_OP_KILL_SESSION))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    stmt_service_ops->close_session(id);
}

}  // namespace

void ddl_audit(Node* stmt) { ddl_run(audit_body, stmt); }

void ddl_kill_session(Node* stmt) { ddl_run(kill_session_body, stmt); }

// ABORT SESSION is not supported; the refusal names the form that ends a session.
void ddl_abort_session(Node* stmt) {
    Thd* thd = _curr_thd;
    set_error(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    size_t used = strlen(thd->err_text);
    snprintf(thd->err_text + used, sizeof thd->err_text - used, ": ABORT SESSION, 请使用DROP SESSION %d [IMMEDIATE]",
             int(stmt_cast<AbortSessionStmt>(stmt)->session_id));
    om_raise0();
}
