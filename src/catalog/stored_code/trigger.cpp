// trigger.cpp: table triggers in the catalog: SYS_TRIGGERS rows, the trigger lists of
// cached tables, creating, dropping, enabling, the firing dispatcher of the row roads and
// statement executors, and the installation of these services where lower layers and
// the notices reach them.
#include "catalog/stored_code/trigger.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "catalog/security/auth_cache.h"
#include "catalog/registry/auth_chk.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_epoch.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/registry/table_drop_ops.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/stored_code/trigger_test_hooks.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "catalog/stored_code/view.h"
#include "core/err_names.h"
#include "core/threads/event_centre.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"
#include "types/composite/composite.h"
#include "types/value.h"

static void free_trigger(Trigger* trig);
static bool compile_trigger(Table* table, Trigger* trig);

namespace {

constexpr int TRIG_OP_ALTER = 26, TRIG_OP_DROP = 32;
constexpr uint64_t OBJ_LOCK = uint64_t(0x20) << 56;

// Trigger bodies compile through the procedural compiler, which installs
// trig_compile_ops at start; without it (unit tests of the catalog) none compiles.
void no_compile(Trigger*, Table*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
bool no_assigns(UpdateDescri*, int) { return false; }

uint64_t obj_lock_id(int db, int obj) { return OBJ_LOCK | uint64_t(uint32_t(db)) << 32 | uint32_t(obj); }

Table* trig_table() { return sys_tables[SYSTAB_TRIGGERS]; }

// A scan of SYS_TRIGGERS by one integer column.
struct TrigScan {
    OMVar key;
    CScan scan;
    TrigScan(int db, const char* col, int value, bool for_update)
        : key(cata_i4_key(value)), scan(db, trig_table(), col, &key, for_update) {}
    bool first() { return scan.begin() && scan.next(); }
};

// The row of (schema, name).
struct TrigNameScan {
    OMVar name_key{};
    OMVar schema_key;
    CScan scan;
    TrigNameScan(int db, int schema, const char* name, bool for_update)
        : schema_key(cata_i4_key(schema)), scan(db, trig_table(), "TRIG_NAME", key(name_key, name), for_update) {
        scan.add_key("SCHEMA_ID", &schema_key);
    }
    ~TrigNameScan() { var_clear(&name_key); }
    TrigNameScan(const TrigNameScan&) = delete;
    TrigNameScan& operator=(const TrigNameScan&) = delete;
    bool first() { return scan.begin() && scan.next(); }

private:
    static OMVar* key(OMVar& k, const char* s) {
        var_set_bytes(&k, s ? s : "", uint32_t(s ? strlen(s) : 0));
        return &k;
    }
};

char* own_copy(MemCtx* mem, char* text) {
    if (!text) return nullptr;
    char* out = mc_strdup(mem, text);
    mc_free(text);
    return out;
}

// A trigger made from the row the scan stands on; its body is not compiled yet.
Trigger* trigger_from_row(CScan* row) {
    auto* trig = static_cast<Trigger*>(mc_alloc0(cata_mem, sizeof(Trigger)));
    trig->mem = create_link_mem(cata_mem, false);
    trig->id = get_field_i4(row, "TRIG_ID");
    trig->obj_id = get_field_i4(row, "OBJ_ID");
    trig->schema_id = get_field_i4(row, "SCHEMA_ID");
    trig->user_id = get_field_i4(row, "USER_ID");
    trig->timing = get_field_i4(row, "TRIG_TIME");
    trig->events = get_field_i4(row, "TRIG_EVENT");
    trig->level = get_field_i4(row, "TRIG_TYPE");
    trig->enabled = get_field_bool(row, "ENABLE");
    trig->valid = get_field_bool(row, "VALID");
    char* name = get_field_str(row, "TRIG_NAME");
    trig->name = name ? own_copy(trig->mem, name) : mc_strdup(trig->mem, "");
    trig->cond_text = own_copy(trig->mem, get_field_str(row, "TRIG_COND"));
    trig->define = own_copy(trig->mem, get_field_clob(row, "DEFINE"));
    return trig;
}

// Whether the row is a database-level trigger's: its OBJ_ID is a database id, which a
// table or view may share.
bool database_row(CScan* row) { return get_field_i4(row, "TRIG_TYPE") == TRIG_LEVEL_DATABASE; }

// Sets VALID of the trigger's row.
void set_row_valid(int db, int trig_id, bool valid) {
    TrigScan row(db, "TRIG_ID", trig_id, true);
    if (!row.first()) return;
    Record* r = new_sys_record(trig_table());
    set_field_bool(r, trig_table(), "VALID", valid);
    row.scan.update(r);
}

// The trigger list of a cached table or view; null for any other object.
List** trigger_list(OMDBObj* o) {
    if (!o) return nullptr;
    if (o->obj_type == OBJ_TYPE_TABLE) return &reinterpret_cast<Table*>(o)->triggers;
    if (o->obj_type == OBJ_TYPE_VIEW) return &static_cast<View*>(o)->triggers;
    return nullptr;
}

OMDBObj* cached_object(int db, int obj_id) {
    OMDBObj* o = cache_get_obj(db, obj_id);
    return trigger_list(o) ? o : nullptr;
}

// Removes the trigger from the cached object's list and frees it.
void detach(OMDBObj* o, int trig_id) {
    List** list = trigger_list(o);
    if (!list) return;
    foreach (c, *list) {
        auto* trig = static_cast<Trigger*>(lfirst(c));
        if (trig->id != trig_id) continue;
        // lremove keeps the first cell's tail right for later appends
        *list = lremove(trig, *list);
        free_trigger(trig);
        return;
    }
}

// The rows of a view trigger: a table form of the view's columns kept in the trigger's
// memory, since the body's SQL is analysed against it whenever it is planned.
Table* view_rows(Trigger* trig, View* v) {
    if (!trig->view_rows) {
        MemCtx* saved = _curr_thd->cur_mem;
        _curr_thd->cur_mem = trig->mem;
        try {
            trig->view_rows = view2table(v);
        } catch (...) {
            _curr_thd->cur_mem = saved;
            throw;
        }
        _curr_thd->cur_mem = saved;
    }
    return trig->view_rows;
}

// Everything of a trigger's row but the row: entry, dependencies, grants.
void remove_trigger_rest(int db, int trig_id) {
    remove_depend(db, trig_id);
    table_drop_ops->remove_acls(db, trig_id, OBJ_TYPE_TRIGGER);
    delete_obj_info(db, trig_id);
}

void lock_object(int db, int obj_id) {
    if (glock(obj_lock_id(db, obj_id), LOCK_X, g_ddl_timeout) == LOCK_NOT_GRANTED)
        om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
}

// The UPDATE OF test: true when the trigger has no list, or one of its columns is
// assigned (by the flags of the new row, and by the statement target's SET entries).
bool update_of_passes(Trigger* trig, Record* new_rec, bool assigned, UpdateDescri* upd) {
    if (trig->n_update_of <= 0) return true;
    if (assigned && new_rec) {
        bool any = false;
        for (int i = 0; i < trig->n_update_of && !any; i++) {
            int c = trig->update_of[i];
            any = c >= 0 && c < new_rec->n_cols && (new_rec->cols[c].buf_word & VAR_COL_CHANGED);
        }
        if (!any) return false;
    }
    if (upd) {
        bool any = false;
        for (int i = 0; i < trig->n_update_of && !any; i++) any = trig_compile_ops->assigns_column(upd, trig->update_of[i]);
        if (!any) return false;
    }
    return true;
}

__thread Trigger* running;
__thread Table* running_table;

bool fire_op(Table* t, int level, int event, int timing, Record* n, Record* o, bool assigned, UpdateDescri* upd) {
    return fire_table_triggers(t, level, event, timing, n, o, assigned, upd);
}

// Walks a table's or view's trigger list for one change, in list order. For a table the
// timing is 3 (BEFORE), 1 or 4; for a view 2 (INSTEAD OF). The result tells whether an
// INSTEAD OF trigger ran.
bool fire_list(OMDBObj* obj, List* list, Table* table, View* view, int level, int event, int timing,
               Record* new_rec, Record* old_rec, bool assigned, UpdateDescri* upd) {
    bool took = false;
    foreach (c, list) {
        auto* trig = static_cast<Trigger*>(lfirst(c));
        if (!trig->enabled || trig->level != level || !(trig->events & event)) continue;
        // timing 3 means BEFORE on a table (INSTEAD OF triggers are never on a table)
        const int run_as = timing == TRIG_RUN_BEFORE ? TRIG_BEFORE : timing;
        if (trig->timing != run_as) continue;
        Table* rows = view ? view_rows(trig, view) : table;
        if (trig->valid && !trig->compiled) {
            // the validity task marks the row in a transaction of its own: this statement
            // fails with 899 and is undone, the mark stays
            if (!compile_trigger(rows, trig)) report_trig_invalid(obj->db_id, trig->id);
        }
        if (!trig->valid || !trig->proc) om_raise(ERR_LVL_ERROR, ERR_TRIGGER_INVALID, trig->name);
        if (event == TRIG_UPDATE && !update_of_passes(trig, new_rec, assigned, upd)) continue;
        if (trig->when && !check_trig_cond(trig, new_rec, old_rec)) continue;
        struct Running {
            Trigger* trig;
            Table* table;
            ~Running() { running = trig, running_table = table; }
        } outer{running, running_table};
        running = trig, running_table = rows;
        // an INSTEAD OF trigger kept from running (nesting limit, re-entry) did not take
        // the change: the statement must not report rows it never handled
        if (run_trigger(trig, new_rec, old_rec, event, run_as) && run_as == TRIG_INSTEAD) took = true;
    }
    return took;
}

void drop_trig_defines_op(int db, int obj_id) { delete_trig_defines(db, obj_id); }

int reopen_op(int db, int trig_id) {
    int obj = trig_object_id(db, trig_id);
    OMDBObj* o = obj ? cached_object(db, obj) : nullptr;
    if (!o) return 0;
    close_trigger(o, trig_id);
    open_trigger(o, trig_id);
    return obj;
}

}  // namespace

static const TrigCompileOps trig_compile_ops_default = {no_compile, no_assigns};
const TrigCompileOps* trig_compile_ops = &trig_compile_ops_default;

// ---------------------------------------------------------------- compiling
static bool compile_trigger(Table* table, Trigger* trig) {
    Thd* thd = _curr_thd;
    const int db = thd->db_id, schema = thd->schema_id, user = thd->user_id;
    ParseErr* saved_errs = thd->parse_errs;
    thd->parse_errs = nullptr;
    // Whatever the compile allocates may be referred to by the body for as long as the
    // trigger lives, so it all goes to the trigger's own memory.
    struct Restore {
        Thd* thd;
        int db, schema, user;
        ParseErr* errs;
        MemCtx* mem;
        ~Restore() {
            thd->db_id = db;
            thd->schema_id = schema;
            thd->user_id = user;
            thd->parse_errs = errs;
            thd->cur_mem = mem;
        }
    } restore{thd, db, schema, user, saved_errs, thd->cur_mem};
    thd->cur_mem = trig->mem;
    trig->compiled = 1;
    if (table) thd->db_id = table->hdr.db_id;
    thd->schema_id = trig->schema_id;
    thd->user_id = trig->user_id;
    try {
        trig_compile_ops->compile(trig, table);
        if (thd->parse_errs) om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
    } catch (OMEx1&) {
        // a half-built body is of no use; the trigger keeps its texts for a later try
        trig->proc = nullptr;
        trig->when = nullptr;
        trig->valid = 0;
        clear_error_record();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- loading, closing
namespace {
List* load_object_triggers(int db, int obj_id) {
    if (obj_id <= 0 || !trig_table()) return nullptr;
    List* list = nullptr;
    TrigScan row(db, "OBJ_ID", obj_id, false);
    if (!row.scan.begin()) return nullptr;
    while (row.scan.next())
        if (!database_row(&row.scan)) list = mc_lappend(cata_mem, list, trigger_from_row(&row.scan));
    return list;
}

void free_list(List** list) {
    List* l = *list;
    *list = nullptr;
    free_trigger_list(l);
}
}  // namespace

void free_trigger_list(List* list) {
    foreach (c, list) free_trigger(static_cast<Trigger*>(lfirst(c)));
    freeList(list);
}

// The database-level triggers of the database (OBJ_ID the database id, TRIG_TYPE 0), in
// SYS_TRIGGERS scan order, each compiled at once: a body that compiles while its row
// says not valid makes the row valid again; one that does not compile is reported not
// valid. The caller frees the list with free_trigger_list.
static List* load_database_triggers(int db) {
    if (db <= 0 || !trig_table()) return nullptr;
    List* list = nullptr;
    try {
        TrigScan row(db, "OBJ_ID", db, false);
        if (!row.scan.begin()) return nullptr;
        while (row.scan.next())
            if (database_row(&row.scan)) list = mc_lappend(cata_mem, list, trigger_from_row(&row.scan));
        foreach (c, list) {
            auto* trig = static_cast<Trigger*>(lfirst(c));
            const bool stored_valid = trig->valid;
            load_user_auth_by_id(db, trig->user_id);
            if (compile_trigger(nullptr, trig)) {
                if (!stored_valid) {
                    set_row_valid(db, trig->id, true);
                    trig->valid = 1;
                }
            } else if (stored_valid) {
                report_trig_invalid(db, trig->id);
            }
        }
    } catch (...) {
        free_trigger_list(list);
        throw;
    }
    return list;
}

int run_logon_trigger(int db) {
    struct Owned {
        List* list;
        ~Owned() { free_trigger_list(list); }
    } owned{load_database_triggers(db)};
    foreach (c, owned.list) {
        auto* trig = static_cast<Trigger*>(lfirst(c));
        // the enabled flag is not consulted: every AFTER LOGON trigger runs
        if (!(trig->timing & TRIG_AFTER) || !(trig->events & TRIG_LOGON)) continue;
        // a body that does not compile is never called; the login hears why
        if (!trig->proc) om_raise(ERR_LVL_ERROR, ERR_TRIGGER_INVALID, trig->name);
        if (!run_trigger(trig, nullptr, nullptr, TRIG_LOGON, TRIG_AFTER)) return 0;
    }
    return 1;
}

List* load_table_triggers(Table* table) { return table ? load_object_triggers(table->hdr.db_id, table->hdr.obj_id) : nullptr; }

List* load_view_triggers(View* view) { return view ? load_object_triggers(view->db_id, view->obj_id) : nullptr; }

void close_view_triggers(View* view) {
    if (view) free_list(&view->triggers);
}

Table* view2table(View* v) {
    MemCtx* mem = curr_mem();
    auto* t = static_cast<Table*>(mc_alloc0(mem, sizeof(Table)));
    t->hdr.mem = create_link_mem(mem, false);
    t->hdr.obj_id = v->obj_id;
    t->hdr.db_id = v->db_id;
    t->hdr.schema_id = v->schema_id;
    t->hdr.owner_id = v->owner_id;
    t->hdr.obj_type = OBJ_TYPE_VIEW;
    t->hdr.name = mc_strdup(mem, v->name ? v->name : "");
    t->field_num = v->col_num;
    t->fields = static_cast<TField*>(mc_alloc0(mem, sizeof(TField) * size_t(v->col_num > 0 ? v->col_num : 1)));
    for (int i = 0; i < v->col_num; i++) {
        const VField& vf = v->cols[i];
        TField& f = t->fields[i];
        f.name = mc_strdup(mem, vf.name ? vf.name : "");
        f.type_name = vf.type_name ? mc_strdup(mem, vf.type_name) : nullptr;
        f.type = vf.type;
        f.prec = vf.precision;
    }
    return t;
}

static void free_trigger(Trigger* trig) {
    if (!trig) return;
    if (trig->proc) {
        // the body lives in the trigger's memory; only its cached plans are elsewhere
        proc_compile_ops->release_plans(trig->proc);
        trig->proc = nullptr;
    }
    trig->view_rows = nullptr;  // in the trigger's memory
    if (trig->mem) destroy_mem_ctx(trig->mem);
    mc_free(trig);
}

void close_table_triggers(Table* table) {
    if (table) free_list(&table->triggers);
}

void close_trigger(OMDBObj* obj, int trig_id) { detach(obj, trig_id); }

void open_trigger(OMDBObj* obj, int trig_id) {
    List** list = trigger_list(obj);
    if (!list) return;
    TrigScan row(obj->db_id, "TRIG_ID", trig_id, false);
    if (!row.first() || database_row(&row.scan) || get_field_i4(&row.scan, "OBJ_ID") != obj->obj_id) return;
    *list = mc_lappend(cata_mem, *list, trigger_from_row(&row.scan));
}

// ---------------------------------------------------------------- rows
static int reg_trigger(int db, int schema, int owner, int id, const char* name, const char* language, int obj_id,
                       int timing, int events, int level, const char* cond, const char* define, const char* comments) {
    const bool is_sys = _curr_thd && _curr_thd->user_id < 0;
    Table* t = trig_table();
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "TRIG_ID", id);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_str(r, t, "TRIG_NAME", name);
    set_field_i4(r, t, "OBJ_ID", obj_id);
    set_field_i4(r, t, "TRIG_TIME", timing);
    set_field_i4(r, t, "TRIG_EVENT", events);
    set_field_i4(r, t, "TRIG_TYPE", level);
    if (cond) set_field_dbstr(r, t, "TRIG_COND", cond);
    set_field_str(r, t, "LANGUAGE", language ? language : "PLSQL");
    set_field_clob(r, t, "DEFINE", define);
    set_field_i8(r, t, "CREATE_TIME", get_sys_time());
    set_field_bool(r, t, "VALID", true);
    set_field_bool(r, t, "ENABLE", true);
    set_field_bool(r, t, "IS_SYS", is_sys);
    if (comments && *comments) set_field_dbstr(r, t, "COMMENTS", comments);
    insert_table_row(t, r, 0);
    reg_obj_info(db, owner, schema, id, name, OBJ_TYPE_TRIGGER, is_sys);
    return 1;
}

namespace {
// Whether the user holds one leaf of a privilege tree (a missing side needs nothing); a
// refused leaf records 927 with the object's kind and name (when it has one) without
// raising.
bool trig_leaf_auth(int user, int db, const AuthChk* chk) {
    if (!chk) return true;
    if (_curr_thd->err_level > ERR_LVL_NOTICE) clear_error_record();
    const int kind = int8_t(chk->leaf.kind);
    if (sys_check_auth(db, user, chk->leaf.object_id, chk->leaf.schema_id, chk->leaf.owner_id, kind, chk->op))
        return true;
    int obj = chk->leaf.object_id;
    if (kind == AUTH_KIND_COLUMN || kind == AUTH_KIND_VIEW_COLUMN) obj = auth_column_owner(obj);
    ObjInfo info = obj > 0 ? get_obj_info(db, obj) : ObjInfo{};
    if (info.type && info.name)
        set_error(ERR_LVL_ERROR, ERR_TRIGGER_CREATOR_OBJ_PRIV, obj_type_name(info.type), info.name);
    if (info.name) mc_free(info.name);
    return false;
}
}  // namespace

// Walked with a stack of its own (the trees are as long as the body); the refusal recorded
// is the last leaf's that was tried.
bool check_trig_auth(int user, int db, const AuthChk* tree) {
    return walk_auth_tree(
        tree, [&](const AuthChk* n) { return trig_leaf_auth(user, db, n); },
        [](const AuthChk*) {
            if (_curr_thd->err_level > ERR_LVL_NOTICE) clear_error_record();
        });
}

namespace {
// The creator (not the owner the body runs as) must hold what the body needs.
void check_creator_rights(int db, int creator, List* trees) {
    Thd* thd = _curr_thd;
    foreach (c, trees) {
        if (check_trig_auth(creator, db, static_cast<const AuthChk*>(lfirst(c)))) continue;
        if (thd->err_level > ERR_LVL_NOTICE) om_raise0();
        om_raise2(ERR_LVL_ERROR, ERR_TRIGGER_CREATOR_PRIV);
    }
}

// Creates a trigger of a table or view: the definition compiled against rows (the
// table, or the view's table form) first, so that one that does not compile is refused
// with its error and nothing is stored; then the row, the dependencies and the trigger
// appended to the object's list.
void create_trigger(int db, OMDBObj* obj, int obj_id, List** list, Table* rows, int schema, int owner, int id,
                    const char* name, int timing, int events, int level, const char* cond, const char* define,
                    const char* comments) {
    auto* trig = static_cast<Trigger*>(mc_alloc0(cata_mem, sizeof(Trigger)));
    trig->mem = create_link_mem(cata_mem, false);
    trig->id = id;
    trig->obj_id = obj_id;
    trig->schema_id = schema;
    trig->user_id = owner;
    trig->name = mc_strdup(trig->mem, name);
    trig->timing = timing;
    trig->events = events;
    trig->level = level;
    trig->enabled = trig->valid = 1;
    trig->cond_text = cond ? mc_strdup(trig->mem, cond) : nullptr;
    trig->define = mc_strdup(trig->mem, define ? define : "");
    Thd* thd = _curr_thd;
    const int db0 = thd->db_id, schema0 = thd->schema_id, user0 = thd->user_id;
    List* deps = nullptr;
    try {
        thd->db_id = db;
        thd->schema_id = schema;
        thd->user_id = owner;
        trig->compiled = 1;
        trig_compile_ops->compile(trig, rows);
        thd->db_id = db0, thd->schema_id = schema0, thd->user_id = user0;
        if (thd->parse_errs) om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
        deps = trig->depends;
        check_creator_rights(db, user0, deps);
    } catch (...) {
        thd->db_id = db0, thd->schema_id = schema0, thd->user_id = user0;
        free_trigger(trig);
        throw;
    }
    // The check compile ran in this statement's memory, which the body must not outlive:
    // it fires from a compile of its stored text in its own memory, as after a load.
    proc_compile_ops->release_plans(trig->proc);
    trig->proc = nullptr;
    trig->when = nullptr;
    trig->view_rows = nullptr;
    trig->depends = nullptr;
    trig->compiled = 0;
    reg_trigger(db, schema, owner, id, name, "PLSQL", obj_id, timing, events, level, cond, define, comments);
    // what the body uses: changing or dropping it reopens the trigger
    foreach (c, deps) reg_proc_depend_items(db, static_cast<AuthChk*>(lfirst(c)), OBJ_TYPE_TRIGGER, owner, id);
    if (!obj) {
        // a database-level trigger is loaded afresh at every login: nothing keeps this one
        free_trigger(trig);
        return;
    }
    reg_depend(db, OBJ_TYPE_TRIGGER, owner, id, obj->obj_type, obj->owner_id, obj->obj_id);
    *list = mc_lappend(cata_mem, *list, trig);
}
}  // namespace

void cata_cre_tab_trig(int db, Table* table, int schema, int owner, int id, const char* name, int timing,
                       int events, int level, const char* cond, const char* define, const char* comments) {
    create_trigger(db, &table->hdr, table->hdr.obj_id, &table->triggers, table, schema, owner, id, name, timing,
                   events, level, cond, define, comments);
}

void cata_cre_view_trig(int db, View* view, int schema, int owner, int id, const char* name, int timing,
                        int events, int level, const char* define, const char* comments) {
    Table* rows = view2table(view);
    create_trigger(db, view, view->obj_id, &view->triggers, rows, schema, owner, id, name, timing, events, level,
                   nullptr, define, comments);
}

// Whether the trigger is a database-level one.
static bool is_database_trig(int db, int trig_id) {
    TrigScan row(db, "TRIG_ID", trig_id, false);
    return row.first() && database_row(&row.scan);
}

// ---------------------------------------------------------------- lookups
ObjInfo get_trig_obj_info(int db, int schema, const char* name) {
    ObjInfo info{};
    if (!name) return info;
    const char* bare = name;
    if (const char* dot = strchr(name, '.')) {
        char head[400];
        size_t n = size_t(dot - name);
        if (n >= sizeof head) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, name);
        memcpy(head, name, n);
        head[n] = 0;
        schema = get_schema_id(db, head);
        if (schema <= 0) return info;
        bare = dot + 1;
    } else if (schema <= 0) {
        schema = _curr_thd->schema_id;
    }
    TrigNameScan row(db, schema, bare, false);
    if (!row.first()) return info;
    info.schema_id = schema;
    info.owner_id = get_field_i4(&row.scan, "USER_ID");
    info.obj_id = get_field_i4(&row.scan, "TRIG_ID");
    info.name = mc_strdup(curr_mem(), bare);
    info.type = OBJ_TYPE_TRIGGER;
    info.is_sys = get_field_bool(&row.scan, "IS_SYS");
    return info;
}

int trig_object_id(int db, int trig_id) {
    TrigScan row(db, "TRIG_ID", trig_id, false);
    return row.first() ? get_field_i4(&row.scan, "OBJ_ID") : 0;
}

// ---------------------------------------------------------------- dropping, enabling
void delete_trig_defines(int db, int obj_id) {
    TrigScan row(db, "OBJ_ID", obj_id, true);
    if (!row.scan.begin()) return;
    while (row.scan.next()) {
        if (database_row(&row.scan)) continue;
        const int id = get_field_i4(&row.scan, "TRIG_ID");
        row.scan.remove();
        remove_trigger_rest(db, id);
    }
}

void drop_trigger_by_id(int db, int trig_id) {
    TrigScan row(db, "TRIG_ID", trig_id, true);
    if (!row.first()) return;
    const int obj = get_field_i4(&row.scan, "OBJ_ID");
    row.scan.remove();
    remove_trigger_rest(db, trig_id);
    detach(cached_object(db, obj), trig_id);
}

void drop_trigger(int db, const char* name) {
    ObjInfo info = get_trig_obj_info(db, 0, name);
    if (info.type != OBJ_TYPE_TRIGGER) om_raise(ERR_LVL_ERROR, ERR_TRIG_NO_EXIST, name ? name : "");
    const int obj = trig_object_id(db, info.obj_id);
    if (!obj) return;
    lock_object(db, obj);
    TrigNameScan row(db, info.schema_id, info.name, true);
    if (!row.first()) om_raise(ERR_LVL_ERROR, ERR_TRIG_NO_EXIST, name);
    if (get_field_bool(&row.scan, "IS_SYS"))
        om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_TRIGGER), info.name);
    Thd* thd = _curr_thd;
    if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_TRIGGER,
                        TRIG_OP_DROP))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    // a database-level trigger is attached nowhere: the next login reads the rows
    const bool attached = !database_row(&row.scan);
    // the other nodes hear of it only once every check has passed
    if (attached) ddl_notify(db, obj, DDL_CLOSE_TRIGGER, info.obj_id, nullptr);
    cata_note_change();  // plans made while the trigger fired are stale
    row.scan.remove();
    remove_trigger_rest(db, info.obj_id);
    if (attached) detach(cached_object(db, obj), info.obj_id);
}

void enable_trigger(int db, const char* name, bool enable) {
    ObjInfo info = get_trig_obj_info(db, 0, name);
    if (info.type != OBJ_TYPE_TRIGGER) om_raise(ERR_LVL_ERROR, ERR_TRIG_NO_EXIST, name ? name : "");
    const int obj = trig_object_id(db, info.obj_id);
    if (!obj) return;
    lock_object(db, obj);
    TrigNameScan row(db, info.schema_id, info.name, true);
    if (!row.first()) {
        set_error(ERR_LVL_ERROR, ERR_TRIG_NO_EXIST, name);
        return;
    }
    Thd* thd = _curr_thd;
    if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_TRIGGER,
                        TRIG_OP_ALTER))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    if (get_field_bool(&row.scan, "ENABLE") == enable) return;
    const bool attached = !database_row(&row.scan);
    Record* r = new_sys_record(trig_table());
    set_field_bool(r, trig_table(), "ENABLE", enable);
    row.scan.update(r);
    if (!attached) return;
    ddl_notify(db, obj, DDL_REOPEN_TRIGGER, info.obj_id, nullptr);
    cata_note_change();  // plans made while the trigger fired are stale
    if (List** list = trigger_list(cached_object(db, obj)))
        foreach (c, *list) {
            auto* trig = static_cast<Trigger*>(lfirst(c));
            if (trig->id == info.obj_id) trig->enabled = enable;
        }
}

namespace {
// RECOMPILE of a database-level trigger: nothing is attached, so the row's VALID and the
// dependencies are all there is to bring up to date. The object lock is held until the
// statement ends.
void recompile_database_trig(int db, const ObjInfo& info, const char* name) {
    TrigNameScan row(db, info.schema_id, info.name, false);
    if (!row.first()) om_raise(ERR_LVL_ERROR, ERR_TRIG_NO_EXIST, name);
    Thd* thd = _curr_thd;
    if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_TRIGGER,
                        TRIG_OP_ALTER))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    remove_depend(db, info.obj_id);
    struct Owned {
        Trigger* trig;
        ~Owned() { free_trigger(trig); }
    } owned{trigger_from_row(&row.scan)};
    Trigger* trig = owned.trig;
    const bool stored_valid = trig->valid;
    if (compile_trigger(nullptr, trig)) {
        if (thd->err_level > ERR_LVL_NOTICE) clear_error_record();
        foreach (c, trig->depends)
            reg_proc_depend_items(db, static_cast<AuthChk*>(lfirst(c)), OBJ_TYPE_TRIGGER, trig->user_id, trig->id);
        if (!stored_valid) set_row_valid(db, trig->id, true);
        return;
    }
    set_row_valid(db, trig->id, false);
    om_raise(ERR_LVL_ERROR, ERR_TRIGGER_INVALID, trig->name);
}
}  // namespace

void recompile_trigger(int db, const char* name) {
    ObjInfo info = get_trig_obj_info(db, 0, name);
    if (info.type != OBJ_TYPE_TRIGGER) om_raise(ERR_LVL_ERROR, ERR_TRIG_NO_EXIST, name ? name : "");
    const int obj_id = trig_object_id(db, info.obj_id);
    if (!obj_id) return;
    lock_object(db, obj_id);
    if (is_database_trig(db, info.obj_id)) return recompile_database_trig(db, info, name);
    const uint64_t lock_id = obj_lock_id(db, obj_id);
    ObjInfo oinfo = get_obj_info(db, obj_id);
    if (oinfo.name) mc_free(oinfo.name);
    if (oinfo.type != OBJ_TYPE_TABLE && oinfo.type != OBJ_TYPE_VIEW) {
        gunlock(lock_id, LOCK_X);
        return;
    }
    ddl_notify(db, obj_id, DDL_REOPEN_TRIGGER, info.obj_id, nullptr);
    Table* table = oinfo.type == OBJ_TYPE_TABLE ? open_table(db, obj_id, LOCK_X) : nullptr;
    View* view = oinfo.type == OBJ_TYPE_VIEW ? open_view(db, obj_id, LOCK_X) : nullptr;
    OMDBObj* obj = table ? &table->hdr : static_cast<OMDBObj*>(view);
    if (!obj) {
        gunlock(lock_id, LOCK_X);
        return;
    }
    detach(obj, info.obj_id);
    TrigNameScan row(db, info.schema_id, info.name, false);
    if (!row.first()) {
        gunlock(lock_id, LOCK_X);
        om_raise(ERR_LVL_ERROR, ERR_TRIG_NO_EXIST, name);
    }
    Thd* thd = _curr_thd;
    if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_TRIGGER,
                        TRIG_OP_ALTER)) {
        gunlock(lock_id, LOCK_X);
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    }
    remove_depend(db, info.obj_id);
    Trigger* trig = trigger_from_row(&row.scan);
    const bool stored_valid = trig->valid;
    // a recompile is the way back to valid: it answers for the definition as it stands
    trig->valid = 1;
    List** list = trigger_list(obj);
    *list = mc_lappend(cata_mem, *list, trig);
    cata_note_change();  // plans of the old body are stale
    Table* rows = table ? table : view_rows(trig, view);
    if (compile_trigger(rows, trig)) {
        if (thd->err_level > ERR_LVL_NOTICE) clear_error_record();
        foreach (c, trig->depends)
            reg_proc_depend_items(db, static_cast<AuthChk*>(lfirst(c)), OBJ_TYPE_TRIGGER, trig->user_id, trig->id);
        reg_depend(db, OBJ_TYPE_TRIGGER, trig->user_id, trig->id, obj->obj_type, obj->owner_id, obj->obj_id);
        if (!stored_valid) set_row_valid(db, trig->id, true);
        gunlock(lock_id, LOCK_X);
        return;
    }
    // The row says so too (undone with this statement, while the attached trigger keeps
    // raising 899 until a recompile succeeds). Nothing is invalidated through the trigger's
    // dependants: the only row naming it as depended on is that of its own table or view,
    // whose closing would free the trigger just rebuilt.
    trig->valid = 0;
    set_row_valid(db, trig->id, false);
    om_raise(ERR_LVL_ERROR, ERR_TRIGGER_INVALID, trig->name);
}

Trigger* open_trigger(int db, int schema, const char* name) {
    ObjInfo info = get_trig_obj_info(db, schema, name);
    if (info.type != OBJ_TYPE_TRIGGER) return nullptr;
    const int obj_id = trig_object_id(db, info.obj_id);
    // a database-level trigger is attached to nothing
    if (!obj_id || is_database_trig(db, info.obj_id)) return nullptr;
    OMDBObj* obj = cached_object(db, obj_id);
    if (!obj) {
        ObjInfo o = get_obj_info(db, obj_id);
        if (o.name) mc_free(o.name);
        if (o.type == OBJ_TYPE_TABLE) {
            Table* t = open_table(db, obj_id, LOCK_S);
            obj = t ? &t->hdr : nullptr;
        } else if (o.type == OBJ_TYPE_VIEW) {
            obj = open_view(db, obj_id, LOCK_S);
        }
    }
    List** list = trigger_list(obj);
    if (!list) return nullptr;
    foreach (c, *list) {
        auto* trig = static_cast<Trigger*>(lfirst(c));
        if (trig->id != info.obj_id) continue;
        // bodies compile at their first firing; whoever asks for one first compiles it
        if (trig->valid && !trig->compiled) {
            Table* rows = obj->obj_type == OBJ_TYPE_VIEW ? view_rows(trig, static_cast<View*>(obj))
                                                         : reinterpret_cast<Table*>(obj);
            if (!compile_trigger(rows, trig)) report_trig_invalid(db, trig->id);
        }
        return trig;
    }
    return nullptr;
}

// ---------------------------------------------------------------- firing
bool fire_table_triggers(Table* table, int level, int event, int timing, Record* new_rec, Record* old_rec,
                         bool assigned, UpdateDescri* upd) {
    if (!table || !table->triggers) return false;
    fire_list(&table->hdr, table->triggers, table, nullptr, level, event, timing, new_rec, old_rec, assigned, upd);
    return false;
}

bool fire_view_triggers(View* view, int level, int event, Record* new_rec, Record* old_rec, UpdateDescri* upd) {
    if (!view || !view->triggers) return false;
    return fire_list(view, view->triggers, nullptr, view, level, event, TRIG_INSTEAD, new_rec, old_rec, false, upd);
}

bool view_has_instead(View* view, int event) {
    if (!view) return false;
    foreach (c, view->triggers) {
        auto* trig = static_cast<Trigger*>(lfirst(c));
        if (trig->enabled && trig->timing == TRIG_INSTEAD && (trig->events & event)) return true;
    }
    return false;
}

Trigger* running_trigger(Table** table) {
    if (table) *table = running_table;
    return running;
}

namespace {
// A schema's, user's or database's sweep can meet a trigger whose table or view lies in
// another schema (a table's own drop takes its triggers first); it goes as DROP TRIGGER
// would take it. Other kinds go on down the chain.
const ObjDropOps* below_obj_drops = nullptr;
void drop_object_op(int db, int type, int id) {
    if (type != OBJ_TYPE_TRIGGER) {
        below_obj_drops->drop_object(db, type, id);
        return;
    }
    const int obj = trig_object_id(db, id);
    if (!obj) return;
    lock_object(db, obj);
    if (!is_database_trig(db, id)) ddl_notify(db, obj, DDL_CLOSE_TRIGGER, id, nullptr);
    cata_note_change();
    drop_trigger_by_id(db, id);
}
}  // namespace

void install_trigger_ops() {
    static ConsOps cons;
    cons = *cons_ops;
    cons.try_run_trigger = fire_op;
    cons_ops = &cons;
    static TableDropOps drops;
    drops = *table_drop_ops;
    drops.delete_trig_defines = drop_trig_defines_op;
    table_drop_ops = &drops;
    static NamedDropOps named;
    named = *named_drop_ops;
    named.drop_trigger = drop_trigger;
    named.enable_trigger = enable_trigger;
    named_drop_ops = &named;
    static DdlNotifyOps notices;
    notices = *ddl_notify_ops;
    notices.open_trigger = open_trigger;
    notices.close_trigger = close_trigger;
    notices.reopen_trigger = reopen_op;
    notices.close_table_triggers = close_table_triggers;
    ddl_notify_ops = &notices;
    static ObjDropOps obj_drops;
    if (obj_drop_ops->drop_object != drop_object_op) {
        below_obj_drops = obj_drop_ops;
        obj_drops.drop_object = drop_object_op;
        obj_drop_ops = &obj_drops;
    }
}
