// exec_init.h: what the boot calls of the executor: its seams into the floors below and
// the ejector system (declared by their owners, included here). Design: exec/README.md.
#pragma once
#include "exec/ejector/ejector.h"    // init_eject_system
#include "exec/scan/table_scans.h"   // cons_exec_ops_exec

// Installs the interpreter as the evaluator of row sources' output expressions and of
// index filters over B-tree entries, the internal table scans as the catalog's row
// readers and the foreign-key child scans and trigger bodies of the constraint code
// (cons_exec_ops_exec), and registers the virtual tables' row makers of this folder and
// the ones below.
void init_exec_seams();
