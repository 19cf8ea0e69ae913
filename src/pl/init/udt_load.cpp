// udt_load.cpp: the type catalog's compiler seam: stored CREATE TYPE and CREATE TYPE BODY
// texts parsed (their first statement), declared types resolved as the analysis resolves
// them, and member routines compiled like stored routines into their own Procedure.
#include "pl/init/udt_load.h"

#include <string.h>

#include "catalog/schema_objects/domain.h"
#include "catalog/stored_code/udt.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "pl/compiler/proc_load.h"
#include "sql/analyze/anal_types.h"
#include "sql/parser/parse_request.h"

namespace {

Node* first_stmt(const char* text) {
    if (!text) return nullptr;
    List* stmts = parse_str(text, false, int(strlen(text)));
    return stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
}

UdtDecl* parse_spec(const char* text) {
    Node* n = first_stmt(text);
    return n && n->tag == T_UdtDecl ? reinterpret_cast<UdtDecl*>(n) : nullptr;
}

UdtBody* parse_body(const char* text) {
    Node* n = first_stmt(text);
    return n && n->tag == T_UdtBody ? reinterpret_cast<UdtBody*>(n) : nullptr;
}

TType* resolve_type(int db, Typenam* tn, int32_t* prec) {
    Domain domain{};
    TypeResult r = parse_typenam(db, tn, domain);
    if (prec) *prec = r.precision;
    return r.type;
}

const UdtCompileOps pl_udt_compile_ops = {parse_spec, parse_body, resolve_type, compile_proc_spec, compile_proc_body,
                                          release_proc_plans};

}  // namespace

void install_udt_compile_ops() { udt_compile_ops = &pl_udt_compile_ops; }
