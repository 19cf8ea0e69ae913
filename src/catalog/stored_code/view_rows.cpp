// view_rows.cpp: the catalog rows of stored views: the SYS_VIEWS row with its registry
// entry (register, replace, validity) and the SYS_VIEW_COLUMNS rows of the output
// columns, with the duplicate-alias check both CREATE VIEW and RECOMPILE VIEW run.
// Every change belongs to the caller's transaction.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "catalog/systables/cscan.h"
#include "catalog/registry/registry.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/stored_code/view.h"
#include "catalog/stored_code/view_int.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "nodes/analyze_names.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "types/value.h"

namespace {

// User id -1 is the internal user; without a current thread the answer is false.
bool running_as_internal_user() { return _curr_thd && _curr_thd->user_id == -1; }

// A non-zero g_cata_caps makes names compare without case, so "Id" and "ID" are then one alias and
// otherwise two.
bool alias_equal(const char* a, const char* b) { return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0; }

}  // namespace

int reg_view_def(int db, int owner, int schema, int view_id, const char* name, const char* define, int option,
                 bool valid, const char* comments) {
    // The flag goes into both the SYS_VIEWS row and the registry entry. drop_view reads the row
    // again when the registry says false, so the row has to carry it as well.
    const bool is_sys = running_as_internal_user();
    Table* t = sys_tables[SYSTAB_VIEWS];
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_i4(r, t, "VIEW_ID", view_id);
    set_field_str(r, t, "VIEW_NAME", name);
    set_field_clob1(r, t, "DEFINE", define);
    set_field_i4(r, t, "OPTION", option);
    set_field_i8(r, t, "CREATE_TIME", get_sys_time());
    set_field_bool(r, t, "VALID", valid);
    set_field_bool(r, t, "IS_SYS", is_sys);
    if (comments && *comments) set_field_dbstr(r, t, "COMMENTS", comments);
    insert_table_row(t, r, 0);
    // open_view, recompile_view and drop_view start from the registry, so a row without this entry
    // could not be found by name.
    reg_obj_info(db, owner, schema, view_id, name, OBJ_TYPE_VIEW, is_sys);
    return 1;
}

int replace_view_def(int db, int owner, int schema, const char* name, const char* define, int option, bool valid,
                     const char* comments) {
    // A null name becomes an empty key in ViewRowScan, which lets the scan be built before the
    // null test on the next line raises.
    ViewRowScan v(db, schema, name, true);
    if (!name || !v.first()) om_raise(ERR_LVL_ERROR, ERR_VIEW_NO_EXIST, name ? name : "");
    Table* t = sys_tables[SYSTAB_VIEWS];
    const int view_id = get_field_i4(&v.scan, "VIEW_ID");
    // Only the columns set below change; the update keeps the others as the scan read them.
    // VIEW_ID therefore survives a replacement, and so does IS_SYS, whoever runs it.
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_clob1(r, t, "DEFINE", define);
    set_field_i4(r, t, "OPTION", option);
    set_field_i8(r, t, "CREATE_TIME", get_sys_time());
    set_field_bool(r, t, "VALID", valid);
    // null keeps the comment, an empty text removes it
    if (comments) set_field_dbstr(r, t, "COMMENTS", *comments ? comments : nullptr);
    v.scan.update(r);
    return view_id;
}

void set_view_status(int db, int view_id, bool valid) {
    // No index leads with VIEW_ID: a filtered read of the database's rows.
    Table* t = sys_tables[SYSTAB_VIEWS];
    OMVar k = cata_i4_key(view_id);
    CScan s(db, t, "VIEW_ID", &k, true);
    // An id without a row is ignored silently.
    if (!s.begin() || !s.next()) return;
    Record* r = new_sys_record(t);
    set_field_bool(r, t, "VALID", valid);
    s.update(r);
}

// Follows the column down one query at a time until a table answers. For a column of a derived
// table over a VARCHAR table column, the first pass moves to the derived table's own output
// expression and the second reads the field's varying flag.
bool expr_is_varying(const Expr* e) {
    // each step goes one query deeper; a cycle cannot occur, the bound only guards
    for (int depth = 0; e && depth < 64; depth++) {
        if (e->tag == T_ExprCast) {
            // a conversion to another text type fixes the length as it says
            return false;
        }
        if (e->tag != T_ExprColumn) return false;
        const auto* a = static_cast<const ExprAttr*>(e);
        // Negative numbers are pseudo columns and must not index the arrays below.
        if (a->field_no < 0) return false;
        const Relation* rel = a->rel;
        if (!rel) return false;
        if (rel->tag == T_RTable) {
            const Table* t = static_cast<const RTable*>(rel)->table;
            if (t && a->field_no < t->field_num) return t->fields[a->field_no].varying != 0;
        }
        // Also reached by a table relation whose table is null or has too few fields; its column
        // list is then tried.
        if (a->field_no >= rel->col_count || !rel->columns[a->field_no]) return false;
        e = rel->columns[a->field_no]->expr;
        if (e == a) return false;
    }
    return false;
}

// Walks both lists in step and stops at the shorter one, numbering COL_NO from 0. A null target
// still gets a row, with no type name, scale 0 and VARYING false.
void reg_view_column_infos(int db, int view_id, List* aliases, List* targets) {
    Table* t = sys_tables[SYSTAB_VIEW_COLUMNS];
    int n = 0;
    for (List *a = aliases, *e = targets; a && e; a = lnext(a), e = lnext(e), n++) {
        auto* expr = static_cast<Expr*>(lfirst(e));
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "VIEW_ID", view_id);
        set_field_str(r, t, "COL_NAME", static_cast<const char*>(lfirst(a)));
        set_field_i4(r, t, "COL_NO", n);
        set_field_str(r, t, "TYPE_NAME", expr && expr->type ? expr->type->name : nullptr);
        set_field_i4(r, t, "SCALE", expr ? expr->precision : 0);
        set_field_bool(r, t, "VARYING", expr_is_varying(expr));
        insert_table_row(t, r, 0);
    }
}

void delete_view_column_infos(int db, int view_id) {
    OMVar k = cata_i4_key(view_id);
    CScan s(db, sys_tables[SYSTAB_VIEW_COLUMNS], "VIEW_ID", &k, true);
    if (!s.begin()) return;
    while (s.next()) s.remove();
}

void rereg_view_column_infos(int db, int view_id, ViewStmt* stmt, List* targets) {
    {
        // The inner block ends this scan before reg_view_column_infos inserts into the same table.
        OMVar k = cata_i4_key(view_id);
        CScan s(db, sys_tables[SYSTAB_VIEW_COLUMNS], "VIEW_ID", &k, false);
        if (s.begin()) return;  // the rows are there already
    }
    // The declared count is taken before the loop, which lengthens stmt->columns as it runs.
    const int a = length(stmt->columns), t = length(targets);
    if (t < a) om_raise2(ERR_LVL_ERROR, ERR_TOO_MANY_COLUMN_ALIASES);
    int p = 0;
    // Targets beyond the declared aliases get names of their own. With aliases x, y and four
    // targets, the third named amt and the fourth unnamed, the list becomes x, y, amt, #COL4.
    foreach (c, targets) {
        if (++p <= a) continue;
        const char* name = get_expr_name(static_cast<Expr*>(lfirst(c)));
        char buf[24];
        if (!name || !*name) {
            snprintf(buf, sizeof buf, "#COL%d", p);
            name = buf;
        }
        // The copy is needed because buf lasts for one pass only.
        stmt->columns = lappend(stmt->columns, mc_strdup(curr_mem(), name));
    }
    // Runs after the list is completed, so a derived name that repeats a declared alias is caught
    // too, before any row is written.
    chk_view_filed_aliase(stmt);
    reg_view_column_infos(db, view_id, stmt->columns, targets);
}

// Compares each name with those after it and raises with the earlier spelling; null names are
// skipped.
void chk_view_filed_aliase(ViewStmt* stmt) {
    foreach (i, stmt->columns) {
        auto* a = static_cast<const char*>(lfirst(i));
        if (!a) continue;
        for (List* j = lnext(i); j; j = lnext(j)) {
            auto* b = static_cast<const char*>(lfirst(j));
            if (b && alias_equal(a, b)) om_raise(ERR_LVL_ERROR, ERR_VIEW_COLUMN_REPEATED, a);
        }
    }
}
