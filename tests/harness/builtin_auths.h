// builtin_auths.h: the built-in users' rights as a new database grants them, put straight
// into the auth cache for fixtures that run as a built-in user without a catalog of
// users: SYSDBA a member of DB_ADMIN (the administration bits), SYSSSO of
// DB_POLICY_ADMIN (the security operator and administrator bits).
#pragma once
#include "catalog/auth_cache.h"
#include "catalog/security.h"

constexpr int BUILTIN_DB_ADMIN_ROLE = 5;
constexpr int BUILTIN_DB_POLICY_ADMIN_ROLE = 6;

inline void cache_builtin_admin(int db) {
    cache_add_auth(db, BUILTIN_DB_ADMIN_ROLE, 0, 0, AUTH_BITS_DBA);
    cache_join_role(db, SYS_USER_SYSDBA, BUILTIN_DB_ADMIN_ROLE);
}

inline void cache_builtin_sso(int db) {
    cache_add_auth(db, BUILTIN_DB_POLICY_ADMIN_ROLE, 0, 0, AUTH_BIT_POLICY_OPER | AUTH_BIT_POLICY_ADMIN);
    cache_join_role(db, SYS_USER_SYSSSO, BUILTIN_DB_POLICY_ADMIN_ROLE);
}
