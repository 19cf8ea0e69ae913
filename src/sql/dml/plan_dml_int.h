// plan_dml_int.h: what the DML planners share: the frame every planned node is made in
// (workspace counter and current-statement pointer put back on every way out), the value
// rule of INSERT and MERGE, and the columns a row source must deliver.
#pragma once
#include <stdint.h>

#include "core/base/thd.h"
#include "sql/dml/plan_dml.h"
#include "storage/scan/scan.h"

struct Cursor;
struct Eval;
struct ExprAttr;
struct Query;
struct Relation;
struct TField;

// Makes the node's region, starts the workspace counter at 0 and points the thread's
// current-statement pointer at the node; finish() records work_len. Whether finished or
// left by an error, the counter and the pointer are put back.
struct DmlFrame {
    PlanBuild reserve;
    Thd* thd;
    void* saved_stmt;
    DmlFrame(MemCtx* ctx, DMLNode* node);
    ~DmlFrame();
    void finish(DMLNode* node) { node->work_len = int32_t(reserve.done()); }
    DmlFrame(const DmlFrame&) = delete;
    DmlFrame& operator=(const DmlFrame&) = delete;
};

// WHERE CURRENT OF: binds every relation of q's FROM list to the open cursor the
// statement names, at the place of its table in the cursor's position list, so that its
// columns read the row the cursor stands on (666 naming the cursor and the relation when
// the cursor holds no position of it: no FOR UPDATE, a grouped query, a view, a table it
// does not read). Without WHERE CURRENT OF nothing is bound. The binding goes with the guard.
struct CurrentOfBinding {
    Query* q;
    Cursor* cursor = nullptr;
    explicit CurrentOfBinding(Query* query);
    ~CurrentOfBinding();
    // The constant the cursor keeps of the ROWID of rel's current row.
    Eval* rowid(Relation* rel) const;
    CurrentOfBinding(const CurrentOfBinding&) = delete;
    CurrentOfBinding& operator=(const CurrentOfBinding&) = delete;

private:
    void unbind();
};

// A zeroed planned node of that kind in ctx.
DMLNode* new_dml_node(MemCtx* ctx, int tag, size_t size);

// Records the target table: by ids for a temporary table, by pointer otherwise.
void set_target_table(Table* t, int32_t* db_id, int32_t* table_id, Table** table);

// A column a positional value list fills: neither deleted nor filled by label security.
bool col_insertable(const Table* t, int col);
// Whether the row source must deliver the column's old value (change-capture key,
// partition or sub-partition key, label column).
bool col_keeps_old_value(const Table* t, int col);
// Whether an UPDATE or DELETE of t must deliver the whole old row: the row road removes
// index entries, checks keys, applies foreign-key actions, frees large objects and runs
// triggers from it, and a column it lacks would read as NULL there.
bool old_row_needed(const Table* t);

// The value rule for column col of t: null for DEFAULT (no expression), the shared NULL
// evaluator for an untyped NULL, else the value cast to the column's type and compiled in
// ctx. With `as_1211` an error of level 3 or less becomes 1211 naming the column.
Eval* plan_column_value(MemCtx* ctx, Query* q, Expr* value, Table* t, int col, bool as_1211);

// The VALUES rows of an INSERT or of MERGE's insert branch as value arrays in pm, one
// entry per column of t: 112 for a row of another length, 220 and 443 for the column
// list, 1211 for a value that cannot become its column's type; no rows: one of defaults.
List* insert_values_rows(MemCtx* pm, Query* q, Table* t, List* col_names, List* rows);

// The query's column expression for field `field` of rel (-1 ROWID), made when absent.
ExprAttr* find_rel_column(Query* q, Relation* rel, int field);
// Appends e to q's select list unless it is there.
void add_select_item(Query* q, Expr* e);
// Every column of rel (table t) that q's RETURNING list reads: its column expression into
// old_cols at its number and into the select list.
void returning_old_values(Query* q, Relation* rel, Table* t, Expr** old_cols);
// 1211 for column col of t with the text of the error just caught.
[[noreturn]] void raise_bad_value(const Table* t, int col);

// ---------------------------------------------------------------- writing through views
// The view a relation stands for, or null.
View* rel_view(Relation* r);
// Refuses a change through v: 249 when it is not updatable or is READ ONLY, 213 for an
// INSERT into a join view WITH CHECK OPTION, 1284 when it covers a temporary table.
void check_view_changeable(View* v, bool insert);
// After a view served by INSTEAD OF triggers was merged into q: every table in q's FROM
// list is read for change, so that the row source holds no page of it while the
// triggers change those tables.
void lock_instead_tables(Query* q);
// The view columns of a view served by INSTEAD OF triggers, each added to q's select list
// (out[i] the entry, pos[i] its place); after a merge, take_instead_columns reads the
// entries again from those places, since the merge replaces them there.
void select_instead_columns(Query* q, Relation* rel, int n, Expr** out, int32_t* pos);
void take_instead_columns(Query* q, int n, Expr** out, const int32_t* pos);
// The member of join view v (its analysed query vq) whose rows a DELETE through it
// removes: the one table whose rows the join cannot repeat; 943 for several, 944 none.
Relation* join_view_delete_target(View* v, Query* vq);
// Whether target is a FROM entry of q, or a member of a join among them.
bool rel_in_from(Query* q, Relation* target);
// Every column of rel that q's RETURNING list reads, added to q's select list.
void select_returning_columns(Query* q, Relation* rel);
