// ddl_udt.cpp: CREATE [OR REPLACE] TYPE (object, VARRAY and nested TABLE types) and
// CREATE TYPE BODY inside the DDL frame. The specification builds the descriptor through
// the type catalog before its row is written, so a declaration that does not build leaves
// nothing behind; a type others depend on is never replaced. Design: stmt/objects/DESIGN-objects.md
// ("CREATE TYPE").
#include <string.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/schema_objects/domain.h"
#include "catalog/systables/ids.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/stored_code/udt.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/anal_types.h"
#include "stmt/ddl/ddl.h"
#include "stmt/objects/ddl_objects.h"
#include "stmt/dispatch/dispatch.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

constexpr int MODI_DDL_CREATE = 8, MODI_DDL_ALTER = 9;
constexpr int CREATE_OR_REPLACE = 1;
constexpr int MAX_BUILTIN_TYPE_ID = 47;

// The position of a node for the error about to be raised.
void at(const void* node) {
    _curr_thd->parse_pos = node ? static_cast<const ParseNode*>(node)->span.start_pos : 0;
}

// The element of a VARRAY or TABLE type: its full name and precision word into row.
void element_columns(int db, UdtDecl* s, const char* bare, UdtRow& row, TType** element) {
    Domain domain{};
    TypeResult r = s->elem_type ? parse_typenam(db, s->elem_type, domain) : TypeResult{};
    if (!r.type) {
        at(s->elem_type ? static_cast<const void*>(s->elem_type) : s);
        om_raise(ERR_LVL_ERROR, ERR_ARRAY_NO_ELEM_TYPE, bare);
    }
    // a record or row type has no stored form an element could keep
    if (r.type->type_id > MAX_BUILTIN_TYPE_ID && r.type->obj_id == 0) {
        at(s->elem_type);
        om_raise(ERR_LVL_ERROR, ERR_BAD_TYPE_NAME, s->elem_type->name ? s->elem_type->name : bare);
    }
    row.member_dt = get_type_full_name(r.type);
    row.member_scale = r.precision;
    row.member_num = s->varray_limit;
    *element = r.type;
}

void close_cached(void* p, bool) {
    auto* ids = static_cast<int*>(p);
    if (OMDBObj* c = cache_get_obj(ids[0], ids[1]); c && c->obj_type == OBJ_TYPE_UDT)
        close_udt(reinterpret_cast<TObject*>(c));
}

// A statement that fails after the cached descriptor changed leaves none behind: the next
// use loads the type from its rows as the rollback left them.
void close_on_failure(int db, int id) {
    auto* ids = static_cast<int*>(mc_alloc(&_curr_thd->trans->mem, sizeof(int) * 2));
    ids[0] = db;
    ids[1] = id;
    on_cmd_err(close_cached, ids);
}

void cre_udt_spec_body(Node* n) {
    auto* s = reinterpret_cast<UdtDecl*>(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const char* written = s->name ? s->name : "";
    const bool or_replace = (s->create_mode & CREATE_OR_REPLACE) != 0;

    DdlName name = ddl_resolve_name(written);
    const int schema = name.schema_id;
    const char* bare = name.obj_name;
    ddl_audit(AUDIT_CLS_UDT, 0, 0, written, OBJ_TYPE_UDT, DDL_OP_CREATE);
    ddl_check_auth(db, 0, schema, 0, OBJ_TYPE_UDT, DDL_OP_CREATE);
    ddl_lock_db(db);
    ddl_make_missing_schema(db, name);
    const int owner = schema == thd->user_id ? thd->user_id : get_schema_owner(db, schema);

    ObjInfo o = get_schema_obj_info(db, schema, bare);
    const bool replace = o.type != 0;
    int id;
    if (replace) {
        if (o.type != OBJ_TYPE_UDT) om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(o.type), bare);
        if (o.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_UDT), bare);
        if (!or_replace) om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(OBJ_TYPE_UDT), bare);
        // a type in use (columns, other types, routines) keeps its shape
        if (check_depend(db, o.obj_id)) om_raise(ERR_LVL_ERROR, ERR_TYPE_HAS_DEPENDENTS, bare);
        id = o.obj_id;
        if (glock(udt_obj_lock_id(db, id), LOCK_X, g_ddl_timeout) == LOCK_NOT_GRANTED)
            om_raise(ERR_LVL_ERROR, ERR_PROC_LOCK_TIMEOUT, bare);
        ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
        if (OMDBObj* cached = cache_get_obj(db, id); cached && cached->obj_type == OBJ_TYPE_UDT)
            close_udt(reinterpret_cast<TObject*>(cached));
        // the old declaration's own dependencies (parent, attribute types) go with it
        remove_depend(db, id);
    } else {
        id = alloc_oid(db);
        if (glock(udt_obj_lock_id(db, id), LOCK_X, -1) == LOCK_NOT_GRANTED)
            om_raise(ERR_LVL_ERROR, ERR_PROC_LOCK_TIMEOUT, bare);
    }

    const char* text = thd->cur_sql ? thd->cur_sql : "";
    UdtRow row{};
    row.kind = s->kind;
    row.comments = s->comment;
    TObject* made = nullptr;
    if (s->kind == UDT_KIND_OBJECT) {
        made = make_udt_obj(db, schema, owner, id, bare, text, s);
        row.super_id = made ? made->super_id : 0;
        row.spec = text;
    } else {
        TType* element = nullptr;
        element_columns(db, s, bare, row, &element);
        made = s->kind == UDT_KIND_VARRAY
                   ? make_udt_varray(db, schema, owner, id, bare, row.member_dt, s->varray_limit, row.member_scale)
                   : make_udt_tab(db, schema, owner, id, bare, row.member_dt, row.member_scale);
        if (made) {
            try {
                reg_udt_depend(db, element, OBJ_TYPE_UDT, owner, id);
            } catch (...) {
                close_udt(made);
                throw;
            }
        }
    }
    if (!made) om_raise(ERR_LVL_ERROR, ERR_CREATE_UDT, written);
    try {
        if (!replace) {
            insert_udt_row(db, schema, owner, id, bare, row);
            if (ddl_captured(db, schema)) table_chg_ops->modi_send_ddl(MODI_DDL_CREATE, db, schema, OBJ_TYPE_UDT, id, text);
        } else {
            if (!replace_udt_row(db, schema, owner, bare, row)) om_raise(ERR_LVL_ERROR, ERR_UDT_NOT_FOUND, bare);
            if (ddl_captured(db, schema)) table_chg_ops->modi_send_ddl(MODI_DDL_ALTER, db, schema, OBJ_TYPE_UDT, id, text);
        }
    } catch (...) {
        close_udt(made);
        throw;
    }
    if (cache_get_obj(db, id) != &made->hdr) {
        if (!cache_add_obj(db, schema, made->hdr.name, &made->hdr)) close_udt(made);
    }
    close_on_failure(db, id);
}

void cre_udt_body_body(Node* n) {
    auto* s = reinterpret_cast<UdtBody*>(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const char* written = s->name ? s->name : "";
    DdlName name = ddl_resolve_name(written);
    ddl_audit(AUDIT_CLS_UDT, 0, 0, written, OBJ_TYPE_UDT, DDL_OP_CREATE);
    ddl_check_auth(db, 0, name.schema_id, 0, OBJ_TYPE_UDT, DDL_OP_CREATE);
    ddl_lock_db(db);
    ddl_make_missing_schema(db, name);

    TObject* t = udt_of(get_udt(db, 0, written, LOCK_X));
    if (!t || t->type.type_id != UDT_KIND_OBJECT) om_raise(ERR_LVL_ERROR, ERR_UDT_NOT_DECLARED, written);
    const int id = t->hdr.obj_id, schema = t->hdr.schema_id, owner = t->hdr.owner_id;
    invalidate_depend_objs(db, OBJ_TYPE_UDT, id, g_ddl_timeout, true, true, true);
    remove_depend(db, id);

    const char* text = thd->cur_sql ? thd->cur_sql : "";
    ParseErr* saved = thd->parse_errs;
    thd->parse_errs = nullptr;
    try {
        compile_objt_body(db, t, text, s);
    } catch (OMEx1& e) {
        thd->parse_errs = saved;
        // the cached type may hold half-compiled routines: the next use loads it afresh
        close_udt(t);
        throw;
    }
    if (thd->parse_errs) {
        thd->parse_errs = saved;
        close_udt(t);
        om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
    }
    thd->parse_errs = saved;
    close_on_failure(db, id);
    reg_obj_body(db, id, text);
    remove_depend(db, id);
    // its own declaration's dependencies stay recorded besides the body's
    if (t->parent) reg_udt_depend(db, &t->parent->type, OBJ_TYPE_UDT, owner, id);
    for (int i = 0; i < t->type.n_members; i++) reg_udt_depend(db, t->type.members[i].type, OBJ_TYPE_UDT, owner, id);
    foreach (c, t->depends) reg_proc_depend_items(db, static_cast<AuthChk*>(lfirst(c)), OBJ_TYPE_UDT, owner, id);
    ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
    if (ddl_captured(db, schema)) table_chg_ops->modi_send_ddl(MODI_DDL_ALTER, db, schema, OBJ_TYPE_UDT, id, text);
}

void ddl_cre_udt_spec(Node* stmt) { ddl_run(cre_udt_spec_body, stmt); }
void ddl_cre_udt_body(Node* stmt) { ddl_run(cre_udt_body_body, stmt); }

}  // namespace

void init_udt_ddl() {
    set_stmt_handler(T_UdtDecl, ddl_cre_udt_spec);
    set_stmt_handler(T_UdtBody, ddl_cre_udt_body);
}
