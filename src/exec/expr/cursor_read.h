// cursor_read.h: what expression reads need of a session cursor: per table of its query
// the Table and the expression yielding that table's current ROWID, the columns of the row
// a procedural cursor stands on, and the cursor WHERE CURRENT OF names. Cursors belong to the statement
// layer above, which installs its table at start; the default refuses with ERR_NO_SUPPORT, and
// tests stand in a cursor through it.
// Design: exec/README.md.
#pragma once

struct Cursor;
struct Eval;
struct OMVar;
struct Table;

struct CursorReadOps {
    // Table tab_index of the cursor's query and the expression of its current ROWID;
    // false when the cursor has no such table.
    bool (*cursor_table)(Cursor* cursor, int tab_index, Table** table, Eval** rowid_expr);
    // Column n (0-based) of the row the cursor a procedural cursor value names stands on:
    // the cursor's own cell, valid until it fetches again or closes. Null when the value
    // names no open cursor of the session, the cursor stands on no row (before its first
    // fetch, past its end) or has no such column. The column's expression is not what is
    // read: it belongs to the cursor's plan and reads that plan's workspace.
    const OMVar* (*cursor_target)(const OMVar* cursor_value, int n);
    // The open cursor WHERE CURRENT OF names, in the running session; raises when there
    // is none (208 or 542) or it is not open (542).
    Cursor* (*current_of)(const char* name);
};
extern const CursorReadOps* cursor_read_ops;
// Refuses every entry with ERR_NO_SUPPORT: no cursor can be open before the statement layer is in.
extern const CursorReadOps cursor_read_ops_default;

inline bool cursor_table(Cursor* c, int tab_index, Table** table, Eval** rowid_expr) {
    return cursor_read_ops->cursor_table(c, tab_index, table, rowid_expr);
}
inline const OMVar* cursor_target(const OMVar* cursor_value, int n) {
    return cursor_read_ops->cursor_target(cursor_value, n);
}
inline Cursor* current_of_named(const char* name) { return cursor_read_ops->current_of(name); }
