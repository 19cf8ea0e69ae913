// builtin_auths.h: the built-in users' rights as a new database grants them, put straight
// into the auth cache for fixtures that run as a built-in user without a catalog of
// users: SYSDBA a member of DB_ADMIN (the administration bits), SYSSSO of
// DB_POLICY_ADMIN (the security operator and administrator bits).
#pragma once
#include <stdint.h>
#include <string.h>

#include "catalog/security/auth_cache.h"
#include "catalog/security/security.h"
#include "core/containers/hash.h"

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

// A user of database db that may log in with password (session_quota -1: no limit), as
// its loader would cache it.
inline void cache_login_user(int db, const char* name, int id, const char* password, int session_quota) {
    QuotaCtl q{};
    for (int i = 0; i < 7; i++) q.word[i] = -1;
    q.word[QUOTA_SESSION] = session_quota;
    uint8_t digest[16];
    str_md5(password, int(strlen(password)), digest);
    uint32_t ranges[8] = {};
    cache_add_user(db, name, nullptr, id, 2, digest, INT64_MAX / 2, ranges, &q, false);
}
