// table_cons_interim.cpp: the services that constraints, defaults and trigger calls ask
// of higher floors, until their owners install their own table (cons_ops).
#include "core/err_names.h"
#include "core/error.h"
#include "storage/table.h"
#include "storage/table_cons.h"

namespace {

// interim: stored check texts are compiled by the SQL analysis and planner, not built yet
Eval* refuse_check(MemCtx*, Table*, const char*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: default texts are compiled by the SQL analysis and planner, not built yet
Eval* refuse_default(MemCtx*, const char*, TType*, int32_t) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: DEFAULT clauses are analysed by the SQL analysis, not built yet
Expr* refuse_default_expr(int, Typenam*, Node*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: the text of a default is printed from the analysed tree, not built yet
char* refuse_default_text(Node*, Expr*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: procedure bodies run in the procedural machine, installed above this floor
void refuse_call(Procedure*) { om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// No trigger body can have run, so no cursor of one is open.
void close_nothing() {}
// interim: the trigger dispatcher belongs to the schema-object catalog; a table without
// triggers runs nothing, one with triggers is refused rather than changed unseen
bool no_triggers(Table* t, int, int, int, Record*, Record*, bool, UpdateDescri*) {
    if (t && t->triggers) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}
// interim: the child scans of foreign keys are the executor's, installed above this floor
Scan* refuse_seq_scan(MemCtx*, Table*, Eval**, int, Eval*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
Scan* refuse_idx_scan(MemCtx*, Index*, Eval**, int, Eval**, int, Eval*) {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// interim: label security is not built, so no session has a label and no table a policy
int64_t refuse_label() {
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}

}  // namespace

const ConsOps cons_ops_default = {refuse_check,    refuse_default,  refuse_default_expr, refuse_default_text,
                                  refuse_call,     close_nothing,   no_triggers,         refuse_seq_scan,
                                  refuse_idx_scan, refuse_label};
const ConsOps* cons_ops = &cons_ops_default;
