// package.cpp: packages in the catalog cache: the SYS_PACKAGES rows, building a package
// from its specification and body texts under its owner's naming context, opening by
// name and by id under the object and loader locks, member and type lookups, closing,
// recompiling, dropping, and the installation of these services where lower layers
// reach them.
#include "catalog/stored_code/package.h"

#include <string.h>
#include <strings.h>

#include "catalog/audit/audit.h"
#include "catalog/seams/anal_objs.h"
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
#include "catalog/stored_code/procedure.h"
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
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/value.h"

namespace {

// PACK_OP_ALTER and PACK_OP_DROP are passed to sys_check_auth, so they must keep the values of
// AUTH_OP_ALTER (26) and AUTH_OP_DROP (32) in security.h.
constexpr int PACK_OP_ALTER = 26, PACK_OP_DROP = 32;
// Equal to PACK_OP_ALTER by number but of another code set: this one is the class passed to
// find_audit_def and audit_reg, so the two must not be merged.
constexpr int AUDIT_CLS_PACK = 26;
constexpr int MODI_DDL_DROP = 10;
constexpr int SYS_STATE_RUNNING = 1;
// The place where open_package by name looks for a system package when the name is free in the
// caller's database.
constexpr int SYS_DB = 1, SYS_SCHEMA = 1;

// Packages compile through the procedural compiler, which installs pack_compile_ops at
// start; without it (unit tests of the catalog) a specification is refused.
bool no_spec(PLPackage*, const char*, PackDecl*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}
bool no_body(PLPackage*, const char*, PackBody*, bool) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}
bool no_precompile(PackDecl*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}
// Nothing can have been cached for code that was never compiled.
void no_plans(PLPackage*) {}
// Before the boot installs the session walk there is no session holding an instance.
void no_instances(int) {}

// The row of (schema, name), the order of PACK_IDX.
struct PackNameScan : CodeNameScan {
    PackNameScan(int db, int schema, const char* name, bool for_update)
        : CodeNameScan(db, sys_tables[SYSTAB_PACKAGES], "PACK_NAME", schema, name, for_update) {}
};

// The row of a package id.
struct PackIdScan : CodeIdScan {
    PackIdScan(int db, int id, bool for_update) : CodeIdScan(db, sys_tables[SYSTAB_PACKAGES], "PACK_ID", id, for_update) {}
};

// The cast holds only while hdr is the first member of PLPackage. Null and an object of another
// type both give null, so an answer of cache_get_obj can be passed straight in.
PLPackage* as_pack(OMDBObj* o) {
    return o && o->obj_type == OBJ_TYPE_PACKAGE ? reinterpret_cast<PLPackage*>(o) : nullptr;
}

// A package made from its row: header, name and the two memories; nothing compiled.
PLPackage* new_package(int db, CScan* row) {
    // Zeroed memory matters: fields the row does not fill start as null or 0, and free_package
    // tests the two memory pointers before destroying them.
    auto* p = static_cast<PLPackage*>(mc_alloc0(cata_mem, sizeof(PLPackage)));
    p->decl_mem = create_link_mem(cata_mem, false);
    p->code_mem = create_link_mem(cata_mem, false);
    p->hdr.mem = p->decl_mem;
    p->hdr.obj_type = OBJ_TYPE_PACKAGE;
    p->hdr.db_id = db;
    p->hdr.obj_id = get_field_i4(row, "PACK_ID");
    // The row version is taken from the scan's current row, so this must run while the scan still
    // stands on it.
    p->hdr.row_ver = row->cur_row ? row->cur_row->rowver : 0;
    char* stored = get_field_str(row, "PACK_NAME");
    // The name lives in decl_mem and goes with it; anything that needs the name after free_package
    // must hold its own copy.
    p->hdr.name = mc_strdup(p->decl_mem, stored ? stored : "");
    if (stored) mc_free(stored);
    p->hdr.schema_id = get_field_i4(row, "SCHEMA_ID");
    p->hdr.owner_id = get_field_i4(row, "USER_ID");
    p->hdr.is_sys = get_field_bool(row, "IS_SYS");
    p->rights_mode = PROC_RIGHTS_DEFINER;
    return p;
}

// The order counts: release_plans is handed the package while its memories still exist, and the
// struct goes last because both memory pointers are read from it. For a published package use
// close_package, which takes it out of the cache first.
void free_package(PLPackage* p) {
    pack_compile_ops->release_plans(p);
    if (p->code_mem) destroy_mem_ctx(p->code_mem);
    if (p->decl_mem) destroy_mem_ctx(p->decl_mem);
    mc_free(p);
}

// Compiles the specification into p as its owner; false (p untouched otherwise) when it
// does not compile. Errors above level 3 pass on.
bool build_spec(PLPackage* p, const char* spec) {
    if (!spec) return false;
    // Compilation runs under the owner's identity, so the owner's entry is asked for by id before
    // the naming context switches to that user.
    load_user_auth_by_id(p->hdr.db_id, p->hdr.owner_id);
    NamingScope as_owner(p->hdr.db_id, p->hdr.schema_id, p->hdr.owner_id, db_charset_or_default(p->hdr.db_id));
    try {
        // Success needs both a true answer and an empty parse error queue. The queue is the
        // thread's, so the caller must have set older errors aside with ParseErrScope, or they
        // would count against this package.
        return pack_compile_ops->compile_pack_spec(p, spec, nullptr) && _curr_thd->parse_errs == nullptr;
    } catch (OMEx1& e) {
        // Level 3 and below means the text is bad, which is an answer (false); anything more
        // severe is not about the text and goes to the caller, who frees p.
        if (e.level > ERR_LVL_ERROR) throw;
        return false;
    }
}

// Compiles the body tolerantly with p on the loading list (its own routines find it);
// the answer is whether every member compiled. A package without a body has nothing to
// compile and is not complete.
bool build_body(PLPackage* p, const char* body) {
    if (!body || !*body) return false;
    // From here each way out must pop the entry again, since a package left on the list would look
    // half built to this thread for good: normal return and an error up to level 3 reach the pop
    // at the end, the other two paths pop before they rethrow.
    cata_push_loading(&p->hdr);
    bool ok = false;
    try {
        NamingScope as_owner(p->hdr.db_id, p->hdr.schema_id, p->hdr.owner_id, db_charset_or_default(p->hdr.db_id));
        // Callers come here only after build_spec returned true, so the queue was empty at the
        // start and whatever is in it now came from the body.
        ok = pack_compile_ops->compile_pack_body(p, body, nullptr, true) && _curr_thd->parse_errs == nullptr;
    } catch (OMEx1& e) {
        if (e.level > ERR_LVL_ERROR) {
            cata_pop_loading(&p->hdr);
            throw;
        }
        ok = false;
    } catch (...) {
        cata_pop_loading(&p->hdr);
        throw;
    }
    cata_pop_loading(&p->hdr);
    return ok;
}

// Publishes a built package; one cached meanwhile under its id wins.
PLPackage* publish(PLPackage* p) {
    // The ids are read first because p may be freed below. Callers must go on with the returned
    // pointer and not with p: when the cache refuses the new package, p is gone and the answer is
    // the one already cached.
    const int db = p->hdr.db_id, id = p->hdr.obj_id;
    if (cache_add_obj(db, p->hdr.schema_id, p->hdr.name, &p->hdr)) return p;
    free_package(p);
    return as_pack(cache_get_obj(db, id));
}

// The two ways differ in how they fail as well as in the key: by name an unusable package raises
// or records ERR_PACKAGE_INVALID, by id the caller just gets null.
enum class LoadBy { Id, Name };

// Reads the row (by id with VALID true, or by schema and name) and builds the package.
PLPackage* disk_load(int db, int id, int schema, const char* name, LoadBy by) {
    char *spec = nullptr, *body = nullptr;
    PLPackage* p = nullptr;
    bool stored_ok = false;
    {
        // Both scans are built but only the chosen one is begun; the other merely holds its keys
        // (a null name becomes an empty key). The block closes them before compilation, so
        // everything needed from the row is copied out here.
        PackIdScan by_id(db, id, false);
        PackNameScan by_name(db, schema, name, false);
        CScan* row = nullptr;
        if (by == LoadBy::Id ? by_id.first() : by_name.first()) row = by == LoadBy::Id ? &by_id.scan : &by_name.scan;
        if (!row) return nullptr;
        if (!get_field_bool(row, "VALID")) {
            // A package already marked invalid is not compiled again: it stays refused until
            // something sets VALID, as recompile_package does.
            if (by == LoadBy::Name) om_raise(ERR_LVL_ERROR, ERR_PACKAGE_INVALID, name);
            return nullptr;
        }
        p = new_package(db, row);
        spec = get_field_clob(row, "SPEC");
        body = cata_test_null(row, "BODY") ? nullptr : get_field_clob(row, "BODY");
        // The stored flag is kept to be compared with the real outcome of the body after
        // compilation.
        stored_ok = get_field_bool(row, "ALL_OK");
    }
    FreeText free_spec{spec}, free_body{body};
    // Kept apart because p is freed before the invalid package is reported.
    const int pid = p->hdr.obj_id;
    bool spec_ok;
    bool body_ok = false;
    {
        // Hides the caller's queued parse errors for the time of both compilations; build_spec and
        // build_body read an empty queue as success.
        ParseErrScope errs;
        try {
            spec_ok = build_spec(p, spec);
            // The body is tried only on a good specification. A bad body does not stop the load;
            // it ends in body_ok false.
            if (spec_ok) body_ok = build_body(p, body);
        } catch (...) {
            free_package(p);
            throw;
        }
    }
    if (!spec_ok) {
        free_package(p);
        // The compiler's own errors are replaced by the single statement that the package is
        // invalid, so the clearing has to come before set_error below.
        if (by == LoadBy::Name) clear_error_record();
        // the row is marked invalid by a task of its own, outside this transaction
        report_pack_invalid(db, pid);
        if (by == LoadBy::Name) set_error(ERR_LVL_ERROR, ERR_PACKAGE_INVALID, name);
        return nullptr;
    }
    p->body_ok = body_ok;
    // errors of broken members stay with them; the package itself is usable
    clear_error_record();
    // The row is corrected only when it disagrees: a stored ALL_OK of true with a body that now
    // fails is reported as false, and the reverse as true. A package without a body is left alone,
    // as its false says nothing about broken members.
    if (body_ok != stored_ok && body) report_pack_all_ok(db, pid, body_ok);
    return publish(p);
}

// The cached package of that id: built, or one this thread is building.
PLPackage* cached(int db, int id) { return as_pack(cache_get_obj(db, id)); }

// Under the database's loader lock: the cache again, else the load (the protocol of the
// routines).
PLPackage* load_locked(int db, int id, int schema, const char* name, LoadBy by) {
    // The second look at the cache catches a package loaded by another session while this one
    // waited for the lock. When the transaction already held the lock (fresh false), this call is
    // nested in another load, and a package not found in the cache gives null instead of a second
    // load.
    return under_loader_lock(db, [&](bool fresh) {
        PLPackage* p = cached(db, id);
        return p || !fresh ? p : disk_load(db, id, schema, name, by);
    });
}

// Closes the cached copy of the package of that id, if any, once the sessions running
// its code have let go of it.
void close_for_ddl(int db, int id, const char* name) {
    // The exclusive lock conflicts with the locks open_package takes, which is what makes the wait
    // for running sessions. It is not released here, so the package stays closed to them while the
    // caller changes its rows.
    if (glock(pack_obj_lock_id(db, id), LOCK_X, g_ddl_timeout) == LOCK_NOT_GRANTED)
        om_raise(ERR_LVL_ERROR, ERR_PROC_LOCK_TIMEOUT, name ? name : "");
    if (PLPackage* p = cached(db, id)) {
        // A package this thread is still building is left in place, because the build further up
        // the stack goes on using it.
        if (!on_loading_list(&p->hdr)) close_package(p);
    } else {
        // Sessions may still hold instances of a package that is no longer cached, so they are
        // removed in this case too; otherwise close_package does it.
        pack_remove_instances(id);
    }
}

TType* find_type(PLPackage* p, const char* name) {
    // Null is accepted so that the result of open_package can be passed in unchecked.
    if (!p) return nullptr;
    foreach (c, p->types) {
        auto* t = static_cast<TType*>(lfirst(c));
        if (t && code_name_eq(t->name, name)) return t;
    }
    return nullptr;
}

int current_schema() { return _curr_thd ? _curr_thd->schema_id : 0; }

// The seams' forms.
void notice_close(OMDBObj* o) {
    if (PLPackage* p = as_pack(o)) close_package(p);
}
void named_drop(int db, const char* name, int cascade) { drop_package(db, name, cascade ? 1 : 0); }
PLPackage* lookup_open(int db, int schema, const char* name, int mode) {
    Thd* t = _curr_thd;
    // The error record is set to zero for the call, so that a level found afterwards can only come
    // from this open. If nothing was recorded, the earlier level and number are put back; if
    // something was, it stays and replaces them.
    const int level = t->err_level, number = t->err_no;
    t->err_level = 0;
    PLPackage* p = open_package(db, schema, name, mode);
    // a package that exists but cannot be used is refused with what was recorded
    if (!p && t->err_level > ERR_LVL_NOTICE) om_raise0();
    if (t->err_level == 0) {
        t->err_level = level;
        t->err_no = number;
    }
    return p;
}
PLPackage* lookup_by_id(int db, int id, int mode) { return open_package(db, id, mode); }
TType* anal_pack_type(const char* package, const char* name) {
    if (!name) return nullptr;
    // With no current package a one-part name finds nothing, so only a name that contains its own
    // package part can succeed here.
    if (!package) return get_pack_member_type(nullptr, name);
    const size_t a = strlen(package), b = strlen(name);
    // Room for the dot and the terminator: package PKG (3) and type T1 (2) take 7 bytes for
    // "PKG.T1". The last memcpy copies b + 1 bytes and so brings the terminator along. A package
    // given as "S.PKG" makes a three-part name.
    auto* text = static_cast<char*>(mc_alloc(curr_mem(), a + b + 2));
    memcpy(text, package, a);
    text[a] = '.';
    memcpy(text + a + 1, name, b + 1);
    return get_pack_member_type(nullptr, text);
}
void validity_all_ok(int db, int id, int value) { set_pack_all_ok(db, id, value != 0); }
// The table that was in force before this one, for objects that are not packages. It is set by
// install_package_ops together with drop_object, so it is not null when drop_object is reached
// through the table.
const ObjDropOps* next_drop_ops = nullptr;
void drop_object(int db, int type, int id) {
    if (type != OBJ_TYPE_PACKAGE) {
        next_drop_ops->drop_object(db, type, id);
        return;
    }
    // The registry is asked again by id; an id that is no longer registered as a package is passed
    // over without an error. This path makes no privilege, dependency or system package check,
    // unlike a drop by name.
    ObjInfo info = get_obj_info(db, id);
    FreeText free_name{info.name};
    if (info.type != OBJ_TYPE_PACKAGE) return;
    drop_package(db, info);
}

}  // namespace

const PackCompileOps pack_compile_ops_default = {no_spec, no_body, no_precompile, no_plans};
const PackCompileOps* pack_compile_ops = &pack_compile_ops_default;
void (*pack_remove_instances)(int id) = no_instances;

// ---------------------------------------------------------------- rows
int register_pack(int db, const char* name, int schema, int owner, int id, const char* spec, const char* comments) {
    // A package counts as a system object when it is made under a negative user id; the flag goes
    // to both the row and the registry entry, and it later makes drop_package by name refuse it.
    const bool is_sys = _curr_thd && _curr_thd->user_id < 0;
    Table* t = sys_tables[SYSTAB_PACKAGES];
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_i4(r, t, "PACK_ID", id);
    set_field_str(r, t, "PACK_NAME", name);
    set_field_str(r, t, "LANGUAGE", "PL/SQL");
    set_field_clob(r, t, "SPEC", spec);
    set_field_i8(r, t, "CREATE_TIME", get_sys_time());
    set_field_bool(r, t, "VALID", true);
    // No BODY is set yet, and build_body answers false for a package without one, so the flag
    // starts as false; set_pack_body stores the real value.
    set_field_bool(r, t, "ALL_OK", false);
    if (comments && *comments) set_field_dbstr(r, t, "COMMENTS", comments);
    set_field_bool(r, t, "IS_SYS", is_sys);
    insert_table_row(t, r, 0);
    reg_obj_info(db, owner, schema, id, name, OBJ_TYPE_PACKAGE, is_sys);
    return 1;
}

// Returns 0 when the id has no row, else 1. Only the fields set in the new record are meant to
// change.
int replace_pack_spec(int db, int id, const char* spec, const char* comments) {
    PackIdScan row(db, id, true);
    if (!row.first()) return 0;
    Table* t = sys_tables[SYSTAB_PACKAGES];
    Record* r = new_sys_record(t);
    set_field_clob(r, t, "SPEC", spec);
    // The body goes with the old specification it was written for; the package has none until
    // set_pack_body stores a new one.
    set_field_clob(r, t, "BODY", nullptr);
    set_field_bool(r, t, "VALID", true);
    // null keeps the comment, an empty text removes it
    if (comments) set_field_dbstr(r, t, "COMMENTS", *comments ? comments : nullptr);
    row.scan.update(r);
    return 1;
}

int set_pack_body(int db, int id, const char* body, bool all_ok) {
    // Opened for update because the row found is rewritten through the same scan.
    PackIdScan row(db, id, true);
    if (!row.first()) return 0;
    Table* t = sys_tables[SYSTAB_PACKAGES];
    Record* r = new_sys_record(t);
    set_field_clob(r, t, "BODY", body);
    set_field_bool(r, t, "ALL_OK", all_ok);
    row.scan.update(r);
    return 1;
}

void set_pack_all_ok(int db, int id, bool ok) {
    PackIdScan row(db, id, true);
    if (!row.first()) return;
    Table* t = sys_tables[SYSTAB_PACKAGES];
    Record* r = new_sys_record(t);
    set_field_bool(r, t, "ALL_OK", ok);
    row.scan.update(r);
}

// False when the id has no row, and *out is then left as it was.
bool get_pack_row_facts(int db, int id, PackRowFacts* out) {
    PackIdScan row(db, id, false);
    if (!row.first()) return false;
    out->has_body = !cata_test_null(&row.scan, "BODY");
    out->is_sys = get_field_bool(&row.scan, "IS_SYS");
    out->valid = get_field_bool(&row.scan, "VALID");
    out->all_ok = get_field_bool(&row.scan, "ALL_OK");
    return true;
}

// ---------------------------------------------------------------- opening, closing
PLPackage* open_package(int db, int id, int mode) {
    bool fresh = false;
    if (mode != LOCK_NONE) {
        const int r = glock(pack_obj_lock_id(db, id), mode, -1);
        // Unlike the opening by name, a lock that is not granted is answered with null and no
        // recorded error.
        if (r == LOCK_NOT_GRANTED) return nullptr;
        // LOCK_HELD means the transaction had the lock before this call. Such a lock belongs to an
        // earlier user and must survive a failed open, so only a fresh one is given back below; on
        // success the lock stays with the caller.
        fresh = r != LOCK_HELD;
    }
    PLPackage* p = nullptr;
    OMDBObj* o = cache_get_obj(db, id);
    if (o) {
        // An object of another type cached under this id gives null here without a load.
        p = as_pack(o);
    } else {
        p = load_locked(db, id, 0, nullptr, LoadBy::Id);
    }
    if (!p && fresh) gunlock(pack_obj_lock_id(db, id), mode);
    return p;
}

PLPackage* open_package(int db, int schema, const char* name, int mode) {
    if (!name) return nullptr;
    ObjInfo info = get_obj_info(db, schema, name);
    FreeText free_name{info.name};
    // Only a name that is wholly unregistered falls through to the system database; a table or
    // other object of that name hides the system package.
    if (info.type == 0 && db != SYS_DB) {
        // a system package of the system database answers a name free here
        ObjInfo sys = get_obj_info(SYS_DB, SYS_SCHEMA, name);
        if (sys.type == OBJ_TYPE_PACKAGE && sys.is_sys) {
            // The scope guard takes over the second name in place of the first, so exactly one of
            // them is freed at the end. db changes as well, since the lock id, the cache and the
            // row are all keyed by it.
            if (free_name.p) mc_free(free_name.p);
            info = sys;
            free_name.p = info.name;
            db = SYS_DB;
        } else if (sys.name) {
            mc_free(sys.name);
        }
    }
    if (info.type != OBJ_TYPE_PACKAGE) return nullptr;
    const int id = info.obj_id;
    bool fresh = false;
    if (mode != LOCK_NONE) {
        const int r = glock(pack_obj_lock_id(db, id), mode, -1);
        if (r == LOCK_NOT_GRANTED) {
            set_error(ERR_LVL_ERROR, ERR_PROC_LOCK_TIMEOUT, info.name);
            return nullptr;
        }
        fresh = r != LOCK_HELD;
    }
    PLPackage* p = nullptr;
    try {
        p = cached(db, id);
        // The registry's schema id and name are passed on rather than the arguments: the caller
        // may have given schema 0, while the row is searched by its real schema.
        if (!p) p = load_locked(db, id, info.schema_id, info.name, LoadBy::Name);
    } catch (...) {
        if (fresh) gunlock(pack_obj_lock_id(db, id), mode);
        throw;
    }
    if (!p && fresh) gunlock(pack_obj_lock_id(db, id), mode);
    return p;
}

void close_package(PLPackage* pkg) {
    if (!pkg) return;
    // plans made under the package's old code are made again
    cata_note_change();
    // Compared by address, because a package that lost in publish, or was never published, can
    // share its id with the cached one, which must then stay.
    if (cache_get_obj(pkg->hdr.db_id, pkg->hdr.obj_id) == &pkg->hdr) cache_remove_obj(pkg->hdr.db_id, pkg->hdr.obj_id);
    // Session instances go before the package's memories are freed beneath them.
    pack_remove_instances(pkg->hdr.obj_id);
    free_package(pkg);
}

// ---------------------------------------------------------------- members and types
Procedure* get_pack_member_proc(PLPackage* pkg, const char* name, List* args) {
    if (!pkg || !name) return nullptr;
    Procedure* best = nullptr;
    int best_score = 0;
    foreach (c, pkg->members) {
        auto* m = static_cast<Procedure*>(lfirst(c));
        if (!code_name_eq(m->name, name)) continue;
        const int s = compute_param_match_core(m->params, args);
        // A score of 0 is no match, and ties go to the earlier member: scores 0, 3, 3 choose the
        // second. Null means that no member of that name fits the arguments.
        if (s > best_score) {
            best = m;
            best_score = s;
        }
    }
    return best;
}

Procedure* open_pack_proc(int db, int schema, const char* text, List* args, int mode) {
    if (!text) return nullptr;
    char* copy = mc_strdup(curr_mem(), text);
    // The last dot divides the text: "PKG.F" opens PKG and looks for member F. A text without a
    // dot names no package and gives null. The lock on the package stays even when the member is
    // not found.
    char* dot = strrchr(copy, '.');
    if (!dot) return nullptr;
    *dot = 0;
    PLPackage* p = open_package(db, schema, copy, mode);
    return p ? get_pack_member_proc(p, dot + 1, args) : nullptr;
}

TType* get_pack_member_type(PLPackage* current, const char* text) {
    if (!text) return nullptr;
    // the parts are copied whole, however long (the statement's memory holds them)
    char* copy = mc_strdup(curr_mem(), text);
    // One to three parts: type, package.type or schema.package.type. "S.PKG.T" becomes S, PKG and
    // T; a third dot raises an error before a fourth part could be written past the array.
    char* parts[3] = {copy, nullptr, nullptr};
    int n = 1;
    for (char* s = copy; *s; ++s) {
        if (*s != '.') continue;
        *s = 0;
        if (n == 3) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, copy);
        parts[n++] = s + 1;
    }
    const int cur = current_schema();
    // The current package answers for itself only when it belongs to the session's current schema
    // or has schema id 0.
    auto in_scope = [&](PLPackage* p, int schema) { return p && (p->hdr.schema_id == 0 || p->hdr.schema_id == schema); };
    if (n == 1) return in_scope(current, cur) ? find_type(current, parts[0]) : nullptr;
    if (n == 2) {
        // The package being compiled is searched directly instead of being opened, which also
        // avoids taking its lock.
        if (current && code_name_eq(current->hdr.name, parts[0]) && in_scope(current, cur))
            return find_type(current, parts[1]);
        const int db = current ? current->hdr.db_id : (_curr_thd ? _curr_thd->db_id : 0);
        // Schema 0 leaves the choice of schema to the registry lookup. The shared lock taken here
        // outlives the call, so the returned type is not freed by a DDL statement that waits for
        // the exclusive lock.
        return find_type(open_package(db, 0, parts[0], LOCK_S), parts[1]);
    }
    const int db = current ? current->hdr.db_id : (_curr_thd ? _curr_thd->db_id : 0);
    const int schema = get_schema_id(db, parts[0]);
    if (schema < 1) return nullptr;
    if (current && code_name_eq(current->hdr.name, parts[1]) && current->hdr.schema_id == schema)
        return find_type(current, parts[2]);
    return find_type(open_package(db, schema, parts[1], LOCK_S), parts[2]);
}

// ---------------------------------------------------------------- recompiling
void recompile_package(int db, const char* name) {
    Thd* thd = _curr_thd;
    if (!name) om_raise(ERR_LVL_ERROR, ERR_PACK_NOT_EXIST, "");
    if (g_enable_audit && !thd->compiler && sys_state == SYS_STATE_RUNNING) {
        // Audited before the lookup and the privilege check, so an attempt that those refuse has
        // been handed to the audit as well.
        const int rule = audit_ops->find_audit_def(db, thd->user_id, 0, AUDIT_CLS_PACK);
        if (rule) audit_ops->audit_reg(AUDIT_CLS_PACK, db, 0, 0, name, OBJ_TYPE_PACKAGE, PACK_OP_ALTER, rule);
    }
    ObjInfo info = get_obj_info(db, 0, name);
    FreeText free_name{info.name};
    if (info.type != OBJ_TYPE_PACKAGE) om_raise(ERR_LVL_ERROR, ERR_PACK_NOT_EXIST, name);
    const int id = info.obj_id;
    if (!sys_check_auth(db, thd->user_id, id, info.schema_id, info.owner_id, OBJ_TYPE_PACKAGE, PACK_OP_ALTER))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    // Dependents are closed before the package itself, because they may hold on to what is about
    // to be freed.
    close_depend_objs(db, OBJ_TYPE_PACKAGE, id, g_ddl_timeout, true, true, 0);
    ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
    // The old dependencies are dropped whole; the ones the new compilation finds are registered
    // again from auth_list below.
    remove_depend(db, id);
    close_for_ddl(db, id, info.name);

    PLPackage* p;
    char *spec, *body;
    {
        PackNameScan row(db, info.schema_id, info.name, false);
        if (!row.first()) om_raise(ERR_LVL_ERROR, ERR_PACK_NOT_EXIST, name);
        // The package is built afresh from its row whatever VALID says, which is how an invalid
        // one becomes usable again.
        p = new_package(db, &row.scan);
        spec = get_field_clob(&row.scan, "SPEC");
        body = cata_test_null(&row.scan, "BODY") ? nullptr : get_field_clob(&row.scan, "BODY");
    }
    FreeText free_spec{spec}, free_body{body};
    bool spec_ok, body_ok = false;
    {
        ParseErrScope errs;
        try {
            spec_ok = build_spec(p, spec);
            if (spec_ok) body_ok = build_body(p, body);
        } catch (...) {
            free_package(p);
            throw;
        }
    }
    if (!spec_ok) {
        free_package(p);
        // Nothing is published on this path: dependents and the package's own flags are marked
        // first, then the error is raised with the name from the registry, as p is already freed.
        invalidate_depend_objs(db, OBJ_TYPE_PACKAGE, id, 0, false, false, false);
        set_obj_valid(db, OBJ_TYPE_PACKAGE, id, false);
        set_pack_all_ok(db, id, false);
        om_raise(ERR_LVL_ERROR, ERR_PACKAGE_INVALID, info.name);
    }
    p->body_ok = body_ok;
    // Has to come before publish, which may free p.
    foreach (c, p->auth_list)
        reg_proc_depend_items(db, static_cast<AuthChk*>(lfirst(c)), OBJ_TYPE_PACKAGE, p->hdr.owner_id, id);
    set_obj_valid(db, OBJ_TYPE_PACKAGE, id, true);
    // A broken body leaves VALID true and ALL_OK false, so the package still opens and its good
    // members can be used.
    set_pack_all_ok(db, id, body_ok);
    clear_error_record();
    publish(p);
    // Recorded after clear_error_record, which would otherwise wipe it; the statement succeeds
    // with a notice.
    if (!body_ok) set_error(ERR_LVL_NOTICE, ERR_PL_COMPILE);
}

// ---------------------------------------------------------------- dropping
void drop_package(int db, ObjInfo& info) {
    const int id = info.obj_id;
    // Dependents are invalidated while the package's registry entry and dependency rows still
    // exist, since both are deleted at the end of this function.
    invalidate_depend_objs(db, OBJ_TYPE_PACKAGE, id, g_ddl_timeout, true, true, true);
    ddl_notify(db, id, DDL_DROP_OBJ, 0, nullptr);
    close_for_ddl(db, id, info.name);
    PackNameScan row(db, info.schema_id, info.name, true);
    if (!row.first()) om_raise(ERR_LVL_ERROR, ERR_PACK_NOT_EXIST, info.name ? info.name : "");
    // Read before the row is removed; the clean-up calls below are keyed by it.
    const int pack_id = get_field_i4(&row.scan, "PACK_ID");
    row.scan.remove();
    table_drop_ops->drop_synonym_of(db, info.schema_id, info.name);
    table_drop_ops->del_obj_audits(db, pack_id);
    table_drop_ops->remove_acls(db, pack_id, OBJ_TYPE_PACKAGE);
    remove_depend(db, pack_id);
    delete_obj_info(db, id);
}

void drop_package(int db, const char* name, int mode) {
    if (!name) om_raise(ERR_LVL_ERROR, ERR_PACK_NOT_EXIST, "");
    ObjInfo info = get_obj_info(db, 0, name);
    FreeText free_name{info.name};
    if (info.type != OBJ_TYPE_PACKAGE) om_raise(ERR_LVL_ERROR, ERR_PACK_NOT_EXIST, name);
    // a system package is never dropped, not even in maintenance mode
    if (info.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_PACKAGE), info.name);
    Thd* thd = _curr_thd;
    // Mode 2 and above skips the privilege check. Mode 0 is refused by whatever check_depend
    // reports, the other modes only by what check_tab_depend reports, so a cascading drop (mode 1
    // from named_drop) passes over the remaining dependents.
    if (mode < 2 && !sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_PACKAGE,
                                    PACK_OP_DROP))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    if (mode == 0 ? check_depend(db, info.obj_id) : check_tab_depend(db, info.obj_id))
        om_raise(ERR_LVL_ERROR, ERR_DEPEND_PACKAGE, name);
    drop_package(db, info);
    // The change is captured under the session's database; a session without one (db_id 0) uses
    // the package's. info is still usable here because free_name releases its name at the end of
    // the function.
    const int cur_db = thd->db_id > 0 ? thd->db_id : db;
    if (ddl_captured(cur_db, info.schema_id))
        table_chg_ops->modi_send_ddl(MODI_DDL_DROP, cur_db, info.schema_id, OBJ_TYPE_PACKAGE, info.obj_id,
                                     stmt_capture_text(curr_mem()));
}

// ---------------------------------------------------------------- installation
void install_package_ops() {
    static SchemaObjOps objs;
    // Each table below is copied from the one in force before its own entries are changed, so
    // services installed earlier by others are kept. The copies are static because the global
    // pointers go on pointing at them.
    objs = *schema_obj_ops;
    objs.open_package = lookup_open;
    objs.get_pack_member_proc = get_pack_member_proc;
    schema_obj_ops = &objs;
    static PackageOps by_id;
    by_id = *package_ops;
    by_id.open_package_by_id = lookup_by_id;
    package_ops = &by_id;
    static AnalObjsOps anal;
    anal = *anal_objs_ops;
    anal.get_pack_member_type = anal_pack_type;
    anal_objs_ops = &anal;
    static DdlNotifyOps notices;
    notices = *ddl_notify_ops;
    notices.close_package = notice_close;
    ddl_notify_ops = &notices;
    static NamedDropOps drops;
    drops = *named_drop_ops;
    drops.drop_package = named_drop;
    named_drop_ops = &drops;
    // the validity task writes ALL_OK in a transaction of its own
    static ValidityOps validity;
    validity = *validity_ops;
    validity.set_pack_all_ok = validity_all_ok;
    validity_ops = &validity;
    static ObjDropOps obj_drops;
    // Guards against a second installation: next_drop_ops would then point at this very table, and
    // drop_object would call itself without end for any object that is not a package.
    if (obj_drop_ops->drop_object != drop_object) {
        next_drop_ops = obj_drop_ops;
        obj_drops.drop_object = drop_object;
        obj_drop_ops = &obj_drops;
    }
}
