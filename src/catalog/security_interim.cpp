// security_interim.cpp: what stays of the security catalog's stand-ins: the built-in
// users' names for a process whose system tables are not open, and audit rules (none
// can be defined before the audit catalog exists).
#include <string.h>

#include "catalog/security.h"
#include "core/error.h"
#include "core/memctx.h"

namespace {
struct BuiltinUser {
    const char* name;
    int id;
};

const BuiltinUser BUILTIN_USERS[] = {
    {"SYSDBA", SYS_USER_SYSDBA},
    {"SYSSSO", SYS_USER_SYSSSO},
    {"SYSAUDITOR", SYS_USER_SYSAUDITOR},
    {"GUEST", SYS_USER_GUEST},
};
}  // namespace

char* builtin_user_name(int user) {
    for (const BuiltinUser& u : BUILTIN_USERS)
        if (u.id == user) return mc_strdup(curr_mem(), u.name);
    return nullptr;
}

namespace {
// interim: audit rules come with the security catalog; until it exists none can have
// been defined, so none covers an operation
int no_audit_def(int, int, int, int) { return 0; }
// interim: with no rule defined nothing is ever registered
void no_audit_reg(int, int, int, int, const char*, int, int, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace

const AuditOps audit_ops_default = {no_audit_def, no_audit_reg};
const AuditOps* audit_ops = &audit_ops_default;
