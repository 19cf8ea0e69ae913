// vocable_stmt.cpp: the handlers of LOAD VOCABLE TABLE and RECOMPILE VOCABLE TABLE. The
// routines record a failed load in the thread's error slot; the dispatcher raises it after
// the handler returns.
#include "stmt/ddl/vocable_stmt.h"

#include "nodes/parse_nodes.h"
#include "stmt/dispatch/dispatch.h"
#include "storage/fulltext/vocable.h"

namespace {

void handle_load_vocable(Node* n) { load_vocable_table(stmt_cast<LoadVocableStmt>(n)->file, true); }

void handle_compile_vocable(Node* n) {
    CompileVocableStmt* s = stmt_cast<CompileVocableStmt>(n);
    compile_vocable_table(s->file, s->auto_load != 0);
}

}  // namespace

void init_vocable_handlers() {
    set_stmt_handler(T_LoadVocableStmt, handle_load_vocable);
    set_stmt_handler(T_CompileVocableStmt, handle_compile_vocable);
}
