// stmt_init.h: what the boot calls of the statement layer: the installation of its side
// of the seams the executor declares (cursor reads, exec/expr/cursor_read.h) and its virtual
// tables' row makers. Design:
// stmt/README.md.
#pragma once

// Points cursor_read_ops at the session cursors and registers the row makers of the
// statement layer's virtual tables (storage/table/vtab_rows.h). Called once by the boot, before
// any request is served.
void init_stmt_seams();

// Registers the handler of every DDL statement with the dispatcher (the general ones of
// ddl/, the table, object and security statements) and installs the runner of the
// catalog's internal SQL texts and the ON COMMIT emptying of temporary tables. Called by
// init_stmt_seams; a test may call it again.
void init_ddl_handlers();
