// auth_cache_int.h: the records and bucket rules of the auth cache, shared by the cache
// (auth_cache.cpp), its loaders and the user and grant operations of this folder. Every
// bucket is read and changed only under its partition's lock (DESIGN-security.md "Users and
// privileges", I1); no code holds two bucket locks at once (I2).
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "catalog/security/auth_cache.h"
#include "core/base/sv_assert.h"

constexpr int AUTH_NAME_LEN = 128;         // a name's buffer, terminator included
constexpr int AUTH_MAX_PARTITIONS = 256;   // locks per table
constexpr int AUTH_ROLE_STEP = 10;         // a role list grows by this many ids
constexpr int AUTH_LOCAL_ROLES = 5;        // role ids a recursive check copies onto its stack
constexpr uint8_t AUTH_NO_DIGEST_BYTE = 0xA5;  // filler of an entry without a password
constexpr int32_t AUTH_NAME_HASH_MOD = 1048583;  // 0x100007

// The name hash reduced as user buckets and login locks use it: the signed remainder.
inline int32_t auth_name_slot(const char* name) { return auth_name_hash(name) % AUTH_NAME_HASH_MOD; }
// Fixed-time comparison of two password digests: a guess takes as long whatever its
// first bytes.
bool same_digest(const uint8_t* a, const uint8_t* b);

// A cached user or role, one per (database, name); a user with an alias has a second
// entry under the alias with the same content and id.
struct UserEntry {
    UserEntry* next;                  // next entry of the bucket
    int32_t is_role;                  // 1 for a role
    int32_t db;                       // database id
    int32_t id;                       // user or role id
    char name[AUTH_NAME_LEN];         // zero-terminated, as given
    uint8_t digest[AUTH_DIGEST_LEN];  // password digest, or 16 x AUTH_NO_DIGEST_BYTE
    int64_t expiry;                   // server-clock microseconds: no login admitted after it
    int32_t priority;                 // 1 to 3 for users, 0 for roles
    uint32_t ranges[2 * AUTH_RANGES];  // (low, high) pairs, network byte order; low 0 = not set
    QuotaCtl quota;                   // as loaded; word 13 is kept in the session counters
    int32_t policy_id;                // label-security policy
    int32_t label_level;
    uint64_t label_categories;        // low 48 bits
    int32_t encryptor_id;             // the user's default encryptor
    int32_t refused;                  // 0; else a name that refuses every login (no
                                      // entry to anyone but the login): its outcome + 2
};

// The direct roles of one member (user or role) of one database; never empty, no duplicates.
struct RoleList {
    RoleList* next;  // next list of the bucket
    int32_t db;
    int32_t member;
    int32_t* roles;  // cata_mem; room for a multiple of AUTH_ROLE_STEP ids
    int32_t count;
};

// The privileges a grantee holds on one (object, type): the OR of its SYS_ACLS rows.
struct AclEntry {
    AclEntry* next;  // next entry of the bucket
    int32_t db;
    int32_t grantee;
    int32_t object;
    uint64_t mask;  // never 0 while the entry is in the table
    int8_t type;    // object type code (0: the database)
};

// One hash table: bucket heads and the partition locks (bucket modulo partitions).
struct AuthTable {
    void** heads;     // bucket heads (UserEntry*, RoleList* or AclEntry*)
    uint32_t size;    // buckets
    pthread_rwlock_t locks[AUTH_MAX_PARTITIONS];  // writer-preferring
};

// Runs fn on the entry of (db, name) under its bucket's write lock; false when not cached.
// fn must not raise or take another bucket lock.
bool auth_update_user(int db, const char* name, void (*fn)(UserEntry* e, const void* arg), const void* arg);

// Scoped holder of one bucket lock, released on every way out (a raise included).
// Bucket locks this thread holds through the guard: at most one (I2).
inline thread_local int auth_bucket_locks_held = 0;

class AuthLockGuard {
public:
    AuthLockGuard(pthread_rwlock_t* l, bool write) : l_(l) {
        // I2: a second bucket lock while one is held could deadlock against a writer
        // that takes them in the other order
        SV_ASSERT(auth_bucket_locks_held == 0);
        if (write) pthread_rwlock_wrlock(l_);
        else pthread_rwlock_rdlock(l_);
        auth_bucket_locks_held++;
    }
    ~AuthLockGuard() { unlock(); }
    AuthLockGuard(const AuthLockGuard&) = delete;
    AuthLockGuard& operator=(const AuthLockGuard&) = delete;
    void unlock() {
        if (!l_) return;
        pthread_rwlock_unlock(l_);
        l_ = nullptr;
        auth_bucket_locks_held--;
    }

private:
    pthread_rwlock_t* l_;
};
