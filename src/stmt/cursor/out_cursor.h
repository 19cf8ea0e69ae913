// out_cursor.h: what the OUT-parameter reply of the wire protocol (net) needs of a cursor
// that a procedure hands back through a REF CURSOR parameter: the cursor behind the value
// cell, its name, its column header and rows as the result senders write them, and its
// close. Cursors belong to this floor; the table out_cursor_ops is set by the cursor code
// and by tests. Design: stmt/README.md.
#pragma once

struct Cursor;
struct DBC;
struct MemCtx;
struct OMVar;

// What a cursor's rows are evaluated with: its memory context and the request parameters
// it was opened with. The sender makes them the thread's while it sends the cursor.
struct CursorRunCtx {
    MemCtx* mem;
    void* params;  // OMParam array, n_params x n_param_rows
    int n_params;
    int n_param_rows;
};

struct OutCursorOps {
    // The cursor a non-NULL REF CURSOR cell names; null when it was closed since.
    Cursor* (*ref_cursor)(const OMVar* value);
    // The cursor's name (UTF-8), as a client names it to fetch later.
    const char* (*cursor_name)(Cursor* cursor);
    void (*run_ctx)(Cursor* cursor, CursorRunCtx* ctx);
    // Sends 'A' with the cursor's column descriptions (send_field_descri's form).
    void (*send_descri)(DBC* dbc, Cursor* cursor);
    // Fetches the next row and sends it as 'R'; false, sending nothing, at the end.
    bool (*send_row)(DBC* dbc, Cursor* cursor);
    void (*close)(DBC* dbc, Cursor* cursor);
};
extern const OutCursorOps* out_cursor_ops;
// The session cursors (out_cursor.cpp).
extern const OutCursorOps out_cursor_ops_default;
