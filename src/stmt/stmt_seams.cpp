// stmt_seams.cpp: init_stmt_seams, which installs the statement layer's handlers and row
// makers and its cursor-read seam into the executor; reads of a table row through a
// cursor (WHERE CURRENT OF) are refused there with 3/245 until they are specified.
#include "exec/expr/cursor_read.h"

#include "core/error.h"
#include "stmt/cursor.h"
#include "stmt/ddl.h"
#include "nodes/explain_text.h"
#include "stmt/dml_exec.h"
#include "stmt/exec_routine.h"
#include "stmt/explain.h"
#include "stmt/prepared.h"
#include "stmt/policy_eval.h"
#include "stmt/stmt_init.h"
#include "stmt/sys_info.h"
#include "stmt/vocable_stmt.h"

namespace {
// interim: reads through a cursor's current row are not specified yet
bool no_table(Cursor*, int, Table**, Eval**) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}
// interim: reads through a cursor's current row are not specified yet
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
    verb_sublink_plan = explain_sublink_plan;
    init_prepare_handlers();
    init_vocable_handlers();
    install_policy_eval();
}
