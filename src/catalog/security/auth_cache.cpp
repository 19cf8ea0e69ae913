// auth_cache.cpp: the in-memory auth cache: users and roles by name, role lists by
// member, privilege entries by grantee and object, the session counters, and the checks
// that read them (login, privileges, role reachability). Nothing here reads a system
// table; the loaders are auth_load.cpp. Design: DESIGN-security.md "Users and privileges".
#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>

#include "catalog/security/auth_cache.h"
#include "catalog/security/auth_cache_int.h"
#include "catalog/security/auth_cache_test_hooks.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/utils.h"

static UserEntry* hash_find_user(unsigned bucket, int db, const char* name);
static uint32_t auth_acl_bucket(int db, int grantee, int object, int8_t type);
static uint32_t auth_role_bucket(int db, int member);
static uint32_t auth_user_bucket(int db, const char* name);

namespace {

// The open sessions of one user of one database on this node. Name and alias entries
// of a user share it, so a quota counts every session of the user whichever name it
// logged in with; it outlives refreshes of the user's entries (a quota rewritten by
// ALTER USER must not forget the sessions already open).
struct SessCount {
    SessCount* next;
    int32_t db;
    int32_t id;
    int32_t open;  // never 0 while the counter is in the table
};

struct AuthCache {
    AuthTable users;     // UserEntry
    AuthTable roles;     // RoleList
    AuthTable acls;      // AclEntry
    AuthTable sessions;  // SessCount, bucketed like role lists
    int partitions;
};

std::atomic<AuthCache*> the_cache{nullptr};
// Refused names added since the last time they were all forgotten (an upper bound of
// those in the table: replaced and removed ones are not counted down).
std::atomic<int> refused_added{0};
pthread_mutex_t init_mutex = PTHREAD_MUTEX_INITIALIZER;

// Role graphs are kept free of cycles when memberships are made; the bound only keeps a
// cycle that slipped in (two nodes joining crosswise at once) from exhausting the stack.
constexpr int MAX_ROLE_DEPTH = 64;

void make_table(AuthTable& t, int size, int partitions) {
    t.size = uint32_t(size > partitions ? size : partitions);
    t.heads = static_cast<void**>(mc_alloc0(cata_mem, sizeof(void*) * t.size));
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    for (pthread_rwlock_t& l : t.locks) pthread_rwlock_init(&l, &a);
    pthread_rwlockattr_destroy(&a);
}

// Frees every entry of a table and the table itself (the entries all start with their
// link, so one walk serves the four kinds).
void free_table(AuthTable& t, bool role_lists) {
    for (uint32_t b = 0; b < t.size; b++) {
        void* e = t.heads[b];
        while (e) {
            void* next = *static_cast<void**>(e);
            if (role_lists) mc_free(static_cast<RoleList*>(e)->roles);
            mc_free(e);
            e = next;
        }
    }
    mc_free(t.heads);
    for (pthread_rwlock_t& l : t.locks) pthread_rwlock_destroy(&l);
}

AuthCache* make_cache(int user_size, int role_size, int acl_size, int partitions) {
    if (partitions < 1) partitions = 1;
    if (partitions > AUTH_MAX_PARTITIONS) partitions = AUTH_MAX_PARTITIONS;
    auto* c = static_cast<AuthCache*>(mc_alloc0(cata_mem, sizeof(AuthCache)));
    c->partitions = partitions;
    make_table(c->users, user_size, partitions);
    make_table(c->roles, role_size, partitions);
    make_table(c->acls, acl_size, partitions);
    make_table(c->sessions, role_size, partitions);
    return c;
}

// The cache; a process that never ran the boot (a tool, a unit test of another folder)
// gets the boot's sizes on first use.
AuthCache* tabs() {
    AuthCache* c = the_cache.load(std::memory_order_acquire);
    if (c) return c;
    pthread_mutex_lock(&init_mutex);
    c = the_cache.load(std::memory_order_relaxed);
    if (!c) {
        int p = g_cata_parti_num < 1 ? 1 : g_cata_parti_num;
        c = make_cache(1024 / p, 1024 / p, 1024 / p, p);
        the_cache.store(c, std::memory_order_release);
    }
    pthread_mutex_unlock(&init_mutex);
    return c;
}

pthread_rwlock_t* lock_of(AuthTable& t, uint32_t bucket) { return &t.locks[bucket % uint32_t(tabs()->partitions)]; }

inline uint8_t upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

bool same_name(const char* a, const char* b) {
    for (;; a++, b++) {
        if (upper(uint8_t(*a)) != upper(uint8_t(*b))) return false;
        if (!*a) return true;
    }
}

bool given(const char* name) { return name && *name; }

void check_name_len(const char* name) {
    if (strlen(name) >= size_t(AUTH_NAME_LEN)) om_raise(ERR_LVL_ERROR, ERR_NAME_TOO_LONG, AUTH_NAME_LEN - 1);
}

// Unlinks every entry of a table that matches (one bucket at a time, under its write
// lock) and frees them after the lock is released. The match may change the entry it
// is shown (a role list losing an id) and answers whether it is to go.
template <typename T, typename Pred>
void sweep(AuthTable& t, Pred match, void (*release)(T*)) {
    for (uint32_t b = 0; b < t.size; b++) {
        T* gone = nullptr;
        {
            AuthLockGuard g(lock_of(t, b), true);
            for (T** p = reinterpret_cast<T**>(&t.heads[b]); *p;) {
                T* e = *p;
                if (match(e)) {
                    *p = e->next;
                    e->next = gone;
                    gone = e;
                } else {
                    p = &e->next;
                }
            }
        }
        while (gone) {
            T* n = gone->next;
            release(gone);
            gone = n;
        }
    }
}

template <typename T>
void free_entry(T* e) {
    mc_free(e);
}

// ---------------------------------------------------------------- users

struct UserFields {
    int id, priority;
    const uint8_t* digest;
    int64_t expiry;
    const uint32_t* ranges;
    const QuotaCtl* quota;
    bool is_role;
    bool has_label;  // the second form: label fields and encryptor
    int policy_id, label_level;
    uint64_t label_categories;
    int encryptor_id;
};

void set_fields(UserEntry* e, const UserFields& f) {
    if (f.digest) memcpy(e->digest, f.digest, AUTH_DIGEST_LEN);
    e->expiry = f.expiry;
    e->priority = f.priority;
    if (f.ranges) memcpy(e->ranges, f.ranges, sizeof e->ranges);
    if (f.quota) e->quota = *f.quota;
    if (f.has_label) {
        e->policy_id = f.policy_id;
        e->label_level = f.label_level;
        e->label_categories = f.label_categories;
        e->encryptor_id = f.encryptor_id;
    }
}

void add_one(int db, const char* name, const UserFields& f) {
    AuthTable& t = tabs()->users;
    const uint32_t b = auth_user_bucket(db, name);
    AuthLockGuard g(lock_of(t, b), true);
    if (UserEntry* e = hash_find_user(b, db, name)) {
        if (e->refused) {
            // the name is a user or role now: the entry starts afresh in place
            UserEntry* next = e->next;
            memset(e, 0, sizeof *e);
            e->next = next;
            e->is_role = f.is_role ? 1 : 0;
            e->db = db;
            e->id = f.id;
            memcpy(e->name, name, strlen(name) + 1);
            memset(e->digest, AUTH_NO_DIGEST_BYTE, AUTH_DIGEST_LEN);
        }
        set_fields(e, f);
        return;
    }
    auto* e = static_cast<UserEntry*>(mc_alloc0(cata_mem, sizeof(UserEntry)));
    e->is_role = f.is_role ? 1 : 0;
    e->db = db;
    e->id = f.id;
    memcpy(e->name, name, strlen(name) + 1);
    memset(e->digest, AUTH_NO_DIGEST_BYTE, AUTH_DIGEST_LEN);
    set_fields(e, f);
    e->next = static_cast<UserEntry*>(t.heads[b]);
    t.heads[b] = e;
}

void add_user(int db, const char* name, const char* alias, const UserFields& f) {
    // Both lengths are checked before either entry changes.
    if (given(name)) check_name_len(name);
    if (given(alias)) check_name_len(alias);
    if (given(name)) add_one(db, name, f);
    if (given(alias)) add_one(db, alias, f);
}

// Unlinks the entry of (db, name) when `take` accepts it, under its bucket's write lock;
// the unlinked entry (for the caller to free, after the lock) or null.
template <typename Take>
UserEntry* unlink_user(int db, const char* name, Take take) {
    if (!given(name) || strlen(name) >= size_t(AUTH_NAME_LEN)) return nullptr;
    AuthTable& t = tabs()->users;
    const uint32_t b = auth_user_bucket(db, name);
    AuthLockGuard g(lock_of(t, b), true);
    for (UserEntry** p = reinterpret_cast<UserEntry**>(&t.heads[b]); *p; p = &(*p)->next) {
        UserEntry* e = *p;
        if (e->db != db || !same_name(e->name, name)) continue;
        if (!take(*e)) return nullptr;
        *p = e->next;
        return e;
    }
    return nullptr;
}

// Unlinks the entry of (db, name); its id and role flag into *id and *is_role.
bool remove_one(int db, const char* name, int* id, bool* is_role) {
    UserEntry* gone = unlink_user(db, name, [](const UserEntry&) { return true; });
    if (!gone) return false;
    const bool real = !gone->refused;
    *id = gone->id;
    *is_role = gone->is_role != 0;
    mc_free(gone);
    return real;  // a refused name was no entry
}

template <typename Pred>
void sweep_users(Pred match) {
    sweep<UserEntry>(tabs()->users, match, free_entry<UserEntry>);
}

// Reads one cached entry under its bucket's read lock; false when (db, name) is not cached.
template <typename Fn>
bool read_user(int db, const char* name, Fn fn) {
    if (!given(name) || strlen(name) >= size_t(AUTH_NAME_LEN)) return false;
    AuthTable& t = tabs()->users;
    const uint32_t b = auth_user_bucket(db, name);
    AuthLockGuard g(lock_of(t, b), false);
    const UserEntry* e = hash_find_user(b, db, name);
    if (!e || e->refused) return false;
    fn(*e);
    return true;
}

// ---------------------------------------------------------------- session counters

SessCount** find_count(AuthTable& t, uint32_t b, int db, int id) {
    SessCount** p = reinterpret_cast<SessCount**>(&t.heads[b]);
    while (*p && !((*p)->db == db && (*p)->id == id)) p = &(*p)->next;
    return p;
}

// Counts one more session when the quota allows it; the count before into *before.
bool count_session(int db, int id, int quota, int* before) {
    AuthTable& t = tabs()->sessions;
    const uint32_t b = auth_role_bucket(db, id);
    // The counter is allocated before the lock, so no raise happens while it is held.
    auto* fresh = static_cast<SessCount*>(mc_alloc0(cata_mem, sizeof(SessCount)));
    bool ok;
    {
        AuthLockGuard g(lock_of(t, b), true);
        SessCount** p = find_count(t, b, db, id);
        *before = *p ? (*p)->open : 0;
        ok = quota < 0 || *before < quota;
        if (ok && *p) {
            (*p)->open++;
        } else if (ok) {
            fresh->db = db;
            fresh->id = id;
            fresh->open = 1;
            fresh->next = static_cast<SessCount*>(t.heads[b]);
            t.heads[b] = fresh;
            fresh = nullptr;
        }
    }
    if (fresh) mc_free(fresh);
    return ok;
}

void uncount_session(int db, int id) {
    AuthTable& t = tabs()->sessions;
    const uint32_t b = auth_role_bucket(db, id);
    SessCount* gone = nullptr;
    {
        AuthLockGuard g(lock_of(t, b), true);
        SessCount** p = find_count(t, b, db, id);
        if (!*p) return;
        if (--(*p)->open > 0) return;
        gone = *p;
        *p = gone->next;
    }
    mc_free(gone);
}

int open_sessions(int db, int id) {
    AuthTable& t = tabs()->sessions;
    const uint32_t b = auth_role_bucket(db, id);
    AuthLockGuard g(lock_of(t, b), false);
    SessCount** p = find_count(t, b, db, id);
    return *p ? (*p)->open : 0;
}

template <typename Pred>
void sweep_counts(Pred match) {
    sweep<SessCount>(tabs()->sessions, match, free_entry<SessCount>);
}

// ---------------------------------------------------------------- role lists

RoleList** find_list(AuthTable& t, uint32_t b, int db, int member) {
    RoleList** p = reinterpret_cast<RoleList**>(&t.heads[b]);
    while (*p && !((*p)->db == db && (*p)->member == member)) p = &(*p)->next;
    return p;
}

// Removes one id from a list, keeping the order of the others; true when found.
bool drop_id(RoleList* l, int role) {
    for (int i = 0; i < l->count; i++) {
        if (l->roles[i] != role) continue;
        memmove(&l->roles[i], &l->roles[i + 1], sizeof(int32_t) * size_t(l->count - i - 1));
        l->count--;
        return true;
    }
    return false;
}

void free_list(RoleList* l) {
    mc_free(l->roles);
    mc_free(l);
}

// A member's direct roles copied out of the table, so that the recursive checks hold no
// lock while they recurse: up to AUTH_LOCAL_ROLES on the stack, more from curr_mem().
struct RoleCopy {
    int32_t local[AUTH_LOCAL_ROLES];
    int32_t* ids = local;
    int n = 0;
    RoleCopy() = default;
    RoleCopy(const RoleCopy&) = delete;
    RoleCopy& operator=(const RoleCopy&) = delete;
    ~RoleCopy() {
        if (ids != local) mc_free(ids);
    }
};

void copy_roles(int db, int member, RoleCopy& c) {
    AuthTable& t = tabs()->roles;
    const uint32_t b = auth_role_bucket(db, member);
    AuthLockGuard g(lock_of(t, b), false);
    RoleList* l = *find_list(t, b, db, member);
    if (!l) return;
    if (l->count > AUTH_LOCAL_ROLES)
        c.ids = static_cast<int32_t*>(mc_alloc(curr_mem(), sizeof(int32_t) * size_t(l->count)));
    memcpy(c.ids, l->roles, sizeof(int32_t) * size_t(l->count));
    c.n = l->count;
}

// ---------------------------------------------------------------- privilege entries

AclEntry** find_acl(AuthTable& t, uint32_t b, int db, int grantee, int object, int8_t type) {
    AclEntry** p = reinterpret_cast<AclEntry**>(&t.heads[b]);
    while (*p && !((*p)->db == db && (*p)->grantee == grantee && (*p)->object == object && (*p)->type == type))
        p = &(*p)->next;
    return p;
}

// The mask of the exact entry, 0 when there is none.
uint64_t acl_mask(int db, int grantee, int object, int8_t type) {
    AuthTable& t = tabs()->acls;
    const uint32_t b = auth_acl_bucket(db, grantee, object, type);
    AuthLockGuard g(lock_of(t, b), false);
    AclEntry* e = *find_acl(t, b, db, grantee, object, type);
    return e ? e->mask : 0;
}

bool check_auth_at(int db, int grantee, int object, int8_t type, int64_t* mask, int depth) {
    *mask &= ~int64_t(acl_mask(db, grantee, object, type));
    if (*mask == 0) return true;
    if (depth < MAX_ROLE_DEPTH) {
        RoleCopy roles;
        copy_roles(db, grantee, roles);
        for (int i = 0; i < roles.n; i++)
            if (check_auth_at(db, roles.ids[i], object, type, mask, depth + 1)) return true;
    }
    *mask &= ~int64_t(acl_mask(db, AUTH_PUBLIC_ROLE, object, type));
    return *mask == 0;
}

bool check_any_at(int db, int grantee, int object, int8_t type, int depth) {
    if (acl_mask(db, grantee, object, type) != 0) return true;
    if (depth >= MAX_ROLE_DEPTH) return false;
    RoleCopy roles;
    copy_roles(db, grantee, roles);
    for (int i = 0; i < roles.n; i++)
        if (check_any_at(db, roles.ids[i], object, type, depth + 1)) return true;
    return false;
}

bool circle_at(int db, int member, int role, int depth) {
    RoleCopy roles;
    copy_roles(db, member, roles);
    for (int i = 0; i < roles.n; i++)
        if (roles.ids[i] == role) return true;
    if (depth >= MAX_ROLE_DEPTH) return false;
    for (int i = 0; i < roles.n; i++)
        if (circle_at(db, roles.ids[i], role, depth + 1)) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- buckets

int32_t auth_name_hash(const char* name) {
    // Unsigned arithmetic wraps exactly as the signed form the lock ids depend on.
    uint32_t h = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(name); *p; p++)
        h = h * 37u ^ uint32_t(int32_t(int8_t(upper(*p))));
    return int32_t(h);
}

bool same_digest(const uint8_t* a, const uint8_t* b) {
    uint8_t diff = 0;
    for (int i = 0; i < AUTH_DIGEST_LEN; i++) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

static uint32_t auth_user_bucket(int db, const char* name) {
    const int32_t r = auth_name_slot(name);
    return (uint32_t(db) * 4u ^ uint32_t(r)) % tabs()->users.size;
}

static uint32_t auth_role_bucket(int db, int member) {
    return (uint32_t(member) * 37u ^ uint32_t(db) * 4u) % tabs()->roles.size;
}

static uint32_t auth_acl_bucket(int db, int grantee, int object, int8_t type) {
    const uint32_t a = uint32_t(grantee) * 37u ^ uint32_t(object) * 19u;
    const uint32_t c = uint32_t(db) * 4u | uint32_t(int32_t(type)) * 2u;
    return (a + c) % tabs()->acls.size;
}

// The entry of (db, name) in one bucket of the user table, or null; the caller holds the
// bucket's lock (read for a lookup, write for a change).
static UserEntry* hash_find_user(unsigned bucket, int db, const char* name) {
    for (auto* e = static_cast<UserEntry*>(tabs()->users.heads[bucket]); e; e = e->next)
        if (e->db == db && same_name(e->name, name)) return e;
    return nullptr;
}

bool auth_update_user(int db, const char* name, void (*fn)(UserEntry* e, const void* arg), const void* arg) {
    if (!given(name) || strlen(name) >= size_t(AUTH_NAME_LEN)) return false;
    AuthTable& t = tabs()->users;
    const uint32_t b = auth_user_bucket(db, name);
    AuthLockGuard g(lock_of(t, b), true);
    UserEntry* e = hash_find_user(b, db, name);
    if (!e || e->refused) return false;
    fn(e, arg);
    return true;
}

// ---------------------------------------------------------------- start-up and removal

void init_auth_mgr(int user_size, int role_size, int acl_size, int partitions) {
    AuthCache* c = make_cache(user_size, role_size, acl_size, partitions);
    pthread_mutex_lock(&init_mutex);
    AuthCache* old = the_cache.exchange(c, std::memory_order_acq_rel);
    refused_added.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&init_mutex);
    // Only the boot (before any reader) and tests call it again.
    if (old) {
        free_table(old->users, false);
        free_table(old->roles, true);
        free_table(old->acls, false);
        free_table(old->sessions, false);
        mc_free(old);
    }
}

static void cache_rmv_db_users(int db) {
    sweep_users([db](const UserEntry* e) { return e->db == db; });
    sweep_counts([db](const SessCount* c) { return c->db == db; });
}

static void cache_rmv_db_roles(int db) {
    sweep<RoleList>(tabs()->roles, [db](const RoleList* l) { return l->db == db; }, free_list);
}

static void cache_rmv_db_acls(int db) {
    sweep<AclEntry>(tabs()->acls, [db](const AclEntry* e) { return e->db == db; }, free_entry<AclEntry>);
}

void cache_remove_all_auths(int db) {
    cache_rmv_db_users(db);
    cache_rmv_db_roles(db);
    cache_rmv_db_acls(db);
}

// ---------------------------------------------------------------- addresses

void parse_ip_areas(uint32_t* ranges, char* text) {
    memset(ranges, 0, sizeof(uint32_t) * 2 * AUTH_RANGES);
    if (!text || !*text || strcasecmp(text, "ANY") == 0) return;
    // The items are copied out one at a time, so the caller's text is never changed.
    char item[AUTH_NAME_LEN * 2];
    int pair = 0;
    for (const char* p = text; pair < AUTH_RANGES;) {
        const char* comma = strchr(p, ',');
        size_t len = comma ? size_t(comma - p) : strlen(p);
        if (!comma && len <= 2) break;  // a trailing comma (or a stub) adds nothing
        if (len >= sizeof item) len = sizeof item - 1;
        memcpy(item, p, len);
        item[len] = 0;
        char* dash = strchr(item, '-');
        if (dash) *dash = 0;
        ranges[2 * pair] = uint32_t(inet_addr(item));
        ranges[2 * pair + 1] = dash ? uint32_t(inet_addr(dash + 1)) : ranges[2 * pair];
        pair++;
        if (!comma) break;
        p = comma + 1;
    }
}

bool check_ip_areas(const char* text) {
    if (!text || !*text || strcasecmp(text, "ANY") == 0) return true;
    int items = 0;
    for (const char* p = text;;) {
        const char* comma = strchr(p, ',');
        size_t len = comma ? size_t(comma - p) : strlen(p);
        // What parse_ip_areas ignores; alone it would leave no range, so any address in.
        if (!comma && len <= 2) return items > 0;
        char item[AUTH_NAME_LEN * 2];
        if (len >= sizeof item || ++items > AUTH_RANGES) return false;
        memcpy(item, p, len);
        item[len] = 0;
        char* dash = strchr(item, '-');
        if (dash) *dash = 0;
        in_addr a;
        if (!inet_aton(item, &a) || (dash && !inet_aton(dash + 1, &a))) return false;
        if (!comma) return true;
        p = comma + 1;
    }
}

// ---------------------------------------------------------------- users

void cache_add_user(int db, const char* name, const char* alias, int id, int priority, const uint8_t* digest,
                    int64_t expiry, const uint32_t* ranges, const QuotaCtl* quota, bool is_role) {
    UserFields f{id, priority, digest, expiry, ranges, quota, is_role, false, 0, 0, 0, 0};
    add_user(db, name, alias, f);
}

void cache_add_user(int db, const char* name, const char* alias, int id, int priority, const uint8_t* digest,
                    int64_t expiry, const uint32_t* ranges, const QuotaCtl* quota, bool is_role, int policy_id,
                    int label_level, uint64_t label_categories, int encryptor_id) {
    UserFields f{id,   priority,  digest,      expiry,          ranges,      quota,
                 is_role, true, policy_id, label_level, label_categories, encryptor_id};
    add_user(db, name, alias, f);
}

void cache_del_user(int db, const char* name, const char* alias, bool with_links) {
    int id = 0, alias_id = 0;
    bool is_role = false, alias_role = false;
    bool found = remove_one(db, name, &id, &is_role);
    if (remove_one(db, alias, &alias_id, &alias_role) && !found) {
        found = true;
        id = alias_id;
        is_role = alias_role;
    }
    if (!found || !with_links) return;
    AuthTable& t = tabs()->roles;
    const uint32_t b = auth_role_bucket(db, id);
    RoleList* own = nullptr;
    {
        AuthLockGuard g(lock_of(t, b), true);
        RoleList** p = find_list(t, b, db, id);
        if ((own = *p)) *p = own->next;
    }
    if (own) free_list(own);
    if (is_role) cache_rmv_usr_roles(db, id);
    // Entries under a former alias (or name) of the same account go too.
    sweep_users([db, id](const UserEntry* e) { return e->db == db && e->id == id && !e->refused; });
    sweep_counts([db, id](const SessCount* c) { return c->db == db && c->id == id; });
}

int get_role_id(int db, const char* name) {
    int id = 0;
    read_user(db, name, [&id](const UserEntry& e) { id = e.is_role ? e.id : 0; });
    return id;
}

int get_user_id(int db, const char* name) {
    if (!given(name)) return 0;
    int id = 0;
    bool role = false;
    read_user(db, name, [&](const UserEntry& e) {
        id = e.id;
        role = e.is_role != 0;
    });
    if (!role && id != 0) return id;
    return load_user_info(db, name, nullptr, nullptr, nullptr);
}

int64_t cache_get_usr_policy(int db, const char* name) {
    int64_t label = 0;
    read_user(db, name, [&label](const UserEntry& e) {
        label = int64_t(uint64_t(int64_t(e.label_level)) << 48 | (e.label_categories & 0xFFFFFFFFFFFFull));
    });
    return label;
}

int cache_get_usr_encry_id(int db, const char* name) {
    int id = 0;
    read_user(db, name, [&id](const UserEntry& e) { id = e.encryptor_id; });
    return id;
}

// ---------------------------------------------------------------- role memberships

namespace {

// Memory for a role list taken before its bucket lock (an allocation may raise, and no
// raise may happen under the lock); whatever is not used is given back on every way out.
struct RoleListSpare {
    RoleList* list = nullptr;
    int32_t* ids = nullptr;
    size_t room = 0;  // ids
    RoleListSpare() = default;
    RoleListSpare(const RoleListSpare&) = delete;
    RoleListSpare& operator=(const RoleListSpare&) = delete;
    ~RoleListSpare() {
        if (ids) mc_free(ids);
        if (list) mc_free(list);
    }
    void reserve(bool with_list, size_t n) {
        if (with_list && !list) list = static_cast<RoleList*>(mc_alloc0(cata_mem, sizeof(RoleList)));
        if (room >= n) return;
        if (ids) mc_free(ids);
        ids = nullptr;
        room = 0;
        ids = static_cast<int32_t*>(mc_alloc0(cata_mem, sizeof(int32_t) * n));
        room = n;
    }
    int32_t* take_ids() {
        int32_t* p = ids;
        ids = nullptr;
        room = 0;
        return p;
    }
};

}  // namespace

void cache_join_role(int db, int member, int role) {
    AuthTable& t = tabs()->roles;
    const uint32_t b = auth_role_bucket(db, member);
    RoleListSpare spare;
    for (;;) {
        bool need_list = false;
        size_t need = 0;
        {
            AuthLockGuard g(lock_of(t, b), true);
            RoleList** p = find_list(t, b, db, member);
            RoleList* l = *p;
            if (!l) {
                if (spare.list && spare.room >= size_t(AUTH_ROLE_STEP)) {
                    l = spare.list;
                    spare.list = nullptr;
                    l->roles = spare.take_ids();
                    l->db = db;
                    l->member = member;
                    l->roles[0] = role;
                    l->count = 1;
                    l->next = static_cast<RoleList*>(t.heads[b]);
                    t.heads[b] = l;
                    return;
                }
                need_list = true;
                need = AUTH_ROLE_STEP;
            } else {
                for (int i = 0; i < l->count; i++)
                    if (l->roles[i] == role) return;
                if (l->count % AUTH_ROLE_STEP == 0) {
                    const size_t grown = size_t(l->count + AUTH_ROLE_STEP);
                    if (spare.room < grown) {
                        need = grown;
                    } else {
                        memcpy(spare.ids, l->roles, sizeof(int32_t) * size_t(l->count));
                        int32_t* old = l->roles;
                        l->roles = spare.take_ids();
                        spare.ids = old;  // freed by the spare, after the lock
                        spare.room = 0;
                    }
                }
                if (need == 0) {
                    l->roles[l->count++] = role;
                    return;
                }
            }
        }
        // The list may change while no lock is held: allocate, then look again.
        spare.reserve(need_list, need);
    }
}

void cache_disjoin_role(int db, int member, int role) {
    AuthTable& t = tabs()->roles;
    const uint32_t b = auth_role_bucket(db, member);
    RoleList* gone = nullptr;
    {
        AuthLockGuard g(lock_of(t, b), true);
        RoleList** p = find_list(t, b, db, member);
        if (!*p || !drop_id(*p, role) || (*p)->count > 0) return;
        gone = *p;
        *p = gone->next;
    }
    free_list(gone);
}

void cache_rmv_usr_roles(int db, int role) {
    sweep<RoleList>(
        tabs()->roles, [db, role](RoleList* l) { return l->db == db && drop_id(l, role) && l->count == 0; }, free_list);
}

bool is_role_member(int db, int role, int member) {
    AuthTable& t = tabs()->roles;
    const uint32_t b = auth_role_bucket(db, member);
    AuthLockGuard g(lock_of(t, b), false);
    RoleList* l = *find_list(t, b, db, member);
    for (int i = 0; l && i < l->count; i++)
        if (l->roles[i] == role) return true;
    return false;
}

int get_user_roles(int db, int member, int** out) {
    *out = nullptr;
    AuthTable& t = tabs()->roles;
    const uint32_t b = auth_role_bucket(db, member);
    AuthLockGuard g(lock_of(t, b), false);
    RoleList* l = *find_list(t, b, db, member);
    if (!l) return 0;
    *out = static_cast<int*>(mc_alloc(curr_mem(), sizeof(int) * size_t(l->count)));
    memcpy(*out, l->roles, sizeof(int) * size_t(l->count));
    return l->count;
}

bool cache_check_circle(int db, int member, int role) { return circle_at(db, member, role, 0); }

// ---------------------------------------------------------------- privilege entries

void cache_add_auth(int db, int grantee, int object, signed char type, int64_t bits) {
    if (bits == 0) return;  // an entry never holds an empty mask
    AuthTable& t = tabs()->acls;
    const uint32_t b = auth_acl_bucket(db, grantee, object, type);
    AuthLockGuard g(lock_of(t, b), true);
    AclEntry** p = find_acl(t, b, db, grantee, object, type);
    if (*p) {
        (*p)->mask |= uint64_t(bits);
        return;
    }
    auto* e = static_cast<AclEntry*>(mc_alloc0(cata_mem, sizeof(AclEntry)));
    e->db = db;
    e->grantee = grantee;
    e->object = object;
    e->type = type;
    e->mask = uint64_t(bits);
    e->next = static_cast<AclEntry*>(t.heads[b]);
    t.heads[b] = e;
}

void cache_revoke_auth(int db, int grantee, int object, signed char type, int64_t bits) {
    AuthTable& t = tabs()->acls;
    const uint32_t b = auth_acl_bucket(db, grantee, object, type);
    AclEntry* gone = nullptr;
    {
        AuthLockGuard g(lock_of(t, b), true);
        AclEntry** p = find_acl(t, b, db, grantee, object, type);
        if (!*p) return;
        (*p)->mask &= ~uint64_t(bits);
        if ((*p)->mask != 0) return;
        gone = *p;
        *p = gone->next;
    }
    mc_free(gone);
}

uint64_t get_auth_mask(int db, int grantee, int object, signed char type) { return acl_mask(db, grantee, object, type); }

bool cache_check_auth(int db, int grantee, int object, signed char type, int64_t* mask) {
    return check_auth_at(db, grantee, object, type, mask, 0);
}

bool cache_check_any_auth(int db, int grantee, int object, signed char type) {
    return check_any_at(db, grantee, object, type, 0);
}

// ---------------------------------------------------------------- login and sessions

int cache_check_login(int db, const char* name, const uint8_t* digest, uint32_t client_address,
                      signed char* priority_out, QuotaCtl* quota_out) {
    int id = 0, result = -1;
    int32_t priority = 0;
    QuotaCtl quota{};
    read_user(db, name, [&](const UserEntry& e) {
        // The password is judged before anything about the account, so a wrong one
        // never learns whether the account is expired, locked or restricted.
        if (!digest || !same_digest(digest, e.digest) || e.is_role) {
            result = 0;
            return;
        }
        if (get_sys_time() > e.expiry) {
            result = -2;
            return;
        }
        bool ranged = false, inside = false;
        const uint32_t addr = ntohl(client_address);
        for (int i = 0; i < AUTH_RANGES; i++) {
            if (e.ranges[2 * i] == 0) continue;
            ranged = true;
            inside = inside || (ntohl(e.ranges[2 * i]) <= addr && addr <= ntohl(e.ranges[2 * i + 1]));
        }
        if (client_address != 0 && ranged && !inside) {
            result = 0;
            return;
        }
        id = result = e.id;
        priority = e.priority;
        quota = e.quota;
    });
    if (result <= 0) return result;
    if (priority_out) *priority_out = static_cast<signed char>(priority);
    if (quota_out) {
        *quota_out = quota;
        quota_out->word[QUOTA_SESSIONS_OPEN] = open_sessions(db, id);
    }
    return id;
}

bool cache_login_refused(int db, const char* name, const uint8_t* digest, int* outcome) {
    if (!given(name) || strlen(name) >= size_t(AUTH_NAME_LEN)) return false;
    AuthTable& t = tabs()->users;
    const uint32_t b = auth_user_bucket(db, name);
    AuthLockGuard g(lock_of(t, b), false);
    const UserEntry* e = hash_find_user(b, db, name);
    if (!e || !e->refused) return false;
    // compared as a cached user's digest is (the filler matches no digest), so a refused
    // name costs what a known name with a wrong password costs
    if (digest && same_digest(digest, e->digest)) return false;
    if (get_sys_time() > e->expiry) return false;  // lapsed: the rows are read again
    *outcome = e->refused - 2;
    return true;
}

void cache_add_refused(int db, const char* name, int outcome) {
    if (!given(name) || strlen(name) >= size_t(AUTH_NAME_LEN)) return;
    if (refused_added.fetch_add(1, std::memory_order_relaxed) >= AUTH_REFUSED_MAX) {
        refused_added.store(1, std::memory_order_relaxed);
        sweep_users([](const UserEntry* e) { return e->refused != 0; });
    }
    AuthTable& t = tabs()->users;
    const uint32_t b = auth_user_bucket(db, name);
    const int64_t until = get_sys_time() + AUTH_REFUSED_TTL_US;
    AuthLockGuard g(lock_of(t, b), true);
    if (UserEntry* e = hash_find_user(b, db, name)) {
        if (e->refused) {
            e->refused = outcome + 2;
            e->expiry = until;
        }
        return;
    }
    auto* e = static_cast<UserEntry*>(mc_alloc0(cata_mem, sizeof(UserEntry)));
    e->db = db;
    memcpy(e->name, name, strlen(name) + 1);
    memset(e->digest, AUTH_NO_DIGEST_BYTE, AUTH_DIGEST_LEN);
    e->expiry = until;
    e->refused = outcome + 2;
    e->next = static_cast<UserEntry*>(t.heads[b]);
    t.heads[b] = e;
}

void cache_forget_refused(int db, const char* name) {
    if (UserEntry* gone = unlink_user(db, name, [](const UserEntry& e) { return e.refused != 0; })) mc_free(gone);
}

bool check_session_quota(int db, const char* name) {
    int id = 0, quota = 0;
    if (!read_user(db, name, [&](const UserEntry& e) {
            id = e.id;
            quota = e.quota.word[QUOTA_SESSION];
        })) {
        om_raise2(ERR_LVL_NOTICE, ERR_USER_CONN_QUOTA);
        return false;
    }
    int count = 0;
    if (count_session(db, id, quota, &count)) return true;
    printf("session_quota exceeded user:%s(%d %d)\n", name, quota, count);
    fflush(stdout);
    om_raise2(ERR_LVL_NOTICE, ERR_USER_CONN_QUOTA);
    return false;
}

void dec_session_num(int db, int user_id) { uncount_session(db, user_id); }

// ---------------------------------------------------------------- test hooks

void test_auth_sizes(uint32_t* users, uint32_t* roles, uint32_t* acls, int* partitions) {
    AuthCache* c = tabs();
    *users = c->users.size;
    *roles = c->roles.size;
    *acls = c->acls.size;
    *partitions = c->partitions;
}

int test_auth_open_sessions(int db, int id) { return open_sessions(db, id); }
