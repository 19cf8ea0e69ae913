// ddl_frame.cpp: the DDL frame (ddl_run) and the common steps of the DDL handlers. The
// order of the frame's steps is what callers rely on: nothing is committed before the
// trigger check, the user's work is committed before the statement's transaction begins,
// and queued store drops happen only after the statement's commit (DESIGN-ddl.md "DDL frame").
#include <string.h>
#include <strings.h>

#include "catalog/audit/audit.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "nodes/nodes.h"
#include "stmt/ddl/ddl.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/seams/catalog_lookups.h"  // get_user_name

namespace {

constexpr int DDL_WAIT_MAX_MS = 300000;
constexpr int SYS_STATE_RUNNING = 1;

void no_reg_command(DBC*, const char*, int) {
    // The command log is the request handler's, which the boot installs; without it (unit
    // tests of the statements) logging is refused
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
// The audit rules are the security catalog's.
int rule_of(int db, int user, int obj_id, int cls) { return find_audit_def(db, user, obj_id, cls); }

// The user's transaction as the statement found it.
struct UserTrans {
    bool open;
    bool read_only;  // deferred begin: lock and begin record wait for the first write
    bool implicit;   // begun by a command, not by BEGIN
};

// A transaction the user opened with BEGIN stays one: were it marked implicit, the next
// command's end would commit it under auto-commit, and an error would abort it.
void rebegin_user(const UserTrans& u) {
    if (!u.open) return;
    begin_trans(u.read_only, false);
    if (TransCtl* t = _curr_thd->trans) t->implicit = u.implicit;
}

}  // namespace

const DdlServiceOps ddl_service_ops_default = {no_reg_command, rule_of, audit_reg};
const DdlServiceOps* ddl_service_ops = &ddl_service_ops_default;

void ddl_run(DdlBody body, Node* stmt) {
    Thd* thd = _curr_thd;
    // a trigger's body runs inside the statement that fired it
    if (thd->trig_depth > 0) om_raise2(ERR_LVL_ERROR, ERR_TRIG_NO_DDL);
    thd->err_level = 0;
    thd->err_no = 0;
    UserTrans user{false, false, true};
    if (TransCtl* t = thd->trans) {
        user.open = t->active != 0;
        user.read_only = t->defer_begin != 0;
        user.implicit = t->implicit != 0;
    }
    commit_trans(thd->trans);
    begin_trans(false, false);
    // The store records the statement writes through (each change covered by its redo
    // item) are written once per block at its end, before the commit, instead of one
    // synchronous write per change.
    buff_wt_group_begin();
    bool group_open = true;
    try {
        body(stmt);
        group_open = false;
        buff_wt_group_end();
        commit_trans(thd->trans);
    } catch (OMEx& e) {
        int level = e.level, number = e.number;
        // Ending a transaction a failing handler already rolled back can clear the
        // thread's error slot; the client is owed the message of the error it gets.
        ErrSlot err;
        err.save(thd);
        if (group_open) buff_wt_group_end();  // the rollback's own write-throughs go at once
        // The rollback keeps every store the statement released, and queues the chains
        // it made, which go now: a failed statement leaves no store behind.
        forget_delay_gstores();
        rollback_trans(thd->trans);
        commit_trans(thd->trans);
        drop_delay_gstores();
        rebegin_user(user);
        if (err.number == number) err.restore(thd);
        throw_ex(level, number);
    }
    drop_delay_gstores();
    rebegin_user(user);
}

DdlName ddl_resolve_name(const char* name) {
    Thd* thd = _curr_thd;
    DdlName r{nullptr, thd->schema_id, nullptr};
    char* buf = mc_strdup(curr_mem(), name ? name : "");
    char* dots[3];
    int n = 0;
    for (char* p = buf; *p; ++p) {
        if (*p != '.') continue;
        if (n == 3) break;
        dots[n++] = p;
    }
    if (n == 3) {
        *dots[0] = '\0';
        om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, buf);
    }
    if (n == 0) {
        r.obj_name = buf;
        return r;
    }
    for (int i = 0; i < n; ++i) *dots[i] = '\0';
    // one '.': schema.object; two: the first part is not looked at
    r.schema_name = n == 1 ? buf : dots[0] + 1;
    r.obj_name = dots[n - 1] + 1;
    int id = get_schema_id(thd->db_id, r.schema_name);
    if (id <= 0) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, r.schema_name);
    r.schema_id = id;
    return r;
}

int ddl_wait_ms(int wait) {
    if (wait >= 1) return wait > DDL_WAIT_MAX_MS ? DDL_WAIT_MAX_MS : wait;
    return g_ddl_timeout;
}

void ddl_lock_db(int db) {
    if (glock(DDL_LOCK_DB | uint64_t(uint32_t(db)), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
}

void ddl_check_auth(int db, int obj, int schema, int owner, int obj_type, int op) {
    if (!sys_check_auth(db, _curr_thd->user_id, obj, schema, owner, obj_type, op))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

void ddl_audit(int cls, int schema, int obj, const char* name, int obj_type, int op) {
    if (!g_enable_audit) return;
    Thd* thd = _curr_thd;
    // procedural code audits its own statements; restore and roll-forward replay theirs
    if (thd->compiler || sys_state != SYS_STATE_RUNNING) return;
    int rule = ddl_service_ops->find_audit_def(thd->db_id, thd->user_id, 0, cls);
    if (rule) ddl_service_ops->audit_reg(cls, thd->db_id, schema, obj, name, obj_type, op, rule);
}

void ddl_make_missing_schema(int db, const DdlName& name) {
    if (schema_exists(db, name.schema_id)) return;
    Thd* thd = _curr_thd;
    const char* schema_name = name.schema_name;
    if (!schema_name && name.schema_id == thd->user_id && thd->session) schema_name = thd->session->user_name;
    if (!schema_name) schema_name = get_user_name(db, name.schema_id);
    if (!schema_name || !*schema_name) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, "");
    create_schema(db, schema_name, name.schema_id, true, false, nullptr);
}

bool ddl_name_eq(const char* a, const char* b) {
    if (!a || !b) return a == b;
    return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

void ddl_reg_command() {
    if (!g_reg_ddl) return;
    Thd* thd = _curr_thd;
    const char* sql = thd->cur_sql ? thd->cur_sql : "";
    ddl_service_ops->reg_command(thd->session, sql, int(strlen(sql)));
}

