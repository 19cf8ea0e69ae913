// view_compile.h: the analyser's side of stored views: compiling a definition into the
// View record the catalog caches (columns, flags, check conditions) and RECOMPILE VIEW's
// analysis; the view catalog reaches both through view_compile_ops, which
// install_view_compile_ops points here at boot. Design: sql/stored/DESIGN-stored.md ("Views").
#pragma once

struct View;

// Points the view catalog's view_compile_ops at the two compilers below.
void install_view_compile_ops();

// compile_view's body: parses define into the view's own memory (ERR_VIEW_DEF_DAMAGED when it holds no
// view statement), analyses its SELECT (statement mode 3, no enclosing query), and fills
// the view's columns, completed alias list, flags and, for an updatable view, its check
// entries (their conditions planned into the view's memory). Raises on any analysis
// error (ERR_NOT_USE_LOCAL_TAB for a session-local temporary table,
// ERR_VIEW_COLUMN_REPEATED for a repeated column name).
void anal_compile_view(View* view, const char* define);

// RECOMPILE VIEW's analysis of a stored definition, the view's owner and schema being
// current: parse, analyse, refuse a session-local temporary table (ERR_NOT_USE_LOCAL_TAB), rebuild the
// view's SYS_VIEW_COLUMNS rows and register one dependency on every object it reads.
void anal_recompile_view_body(int db, int view_id, int owner, const char* define);
