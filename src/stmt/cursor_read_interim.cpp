// cursor_read_interim.cpp: cursor reads before the cursor code exists: no cursor can be
// open yet, so a read through one is refused with 3/245. init_stmt_seams installs them
// into the executor's cursor-read seam, beside the row makers of the statement layer's
// virtual tables.
#include "exec/cursor_read.h"

#include "core/error.h"
#include "stmt/cursor.h"
#include "stmt/ddl.h"
#include "stmt/dml_exec.h"
#include "stmt/exec_routine.h"
#include "stmt/prepared.h"
#include "stmt/stmt_init.h"
#include "stmt/sys_info.h"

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

const CursorReadOps stmt_cursor_read_ops = {no_table, no_target};
}  // namespace

void init_stmt_seams() {
    cursor_read_ops = &stmt_cursor_read_ops;
    reg_sys_info_makers();
    init_ddl_handlers();
    init_dml_exec();
    init_cursor_handlers();
    init_exec_routine_handlers();
    init_prepare_handlers();
}
