// procedure.cpp: stored procedures and functions in the catalog cache: the rows, loading
// and compiling a routine under its owner's naming context, opening by id and by name
// under the object and loader locks, closing, recompiling, dropping, WITH-clause
// functions, the overload score, and the installation of these services where lower
// layers reach them.
#include "catalog/stored_code/procedure.h"

#include <string.h>
#include <strings.h>

#include "catalog/audit/audit.h"
#include "catalog/security/auth_cache.h"
#include "catalog/registry/auth_chk.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/cata_epoch.h"
#include "catalog/stored_code/code_load_int.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/registry/table_drop_ops.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/systables/script.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/console/exit.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/utils.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/convert.h"
#include "types/value.h"

namespace {

constexpr int PROC_OP_ALTER = 26, PROC_OP_DROP = 32;
constexpr int AUDIT_CLS_PROC = 9;
constexpr int MODI_DDL_DROP = 10;
constexpr int SYS_STATE_RUNNING = 1;
constexpr int TYPE_NULL_ID = 1;

// Before the procedural compiler installs itself at start (init_pl_seams) nothing can
// compile a routine: refused with ERR_NO_SUPPORT.
void no_load(Procedure*, const char*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void no_compile(Procedure*, ProcDef*, const char*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// No plan can have been cached before the interpreter installs its table.
void no_plans(Procedure*) {}
bool no_maintenance() { return false; }

// The SYS_PROCEDURES row of (schema, name), the order of PROC_IDX and of every writer.
struct ProcNameScan : CodeNameScan {
    ProcNameScan(int db, int schema, const char* name, bool for_update)
        : CodeNameScan(db, sys_tables[SYSTAB_PROCEDURES], "PROC_NAME", schema, name, for_update) {}
};

// The row of an object id.
struct ProcIdScan : CodeIdScan {
    ProcIdScan(int db, int id, bool for_update) : CodeIdScan(db, sys_tables[SYSTAB_PROCEDURES], "PROC_ID", id, for_update) {}
};

Procedure* as_proc(OMDBObj* o) {
    return o && o->obj_type == OBJ_TYPE_ROUTINE ? reinterpret_cast<Procedure*>(o) : nullptr;
}

// A routine made from its row: header, name and own memory; nothing compiled yet.
Procedure* new_routine(int db, CScan* row) {
    auto* p = static_cast<Procedure*>(mc_alloc0(cata_mem, sizeof(Procedure)));
    MemCtx* own = create_link_mem(cata_mem, false);
    p->hdr.mem = own;
    p->mem = own;
    p->hdr.obj_type = OBJ_TYPE_ROUTINE;
    p->obj_type = OBJ_TYPE_ROUTINE;
    p->hdr.db_id = p->db_id = db;
    p->hdr.obj_id = p->obj_id = get_field_i4(row, "PROC_ID");
    p->hdr.row_ver = row->cur_row ? row->cur_row->rowver : 0;
    char* stored = get_field_str(row, "PROC_NAME");
    p->hdr.name = p->name = mc_strdup(own, stored ? stored : "");
    if (stored) mc_free(stored);
    p->hdr.owner_id = p->user_id = get_field_i4(row, "USER_ID");
    p->hdr.schema_id = p->schema_id = get_field_i4(row, "SCHEMA_ID");
    char* lang = get_field_str(row, "LANGUAGE");
    // CHAR(8) keeps trailing blanks
    p->language = lang && strncasecmp(lang, "TSQL", 4) == 0 && (lang[4] == 0 || lang[4] == ' ') ? PROC_LANG_TSQL
                                                                                              : PROC_LANG_PLSQL;
    if (lang) mc_free(lang);
    return p;
}

void free_routine(Procedure* p) {
    proc_compile_ops->release_plans(p);
    if (p->mem) destroy_mem_ctx(p->mem);
    mc_free(p);
}

// Compiles the stored text into p as its owner. On an error of level 3 or below the
// routine is freed, the error stays in the thread's error slot and the result is false;
// errors of higher levels pass on (the routine freed too).
bool load_proc_def(const char* text, Procedure* p) {
    if (!text) {
        free_routine(p);
        return false;
    }
    ParseErrScope errs;
    cata_push_loading(&p->hdr);
    try {
        load_user_auth_by_id(p->db_id, p->user_id);
        NamingScope as_owner(p->db_id, p->schema_id, p->user_id, db_charset_or_default(p->db_id));
        p->valid = 0;
        proc_compile_ops->load_proc_def(p, text);
        p->valid = 1;
    } catch (OMEx1&) {
        cata_pop_loading(&p->hdr);
        if (cache_get_obj(p->db_id, p->obj_id) == &p->hdr) cache_remove_obj(p->db_id, p->obj_id);
        free_routine(p);
        return false;
    } catch (...) {
        cata_pop_loading(&p->hdr);
        if (cache_get_obj(p->db_id, p->obj_id) == &p->hdr) cache_remove_obj(p->db_id, p->obj_id);
        free_routine(p);
        throw;
    }
    cata_pop_loading(&p->hdr);
    return true;
}

// Publishes a compiled routine; one cached meanwhile under its id wins.
Procedure* publish(Procedure* p) {
    const int db = p->db_id, id = p->obj_id;
    if (cache_add_obj(db, p->schema_id, p->name, &p->hdr)) return p;
    if (cache_get_obj(db, p->schema_id, p->name) == &p->hdr) cache_remove_obj(db, p->schema_id, p->name);
    free_routine(p);
    return as_proc(cache_get_obj(db, id));
}

// The cached routine of that id: compiled, or one this thread is compiling (a routine
// that calls itself, or routines that call each other).
Procedure* cached(int db, int id, bool any) {
    Procedure* p = as_proc(cache_get_obj(db, id));
    if (!p) return nullptr;
    if (p->valid || any || on_loading_list(&p->hdr)) return p;
    return nullptr;
}

enum class LoadBy { Id, Name };

// Reads and compiles the row (by id, or by schema and name); see open_procedure.
Procedure* disk_load(int db, int id, int schema, const char* name, LoadBy by) {
    char* define = nullptr;
    Procedure* p = nullptr;
    // reads the row the scan stands on; false when it is marked invalid
    auto take = [&](CScan* row) {
        if (!get_field_bool(row, "VALID")) {
            if (by == LoadBy::Name) set_error(ERR_LVL_ERROR, ERR_PROC_INVALID, name);
            return false;
        }
        define = get_field_clob(row, "DEFINE");
        p = new_routine(db, row);
        return true;
    };
    if (by == LoadBy::Id) {
        ProcIdScan row(db, id, false);
        if (!row.first() || !take(&row.scan)) return nullptr;
    } else {
        ProcNameScan row(db, schema, name, false);
        if (!row.first() || !take(&row.scan)) return nullptr;
    }
    FreeText free_define{define};
    const int pid = p->obj_id;
    if (!load_proc_def(define, p)) {
        // the compile's queued errors went with it; the caller's stay
        clear_error_record();
        if (by == LoadBy::Name) {
            // the row is marked invalid by a task of its own, outside this transaction
            report_proc_invalid(db, pid);
            set_error(ERR_LVL_ERROR, ERR_PROC_INVALID, name);
        }
        return nullptr;
    }
    return publish(p);
}

// Under the database's loader lock: the cache again, else the load. A lock this
// transaction already held (a load nested in another) is kept; a fresh one is released
// here, and by the command-failure callback when the command fails first.
Procedure* load_locked(int db, int id, int schema, const char* name, LoadBy by) {
    return under_loader_lock(db, [&](bool fresh) {
        Procedure* p = cached(db, id, !fresh);
        return p ? p : disk_load(db, id, schema, name, by);
    });
}

// The seams' forms.
void notice_close(OMDBObj* o) {
    if (Procedure* p = as_proc(o)) close_procedure(p);
}
void named_drop(int db, const char* name, int cascade) { drop_procedure(db, name, cascade ? 1 : 0); }
Procedure* lookup_open(int db, int schema, const char* name, int mode) {
    Thd* t = _curr_thd;
    const int level = t->err_level, number = t->err_no;
    t->err_level = 0;
    Procedure* p = open_procedure(db, schema, name, mode);
    // a name that is no routine lets the analysis try its next meaning; a routine that
    // exists but cannot be used (896, 902) is refused with what was recorded
    if (!p && t->err_level > ERR_LVL_NOTICE) om_raise0();
    if (t->err_level == 0) {
        t->err_level = level;
        t->err_no = number;
    }
    return p;
}

// Closes the cached copy of the routine of that id, if any. The object lock in X waits
// for the sessions running it, so no code is freed under a caller.
void close_for_ddl(int db, int id, const char* name) {
    if (glock(proc_obj_lock_id(db, id), LOCK_X, g_ddl_timeout) == LOCK_NOT_GRANTED)
        om_raise(ERR_LVL_ERROR, ERR_PROC_LOCK_TIMEOUT, name ? name : "");
    if (Procedure* p = as_proc(cache_get_obj(db, id)))
        if (!on_loading_list(&p->hdr)) close_procedure(p);
}

// One argument against one parameter.
int arg_score(TType* a, TType* p) {
    if (!a || !p) return -1;
    if (is_same_type(a, p) || p->type_id == a->base_type || p->type_id == a->type_id) return 100;
    if (a->type_id == TYPE_NULL_ID) return 50;
    int c = get_conver_core(a, p);
    return c > 0 ? c : -1;
}

}  // namespace

static const ProcCompileOps proc_compile_ops_default = {no_load, no_compile, no_plans};
const ProcCompileOps* proc_compile_ops = &proc_compile_ops_default;
bool (*proc_maintenance_mode)() = no_maintenance;

// ---------------------------------------------------------------- rows
namespace {
// The columns every write of a routine's row sets.
void set_row_fields(Record* r, Table* t, int db, const char* name, const char* language, int schema, int owner,
                    const char* ret_type, const char* define, bool valid) {
    set_field_i4(r, t, "DB_ID", db);
    set_field_str(r, t, "PROC_NAME", name);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_str(r, t, "LANGUAGE", language ? language : "PLSQL");
    set_field_str(r, t, "RET_TYPE", ret_type);
    set_field_clob(r, t, "DEFINE", define);
    set_field_i8(r, t, "CREATE_TIME", get_sys_time());
    set_field_bool(r, t, "VALID", valid);
}
}  // namespace

int register_proc(int db, const char* name, const char* language, int schema, int owner, int id,
                  const char* ret_type, const char* define, const char* comments, bool valid) {
    const bool is_sys = _curr_thd && _curr_thd->user_id < 0;
    Table* t = sys_tables[SYSTAB_PROCEDURES];
    Record* r = new_sys_record(t);
    set_row_fields(r, t, db, name, language, schema, owner, ret_type, define, valid);
    set_field_i4(r, t, "PROC_ID", id);
    if (comments && *comments) set_field_dbstr(r, t, "COMMENTS", comments);
    set_field_bool(r, t, "IS_SYS", is_sys);
    insert_table_row(t, r, 0);
    reg_obj_info(db, owner, schema, id, name, OBJ_TYPE_ROUTINE, is_sys);
    return 1;
}

int replace_proc(int db, const char* name, const char* language, int schema, int owner, int id,
                 const char* ret_type, const char* define, const char* comments, bool valid) {
    ProcIdScan row(db, id, true);
    if (!row.first()) return 0;
    Table* t = sys_tables[SYSTAB_PROCEDURES];
    Record* r = new_sys_record(t);
    set_row_fields(r, t, db, name, language, schema, owner, ret_type, define, valid);
    // null keeps the comment, an empty text removes it
    if (comments) set_field_dbstr(r, t, "COMMENTS", *comments ? comments : nullptr);
    row.scan.update(r);
    return 1;
}

// Sets VALID of the routine's row (the validity task, RECOMPILE).
static void set_proc_valid(int db, int id, bool valid) { set_obj_valid(db, OBJ_TYPE_ROUTINE, id, valid); }

// ---------------------------------------------------------------- opening, closing
Procedure* open_procedure(int db, int id, int mode) {
    bool fresh = false;
    if (mode != LOCK_NONE) {
        const int r = glock(proc_obj_lock_id(db, id), mode, -1);
        if (r == LOCK_NOT_GRANTED) return nullptr;
        fresh = r != LOCK_HELD;
    }
    Procedure* p = cached(db, id, false);
    if (!p) p = load_locked(db, id, 0, nullptr, LoadBy::Id);
    if (!p && fresh) gunlock(proc_obj_lock_id(db, id), mode);
    return p;
}

Procedure* open_procedure(int db, int schema, const char* name, int mode) {
    if (!name) return nullptr;
    ObjInfo info = get_obj_info(db, schema, name);
    FreeText free_name{info.name};
    if (info.type != OBJ_TYPE_ROUTINE) return nullptr;
    const int id = info.obj_id;
    bool fresh = false;
    if (mode != LOCK_NONE) {
        const int r = glock(proc_obj_lock_id(db, id), mode, -1);
        if (r == LOCK_NOT_GRANTED) {
            set_error(ERR_LVL_ERROR, ERR_PROC_LOCK_TIMEOUT, info.name);
            return nullptr;
        }
        fresh = r != LOCK_HELD;
    }
    Procedure* p = cached(db, id, false);
    if (!p) p = load_locked(db, id, info.schema_id, info.name, LoadBy::Name);
    if (!p && fresh) gunlock(proc_obj_lock_id(db, id), mode);
    return p;
}

void close_procedure(Procedure* proc) {
    if (!proc) return;
    // plans cached under the routine's old code are made again
    cata_note_change();
    // A notice receiver may have taken it out already; never take out a copy loaded since.
    if (cache_get_obj(proc->db_id, proc->obj_id) == &proc->hdr) cache_remove_obj(proc->db_id, proc->obj_id);
    free_routine(proc);
}

// ---------------------------------------------------------------- recompiling
void recompile_procedure(int db, const char* name) {
    Thd* thd = _curr_thd;
    if (!name) om_raise(ERR_LVL_ERROR, ERR_PROC_NOT_FOUND, "");
    if (g_enable_audit && !thd->compiler && sys_state == SYS_STATE_RUNNING) {
        const int rule = audit_ops->find_audit_def(db, thd->user_id, 0, AUDIT_CLS_PROC);
        if (rule) audit_ops->audit_reg(AUDIT_CLS_PROC, db, 0, 0, name, OBJ_TYPE_ROUTINE, PROC_OP_ALTER, rule);
    }
    ObjInfo info = get_obj_info(db, 0, name);
    FreeText free_name{info.name};
    if (info.type != OBJ_TYPE_ROUTINE) om_raise(ERR_LVL_ERROR, ERR_PROC_NOT_FOUND, name);
    const int id = info.obj_id;
    if (!sys_check_auth(db, thd->user_id, id, info.schema_id, info.owner_id, OBJ_TYPE_ROUTINE, PROC_OP_ALTER))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    close_depend_objs(db, OBJ_TYPE_ROUTINE, id, g_ddl_timeout, true, true, 0);
    close_for_ddl(db, id, info.name);

    bool was_valid;
    Procedure* p;
    char* define;
    {
        ProcNameScan row(db, info.schema_id, info.name, false);
        if (!row.first()) om_raise(ERR_LVL_ERROR, ERR_PROC_NOT_FOUND, name);
        was_valid = get_field_bool(&row.scan, "VALID");
        p = new_routine(db, &row.scan);
        define = get_field_clob(&row.scan, "DEFINE");
    }
    FreeText free_define{define};
    if (!was_valid) remove_depend(db, id);
    if (load_proc_def(define, p)) {
        if (thd->err_level > ERR_LVL_NOTICE) clear_error_record();
        if (!was_valid)
            foreach (c, p->auth_list)
                reg_proc_depend_items(db, static_cast<AuthChk*>(lfirst(c)), OBJ_TYPE_ROUTINE, p->user_id, id);
        set_proc_valid(db, id, true);
        // not cached: the next open loads it again from the row
        free_routine(p);
    } else {
        remove_depend(db, id);
        invalidate_depend_objs(db, OBJ_TYPE_ROUTINE, id, 0, false, false, false);
        set_proc_valid(db, id, false);
    }
    ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
}

// ---------------------------------------------------------------- dropping
void drop_procedure(int db, ObjInfo& info) {
    const int id = info.obj_id;
    invalidate_depend_objs(db, OBJ_TYPE_ROUTINE, id, g_ddl_timeout, true, true, true);
    ddl_notify(db, id, DDL_DROP_OBJ, 0, nullptr);
    close_for_ddl(db, id, info.name);
    ProcNameScan row(db, info.schema_id, info.name, true);
    if (!row.first()) om_raise(ERR_LVL_ERROR, ERR_PROC_NOT_FOUND, info.name ? info.name : "");
    const int proc_id = get_field_i4(&row.scan, "PROC_ID");
    row.scan.remove();
    table_drop_ops->drop_synonym_of(db, info.schema_id, info.name);
    table_drop_ops->del_obj_audits(db, proc_id);
    table_drop_ops->remove_acls(db, proc_id, OBJ_TYPE_ROUTINE);
    remove_depend(db, proc_id);
    delete_obj_info(db, id);
}

void drop_procedure(int db, const char* name, int mode) {
    if (!name) om_raise(ERR_LVL_ERROR, ERR_PROC_NOT_FOUND, "");
    ObjInfo info = get_obj_info(db, 0, name);
    FreeText free_name{info.name};
    if (info.type != OBJ_TYPE_ROUTINE) om_raise(ERR_LVL_ERROR, ERR_PROC_NOT_FOUND, name);
    if (info.is_sys && !proc_maintenance_mode())
        om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_ROUTINE), info.name);
    Thd* thd = _curr_thd;
    if (mode < 2 && !sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_ROUTINE,
                                    PROC_OP_DROP))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    if (mode == 0 ? check_depend(db, info.obj_id) : check_tab_depend(db, info.obj_id))
        om_raise(ERR_LVL_ERROR, ERR_PROC_DEPEND, name);
    drop_procedure(db, info);
    const int cur_db = thd->db_id > 0 ? thd->db_id : db;
    if (ddl_captured(cur_db, info.schema_id))
        table_chg_ops->modi_send_ddl(MODI_DDL_DROP, cur_db, info.schema_id, OBJ_TYPE_ROUTINE, info.obj_id,
                                     stmt_capture_text(curr_mem()));
}

// ---------------------------------------------------------------- WITH functions
bool create_with_function(Query* query, CreProcedureStmt* stmt) {
    Thd* thd = _curr_thd;
    // The function lives exactly as long as the statement (or prepared plan) that declares
    // it: all of it is in that statement's memory, so nothing is left behind in the
    // session when the statement is gone.
    MemCtx* mem = curr_mem();
    auto* p = static_cast<Procedure*>(mc_alloc0(mem, sizeof(Procedure)));
    p->hdr.mem = p->mem = mem;
    p->hdr.obj_type = p->obj_type = OBJ_TYPE_ROUTINE;
    p->hdr.db_id = p->db_id = thd->db_id;
    const char* nm = stmt->proc && stmt->proc->name ? stmt->proc->name : "";
    p->hdr.name = p->name = mc_strdup(mem, nm);
    p->hdr.owner_id = p->user_id = thd->user_id;
    p->hdr.schema_id = p->schema_id = thd->schema_id;
    p->language = PROC_LANG_TSQL;
    if (!stmt->proc) return false;
    cata_push_loading(&p->hdr);
    try {
        load_user_auth_by_id(p->db_id, p->user_id);
        NamingScope as_owner(p->db_id, p->schema_id, p->user_id, db_charset_or_default(p->db_id));
        proc_compile_ops->compile_def(p, stmt->proc, stmt->source);
        p->valid = 1;
    } catch (OMEx1&) {
        cata_pop_loading(&p->hdr);
        return false;
    }
    cata_pop_loading(&p->hdr);
    // one slot: a later function of the same WITH list replaces an earlier one
    query->with_func = p;
    return true;
}

// ---------------------------------------------------------------- overload score
int compute_param_match_core(List* params, List* args) {
    if (!params && !args) return 100;
    if (!params || length(args) > length(params)) return -1;
    int score = 1;
    auto* first = args ? static_cast<NamedParam*>(lfirst(args)) : nullptr;
    if (first && first->name) {
        foreach (pc, params) {
            auto* f = static_cast<FormalParam*>(lfirst(pc));
            NamedParam* hit = nullptr;
            foreach (ac, args) {
                auto* a = static_cast<NamedParam*>(lfirst(ac));
                if (code_name_eq(a->name, f->name)) {
                    hit = a;
                    break;
                }
            }
            if (!hit) {
                if (!f->default_value) return -1;
                continue;
            }
            int s = arg_score(hit->value_type, f->type);
            if (s <= 0) return -1;
            score += s;
        }
        return score;
    }
    List* a = args;
    foreach (pc, params) {
        auto* f = static_cast<FormalParam*>(lfirst(pc));
        if (!a) {
            if (!f->default_value) return -1;
            continue;
        }
        int s = arg_score(static_cast<NamedParam*>(lfirst(a))->value_type, f->type);
        if (s <= 0) return -1;
        score += s;
        a = lnext(a);
    }
    return score;
}

// ---------------------------------------------------------------- installation
void install_procedure_ops() {
    static SchemaObjOps objs;
    objs = *schema_obj_ops;
    objs.open_procedure = lookup_open;
    schema_obj_ops = &objs;
    static DdlNotifyOps notices;
    notices = *ddl_notify_ops;
    notices.close_procedure = notice_close;
    ddl_notify_ops = &notices;
    static NamedDropOps drops;
    drops = *named_drop_ops;
    drops.drop_procedure = named_drop;
    named_drop_ops = &drops;
}
