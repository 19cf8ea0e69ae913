// exec_routine.h: EXECUTE of a stored routine and EXECUTE IMMEDIATE (both node tag 737).
// The routine runs in the procedural machine over arguments bound on its value stack; OUT
// arguments given as request markers are written straight into the request's parameters.
// Design: stmt/cursor/DESIGN-cursors.md ("EXECUTE").
#pragma once

struct ExecuteStmt;

// Resolves, checks and runs the routine, then answers its return value ('O'), its OUT
// parameters ('P') and the rows of returned cursors (or their names with RETURN_CURSOR_ID).
// Nothing is answered inside an outer procedure call. Errors 870, 925, 330, 531, 168,
// 1077, 532, 459, 533, 534, 535; before the run nothing has been sent.
void dml_execute(ExecuteStmt* stmt);
// Registers the EXECUTE handler with the dispatcher (init_stmt_seams).
void init_exec_routine_handlers();
