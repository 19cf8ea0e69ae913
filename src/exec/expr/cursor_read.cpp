// cursor_read.cpp: cursor reads before the statement layer installs itself.
#include "exec/expr/cursor_read.h"

#include "core/base/error.h"

namespace {
bool refuse_table(Cursor*, int, Table**, Eval**) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}
const OMVar* refuse_target(const OMVar*, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
Cursor* refuse_current_of(const char*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
}  // namespace

// The entries follow the member order of CursorReadOps: cursor_table, cursor_target, current_of.
const CursorReadOps cursor_read_ops_default = {refuse_table, refuse_target, refuse_current_of};
// Starts at the refusing table because the wrappers in cursor_read.h call through this pointer
// without a null check.
const CursorReadOps* cursor_read_ops = &cursor_read_ops_default;
