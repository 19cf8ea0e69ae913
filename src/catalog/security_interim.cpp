// security_interim.cpp: the login and privilege checks before the security catalog:
// the built-in users with the passwords of the settings, the built-in administrator, and
// the grants that tests make through security_test_hooks.h.
#include <string.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "catalog/security.h"
#include "catalog/security_test_hooks.h"
#include "core/error.h"
#include "core/memctx.h"
#include "core/settings.h"
#include "core/thd.h"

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

bool sys_check_login_builtin(int db_id, const char* user, const char* password, uint64_t, int* uid, uint8_t* attrs,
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

namespace {
struct TestGrant {
    int db, user, object_id, kind, operation;
};
std::mutex grants_mutex;
std::vector<TestGrant> grants;        // guarded by: grants_mutex
std::atomic<bool> have_grants{false};  // set while grants is not empty

bool granted(int db, int user, int object_id, int kind, int operation) {
    if (!have_grants.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> g(grants_mutex);
    for (const TestGrant& t : grants)
        if (t.db == db && t.user == user && t.object_id == object_id && t.kind == kind && t.operation == operation)
            return true;
    return false;
}
}  // namespace

void test_auth_grant(int db, int user, int object_id, int kind, int operation) {
    std::lock_guard<std::mutex> g(grants_mutex);
    grants.push_back({db, user, object_id, kind, operation});
    have_grants.store(true, std::memory_order_release);
}

void test_auth_clear() {
    std::lock_guard<std::mutex> g(grants_mutex);
    grants.clear();
    have_grants.store(false, std::memory_order_release);
}

bool sys_check_auth(int db_id, int user, int object_id, int, int, int object_type, int operation) {
    constexpr int DUAL_ID = 101;
    if (object_id == DUAL_ID) return true;
    Thd* thd = _curr_thd;
    if (user == SYS_USER_INTERNAL || (thd && thd->user_id == SYS_USER_INTERNAL)) return true;
    // interim: the security catalog is not built; the built-in administrator passes, and
    // otherwise only what a test granted: the object itself, and for tables and views also
    // every object of the kind and every object of the database (a column only by itself)
    if (user == SYS_USER_SYSDBA) return true;
    int8_t kind = int8_t(object_type);
    if (granted(db_id, user, object_id, kind, operation)) return true;
    if (kind != 5 && kind != 9) return false;
    return granted(db_id, user, 0, kind, operation) || granted(db_id, user, 0, 0, operation);
}

char* sys_get_user_name(int db_id, int user) {
    // interim: the security catalog is not built; the built-in users of SYSTEM only
    if (db_id != 1) return nullptr;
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
