// builtin_auths.h: the built-in administrator's rights as a new database grants them
// (role DB_ADMIN with the administration bits, SYSDBA its member), put straight into the
// auth cache for fixtures that run as SYSDBA without a catalog of users.
#pragma once
#include "catalog/auth_cache.h"
#include "catalog/security.h"

constexpr int BUILTIN_DB_ADMIN_ROLE = 5;

inline void cache_builtin_admin(int db) {
    cache_add_auth(db, BUILTIN_DB_ADMIN_ROLE, 0, 0, AUTH_BITS_DBA);
    cache_join_role(db, SYS_USER_SYSDBA, BUILTIN_DB_ADMIN_ROLE);
}
