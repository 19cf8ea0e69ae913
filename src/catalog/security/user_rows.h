// user_rows.h: what the user and role operations share with DROP USER (auth_users.cpp,
// auth_grant.cpp, drops/auth_drop.cpp): the login locks, a user's row by name, and the
// journal through which the cache follows the rows of the transaction.
#pragma once
#include <stdint.h>

constexpr int OBJ_TYPE_USER = 16, OBJ_TYPE_ROLE = 17;  // registry object types
constexpr int MODI_KIND_CREATE = 8, MODI_KIND_DROP = 10;  // change-capture kinds

// Takes the login lock of name and, when given, of alias (a second login name of the same
// account) to the end of the transaction: logins under either name neither see the user
// half changed nor load it before the rows commit or roll back. 874 when not granted.
// A null or empty name takes nothing.
void take_login_locks(int db, const char* name, const char* alias = nullptr);

// A user's SYS_USERS row by its name (a role of that name is no user): id 0 when none.
struct UserRowInfo {
    int id = 0;
    char* name = nullptr;   // as stored (the cache and the notices key on it); curr_mem()
    char* alias = nullptr;  // curr_mem(), null when none
};
UserRowInfo read_user_row(int db, const char* name);

// The cache forgets the names of a user whose rows the transaction changed or removed,
// now and again when the transaction ends whichever way (a login may have loaded the old
// rows meanwhile); the names load again from the rows that stand.
void journal_forget_user(int db, int id, const char* name, const char* alias);

// The transaction's queue of auth notices (and the grant journal), made now if need be,
// so that its commit hook is older than the caller's next ones: commit hooks run newest
// first, and the queue sends, after them, what they add to it at commit. Null when the
// transaction has not written (a notice then goes at once).
void* open_auth_notices();
// auth_notify into that queue (null: as auth_notify), for commit hooks, which can no
// longer find it through the transaction.
void auth_notify_into(void* queue, int change, int db, int id, int role_or_object, uint64_t bits, const char* name);
