// stmt_init.h: what the boot calls of the statement layer: the installation of its side
// of the seams the executor declares (cursor reads, exec/expr/cursor_read.h) and its virtual
// tables' row makers. Design:
// stmt/README.md.
#pragma once

// Points cursor_read_ops at the session cursors and registers the row makers of the
// statement layer's virtual tables (storage/table/vtab_rows.h). Called once by the boot, before
// any request is served.
void init_stmt_seams();
