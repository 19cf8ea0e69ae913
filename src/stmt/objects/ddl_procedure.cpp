// ddl_procedure.cpp: CREATE [OR REPLACE] [FORCE] PROCEDURE and FUNCTION (ddl_cre_procedure)
// inside the DDL frame: the name resolved, a new routine or a replacement decided, the
// definition compiled once to check it and to learn what it depends on, and one
// SYS_PROCEDURES row stored with the statement text. The compiled code is not kept: the
// routine catalog compiles the stored text again at the first open (DESIGN-objects.md "CREATE
// PROCEDURE").
#include <string.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/registry/depends.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/systables/ids.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/objects/ddl_objects.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/dispatch/sys_vars.h"
#include "txn/lock/lock.h"
#include "types/seams/catalog_lookups.h"  // get_user_name

namespace {

constexpr int MODI_DDL_CREATE = 8, MODI_DDL_ALTER = 9;
constexpr int CREATE_OR_REPLACE = 1, CREATE_FORCE = 2;

bool maintenance_mode() { return g_sys_maint_mode; }

// Compiles the definition as the routine's owner would see it: parameters, return type
// and body into a routine in statement memory. True when nothing was queued or raised;
// otherwise the compile errors are left for the caller (raised unless forced).
bool check_compile(Procedure* scratch, ProcDef* def, const char* text, bool force) {
    Thd* thd = _curr_thd;
    try {
        proc_compile_ops->compile_def(scratch, def, text);
    } catch (OMEx1& e) {
        if (!force || e.level > ERR_LVL_ERROR) throw;
        return false;
    }
    return thd->parse_errs == nullptr;
}

void cre_procedure_body(Node* n) {
    auto* s = stmt_cast<CreProcedureStmt>(n);
    ProcDef* def = s->proc;
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const bool or_replace = (s->create_mode & CREATE_OR_REPLACE) != 0;
    const bool force = (s->create_mode & CREATE_FORCE) != 0;
    if (!def || !def->name) om_raise(ERR_LVL_ERROR, ERR_PROC_NOT_FOUND, "");

    ddl_audit(AUDIT_CLS_PROC, 0, 0, def->name, OBJ_TYPE_ROUTINE, DDL_OP_CREATE);
    DdlName name = ddl_resolve_name(def->name);
    const int schema = name.schema_id;
    def->name = name.obj_name;
    ddl_lock_db(db);

    bool replace = false;
    int id = 0;
    ObjInfo o = get_obj_info(db, schema, name.obj_name);
    if (o.type == OBJ_TYPE_ROUTINE) {
        if (!or_replace) om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(OBJ_TYPE_ROUTINE), name.obj_name);
        if (o.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_ROUTINE), name.obj_name);
        ddl_check_auth(db, o.obj_id, o.schema_id, o.owner_id, OBJ_TYPE_ROUTINE, DDL_OP_ALTER);
        id = o.obj_id;
        invalidate_depend_objs(db, OBJ_TYPE_ROUTINE, id, g_ddl_timeout, true, true, true);
        ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
        // X waits for the sessions running the old code before it is freed
        if (glock(DDL_LOCK_OBJ | uint64_t(uint32_t(db)) << 32 | uint32_t(id), LOCK_X, g_ddl_timeout) ==
            LOCK_NOT_GRANTED)
            om_raise(ERR_LVL_ERROR, ERR_PROC_LOCK_TIMEOUT, name.obj_name);
        OMDBObj* cached = cache_get_obj(db, id);
        if (cached && cached->obj_type == OBJ_TYPE_ROUTINE) close_procedure(reinterpret_cast<Procedure*>(cached));
        remove_depend(db, id);
        replace = true;
    } else if (o.type != 0) {
        om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(o.type), name.obj_name);
    } else {
        ddl_check_auth(db, 0, schema, 0, OBJ_TYPE_ROUTINE, DDL_OP_CREATE);
        id = alloc_oid(db);
        if (glock(DDL_LOCK_OBJ | uint64_t(uint32_t(db)) << 32 | uint32_t(id), LOCK_X, -1) == LOCK_NOT_GRANTED)
            om_raise(ERR_LVL_ERROR, ERR_PROC_LOCK_TIMEOUT, name.obj_name);
    }

    ddl_make_missing_schema(db, name);
    const int owner = schema == thd->user_id ? thd->user_id : get_schema_owner(db, schema);

    // The scratch routine: what the catalog would build, in statement memory.
    Procedure scratch{};
    scratch.hdr.obj_type = scratch.obj_type = OBJ_TYPE_ROUTINE;
    scratch.hdr.db_id = scratch.db_id = db;
    scratch.hdr.obj_id = scratch.obj_id = id;
    scratch.hdr.schema_id = scratch.schema_id = schema;
    scratch.hdr.owner_id = scratch.user_id = owner;
    scratch.hdr.name = scratch.name = name.obj_name;
    scratch.mem = scratch.hdr.mem = curr_mem();
    const char* text = thd->cur_sql ? thd->cur_sql : "";
    bool valid = check_compile(&scratch, def, text, force);
    if (valid) {
        foreach (c, scratch.auth_list)
            reg_proc_depend_items(db, static_cast<AuthChk*>(lfirst(c)), OBJ_TYPE_ROUTINE, owner, id);
        valid = thd->parse_errs == nullptr;
    }
    if (!valid) {
        // stored, marked invalid; the client is told it did not compile
        thd->parse_errs = nullptr;
        clear_error_record();
        set_error(ERR_LVL_NOTICE, ERR_PL_COMPILE);
    }
    const char* ret_type = def->return_type ? def->return_type->name : nullptr;
    if (replace)
        replace_proc(db, name.obj_name, "PLSQL", schema, owner, id, ret_type, text, def->comment, valid);
    else
        register_proc(db, name.obj_name, "PLSQL", schema, owner, id, ret_type, text, def->comment, valid);
    if (ddl_captured(db, schema))
        table_chg_ops->modi_send_ddl(replace ? MODI_DDL_ALTER : MODI_DDL_CREATE, db, schema, OBJ_TYPE_ROUTINE, id,
                                     text);
}

void ddl_cre_procedure(Node* stmt) { ddl_run(cre_procedure_body, stmt); }

}  // namespace

void init_proc_ddl() {
    set_stmt_handler(T_CreProcedureStmt, ddl_cre_procedure);
    proc_maintenance_mode = maintenance_mode;
}
