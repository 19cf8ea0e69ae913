// proc_run.h: what the request handler needs of the procedural language: compile a
// block, run compiled code, detach the tracer. Reached through the table pl_ops so tests
// can record the calls; design: pl/README.md.
#pragma once
#include <stdint.h>

struct DBC;
struct List;
struct MemCtx;
struct OMVar;
struct ProcDef;

// A compiled block (the compiler's result, in the memory context it was given).
struct PlBlock {
    void* code;               // code items
    void* data;               // data area
    int n_code;
    int n_data;
    List* cursors;            // cursors the block declares
};

// Compiled code ready to run.
struct Procedure {
    void* code;
    void* data;
    int n_code;
    int n_data;
    MemCtx* mem;              // context holding code and data
    int db_id;
    int schema_id;
    int user_id;
    uint8_t anonymous;        // an anonymous block sent as a request
    List* cursors;            // cursors left open by the run; closed and freed after it
    char* name;               // the routine's name
    uint8_t valid;            // set once its compiled code is loaded
    void* package;            // the package it belongs to; null when stand-alone
    char* pkg_name;           // that package's name
    List* const_plans;        // DMLNode plans of its constant-SQL slots, in proc_gmem
                              // (guarded by: dml_list_spin, pl/const_sql.h)
};

// Value-stack cells that pushes may use (the thread's stack has 42 more as a margin): a
// push that would reach g_func_stack_size - 1 raises 3/6.
constexpr int g_func_stack_size = 1024;

struct PlOps {
    // Compiles def in mem with the request text; parse and compile errors are queued on
    // the thread rather than raised; may change the thread's user and schema ids.
    PlBlock* (*compile)(MemCtx* mem, ProcDef* def, const char* sql);
    void (*call_user_func)(Procedure* proc, OMVar* result, int flags);
    void (*trace_unbind)(DBC* dbc);
    void (*close_cursor)(void* cursor);   // closes and frees one cursor of a block's list
};
extern const PlOps* pl_ops;
extern const PlOps pl_ops_default;

inline PlBlock* compile(MemCtx* mem, ProcDef* def, const char* sql) { return pl_ops->compile(mem, def, sql); }
inline void call_user_func(Procedure* p, OMVar* r, int flags) { pl_ops->call_user_func(p, r, flags); }
inline void trace_unbind(DBC* dbc) { pl_ops->trace_unbind(dbc); }
