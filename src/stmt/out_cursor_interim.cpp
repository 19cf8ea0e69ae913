// out_cursor_interim.cpp: the OUT-cursor calls before session cursors exist: no REF
// CURSOR value can hold an open cursor yet, so each call is refused with 3/245.
#include "stmt/out_cursor.h"

#include "core/error.h"

namespace {
// interim: session cursors are not built
Cursor* no_cursor(const OMVar*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: session cursors are not built
const char* no_name(Cursor*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: session cursors are not built
void no_ctx(Cursor*, CursorRunCtx*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: session cursors are not built
void no_descri(DBC*, Cursor*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: session cursors are not built
bool no_row(DBC*, Cursor*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}
// interim: session cursors are not built
void no_close(DBC*, Cursor*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace

const OutCursorOps out_cursor_ops_default = {no_cursor, no_name, no_ctx, no_descri, no_row, no_close};
const OutCursorOps* out_cursor_ops = &out_cursor_ops_default;
