// pl_init.h: the procedural run time's services the boot calls besides its environment
// (proc_env.h): the trace manager of procedure debugging (declared by the tracer, vm/tracer.h),
// and the installation of the running side of the procedural seam (exec/expr/proc_call.h). Design: pl/README.md.
#pragma once
#include "pl/vm/tracer.h"  // init_trace_mgr

// Points proc_call_ops at the procedural language (call_user_func) and the statement
// layer (close_proc_cursors). Called once by the boot, before any request is served.
// Registers the procedural statements with the dispatcher too.
void init_pl_seams();

struct Node;
// The procedural statements the dispatcher runs: TRACE (TraceStmt, the procedure
// debugger) and DISASSEMBLE (DisassembleStmt), each in the DDL frame.
void dml_do_trace(Node* stmt);
void ddl_disassemble(Node* stmt);
