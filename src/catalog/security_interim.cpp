// security_interim.cpp: the login and privilege checks before the security catalog:
// the built-in users with the passwords of the settings, and the built-in administrator.
#include <string.h>

#include "catalog/security.h"
#include "core/settings.h"

namespace {
struct BuiltinUser {
    const char* name;
    int id;
    const char* const* password;  // the setting holding its password
};

const BuiltinUser BUILTIN_USERS[] = {
    {"SYSDBA", SYS_USER_SYSDBA, &g_sysdba_init_pass},
    {"SYSSSO", SYS_USER_SYSSSO, &g_syssso_init_pass},
    {"SYSAUDITOR", SYS_USER_SYSAUDITOR, &g_sysauditor_init_pass},
    {"GUEST", SYS_USER_GUEST, &g_guest_init_pass},
};

// Compares without stopping at the first difference, so the time taken does not tell how
// much of a guessed password was right.
bool same_secret(const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    unsigned diff = unsigned(la ^ lb);
    for (size_t i = 0; i < la; i++) diff |= unsigned(uint8_t(a[i]) ^ uint8_t(b[i % (lb ? lb : 1)]));
    return diff == 0 && lb != 0;
}
}  // namespace

bool sys_check_login(int db_id, const char* user, const char* password, uint64_t, int* uid, uint8_t* attrs,
                     int32_t* quota) {
    // interim: the security catalog is not built; the built-in users of SYSTEM only
    *uid = 0;
    if (db_id != 1 || !user || !password) return false;
    for (const BuiltinUser& u : BUILTIN_USERS) {
        if (strcmp(user, u.name) != 0) continue;
        const char* want = *u.password;
        if (!want || !same_secret(password, want)) return false;
        *uid = u.id;
        if (attrs) attrs[0] = 0;
        if (quota)
            for (int i = 0; i < 14; i++) quota[i] = i < 7 ? -1 : 0;
        return true;
    }
    return false;
}

bool sys_check_auth(int, int user, int, int, int, int, int) {
    // interim: the security catalog is not built; the built-in administrator and the
    // internal user pass, nobody else
    return user == SYS_USER_SYSDBA || user == SYS_USER_INTERNAL;
}

int sys_get_user_id(int db_id, const char* name) {
    // interim: the security catalog is not built; the built-in users of SYSTEM only
    if (db_id != 1 || !name) return 0;
    for (const BuiltinUser& u : BUILTIN_USERS)
        if (strcmp(name, u.name) == 0) return u.id;
    return 0;
}
