// scan_ej_exprs.cpp: what the scan ejector creation tests read of rebuilt constants, kept
// apart from the transport fixtures (whose node record shares its name with the parse
// tree's).
#include <string>

#include "nodes/eval_nodes.h"
#include "types/value.h"

// The bytes of a constant, "<none>" for any other expression or none.
std::string scan_ej_test_const_text(const Eval* e) {
    if (!e || e->tag != EVAL_CONST) return "<none>";
    const OMVar& v = static_cast<const EvalConst*>(e)->value;
    return std::string(static_cast<const char*>(var_data(&v)), var_len(&v));
}
