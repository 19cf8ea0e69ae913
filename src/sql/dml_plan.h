// dml_plan.h: the planned statement's common head (DMLNode, tags 882-887) and the entry
// that parses and plans one internal SQL text (parse_and_plan). Reached through
// dml_plan_ops, whose default is the analysis and the planner, so tests can stand in a planner.
// Design: sql/README.md.
#pragma once
#include <stdint.h>

struct MemCtx;
struct OMDBObj;
struct Scan;
struct Target;

// A stored routine (or package) a kept plan calls: the cached object the plan's calls
// point into, as it was when the plan was made. The plan holds while the catalog cache
// still holds that very copy (same address, same cache_load_seq).
struct PlanRoutine {
    int32_t db_id;
    int32_t obj_id;        // the routine's, or its package's
    const OMDBObj* obj;    // compared, never read: the copy may be gone
    uint64_t load_seq;     // cache_load_seq(db_id, obj_id) when the plan was made
    char* name;            // for errors, in the plan's memory
};

// The head every planned DML kind starts with; the planner's kinds add their fields. The
// planner fills the first seven; the rest belong to the statement layer (zero from the
// planner).
struct DMLNode {
    int32_t tag;         // 882 insert ... 887 merge
    MemCtx* plan_mem;    // region holding operators, expressions and descriptors
    Target* out_cols;    // output column descriptors, one per visible target, then a zeroed one
    int32_t work_len;    // bytes of the per-execution workspace
    int32_t out_count;   // entries of out_cols before the zeroed one
    int32_t into_count;  // set by the statement layer for rows into variables; 0 from the planner
    Scan* root;          // root operator; null when none (INSERT of a VALUES list)
    int64_t ref_count;   // holders of a shared plan (atomic; procedures' constant SQL)
    // who the plan was made for: privileges and row policies are applied while planning,
    // so a shared plan serves only the same database, user and schema, and only while
    // no catalog object, privilege or policy changed since (cata_change_epoch)
    int32_t plan_db_id;
    int32_t plan_user_id;
    int32_t plan_schema_id;
    uint64_t plan_epoch;
    // a prepared statement's (the statement layer's): its name and the request text that
    // prepared it, secrets masked, as UTF-8 (both in plan_mem); whether its command only
    // reads. ref_count counts its holders: the session's list and each cursor over it.
    char* prep_name;
    char* prep_text;
    uint8_t read_only;
    // the stored routines the plan calls (the statement layer's note_plan_routines, in
    // plan_mem), checked before each run of the kept plan; and, for a prepared statement
    // that calls any, its statement printed back with its markers, planned again when one
    // of them changed or went
    PlanRoutine* routines;
    int32_t n_routines;
    char* replan_text;
    // whether an expression of the plan calls a stored routine: 0 not yet known, 1 no,
    // 2 yes (the statement layer's plan_runs_routines)
    uint8_t runs_routines;
};

struct Cursor;
struct Eval;
struct List;
struct SelectNode;
struct Table;
struct View;

// INSERT: the target and one value array per row (Eval* per column number: null = the
// column's default at execution, the shared NULL evaluator for an explicit NULL, else the
// value cast to the column's type). A temporary table is recorded by its ids, so each
// execution opens its session's own instance; any other table by pointer.
struct InsertNode : DMLNode {  // 882; root: the INSERT ... SELECT source, null for VALUES
    List* with_queries;        // WithQry* of an INSERT ... SELECT, in order
    int32_t dml_flags;         // the query's, handed on
    int32_t db_id;             // temporary target: its database and table ids
    int32_t table_id;
    Table* table;      // any other target table; null with ids or a view target
    View* view;        // the INSTEAD OF form's view; null otherwise
    int32_t col_count;  // columns of the target table (or view)
    List* rows;         // Eval** arrays of col_count entries
    Eval* check;        // WITH CHECK OPTION test of the view inserted through; or null
};
// Multi-table INSERT: the source query planned on its own, and per WHEN clause a condition
// over the source row and its INTO targets; the node itself keeps no workspace.
struct InsertMultiTabNode : DMLNode {  // 883; root: the source's root (what EXPLAIN shows)
    SelectNode* source;                // the planned source query
    uint8_t multi_mode;                // the query's, handed on
    uint32_t when_count;
    Eval** when_conds;     // when_count conditions, compiled in the source's plan_mem
    List** when_inserts;   // when_count Lists of InsertNode*, in order
    List* else_inserts;    // InsertNode* of the ELSE branch
};
struct SelectNode : DMLNode {  // 884
    List* with_queries;        // WithQry* of the statement's WITH items, in order
    int32_t limit;             // rows to return; -1 without LIMIT
    int32_t offset;            // leading rows to skip; 0 without OFFSET
    char* into_table;          // SELECT ... INTO a new table: its name (caller's context); else null
    int32_t snap_arg;          // a snapshot select's option word; 0 otherwise
    uint8_t is_snapshot;       // the rows go to the snapshot file (a snapshot select)
    uint8_t into_table_opt;    // SELECT ... INTO option byte, for the new table's CREATE
    uint8_t for_update;        // FOR UPDATE: a cursor over it runs in a writing command
    // FOR UPDATE over plain tables: the base tables whose current row a cursor over the
    // plan can name (WHERE CURRENT OF), each with the expression of its ROWID in the
    // root's output (read with the cursor's workspace); 0 and null otherwise
    int32_t n_pos_tabs;
    Table** pos_tabs;
    Eval** pos_rowids;
};
// One compiled UPDATE target (a table, or a view served by INSTEAD OF UPDATE triggers).
struct UpdateDescri {
    int32_t db_id;  // temporary target: its database and table ids
    int32_t table_id;
    Table* table;        // any other target table
    View* view;          // the INSTEAD OF form's view
    Eval* rowid;         // the target's ROWID as the row source delivers it
    Eval* check;         // WITH CHECK OPTION test of the view updated through; or null
    Eval** new_vals;     // per column: the new value; null where the column is not set
    Eval** old_vals;     // per column: the old value the row source delivers; or null
    uint8_t trigger_state;  // the executor's: result of the statement-level trigger call
};
struct UpdateNode : DMLNode {  // 885; root: the row source (the cursor's root under CURRENT OF)
    int32_t dml_flags;
    Cursor* cursor;            // WHERE CURRENT OF; null otherwise
    List* groups;              // UpdateDescri*, in the order SET items first named them
    Eval* row_src;             // SET (a, b) = (SELECT ...): the row, once per updated row
};
struct DeleteNode : DMLNode {  // 886; root: the rows to delete, null under CURRENT OF
    int32_t dml_flags;
    int32_t db_id;             // temporary target: its database and table ids
    int32_t table_id;
    Table* table;      // any other target table; null in the INSTEAD OF form
    View* view;        // the INSTEAD OF form's view
    Eval* rowid;       // the target's ROWID (table form without cursor)
    Eval** old_vals;   // table form: per column, or null; INSTEAD OF: per view column
    Cursor* cursor;    // WHERE CURRENT OF; null otherwise
};
// MERGE: root joins the source with the target; the matched branch updates through the
// groups (and deletes the matched rows its DELETE WHERE holds for), the other branch
// inserts the first array of insert->rows.
struct MergeIntoNode : DMLNode {  // 887
    int32_t db_id;                // temporary target: its database and table ids
    int32_t table_id;
    Table* table;
    InsertNode* insert;    // WHEN NOT MATCHED; null without one (no plan_mem, root, work_len)
    List* groups;          // UpdateDescri* of WHEN MATCHED
    int32_t merge_branches;  // bit 0 an update branch, bit 1 an insert branch
    Eval* update_cond;     // WHEN MATCHED ... WHERE; null when absent
    Eval* insert_cond;     // WHEN NOT MATCHED ... WHERE; null when absent
    Eval* delete_cond;     // DELETE WHERE of the matched branch; null when absent
};

struct DmlPlanOps {
    // Parses and plans one SQL text, every plan allocation from ctx; the planned statement,
    // or null when the text gives no plan (run-time dependent); raises on errors.
    DMLNode* (*parse_and_plan)(MemCtx* ctx, char* text, bool flag);
};
extern const DmlPlanOps* dml_plan_ops;
extern const DmlPlanOps dml_plan_ops_default;

// Gives back one reference to a shared plan (a session's kept plan, a cursor's, a
// procedure's constant SQL); the holder that drops the count to 0 frees the plan's memory
// context and then the plan node. Null is nothing to give back.
void release_dml_plan(DMLNode* plan);

inline DMLNode* parse_and_plan(MemCtx* ctx, char* text, bool flag) {
    return dml_plan_ops->parse_and_plan(ctx, text, flag);
}
