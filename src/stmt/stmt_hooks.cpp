// stmt_hooks.cpp: the tables through which a lower part of the statement layer reaches a
// higher one, filled here statically so that no start order exists: the dispatcher's
// stmt_ops (the cursors' closes) and CREATE TABLE ... AS SELECT's CREATE TABLE handler.
#include "stmt/cursor/cursor.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/dml/dml_write.h"
#include "stmt/tables/ddl_table.h"

const StmtOps stmt_ops_default = {dispatch_stmt, cursor_close_all, cursor_close_procs};
const StmtOps* stmt_ops = &stmt_ops_default;

namespace {
const CtasOps ctas_ops_default = {ddl_create_table};
}  // namespace

const CtasOps* ctas_ops = &ctas_ops_default;
