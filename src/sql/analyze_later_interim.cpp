// analyze_later_interim.cpp: the analysis steps of analyze_later.h before their code
// exists: each refuses with 3/245, so nothing is analysed half and run.
#include "sql/analyze_later.h"

#include <strings.h>

#include "core/error.h"
#include "nodes/parse_nodes.h"
#include "types/registry.h"

namespace {
[[noreturn]] void not_built() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // om_raise2 never returns at level 3
}
}  // namespace

// interim: AND, OR and NOT analysis is not built
Expr* parse_bool_expr(Query*, Node*) { not_built(); }
// interim: IN-list analysis is not built
Expr* parse_expr_in(Query*, Node*) { not_built(); }
// interim: row IN-list analysis is not built
Expr* parse_expr_vin(Query*, Node*) { not_built(); }
// interim: BETWEEN analysis is not built
Expr* parse_expr_between(Query*, Node*) { not_built(); }
// interim: LEAST analysis is not built
Expr* parse_least(Query*, Node*) { not_built(); }
// interim: GREATEST analysis is not built
Expr* parse_greatest(Query*, Node*) { not_built(); }
// interim: CAST analysis is not built
Expr* parse_typecast(Query*, Node*) { not_built(); }
// interim: CASE analysis is not built
Expr* parse_case_when(Query*, Node*) { not_built(); }
// interim: NVL analysis is not built
Expr* parse_nvl(Query*, Node*) { not_built(); }
// interim: IF analysis is not built
Expr* parse_if(Query*, Node*) { not_built(); }
// interim: sub-query expression analysis is not built
Expr* parse_sublink(Query*, Node*) { not_built(); }
// interim: identifiers other than columns are not built. What needs them is refused;
// a chain of plain names that no built-in or pseudo column has can name nothing else
// yet (variables, routines, packages, types, sequences and select-list names have no
// owner to make them), so it answers none and the column's own error stands.
Expr* parse_ident_other(Query*, Ident* ident) {
    static const char* const pseudo[] = {"ROWNUM",
                                         "LEVEL",
                                         "CONNECT_BY_ISCYCLE",
                                         "CONNECT_BY_ISLEAF",
                                         "CONNECT_BY_SIBLINGS",
                                         "CONNECT_BY_ROOT",
                                         "SYS_CONNECT_BY_PATH",
                                         "CONNECT_BY_PATH",
                                         "NEXTVAL",
                                         "CURRVAL"};
    for (Ident* p = ident; p; p = p->next) {
        if (p->kind != 0 || !p->name) not_built();
        for (const char* w : pseudo)
            if (strcasecmp(p->name, w) == 0) not_built();
    }
    if (!ident->next && get_method(ident->name, nullptr, true)) not_built();
    return nullptr;
}
// interim: SELECT analysis is not built
Query* parse_select(Query*, Node*, int, List*) { not_built(); }
// interim: set-operation analysis is not built
Query* parse_setop(Query*, Node*, int, List*) { not_built(); }
// interim: UPDATE analysis is not built
Query* parse_update(Node*, signed char, List*) { not_built(); }
// interim: SET-item analysis is not built
void parse_set_items(Query*, List*) { not_built(); }
// interim: functions of a WITH list come with the schema-object catalog
void create_with_function(Query*, Node*) { not_built(); }
