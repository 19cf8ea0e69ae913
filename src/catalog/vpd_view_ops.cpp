// vpd_view_ops.cpp: the view catalog's side of row policies (vpd_view_ops), filled here at
// the catalog's top level since views stand above the policies that reach them.
#include "catalog/policies/vpd_policy.h"
#include "catalog/stored_code/view.h"

namespace {

OMDBObj* open_policy_view(int db, const char* name, int mode, int wait_ms) {
    return open_view(db, name, mode, wait_ms);
}
List** view_policy_list(OMDBObj* view) { return &static_cast<View*>(view)->policies; }

}  // namespace

const VpdViewOps vpd_view_ops_default = {open_policy_view, view_policy_list};
const VpdViewOps* vpd_view_ops = &vpd_view_ops_default;
