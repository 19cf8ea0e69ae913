// exec_init.h: what the boot calls of the executor: its seams into the floors below and
// the ejector system. Design: exec/README.md.
#pragma once

// Installs the interpreter as the evaluator of row sources' output expressions and of
// index filters over B-tree entries, the internal table scans as the catalog's row
// readers, and registers the virtual tables' row makers of the folders up to this floor.
void init_exec_seams();
void init_eject_system();
