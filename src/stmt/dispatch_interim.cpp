// dispatch_interim.cpp: the dispatcher before most statement kinds are built: SET and
// SHOW run; every other statement is refused with 3/245 (the dispatcher's own answer to
// a kind it does not handle). With no cursors yet, closing a session's cursors has
// nothing to close.
#include "stmt/dispatch.h"

#include "core/error.h"
#include "core/thd.h"
#include "nodes/parse_nodes.h"
#include "stmt/set_show.h"

namespace {
// interim: no statement kind but SET and SHOW is built yet
void refuse_stmt(Node* n) {
    DBC* dbc = _curr_thd->session;
    if (n && dbc && n->tag == T_VariableSetStmt) {
        VariableSetStmt* s = reinterpret_cast<VariableSetStmt*>(n);
        // ALTER SESSION SET and the session-only forms name a session parameter or nothing
        if (s->scope == 3) sess_param_ops->set_builtin(dbc, s->name, s->value, false);
        else set_variable(dbc, s->name, s->value);
        return;
    }
    if (n && dbc && n->tag == T_VariableShowStmt) {
        show_variable(dbc, reinterpret_cast<VariableShowStmt*>(n)->name);
        return;
    }
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
// interim: sessions hold no cursors until the cursor code exists
void no_cursors(DBC*) {}
}  // namespace

const StmtOps stmt_ops_default = {refuse_stmt, no_cursors, no_cursors};
const StmtOps* stmt_ops = &stmt_ops_default;
