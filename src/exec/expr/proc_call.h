// proc_call.h: the procedural seam: what running a stored routine needs of the layers
// above the executor. The value-stack size, the call itself (call_user_func) and the closing of the cursors a failed routine left open, all
// through proc_call_ops. The procedural language installs its table at start; until then
// (and in tests that install nothing) calls are refused with ERR_NO_SUPPORT. Design: exec/README.md.
#pragma once
#include <stdint.h>

#include "catalog/seams/schema_objs.h"

struct DBC;
struct List;
struct MemCtx;
struct OMVar;

// The routine record (Procedure) is the schema-object catalog's: catalog/seams/schema_objs.h.

// Value-stack cells that pushes may use (the thread's stack has 42 more as a margin): a
// push that would reach g_func_stack_size - 1 raises ERR_FUNC_STACK_OV.
constexpr int g_func_stack_size = 1024;

struct ProcCallOps {
    // Runs proc over the arguments on the thread's value stack (below value_top) and
    // writes its result (result may be null for a block without one). A run that returns
    // has consumed its arguments: value_top is back below the first of them.
    void (*call_user_func)(Procedure* proc, OMVar* result, int flags);
    // Closes the cursors the session's routines left open; called after a routine raised.
    void (*close_proc_cursors)(DBC* dbc);
};
extern const ProcCallOps* proc_call_ops;
// Refuses every call with ERR_NO_SUPPORT; closing has nothing to close, since no routine can have
// run to open a cursor.
extern const ProcCallOps proc_call_ops_default;

inline void call_user_func(Procedure* p, OMVar* r, int flags) { proc_call_ops->call_user_func(p, r, flags); }
