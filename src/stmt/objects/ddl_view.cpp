// ddl_view.cpp: CREATE [OR REPLACE] [FORCE] VIEW (ddl_cre_view) and ALTER ... RECOMPILE
// (ddl_recompile), both inside the DDL frame. The view's query is analysed once under the
// view's schema with RETURN_ROWID off; both are put back however the analysis ends. The
// stored definition is the statement printed back with its completed column list
// (DESIGN-objects.md "CREATE VIEW and RECOMPILE").
#include <stdio.h>
#include <string.h>

#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/registry/depends.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/systables/ids.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/stored_code/package.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/drops/table_drop.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/stored_code/udt.h"
#include "catalog/stored_code/trigger.h"
#include "catalog/stored_code/view.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "nodes/analyze_names.h"
#include "nodes/arith_chain.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/sql_text.h"
#include "sql/analyze/analyze_later.h"
#include "sql/stored/plan_auth.h"
#include "sql/rewrite/where_rewrite.h"
#include "stmt/ddl/ddl.h"
#include "stmt/objects/ddl_objects.h"
#include "txn/lock/lock.h"
#include "types/seams/catalog_lookups.h"  // get_user_name

namespace {

constexpr int SYSTEM_DB = 1;
constexpr int SYSTEM_SCHEMA = 1;
constexpr int OT_TABLE = 5, OT_PROC = 7, OT_TRIGGER = 11, OT_PACKAGE = 18, OT_UDT = 19, OT_SYNONYM = 15;
constexpr int VIEW_MODE = 2;  // analysis of a view's query at CREATE VIEW
constexpr int MODI_DDL_CREATE = 8, MODI_DDL_ALTER = 9;
constexpr int VIEW_CHECK_OPTION = 2;

// The thread's current schema and the session's RETURN_ROWID, put back however the
// analysis ends.
struct AnalysisScope {
    Thd* thd;
    int schema;
    DBC* dbc;
    uint8_t return_rowid;
    AnalysisScope(Thd* t, int view_schema) : thd(t), schema(t->schema_id), dbc(t->session) {
        return_rowid = dbc ? dbc->return_rowid : 0;
        thd->schema_id = view_schema;
        // hidden ROWID targets would become columns of the view
        if (dbc) dbc->return_rowid = 0;
    }
    ~AnalysisScope() {
        thd->schema_id = schema;
        if (dbc) dbc->return_rowid = return_rowid;
    }
};

// A sub-link in the conditions that choose the view's rows (WHERE, inner-join ON): a
// CHECK OPTION could not test a changed row against it.
bool filters_with_sublink(Relation* rel) {
    if (!rel || rel->tag != T_RSubJoin) return false;
    RSubJoin* j = static_cast<RSubJoin*>(rel);
    if (j->join_type == 0 && j->join_cond && expr_contain_sublink(j->join_cond)) return true;
    return filters_with_sublink(j->left) || filters_with_sublink(j->right);
}
bool filters_with_sublink(Query* q) {
    if (q->where && expr_contain_sublink(q->where)) return true;
    foreach (c, q->from_list)
        if (filters_with_sublink(static_cast<Relation*>(lfirst(c)))) return true;
    return false;
}

// Step order of the analysis: the analyser's own errors, 955, 1267, 1245, the creator's
// privileges, then the column names (1043, 493). Completes s->columns.
Query* analyse_view_query(ViewStmt* s) {
    SelectStmt* sel = s->query;
    // the analyser reads a SELECT without FROM as one over DUAL, so look before it runs
    const bool no_from = sel->setop == 0 && sel->from == nullptr;
    Query* q = sel->setop ? parse_setop(nullptr, reinterpret_cast<Node*>(sel), VIEW_MODE, nullptr)
                          : parse_select(nullptr, reinterpret_cast<Node*>(sel), VIEW_MODE, nullptr);
    if (no_from || !q->from_list) om_raise2(ERR_LVL_ERROR, ERR_VIEW_QUERY_NO_FROM);
    if (s->view_option == VIEW_CHECK_OPTION && filters_with_sublink(q)) om_raise2(ERR_LVL_ERROR, ERR_VIEW_6024);
    if (char* temp = check_local_temp_table(q)) om_raise(ERR_LVL_ERROR, ERR_NOT_USE_LOCAL_TAB, temp);
    check_access_auth(q);

    const int aliases = length(s->columns), targets = length(q->targets);
    if (aliases > targets) om_raise2(ERR_LVL_ERROR, ERR_TOO_MANY_COLUMN_ALIASES);
    int n = 0;
    foreach (c, q->targets) {
        if (++n <= aliases) continue;
        const char* name = get_expr_name(static_cast<Expr*>(lfirst(c)));
        char made[24];
        if (!name || !*name) {
            snprintf(made, sizeof made, "#COL%d", n);
            name = made;
        }
        s->columns = lappend(s->columns, mc_strdup(curr_mem(), name));
    }
    chk_view_filed_aliase(s);
    return q;
}

// FORCE stores a view whose query does not analyse, except for the refusals that no
// later recompilation could mend (1267, 1245) and errors above the statement level.
bool force_absorbs(const OMEx& e) {
    return e.level <= ERR_LVL_ERROR && e.number != ERR_VIEW_6024 && e.number != ERR_NOT_USE_LOCAL_TAB;
}

void check_view_object(int database, int db, int schema, const char* name, bool is_sys) {
    if (db == database || is_sys) return;
    const char* schema_name = get_schema_name(db, schema);
    size_t len = strlen(schema_name ? schema_name : "") + strlen(name ? name : "") + 2;
    char* full = static_cast<char*>(mc_alloc(curr_mem(), len));
    snprintf(full, len, "%s.%s", schema_name ? schema_name : "", name ? name : "");
    om_raise(ERR_LVL_ERROR, ERR_VIEW_OTHER_DATABASE, full);
}

void close_cached_view(OMDBObj* o) {
    if (o && o->obj_type == OBJ_TYPE_VIEW) close_view(static_cast<View*>(o));
}

void cre_view_body(Node* n) {
    ViewStmt* s = stmt_cast<ViewStmt>(n);
    Thd* thd = _curr_thd;
    const int db = thd->db_id;
    const bool or_replace = (s->create_mode & 1) != 0, force = (s->create_mode & 2) != 0;

    DdlName name = ddl_resolve_name(s->name);
    const int schema = name.schema_id;
    ddl_audit(AUDIT_CLS_VIEW, schema, 0, s->name, OBJ_TYPE_VIEW, DDL_OP_CREATE);
    ddl_lock_db(db);

    bool replace = false;
    ObjInfo o = get_obj_info(db, schema, name.obj_name);
    // A name that resolved through a synonym is the synonym's: never replace its target.
    if (o.type != 0 && (o.schema_id != schema || !ddl_name_eq(o.name, name.obj_name)))
        om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(OT_SYNONYM), name.obj_name);
    if (o.type == OBJ_TYPE_VIEW) {
        if (view_made_by_system(db, o))
            om_raise(ERR_LVL_ERROR, ERR_SYS_OBJECT_NO_ALTER, obj_type_name(OBJ_TYPE_VIEW), name.obj_name);
        if (!or_replace) om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(OBJ_TYPE_VIEW), name.obj_name);
        ddl_check_auth(db, o.obj_id, o.schema_id, o.owner_id, OBJ_TYPE_VIEW, DDL_OP_ALTER);
        invalidate_depend_objs(db, OBJ_TYPE_VIEW, o.obj_id, g_ddl_timeout, true, true, true);
        ddl_notify(db, o.obj_id, DDL_ALTER_OBJ, 0, nullptr);
        close_cached_view(cache_get_obj(db, o.obj_id));
        set_view_status(db, o.obj_id, false);
        replace = true;
    } else if (o.type != 0) {
        om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(o.type), name.obj_name);
    } else {
        ObjInfo sys_o = get_obj_info(SYSTEM_DB, SYSTEM_SCHEMA, name.obj_name);
        if (sys_o.type != 0 && sys_o.is_sys)
            om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(sys_o.type), name.obj_name);
        if (Table* t = get_temp_table(s->name); t && t->temp_type == 1)
            om_raise(ERR_LVL_ERROR, ERR_OBJ_EXIST, name.obj_name);
        ddl_check_auth(db, 0, schema, 0, OBJ_TYPE_VIEW, DDL_OP_CREATE);
    }

    ddl_make_missing_schema(db, name);

    Query* q = nullptr;
    try {
        AnalysisScope scope(thd, schema);
        q = analyse_view_query(s);
    } catch (OMEx& e) {
        if (!force || !force_absorbs(e)) throw;
        if (thd->err_level > 1) clear_error_slot();
        q = nullptr;
    }
    const bool valid = q != nullptr;

    char* define = strof(n);
    if (q) foreach (c, q->from_list) check_view_member(db, static_cast<Relation*>(lfirst(c)));

    int owner = thd->user_id;
    if (schema != thd->user_id) owner = get_schema_owner(db, schema);

    int view_id = 0;
    if (replace) {
        close_cached_view(cache_get_obj(db, schema, name.obj_name));
        view_id = replace_view_def(db, owner, schema, name.obj_name, define, s->view_option, valid, s->comment);
        invalidate_depend_objs(db, OBJ_TYPE_VIEW, view_id, g_ddl_timeout, true, true, true);
        remove_depend(db, view_id);
        delete_view_column_infos(db, view_id);
        table_drop_ops->remove_acls(db, view_id, OBJ_TYPE_VIEW);
    } else {
        view_id = alloc_oid(db);
        if (glock(view_obj_lock_id(db, view_id), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
        reg_view_def(db, owner, schema, view_id, name.obj_name, define, s->view_option, valid, s->comment);
    }
    if (q) {
        reg_view_column_infos(db, view_id, s->columns, q->targets);
        reg_proc_depend_items(db, collect_access_auth(curr_mem(), q), OBJ_TYPE_VIEW, owner, view_id);
    }
    if (ddl_captured(db, schema))
        table_chg_ops->modi_send_ddl(replace ? MODI_DDL_ALTER : MODI_DDL_CREATE, db, schema, OBJ_TYPE_VIEW, view_id,
                                     define);
}

void recompile_body(Node* n) {
    RecompileStmt* s = stmt_cast<RecompileStmt>(n);
    Thd* thd = _curr_thd;
    const char* name = s->name ? s->name : "";
    switch (s->obj_kind) {
    case OBJ_TYPE_VIEW: recompile_view(thd->db_id, name); break;
    case OT_TABLE: return;  // a table has nothing to recompile
    case OT_PROC: recompile_procedure(thd->db_id, name); break;
    case OT_PACKAGE: recompile_package(thd->db_id, name); break;
    case OT_UDT: recompile_objt(thd->db_id, name); break;
    case OT_TRIGGER: recompile_trigger(thd->db_id, name); break;
    default:
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    // a recompilation records its failure in the error slot instead of raising it
    if (thd->err_level > 1) om_raise0();
}

}  // namespace

void check_view_member(int database, Relation* rel) {
    if (!rel) return;
    switch (rel->tag) {
    case T_RTable: {
        RTable* t = static_cast<RTable*>(rel);
        bool is_sys = t->view ? t->view->is_sys != 0 : t->table ? t->table->hdr.is_sys != 0 : false;
        check_view_object(database, rel->db_id, rel->schema_id, rel->name, is_sys);
        return;
    }
    case T_RSubJoin: {
        RSubJoin* j = static_cast<RSubJoin*>(rel);
        check_view_member(database, j->left);
        check_view_member(database, j->right);
        return;
    }
    case T_RSetOp: {
        // a chain of set operations is as long as it has branches: its left spine in a loop
        std::vector<RSetOp*> spine;
        setop_rel_spine(rel, spine);
        check_view_member(database, spine.back()->left_input);
        for (size_t i = spine.size(); i-- > 0;) check_view_member(database, spine[i]->right_input);
        return;
    }
    case T_RSubQry: {
        RSubQry* sq = static_cast<RSubQry*>(rel);
        if (sq->view) check_view_object(database, sq->view->db_id, sq->view->schema_id, sq->view->name, sq->view->is_sys);
        if (sq->query) foreach (c, sq->query->from_list) check_view_member(database, static_cast<Relation*>(lfirst(c)));
        return;
    }
    default: return;
    }
}

void ddl_cre_view(Node* stmt) { ddl_run(cre_view_body, stmt); }

void ddl_recompile(Node* stmt) {
    Thd* thd = _curr_thd;
    if (thd->err_level > 1) clear_error_slot();
    ddl_run(recompile_body, stmt);
}
