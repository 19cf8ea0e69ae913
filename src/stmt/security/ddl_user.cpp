// ddl_user.cpp: CREATE USER, ALTER USER, CREATE ROLE and GRANT / REVOKE ROLE. Each checks
// what the statement says (built-in roles and the separation of the administrator,
// security and audit duties, quotas, allowed addresses, validity, encryptor) before the
// privilege check, then hands the work to the security catalog inside the DDL frame.
// Design: stmt/security/DESIGN-security.md ("Users and grants").
#include <string.h>
#include <strings.h>

#include "catalog/security/auth_cache.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "crypto/encryptor.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/security/ddl_auth.h"
#include "types/datetime/dt_format.h"

namespace {

constexpr int OT_USER = 16, OT_ROLE = 17;
constexpr int DT_FRAC_DIGITS = 6;

const char* const ROLE_ADMIN = "DB_ADMIN";
const char* const ROLE_POLICY_ADMIN = "DB_POLICY_ADMIN";
const char* const ROLE_POLICY_OPER = "DB_POLICY_OPER";
const char* const ROLE_AUDIT_ADMIN = "DB_AUDIT_ADMIN";
const char* const ROLE_AUDIT_OPER = "DB_AUDIT_OPER";

// A valid-until text read with the session's datetime format; 0 when none.
int64_t until_time(const char* text) {
    if (text == nullptr) return 0;
    DBC* dbc = _curr_thd->session;
    const char* fmt = dbc && dbc->time_format[0] ? dbc->time_format : nullptr;
    int64_t t = str2dt(text, fmt, DT_FRAC_DIGITS);
    if (t == -1) om_raise2(ERR_LVL_ERROR, ERR_BAD_TIME_CONST);
    return t;
}

// The default roles of CREATE USER: the two administrator roles are never handed out by
// statement, each duty role only by its own administrator, and one user holds at most
// one duty. Built-in names match in any case, whatever the catalog-case setting; other
// names are the catalog's to resolve.
void check_default_roles(List* roles) {
    int user = _curr_thd->user_id;
    int duties = 0;
    foreach (c, roles) {
        const char* r = static_cast<const char*>(lfirst(c));
        if (strcasecmp(r, ROLE_AUDIT_ADMIN) == 0 || strcasecmp(r, ROLE_POLICY_ADMIN) == 0)
            om_raise(ERR_LVL_ERROR, ERR_SYS_ROLE_NOT_GRANTABLE, r);
        if (strcasecmp(r, ROLE_POLICY_OPER) == 0) {
            if (user != SYS_USER_SYSSSO) om_raise2(ERR_LVL_ERROR, ERR_SSO_ROLE_BY_SSO_ONLY);
        } else if (strcasecmp(r, ROLE_AUDIT_OPER) == 0) {
            if (user != SYS_USER_SYSAUDITOR) om_raise2(ERR_LVL_ERROR, ERR_AUDIT_ROLE_BY_AUDITOR);
        } else if (strcasecmp(r, ROLE_ADMIN) == 0) {
            if (user != SYS_USER_SYSDBA) om_raise2(ERR_LVL_ERROR, ERR_ADMIN_ROLE_BY_DBO_ONLY);
        } else {
            continue;
        }
        duties++;
    }
    if (duties > 1) om_raise2(ERR_LVL_ERROR, ERR_ADMIN_ROLES_EXCLUSIVE);
}

void check_trust_ip(char* text) {
    if (text && !check_ipstr_format(text)) om_raise2(ERR_LVL_ERROR, ERR_BAD_TRUST_IP);
}

void cre_user_body(Node* n) {
    CreateUserStmt* s = stmt_cast<CreateUserStmt>(n);
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    ddl_audit(AUDIT_CLS_USER, 0, 0, s->name, OT_USER, DDL_OP_CREATE);
    if (s->password == nullptr) om_raise2(ERR_LVL_ERROR, ERR_PASSWORD_MISSING);
    int encryptor = 0;
    if (s->encrypt_by) {
        encryptor = get_encryptor_id(s->encrypt_by, int(strlen(s->encrypt_by)));
        if (encryptor == 0) om_raise(ERR_LVL_ERROR, ERR_ENCRYPTOR_NOT_FOUND, s->encrypt_by);
    }
    check_default_roles(s->default_roles);
    QuotaCtl quota;
    fill_user_quota(&quota, s->quotas, -1);
    check_trust_ip(s->trust_ip);
    int64_t until = until_time(s->valid_until);
    ddl_check_auth(db, 0, 0, 0, OT_USER, DDL_OP_CREATE);
    ddl_lock_db(db);
    int id = sys_create_user(db, s->name, s->login_alias, s->password, s->priority, true, s->default_roles, false, 0,
                             until, s->lock > 0, s->expire != 0, s->trust_ip, &quota, encryptor);
    // every user owns a schema of its own name, whose id is the user's
    create_schema(db, s->name, id, true, false, nullptr);
}

// Only the password: what a user without the right may change of its own account.
bool only_password(const AlterUserStmt* s) {
    return s->password && !s->new_name && !s->login_alias && !s->valid_until && !s->trust_ip && !s->quotas &&
           s->priority == 0 && s->lock == 0 && !s->expire;
}

void alt_user_body(Node* n) {
    AlterUserStmt* s = stmt_cast<AlterUserStmt>(n);
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    int64_t until = until_time(s->valid_until);
    QuotaCtl quota;
    fill_user_quota(&quota, s->quotas, -2);
    ddl_audit(AUDIT_CLS_USER, 0, 0, s->name, OT_USER, DDL_OP_ALTER);
    // A user may change its own password without the right to alter users; everything
    // else of an account (name, validity, lock, quotas, addresses) needs the right, or a
    // user could lift its own restrictions.
    bool self = thd->session && ddl_name_eq(thd->session->user_name, s->name);
    if (!sys_check_auth(db, thd->user_id, 0, 0, 0, OT_USER, DDL_OP_ALTER) && !(self && only_password(s)))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    check_trust_ip(s->trust_ip);
    ddl_lock_db(db);
    sys_alter_user(db, s->name, s->new_name, s->login_alias, s->password, 0, until, s->priority, s->lock, s->expire != 0,
                   s->trust_ip, &quota);
}

void cre_role_body(Node* n) {
    CreateRoleStmt* s = stmt_cast<CreateRoleStmt>(n);
    int db = _curr_thd->db_id;
    ddl_audit(AUDIT_CLS_ROLE, 0, 0, s->name, OT_ROLE, DDL_OP_CREATE);
    ddl_lock_db(db);
    ddl_check_auth(db, 0, 0, 0, OT_ROLE, DDL_OP_CREATE);
    sys_cre_role(db, s->name, s->init_users);
}

// When adding: no listed user may already hold one of the two other duty roles.
void check_duty_exclusion(int db, List* users, bool adding, int other1, int other2) {
    if (!adding) return;
    foreach (c, users) {
        int id = get_user_id(db, static_cast<const char*>(lfirst(c)));
        if ((other1 > 0 && is_role_member(db, other1, id)) || (other2 > 0 && is_role_member(db, other2, id)))
            om_raise2(ERR_LVL_ERROR, ERR_ADMIN_ROLES_EXCLUSIVE);
    }
}

void alt_role_body(Node* n) {
    AlterRoleStmt* s = stmt_cast<AlterRoleStmt>(n);
    Thd* thd = _curr_thd;
    int db = thd->db_id, user = thd->user_id;
    bool adding = s->direction > 0;
    ddl_audit(AUDIT_CLS_ROLE, 0, 0, s->role, OT_ROLE, DDL_OP_ALTER);
    ddl_lock_db(db);
    int admin = get_role_id(db, ROLE_ADMIN);
    int policy_oper = get_role_id(db, ROLE_POLICY_OPER);
    int audit_oper = get_role_id(db, ROLE_AUDIT_OPER);
    foreach (c, s->users) {
        const char* name = static_cast<const char*>(lfirst(c));
        int id = get_user_id(db, name);
        if (id == user) om_raise2(ERR_LVL_ERROR, ERR_GRANT_TO_SELF);
        if (id < 1) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, name);
        if (id <= BUILTIN_ID_MAX) om_raise(ERR_LVL_ERROR, ERR_SYS_USER_ROLES_FIXED, name);
    }
    const char* role = s->role;
    // The duty roles are handed out only by their own administrator, who need not hold
    // the right to alter roles (the security and audit administrators hold none of the
    // administrator's bits): for them the administrator check stands in for the
    // privilege check.
    bool duty_checked = false;
    if (ddl_name_eq(role, ROLE_AUDIT_ADMIN) || ddl_name_eq(role, ROLE_POLICY_ADMIN)) {
        om_raise(ERR_LVL_ERROR, ERR_SYS_ROLE_NOT_GRANTABLE, role);
    } else if (ddl_name_eq(role, ROLE_ADMIN)) {
        if (user != SYS_USER_SYSDBA) om_raise2(ERR_LVL_ERROR, ERR_ADMIN_ROLE_BY_DBO_ONLY);
        check_duty_exclusion(db, s->users, adding, policy_oper, audit_oper);
    } else if (ddl_name_eq(role, ROLE_POLICY_OPER)) {
        if (user != SYS_USER_SYSSSO) om_raise2(ERR_LVL_ERROR, ERR_SSO_ROLE_BY_SSO_ONLY);
        check_duty_exclusion(db, s->users, adding, admin, audit_oper);
        duty_checked = true;
    } else if (ddl_name_eq(role, ROLE_AUDIT_OPER)) {
        if (user != SYS_USER_SYSAUDITOR) om_raise2(ERR_LVL_ERROR, ERR_AUDIT_ROLE_BY_AUDITOR);
        check_duty_exclusion(db, s->users, adding, admin, policy_oper);
        duty_checked = true;
    }
    if (!duty_checked) ddl_check_auth(db, 0, 0, 0, OT_ROLE, DDL_OP_ALTER);
    if (adding) sys_add_user_to_role(db, role, s->users);
    else sys_drop_user_from_role(db, role, s->users);
}

}  // namespace

void ddl_cre_user(Node* stmt) { ddl_run(cre_user_body, stmt); }
void ddl_alt_user(Node* stmt) { ddl_run(alt_user_body, stmt); }
void ddl_cre_role(Node* stmt) { ddl_run(cre_role_body, stmt); }
void ddl_alt_role(Node* stmt) { ddl_run(alt_role_body, stmt); }
