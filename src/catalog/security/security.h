// security.h: the services of the users-and-security catalog that the rest of the server
// calls: the login check and session quotas, the privilege check, users and roles,
// grants and revokes with their notices to the other nodes (DROP USER:
// catalog/drops/auth_drop.h). The cache they stand on is catalog/security/auth_cache.h.
// Design: catalog/security/DESIGN-security.md ("Users and privileges").
#pragma once
#include <string>
#include <stdint.h>

#include "catalog/systables/ids.h"  // the built-in users' ids

struct DBC;
struct List;
struct QuotaCtl;

// True when user may perform operation on the object (database-level checks pass object 0).
bool sys_check_auth(int db_id, int user, int object_id, int schema, int owner, int object_type, int operation);

// USER_NAME of the SYS_USERS row of that id (a user or a role; not from the cache), a
// copy in curr_mem(); null when none. A process whose system tables are not open knows the
// built-in users' names only (builtin_user_name).
char* sys_get_user_name(int db_id, int user);
char* builtin_user_name(int user);

// ---------------------------------------------------------------- operations

// Operation codes of sys_check_auth (the last argument); a refused check is raised by
// the caller as ERR_NO_AUTH.
constexpr int AUTH_OP_EXECUTE = 4;
constexpr int AUTH_OP_REFERENCES = 5;
constexpr int AUTH_OP_CREATE = 10;
constexpr int AUTH_OP_CREATE_INDEX = 11;
constexpr int AUTH_OP_ALTER_INDEX = 12;
constexpr int AUTH_OP_DROP_INDEX = 13;
constexpr int AUTH_OP_CREATE_TRIGGER = 23;
constexpr int AUTH_OP_ALTER_TRIGGER = 24;
constexpr int AUTH_OP_DROP_TRIGGER = 25;
constexpr int AUTH_OP_ALTER = 26;
constexpr int AUTH_OP_DROP = 32;
constexpr int AUTH_OP_GRANT = 38;
constexpr int AUTH_OP_BACKUP = 41;
constexpr int AUTH_OP_RESTORE = 42;
constexpr int AUTH_OP_SYSTEM = 43;
constexpr int AUTH_OP_KILL_SESSION = 45;
constexpr int AUTH_OP_CONNECT_POLICY = 46;
constexpr int AUTH_OP_POLICY = 47;
constexpr int AUTH_OP_AUDIT = 50;
// (0 SELECT, 1 INSERT, 2 UPDATE, 3 DELETE: catalog/registry/auth_chk.h)

// Database-level privilege bits (SYS_ACLS.AUTHORITY of entry (0, 0)).
constexpr int64_t AUTH_BITS_DBA = 0x7FFFFF;
constexpr int64_t AUTH_BIT_AUDIT_OPER = 0x10000000;
constexpr int64_t AUTH_BIT_AUDIT_ADMIN = 0x20000000;
constexpr int64_t AUTH_BIT_POLICY_OPER = 0x40000000;
constexpr int64_t AUTH_BIT_POLICY_ADMIN = 0x80000000LL;

// ---------------------------------------------------------------- privilege check

// The privilege test of the seam types/seams/catalog_lookups.h check_auth: clears from
// *mask the bits the grantee holds on (object, type), from the cache (with roles), or
// from SYS_ACLS when the grantee has no cached entry there; true when none is left.
bool cata_check_auth(int db, int grantee, int object, signed char type, long long* mask);
// True when the user holds any bit on the object or on a wider entry that reaches it.
bool sys_check_any_auth(int db, int user, int object, int schema, int owner, signed char type);

// ---------------------------------------------------------------- login

// The login check: true when admitted; *result the outcome (the user id when admitted;
// 0 wrong password or address, or no such user; -1 not loadable; -2 expired), priority and
// quota block handed out on success. client_address in network byte order (0: not checked).
bool sys_check_login(int db, const char* name, const char* password, uint32_t client_address, int* result,
                     signed char* priority_out, QuotaCtl* quota_out);
// The login lock of (db, name): 0x90 << 56 | db << 32 | the name hash mod 1048583.
uint64_t login_lock_id(int db, const char* name);
// The password rule (min_pass_len, pass_mode).
bool check_pass_complexity(const char* password);
// Gives back the session count that a session took at its login (DBC::quota_db), once:
// every way a logged-in session ends, and a switch to another database, call it.
void release_session_quota(DBC* dbc);

// ---------------------------------------------------------------- users and roles

// Runs in the caller's transaction; every refusal is raised at level 3.
int sys_create_user(int db, const char* name, const char* alias, const char* password, int priority, bool check_rule,
                    List* roles, bool password_is_digest, int64_t start_time, int64_t until_time, bool locked,
                    bool expired, char* trust_ip, QuotaCtl* quota, int encryptor_id);
int sys_alter_user(int db, const char* name, const char* new_name, const char* new_alias, const char* new_password,
                   int64_t start_time, int64_t until_time, int priority, int lock, bool expire, char* trust_ip,
                   QuotaCtl* quota);
void sys_cre_role(int db, const char* name, List* members /* user names (char*) */);
void sys_drop_role(int db, const char* name);
void sys_add_user_to_role(int db, const char* role, List* members);
void sys_drop_user_from_role(int db, const char* role, List* members);
// The built-in users SYSDBA, SYSSSO, SYSAUDITOR, GUEST and roles DB_ADMIN ... PUBLIC of a
// new database, with their schemas, grants and memberships.
void init_sys_auths(int db, const char* sysdba_alias);
// The built-in users of database db whose password is still the initial one of their
// setting, as "SYSDBA, GUEST" (empty when none): the start warns about them.
std::string builtin_users_with_initial_password(int db);
void drop_all_auths(int db);

// ---------------------------------------------------------------- grants

void sys_grant(int db, int org_grantor, int grantor, const char* grantee, int object, signed char type, int64_t bits,
               bool with_grant_option);
void sys_revoke(int db, int revoker, const char* grantee, int object, int schema, int owner, signed char type,
                int64_t bits, bool cascade);
void sys_revoke_regrant(int db, int revoker, const char* grantee, int object, signed char type, int64_t bits);
int64_t get_regrant_mask(int db, int grantee, int object, signed char type);
// One element per SYS_ACLS row of (grantee, object, type), in scan order, in curr_mem().
struct RegrantAuth {
    int32_t grantor;
    int64_t bits;
};
List* sys_get_regrant_auth(int db, int grantee, int object, signed char type);  // of RegrantAuth*
void remove_acls(int db, int object, signed char type);
void acl_chg_obj_owner(int db, int old_owner, int new_owner, int object, signed char type);
// A dropped user's or role's rows, as grant changes (journaled, so a rollback rebuilds the
// cached entries; notices at commit): every row granted to grantee goes with its bits, and
// every row it granted, or whose chain it started, now comes from new_grantor.
void remove_grantee_acls(int db, int grantee);
void acl_move_grantor(int db, int old_grantor, int new_grantor);

// The auth notice: the value of a catalog notice with action 49 (object id 0), in the
// sender's (little-endian) byte order; a zero-terminated name follows when there is one.
struct AuthNot {
    int32_t db;
    int32_t id;      // user, member or grantee
    int32_t object;  // role or object
    int8_t type;     // object type code
    uint8_t zero;
    uint16_t change;  // 1 role made, 2 joined, 3 dropped, 4 left, 5 granted, 6 revoked, 7 renamed
    uint64_t bits;
};
static_assert(sizeof(AuthNot) == 24, "the auth notice head is 24 bytes");
constexpr int DDL_NOTICE_AUTH = 49;
void auth_notify(int change, int db, int id, int role_or_object, signed char object_type, uint64_t bits,
                 const char* name);
// Applies a received notice to this node's cache; other change types and short notices
// are ignored.
void on_auth_notify(const AuthNot* n, int len);
// Fields each change uses (id / object): 1 role made: - / role id, with its name;
// 2 and 4: member / role; 3 and 7: user or role id / -, with its (old) name; 5 and 6:
// grantee / object, with type and bits. Inside a transaction a notice waits for its
// commit and is dropped when its command or the transaction rolls back; elsewhere it is
// sent at once, to every other live node.
// Boot: installs grant removal and owner moves into the table drop and owner-change
// paths, and on_auth_notify into the notice receiver.
void install_grant_ops();
