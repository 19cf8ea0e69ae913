// ddl_trigger.cpp: CREATE [OR REPLACE] TRIGGER on a table, a view or (AFTER LOGON) the
// database (ddl_cre_trig) inside the DDL frame: the statement checked in the order its
// errors are reported, the name resolved, a replacement decided, the target opened and
// locked, then the trigger compiled and stored by the trigger catalog
// (catalog/stored_code/trigger.h), which attaches it to the cached table. The stored definition is
// the statement text; the WHEN condition is kept as SQL.
#include <strings.h>

#include "catalog/systables/ids.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/stored_code/trigger.h"
#include "catalog/stored_code/view.h"
#include "catalog/cache/ddl_notify.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text.h"
#include "stmt/ddl/ddl.h"
#include "stmt/objects/ddl_objects.h"
#include "stmt/dispatch/dispatch.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "txn/lock/lock.h"
#include "types/seams/catalog_lookups.h"

namespace {

// Creation of a trigger runs as one pass through cre_trig_body, which ddl_run calls with the
// parsed statement. A refusal leaves by a raised error, so each step relies on the checks above it
// having passed. An existing trigger is not updated in place: it is dropped and made again under a
// new id. The target stays described by either a Table or a View, and that choice decides the
// catalog call at the end.
constexpr int MODI_DDL_CREATE = 8;
constexpr int CREATE_OR_REPLACE = 1;
constexpr int TRIG_OP_CREATE_ON = 23, TRIG_OP_REPLACE_ON = 24, TRIG_OP_DROP_FROM = 25;
constexpr int OPEN_WAIT_MS = 2000;

// Returns the answer instead of raising, so that callers can accept one privilege in place of
// another before they refuse.
bool auth(int db, int obj, int schema, int owner, int type, int op) {
    return sys_check_auth(db, _curr_thd->user_id, obj, schema, owner, type, op);
}

void cre_trig_body(Node* n) {
    auto* s = stmt_cast<CreateTrigStmt>(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const char* written = s->name ? s->name : "";
    // Called ahead of the checks, so a statement refused further down has already been passed to
    // the audit.
    ddl_audit(AUDIT_CLS_TRIGGER, 0, 0, written, OBJ_TYPE_TRIGGER, DDL_OP_CREATE);
    ddl_lock_db(db);

    char* when_text = s->when_cond ? strof(s->when_cond) : nullptr;
    const char* kind = s->object_kind ? s->object_kind : "";
    // database-level trigger rows are not made through SQL
    if (strcasecmp(kind, "DATABASE") == 0) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    // A statement without a kind arrives here as the empty string and is refused too.
    if (strcasecmp(kind, "TABLE_OR_VIEW") != 0) om_raise(ERR_LVL_ERROR, ERR_TRIGGER_OBJ_UNSUPPORTED, kind);

    // schema.name at most
    const char* dot = strchr(written, '.');
    // The second search starts behind the first dot: "a.b" passes, "a.b.c" is refused.
    if (dot && strchr(dot + 1, '.')) om_raise(ERR_LVL_ERROR, ERR_TRIG_NAME, written);
    DdlName name = ddl_resolve_name(written);
    const int schema = name.schema_id;
    // An unqualified name gives the current user as owner, whatever schema it resolved to; only a
    // schema written out and not the user's own takes its schema's owner.
    const int owner = !name.schema_name || schema == thd->user_id ? thd->user_id : get_schema_owner(db, schema);

    // triggers have a name space of their own
    ObjInfo old = get_trig_obj_info(db, schema, name.obj_name);
    const bool replacing = old.type == OBJ_TYPE_TRIGGER;
    if (replacing) {
        if (old.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_TRIGGER), written);
        if (!(s->create_mode & CREATE_OR_REPLACE)) om_raise(ERR_LVL_ERROR, ERR_SAME_NAME_TRIG, written);
    }
    // Tested before the target is looked up, so this error wins over a missing table.
    if (when_text && s->for_each != TRIG_LEVEL_ROW) om_raise2(ERR_LVL_ERROR, ERR_TRIG_11014);

    const char* target = s->table ? s->table : "";
    DdlName tname = ddl_resolve_name(target);
    ObjInfo tinfo = get_obj_info(db, tname.schema_id, tname.obj_name);
    Table* t = nullptr;
    View* v = nullptr;
    if (tinfo.type == OBJ_TYPE_TABLE) {
        // Refused before the open, so no exclusive lock is requested for it.
        if (s->timing == TRIG_INSTEAD) om_raise(ERR_LVL_ERROR, ERR_TRIG_11011, target);
        t = open_table(db, target, LOCK_X, OPEN_WAIT_MS);
        if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, target);
        if (t->hdr.is_sys || t->temp_type || t->hdr.obj_id <= 0)
            om_raise(ERR_LVL_ERROR, ERR_TRIGGER_ON_SYS_TABLE, target);
    } else {
        // Comes before the open, so INSTEAD with WHEN is reported even if the target does not
        // exist.
        if (s->timing == TRIG_INSTEAD && when_text) om_raise2(ERR_LVL_ERROR, ERR_TRIG_11015);
        // A target that is neither table nor view leaves v null and is reported as not existing.
        v = tinfo.type == OBJ_TYPE_VIEW ? open_view(db, target, LOCK_X, OPEN_WAIT_MS) : nullptr;
        if (!v) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, target);
        if (v->is_sys || v->obj_id <= 0) om_raise(ERR_LVL_ERROR, ERR_TRIGGER_ON_SYS_VIEW, target);
        // Only INSTEAD gets past this block; the check option merely selects which error is
        // raised.
        if (s->timing != TRIG_INSTEAD) {
            if (v->check_option != 0) om_raise(ERR_LVL_ERROR, ERR_TRIGGER_ON_OPTION_VIEW, target);
            om_raise2(ERR_LVL_ERROR, ERR_VIEW_TRIGGER_NOT_INSTEAD);
        }
    }
    // Exactly one of t and v is set here.
    OMDBObj* obj = t ? &t->hdr : static_cast<OMDBObj*>(v);
    const int ttype = t ? OBJ_TYPE_TABLE : OBJ_TYPE_VIEW;

    // privileges: a new trigger, or the replacement of one on this or another object
    const int tid = obj->obj_id, tschema = obj->schema_id, towner = obj->owner_id;
    bool moved = false;
    // Either privilege is enough: creating triggers in the schema, or creating one on this target.
    if (!replacing) {
        if (!auth(db, 0, schema, owner, OBJ_TYPE_TRIGGER, DDL_OP_CREATE) &&
            !auth(db, tid, tschema, towner, ttype, TRIG_OP_CREATE_ON))
            om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    } else {
        const int old_obj = trig_object_id(db, old.obj_id);
        // The target's id is above 0 by now, so an old_obj of 0 counts as moved; the test of
        // old_obj below then skips the lock and the notice.
        moved = old_obj != tid;
        if (!moved) {
            if (!auth(db, old.obj_id, old.schema_id, old.owner_id, OBJ_TYPE_TRIGGER, DDL_OP_ALTER) &&
                !auth(db, tid, tschema, towner, ttype, TRIG_OP_REPLACE_ON))
                om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        } else if (!auth(db, old.obj_id, old.schema_id, old.owner_id, OBJ_TYPE_TRIGGER, DDL_OP_ALTER)) {
            ObjInfo o = get_obj_info(db, old_obj);
            // Without the right to alter the trigger, a move needs both rights: dropping from the
            // old object and creating on the new one.
            if (!auth(db, old_obj, o.schema_id, o.owner_id, o.type, TRIG_OP_DROP_FROM) ||
                !auth(db, tid, tschema, towner, ttype, TRIG_OP_CREATE_ON))
                om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        }
        if (moved && old_obj) {
            // the old object's copy goes too; its lock keeps its statements out meanwhile
            if (glock(DDL_LOCK_OBJ | uint64_t(uint32_t(db)) << 32 | uint32_t(old_obj), LOCK_X, g_ddl_timeout) ==
                LOCK_NOT_GRANTED)
                om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
            ddl_notify(db, old_obj, DDL_CLOSE_TRIGGER, old.obj_id, nullptr);
        }
        // The old trigger goes before the new one is stored, as both have the same schema and
        // name.
        drop_trigger_by_id(db, old.obj_id);
    }

    // Left until the privileges are settled, so a refused statement does not get as far as making
    // a schema.
    ddl_make_missing_schema(db, name);
    const int id = alloc_oid(db);
    // The key holds the database in the upper half and the id in the lower: database 2 and id 5
    // give 0x200000005, combined with DDL_LOCK_OBJ. The uint32_t casts keep a negative int from
    // spreading its sign bits over the other half.
    glock(DDL_LOCK_OBJ | uint64_t(uint32_t(db)) << 32 | uint32_t(id), LOCK_X, -1);
    const char* text = thd->cur_sql ? thd->cur_sql : "";
    const int level = s->for_each == TRIG_LEVEL_ROW ? TRIG_LEVEL_ROW : TRIG_LEVEL_STMT;
    // The view call takes no WHEN text: only INSTEAD triggers reach it, and those with a condition
    // were refused above.
    if (t)
        cata_cre_tab_trig(db, t, schema, owner, id, name.obj_name, s->timing, s->events, level, when_text, text,
                          s->comment);
    else
        cata_cre_view_trig(db, v, schema, owner, id, name.obj_name, s->timing, s->events, level, text, s->comment);
    // A moved trigger is new to its target, so it is announced as opened; reopening is for a
    // replacement on the same object.
    ddl_notify(db, tid, replacing && !moved ? DDL_REOPEN_TRIGGER : DDL_OPEN_TRIGGER, id, nullptr);
    // A replacement is sent as a create as well, with the whole statement text.
    if (ddl_captured(db, schema))
        table_chg_ops->modi_send_ddl(MODI_DDL_CREATE, db, schema, OBJ_TYPE_TRIGGER, id, text);
}

void ddl_cre_trig(Node* stmt) { ddl_run(cre_trig_body, stmt); }

}  // namespace

void init_trig_ddl() { set_stmt_handler(T_CreateTrigStmt, ddl_cre_trig); }
