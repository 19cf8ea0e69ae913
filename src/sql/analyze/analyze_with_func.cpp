// analyze_with_func.cpp: a function declared in a WITH list, compiled by the routine
// catalog into the session's memory and answered by calls of its name in the statement.
#include "catalog/stored_code/procedure.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/analyze_later.h"

void create_with_function(Query* top, Node* def) {
    Thd* t = _curr_thd;
    if (create_with_function(top, stmt_cast<CreProcedureStmt>(def))) return;
    if (t->err_level >= ERR_LVL_USEREX) om_raise0();
    om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
}
