// plan_dml.h: the planners of the changing statements: INSERT (one table, a view mapped
// onto one table, or a view served by INSTEAD OF triggers), multi-table INSERT, UPDATE
// with its per-table groups, DELETE and MERGE. Each makes its planned node (sql/dml_plan.h)
// in the caller's context, with the operators in the node's own region. Design:
// sql/DESIGN-planning.md "DML planning".
#pragma once
#include <stdint.h>

#include "sql/dml_plan.h"

struct Eval;
struct Expr;
struct List;
struct MemCtx;
struct Query;
struct Table;
struct UpdSetItem;
struct View;

// ---------------------------------------------------------------- INSERT
// The planned INSERT of q (kind 3): a base table, a view mapped onto one base table (with
// the view's check) or a view served by INSTEAD OF INSERT triggers.
InsertNode* plan_insert(MemCtx* ctx, Query* q);
// The planned multi-table INSERT of q (kind 8).
InsertMultiTabNode* plan_insert_multi_tab(MemCtx* ctx, Query* q);

// ---------------------------------------------------------------- UPDATE
// A plan-time group of SET items: one target table, or one view served by INSTEAD OF
// UPDATE triggers. Arrays have one entry per column of the target relation.
struct UpdateInfo {
    Table* table;     // null for an INSTEAD OF view
    View* view;       // the INSTEAD OF form's view
    Expr* rowid;      // the ROWID column of the target's relation
    Eval* check;      // WITH CHECK OPTION test of the view updated through; or null
    Expr** old_cols;  // columns whose old values the row source must deliver; null where not
    Expr** new_vals;  // the new value per SET column; UPD_DEFAULT for DEFAULT; null unset
    int32_t col_count;
    UpdSetItem** items;  // INSTEAD OF form: the SET item of each view column, or null
    int32_t* old_pos;    // INSTEAD OF form: where each old column stands in the select list
};
// The new-value marker of a column that takes its default (or updates itself).
extern Expr* const UPD_DEFAULT;

// The planned UPDATE of q (kind 2).
UpdateNode* plan_update(MemCtx* ctx, Query* q);
// Groups q's SET items per target (UpdateInfo*, in the order the items first name them),
// extends q's select list with what the groups read and marks the targets for change.
List* split_update_items(Query* q);
// One group compiled in ctx (the plan's region).
UpdateDescri* plan_update_group(MemCtx* ctx, UpdateInfo* info);

// ---------------------------------------------------------------- DELETE and MERGE
// The planned DELETE of q (kind 4).
DeleteNode* plan_delete(MemCtx* ctx, Query* q);
// The planned MERGE of q (kind 7).
MergeIntoNode* plan_merge_into(MemCtx* ctx, Query* q);
