// analyze_later_interim.cpp: the analysis steps of analyze_later.h before their code
// exists: each refuses with 3/245, so nothing is analysed half and run.
#include "sql/analyze_later.h"

#include "core/error.h"

namespace {
[[noreturn]] void not_built() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    throw_ex(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // om_raise2 never returns at level 3
}
}  // namespace

// interim: set-operation analysis is not built
Query* parse_setop(Query*, Node*, int, List*) { not_built(); }
// interim: UPDATE analysis is not built
Query* parse_update(Node*, signed char, List*) { not_built(); }
// interim: SET-item analysis is not built
void parse_set_items(Query*, List*) { not_built(); }
// interim: functions of a WITH list come with the schema-object catalog
void create_with_function(Query*, Node*) { not_built(); }
