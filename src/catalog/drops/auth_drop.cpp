// auth_drop.cpp: DROP USER: the user's objects dropped (or given to SYSDBA), its schemas,
// grants, memberships and cache entries removed, in the caller's transaction. Every
// refusal comes before the first row changes; the cache follows the rows at commit and
// is put back (the entries dropped, to load again) when the transaction aborts.
// Design: catalog/DESIGN-drops.md ("Dropping schemas and users").
#include "catalog/drops/auth_drop.h"

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/drops/drop_int.h"
#include "catalog/drops/schema_drop.h"
#include "catalog/audit/audit.h"
#include "catalog/registry/depends.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/user_rows.h"
#include "catalog/security/security.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/base/thd.h"
#include "storage/table/table.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

constexpr int AUTH_DROPPED = 3;      // auth notice: user or role dropped
constexpr int BUILTIN_ID_END = 100;  // ids below belong to the built-in accounts

// The database-level bits of mask that the user holds, directly or through its roles.
int64_t held_db_bits(int db, int user, int64_t mask) {
    // the memberships and rights of a user that is not cached (no password, locked,
    // never logged in here) are loaded first, so a bit held through a role counts too
    load_user_role_infos(db, user);
    load_user_acls(db, user);
    int* roles = nullptr;
    const int n = get_user_roles(db, user, &roles);
    for (int i = 0; i < n; i++) load_user_acls(db, roles[i]);  // adding a role's rows again changes nothing
    if (roles) mc_free(roles);
    int64_t left = mask;
    cache_check_auth(db, user, 0, 0, &left);  // clears the bits held
    return mask & ~left;
}

// A registry row of another owner in a schema of the user: dropping the schema would
// take it along.
bool others_in_own_schemas(int db, int user) {
    OMVar ku = cata_i4_key(user);
    CScan sch(db, sys_tables[SYSTAB_SCHEMAS], "USER_ID", &ku, false);
    if (!sch.begin()) return false;
    while (sch.next()) {
        OMVar ks = cata_i4_key(get_field_i4(&sch, "SCHEMA_ID"));
        CScan o(db, sys_tables[SYSTAB_OBJECTS], "SCHEMA_ID", &ks, false);
        if (o.begin())
            while (o.next())
                if (get_field_i4(&o, "USER_ID") != user) return true;
    }
    return false;
}

// The user's schemas: dropped with what they still hold, or (giving the objects away)
// given to SYSDBA with them, so that no object is left in a schema that is gone.
void settle_schemas(int db, int user, bool give) {
    Table* t = sys_tables[SYSTAB_SCHEMAS];
    OMVar k = cata_i4_key(user);
    CScan s(db, t, "USER_ID", &k, give);
    if (!s.begin()) return;
    while (s.next()) {
        const int schema = get_field_i4(&s, "SCHEMA_ID");
        if (give) {
            Record* r = new_sys_record(t);
            set_field_i4(r, t, "USER_ID", SYS_USER_SYSDBA);
            s.update(r);
            chg_schema_objs_owner(db, schema, SYS_USER_SYSDBA);
            cache_del_schema(db, schema);  // loads again with its new owner
            continue;
        }
        drop_schema_objs(db, schema);
        remove_schema(db, schema);
    }
}

}  // namespace

void sys_drop_user(int db, const char* name, bool give_objects_to_sysdba, bool cascade) {
    if (!name) name = "";
    take_login_locks(db, name);
    // The row decides who is dropped: an account that may not log in (locked, expired,
    // no password) is still the account, and its rights still protect it.
    const UserRowInfo u = read_user_row(db, name);
    // logins under the alias must not load the user while the drop is undecided
    take_login_locks(db, u.alias);
    const int id = u.id;
    if (id == SYS_USER_SYSDBA) om_raise(ERR_LVL_ERROR, ERR_DROP_DBO, name);
    if (id != 0) {
        const int64_t held = held_db_bits(db, id, AUTH_BIT_POLICY_OPER | AUTH_BIT_AUDIT_OPER);
        if (held & AUTH_BIT_POLICY_OPER) om_raise(ERR_LVL_ERROR, ERR_DROP_SSO, name);
        if (held & AUTH_BIT_AUDIT_OPER) om_raise(ERR_LVL_ERROR, ERR_DROP_ADUTOR, name);
    }
    if (id == 0) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, name);
    if (id < BUILTIN_ID_END && strcasecmp(name, "GUEST") != 0) om_raise(ERR_LVL_ERROR, ERR_DROP_SYS_USER, name);
    if (schema_session_ops->count_active_sessions(db, id) > 0) om_raise2(ERR_LVL_ERROR, ERR_SESS_1019);
    if (!cascade && !give_objects_to_sysdba && (check_user_depend(db, id) || others_in_own_schemas(db, id)))
        om_raise(ERR_LVL_ERROR, ERR_DEPEND_USER_OBJ, name);
    // Every refusal comes before the first change; the user's audit rules go first.
    del_user_audits(db, id);

    if (give_objects_to_sysdba) chg_user_objs_owner(db, id, SYS_USER_SYSDBA);
    else drop_user_objs(db, id);

    Thd* thd = _curr_thd;
    Table* users = sys_tables[SYSTAB_USERS];
    OMVar kid = cata_i4_key(id);
    CScan row(db, users, "USER_ID", &kid, true);
    if (row.begin())
        while (row.next())
            if (!get_field_bool(&row, "IS_ROLE")) row.remove();
    const int cur_db = thd && thd->db_id > 0 ? thd->db_id : db;
    if (ddl_captured(cur_db, thd ? thd->schema_id : 0))
        table_chg_ops->modi_send_ddl(MODI_KIND_DROP, cur_db, thd->schema_id, OBJ_TYPE_USER, id,
                                     stmt_capture_text(curr_mem()));

    // Grant rows change through the grant journal, so a rollback rebuilds their entries.
    remove_grantee_acls(db, id);
    delete_rows(db, SYSTAB_ROLE_MEMBERS, "USER_ID", id);
    settle_schemas(db, id, give_objects_to_sysdba);
    // what the user granted, and the chains it started, now come from SYSDBA
    acl_move_grantor(db, id, SYS_USER_SYSDBA);

    const char* stored = u.name ? u.name : name;
    journal_forget_user(db, id, stored, u.alias);
    // sent by the commit (dropped with a rollback): the other nodes forget the user too
    auth_notify(AUTH_DROPPED, db, id, 0, 0, 0, stored);
    if (u.alias) auth_notify(AUTH_DROPPED, db, id, 0, 0, 0, u.alias);
}
