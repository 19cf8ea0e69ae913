// builtin_users.cpp: the built-in users' names, for a process whose system tables are
// not open.
#include <string.h>

#include "catalog/security/security.h"
#include "core/base/memctx.h"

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
