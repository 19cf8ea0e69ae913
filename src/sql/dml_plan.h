// dml_plan.h: the planned statement's common head (DMLNode, tags 882-887) and the entry
// that parses and plans one internal SQL text (parse_and_plan). Reached through
// dml_plan_ops so tests can stand in a planner until analysis and planning exist.
// Design: sql/README.md.
#pragma once
#include <stdint.h>

struct MemCtx;
struct Scan;
struct Target;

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
};

struct List;
struct Table;

// The planned kinds' own fields, as the dispatcher and EXPLAIN read them.
struct InsertNode : DMLNode {  // 882
    int32_t table_id;          // target table id; 0 with a view target
    Table* table;              // the opened target table, or null
};
struct InsertMultiTabNode : DMLNode {  // 883; root: the source query's root operator
    int32_t when_num;                  // WHEN clauses
    List** when_targets;               // per WHEN clause its targets (Table*), in order
    List* else_targets;                // the ELSE targets (Table*)
};
struct SelectNode : DMLNode {  // 884
    List* with_queries;        // WithQry* of the statement's WITH items, in order
    int32_t limit;             // rows to return; -1 without LIMIT
    int32_t offset;            // leading rows to skip; 0 without OFFSET
    char* into_table;          // SELECT ... INTO a new table: its name (caller's context); else null
    int32_t snap_arg;          // a snapshot select's option word; 0 otherwise
    uint8_t is_snapshot;       // the rows go to the snapshot file (a snapshot select)
    uint8_t into_table_opt;    // SELECT ... INTO option byte, for the new table's CREATE
};
struct DeleteNode : DMLNode {  // 886
    int32_t table_id;          // target table id; 0 with a view target
    Table* table;              // the opened target table, or null
};

struct DmlPlanOps {
    // Parses and plans one SQL text, every plan allocation from ctx; the planned statement,
    // or null when the text gives no plan (run-time dependent); raises on errors.
    DMLNode* (*parse_and_plan)(MemCtx* ctx, char* text, bool flag);
};
extern const DmlPlanOps* dml_plan_ops;
extern const DmlPlanOps dml_plan_ops_default;

inline DMLNode* parse_and_plan(MemCtx* ctx, char* text, bool flag) {
    return dml_plan_ops->parse_and_plan(ctx, text, flag);
}
