// view.cpp: stored views in the catalog cache: loading and compiling a view under its
// owner's naming context, opening by name and by id under the object and loader locks,
// closing, recompiling, dropping, the planner's questions about writing through a view,
// and the installation of these services where lower layers reach them.
#include "catalog/stored_code/view.h"

#include <string.h>

#include "catalog/audit/audit.h"
#include "catalog/seams/anal_objs.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/registry/table_drop_ops.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/stored_code/trigger.h"
#include "catalog/stored_code/view_int.h"
#include "catalog/policies/vpd_policy.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/console/exit.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/seams/catalog_lookups.h"

static View* disk_open_view(int db, int schema, const char* name);

namespace {

constexpr int OP_ALTER = 26;
constexpr int AUDIT_CLS_VIEW = 7;
constexpr int MODI_DDL_DROP = 10;
constexpr int SYS_STATE_RUNNING = 1;

// Compiling a view parses and analyses its definition, which is the analysis's; it
// installs view_compile_ops at start. Without it (unit tests of the catalog) a view
// definition, and RECOMPILE VIEW, are refused.
void no_compile(View*, const char*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void no_recompile(int, int, int, const char*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

// The registry's copy of a name goes back when the call ends.
struct FreeName {
    char* p;
    ~FreeName() {
        if (p) mc_free(p);
    }
};

bool on_loading_list(const OMDBObj* o) { return _curr_thd && member(o, _curr_thd->opening); }

// The cached object of that id; *hit when there is one (a view or not). A view this
// thread is still compiling is met again only through a cycle in the stored
// definitions (possible with CREATE OR REPLACE): loading it again would never end.
View* cached_view(int db, int id, bool& hit) {
    OMDBObj* o = cache_get_obj(db, id);
    hit = o != nullptr;
    if (!o || o->obj_type != OBJ_TYPE_VIEW) return nullptr;
    if (on_loading_list(o)) om_raise(ERR_LVL_ERROR, ERR_VIEW_DEF_DAMAGED, o->name ? o->name : "");
    return static_cast<View*>(o);
}

// Closes the view cached under (db, schema, name), if any.
void close_cached_view(int db, int schema, const char* name) {
    OMDBObj* o = cache_get_obj(db, schema, name);
    if (!o || o->obj_type != OBJ_TYPE_VIEW || o->db_id != db || on_loading_list(o)) return;
    close_view(static_cast<View*>(o));
}

// Under the database's loader lock: the cache again, else the load. The lock is released
// on every path unless the transaction held it before (a view loaded while another
// object is being loaded); the command-failure callback covers a command that fails
// later.
View* load_locked(int db, int schema, int id, const char* name) {
    const uint64_t ll = obj_loader_lock_id(db);
    const bool fresh = lock(ll, LOCK_X, -1) != LOCK_HELD;
    if (fresh) {
        auto* p = static_cast<uint64_t*>(mc_alloc(&_curr_thd->trans->mem, sizeof(uint64_t)));
        *p = ll;
        on_cmd_err(delay_unlock, p);
    }
    View* v = nullptr;
    try {
        bool hit = false;
        v = cached_view(db, id, hit);
        if (!hit) v = disk_open_view(db, schema, name);
    } catch (...) {
        if (fresh) unlock(ll, LOCK_X);
        throw;
    }
    if (fresh) unlock(ll, LOCK_X);
    return v;
}

// Publishes a compiled view; a view cached meanwhile under its id wins (never two
// copies of one view).
View* publish(View* v) {
    const int db = v->db_id, id = v->obj_id, schema = v->schema_id;
    if (cache_add_obj(db, schema, v->name, v)) return v;
    if (cache_get_obj(db, schema, v->name) == v) cache_remove_obj(db, schema, v->name);
    free_view(v);
    OMDBObj* o = cache_get_obj(db, id);
    return o && o->obj_type == OBJ_TYPE_VIEW ? static_cast<View*>(o) : nullptr;
}

// A registry entry answered from the cache carries the View's own system flag, which
// only built-in views set; the row says whether the internal user made the view.
bool made_by_system_row(int db, const ObjInfo& info) {
    if (info.is_sys) return true;
    ViewRowScan row(db, info.schema_id, info.name, false);
    return row.first() && get_field_bool(&row.scan, "IS_SYS");
}

// The seams' forms.
View* anal_open_view(int db, const char* name, int mode, int wait) {
    return open_view(db, name, mode, wait == -2 ? -1 : wait);
}
void named_drop_view(int db, const char* name, int cascade) { drop_view(db, name, cascade ? 1 : 0); }
void validity_set_obj(int db, int obj, int kind, bool valid) { set_obj_valid(db, kind, obj, valid); }

const char* const PSEUDO_NAMES[] = {"ROWID", "ROWVER", "ROWPOS", "TRANID", "ISDEL"};

// The base-table column a view column stands for, following columns of nested views;
// null when some column on the way is an expression (or out of its view's range).
VField* base_field(VField* f) {
    while (f && f->kind == 2) {
        auto* nested = static_cast<View*>(f->base);
        if (!nested || f->index < 0 || f->index >= nested->col_num) return nullptr;
        f = &nested->cols[f->index];
    }
    return f && f->kind == 1 ? f : nullptr;
}

}  // namespace

const ViewCompileOps view_compile_ops_default = {no_compile, no_recompile};
const ViewCompileOps* view_compile_ops = &view_compile_ops_default;

// ---------------------------------------------------------------- loading
void free_view(View* v) {
    close_view_vpd_policies(v);
    close_view_triggers(v);
    if (v->name) mc_free(v->name);
    if (v->mem) destroy_mem_ctx(v->mem);
    mc_free(v);
}

void compile_view(View* view, const char* define) { view_compile_ops->compile_view(view, define); }

// Loads and compiles the view from SYS_VIEWS; null when there is no such row or the
// compilation failed (894 recorded, the row queued to be marked invalid).
static View* disk_open_view(int db, int schema, const char* name) {
    if (!name) return nullptr;
    ViewRowScan row(db, schema, name, false);
    if (!row.first()) return nullptr;
    if (!get_field_bool(&row.scan, "VALID")) om_raise(ERR_LVL_ERROR, ERR_VIEW_INVALID, name);

    auto* v = static_cast<View*>(mc_alloc0(cata_mem, sizeof(View)));
    v->obj_type = OBJ_TYPE_VIEW;
    v->row_ver = row.scan.cur_row ? row.scan.cur_row->rowver : 0;
    v->mem = create_bin_mem(cata_mem, 1024, false);
    v->obj_id = get_field_i4(&row.scan, "VIEW_ID");
    {
        char* stored = get_field_str(&row.scan, "VIEW_NAME");
        v->name = mc_strdup(cata_mem, stored ? stored : name);
        if (stored) mc_free(stored);
    }
    v->schema_id = get_field_i4(&row.scan, "SCHEMA_ID");
    v->owner_id = get_field_i4(&row.scan, "USER_ID");
    v->check_option = get_field_i4(&row.scan, "OPTION");
    v->db_id = db;
    char* define = get_field_clob(&row.scan, "DEFINE");
    FreeName free_define{define};
    const int id = v->obj_id;

    bool published = false;
    try {
        // The naming context goes back before anything below looks at the failure.
        NamingScope as_owner(db, v->schema_id, v->owner_id, db_charset_or_default(db));
        // On the loading list while compiling: a cycle of definitions meets it again.
        cata_push_loading(v);
        compile_view(v, define ? define : "");
        cata_pop_loading(v);
        // attached before the view is seen: its bodies compile at their first firing
        v->triggers = load_view_triggers(v);
        // attached before the view is seen: no reader may find it unfiltered
        v->policies = load_obj_vpd_policies(db, id);
        View* got = publish(v);
        published = true;
        return got;
    } catch (...) {
        cata_pop_loading(v);
        if (!published) {
            if (cache_get_obj(db, v->schema_id, v->name) == v) cache_remove_obj(db, v->schema_id, v->name);
            free_view(v);
        }
        try {
            throw;
        } catch (OMEx1& e) {
            if (e.number == ERR_OBJECT_LOCK_TIMEOUT) throw;  // a lock time-out is the caller's to report
            set_error(ERR_LVL_ERROR, ERR_VIEW_INVALID, name);
            report_view_invalid(db, id);
            return nullptr;
        }
    }
}

// ---------------------------------------------------------------- opening, closing
View* open_view(int db, const char* name, int mode, int wait_ms) {
    if (!name) return nullptr;
    ObjInfo info = get_obj_info(db, 0, name);
    FreeName free_name{info.name};
    if (info.type != OBJ_TYPE_VIEW) {
        // an unqualified system view of the system database
        ObjInfo sys = get_obj_info(1, 1, name);
        if (sys.type != OBJ_TYPE_VIEW || !sys.is_sys) {
            if (sys.name) mc_free(sys.name);
            return nullptr;
        }
        if (info.name) mc_free(info.name);
        info = sys;
        free_name.p = info.name;
        db = 1;
    }
    const int id = info.obj_id;
    if (mode != LOCK_NONE && glock(view_obj_lock_id(db, id), mode, wait_ms) == LOCK_NOT_GRANTED)
        om_raise(ERR_LVL_ERROR, ERR_VIEW_LOCK_TIMEOUT, name);
    bool hit = false;
    if (View* v = cached_view(db, id, hit)) return v;
    if (hit) return nullptr;
    // A failure from here on keeps the object lock with the transaction, as any granted
    // lock is kept.
    return load_locked(db, info.schema_id, id, info.name);
}

View* open_view(int db, int id, int mode) {
    bool fresh = false;
    if (mode != LOCK_NONE) {
        const int r = glock(view_obj_lock_id(db, id), mode, -1);
        if (r == LOCK_NOT_GRANTED) om_raise(ERR_LVL_ERROR, ERR_OBJECT_LOCK_TIMEOUT, "");
        fresh = r != LOCK_HELD;
    }
    auto give_up = [&] {
        if (fresh) gunlock(view_obj_lock_id(db, id), mode);
        return static_cast<View*>(nullptr);
    };
    bool hit = false;
    if (View* v = cached_view(db, id, hit)) return v;
    if (hit) return give_up();
    ObjInfo info = get_obj_info(db, id);
    FreeName free_name{info.name};
    if (info.type != OBJ_TYPE_VIEW) return give_up();
    return load_locked(db, info.schema_id, id, info.name);
}

void close_view(View* view) {
    if (!view) return;
    // A notice receiver closes a view it took out of the cache already; never take out
    // a copy loaded since.
    if (cache_get_obj(view->db_id, view->obj_id) == view) cache_remove_obj(view->db_id, view->obj_id);
    free_view(view);
}

// ---------------------------------------------------------------- recompiling
void recompile_view(int db, const char* name) {
    Thd* thd = _curr_thd;
    if (!name) om_raise(ERR_LVL_ERROR, ERR_VIEW_NO_EXIST, "");
    if (g_enable_audit && !thd->compiler && sys_state == SYS_STATE_RUNNING) {
        const int rule = audit_ops->find_audit_def(db, thd->user_id, 0, AUDIT_CLS_VIEW);
        if (rule) audit_ops->audit_reg(AUDIT_CLS_VIEW, db, 0, 0, name, OBJ_TYPE_VIEW, OP_ALTER, rule);
    }
    ObjInfo info = get_obj_info(db, 0, name);
    FreeName free_name{info.name};
    if (info.type != OBJ_TYPE_VIEW) om_raise(ERR_LVL_ERROR, ERR_VIEW_NO_EXIST, name);
    const int id = info.obj_id;
    if (!sys_check_auth(db, thd->user_id, id, info.schema_id, info.owner_id, OBJ_TYPE_VIEW, OP_ALTER))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    close_depend_objs(db, OBJ_TYPE_VIEW, id, g_ddl_timeout, true, true, 0);
    close_cached_view(db, info.schema_id, info.name);

    ViewRowScan row(db, info.schema_id, info.name, false);
    if (!row.first()) om_raise(ERR_LVL_ERROR, ERR_VIEW_NO_EXIST, name);
    const int schema = get_field_i4(&row.scan, "SCHEMA_ID");
    const int owner = get_field_i4(&row.scan, "USER_ID");
    char* define = get_field_clob(&row.scan, "DEFINE");
    FreeName free_define{define};
    bool valid = true;
    {
        try {
            remove_depend(db, id);
            ThdIdentityScope as_owner(thd->db_id, schema, owner);
            view_compile_ops->recompile_body(db, id, owner, define ? define : "");
        } catch (OMEx1&) {
            // The view stays, marked invalid; the statement itself succeeds.
            valid = false;
            clear_error_record();
        }
    }
    // Read again: the analysis wrote other rows meanwhile, and the update keeps every
    // column it does not set as the scan read it.
    ViewRowScan again(db, info.schema_id, info.name, true);
    if (again.first()) {
        Table* t = sys_tables[SYSTAB_VIEWS];
        Record* r = new_sys_record(t);
        set_field_bool(r, t, "VALID", valid);
        again.scan.update(r);
    }
    // Other nodes drop their copy; the next open anywhere compiles the view again.
    ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
}

// ---------------------------------------------------------------- dropping
void drop_view(int db, const char* name, int mode) {
    if (!name) om_raise(ERR_LVL_ERROR, ERR_VIEW_NO_EXIST, "");
    ObjInfo info = get_obj_info(db, 0, name);
    FreeName free_name{info.name};
    if (info.type != OBJ_TYPE_VIEW) om_raise(ERR_LVL_ERROR, ERR_VIEW_NO_EXIST, name);
    if (view_made_by_system(db, info))
        om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_VIEW), info.name);
    Thd* thd = _curr_thd;
    if (mode < DROP_INTERNAL) {
        if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_VIEW, OP_DROP))
            om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        if (mode == DROP_PLAIN && check_depend(db, info.obj_id)) om_raise(ERR_LVL_ERROR, ERR_VIEW_DEPEND, name);
    }
    drop_view(db, info);
    const int cur_db = thd->db_id > 0 ? thd->db_id : db;
    if (ddl_captured(cur_db, info.schema_id))
        table_chg_ops->modi_send_ddl(MODI_DDL_DROP, cur_db, info.schema_id, OBJ_TYPE_VIEW, info.obj_id,
                                     stmt_capture_text(curr_mem()));
}

void drop_view(int db, ObjInfo& info) {
    const int id = info.obj_id;
    invalidate_depend_objs(db, OBJ_TYPE_VIEW, id, g_ddl_timeout, true, true, true);
    ddl_notify(db, id, DDL_DROP_OBJ, 0, nullptr);
    close_cached_view(db, info.schema_id, info.name);

    ViewRowScan row(db, info.schema_id, info.name, true);
    if (!row.scan.begin()) om_raise(ERR_LVL_ERROR, ERR_VIEW_NO_EXIST, info.name ? info.name : "");
    while (row.scan.next()) {
        const int view_id = get_field_i4(&row.scan, "VIEW_ID");
        table_drop_ops->drop_synonym_of(db, info.schema_id, info.name);
        remove_depend(db, view_id);
        table_drop_ops->delete_trig_defines(db, view_id);
        delete_vpd_policies(db, view_id);
        delete_view_column_infos(db, view_id);
        table_drop_ops->remove_acls(db, view_id, OBJ_TYPE_VIEW);
        row.scan.remove();
    }
    // Audit rules on the view go with it, as with every dropped object.
    table_drop_ops->del_obj_audits(db, id);
    delete_obj_info(db, id);
}

// ---------------------------------------------------------------- the planner's questions
Eval* get_view_check_func(View* view, Table* table) {
    foreach (c, view ? view->checks : nullptr) {
        auto* chk = static_cast<ViewCheck*>(lfirst(c));
        if (chk && chk->table == table) return chk->check;
    }
    return nullptr;
}

Table* get_view_col_base_table(VField* field) {
    VField* f = base_field(field);
    return f ? static_cast<Table*>(f->base) : nullptr;
}

bool check_view_can_update(VField* field) {
    for (VField* f = field; f;) {
        if (f->kind == 1) return true;
        if (f->kind != 2) return false;
        auto* nested = static_cast<View*>(f->base);
        if (!nested || !nested->updatable || f->index < 0 || f->index >= nested->col_num) return false;
        f = &nested->cols[f->index];
    }
    return false;
}

Node* get_view_base_attr_ident(VField* field) {
    VField* f = base_field(field);
    if (!f) return nullptr;
    auto* t = static_cast<Table*>(f->base);
    const char* name = nullptr;
    if (f->index < 0) {
        if (f->index >= -5) name = PSEUDO_NAMES[-f->index - 1];
    } else if (t && f->index < t->field_num) {
        name = t->fields[f->index].name;
    }
    if (!name) return nullptr;
    Ident* id = makeNode(Ident, T_Ident);
    id->name = mc_strdup(curr_mem(), name);
    return reinterpret_cast<Node*>(id);
}

// ---------------------------------------------------------------- installation
void install_view_ops() {
    static AnalObjsOps anal;
    anal = *anal_objs_ops;
    anal.open_view = anal_open_view;
    anal.view2table = view2table;
    anal_objs_ops = &anal;
    static NamedDropOps drops;
    drops = *named_drop_ops;
    drops.drop_view = named_drop_view;
    named_drop_ops = &drops;
    // The validity task marks views (and the other objects with a VALID column) and
    // indexes invalid in a transaction of its own.
    static ValidityOps validity;
    validity = *validity_ops;
    validity.set_obj_valid = validity_set_obj;
    validity.set_index_valid = set_index_valid;
    validity_ops = &validity;
}

bool view_made_by_system(int db, const ObjInfo& info) { return made_by_system_row(db, info); }
