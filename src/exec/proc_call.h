// proc_call.h: the procedural seam: what running a stored routine needs of the layers
// above the executor. The routine record (Procedure), the value-stack size, the call
// itself (call_user_func) and the closing of the cursors a failed routine left open, all
// through proc_call_ops. The procedural language installs its table at start; until then
// (and in tests that install nothing) calls are refused with 3/245. Design: exec/README.md.
#pragma once
#include <stdint.h>

struct DBC;
struct List;
struct MemCtx;
struct OMVar;

// Compiled code ready to run.
struct Procedure {
    void* code;
    void* data;
    int n_code;
    int n_data;
    MemCtx* mem;  // context holding code and data
    int db_id;
    int schema_id;
    int user_id;
    uint8_t anonymous;  // an anonymous block sent as a request
    List* cursors;      // cursors left open by the run; closed and freed after it
    char* name;         // the routine's name
    uint8_t valid;      // set once its compiled code is loaded
    void* package;      // the package it belongs to; null when stand-alone
    char* pkg_name;     // that package's name
    List* const_plans;  // DMLNode plans of its constant-SQL slots, in proc_gmem
                        // (guarded by: dml_list_spin, pl/const_sql.h)
};

// Value-stack cells that pushes may use (the thread's stack has 42 more as a margin): a
// push that would reach g_func_stack_size - 1 raises 3/6.
constexpr int g_func_stack_size = 1024;

struct ProcCallOps {
    // Runs proc over the arguments on the thread's value stack (below value_top) and
    // writes its result (result may be null for a block without one).
    void (*call_user_func)(Procedure* proc, OMVar* result, int flags);
    // Closes the cursors the session's routines left open; called after a routine raised.
    void (*close_proc_cursors)(DBC* dbc);
};
extern const ProcCallOps* proc_call_ops;
// Refuses every call with 3/245; closing has nothing to close, since no routine can have
// run to open a cursor.
extern const ProcCallOps proc_call_ops_default;

inline void call_user_func(Procedure* p, OMVar* r, int flags) { proc_call_ops->call_user_func(p, r, flags); }
