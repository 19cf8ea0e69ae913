// ddl_grant.cpp: GRANT and REVOKE of object privileges, of privileges on every object of a
// kind in one schema (IN SCHEMA), of system privileges and of column privileges. The
// handler decides who may grant what to whom, builds the masks and grantors, and hands
// each single grant or revoke to the security catalog; every check comes before the first
// change, except those the catalog makes per grantee. Design: stmt/security/DESIGN-security.md ("Users and
// grants").
#include <string.h>

#include "catalog/security/auth_cache.h"
#include "catalog/registry/registry.h"
#include "catalog/registry/auth_chk.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/stored_code/view.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "storage/table/table.h"
#include "stmt/ddl/ddl.h"
#include "stmt/security/ddl_auth.h"
#include "txn/lock/lock.h"

namespace {

constexpr int AUDIT_CLS_GRANT = 12, AUDIT_CLS_REVOKE = 13;
constexpr int OP_GRANT = AUTH_OP_GRANT;
constexpr int OT_DATABASE = 1, OT_SCHEMA = 4, OT_TABLE = 5, OT_TABLE_COL = 6, OT_VIEW = 9, OT_USER = 16,
              OT_VIEW_COL = 28;
constexpr int SYSTEM_DB = 1;
constexpr int MODI_DDL_ALTER = 9;

struct GranteeRef {
    const char* name;
    int id;  // role or user id
};

// Every grantee checked before anything changes: a role (built-in ones only PUBLIC) or a
// user other than the grantor and the three administrators.
GranteeRef* check_grantees(int db, List* grantees, int* n_out) {
    int n = length(grantees);
    GranteeRef* out = static_cast<GranteeRef*>(mc_alloc(curr_mem(), sizeof(GranteeRef) * (n ? n : 1)));
    int i = 0, user = _curr_thd->user_id;
    foreach (c, grantees) {
        const char* name = static_cast<const Grantee*>(lfirst(c))->name;
        int id = get_role_id(db, name);
        if (id > 0) {
            if (id <= BUILTIN_ID_MAX && !ddl_name_eq(name, "PUBLIC"))
                om_raise(ERR_LVL_ERROR, ERR_GRANT_TO_SYS_ROLE, name);
        } else {
            id = get_user_id(db, name);
            if (id < 1) om_raise(ERR_LVL_ERROR, ERR_USER_OR_ROLE_NOT_FOUND, name);
            if (id == user) om_raise2(ERR_LVL_ERROR, ERR_GRANT_TO_SELF);
            if (id == SYS_USER_SYSDBA) om_raise2(ERR_LVL_ERROR, ERR_GRANT_TO_SYSDBA);
            if (id == SYS_USER_SYSSSO) om_raise2(ERR_LVL_ERROR, ERR_GRANT_TO_SYSSSO);
            if (id == SYS_USER_SYSAUDITOR) om_raise2(ERR_LVL_ERROR, ERR_GRANT_TO_SYSAUDITOR);
        }
        out[i++] = GranteeRef{name, id};
    }
    *n_out = n;
    return out;
}

// Whether the grantee holds all of bits at database level (directly or through roles).
bool holds(int db, int grantee, int64_t bits) {
    long long m = bits;
    return cata_check_auth(db, grantee, 0, 0, &m);
}

bool is_sso(int64_t mask) { return (mask & AUTH_BIT_POLICY_OPER) != 0; }
bool is_auditor(int64_t mask) { return (mask & AUTH_BIT_AUDIT_OPER) != 0; }

struct SysItem {
    int64_t mask;
    int type;
};

SysItem item_of(List* c) {
    const SysPrivilege* p = static_cast<const SysPrivilege*>(lfirst(c));
    return SysItem{int64_t(uint32_t(p->privilege)), p->obj_type};
}

// The items of an IN SCHEMA form. An item without an object type (DBA, SSO, AUDITOR,
// BACKUP, RESTORE, TRACE) is a database-wide duty that the schema form would hand out
// past the separation-of-duty checks: refused like any privilege that does not fit.
void check_schema_items(List* items, bool grant) {
    foreach (c, items) {
        SysItem it = item_of(c);
        if (it.type == 0) om_raise2(ERR_LVL_ERROR, ERR_PRIV_OBJECT_KIND);
        if (grant && it.type == OT_DATABASE && _curr_thd->db_id != SYSTEM_DB) om_raise2(ERR_LVL_ERROR, ERR_NEED_SYS_DB);
        if (!acl_mask_fits(AclTab::SCHEMA, it.mask, it.type)) om_raise2(ERR_LVL_ERROR, ERR_PRIV_OBJECT_KIND);
    }
}

int schema_of(const char* name) {
    int id = get_schema_id(_curr_thd->db_id, name);
    if (id <= 0) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, name);
    return id;
}

void grant_in_schema(ChangeACLStmt* s, GranteeRef* g, int ng) {
    Thd* thd = _curr_thd;
    int db = thd->db_id, user = thd->user_id;
    int schema = schema_of(s->schema);
    ddl_check_auth(db, 0, schema, 0, 0, OP_GRANT);
    check_schema_items(s->sys_privs, true);
    for (int i = 0; i < ng; ++i)
        foreach (c, s->sys_privs) {
            SysItem it = item_of(c);
            sys_grant(db, -1, user, g[i].name, -schema, (signed char)it.type, it.mask, false);
        }
}

void grant_system(ChangeACLStmt* s, GranteeRef* g, int ng) {
    Thd* thd = _curr_thd;
    int db = thd->db_id, user = thd->user_id;
    foreach (c, s->sys_privs) {
        SysItem it = item_of(c);
        if (it.type != 0 && !acl_mask_fits(AclTab::SYSTEM, it.mask, it.type))
            om_raise2(ERR_LVL_ERROR, ERR_PRIV_OBJECT_KIND);
    }
    foreach (c, s->sys_privs) {
        SysItem it = item_of(c);
        if (it.type == OT_DATABASE && db != SYSTEM_DB) om_raise2(ERR_LVL_ERROR, ERR_NEED_SYS_DB);
        if (is_sso(it.mask)) {
            if (user != SYS_USER_SYSSSO) om_raise2(ERR_LVL_ERROR, ERR_SSO_GRANT_BY_SSO_ONLY);
            if (is_auditor(it.mask)) om_raise2(ERR_LVL_ERROR, ERR_AUDIT_GRANT_BY_AUDITOR);
        } else if (is_auditor(it.mask) && user != SYS_USER_SYSAUDITOR) {
            om_raise2(ERR_LVL_ERROR, ERR_AUDIT_GRANT_BY_AUDITOR);
        }
        // one holder never gets two of the administrator, security and audit duties
        for (int i = 0; i < ng; ++i) {
            int id = g[i].id;
            bool clash;
            if (is_sso(it.mask)) clash = holds(db, id, AUTH_BIT_AUDIT_OPER) || holds(db, id, AUTH_BITS_DBA);
            else if (is_auditor(it.mask)) clash = holds(db, id, AUTH_BIT_POLICY_OPER) || holds(db, id, AUTH_BITS_DBA);
            else clash = (it.mask & AUTH_BITS_DBA) && (holds(db, id, AUTH_BIT_POLICY_OPER) || holds(db, id, AUTH_BIT_AUDIT_OPER));
            if (clash) om_raise2(ERR_LVL_ERROR, ERR_ADMIN_PRIVS_EXCLUSIVE);
        }
    }
    if (!sys_check_auth(db, user, 0, 0, 0, 0, OP_GRANT)) {
        // the security and audit administrators hand out their own duty without the
        // right to grant
        foreach (c, s->sys_privs) {
            SysItem it = item_of(c);
            bool own = (is_sso(it.mask) && user == SYS_USER_SYSSSO) || (is_auditor(it.mask) && user == SYS_USER_SYSAUDITOR);
            if (!own) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        }
    }
    for (int i = 0; i < ng; ++i)
        foreach (c, s->sys_privs) {
            SysItem it = item_of(c);
            sys_grant(db, -1, user, g[i].name, 0, (signed char)it.type, it.mask, false);
        }
}

struct Target {
    ObjInfo info;
    int64_t mask;
};

// The object of GRANT or REVOKE ... ON: "name" in the current schema or "schema.name"; a
// schema that does not exist is refused rather than read as the current one, which
// would act on another object of the same name.
Target resolve_target(ChangeACLStmt* s) {
    Thd* thd = _curr_thd;
    const char* text = s->object ? s->object : "";
    char* name = mc_strdup(curr_mem(), text);
    int schema = thd->schema_id;
    char* obj = name;
    if (char* dot = strchr(name, '.')) {
        if (strchr(dot + 1, '.')) om_raise(ERR_LVL_ERROR, ERR_BAD_OBJECT_NAME, text);
        *dot = '\0';
        schema = schema_of(name);
        obj = dot + 1;
    }
    Target t{get_obj_info(thd->db_id, schema, obj), s->privileges};
    if (t.info.type == 0) om_raise(ERR_LVL_ERROR, ERR_OBJECT_NOT_FOUND, text);
    if (s->obj_kind != 0 && t.info.type != s->obj_kind)
        om_raise(ERR_LVL_ERROR, ERR_OBJECT_KIND_MISMATCH, text, obj_type_name(s->obj_kind));
    if (t.mask == -1) t.mask = acl_all_mask(t.info.type);
    if (!acl_mask_fits(AclTab::OBJECT, t.mask, t.info.type)) om_raise2(ERR_LVL_ERROR, ERR_PRIV_OBJECT_KIND);
    t.mask = int64_t(uint64_t(t.mask) & 0xFFFFFFFFu);
    return t;
}

// A grantor without the right to grant passes on what it holds with the grant option:
// its re-grantable grants of the object must cover the mask together (else 168).
List* regrant_sources(int db, int user, int object, int type, int64_t mask) {
    List* grants = sys_get_regrant_auth(db, user, object, (signed char)type);
    int64_t have = 0;
    foreach (c, grants) have |= static_cast<RegrantAuth*>(lfirst(c))->bits;
    if ((mask & ~have) != 0) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    return grants;
}

// Each grantee receives the whole mask from those grants in list order, each part
// recorded under its own grant's grantor.
void regrant(int db, int user, GranteeRef* g, int ng, List* grants, int object, int type, int64_t mask) {
    for (int i = 0; i < ng; ++i) {
        int64_t rest = mask;
        foreach (c, grants) {
            const RegrantAuth* r = static_cast<RegrantAuth*>(lfirst(c));
            int64_t part = rest & r->bits;
            if (part == 0) continue;  // a grant of no bits would only leave an empty row
            sys_grant(db, r->grantor, user, g[i].name, object, (signed char)type, part, false);
            rest &= ~part;
        }
    }
}

void grant_object(ChangeACLStmt* s, GranteeRef* g, int ng) {
    Thd* thd = _curr_thd;
    int db = thd->db_id, user = thd->user_id;
    Target t = resolve_target(s);
    const ObjInfo& o = t.info;
    if (sys_check_auth(db, user, o.obj_id, o.schema_id, o.owner_id, o.type, OP_GRANT)) {
        for (int i = 0; i < ng; ++i)
            sys_grant(db, o.owner_id, user, g[i].name, o.obj_id, (signed char)o.type, t.mask, s->grant_option != 0);
        return;
    }
    if (s->grant_option) om_raise2(ERR_LVL_ERROR, ERR_REGRANT);
    List* grants = regrant_sources(db, user, o.obj_id, o.type, t.mask);
    regrant(db, user, g, ng, grants, o.obj_id, o.type, t.mask);
}

void revoke_in_schema(ChangeACLStmt* s, GranteeRef* g, int ng) {
    Thd* thd = _curr_thd;
    int db = thd->db_id, user = thd->user_id;
    int schema = schema_of(s->schema);
    check_schema_items(s->sys_privs, false);
    if (!sys_check_auth(db, user, 0, schema, 0, 0, OP_GRANT)) {
        if (s->grant_option) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        int64_t own = get_regrant_mask(db, user, schema, OT_SCHEMA);
        foreach (c, s->sys_privs)
            if ((item_of(c).mask & ~own) != 0) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    }
    for (int i = 0; i < ng; ++i)
        foreach (c, s->sys_privs) {
            SysItem it = item_of(c);
            if (s->grant_option) sys_revoke_regrant(db, user, g[i].name, -schema, (signed char)it.type, it.mask);
            else sys_revoke(db, user, g[i].name, -schema, 0, schema, (signed char)it.type, it.mask, s->cascade != 0);
        }
}

void revoke_system(ChangeACLStmt* s, GranteeRef* g, int ng) {
    Thd* thd = _curr_thd;
    int db = thd->db_id, user = thd->user_id;
    foreach (c, s->sys_privs) {
        SysItem it = item_of(c);
        if (is_sso(it.mask)) {
            if (user != SYS_USER_SYSSSO) om_raise2(ERR_LVL_ERROR, ERR_SSO_REVOKE_BY_SSO_ONLY);
            if (is_auditor(it.mask)) om_raise2(ERR_LVL_ERROR, ERR_AUDIT_REVOKE_BY_AUDITOR);
        } else if (is_auditor(it.mask) && user != SYS_USER_SYSAUDITOR) {
            om_raise2(ERR_LVL_ERROR, ERR_AUDIT_REVOKE_BY_AUDITOR);
        }
    }
    foreach (c, s->sys_privs) {
        SysItem it = item_of(c);
        if (it.type != 0 && !acl_mask_fits(AclTab::SYSTEM, it.mask, it.type))
            om_raise2(ERR_LVL_ERROR, ERR_PRIV_OBJECT_KIND);
    }
    if (!sys_check_auth(db, user, 0, 0, 0, 0, OP_GRANT)) {
        int64_t own = get_regrant_mask(db, user, 0, OT_DATABASE);
        foreach (c, s->sys_privs) {
            SysItem it = item_of(c);
            bool ok = (!s->grant_option && (it.mask & ~own) == 0) || (is_sso(it.mask) && user == SYS_USER_SYSSSO) ||
                      (is_auditor(it.mask) && user == SYS_USER_SYSAUDITOR);
            if (!ok) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        }
    }
    for (int i = 0; i < ng; ++i)
        foreach (c, s->sys_privs) {
            SysItem it = item_of(c);
            if (s->grant_option) sys_revoke_regrant(db, user, g[i].name, 0, (signed char)it.type, it.mask);
            else sys_revoke(db, user, g[i].name, 0, 0, 0, (signed char)it.type, it.mask, s->cascade != 0);
        }
}

void revoke_object(ChangeACLStmt* s, GranteeRef* g, int ng) {
    Thd* thd = _curr_thd;
    int db = thd->db_id, user = thd->user_id;
    Target t = resolve_target(s);
    const ObjInfo& o = t.info;
    if (!sys_check_auth(db, user, o.obj_id, o.schema_id, o.owner_id, o.type, OP_GRANT)) {
        if (s->grant_option) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        if ((t.mask & ~get_regrant_mask(db, user, o.obj_id, (signed char)o.type)) != 0)
            om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    }
    for (int i = 0; i < ng; ++i) {
        if (s->grant_option) sys_revoke_regrant(db, user, g[i].name, o.obj_id, (signed char)o.type, t.mask);
        else
            sys_revoke(db, user, g[i].name, o.obj_id, o.schema_id, o.owner_id, (signed char)o.type, t.mask,
                       s->cascade != 0);
    }
}

void grant_body(Node* n) {
    ChangeACLStmt* s = stmt_cast<ChangeACLStmt>(n);
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    ddl_audit(s->is_grant ? AUDIT_CLS_GRANT : AUDIT_CLS_REVOKE, 0, 0, nullptr, 0, OP_GRANT);
    int ng = 0;
    GranteeRef* g = check_grantees(db, s->grantees, &ng);
    if (s->sys_privs && s->schema) {
        if (s->is_grant) grant_in_schema(s, g, ng);
        else revoke_in_schema(s, g, ng);
    } else if (s->sys_privs) {
        if (s->is_grant) grant_system(s, g, ng);
        else revoke_system(s, g, ng);
    } else {
        if (s->is_grant) grant_object(s, g, ng);
        else revoke_object(s, g, ng);
    }
    int user = thd->user_id;
    if (ddl_captured(db, user))
        table_chg_ops->modi_send_ddl(MODI_DDL_ALTER, db, user, OT_USER, user, stmt_capture_text(curr_mem()));
}

// The relation of a column GRANT or REVOKE: its id, schema, owner, type and the position
// of each named column.
struct ColTarget {
    int id, schema, owner, type, col_type;
    int* cols;
};

ColTarget resolve_columns(ChangeAttrACLStmt* s) {
    int db = _curr_thd->db_id;
    const char* name = s->table ? s->table : "";
    int n = length(s->columns);
    ColTarget t{};
    t.cols = static_cast<int*>(mc_alloc(curr_mem(), sizeof(int) * (n ? n : 1)));
    int i = 0;
    if (Table* tab = open_table(db, name, LOCK_IS, -1)) {
        t = ColTarget{tab->hdr.obj_id, tab->hdr.schema_id, tab->hdr.owner_id, OT_TABLE, OT_TABLE_COL, t.cols};
        foreach (c, s->columns) {
            const char* col = static_cast<const char*>(lfirst(c));
            int32_t no = get_field_no(tab, col);
            if (no < 0) om_raise(ERR_LVL_ERROR, ERR_RELATION_NO_COLUMN, name, col);  // none, or a pseudo column
            t.cols[i++] = no;
        }
        return t;
    }
    View* v = open_view(db, name, LOCK_IS, -1);
    if (v == nullptr) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    t = ColTarget{v->obj_id, v->schema_id, v->owner_id, OT_VIEW, OT_VIEW_COL, t.cols};
    foreach (c, s->columns) {
        const char* col = static_cast<const char*>(lfirst(c));
        int no = -1;
        for (int k = 0; k < v->col_num && no < 0; ++k)
            if (v->cols[k].name && ddl_name_eq(v->cols[k].name, col)) no = k;
        if (no < 0) om_raise(ERR_LVL_ERROR, ERR_RELATION_NO_COLUMN, name, col);
        t.cols[i++] = no;
    }
    return t;
}

void field_grant_body(Node* n) {
    ChangeAttrACLStmt* s = stmt_cast<ChangeAttrACLStmt>(n);
    Thd* thd = _curr_thd;
    int db = thd->db_id, user = thd->user_id;
    ddl_audit(s->is_grant ? AUDIT_CLS_GRANT : AUDIT_CLS_REVOKE, 0, 0, nullptr, OT_TABLE, OP_GRANT);
    int ng = 0;
    GranteeRef* g = check_grantees(db, s->grantees, &ng);
    ColTarget t = resolve_columns(s);
    int64_t mask = int64_t(uint32_t(s->privileges));
    int n_cols = length(s->columns);
    bool allowed = sys_check_auth(db, user, t.id, t.schema, t.owner, t.type, OP_GRANT);
    if (!allowed) {
        if (!s->is_grant) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        if (s->grant_option) om_raise2(ERR_LVL_ERROR, ERR_REGRANT);
        // every column is covered before the first one is granted
        List** grants = static_cast<List**>(mc_alloc(curr_mem(), sizeof(List*) * (n_cols ? n_cols : 1)));
        for (int k = 0; k < n_cols; ++k)
            grants[k] = regrant_sources(db, user, auth_column_id(t.id, t.cols[k]), t.col_type, mask);
        for (int k = 0; k < n_cols; ++k) regrant(db, user, g, ng, grants[k], auth_column_id(t.id, t.cols[k]), t.col_type, mask);
        return;
    }
    for (int k = 0; k < n_cols; ++k) {
        int obj = auth_column_id(t.id, t.cols[k]);
        signed char type = (signed char)t.col_type;
        for (int i = 0; i < ng; ++i) {
            if (s->is_grant) sys_grant(db, user, user, g[i].name, obj, type, mask, s->grant_option != 0);
            else if (s->grant_option) sys_revoke_regrant(db, user, g[i].name, obj, type, mask);
            else sys_revoke(db, user, g[i].name, obj, t.schema, t.owner, type, mask, s->cascade != 0);
        }
    }
}

}  // namespace

void ddl_grant(Node* stmt) { ddl_run(grant_body, stmt); }
void ddl_field_grant(Node* stmt) { ddl_run(field_grant_body, stmt); }
