// security.h: the user checks of the security catalog that the login and the connect
// policy call. Until the security catalog exists only the built-in users are known, with
// the passwords of the settings (catalog/README.md "Gaps").
#pragma once
#include <stdint.h>

constexpr int SYS_USER_SYSDBA = 1;  // the built-in users' ids
constexpr int SYS_USER_SYSSSO = 2;
constexpr int SYS_USER_SYSAUDITOR = 3;
constexpr int SYS_USER_GUEST = 4;
constexpr int SYS_USER_INTERNAL = -1;  // the server's own work; passes every check

// Checks user and password of database db_id; fills *uid, the attribute bytes (may be
// null) and the fourteen quota words (may be null; -1 = no limit). False on failure.
bool sys_check_login(int db_id, const char* user, const char* password, uint64_t peer, int* uid, uint8_t* attrs,
                     int32_t* quota);

// True when user may perform operation on the object (database-level checks pass object 0).
bool sys_check_auth(int db_id, int user, int object_id, int schema, int owner, int object_type, int operation);

// The id of the user of that name in database db_id (the name as stored), 0 when none.
int sys_get_user_id(int db_id, const char* name);

// Audit rules (the security catalog's): the rule (non-zero) that covers a class of
// statement by the user on the object (object 0: statement-level rules), 0 when none;
// and the registration of an audited operation, written when its command ends. The
// security catalog installs the real table; tests point it at fakes.
struct AuditOps {
    int (*find_audit_def)(int db, int user, int obj_id, int cls);
    void (*audit_reg)(int cls, int db, int schema, int obj_id, const char* name, int obj_type, int op, int rule);
};
extern const AuditOps* audit_ops;
extern const AuditOps audit_ops_default;
