// tab_depends_anal.cpp: the table catalog's tab_depend_ops through the analysis: a
// column default or CHECK text of a table is parsed as exactly one expression, analysed
// over the table as the table's owner, and every stored routine, package, sequence and
// object type it calls is recorded as a dependency of the table. The catalog sits below
// the analysis, so the boot installs this table (server README "Seams").
#include "server/cata_seams.h"

#include <string.h>

#include <string>

#include "catalog/cscan.h"
#include "catalog/depends.h"
#include "catalog/obj_depends.h"
#include "catalog/registry.h"
#include "catalog/schema_objs.h"
#include "catalog/script.h"
#include "catalog/sys_tables.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "nodes/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/analyze.h"
#include "sql/parse_request.h"

namespace {

// A stored text parsed inside a fixed SELECT: "SELECT <text>\nFROM DUAL" for a value
// (a default), or "SELECT 1 FROM DUAL WHERE <text>\n" for a condition (a check; the
// grammar takes comparisons only as conditions). The line break ends a trailing line
// comment before the fixed words. Null when the text does not parse in that place.
SelectStmt* parse_in(const std::string& sql) {
    try {
        List* stmts = parse_str(sql.c_str(), false, int(sql.size()));
        if (length(stmts) != 1) om_raise(ERR_LVL_ERROR, ERR_PARSE);
        auto* s = static_cast<SelectStmt*>(lfirst(stmts));
        return s && s->tag == T_SelectStmt ? s : nullptr;
    } catch (const OMEx& e) {
        if (e.number != ERR_PARSE) throw;
        clear_error_slot();
        return nullptr;
    }
}

// Nothing but the one item (unnamed) from DUAL, and a WHERE exactly when asked.
bool only_item(SelectStmt* s, bool where) {
    if (!s || length(s->targets) != 1 || length(s->from) != 1 || (s->where != nullptr) != where || s->with ||
        s->into || s->group_by || s->having || s->order_by || s->offset || s->limit || s->for_update ||
        s->connect_by || s->start_with || s->setop || s->hint || s->distinct || s->create_table)
        return false;
    auto* dual = static_cast<TabNode*>(lfirst(s->from));
    if (!dual || dual->tag != T_TableRef || dual->alias || dual->link || dual->table_expr || dual->clip ||
        !dual->name || strcmp(dual->name, "DUAL") != 0)
        return false;
    auto* item = static_cast<TargetItem*>(lfirst(s->targets));
    return item && item->expr && !item->alias;
}

// The one expression of a stored text, as a value or as a condition, so that no text
// can bring a clause or a statement of its own. 3/90 otherwise.
Node* one_expression(const char* text) {
    SelectStmt* s = parse_in(std::string("SELECT ") + text + "\nFROM DUAL");
    if (only_item(s, false)) return static_cast<TargetItem*>(lfirst(s->targets))->expr;
    s = parse_in(std::string("SELECT 1 FROM DUAL WHERE ") + text + "\n");
    if (only_item(s, true)) return s->where;
    om_raise(ERR_LVL_ERROR, ERR_PARSE);
    return nullptr;
}

struct Found {
    int db;
    int owner;
    int table_id;
};

void depend_on(const Found& f, int type, int owner, int id) {
    if (id > 0) reg_depend(f.db, type, owner, id, OBJ_TYPE_TABLE, f.owner, f.table_id);
}

// A registered object by id: its owner (0 when it has no row).
int owner_of(int db, int id) {
    ObjInfo o = get_obj_info(db, id);
    return o.type ? o.owner_id : 0;
}

int8_t collect(Expr* e, void* p, void*) {
    const Found& f = *static_cast<Found*>(p);
    if (e->tag == T_ExprFunc) {
        auto* fn = static_cast<ExprFunc*>(e);
        if (fn->is_user && fn->routine) {
            auto* r = static_cast<Procedure*>(fn->routine);
            if (r->package) {
                auto* pk = static_cast<PLPackage*>(r->package);
                depend_on(f, OBJ_TYPE_PACKAGE, pk->hdr.owner_id, pk->hdr.obj_id);
            } else if (r->name) {
                ObjInfo o = get_obj_info(f.db, r->schema_id, r->name);
                if (o.type == OBJ_TYPE_PROC) depend_on(f, OBJ_TYPE_PROC, o.owner_id, o.obj_id);
            }
        } else if (!fn->is_user && fn->func_name && !strcmp(fn->func_name, "NEXTVAL") && length(fn->args) == 2) {
            // NEXTVAL of a sequence: its database and sequence ids as constants.
            auto* id = static_cast<ExprConst*>(nth(1, fn->args));
            if (id && id->tag == T_ExprConst && !var_is_null(&id->value)) {
                int seq = id->value.val.i4;
                depend_on(f, OBJ_TYPE_SEQUENCE, owner_of(f.db, seq), seq);
            }
        }
    } else if (e->tag == T_ExprConstructor && e->type && e->type->obj_id > 0) {
        int udt = int(e->type->obj_id);
        depend_on(f, OBJ_TYPE_UDT, owner_of(f.db, udt), udt);
    }
    return 1;
}

void reg_expr_depends_anal(int db, int owner, int table_id, const char* text) {
    OMVar k = cata_i4_key(table_id);
    CScan row(db, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
    if (!row.begin() || !row.next()) return;  // the table is gone: nothing depends
    int schema = get_field_i4(&row, "SCHEMA_ID");
    char* name = get_field_str(&row, "TABLE_NAME");
    if (!name) return;
    ThdIdentityScope as(db, schema, owner);  // the table's owner analyses it
    Node* expr = one_expression(text);
    Query* q = make_query(1, nullptr);
    q->read_only = 1;
    q->clause = 1;
    TabNode* from = makeNode(TabNode, T_TableRef);
    from->name = mc_strdup(curr_mem(), name);
    parse_from_clause(q, lappend(nullptr, from), REL_QUERY);
    q->clause = 3;  // a condition's place; a value analyses there alike
    Expr* e = parse_expr(q, expr);
    Found f{db, owner, table_id};
    if (e) traver_expr(e, collect, &f, nullptr);
}

}  // namespace

const TabDependOps tab_depend_ops_anal = {reg_expr_depends_anal};
