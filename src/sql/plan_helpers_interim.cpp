// plan_helpers_interim.cpp: the stand-in of the sub-link path question until the
// sub-link paths are built.
#include "sql/plan_helpers.h"

bool can_use_idx_path(Query*, Expr*, Path*) {
    // interim: sub-link paths and their costs are not built; every sub-link is hashed
    return false;
}
