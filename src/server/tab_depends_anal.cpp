// tab_depends_anal.cpp: the table catalog's tab_depend_ops through the analysis: a column
// default or CHECK text is parsed as exactly one expression, analysed over the table as its
// owner, and the routines, packages, sequences and object types its privilege tree names
// become dependencies of the table, as at CREATE TABLE. The catalog sits below the
// analysis, so the boot installs this table (server README "Seams").
#include "server/cata_seams.h"

#include <string.h>

#include <string>

#include "catalog/systables/cscan.h"
#include "catalog/registry/depends.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/systables/script.h"
#include "catalog/systables/sys_tables.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/analyze/analyze.h"
#include "sql/parser/parse_request.h"
#include "sql/stored/plan_auth.h"
#include "storage/table/table.h"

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
// can bring a clause or a statement of its own. ERR_PARSE otherwise. The form the text has by
// its kind is tried first: a probe that fails still writes its parse error to the error
// log, which would show a syntax error under every rebuild of a table with a check.
Node* one_expression(const char* text, bool condition_first) {
    for (bool condition : {condition_first, !condition_first}) {
        if (condition) {
            SelectStmt* s = parse_in(std::string("SELECT 1 FROM DUAL WHERE ") + text + "\n");
            if (only_item(s, true)) return s->where;
        } else {
            SelectStmt* s = parse_in(std::string("SELECT ") + text + "\nFROM DUAL");
            if (only_item(s, false)) return static_cast<TargetItem*>(lfirst(s->targets))->expr;
        }
    }
    om_raise(ERR_LVL_ERROR, ERR_PARSE);
    return nullptr;
}

void reg_expr_depends_anal(int db, int owner, int table_id, const char* text, bool is_check) {
    OMVar k = cata_i4_key(table_id);
    CScan row(db, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
    if (!row.begin() || !row.next()) return;  // the table is gone: nothing depends
    int schema = get_field_i4(&row, "SCHEMA_ID");
    char* name = get_field_str(&row, "TABLE_NAME");
    if (!name) return;
    ThdIdentityScope as(db, schema, owner);  // the table's owner analyses it
    Node* expr = one_expression(text, is_check);
    Query* q = make_query(1, nullptr);
    q->read_only = 1;
    q->clause = 1;
    TabNode* from = makeNode(TabNode, T_TableRef);
    from->name = mc_strdup(curr_mem(), name);
    parse_from_clause(q, lappend(nullptr, from), REL_QUERY);
    q->clause = 3;  // a condition's place; a value analyses there alike
    Expr* e = parse_expr(q, expr);
    // The same walk as CREATE TABLE's defaults: the privilege tree the expression needs,
    // whose leaves name the objects it calls.
    if (e) reg_proc_depend_items(db, collect_expr_auth(curr_mem(), e, 0), OBJ_TYPE_TABLE, owner, table_id);
}

}  // namespace

const TabDependOps tab_depend_ops_anal = {reg_expr_depends_anal};
