// stmt_seams.cpp: init_stmt_seams, which installs the statement layer's handlers and row
// makers and its cursor-read seam into the executor: the base tables a cursor stands on
// (WHERE CURRENT OF), the columns of the row a procedural cursor stands on and the cursor a
// statement names.
#include "exec/expr/cursor_read.h"

#include "core/error.h"
#include "core/thd.h"
#include "nodes/eval_nodes.h"
#include "stmt/cursor/cursor.h"
#include "stmt/ddl/ddl.h"
#include "nodes/explain_text.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/cursor/exec_routine.h"
#include "stmt/dispatch/explain.h"
#include "stmt/cursor/prepared.h"
#include "stmt/security/policy_eval.h"
#include "stmt/stmt_init.h"
#include "stmt/dispatch/sys_info.h"
#include "stmt/ddl/vocable_stmt.h"

namespace {
// Table tab_index of the cursor's position list and the constant holding the ROWID of the
// row it stands on (NULL while it stands on none).
bool cursor_pos_table(Cursor* c, int tab_index, Table** table, Eval** rowid) {
    if (!c || tab_index < 0 || tab_index >= c->n_pos_tabs) return false;
    *table = c->pos_tabs[tab_index];
    *rowid = c->pos_rowids[tab_index];
    return true;
}
Cursor* named_current_of(const char* name) {
    Thd* thd = _curr_thd;
    return current_of_cursor(thd ? thd->session : nullptr, name);
}
// A procedural cursor value holds the cursor's generation: a closed cursor is found no
// more. Its row is the one its last FETCH delivered (cur_row 1), kept in its cells.
const OMVar* cursor_row_column(const OMVar* value, int n) {
    Thd* thd = _curr_thd;
    if (!thd || !thd->session || !value) return nullptr;
    Cursor* c = find_cursor_gen(thd->session, uint64_t(value->val.i8));
    if (!c || !c->is_open || c->cur_row != 1 || !c->row_values || n < 0 || n >= c->n_targets) return nullptr;
    return &c->row_values[n];
}

const CursorReadOps stmt_cursor_read_ops = {cursor_pos_table, cursor_row_column, named_current_of};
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
