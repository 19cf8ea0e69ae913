// auth_drop.cpp: DROP USER: the user's objects dropped (or given to SYSDBA), its schemas,
// grants, memberships and cache entries removed, in the caller's transaction. Every
// refusal comes before the first row changes; the cache follows the rows at commit and
// is put back (the entries dropped, to load again) when the transaction aborts.
// Design: catalog/README.md ("Dropping schemas and users").
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "catalog/audit.h"
#include "catalog/auth_cache.h"
#include "catalog/cata_cache.h"
#include "catalog/cscan.h"
#include "catalog/depends.h"
#include "catalog/schema_drop.h"
#include "catalog/schemas.h"
#include "catalog/security.h"
#include "catalog/sys_tables.h"
#include "catalog/table_rows_chg.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "storage/table.h"
#include "txn/lock.h"
#include "txn/trans.h"

namespace {

constexpr int OBJ_TYPE_USER = 16;
constexpr int MODI_DDL_DROP = 10;
constexpr int AUTH_DROPPED = 3;   // auth notice: user or role dropped
constexpr int BUILTIN_ID_END = 100;  // ids below belong to the built-in accounts

// The user's SYS_USERS row (a role of that name is no user).
struct UserRow {
    int id = 0;
    char* name = nullptr;   // as stored (the cache and the notices key on it); curr_mem()
    char* alias = nullptr;  // curr_mem(), null when none
};
UserRow read_user(int db, const char* name) {
    UserRow u;
    OMVar k{};
    var_set_bytes(&k, name, uint32_t(strlen(name)));
    CScan s(db, sys_tables[SYSTAB_USERS], "USER_NAME", &k, false);
    var_clear(&k);
    if (!s.begin()) return u;
    while (s.next()) {
        if (get_field_bool(&s, "IS_ROLE")) continue;
        u.id = get_field_i4(&s, "USER_ID");
        u.name = get_field_str(&s, "USER_NAME");
        u.alias = get_field_str(&s, "ALIAS");
        if (u.alias && !*u.alias) u.alias = nullptr;
        break;
    }
    return u;
}

// The database-level bit is held by the user, directly or through its roles.
bool holds_db_bit(int db, int user, int64_t bit) {
    // the memberships and rights of a user that is not cached (no password, locked,
    // never logged in here) are loaded first, so a bit held through a role counts too
    load_user_role_infos(db, user);
    load_user_acls(db, user);
    int* roles = nullptr;
    const int n = get_user_roles(db, user, &roles);
    for (int i = 0; i < n; i++) load_user_acls(db, roles[i]);  // adding a role's rows again changes nothing
    if (roles) mc_free(roles);
    int64_t mask = bit;
    return cache_check_auth(db, user, 0, 0, &mask);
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

// Deletes every row of system table pos whose col is v.
void delete_where(int db, int pos, const char* col, int v) {
    OMVar k = cata_i4_key(v);
    CScan s(db, sys_tables[pos], col, &k, true);
    if (!s.begin()) return;
    while (s.next()) s.remove();
}

// Sets col to to in every row of system table pos whose col is from.
void move_where(int db, int pos, const char* col, int from, int to) {
    Table* t = sys_tables[pos];
    OMVar k = cata_i4_key(from);
    CScan s(db, t, col, &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        Record* r = new_sys_record(t);
        set_field_i4(r, t, col, to);
        s.update(r);
    }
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

// What the cache must forget, in the transaction's memory: the entries are dropped at
// once, again at commit (a login that loaded the user from the still-visible row meanwhile
// must not keep it) and again at abort (so they load from the restored rows, with the
// memberships and privileges the checks above may have loaded).
struct Forget {
    int db;
    char* name;
    char* alias;
};
void forget_user(void* data, bool) {
    auto* f = static_cast<Forget*>(data);
    cache_del_user(f->db, f->name, f->alias, true);
}
char* trans_copy(MemCtx* mem, const char* s) {
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    auto* c = static_cast<char*>(mc_alloc(mem, n));
    memcpy(c, s, n);
    return c;
}

}  // namespace

void sys_drop_user(int db, const char* name, bool give_objects_to_sysdba, bool cascade) {
    if (!name) name = "";
    if (glock(login_lock_id(db, name), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, E_874);
    // The row decides who is dropped: an account that may not log in (locked, expired,
    // no password) is still the account, and its rights still protect it.
    const UserRow u = read_user(db, name);
    const int id = u.id;
    if (id == SYS_USER_SYSDBA) om_raise(ERR_LVL_ERROR, ERR_DROP_DBO, name);
    if (id != 0 && holds_db_bit(db, id, AUTH_BIT_POLICY_OPER)) om_raise(ERR_LVL_ERROR, DROP_SSO, name);
    if (id != 0 && holds_db_bit(db, id, AUTH_BIT_AUDIT_OPER)) om_raise(ERR_LVL_ERROR, DROP_ADUTOR, name);
    if (id == 0) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, name);
    if (id < BUILTIN_ID_END && strcasecmp(name, "GUEST") != 0) om_raise(ERR_LVL_ERROR, DROP_SYS_USER, name);
    if (schema_session_ops->count_active_sessions(db, id) > 0) om_raise2(ERR_LVL_ERROR, ERR_SESS_1019);
    if (!cascade && !give_objects_to_sysdba && (check_user_depend(db, id) || others_in_own_schemas(db, id)))
        om_raise(ERR_LVL_ERROR, DEPEND_USER_OBJ, name);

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
        table_chg_ops->modi_send_ddl(MODI_DDL_DROP, cur_db, thd->schema_id, OBJ_TYPE_USER, id,
                                     thd->cur_sql ? thd->cur_sql : "");

    delete_where(db, SYSTAB_ACLS, "GRANTEE_ID", id);
    delete_where(db, SYSTAB_ROLE_MEMBERS, "USER_ID", id);
    settle_schemas(db, id, give_objects_to_sysdba);
    // what the user granted, and the chains it started, now come from SYSDBA
    move_where(db, SYSTAB_ACLS, "GRANTOR_ID", id, SYS_USER_SYSDBA);
    move_where(db, SYSTAB_ACLS, "ORG_GRANTOR_ID", id, SYS_USER_SYSDBA);
    del_user_audits(db, id);

    const char* stored = u.name ? u.name : name;
    Forget now{db, const_cast<char*>(stored), u.alias};
    forget_user(&now, true);
    if (TransCtl* trans = thd ? thd->trans : nullptr) {
        auto* f = static_cast<Forget*>(mc_alloc(&trans->mem, sizeof(Forget)));
        *f = {db, trans_copy(&trans->mem, stored), trans_copy(&trans->mem, u.alias)};
        on_trans_commit(forget_user, f);
        on_trans_abort(forget_user, f);
    }
    // sent by the commit (dropped with a rollback): the other nodes forget the user too
    auth_notify(AUTH_DROPPED, db, id, 0, 0, 0, stored);
    if (u.alias) auth_notify(AUTH_DROPPED, db, id, 0, 0, 0, u.alias);
}
