// script_run.cpp: the statement layer's runner of the catalog's internal SQL texts
// (run_script_sql): one statement, run through the dispatcher on the thread's session and
// identity in an autonomous transaction, committed whatever becomes of the caller's; an
// error rolls it back and passes on. Design: stmt/dispatch/DESIGN-dispatch.md ("Internal SQL").
#include <string.h>

#include "catalog/systables/script.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "stmt/ddl/ddl.h"
#include "stmt/dispatch/dispatch.h"
#include "txn/trans.h"

namespace {

void run_script(const char* text, CharSet*) {
    char* copy = mc_strdup(curr_mem(), text);
    begin_autonomous_trans();
    bool ok = false;
    try {
        ok = exec_sql(copy, int(strlen(copy)));
    } catch (OMEx&) {
        rollback_trans(_curr_thd->trans);
        (void)pop_autonomous_trans();
        throw;
    }
    if (!ok) {
        // The error stays in the slot through the rollback, then goes to the caller.
        ErrSlot err;
        err.save(_curr_thd);
        rollback_trans(_curr_thd->trans);
        (void)pop_autonomous_trans();
        err.restore(_curr_thd);
        om_raise0();
    }
    (void)pop_autonomous_trans();
}

}  // namespace

const ScriptSqlOps stmt_script_sql_ops = {run_script};
