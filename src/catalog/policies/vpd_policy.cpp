// vpd_policy.cpp: row-level policies: SYS_VPD_POLICIES rows, the cached lists of tables
// and views, creation and dropping in DDL transactions of their own, notices 60 and 61
// and the analysis's policy lookup. Every change of a cached list, and every read of one,
// holds vpd_latch; a reader copies what it needs before letting go, so a policy is freed
// only when no reader holds it. Design: catalog/policies/DESIGN-audit-policies.md ("Row policies").
#include "catalog/policies/vpd_policy.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "catalog/seams/anal_objs.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_epoch.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/systables/ids.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/trans.h"

static void free_vpd_policy(VpdPolicy* policy);

namespace {

// Guards every cached policy list (of every table and view) and the cache lookup that
// leads a reader to one: a table or view leaves the cache before its list is freed.
pthread_mutex_t vpd_latch = PTHREAD_MUTEX_INITIALIZER;

// How long creation and dropping wait for the object's lock.
constexpr int VPD_LOCK_WAIT_MS = 2000;
constexpr int OBJ_TYPE_SYNONYM = 15;

Table* vpd_table() { return sys_tables[SYSTAB_VPD_POLICIES]; }

// A scan of SYS_VPD_POLICIES of one database by one integer column.
struct VpdScan {
    OMVar key;
    CScan scan;
    VpdScan(int db, const char* col, int value, bool for_update)
        : key(cata_i4_key(value)), scan(db, vpd_table(), col, &key, for_update) {}
};

char* own_text(MemCtx* mem, CScan* s, const char* col) {
    char* t = get_field_str(s, col);
    if (!t) return nullptr;
    char* out = mc_strdup(mem, t);
    mc_free(t);
    return out;
}

bool is_yes(CScan* s, const char* col) {
    char* t = get_field_str(s, col);
    bool yes = t && strcmp(t, "YES") == 0;
    if (t) mc_free(t);
    return yes;
}

VpdPolicy* policy_from_row(CScan* s) {
    auto* p = static_cast<VpdPolicy*>(mc_alloc0(cata_mem, sizeof(VpdPolicy)));
    p->obj_type = OBJ_TYPE_VPD_POLICY;
    p->mem = create_link_mem(cata_mem, false);
    try {
        p->obj_id = get_field_i4(s, "POLICY_ID");
        p->name = own_text(p->mem, s, "POLICY_NAME");
        p->pf_owner = own_text(p->mem, s, "PF_OWNER");
        p->package = own_text(p->mem, s, "PACKAGE");
        p->function = own_text(p->mem, s, "FUNCTION");
        p->policy_type = own_text(p->mem, s, "POLICY_TYPE");
        p->enable = !cata_test_null(s, "ENABLE") && get_field_bool(s, "ENABLE");
        p->sel = is_yes(s, "SEL");
        p->ins = is_yes(s, "INS");
        p->upd = is_yes(s, "UPD");
        p->del = is_yes(s, "DEL");
        p->idx = is_yes(s, "IDX");
    } catch (...) {
        free_vpd_policy(p);
        throw;
    }
    return p;
}

// The policy list of a cached table or view; null for any other object.
List** policy_list(OMDBObj* o) {
    if (!o) return nullptr;
    if (o->obj_type == OBJ_TYPE_TABLE) return &reinterpret_cast<Table*>(o)->vpd_policies;
    if (o->obj_type == OBJ_TYPE_VIEW) return vpd_view_ops->view_policies(o);
    return nullptr;
}

void append_policy(OMDBObj* o, VpdPolicy* p) {
    MutexGuard g(&vpd_latch);
    List** list = policy_list(o);
    if (!list) {
        g.unlock();
        free_vpd_policy(p);
        return;
    }
    *list = cata_lappend(*list, p);
}

// Unlinks policy policy_id from the object's list (vpd_latch held); the caller frees or
// re-links it.
VpdPolicy* detach_locked(OMDBObj* o, int policy_id) {
    List** list = policy_list(o);
    if (!list) return nullptr;
    foreach (c, *list) {
        auto* p = static_cast<VpdPolicy*>(lfirst(c));
        if (p->obj_id != policy_id) continue;
        *list = lremove(p, *list);
        return p;
    }
    return nullptr;
}

VpdPolicy* detach_policy(OMDBObj* o, int policy_id) {
    MutexGuard g(&vpd_latch);
    return detach_locked(o, policy_id);
}

void free_list(List** list) {
    List* l;
    {
        MutexGuard g(&vpd_latch);
        l = *list;
        *list = nullptr;
    }
    foreach (c, l) free_vpd_policy(static_cast<VpdPolicy*>(lfirst(c)));
    freeList(l);
}

// Deletes the rows and registry entry of one policy; the id of its table or view, 0 when
// it had no row.
int delete_policy_rows(int db, int policy_id) {
    VpdScan s(db, "POLICY_ID", policy_id, true);
    int object_id = 0;
    if (!s.scan.begin()) return 0;
    while (s.scan.next()) {
        object_id = get_field_i4(&s.scan, "OBJECT_ID");
        s.scan.remove();
        delete_obj_info(db, policy_id);
    }
    return object_id;
}

// ---------------------------------------------------------------- the analysis's lookup
char* curr_copy(const char* s) { return s ? mc_strdup(curr_mem(), s) : nullptr; }

// Texts already in curr_mem(), taken as they are.
RowPolicy* row_policy(int db, int id, char* owner, char* package, char* function) {
    auto* r = static_cast<RowPolicy*>(mc_alloc0(curr_mem(), sizeof(RowPolicy)));
    r->db_id = db;
    r->policy_id = id;
    r->func_schema = owner;
    r->package = package;
    r->func_name = function;
    return r;
}

// The policies of a table or view in curr_mem(). The cached list when the object is
// cached; otherwise (a descriptor closed under the analysis) the rows, so that a table is
// never read unfiltered because its descriptor left the cache.
List* row_policies(int db, int obj_id) {
    // system objects (ids below the first user id) refuse policies, and temporary ids
    // and 0 have no catalog object behind them
    if (obj_id < FIRST_USER_OBJ_ID || obj_id >= FIRST_TEMP_OBJ_ID) return nullptr;
    List* out = nullptr;
    {
        MutexGuard g(&vpd_latch);
        OMDBObj* o = cache_get_obj(db, obj_id);
        List** list = o && o->obj_id == obj_id && o->db_id == db ? policy_list(o) : nullptr;
        if (list) {
            foreach (c, *list) {
                auto* p = static_cast<VpdPolicy*>(lfirst(c));
                out = lappend(out, row_policy(db, p->obj_id, curr_copy(p->pf_owner), curr_copy(p->package),
                                              curr_copy(p->function)));
            }
            return out;
        }
    }
    VpdScan s(db, "OBJECT_ID", obj_id, false);
    if (!s.scan.begin()) return nullptr;
    while (s.scan.next()) {
        char* owner = get_field_str(&s.scan, "PF_OWNER");
        char* package = get_field_str(&s.scan, "PACKAGE");
        char* function = get_field_str(&s.scan, "FUNCTION");
        out = lappend(out, row_policy(db, get_field_i4(&s.scan, "POLICY_ID"), owner, package, function));
    }
    return out;
}

// ---------------------------------------------------------------- DDL transactions
// The session's transaction as the routine found it.
struct UserTrans {
    bool open = false;
    bool read_only = false;
    bool implicit = true;
};

void rebegin_user(const UserTrans& u) {
    if (!u.open) return;
    begin_trans(u.read_only, false);
    if (TransCtl* t = _curr_thd->trans) t->implicit = u.implicit;
}

// Runs body in a DDL transaction of its own: the session's work is committed first and
// its kind of transaction begun again afterwards. On an error undo() puts back what body
// changed in this node's cache (the rows come back by the rollback), the transaction is
// rolled back and the error passes on.
template <class Body, class Undo>
void in_ddl_trans(Body&& body, Undo&& undo) {
    Thd* thd = _curr_thd;
    if (thd->trig_depth > 0) om_raise2(ERR_LVL_ERROR, ERR_TRIG_NO_DDL);
    UserTrans user;
    if (TransCtl* t = thd->trans) {
        user.open = t->active != 0;
        user.read_only = t->defer_begin != 0;
        user.implicit = t->implicit != 0;
    }
    commit_trans(thd->trans);
    begin_trans(false, false);
    try {
        body();
        commit_trans(thd->trans);
    } catch (OMEx& e) {
        int level = e.level, number = e.number;
        ErrSlot err;
        err.save(thd);
        undo();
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

// The schema id of a given schema name (0 when none is given: the session's current
// schema applies); 280 when it does not exist.
int given_schema(int db, const char* name) {
    if (!name) return 0;
    int id = get_schema_id(db, name);
    if (id < 1) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, name);
    return id;
}

// "schema.name" when a schema is given, for the openers that take a text.
char* qualified(const char* schema, const char* name) {
    if (!schema) return mc_strdup(curr_mem(), name);
    size_t n = strlen(schema) + strlen(name) + 2;
    auto* t = static_cast<char*>(mc_alloc(curr_mem(), n));
    snprintf(t, n, "%s.%s", schema, name);
    return t;
}

// The table or view a policy is made on or dropped from, opened exclusively; 1177 for
// any other kind (a synonym's target is what the lookup answers, so a synonym left here
// leads nowhere and is refused rather than taken as done).
OMDBObj* open_policy_object(int db, int schema, const char* schema_name, const char* object, bool creating) {
    ObjInfo info = get_obj_info(db, schema, object);
    const char* text = qualified(schema_name, object);
    if (info.type == OBJ_TYPE_TABLE) {
        // the session's own work on the table is checked before this transaction locks it
        if (using_table(db, info.obj_id)) om_raise(ERR_LVL_ERROR, ERR_ALTER_TABLE_IN_USE, object);
        Table* t = open_table(db, text, LOCK_X, VPD_LOCK_WAIT_MS);
        if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, object);
        if (creating && (t->hdr.is_sys || t->temp_type || t->hdr.obj_id <= 0))
            om_raise(ERR_LVL_ERROR, ERR_TRIGGER_ON_SYS_TABLE, object);
        return &t->hdr;
    }
    if (info.type == OBJ_TYPE_VIEW) {
        OMDBObj* v = vpd_view_ops->open_view(db, text, LOCK_X, VPD_LOCK_WAIT_MS);
        if (!v) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, object);
        if (creating && (v->is_sys || v->obj_id <= 0)) om_raise(ERR_LVL_ERROR, ERR_TRIGGER_ON_SYS_VIEW, object);
        return v;
    }
    om_raise(ERR_LVL_ERROR, ERR_GENERIC_ERROR, "object_name not exist");
    return nullptr;
}

// Whoever administers policies, or may alter the object, may change its policies: a
// policy decides what every other user of the object sees.
void check_policy_right(int db, OMDBObj* o) {
    const int user = _curr_thd->user_id;
    if (sys_check_auth(db, user, 0, 0, 0, 0, AUTH_OP_POLICY)) return;
    if (sys_check_auth(db, user, o->obj_id, o->schema_id, o->owner_id, o->obj_type, AUTH_OP_ALTER)) return;
    om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

}  // namespace

// ---------------------------------------------------------------- names
bool vpd_name_ok(const char* name) {
    if (!name || !*name || strlen(name) > 128) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        const unsigned char c = *p;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
        const bool other = (c >= '0' && c <= '9') || c == '$' || c == '#';
        if (!letter && !(other && p != reinterpret_cast<const unsigned char*>(name))) return false;
    }
    return true;
}

// ---------------------------------------------------------------- rows
int reg_vpd_policy(int db, int creator, int policy_id, const char* policy, const char* object_schema, int object_id,
                   const char* object, const char* function_schema, char* function, const char* statement_types,
                   bool check_option, bool enable) {
    char* package = nullptr;
    char* fname = function;
    if (char* dot = strchr(function, '.')) {
        *dot = '\0';
        if (strchr(dot + 1, '.')) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, function);
        package = function;
        fname = dot + 1;
    }
    Table* t = vpd_table();
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", creator);
    set_field_i4(r, t, "POLICY_ID", policy_id);
    set_field_str(r, t, "OBJECT_OWNER", object_schema);
    set_field_str(r, t, "OBJECT_NAME", object);
    set_field_i4(r, t, "OBJECT_ID", object_id);
    set_field_str(r, t, "POLICY_NAME", policy);
    set_field_str(r, t, "PF_OWNER", function_schema);
    set_field_str(r, t, "PACKAGE", package);
    set_field_str(r, t, "FUNCTION", fname);
    if (statement_types) {
        // keywords are looked for as written: the text is matched with its case
        static const char* const kinds[][2] = {
            {"SEL", "SELECT"}, {"INS", "INSERT"}, {"UPD", "UPDATE"}, {"DEL", "DELETE"}, {"IDX", "INDEX"}};
        for (const auto& k : kinds) set_field_str(r, t, k[0], strstr(statement_types, k[1]) ? "YES" : "NO");
    }
    set_field_bool(r, t, "CHK_OPTION", check_option);
    set_field_bool(r, t, "ENABLE", enable);
    set_field_i8(r, t, "CREATE_TIME", get_sys_time());
    insert_table_row(t, r, 0);
    reg_obj_info(db, creator, creator, policy_id, policy, OBJ_TYPE_VPD_POLICY, creator < 0);
    return 1;
}

void drop_vpd_policy_by_id(int db, int policy_id, int) {
    const int object_id = delete_policy_rows(db, policy_id);
    if (!object_id) return;
    VpdPolicy* p;
    {
        MutexGuard g(&vpd_latch);
        p = detach_locked(cache_get_obj(db, object_id), policy_id);
    }
    free_vpd_policy(p);
    cata_note_change();
}

List* load_obj_vpd_policies(int db, int object_id) {
    VpdScan s(db, "OBJECT_ID", object_id, false);
    if (!s.scan.begin()) return nullptr;
    List* list = nullptr;
    try {
        while (s.scan.next()) list = cata_lappend(list, policy_from_row(&s.scan));
    } catch (...) {
        free_list(&list);
        throw;
    }
    return list;
}

void open_vpd_policy(OMDBObj* object, int policy_id) {
    if (!policy_list(object)) return;
    VpdScan s(object->db_id, "POLICY_ID", policy_id, false);
    if (!s.scan.begin()) return;
    while (s.scan.next()) {
        if (get_field_i4(&s.scan, "OBJECT_ID") != object->obj_id) continue;
        append_policy(object, policy_from_row(&s.scan));
    }
    cata_note_change();
}

void close_vpd_policy(OMDBObj* object, int policy_id) {
    VpdPolicy* p = detach_policy(object, policy_id);
    if (!p) return;
    free_vpd_policy(p);
    cata_note_change();
}

void delete_vpd_policies(int db, int object_id) {
    VpdScan s(db, "OBJECT_ID", object_id, true);
    if (!s.scan.begin()) return;
    while (s.scan.next()) {
        const int id = get_field_i4(&s.scan, "POLICY_ID");
        s.scan.remove();
        delete_obj_info(db, id);
    }
}

void close_table_vpd_policies(Table* table) {
    if (table) free_list(&table->vpd_policies);
}

void close_view_vpd_policies(OMDBObj* view) {
    if (view) free_list(vpd_view_ops->view_policies(view));
}

static void free_vpd_policy(VpdPolicy* policy) {
    if (!policy) return;
    if (policy->mem) destroy_mem_ctx(policy->mem);
    mc_free(policy);
}

// ---------------------------------------------------------------- creating and dropping
void cata_cre_vpd_policy(const char* policy, const char* object_schema, const char* object,
                         const char* function_schema, const char* function, const char* statement_types,
                         bool check_option, bool enable) {
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const int creator = thd->user_id;
    const int schema = given_schema(db, object_schema);
    given_schema(db, function_schema);
    // The function's names are run as SQL text whenever the object is read: only plain
    // names may be stored, so no text can ride along with them.
    char* fn = mc_strdup(curr_mem(), function ? function : "");
    {
        char* check = mc_strdup(curr_mem(), fn);
        char* dot = strchr(check, '.');
        if (dot) *dot = '\0';
        if (dot && strchr(dot + 1, '.')) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, check);
        if (!vpd_name_ok(check) || (dot && !vpd_name_ok(dot + 1)) ||
            (function_schema && !vpd_name_ok(function_schema)))
            om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, function ? function : "");
    }
    OMDBObj* obj = nullptr;
    int policy_id = 0;
    bool appended = false;
    in_ddl_trans(
        [&] {
            ObjInfo taken = get_obj_info(db, schema, policy);
            if (taken.type) om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(taken.type), policy);
            obj = open_policy_object(db, schema, object_schema, object, true);
            check_policy_right(db, obj);
            policy_id = alloc_oid(db);
            reg_vpd_policy(db, creator, policy_id, policy, object_schema, obj->obj_id, object, function_schema, fn,
                           statement_types, check_option, enable);
            open_vpd_policy(obj, policy_id);
            appended = true;
        },
        [&] {
            if (appended) close_vpd_policy(obj, policy_id);
        });
    // The other nodes hear of the policy once its row is committed.
    ddl_notify(db, obj->obj_id, DDL_OPEN_VPD, policy_id, nullptr);
}

void drop_vpd_policy_by_name(int db, const char* object_schema, const char* object, const char* policy) {
    const int schema = given_schema(db, object_schema);
    OMDBObj* obj = nullptr;
    VpdPolicy* detached = nullptr;
    int policy_id = 0;
    in_ddl_trans(
        [&] {
            ObjInfo target = get_obj_info(db, schema, object);
            if (target.type != OBJ_TYPE_TABLE && target.type != OBJ_TYPE_VIEW && target.type != OBJ_TYPE_SYNONYM)
                om_raise(ERR_LVL_ERROR, ERR_GENERIC_ERROR, "object_name not exist");
            ObjInfo p = get_obj_info(db, schema, policy);
            if (p.type != OBJ_TYPE_VPD_POLICY) om_raise(ERR_LVL_ERROR, ERR_OBJECT_NOT_FOUND, policy);
            obj = open_policy_object(db, schema, object_schema, object, false);
            check_policy_right(db, obj);
            policy_id = p.obj_id;
            // a policy of another object is not this object's to drop
            VpdScan s(db, "POLICY_ID", policy_id, false);
            if (!s.scan.begin() || !s.scan.next() || get_field_i4(&s.scan, "OBJECT_ID") != obj->obj_id)
                om_raise(ERR_LVL_ERROR, ERR_OBJECT_NOT_FOUND, policy);
            delete_policy_rows(db, policy_id);
            // kept until the commit: a rollback links it again
            detached = detach_policy(obj, policy_id);
        },
        [&] {
            if (!detached) return;
            append_policy(obj, detached);
            // a plan made meanwhile, without the policy, must not be kept
            cata_note_change();
        });
    free_vpd_policy(detached);
    cata_note_change();
    ddl_notify(db, obj->obj_id, DDL_CLOSE_VPD, policy_id, nullptr);
}

// ---------------------------------------------------------------- installation
void install_vpd_ops() {
    static AnalObjsOps anal;
    anal = *anal_objs_ops;
    anal.row_policies = row_policies;
    anal_objs_ops = &anal;
    static DdlNotifyOps notices;
    notices = *ddl_notify_ops;
    notices.open_vpd_policy = open_vpd_policy;
    notices.close_vpd_policy = close_vpd_policy;
    ddl_notify_ops = &notices;
}
