// proc_run.h: what the request handler needs of the procedural language: compile a
// block, detach the tracer, close a block's cursors. Reached through the table pl_ops so
// tests can record the calls; compiled code runs through the procedural seam
// (exec/expr/proc_call.h: Procedure, call_user_func), which pl installs at start. Design:
// pl/README.md.
#pragma once
#include <stdint.h>

#include "exec/expr/proc_call.h"

struct DBC;
struct List;
struct MemCtx;
struct OMVar;
struct ProcDef;
struct CodeSrcPos;
struct VarInfo;

// A compiled block (the compiler's result, in the memory context it was given).
struct PlBlock {
    void* code;  // code items
    void* data;  // data area
    int n_code;
    int n_data;
    List* cursors;  // cursors the block declares
    CodeSrcPos* pos_tab;  // source positions of the statements, by code index
    int n_pos;
    VarInfo* var_tab;     // variables with their slots and live code ranges
    int n_var;
};

struct PlOps {
    // Compiles def in mem with the request text; parse and compile errors are queued on
    // the thread rather than raised; may change the thread's user and schema ids.
    PlBlock* (*compile)(MemCtx* mem, ProcDef* def, const char* sql);
    void (*trace_unbind)(DBC* dbc);
    void (*close_cursor)(void* cursor);  // closes and frees one cursor of a block's list
};
extern const PlOps* pl_ops;
extern const PlOps pl_ops_default;

inline PlBlock* compile(MemCtx* mem, ProcDef* def, const char* sql) { return pl_ops->compile(mem, def, sql); }
inline void trace_unbind(DBC* dbc) { pl_ops->trace_unbind(dbc); }
