// auth_users.h: what the user and role operations (security.h) need of the floors above
// them: pushing a renamed user into its open sessions. The session manager installs the
// real table at start; without it this node has no sessions to change.
#pragma once
#include <stdint.h>

struct AuthSessionOps {
    // Gives the sessions of database db logged in as user the new name and quota block
    // (fourteen words; null keeps theirs).
    void (*alter_user_dbc)(int db, int64_t user, const char* name, const int32_t* quota);
    // Gives the sessions of database db running as user the label word.
    void (*set_dbcs_policy)(int db, int user, int64_t label);
};
extern const AuthSessionOps auth_session_ops_default;
extern const AuthSessionOps* auth_session_ops;
