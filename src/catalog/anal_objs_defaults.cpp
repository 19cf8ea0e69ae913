// anal_objs_defaults.cpp: the analysis's view, row-policy and audit lookups before their
// catalogs install theirs at start: none of those objects can have been made, so there
// is none to find. Audit rules are the audit catalog's (catalog/audit/audit.h).
#include "catalog/audit/audit.h"
#include "catalog/seams/anal_objs.h"

#include "core/base/error.h"

namespace {
// Before the view catalog installs its lookup at start (install_view_ops), no view is
// known.
View* no_view(int, const char*, int, int) { return nullptr; }
// Before the security catalog installs its lookup at start (install_vpd_ops), no object
// has a row policy.
List* no_policies(int, int) { return nullptr; }
// Before the statement layer installs its evaluator at start (install_policy_eval), a
// policy function cannot be run: refused, never read as "no filter".
char* no_predicate(const RowPolicy*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
// Before the domain catalog installs its lookup at start (install_domain_ops), no
// domain is known.
void no_domain(int, const char*, Domain* out) { *out = Domain{}; }
// Before the package catalog installs its lookup at start (install_package_ops), no
// package type is known.
TType* no_pack_type(const char*, const char*) { return nullptr; }
// Before the view catalog installs its table form at start (install_view_ops), no view
// can have been opened, so asking for one is refused rather than answered empty.
Table* no_view_table(View*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return nullptr;
}
}  // namespace

const AnalObjsOps anal_objs_ops_default = {no_view,   no_policies,  no_predicate,  anal_find_audit_def,
                                           anal_audit_reg, no_domain, no_pack_type, no_view_table};
const AnalObjsOps* anal_objs_ops = &anal_objs_ops_default;
