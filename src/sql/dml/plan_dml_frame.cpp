// plan_dml_frame.cpp: the DML planners' shared frame (node, region, workspace counter,
// current-statement pointer), the binding of WHERE CURRENT OF to its cursor, the value
// rule, and the columns a row source must deliver.
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze.h"
#include "exec/expr/cursor_read.h"
#include "exec/expr/make_eval.h"
#include "sql/dml/plan_dml_int.h"
#include "sql/plan/plan_expr.h"
#include "sql/rewrite/plan_helpers.h"
#include "storage/table/table.h"

// The members initialise in declaration order, so thd is set before saved_stmt reads the pointer
// through it. The old pointer is kept rather than cleared, so frames may nest, each putting back
// what it found.
DmlFrame::DmlFrame(MemCtx* ctx, DMLNode* node) : thd(_curr_thd), saved_stmt(thd->plan_building) {
    node->plan_mem = create_link_mem(ctx, false);
    thd->plan_building = node;
}

// Runs on a normal return and while an error unwinds, so a failed plan never leaves the thread
// pointing at its half-made node.
DmlFrame::~DmlFrame() { thd->plan_building = saved_stmt; }

CurrentOfBinding::CurrentOfBinding(Query* query) : q(query) {
    // With no cursor named, cursor stays null, which is how plan_delete knows to plan a row
    // source.
    if (!q->current_of_name) return;
    Cursor* c = current_of_named(q->current_of_name);
    foreach (cell, q->from_list) {
        auto* rel = static_cast<Relation*>(lfirst(cell));
        int pos = -1;
        Table* t = rel->tag == T_RTable && !static_cast<RTable*>(rel)->view ? static_cast<RTable*>(rel)->table : nullptr;
        Table* pt = nullptr;
        Eval* rid = nullptr;
        // Walks the cursor's positions until one holds this table or cursor_table reports no more.
        // A view or sub-query has a null t, skips the loop and ends in the error below.
        for (int i = 0; t && pos < 0 && cursor_table(c, i, &pt, &rid); i++)
            if (pt == t || (pt && pt->hdr.db_id == t->hdr.db_id && pt->hdr.obj_id == t->hdr.obj_id)) pos = i;
        if (pos < 0) {
            // A constructor that throws gets no destructor call, so relations bound in earlier
            // rounds must be released here by hand.
            unbind();
            const char* name = rel->alias ? rel->alias : rel->name ? rel->name : "";
            om_raise(ERR_LVL_ERROR, ERR_CURSOR_NO_TABLE_POS, q->current_of_name, name);
        }
        rel->scan = nullptr;
        rel->cursor = c;
        rel->cursor_tab_pos = pos;
        rel->cursor_col_base = pos;
    }
    // Set only once every relation is bound, so a non-null cursor means the whole FROM list reads
    // from it.
    cursor = c;
    q->current_of = c;
}

CurrentOfBinding::~CurrentOfBinding() { unbind(); }

void CurrentOfBinding::unbind() {
    foreach (cell, q->from_list) static_cast<Relation*>(lfirst(cell))->cursor = nullptr;
}

// Relies on the position the constructor stored in rel; null when nothing is bound.
Eval* CurrentOfBinding::rowid(Relation* rel) const {
    Table* t = nullptr;
    Eval* rid = nullptr;
    if (!cursor || !rel || !cursor_table(cursor, rel->cursor_tab_pos, &t, &rid)) return nullptr;
    return rid;
}

DMLNode* new_dml_node(MemCtx* ctx, int tag, size_t size) {
    DMLNode* n = static_cast<DMLNode*>(mc_alloc0(ctx, size));
    n->tag = tag;
    return n;
}

// Only one form is written and the other outputs are left alone, so they keep the zeros of a node
// made by new_dml_node.
void set_target_table(Table* t, int32_t* db_id, int32_t* table_id, Table** table) {
    // each execution opens its session's own instance of a temporary table
    if (t->temp_type != 0) {
        *db_id = t->hdr.db_id;
        *table_id = t->hdr.obj_id;
    } else {
        *table = t;
    }
}

bool col_insertable(const Table* t, int col) {
    if (t->fields[col].deleted) return false;
    // ols_pid is tested first because column numbers start at 0: with ols_pid 0 and ols_col_no 0,
    // column 0 is an ordinary column.
    return !(t->ols_pid && t->ols_col_no == col);
}

bool old_row_needed(const Table* t) {
    return g_log_supplement || t->indexes || t->constraints || t->triggers || t->lob_cols;
}

// Matters when old_row_needed is false: a plain table partitioned on column 2 then delivers just
// column 2, plus what RETURNING reads.
bool col_keeps_old_value(const Table* t, int col) {
    for (int i = 0; i < t->mkey_num; i++)
        if (t->mkeys && t->mkeys[i] == col) return true;
    for (int i = 0; i < t->parti_key_num; i++)
        if (t->parti_keys && t->parti_keys[i] == col) return true;
    for (int i = 0; i < t->subparti_key_num; i++)
        if (t->subparti_keys && t->subparti_keys[i] == col) return true;
    return t->ols_pid && t->ols_col_no == col;
}

void raise_bad_value(const Table* t, int col) {
    char reason[ERR_TEXT_SIZE];
    strncpy(reason, _curr_thd->err_text, sizeof(reason) - 1);
    // strncpy writes no terminator when the text fills the buffer.
    reason[sizeof(reason) - 1] = 0;
    om_raise(ERR_LVL_ERROR, ERR_COLUMN_BAD_VALUE, col, t->fields[col].name, reason);
    __builtin_unreachable();
}

Eval* plan_column_value(MemCtx* ctx, Query* q, Expr* value, Table* t, int col, bool as_1211) {
    // A null result means DEFAULT, while an SQL NULL yields the non-null const_null; callers must
    // not mix them up.
    if (!value) return nullptr;  // DEFAULT: the column's default at execution
    if (value->tag == T_ExprConst && (!value->type || value->type->type_id == TYPE_NULL)) return &const_null;
    const TField& f = t->fields[col];
    if (!as_1211) return plan_expr(ctx, q ? cast_expr(q, value, f.type, f.prec) : cast_expr(value, f.type, f.prec));
    try {
        // The try covers both the cast and the compilation; exceptions of types other than OMEx1
        // pass through unchanged.
        return plan_expr(ctx, q ? cast_expr(q, value, f.type, f.prec) : cast_expr(value, f.type, f.prec));
    } catch (const OMEx1&) {
        raise_bad_value(t, col);
    }
}

ExprAttr* find_rel_column(Query* q, Relation* rel, int field) {
    foreach (c, q->columns) {
        auto* a = static_cast<ExprAttr*>(lfirst(c));
        // Reusing the node lets repeated requests share one select-list entry. Columns with
        // row_kind 2 or more name a trigger-style new or old row, so they never match here.
        if (a->tag == T_ExprColumn && a->rel == rel && a->field_no == field && a->row_kind < 2) return a;
    }
    auto* a = static_cast<ExprAttr*>(make_expr_attr(field < 0 ? "ROWID" : rel->columns[field]->name, rel, field));
    a->home = q->scope ? q->scope : q;
    q->columns = lcons(a, q->columns);
    return a;
}

void add_select_item(Query* q, Expr* e) {
    // Appending at the end keeps places already recorded valid, as select_instead_columns needs.
    if (e && !member(e, q->targets)) q->targets = lappend(q->targets, e);
}

void returning_old_values(Query* q, Relation* rel, Table* t, Expr** old_cols) {
    List* cols = nullptr;
    foreach (c, q->returning) traver_expr(static_cast<Expr*>(lfirst(c)), pick_expr_fields, q, &cols);
    foreach (c, cols) {
        auto* a = static_cast<ExprAttr*>(lfirst(c));
        // Pseudo columns such as ROWID (-1) have no slot in old_cols.
        if (a->field_no < 0 || a->field_no >= t->field_num) continue;
        // RETURNING names the new or old row of the changed table; both come from the
        // row source's copy of the column
        bool row_col = !a->rel && a->row_kind >= 2 && a->table_name && t->hdr.name &&
                       strcmp(a->table_name, t->hdr.name) == 0 && a->schema_id == t->hdr.schema_id;
        if (a->rel != rel && !row_col) continue;
        Expr* col = a->rel == rel ? a : find_rel_column(q, rel, a->field_no);
        // Fills slots the planner left null, so it must run before old_cols is compiled.
        old_cols[a->field_no] = col;
        add_select_item(q, col);
    }
}
