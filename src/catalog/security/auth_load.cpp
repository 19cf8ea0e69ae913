// auth_load.cpp: the loaders of the auth cache: users (by name or alias, by id), roles,
// role memberships and privilege entries, read from SYS_USERS, SYS_ROLE_MEMBERS and
// SYS_ACLS with catalog scans. Loading only adds to the cache; scan errors propagate and
// leave what was added. Design: DESIGN-security.md "Users and privileges".
#include <string.h>

#include <initializer_list>

#include "catalog/security/auth_cache.h"
#include "catalog/security/auth_cache_int.h"
#include "catalog/security/security.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/utils.h"

namespace {

constexpr int64_t HOUR_US = 3600000000LL;
constexpr int64_t I64_MAX = INT64_MAX;
constexpr int64_t I64_MIN = INT64_MIN;

// a + b without wrapping: validity bounds near the ends of the clock stay bounds.
int64_t sat_add(int64_t a, int64_t b) {
    if (b > 0 && a > I64_MAX - b) return I64_MAX;
    if (b < 0 && a < I64_MIN - b) return I64_MIN;
    return a + b;
}

OMVar bool_key(bool v) {
    OMVar k{};
    var_set_bool(&k, v ? 1 : 0);
    return k;
}

// A text column copied into a bounded buffer ("" for NULL); false when it does not fit a
// cached name (the cache refuses such a name too).
bool name_field(CScan& s, const char* col, char (&out)[AUTH_NAME_LEN]) {
    out[0] = 0;
    char* v = get_field_str(&s, col);
    if (!v) return true;
    const size_t n = strlen(v);
    if (n < sizeof out) memcpy(out, v, n + 1);
    mc_free(v);
    return n < sizeof out;
}

// The stored digest, or null when the row holds none of the digest's length.
const uint8_t* digest_field(CScan& s) {
    if (cata_test_null(&s, "PASSWORD") || get_field_len(&s, "PASSWORD") != AUTH_DIGEST_LEN) return nullptr;
    return get_field_bin(&s, "PASSWORD");
}

// The quota block of the current SYS_USERS row: words with no column are -1 (no limit),
// words 7 to 13 are 0.
QuotaCtl quota_of(CScan& s, bool apply_setting) {
    QuotaCtl q{};
    q.word[QUOTA_MEMORY] = -1;
    q.word[QUOTA_TEMP_SPACE] = get_field_i4(&s, "TEMP_SPACE_QUOTA");
    q.word[QUOTA_UNDO_SPACE] = -1;
    q.word[QUOTA_CURSOR] = get_field_i4(&s, "CURSOR_QUOTA");
    q.word[QUOTA_IO] = get_field_i4(&s, "IO_QUOTA");
    q.word[QUOTA_PROC] = -1;
    q.word[QUOTA_SESSION] = get_field_i4(&s, "SESSION_QUOTA");
    if (apply_setting && q.word[QUOTA_SESSION] < 0) q.word[QUOTA_SESSION] = g_session_per_user;
    return q;
}

void ranges_of(CScan& s, uint32_t* ranges) {
    char* text = get_field_str(&s, "TRUST_IP");
    parse_ip_areas(ranges, text);
    if (text) mc_free(text);
}

// True while the user tables can be read: before the system tables are open (early in
// the boot, or a process without a catalog) there is no user to load.
bool readable(int db) { return db > 0 && sys_tables[SYSTAB_USERS] && sys_tables[SYSTAB_ROLE_MEMBERS] && sys_tables[SYSTAB_ACLS]; }

// Adds the role of the current SYS_USERS row with its memberships and privileges.
void add_role_row(CScan& s, int db) {
    char name[AUTH_NAME_LEN];
    if (!name_field(s, "USER_NAME", name) || !name[0]) return;
    const int id = get_field_i4(&s, "USER_ID");
    cache_add_user(db, name, nullptr, id, 0, nullptr, get_field_i8(&s, "UNTIL_TIME"), nullptr, nullptr, true);
    load_user_role_infos(db, id);
    load_user_acls(db, id);
}

// Reads USER_NAME and ALIAS of the user of that id; false when there is no such row.
bool names_of(int db, int user_id, char (&name)[AUTH_NAME_LEN], char (&alias)[AUTH_NAME_LEN]) {
    if (!readable(db)) return false;
    OMVar k = cata_i4_key(user_id);
    CScan s(db, sys_tables[SYSTAB_USERS], "USER_ID", &k, false);
    if (!s.begin() || !s.next()) return false;
    name_field(s, "USER_NAME", name);
    name_field(s, "ALIAS", alias);
    return true;
}

struct LabelSet {
    int policy_id;
    uint64_t label;
};

}  // namespace

void load_user_role_infos(int db, int member) {
    if (!readable(db)) return;
    OMVar k = cata_i4_key(member);
    CScan s(db, sys_tables[SYSTAB_ROLE_MEMBERS], "USER_ID", &k, false);
    if (!s.begin()) return;
    while (s.next()) cache_join_role(db, member, get_field_i4(&s, "ROLE_ID"));
}

void load_user_acls(int db, int grantee) {
    if (!readable(db)) return;
    OMVar k = cata_i4_key(grantee);
    CScan s(db, sys_tables[SYSTAB_ACLS], "GRANTEE_ID", &k, false);
    if (!s.begin()) return;
    while (s.next())
        cache_add_auth(db, grantee, get_field_i4(&s, "OBJECT_ID"), int8_t(get_field_i4(&s, "OBJECT_TYPE")),
                       get_field_i8(&s, "AUTHORITY"));
}

namespace {

// Caches the user of the current SYS_USERS row under its name and alias with its
// memberships and privilege entries; -1 (nothing cached) for a name too long for an
// entry, else the id. apply_setting: a negative SESSION_QUOTA becomes session_per_user.
int cache_user_row(CScan& s, int db, const uint8_t* digest, int64_t expiry, bool apply_setting,
                   signed char* priority_out, QuotaCtl* quota_out) {
    char uname[AUTH_NAME_LEN], alias[AUTH_NAME_LEN];
    if (!name_field(s, "USER_NAME", uname) || !name_field(s, "ALIAS", alias) || !uname[0]) return -1;
    int priority = get_field_i4(&s, "PRIORITY");
    if (priority < 1 || priority > 3) priority = 2;
    uint32_t ranges[2 * AUTH_RANGES];
    ranges_of(s, ranges);
    QuotaCtl quota = quota_of(s, apply_setting);
    const int id = get_field_i4(&s, "USER_ID");
    cache_add_user(db, uname, alias[0] ? alias : nullptr, id, priority, digest, expiry, ranges, &quota, false,
                   get_field_i4(&s, "OLS_PID"), get_field_i4(&s, "OLS_LID"), uint64_t(get_field_i8(&s, "OLS_CIDS")),
                   get_field_i4(&s, "ENCRY_ID"));
    load_user_role_infos(db, id);
    load_user_acls(db, id);
    if (priority_out) *priority_out = static_cast<signed char>(priority);
    if (quota_out) *quota_out = quota;
    return id;
}

// Checks and caches the user of the current SYS_USERS row (load_user_info's steps 2 to 5).
int admit_user_row(CScan& s, int db, const uint8_t* digest, signed char* priority_out, QuotaCtl* quota_out) {
    // A wrong password learns nothing of the account's state: it is -1 whatever the state.
    // A user that may log in is cached all the same, so that the next wrong guesses cost
    // what they cost for a cached user.
    const uint8_t* stored = digest_field(s);
    if (!stored) return -1;
    const bool wrong = digest && !same_digest(stored, digest);
    const int64_t now = get_sys_time();
    const int64_t until = get_field_i8(&s, "UNTIL_TIME");
    if (now < sat_add(get_field_i8(&s, "START_TIME"), -HOUR_US) || now > sat_add(until, HOUR_US)) return -1;
    if (get_field_bool(&s, "LOCKED")) return -1;
    if (get_field_bool(&s, "EXPIRED")) return wrong ? -1 : -2;

    const int id = cache_user_row(s, db, stored, sat_add(until, HOUR_US), true, wrong ? nullptr : priority_out,
                                  wrong ? nullptr : quota_out);
    return wrong ? -1 : id;
}

}  // namespace

namespace {

// Calls fn on the user row (not a role) whose name or, failing that, alias is `name`, and
// returns what it returns; `none` when neither names a user.
template <typename Fn>
int with_user_row(int db, const char* name, int none, Fn fn) {
    OMVar no = bool_key(false);
    for (const char* col : {"USER_NAME", "ALIAS"}) {
        OMVar k{};
        var_set_bytes(&k, name, uint32_t(strlen(name)));
        CScan s(db, sys_tables[SYSTAB_USERS], col, &k, false);
        var_clear(&k);
        s.add_key("IS_ROLE", &no);
        if (s.begin() && s.next()) return fn(s);
    }
    return none;
}

}  // namespace

int load_user_info(int db, const char* name, const uint8_t* digest, signed char* priority_out, QuotaCtl* quota_out) {
    if (!name || !*name || !readable(db)) return 0;
    return with_user_row(db, name, 0,
                         [&](CScan& s) { return admit_user_row(s, db, digest, priority_out, quota_out); });
}

int probe_login_name(int db, const char* name) {
    if (!name || !*name || !readable(db)) return 1;
    return with_user_row(db, name, 0, [](CScan& s) {
        if (!digest_field(s) || get_field_bool(&s, "LOCKED")) return -1;
        const int64_t now = get_sys_time();
        const int64_t until = get_field_i8(&s, "UNTIL_TIME");
        if (now < sat_add(get_field_i8(&s, "START_TIME"), -HOUR_US) || now > sat_add(until, HOUR_US)) return -1;
        return 1;
    });
}

void load_user_auth_by_id(int db, int id) {
    if (!readable(db)) return;
    OMVar k = cata_i4_key(id);
    OMVar no = bool_key(false);
    CScan s(db, sys_tables[SYSTAB_USERS], "USER_ID", &k, false);
    s.add_key("IS_ROLE", &no);
    if (!s.begin() || !s.next()) return;
    const int64_t now = get_sys_time();
    const int64_t until = get_field_i8(&s, "UNTIL_TIME");
    if (now < get_field_i8(&s, "START_TIME") || now > until) return;
    if (get_field_bool(&s, "EXPIRED") || get_field_bool(&s, "LOCKED")) return;
    cache_user_row(s, db, digest_field(s), until, false, nullptr, nullptr);
}

char* sys_get_user_name(int db, int user) {
    if (!readable(db)) return builtin_user_name(user);
    OMVar k = cata_i4_key(user);
    CScan s(db, sys_tables[SYSTAB_USERS], "USER_ID", &k, false);
    if (!s.begin() || !s.next()) return nullptr;
    return get_field_str(&s, "USER_NAME");
}

void load_all_role_info(int db) {
    if (!readable(db)) return;
    OMVar yes = bool_key(true);
    CScan s(db, sys_tables[SYSTAB_USERS], "IS_ROLE", &yes, false);
    if (!s.begin()) return;
    while (s.next()) add_role_row(s, db);
}

void load_role_info(int db, int id) {
    if (!readable(db)) return;
    OMVar k = cata_i4_key(id);
    OMVar yes = bool_key(true);
    CScan s(db, sys_tables[SYSTAB_USERS], "USER_ID", &k, false);
    s.add_key("IS_ROLE", &yes);
    if (s.begin() && s.next()) add_role_row(s, db);
}

void load_sys_auths(int db) {
    load_all_role_info(db);
    for (const char* name : {"SYSDBA", "SYSSSO", "SYSAUDITOR", "GUEST"}) get_user_id(db, name);
}

void cache_alt_user_policy(int db, int user_id, int policy_id, uint64_t label) {
    char name[AUTH_NAME_LEN], alias[AUTH_NAME_LEN];
    if (!names_of(db, user_id, name, alias)) return;
    cache_set_user_label(db, name, alias, policy_id, label);
}

void cache_set_user_label(int db, const char* name, const char* alias, int policy_id, uint64_t label) {
    const LabelSet set{policy_id, label};
    auto apply = [](UserEntry* e, const void* arg) {
        const auto* l = static_cast<const LabelSet*>(arg);
        e->policy_id = l->policy_id;
        e->label_level = int32_t(l->label >> 48);
        e->label_categories = l->label & 0xFFFFFFFFFFFFull;
    };
    if (name && name[0]) auth_update_user(db, name, apply, &set);
    if (alias && alias[0]) auth_update_user(db, alias, apply, &set);
}

void cache_set_user_encry(int db, int user_id, int encryptor_id) {
    char name[AUTH_NAME_LEN], alias[AUTH_NAME_LEN];
    if (!names_of(db, user_id, name, alias)) return;
    auto apply = [](UserEntry* e, const void* arg) { e->encryptor_id = *static_cast<const int*>(arg); };
    auth_update_user(db, name, apply, &encryptor_id);
    if (alias[0]) auth_update_user(db, alias, apply, &encryptor_id);
}
