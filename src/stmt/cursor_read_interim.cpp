// cursor_read_interim.cpp: cursor reads before the cursor code exists: no cursor can be
// open yet, so a read through one is refused with 3/245.
#include "stmt/cursor_read.h"

#include "core/error.h"

namespace {
// interim: session cursors are not built
bool no_table(Cursor*, int, Table**, Eval**) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}
// interim: session cursors are not built
Eval* no_target(Cursor*, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
}  // namespace

const CursorReadOps cursor_read_ops_default = {no_table, no_target};
const CursorReadOps* cursor_read_ops = &cursor_read_ops_default;
