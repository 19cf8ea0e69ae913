// vm_cursor.h: the cursor instructions of compiled routines (open over a constant or a
// dynamic SELECT, step, fetch a column or a record, attributes, close), called by the
// interpreter's loop; and the statement layer's cursor calls they make, as a table tests
// can replace. Design: pl/DESIGN-interpreter.md ("Cursors in routines").
#pragma once
#include <stdint.h>

struct Cursor;
struct DBC;
struct DMLNode;
struct OMVar;
struct Procedure;
struct Thd;

struct PlCursorOps {
    Cursor* (*create_from_plan)(const char* name, DMLNode* plan);  // takes over the plan's reference
    Cursor* (*create_from_text)(const char* name, char* sql);
    int (*open)(Cursor* cursor);
    bool (*next)(Cursor* cursor, bool pause);
    void (*close)(DBC* dbc, Cursor* cursor);
    void (*check_limit)(DBC* dbc);           // ERR_19243 past "max_cursor_num"
    void (*reg_proc_cursor)(DBC* dbc, Cursor* cursor);
};
extern const PlCursorOps* pl_cursor_ops;

// Runs the cursor instruction whose words start at w (CLOSE_CURSOR, CONST_CURSOR ...
// GET_SQL_ATTR); the caller has published its registers and moved ip past the
// instruction; entry is the run's entry frame index (variable addresses). *no_row is the
// run's no-row flag, rewritten by CURSOR_NEXT. False when the routine's handler dispatch
// is to receive the error recorded in the thread's slot.
bool vm_cursor_op(Thd* t, const uint32_t* w, OMVar* stack, int& top, int entry, Procedure* proc, char* data,
                  bool* no_row);
