// table_cons_defaults.cpp: the services that constraints, defaults and trigger calls ask
// of higher floors, until their owners install their own tables.
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"

namespace {

[[noreturn]] void refuse() {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    __builtin_unreachable();
}

// Each owner above this floor installs its own at start; without it (unit tests of
// storage) stored check and default texts, which the analysis compiles, are refused,
Eval* refuse_check(MemCtx*, Table*, const char*) { refuse(); }
Eval* refuse_default(MemCtx*, const char*, TType*, int32_t) { refuse(); }
Expr* refuse_default_expr(int, Typenam*, Node*) { refuse(); }
char* refuse_default_text(Node*, Expr*) { refuse(); }

// no parent or child table is found (the catalog of tables finds them),
bool no_parent(Table*, CheckFKey*) { return false; }
bool no_child(Table*, FkeyCons*) { return false; }
// and no trigger runs (the trigger catalog's): a table without triggers runs nothing, one
// with triggers is refused rather than changed unseen.
bool no_triggers(Table* t, int, int, int, Record*, Record*, bool, UpdateDescri*) {
    if (t && t->triggers) refuse();
    return false;
}

// The writer's label is the session's label word, which login and every change of the
// user's label keep current.
int64_t session_policy() {
    DBC* s = _curr_thd ? _curr_thd->session : nullptr;
    return s ? s->policy : 0;
}

// Procedure bodies run in the procedural machine; without the executor, refused.
void refuse_call(Procedure*) { refuse(); }
// No trigger body can have run, so no cursor of one is open.
void close_nothing() {}
// The child scans of foreign keys are the executor's; without it, refused.
Scan* refuse_seq_scan(MemCtx*, Table*, Eval**, int, Eval*) { refuse(); }
Scan* no_idx_scan(MemCtx*, Index*, Eval**, int, Eval**, int, Eval*) { return nullptr; }

}  // namespace

const ConsTextOps cons_text_ops_default = {refuse_check, refuse_default, refuse_default_expr, refuse_default_text};
const ConsTextOps* cons_text_ops = &cons_text_ops_default;
const ConsOps cons_ops_default = {no_parent, no_child, no_triggers, session_policy};
const ConsOps* cons_ops = &cons_ops_default;
const ConsExecOps cons_exec_ops_default = {refuse_call, close_nothing, refuse_seq_scan, no_idx_scan};
const ConsExecOps* cons_exec_ops = &cons_exec_ops_default;
