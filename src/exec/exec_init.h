// exec_init.h: what the boot calls of the executor: its seams into the floors below and
// the ejector system. Design: exec/README.md.
#pragma once

// Installs the interpreter as the evaluator of row sources' output expressions and of
// index filters over B-tree entries, the internal table scans as the catalog's row
// readers and the foreign-key child scans and trigger bodies of the constraint code
// (cons_exec_ops_exec), and registers the virtual tables' row makers of this folder and
// the ones below.
void init_exec_seams();
struct ConsExecOps;
extern const ConsExecOps cons_exec_ops_exec;
void init_eject_system();
