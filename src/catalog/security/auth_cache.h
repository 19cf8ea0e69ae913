// auth_cache.h: every node's in-memory copy of the users, roles, role memberships and
// granted privileges of all databases: three hash tables (users by name, role lists by
// member, privilege entries by grantee and object), each bucket under one of 256
// writer-preferring reader-writer locks per table. Login and the privilege check read
// only this cache while it holds the entries; the loaders fill it from SYS_USERS,
// SYS_ROLE_MEMBERS and SYS_ACLS. Design: catalog/security/DESIGN-security.md ("Users and privileges").
#pragma once
#include <stdint.h>

// A user's quota block: fourteen words handed to the session at login.
struct QuotaCtl {
    int32_t word[14];
};
constexpr int QUOTA_MEMORY = 0;      // no column; -1 (no limit) when loaded
constexpr int QUOTA_TEMP_SPACE = 1;  // TEMP_SPACE_QUOTA
constexpr int QUOTA_UNDO_SPACE = 2;  // no column; -1 when loaded
constexpr int QUOTA_CURSOR = 3;      // CURSOR_QUOTA
constexpr int QUOTA_IO = 4;          // IO_QUOTA
constexpr int QUOTA_PROC = 5;        // no column; -1 when loaded
constexpr int QUOTA_SESSION = 6;     // SESSION_QUOTA (negative: the setting session_per_user)
constexpr int QUOTA_SESSIONS_OPEN = 13;  // open sessions of the user, counted in the cache only

constexpr int AUTH_PUBLIC_ROLE = 10;  // PUBLIC: its grants reach every user
constexpr int AUTH_DIGEST_LEN = 16;   // MD5 digest of a password
constexpr int AUTH_RANGES = 4;        // allowed address ranges of a user

// Start-up: records the partition count and makes the three tables, each with
// max(size, partitions) buckets. The boot passes 1024 / cata_parti_num and cata_parti_num.
void init_auth_mgr(int user_size, int role_size, int acl_size, int partitions);

// Removal of a database's entries (drop, offline): users, role lists, then privilege entries.
void cache_remove_all_auths(int db);

// The name hash of users (and of the login lock): h = h * 37 ^ c over the upper-cased
// bytes as signed bytes, in wrapping signed 32-bit arithmetic.
int32_t auth_name_hash(const char* name);

// Fills the four (low, high) address pairs, network byte order as inet_addr gives them,
// from an allowed-address text: "a-b" or "a" items split at commas; null, empty or "ANY"
// (any case) clears all four. The text is left as it was given.
void parse_ip_areas(uint32_t* ranges /* [8] */, char* text);
// True when an allowed-address text is null, empty or "ANY", or holds at most four items
// whose addresses all parse (a last item of at most 2 bytes after another item is ignored,
// as parse_ip_areas ignores it; alone it is refused): the user statements refuse any other
// text.
bool check_ip_areas(const char* text);

// Adds or refreshes the entry of name and, when given, of alias (the digest, ranges and
// quota only when given; the name, id and role flag of an existing entry stay). The
// second form also sets the label fields and the encryptor id.
void cache_add_user(int db, const char* name, const char* alias, int id, int priority, const uint8_t* digest,
                    int64_t expiry, const uint32_t* ranges, const QuotaCtl* quota, bool is_role);
void cache_add_user(int db, const char* name, const char* alias, int id, int priority, const uint8_t* digest,
                    int64_t expiry, const uint32_t* ranges, const QuotaCtl* quota, bool is_role, int policy_id,
                    int label_level, uint64_t label_categories, int encryptor_id);
// Removes a user or role under name and alias; with_links also removes its own role list,
// a role's id from every list of the database, and every other entry of the same id.
void cache_del_user(int db, const char* name, const char* alias, bool with_links);

// The id of a cached role of that name; 0 for a user's name or a name not cached.
int get_role_id(int db, const char* name);
// The id of a user (never a role): the cached entry, else load_user_info without a
// digest: 0 no such row, -1 or -2 a user that may not log in, else the id.
int get_user_id(int db, const char* name);
// Label word ((level sign-extended) << 48 | categories) and encryptor id of the cached
// entry; 0 when not cached.
int64_t cache_get_usr_policy(int db, const char* name);
int cache_get_usr_encry_id(int db, const char* name);
// Set the label fields / the encryptor id in the cached entries of the user's name and
// alias (read from its SYS_USERS row); entries not cached are left alone.
void cache_alt_user_policy(int db, int user_id, int policy_id, uint64_t label);
// The same for a user whose name and alias the caller knows, from memory alone (a
// rollback hook may not read rows).
void cache_set_user_label(int db, const char* name, const char* alias, int policy_id, uint64_t label);
void cache_set_user_encry(int db, int user_id, int encryptor_id);

// Role memberships (direct ones; the lists hold no duplicates).
void cache_join_role(int db, int member, int role);
void cache_disjoin_role(int db, int member, int role);
void cache_rmv_usr_roles(int db, int role);
bool is_role_member(int db, int role, int member);
// The member's direct role ids, copied into curr_mem(); the count (0 and null: none).
int get_user_roles(int db, int member, int** out);
// True when role is reachable from member through memberships.
bool cache_check_circle(int db, int member, int role);

// Privilege entries: one mask per (db, grantee, object, type), the OR of its rows.
void cache_add_auth(int db, int grantee, int object, signed char type, int64_t bits);
void cache_revoke_auth(int db, int grantee, int object, signed char type, int64_t bits);
uint64_t get_auth_mask(int db, int grantee, int object, signed char type);
// Clears from *mask the bits the grantee holds on (object, type) directly, through its
// roles (recursively) or through PUBLIC; true when none is left. Cleared bits stay
// cleared in *mask when the answer is false.
bool cache_check_auth(int db, int grantee, int object, signed char type, int64_t* mask);
// True when the grantee or one of its roles has an entry with any bit (no PUBLIC).
bool cache_check_any_auth(int db, int grantee, int object, signed char type);

// The login's cached part: under the name's bucket lock, -1 when (db, name) is not
// cached, -2 when its expiry passed, 0 for a wrong digest or an address outside the
// ranges (client_address in network byte order; 0 is not checked), else the user id with
// the priority and quota block handed out when asked.
// The digest is compared first, so a wrong password is 0 whatever the account's state;
// a role's name is 0; word 13 of the handed-out block is the user's open sessions.
int cache_check_login(int db, const char* name, const uint8_t* digest, uint32_t client_address,
                      signed char* priority_out, QuotaCtl* quota_out);
// Names that refuse every login: a login that found no user of the name (outcome 0) or
// one that may not log in (-1: no password, locked, outside its validity window) is
// remembered for AUTH_REFUSED_TTL_US, so that the next logins of the name answer from the
// cache at the cost of a wrong password, without the catalog or the exclusive login lock.
// A refused name is no entry for any other reader; any entry made for the name (a user,
// a role) replaces it, and removing the name removes it. At most AUTH_REFUSED_MAX are
// kept: reaching it forgets them all.
constexpr int64_t AUTH_REFUSED_TTL_US = 60LL * 1000000;
constexpr int AUTH_REFUSED_MAX = 4096;
// True with the remembered outcome in *outcome when (db, name) is a live refused name;
// the digest is compared as a cached user's is, so both cost the same.
bool cache_login_refused(int db, const char* name, const uint8_t* digest, int* outcome);
// Remembers (db, name) as refused with outcome 0 or -1, unless an entry of the name is
// cached (a refused one is renewed).
void cache_add_refused(int db, const char* name, int outcome);
// Forgets a refused name (a user of that name was made or renamed into it).
void cache_forget_refused(int db, const char* name);
// Sessions are counted per user id: logins under the name and under the alias share one
// count, which a rewritten quota block does not reset.
// Counts one more session of the cached user (true), or records ERR_USER_CONN_QUOTA at level 1 and returns false.
bool check_session_quota(int db, const char* name);
// One session of the user id fewer (never below 0). By id, not by name: the user may have
// been renamed, or its alias changed, while the session was open.
void dec_session_num(int db, int user_id);

// Loaders (catalog scans; their errors propagate, the cache keeps what was added).
void load_user_role_infos(int db, int member);
void load_user_acls(int db, int grantee);
// Loads and checks a user by name or alias: 0 no row, -1 no password / wrong digest /
// outside START_TIME - 1 h .. UNTIL_TIME + 1 h / locked, -2 expired, else the id (cached
// with memberships and privileges; priority and quota handed out when asked).
int load_user_info(int db, const char* name, const uint8_t* digest, signed char* priority_out, QuotaCtl* quota_out);
void load_user_auth_by_id(int db, int id);
// What the rows say of a login name, without caching anything: 1 a user that may log in
// (or one expired, or rows not readable yet: the full load decides), 0 no user of the name
// or alias, -1 a user that may not log in (no password, outside START_TIME - 1 h ..
// UNTIL_TIME + 1 h, locked).
int probe_login_name(int db, const char* name);
void load_all_role_info(int db);
void load_role_info(int db, int id);
// Every role of the database, then SYSDBA, SYSSSO, SYSAUDITOR and GUEST: run when the
// database is opened.
void load_sys_auths(int db);
