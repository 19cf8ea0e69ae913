// idx_pick_exprs.cpp: the column references the picking tests send, kept apart from the
// transport fixtures (whose node record shares its name with the parse tree's).
#include "core/base/memctx.h"
#include "exec/expr/make_eval.h"
#include "storage/table/table.h"

// A reference to column col of table (a pseudo column when negative).
Eval* pick_test_col(Table* table, int col) { return make_field_val(curr_mem(), table, col, 0, 0); }
