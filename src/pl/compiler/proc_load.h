// proc_load.h: a stored routine's definition compiled into its Procedure: the heading
// (parameters, return type) and the body (code, constants, variable and position tables),
// everything copied into the routine's own memory. The routine catalog reaches these
// through proc_compile_ops (catalog/stored_code/procedure.h), which install_proc_compile_ops points
// here; CREATE PROCEDURE/FUNCTION calls them directly. Design: pl/README.md.
#pragma once

struct Procedure;
struct ProcDef;

// Resolves the return type (70) and the parameters (679 for a repeated name, 623 for a
// parameter without a usable type) into proc->ret_type, ret_prec and params.
void compile_proc_spec(Procedure* proc, ProcDef* def);
// Compiles the body and copies the result into proc's memory; 597 when the compiler
// queued errors (they stay queued on the thread).
void compile_proc_body(Procedure* proc, ProcDef* def, const char* text);
// Gives back the plans of the routine's constant SQL (the routine is being freed).
void release_proc_plans(Procedure* proc);
// Installs the above as proc_compile_ops (init_pl_seams).
void install_proc_compile_ops();
