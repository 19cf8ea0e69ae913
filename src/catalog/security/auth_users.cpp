// auth_users.cpp: users and roles in SYS_USERS and SYS_ROLE_MEMBERS, the built-in
// accounts of a new database, and the auth cache kept in step with them. The cache is
// changed at once (later steps of the statement read it), but every change is journaled:
// a rollback puts the cache back and only a commit tells the other nodes (DESIGN-security.md "Users
// and roles").
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/audit/audit.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/auth_users.h"
#include "catalog/security/user_rows.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/ids.h"
#include "catalog/registry/registry.h"
#include "catalog/registry/schema_rows.h"
#include "catalog/systables/script.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/registry/table_chg_ops.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/hash.h"
#include "core/containers/list.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/seams/catalog_lookups.h"

namespace {

void no_sessions(int, int64_t, const char*, const int32_t*) {}  // no session manager: no sessions here
void no_session_labels(int, int, int64_t) {}

constexpr int MAX_PASS_LEN = 127;
constexpr int NAME_ROOM = 128;  // a cached name holds at most 127 bytes and its terminator
constexpr int64_t TEN_YEARS_US = 315360000000000LL;
constexpr int FIRST_CREATED_USER = 101;
constexpr int BUILTIN_ROLE_LIMIT = 100;  // roles below it are the database's own
constexpr int BUILTIN_USER_LIMIT = 10;   // users below it are the database's own

// ---------------------------------------------------------------- the journal

// One operation's cache changes, undone (newest first) when its command or transaction
// rolls back, and the session change of a rename, made only when it commits. It lives in
// the transaction's own memory, so whichever way the transaction ends it goes with it.
// Auth notices need no entry here: auth_notify itself holds them until the commit and
// drops them with a rollback. A rollback to a savepoint runs no hooks, so at commit every
// entry the operation touched is made to match the rows that commit (and the other nodes
// are told where they differ from what the operation told them).
struct AuthJournal {
    enum UndoKind : uint8_t { FORGET_USER, RESTORE_ROLE, JOIN, DISJOIN, FORGET_SCHEMA };
    struct Step {
        Step* next;
        UndoKind kind;
        int a, b, c;  // ids (user or role and 1 for a role; member and role; a schema id)
        signed char type;
        int64_t bits;
        const char* name;  // null: none
        const char* alias;
    };
    MemCtx* mem;
    int db;
    void* notices;       // the transaction's notice queue (open_auth_notices)
    Step* undo;          // newest first
    bool rolled_back;    // its command failed: nothing of it reaches the commit
    bool forget_at_commit;  // the names it forgets are forgotten again at commit
    bool push_sessions;  // a renamed user's sessions get its new name at commit
    int64_t session_user;
    const char* session_name;
    QuotaCtl session_quota;

    const char* copy(const char* s) { return s ? mc_strdup(mem, s) : nullptr; }
    void add_undo(UndoKind kind, int a, int b, int c, signed char type, int64_t bits, const char* name,
                  const char* alias) {
        auto* st = static_cast<Step*>(mc_alloc0(mem, sizeof(Step)));
        *st = Step{undo, kind, a, b, c, type, bits, copy(name), copy(alias)};
        undo = st;
    }
    void forget_user(int id, const char* name, const char* alias, bool role = false) {
        add_undo(FORGET_USER, id, role ? 1 : 0, 0, 0, 0, name, alias);
    }
    void sessions(int64_t user, const char* name, const QuotaCtl& q) {
        push_sessions = true;
        session_user = user;
        session_name = copy(name);
        session_quota = q;
    }
};

void journal_commit(void* data, bool);

// Runs before the rows are undone and must not read them: it acts on memory only, and
// entries it removes load again from the restored rows on their next use. Running it
// twice (a failed command, then its transaction's rollback) changes nothing more.
void journal_undo(void* data, bool) {
    auto* j = static_cast<AuthJournal*>(data);
    j->rolled_back = true;
    const int db = j->db;
    for (AuthJournal::Step* u = j->undo; u; u = u->next) {
        switch (u->kind) {
        case AuthJournal::FORGET_USER: cache_del_user(db, u->name, u->alias, true); break;
        case AuthJournal::RESTORE_ROLE:
            cache_add_user(db, u->name, nullptr, u->a, 0, nullptr, 0, nullptr, nullptr, true);
            break;
        case AuthJournal::JOIN: cache_join_role(db, u->a, u->b); break;
        case AuthJournal::DISJOIN: cache_disjoin_role(db, u->a, u->b); break;
        case AuthJournal::FORGET_SCHEMA: cache_del_schema(db, u->c); break;
        }
    }
}

AuthJournal* new_journal(int db) {
    Thd* thd = _curr_thd;
    if (!thd || !thd->trans) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    // The notice queue's commit hook is older, so it runs after this journal's (newest
    // first) and sends what the journal's commit adds.
    void* notices = open_auth_notices();
    MemCtx* mem = &thd->trans->mem;
    auto* j = static_cast<AuthJournal*>(mc_alloc0(mem, sizeof(AuthJournal)));
    j->mem = mem;
    j->db = db;
    j->notices = notices;
    on_cmd_err(journal_undo, j);
    on_trans_abort(journal_undo, j);
    on_trans_commit(journal_commit, j);
    return j;
}

// ---------------------------------------------------------------- rows

OMVar* text_key(OMVar& k, const char* s) {
    var_set_bytes(&k, s ? s : "", uint32_t(s ? strlen(s) : 0));
    return &k;
}

// The SYS_USERS rows of one name (or alias), every kind.
struct UserRows {
    OMVar key{};
    CScan scan;
    UserRows(int db, const char* col, const char* name, bool for_update)
        : scan(db, sys_tables[SYSTAB_USERS], col, text_key(key, name), for_update) {}
    ~UserRows() { var_clear(&key); }
    // Positions on the first row whose IS_ROLE is is_role (-1: any kind); false when none.
    bool first(int is_role) {
        if (!scan.begin()) return false;
        while (scan.next())
            if (is_role < 0 || get_field_bool(&scan, "IS_ROLE") == (is_role == 1)) return true;
        return false;
    }
};

bool name_row_exists(int db, const char* col, const char* name, int is_role) {
    UserRows r(db, col, name, false);
    return r.first(is_role);
}

// A USER_NAME or an ALIAS already holds the name.
bool name_taken(int db, const char* name) {
    return name_row_exists(db, "USER_NAME", name, -1) || name_row_exists(db, "ALIAS", name, -1);
}

bool schema_named(int db, const char* name) { return load_schema(db, name, 0); }

void check_name_length(const char* name) {
    if (!name || !*name || strlen(name) >= size_t(NAME_ROOM)) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, name ? name : "");
}

void insert_member_row(int db, int role, int member) {
    Table* t = sys_tables[SYSTAB_ROLE_MEMBERS];
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "ROLE_ID", role);
    set_field_i4(r, t, "USER_ID", member);
    insert_table_row(t, r, 0);
}

// The membership row (role, member), positioned for delete; false when there is none.
bool find_member_row(CScan& s, int role) {
    if (!s.begin()) return false;
    while (s.next())
        if (get_field_i4(&s, "ROLE_ID") == role) return true;
    return false;
}

bool is_member_row(int db, int role, int member) {
    OMVar k = cata_i4_key(member);
    CScan s(db, sys_tables[SYSTAB_ROLE_MEMBERS], "USER_ID", &k, false);
    return find_member_row(s, role);
}

// ---------------------------------------------------------------- commit

bool id_has_row(int db, int id) {
    OMVar k = cata_i4_key(id);
    CScan s(db, sys_tables[SYSTAB_USERS], "USER_ID", &k, false);
    return s.begin() && s.next();
}

// The cached entry of one login name made as its rows stand: a role's entry, or a user's
// loaded again (a user that may not log in, or a name no row holds, stays out).
void rederive_name(int db, int id, const char* name) {
    UserRows role(db, "USER_NAME", name, false);
    if (role.first(1) && get_field_i4(&role.scan, "USER_ID") == id) {
        cache_add_user(db, name, nullptr, id, 0, nullptr, 0, nullptr, nullptr, true);
        return;
    }
    cache_del_user(db, name, nullptr, false);
    try {
        (void)load_user_info(db, name, nullptr, nullptr, nullptr);
    } catch (const OMEx&) {
        // left out of the cache, it loads at its next use
        clear_error_slot();
        cache_del_user(db, name, nullptr, false);
    }
}

QuotaCtl cache_quota(const QuotaCtl* q);

void journal_commit(void* data, bool) {
    auto* j = static_cast<AuthJournal*>(data);
    const int db = j->db;
    const bool tell = !j->rolled_back;  // a failed command told nobody anything
    for (AuthJournal::Step* u = j->undo; u; u = u->next) {
        switch (u->kind) {
        case AuthJournal::FORGET_USER:
            if (!id_has_row(db, u->a)) {
                // dropped, or its creation rolled back to a savepoint: gone with its links;
                // the other nodes were told of a new role (users load on demand there)
                cache_del_user(db, u->name, u->alias, true);
                if (tell && !j->forget_at_commit && u->b == 1) auth_notify_into(j->notices, 3, db, u->a, 0, 0, u->name);
            } else {
                // Users the other nodes were told to forget load there again from the rows.
                for (const char* n : {u->name, u->alias})
                    if (n) rederive_name(db, u->a, n);
            }
            break;
        case AuthJournal::RESTORE_ROLE:
            // the role's drop rolled back to a savepoint: the role stands again
            if (id_has_row(db, u->a)) {
                cache_add_user(db, u->name, nullptr, u->a, 0, nullptr, 0, nullptr, nullptr, true);
                if (tell) auth_notify_into(j->notices, 1, db, u->a, u->a, 0, u->name);
            }
            break;
        case AuthJournal::JOIN:  // a membership it removed
            if (is_member_row(db, u->b, u->a)) {
                cache_join_role(db, u->a, u->b);
                if (tell) auth_notify_into(j->notices, 2, db, u->a, u->b, 0, nullptr);
            }
            break;
        case AuthJournal::DISJOIN:  // a membership it made
            if (!is_member_row(db, u->b, u->a)) {
                cache_disjoin_role(db, u->a, u->b);
                if (tell) auth_notify_into(j->notices, 4, db, u->a, u->b, 0, nullptr);
            }
            break;
        case AuthJournal::FORGET_SCHEMA: cache_del_schema(db, u->c); break;
        }
    }
    if (j->rolled_back || !j->push_sessions) return;
    // The sessions get the name and quota the row commits with, unless the change was
    // rolled back to a savepoint.
    OMVar k = cata_i4_key(int(j->session_user));
    CScan s(db, sys_tables[SYSTAB_USERS], "USER_ID", &k, false);
    if (!s.begin() || !s.next()) return;
    const char* stored = get_field_str(&s, "USER_NAME");
    QuotaCtl limits{};
    for (int w = 0; w < 14; w++) limits.word[w] = w < 7 ? -1 : 0;
    limits.word[QUOTA_TEMP_SPACE] = get_field_i4(&s, "TEMP_SPACE_QUOTA");
    limits.word[QUOTA_CURSOR] = get_field_i4(&s, "CURSOR_QUOTA");
    limits.word[QUOTA_IO] = get_field_i4(&s, "IO_QUOTA");
    limits.word[QUOTA_SESSION] = get_field_i4(&s, "SESSION_QUOTA");
    const QuotaCtl q = cache_quota(&limits);
    if (stored && strcasecmp(stored, j->session_name) == 0)
        auth_session_ops->alter_user_dbc(db, j->session_user, stored, q.word);
}

// A membership made: the row, the cache at once, the notice at commit.
void add_member(AuthJournal* j, int db, int role, int member, bool notify) {
    insert_member_row(db, role, member);
    cache_join_role(db, member, role);
    j->add_undo(AuthJournal::DISJOIN, member, role, 0, 0, 0, nullptr, nullptr);
    if (notify) auth_notify(2, db, member, role, 0, 0, nullptr);
}

// ---------------------------------------------------------------- texts and addresses

// An allowed-address text must fit the four ranges a user keeps and name real addresses:
// an address that does not parse would be kept as 255.255.255.255 and a fifth range
// dropped, so the user would be admitted from elsewhere than the text says.
void check_trust_ip(const char* text) {
    if (!check_ip_areas(text)) om_raise2(ERR_LVL_ERROR, ERR_BAD_TRUST_IP);
}

void parse_ranges(uint32_t ranges[2 * AUTH_RANGES], const char* text) {
    memset(ranges, 0, sizeof(uint32_t) * 2 * AUTH_RANGES);
    if (!text) return;
    std::string copy(text);  // parse_ip_areas cuts and restores its text
    parse_ip_areas(ranges, copy.data());
}

// Checks and digests a password: the rule when asked (156), then the length (1290).
void digest_password(const char* password, bool check_rule, uint8_t out[AUTH_DIGEST_LEN]) {
    if (check_rule && !check_pass_complexity(password)) om_raise2(ERR_LVL_ERROR, ERR_PASS_SAMPLE);
    size_t n = strlen(password);
    if (n > size_t(MAX_PASS_LEN)) om_raise(ERR_LVL_ERROR, ERR_PASS_LENGTH_EXCEED, MAX_PASS_LEN);
    str_md5(password, int(n), out);
}

// Change capture of a user or role statement, when the database is registered for it.
// Users and roles belong to no schema, so the item carries none (the user's id is no
// schema id: it would name whatever schema has that number).
void send_modify(int kind, int db, int obj_type, int id) {
    DBInfo d{};
    if (!get_db_info(db, d) || !d.reg_modify) return;
    table_chg_ops->modi_send_ddl(kind, db, 0, obj_type, id, stmt_capture_text(curr_mem()));
}

// The quota block a user is cached with: the statement's words, -1 for the limits it
// left open, 0 for the counters; a negative session quota becomes session_per_user.
QuotaCtl cache_quota(const QuotaCtl* q) {
    QuotaCtl c{};
    for (int i = 0; i < 14; i++) c.word[i] = q ? q->word[i] : (i < 7 ? -1 : 0);
    for (int i = 0; i < 7; i++)
        if (c.word[i] == -2) c.word[i] = -1;
    for (int i = 7; i < 14; i++) c.word[i] = 0;
    if (c.word[QUOTA_SESSION] < 0) c.word[QUOTA_SESSION] = g_session_per_user;
    return c;
}

int cached_priority(int p) { return p >= 1 && p <= 3 ? p : 2; }

// Positive user id of a member name, else 158.
int member_id(int db, const char* name) {
    int id = name ? get_user_id(db, name) : 0;
    if (id <= 0) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, name ? name : "");
    return id;
}

// A new SYS_USERS row with the columns every account has; IS_SYS when the internal user
// makes it.
Record* new_account_row(int db, int id, const char* name, bool is_role) {
    Table* t = sys_tables[SYSTAB_USERS];
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "USER_ID", id);
    set_field_str(r, t, "USER_NAME", name);
    set_field_bool(r, t, "IS_ROLE", is_role);
    Thd* thd = _curr_thd;
    set_field_bool(r, t, "IS_SYS", thd && thd->user_id == SYS_USER_INTERNAL);
    return r;
}

// The first pass over a membership list, before any change: each name a user (158), and
// a member of the role already (164 when adding) or not yet (163 when removing).
std::vector<int> member_ids(int db, int role_id, const char* role, List* members, bool removing) {
    std::vector<int> ids;
    foreach (c, members) {
        const char* m = static_cast<const char*>(lfirst(c));
        const int id = member_id(db, m);
        const bool member = is_member_row(db, role_id, id);
        if (member && !removing) om_raise(ERR_LVL_ERROR, ERR_IS_MEMBER, m, role);
        if (!member && removing) om_raise(ERR_LVL_ERROR, ERR_NO_MEMBER, m, role);
        ids.push_back(id);
    }
    return ids;
}

// The SYS_USERS row of a role by name, positioned; its id, or 0 when there is none.
int role_row_id(int db, const char* name) {
    UserRows r(db, "USER_NAME", name, false);
    return r.first(1) ? get_field_i4(&r.scan, "USER_ID") : 0;
}

}  // namespace

void take_login_locks(int db, const char* name, const char* alias) {
    for (const char* n : {name, alias})
        if (n && *n && glock(login_lock_id(db, n), LOCK_X, -1) == 0) om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
}

UserRowInfo read_user_row(int db, const char* name) {
    UserRowInfo u;
    UserRows r(db, "USER_NAME", name, false);
    if (!r.first(0)) return u;
    u.id = get_field_i4(&r.scan, "USER_ID");
    u.name = get_field_str(&r.scan, "USER_NAME");
    u.alias = get_field_str(&r.scan, "ALIAS");
    if (u.alias && !*u.alias) u.alias = nullptr;
    return u;
}

void journal_forget_user(int db, int id, const char* name, const char* alias) {
    cache_del_user(db, name, alias, true);
    AuthJournal* j = new_journal(db);
    j->forget_user(id, name, alias);
    j->forget_at_commit = true;
}

const AuthSessionOps auth_session_ops_default = {no_sessions, no_session_labels};
const AuthSessionOps* auth_session_ops = &auth_session_ops_default;

// ---------------------------------------------------------------- users

int sys_create_user(int db, const char* name, const char* alias, const char* password, int priority, bool check_rule,
                    List* roles, bool password_is_digest, int64_t start_time, int64_t until_time, bool locked,
                    bool expired, char* trust_ip, QuotaCtl* quota, int encryptor_id) {
    check_name_length(name);
    if (alias && !*alias) alias = nullptr;
    if (alias) check_name_length(alias);
    check_trust_ip(trust_ip);
    take_login_locks(db, name, alias);

    uint8_t digest[AUTH_DIGEST_LEN];
    const bool has_password = password != nullptr && (password_is_digest || *password);
    if (has_password) {
        if (password_is_digest) memcpy(digest, password, AUTH_DIGEST_LEN);
        else digest_password(password, check_rule, digest);
    }

    if (schema_named(db, name)) om_raise(ERR_LVL_ERROR, ERR_UNAME_EQU_SCHEMA, name);
    if (name_taken(db, name)) om_raise(ERR_LVL_ERROR, ERR_USER_EXIST, name);
    if (alias) {
        if (schema_named(db, alias)) om_raise(ERR_LVL_ERROR, ERR_UNAME_EQU_SCHEMA, alias);
        if (name_taken(db, alias)) om_raise(ERR_LVL_ERROR, ERR_USER_EXIST, name);
    }
    std::vector<int> role_ids;
    foreach (c, roles) {
        const char* role = static_cast<const char*>(lfirst(c));
        int id = role ? role_row_id(db, role) : 0;
        if (id == 0) om_raise(ERR_LVL_ERROR, ERR_ROLE_NO_EXIST, role ? role : "");
        role_ids.push_back(id);
    }

    const int64_t now = get_sys_time();
    if (start_time == 0) start_time = now;
    if (until_time == 0) until_time = start_time + TEN_YEARS_US;
    if (priority > 3 || priority == 0) priority = 3;
    const QuotaCtl q = cache_quota(quota);
    auto quota_word = [&](int w) { return quota ? quota->word[w] : -1; };

    const int id = alloc_uid(db);
    Table* t = sys_tables[SYSTAB_USERS];
    Record* r = new_account_row(db, id, name, false);
    if (alias) set_field_str(r, t, "ALIAS", alias);
    set_field_data(r, t, "PASSWORD", digest, has_password ? AUTH_DIGEST_LEN : 0);
    set_field_i8(r, t, "START_TIME", start_time);
    set_field_i8(r, t, "UNTIL_TIME", until_time);
    set_field_bool(r, t, "LOCKED", locked);
    set_field_bool(r, t, "EXPIRED", expired);
    if (trust_ip) set_field_str(r, t, "TRUST_IP", trust_ip);
    set_field_i4(r, t, "PRIORITY", priority);
    set_field_i4(r, t, "TEMP_SPACE_QUOTA", quota_word(QUOTA_TEMP_SPACE));
    set_field_i4(r, t, "CURSOR_QUOTA", quota_word(QUOTA_CURSOR));
    set_field_i4(r, t, "IO_QUOTA", quota_word(QUOTA_IO));
    set_field_i4(r, t, "SESSION_QUOTA", quota_word(QUOTA_SESSION));
    set_field_i8(r, t, "CREATE_TIME", now);
    set_field_i8(r, t, "LAST_MODI_TIME", now);
    set_field_i4(r, t, "ENCRY_ID", encryptor_id);
    insert_table_row(t, r, 0);

    AuthJournal* j = new_journal(db);
    j->forget_user(id, name, alias);
    // A login that found no user of these names is forgotten, here and (at commit) on the
    // other nodes, which load users on demand.
    cache_forget_refused(db, name);
    if (alias) cache_forget_refused(db, alias);
    auth_notify(7, db, id, 0, 0, 0, name);
    if (alias) auth_notify(7, db, id, 0, 0, 0, alias);
    // Only a user that may log in now is cached; any other loads (and is refused) at
    // its first login.
    if (has_password && now >= start_time && now <= until_time && !locked && !expired) {
        uint32_t ranges[2 * AUTH_RANGES];
        parse_ranges(ranges, trust_ip);
        cache_add_user(db, name, alias, id, priority, digest, until_time, ranges, &q, false);
    }
    for (int role : role_ids) add_member(j, db, role, id, false);
    send_modify(MODI_KIND_CREATE, db, OBJ_TYPE_USER, id);
    return id;
}

int sys_alter_user(int db, const char* name, const char* new_name, const char* new_alias, const char* new_password,
                   int64_t start_time, int64_t until_time, int priority, int lock, bool expire, char* trust_ip,
                   QuotaCtl* quota) {
    if (new_name && !*new_name) new_name = nullptr;
    if (new_alias && !*new_alias) new_alias = nullptr;
    if (new_password && !*new_password) new_password = nullptr;
    if (!name) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, "");
    if (new_name) check_name_length(new_name);
    if (new_alias) check_name_length(new_alias);
    check_trust_ip(trust_ip);
    take_login_locks(db, name, new_alias);
    if (new_name) take_login_locks(db, new_name);

    uint8_t digest[AUTH_DIGEST_LEN];
    if (new_password) digest_password(new_password, true, digest);
    if (new_name) {
        if (schema_named(db, new_name)) om_raise(ERR_LVL_ERROR, ERR_UNAME_EQU_SCHEMA, new_name);
        if (name_taken(db, new_name)) om_raise(ERR_LVL_ERROR, ERR_USER_EXIST, new_name);
    }
    // An alias is a second login name: the rule of a new user's alias holds for it too.
    if (new_alias && schema_named(db, new_alias)) om_raise(ERR_LVL_ERROR, ERR_UNAME_EQU_SCHEMA, new_alias);

    UserRows row(db, "USER_NAME", name, true);
    if (!row.first(0)) om_raise(ERR_LVL_ERROR, ERR_USER_NO_EXIST, name);
    CScan& s = row.scan;
    const int id = get_field_i4(&s, "USER_ID");
    if (new_alias) {
        UserRows other(db, "USER_NAME", new_alias, false);
        UserRows other_alias(db, "ALIAS", new_alias, false);
        bool clash = other.first(-1) && get_field_i4(&other.scan, "USER_ID") != id;
        clash = clash || (other_alias.first(-1) && get_field_i4(&other_alias.scan, "USER_ID") != id);
        if (clash) om_raise(ERR_LVL_ERROR, ERR_USER_EXIST, new_alias);
    }
    if (id < BUILTIN_USER_LIMIT && (new_name || expire || lock > 0 || start_time || until_time))
        om_raise2(ERR_LVL_ERROR, ERR_BUILTIN_USER_FIXED);

    char* old_alias = get_field_str(&s, "ALIAS");
    if (old_alias && !*old_alias) old_alias = nullptr;
    // A login under the alias the user has now must not see the change before it commits.
    take_login_locks(db, old_alias);
    const uint8_t* stored = get_field_bin(&s, "PASSWORD");
    const int stored_len = stored ? get_field_len(&s, "PASSWORD") : 0;
    if (new_password && stored_len == AUTH_DIGEST_LEN && memcmp(stored, digest, AUTH_DIGEST_LEN) == 0)
        om_raise2(ERR_LVL_ERROR, ERR_SAME_PASS);

    // The row after the change.
    const int64_t now = get_sys_time();
    const int64_t start = start_time ? start_time : get_field_i8(&s, "START_TIME");
    const int64_t until = until_time ? until_time : get_field_i8(&s, "UNTIL_TIME");
    const bool locked = lock > 0 ? true : lock < 0 ? false : get_field_bool(&s, "LOCKED");
    const bool expired = expire ? true : new_password ? false : get_field_bool(&s, "EXPIRED");
    const int prio = priority > 3 ? 3 : priority >= 1 ? priority : get_field_i4(&s, "PRIORITY");
    const bool has_password = new_password || stored_len == AUTH_DIGEST_LEN;
    if (!new_password && has_password) memcpy(digest, stored, AUTH_DIGEST_LEN);
    char* old_trust = get_field_str(&s, "TRUST_IP");
    const char* trust = trust_ip ? trust_ip : old_trust;
    static const char* const QUOTA_COLS[14] = {nullptr, "TEMP_SPACE_QUOTA", nullptr, "CURSOR_QUOTA", "IO_QUOTA",
                                               nullptr, "SESSION_QUOTA"};
    QuotaCtl limits{};
    bool quota_changed = false;
    for (int w = 0; w < 14; w++) {
        if (w < 7 && QUOTA_COLS[w]) {
            bool given = quota && quota->word[w] != -2;
            limits.word[w] = given ? quota->word[w] : get_field_i4(&s, QUOTA_COLS[w]);
            quota_changed = quota_changed || given;
        } else {
            limits.word[w] = w < 7 ? -1 : 0;
        }
    }

    Table* t = sys_tables[SYSTAB_USERS];
    Record* r = new_sys_record(t);
    init_record(r, &s);
    if (new_name) set_field_str(r, t, "USER_NAME", new_name);
    if (new_alias) set_field_str(r, t, "ALIAS", new_alias);
    if (new_password) set_field_data(r, t, "PASSWORD", digest, AUTH_DIGEST_LEN);
    if (start_time) set_field_i8(r, t, "START_TIME", start_time);
    if (until_time) set_field_i8(r, t, "UNTIL_TIME", until_time);
    if (lock != 0) set_field_bool(r, t, "LOCKED", lock > 0);
    set_field_bool(r, t, "EXPIRED", expired);
    if (trust_ip) set_field_str(r, t, "TRUST_IP", trust_ip);
    if (priority >= 1) set_field_i4(r, t, "PRIORITY", prio);
    for (int w = 0; w < 7; w++)
        if (QUOTA_COLS[w] && quota && quota->word[w] != -2) set_field_i4(r, t, QUOTA_COLS[w], quota->word[w]);
    set_field_i8(r, t, "LAST_MODI_TIME", now);
    s.update(r);

    AuthJournal* j = new_journal(db);
    // A rollback forgets every name the user had or got; they load again from the rows.
    j->forget_user(id, name, old_alias);
    if (new_name || new_alias) j->forget_user(id, new_name ? new_name : name, new_alias);

    const bool may_log_in = has_password && !locked && !expired && now >= start && now <= until;
    QuotaCtl q = cache_quota(&limits);
    uint32_t ranges[2 * AUTH_RANGES];
    parse_ranges(ranges, trust);
    if (new_name || new_alias) {
        cache_del_user(db, name, old_alias, false);
        // A user that may not log in stays out of the cache under any name: an entry is
        // all a login checks.
        if (may_log_in) {
            if (new_name) cache_add_user(db, new_name, nullptr, id, cached_priority(prio), digest, until, ranges, &q, false);
            if (new_alias) cache_add_user(db, new_alias, nullptr, id, cached_priority(prio), digest, until, ranges, &q, false);
        } else {
            cache_del_user(db, new_name ? new_name : name, new_alias, true);
        }
        if (new_name) {
            const int schema = get_schema_id(db, name);
            if (schema > 0 && get_schema_owner(db, schema) == id) {
                alter_schema_name(db, schema, new_name);
                cache_del_schema(db, name);
                j->add_undo(AuthJournal::FORGET_SCHEMA, 0, 0, schema, 0, 0, nullptr, nullptr);
            }
            j->sessions(id, new_name, q);
        }
    } else if (!may_log_in) {
        cache_del_user(db, name, old_alias, true);
    } else {
        // A cached entry keeps its quota block (and so its count of open sessions) unless
        // the statement set a quota; an entry made now takes the row's.
        const bool cached = cache_check_login(db, name, digest, 0, nullptr, nullptr) != -1;
        cache_add_user(db, name, old_alias, id, cached_priority(prio), digest, until, ranges,
                       cached && !quota_changed ? nullptr : &q, false);
        if (!cached) {
            load_user_role_infos(db, id);
            load_user_acls(db, id);
        }
        if (quota_changed) j->sessions(id, name, q);
    }
    // The other nodes drop what they cached of the old names and load the user again.
    auth_notify(7, db, id, 0, 0, 0, name);
    if (old_alias && strcasecmp(old_alias, name) != 0) auth_notify(7, db, id, 0, 0, 0, old_alias);
    // and forget a login they found refused under the new ones
    if (new_name) auth_notify(7, db, id, 0, 0, 0, new_name);
    if (new_alias) auth_notify(7, db, id, 0, 0, 0, new_alias);
    return id;
}

// ---------------------------------------------------------------- roles

void sys_cre_role(int db, const char* name, List* members) {
    check_name_length(name);
    if (role_row_id(db, name)) om_raise(ERR_LVL_ERROR, ERR_ROLE_EXIST, name);
    if (get_user_id(db, name) != 0) om_raise(ERR_LVL_ERROR, ERR_USER_EXIST, name);
    std::vector<int> ids;
    foreach (c, members) ids.push_back(member_id(db, static_cast<const char*>(lfirst(c))));

    const int id = alloc_uid(db);
    insert_table_row(sys_tables[SYSTAB_USERS], new_account_row(db, id, name, true), 0);

    AuthJournal* j = new_journal(db);
    j->forget_user(id, name, nullptr, true);
    cache_add_user(db, name, nullptr, id, 0, nullptr, 0, nullptr, nullptr, true);
    auth_notify(1, db, id, id, 0, 0, name);
    for (int member : ids)
        if (!is_role_member(db, id, member)) add_member(j, db, id, member, true);
    send_modify(MODI_KIND_CREATE, db, OBJ_TYPE_ROLE, id);
}

void sys_drop_role(int db, const char* name) {
    UserRows row(db, "USER_NAME", name, true);
    if (!name || !row.first(1)) om_raise(ERR_LVL_ERROR, ERR_ROLE_NO_EXIST, name ? name : "");
    const int id = get_field_i4(&row.scan, "USER_ID");
    if (id < BUILTIN_ROLE_LIMIT && strcasecmp(name, "PUBLIC") != 0) om_raise(ERR_LVL_ERROR, ERR_DROP_SYS_ROLE, name);
    char* stored_name = get_field_str(&row.scan, "USER_NAME");
    const char* role_name = stored_name ? stored_name : name;
    del_user_audits(db, id);
    row.scan.remove();

    AuthJournal* j = new_journal(db);
    cache_del_user(db, role_name, nullptr, true);
    j->add_undo(AuthJournal::RESTORE_ROLE, id, 0, 0, 0, 0, role_name, nullptr);
    auth_notify(3, db, id, 0, 0, 0, role_name);

    // Its grants go with it, from the cache too: PUBLIC's entries are consulted by id for
    // everyone, so they would keep granting after its rows were gone.
    remove_grantee_acls(db, id);
    {
        OMVar k = cata_i4_key(id);
        CScan s(db, sys_tables[SYSTAB_ROLE_MEMBERS], "ROLE_ID", &k, true);
        if (s.begin())
            while (s.next()) {
                const int member = get_field_i4(&s, "USER_ID");
                cache_disjoin_role(db, member, id);
                s.remove();
                j->add_undo(AuthJournal::JOIN, member, id, 0, 0, 0, nullptr, nullptr);
                auth_notify(4, db, member, id, 0, 0, nullptr);
            }
    }
    send_modify(MODI_KIND_DROP, db, OBJ_TYPE_ROLE, id);
}

void sys_add_user_to_role(int db, const char* role, List* members) {
    const int role_id = role ? get_role_id(db, role) : 0;
    if (role_id == 0) om_raise(ERR_LVL_ERROR, ERR_ROLE_NO_EXIST, role ? role : "");
    const std::vector<int> ids = member_ids(db, role_id, role, members, false);
    AuthJournal* j = new_journal(db);
    std::vector<int> done;
    for (int id : ids) {
        if (cache_check_circle(db, role_id, id)) om_raise2(ERR_LVL_ERROR, ERR_ROLE_REL_CYCLE);
        // The same user twice in one list is one membership.
        if (std::find(done.begin(), done.end(), id) != done.end()) continue;
        add_member(j, db, role_id, id, true);
        done.push_back(id);
    }
}

void sys_drop_user_from_role(int db, const char* role, List* members) {
    const int role_id = role ? role_row_id(db, role) : 0;
    if (role_id == 0) om_raise(ERR_LVL_ERROR, ERR_ROLE_NO_EXIST, role ? role : "");
    const std::vector<int> ids = member_ids(db, role_id, role, members, true);
    AuthJournal* j = new_journal(db);
    for (int id : ids) {
        OMVar k = cata_i4_key(id);
        CScan s(db, sys_tables[SYSTAB_ROLE_MEMBERS], "USER_ID", &k, true);
        if (!find_member_row(s, role_id)) continue;  // named twice in the list
        s.remove();
        cache_disjoin_role(db, id, role_id);
        j->add_undo(AuthJournal::JOIN, id, role_id, 0, 0, 0, nullptr, nullptr);
        auth_notify(4, db, id, role_id, 0, 0, nullptr);
    }
}

// ---------------------------------------------------------------- a database's accounts

namespace {

struct BuiltinUser {
    const char* name;
    const char* const* password;  // the setting holding its initial password
    int priority;
};
const BuiltinUser BUILTIN_USERS[] = {
    {"SYSDBA", &g_sysdba_init_pass, 1},
    {"SYSSSO", &g_syssso_init_pass, 1},
    {"SYSAUDITOR", &g_sysauditor_init_pass, 1},
    {"GUEST", &g_guest_init_pass, 3},
};
struct BuiltinRole {
    const char* name;
    int64_t bits;                 // database-level grant, 0 for none
    const char* members[3];       // built-in users, null-terminated
};
const BuiltinRole BUILTIN_ROLES[] = {
    {"DB_ADMIN", AUTH_BITS_DBA, {"SYSDBA"}},
    {"DB_POLICY_ADMIN", AUTH_BIT_POLICY_ADMIN | AUTH_BIT_POLICY_OPER, {"SYSSSO"}},
    {"DB_POLICY_OPER", AUTH_BIT_POLICY_OPER, {}},
    {"DB_AUDIT_ADMIN", AUTH_BIT_AUDIT_ADMIN | AUTH_BIT_AUDIT_OPER, {"SYSSSO", "SYSAUDITOR"}},
    {"DB_AUDIT_OPER", AUTH_BIT_AUDIT_OPER, {}},
    {"PUBLIC", 0, {"GUEST"}},
};

// MAX_USER_ID raised to at least floor: created users never take a built-in id.
void raise_user_counter(int db, int32_t floor) {
    OMVar k = cata_i4_key(db);
    Table* t = sys_tables[SYSTAB_DATABASES];
    CScan s(0, t, "DB_ID", &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        if (get_field_bool(&s, "DROPED") || get_field_i4(&s, "MAX_USER_ID") >= floor) continue;
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "MAX_USER_ID", floor);
        s.update(r);
    }
}

void delete_all(int db, int pos) {
    CScan s(db, sys_tables[pos], nullptr, nullptr, true);
    if (s.begin())
        while (s.next()) s.remove();
}

}  // namespace

std::string builtin_users_with_initial_password(int db) {
    std::string names;
    if (db <= 0 || !sys_tables[SYSTAB_USERS]) return names;
    for (const BuiltinUser& u : BUILTIN_USERS) {
        const char* initial = *u.password;
        if (!initial || !*initial) continue;
        uint8_t digest[AUTH_DIGEST_LEN];
        str_md5(initial, int(strlen(initial)), digest);
        OMVar k{};
        var_set_bytes(&k, u.name, uint32_t(strlen(u.name)));
        CScan s(db, sys_tables[SYSTAB_USERS], "USER_NAME", &k, false);
        var_clear(&k);
        bool same = false;
        if (s.begin() && s.next() && !cata_test_null(&s, "PASSWORD") && get_field_len(&s, "PASSWORD") == AUTH_DIGEST_LEN)
            same = memcmp(get_field_bin(&s, "PASSWORD"), digest, AUTH_DIGEST_LEN) == 0;
        explicit_bzero(digest, sizeof digest);
        if (!same) continue;
        if (!names.empty()) names += ", ";
        names += u.name;
    }
    return names;
}

void init_sys_auths(int db, const char* sysdba_alias) {
    NamingScope as_internal(db, 1, SYS_USER_INTERNAL, db_charset_or_default(db));
    int user_ids[4];
    for (int i = 0; i < 4; i++) {
        const BuiltinUser& u = BUILTIN_USERS[i];
        const char* alias = i == 0 && sysdba_alias ? sysdba_alias : u.name;
        QuotaCtl quota{};
        for (int w = 0; w < 14; w++) quota.word[w] = w < 7 ? -1 : 0;
        // The operator's initial passwords are not held to the password rule.
        user_ids[i] = sys_create_user(db, u.name, alias, *u.password, u.priority, false, nullptr, false, 0, 0, false,
                                      false, nullptr, &quota, 0);
        create_schema(db, u.name, user_ids[i], true, true, nullptr);
    }
    AuthJournal* j = new_journal(db);
    for (const BuiltinRole& r : BUILTIN_ROLES) {
        sys_cre_role(db, r.name, nullptr);
        if (r.bits) sys_grant(db, SYS_USER_INTERNAL, SYS_USER_INTERNAL, r.name, 0, 0, r.bits, false);
    }
    load_all_role_info(db);
    for (const BuiltinRole& r : BUILTIN_ROLES) {
        const int role = get_role_id(db, r.name);
        for (const char* m : r.members) {
            if (!m) break;
            for (int i = 0; i < 4; i++)
                if (strcmp(BUILTIN_USERS[i].name, m) == 0) add_member(j, db, role, user_ids[i], true);
        }
    }
    raise_user_counter(db, FIRST_CREATED_USER);
    if (g_security_level > 0) {
        init_syssso_audit_result(db);
        init_sysauditor_audit_result(db);
    }
}

void drop_all_auths(int db) {
    delete_all(db, SYSTAB_USERS);
    delete_all(db, SYSTAB_ACLS);
    delete_all(db, SYSTAB_ROLE_MEMBERS);
}
