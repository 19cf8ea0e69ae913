// ej_create_exprs.cpp: what the ejector-creation tests read of rebuilt expressions, kept
// apart from the transport fixtures (whose node record shares its name with the parse
// tree's).
#include "exec/expr/eval.h"
#include "nodes/eval_nodes.h"

// The column number of a column reference, -1 for any other expression, 0 for none.
int ej_test_col_of(const Eval* e) {
    if (!e) return 0;
    return e->tag == EVAL_FIELD_VAL ? static_cast<const EvalFieldVal*>(e)->col_no : -1;
}
