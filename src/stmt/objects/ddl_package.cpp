// ddl_package.cpp: CREATE [OR REPLACE] [FORCE] PACKAGE and PACKAGE BODY inside the DDL
// frame. The specification is checked by a trial registration of its declarations and
// stored as text (the package catalog compiles it at the first open); the body is
// compiled against the package the catalog opens, and whether every member compiled is
// stored as the row's ALL_OK. Design: stmt/objects/DESIGN-objects.md ("CREATE PACKAGE").
#include <string.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/registry/depends.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/systables/ids.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/stored_code/package.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/objects/ddl_objects.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/dispatch/sys_vars.h"
#include "txn/lock/lock.h"

namespace {

constexpr int MODI_DDL_CREATE = 8, MODI_DDL_ALTER = 9;
constexpr int CREATE_OR_REPLACE = 1, CREATE_FORCE = 2;

// A compile that failed: with FORCE a warning and the statement goes on; without it the
// error, followed by the members' own compile errors with their lines (queued, or the one
// a member raised), as a routine's are. Errors above level 3 always pass.
void compile_failed(bool force, const char* name) {
    Thd* thd = _curr_thd;
    if (!force) {
        queue_slot_error();
        om_raise(ERR_LVL_ERROR, ERR_PACKAGE_BODY_COMPILE, name);
    }
    thd->parse_errs = nullptr;
    clear_error_record();
    set_error(ERR_LVL_NOTICE, ERR_PACKAGE_BODY_COMPILE, name);
}

// Puts back the errors queued before a compile, with the compile's own after them.
void restore_parse_errs(Thd* t, ParseErr* before) {
    ParseErr* own = t->parse_errs;
    t->parse_errs = before;
    ParseErr** tail = &t->parse_errs;
    while (*tail) tail = &(*tail)->next;
    *tail = own;
}

void cre_pack_spec_body(Node* n) {
    auto* s = reinterpret_cast<PackDecl*>(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const bool or_replace = (s->create_mode & CREATE_OR_REPLACE) != 0;
    const bool force = (s->create_mode & CREATE_FORCE) != 0;
    if (!s->name) om_raise(ERR_LVL_ERROR, ERR_PACK_NOT_EXIST, "");

    DdlName name = ddl_resolve_name(s->name);
    const int schema = name.schema_id;
    ddl_audit(AUDIT_CLS_PACKAGE, 0, 0, name.obj_name, OBJ_TYPE_PACKAGE, DDL_OP_CREATE);
    ddl_lock_db(db);

    ObjInfo o = get_schema_obj_info(db, schema, name.obj_name);
    invalidate_depend_objs(db, OBJ_TYPE_PACKAGE, o.type == OBJ_TYPE_PACKAGE ? o.obj_id : 0, g_ddl_timeout, true, true,
                           true);
    if (o.type == 0) {
        ddl_check_auth(db, 0, schema, 0, OBJ_TYPE_PACKAGE, DDL_OP_CREATE);
    } else {
        if (o.type != OBJ_TYPE_PACKAGE)
            om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(o.type), name.obj_name);
        if (o.is_sys && !g_sys_maint_mode)
            om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_PACKAGE), name.obj_name);
        if (!or_replace) om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(OBJ_TYPE_PACKAGE), name.obj_name);
        ddl_check_auth(db, o.obj_id, o.schema_id, o.owner_id, OBJ_TYPE_PACKAGE, DDL_OP_ALTER);
    }
    ddl_make_missing_schema(db, name);
    const int owner = schema == thd->user_id ? thd->user_id : get_schema_owner(db, schema);

    // the trial registration of the declarations, as the owner would see them
    bool ok;
    try {
        s->name = name.obj_name;
        ok = pack_compile_ops->precompile_pack_spec(s) && thd->parse_errs == nullptr;
    } catch (OMEx1& e) {
        if (e.level > ERR_LVL_ERROR || !force) throw;
        ok = false;
    }
    if (!ok) compile_failed(force, name.obj_name);

    const char* text = thd->cur_sql ? thd->cur_sql : "";
    if (o.type == OBJ_TYPE_PACKAGE) {
        const int id = o.obj_id;
        if (glock(pack_obj_lock_id(db, id), LOCK_X, g_ddl_timeout) == LOCK_NOT_GRANTED)
            om_raise(ERR_LVL_ERROR, ERR_PROC_LOCK_TIMEOUT, name.obj_name);
        OMDBObj* cached = cache_get_obj(db, id);
        if (cached && cached->obj_type == OBJ_TYPE_PACKAGE) close_package(reinterpret_cast<PLPackage*>(cached));
        else pack_remove_instances(id);
        ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
        // the old body's dependencies went with the body
        remove_depend(db, id);
        if (!replace_pack_spec(db, id, text, s->comment)) om_raise(ERR_LVL_ERROR, ERR_PACK_NOT_EXIST, name.obj_name);
        if (ddl_captured(db, schema))
            table_chg_ops->modi_send_ddl(MODI_DDL_ALTER, db, schema, OBJ_TYPE_PACKAGE, id, text);
        return;
    }
    const int id = alloc_pack_id(db);
    if (glock(pack_obj_lock_id(db, id), LOCK_X, -1) == LOCK_NOT_GRANTED)
        om_raise(ERR_LVL_ERROR, ERR_PROC_LOCK_TIMEOUT, name.obj_name);
    register_pack(db, name.obj_name, schema, owner, id, text, s->comment);
    if (ddl_captured(db, schema)) table_chg_ops->modi_send_ddl(MODI_DDL_CREATE, db, schema, OBJ_TYPE_PACKAGE, id, text);
}

void cre_pack_body_body(Node* n) {
    auto* s = reinterpret_cast<PackBody*>(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const bool or_replace = (s->create_mode & CREATE_OR_REPLACE) != 0;
    const bool force = (s->create_mode & CREATE_FORCE) != 0;
    const char* written = s->name ? s->name : "";
    ddl_audit(AUDIT_CLS_PACKAGE, 0, 0, written, OBJ_TYPE_PACKAGE, DDL_OP_CREATE);
    ddl_lock_db(db);

    PLPackage* pkg = open_package(db, 0, written, LOCK_X);
    if (!pkg || pkg->hdr.db_id != db) {
        // an unusable specification is reported as missing, which is what the body needs
        clear_error_record();
        om_raise(ERR_LVL_ERROR, ERR_PACKAGE_SPEC_UNDEFINED, written);
    }
    const int id = pkg->hdr.obj_id, schema = pkg->hdr.schema_id;
    ddl_check_auth(db, id, pkg->hdr.schema_id, pkg->hdr.owner_id, OBJ_TYPE_PACKAGE, DDL_OP_ALTER);
    PackRowFacts row{};
    if (!get_pack_row_facts(db, id, &row)) om_raise(ERR_LVL_ERROR, ERR_PACKAGE_SPEC_UNDEFINED, written);
    if (row.has_body && row.is_sys && !g_sys_maint_mode)
        om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_PACKAGE), written);
    if (row.has_body && !or_replace) om_raise(ERR_LVL_ERROR, ERR_PACKAGE_BODY_EXISTS, pkg->hdr.name);

    invalidate_depend_objs(db, OBJ_TYPE_PACKAGE, id, g_ddl_timeout, true, true, true);
    remove_depend(db, id);
    pack_remove_instances(id);

    // The cached package keeps its specification; its body is compiled afresh from this
    // statement, so the cached copy is closed and the next open builds both again.
    const char* text = thd->cur_sql ? thd->cur_sql : "";
    bool ok;
    Thd* t = thd;
    ParseErr* saved = t->parse_errs;
    t->parse_errs = nullptr;
    try {
        ok = pack_compile_ops->compile_pack_body(pkg, text, s, force) && t->parse_errs == nullptr;
    } catch (OMEx1& e) {
        restore_parse_errs(t, saved);
        close_package(pkg);
        // a compiler that cannot compile this at all says so itself
        if (e.level > ERR_LVL_ERROR || e.number == ERR_NO_SUPPORT) throw;
        compile_failed(false, written);
    }
    restore_parse_errs(t, saved);
    if (!ok && !force) {
        close_package(pkg);
        compile_failed(false, written);
    }
    foreach (c, pkg->auth_list)
        reg_proc_depend_items(db, static_cast<AuthChk*>(lfirst(c)), OBJ_TYPE_PACKAGE, pkg->hdr.owner_id, id);
    close_package(pkg);
    set_pack_body(db, id, text, ok);
    if (!ok) compile_failed(true, written);
    ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
    if (ddl_captured(db, schema)) table_chg_ops->modi_send_ddl(MODI_DDL_ALTER, db, schema, OBJ_TYPE_PACKAGE, id, text);
}

void ddl_cre_pack_spec(Node* stmt) { ddl_run(cre_pack_spec_body, stmt); }
void ddl_cre_pack_body(Node* stmt) { ddl_run(cre_pack_body_body, stmt); }

}  // namespace

void init_pack_ddl() {
    set_stmt_handler(T_PackDecl, ddl_cre_pack_spec);
    set_stmt_handler(T_PackBody, ddl_cre_pack_body);
}
