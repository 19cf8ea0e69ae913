// dispatch_interim.cpp: the dispatcher before any statement kind is built: every
// statement is refused with 3/245 (the dispatcher's own answer to a kind it does not
// handle). With no cursors yet, closing a session's cursors has nothing to close.
#include "stmt/dispatch.h"

#include "core/error.h"

namespace {
// interim: no statement kind is built yet
void refuse_stmt(Node*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: sessions hold no cursors until the cursor code exists
void no_cursors(DBC*) {}
}  // namespace

const StmtOps stmt_ops_default = {refuse_stmt, no_cursors, no_cursors};
const StmtOps* stmt_ops = &stmt_ops_default;
