// ddl_disassemble.cpp: DISASSEMBLE name, the listing of a compiled routine, trigger body
// or package as a result of one row and one column "DISASSEMBLE". The listing shows every
// constant and SQL text, so besides EXECUTE it is given only to the owner and to users
// who may alter the object.
#include "catalog/registry/obj_depends.h"
#include "catalog/stored_code/package.h"
#include "catalog/registry/registry.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/security/security.h"
#include "catalog/stored_code/trigger.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "nodes/parse_nodes.h"
#include "pl/vm/disasm.h"
#include "pl/init/pl_init.h"
#include "stmt/ddl/ddl.h"
#include "storage/table/table_cons.h"
#include "txn/lock/lock.h"
#include "types/show_answer.h"
#include "types/value.h"

namespace {

void disassemble_body(Node* node) {
    auto* s = stmt_cast<DisassembleStmt>(node);
    Thd* t = _curr_thd;
    const char* name = s->name ? s->name : "";
    ObjInfo info = get_all_obj_info(t->db_id, t->schema_id, name);
    Procedure* routine = nullptr;
    if (info.type == OBJ_TYPE_PROC) {
        ddl_check_auth(t->db_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_PROC, AUTH_OP_EXECUTE);
        if (info.owner_id != t->user_id)
            ddl_check_auth(t->db_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_PROC, DDL_OP_ALTER);
        routine = schema_obj_ops->open_procedure(t->db_id, info.schema_id, info.name, LOCK_S);
    }
    if (!info.type || info.type == OBJ_TYPE_TRIGGER) {
        // trigger names come after the objects'; the listing shows the body's constants
        // and SQL, so it is the owner's and those who may alter the trigger, as for routines
        ObjInfo trig = get_trig_obj_info(t->db_id, t->schema_id, name);
        if (trig.type == OBJ_TYPE_TRIGGER) {
            if (trig.owner_id != t->user_id)
                ddl_check_auth(t->db_id, trig.obj_id, trig.schema_id, trig.owner_id, OBJ_TYPE_TRIGGER, DDL_OP_ALTER);
            Trigger* tg = open_trigger(t->db_id, t->schema_id, name);
            routine = tg ? tg->proc : nullptr;
        }
    }
    PLPackage* pkg = nullptr;
    if (info.type == OBJ_TYPE_PACKAGE) {
        ddl_check_auth(t->db_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_PACKAGE, AUTH_OP_EXECUTE);
        if (info.owner_id != t->user_id)
            ddl_check_auth(t->db_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TYPE_PACKAGE, DDL_OP_ALTER);
        pkg = open_package(t->db_id, info.obj_id, LOCK_S);
    }
    if (!routine && !pkg) om_raise(ERR_LVL_ERROR, ERR_PROC_NO_EXIST, name);
    char* text = nullptr;
    if (pkg) disassemble_package(pkg, &text);
    else disassemble_proc(routine, &text);
    DBC* dbc = t->session;
    if (!dbc) return;
    dbc_send(dbc, "A", 1);
    dbc_send_u32be(dbc, 1);
    send_result_column(dbc, "DISASSEMBLE", TYPE_CHAR, -1, 0);
    send_result_row(dbc);
    send_result_text(dbc, text);
}

}  // namespace

void ddl_disassemble(Node* stmt) { ddl_run(disassemble_body, stmt); }
