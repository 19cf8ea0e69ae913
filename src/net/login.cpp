// login.cpp: the pre-login step, the login text, the user check, the RSA key exchange,
// the connection's stream cipher and the SYS_FORBIDDEN_IPS rows of failed logins.
// The login buffer holds the password: every path out of the pre-login step wipes it,
// and no trace line carries it (DESIGN-login.md "Login").
#include "net/login.h"

#include <arpa/inet.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include "catalog/audit/audit.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/login_fails.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/session_info.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "crypto/mp_arith.h"
#include "crypto/rsa_keys.h"
#include "crypto/turing.h"
#include "core/base/cluster_facts.h"
#include "net/net_front_int.h"
#include "net/params.h"
#include "net/sess_params.h"
#include "net/session_mgr.h"
#include "net/session_views.h"
#include "txn/trans.h"
#include "net/trust.h"
#include "storage/block/row.h"
#include "types/rows/sysview_row.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/seams/catalog_lookups.h"
#include "types/datetime/date_types.h"

namespace {

// ---- login text ----
const char* const SKIPPED_NAMES[] = {"DRIVER_VERSION", "FILTER_POLICY", "TRANS_READONLY",
                                     "DEBUG_PIPE",     "CURSORS",       "SESSION_CMDSTR"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void upper_ascii(char* s) {
    for (; s && *s; s++)
        if (*s >= 'a' && *s <= 'z') *s = char(*s - 'a' + 'A');
}

bool eq(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool on_value(const char* v) { return eq(v, "TRUE") || eq(v, "ON"); }

// Decimal after optional blanks and an optional '-'; stops at the first other character.
int parse_int(const char* v) {
    while (is_blank(*v)) v++;
    bool neg = *v == '-';
    if (neg) v++;
    long long n = 0;
    for (; *v >= '0' && *v <= '9'; v++)
        if (n < 1000000000000LL) n = n * 10 + (*v - '0');
    if (neg) n = -n;
    if (n > INT32_MAX) n = INT32_MAX;
    if (n < INT32_MIN) n = INT32_MIN;
    return int(n);
}

int compat_of(const char* v) {
    if (!v) return 0;
    if (eq(v, "ORACLE")) return 1;
    if (eq(v, "MYSQL")) return 2;
    if (eq(v, "POSTGRESQL")) return 3;
    return 0;
}

void set_defaults(SessionParam* p) {
    memset(p, 0, sizeof *p);
    p->version = 100;
    p->auto_commit = g_auto_commit;
    p->strict_commit = g_strict_commit;
    p->empty_str_as_null = g_empty_str_as_null;
    p->compat_mode = compat_of(g_def_compatible_mode);
    p->is_valid = 1;
    p->opti_mode = g_def_opti_mode;
}

// Cuts text into words in place; returns their count (at most cap).
int cut_words(char* text, int len, char** words, int cap) {
    int n = 0, i = 0;
    while (i < len && text[i] != 0) {
        if (is_blank(text[i]) || text[i] == '=') {
            text[i++] = 0;
            continue;
        }
        char* start;
        if (text[i] == '\'') {
            text[i++] = 0;
            start = text + i;
            while (i < len && text[i] != 0 && text[i] != '\'') i++;
            if (i < len && text[i] == '\'') text[i++] = 0;
        } else {
            start = text + i;
            while (i < len && text[i] != 0 && !is_blank(text[i]) && text[i] != '=') i++;
        }
        if (n < cap) words[n++] = start;
    }
    return n;
}

void store_value(SessionParam* p, const char* name, char* v) {
    if (eq(name, "VERSION")) p->version = parse_int(v);
    else if (eq(name, "DATABASE")) p->database = v;
    else if (eq(name, "USER") || eq(name, "SESSION_USER")) p->user = v;  // folded once it is UTF-8
    else if (eq(name, "PASSWORD")) p->password = v;
    else if (eq(name, "ENCRYPTOR")) p->encryptor = v;
    else if (eq(name, "CHAR_SET") || eq(name, "CLIENT_ENCODING")) {
        upper_ascii(v);
        p->charset = v;
    } else if (eq(name, "TIME_ZONE")) {
        upper_ascii(v);
        p->time_zone = v;
    } else if (eq(name, "ISO_LEVEL") || eq(name, "SESSION_ISO_LEVEL")) {
        upper_ascii(v);
        p->iso_level = v;
    } else if (eq(name, "LOCK_TIMEOUT")) p->lock_timeout = parse_int(v);
    else if (eq(name, "LANGUAGE")) p->language = 0;
    else if (eq(name, "AUTO_COMMIT")) p->auto_commit = on_value(v);
    else if (eq(name, "STRICT_COMMIT")) p->strict_commit = on_value(v);
    else if (eq(name, "RETURN_ROWID")) p->return_rowid = on_value(v);
    else if (eq(name, "RETURN_SCHEMA")) p->return_schema = on_value(v);
    else if (eq(name, "RETURN_CURSOR_ID")) p->return_cursor_id = on_value(v);
    else if (eq(name, "EMPTY_STR_AS_NULL")) p->empty_str_as_null = on_value(v);
    else if (eq(name, "DISABLE_BINLOG")) p->disable_binlog = on_value(v);
    else if (eq(name, "LOB_RET")) p->lob_ret = on_value(v) || eq(v, "DESCRIPTOR");
    else if (eq(name, "RESULT")) p->result_as_char = eq(v, "CHAR");
    else if (eq(name, "COMPATIBLE_MODE")) p->compat_mode = compat_of(v);
    else if (eq(name, "IDENTITY_MODE"))
        p->identity_mode = eq(v, "NULL_AS_AUTO_INCREMENT") ? 1 : eq(v, "ZERO_AS_AUTO_INCREMENT") ? 2 : 0;
    else if (eq(name, "APP_NAME")) p->app_name = v;
    else if (eq(name, "KEYWORD_FILTER")) p->keyword_filter = v;
    else if (eq(name, "SCHEMA") || eq(name, "CURRENT_SCHEMA")) p->schema = v;
    else if (eq(name, "TIME_FORMAT")) p->time_format = v;
    else if (eq(name, "OPTIMIZER_MODE")) {
        // a mode the server does not understand keeps the default rather than failing
        // the login
        try {
            p->opti_mode = parse_opti_mode(v);
        } catch (const OMEx&) {
            clear_error_slot();
        }
    }
    // the skipped names and unknown ones are passed over with their value
}

pthread_mutex_t* bucket_mutex(DBC* d) { return &net_mutex[unsigned(d->bucket) % NET_MUTEX_NUM]; }

// Unlinks the session (taking its bucket mutex unless the caller holds it).
void unlink_locked(TcpDBC* t, bool locked) {
    if (locked) {
        unlink_dbc(t);
        return;
    }
    MutexGuard guard(bucket_mutex(t));
    unlink_dbc(t);
}

// Sends 'F' and a text, flushes, and swallows any failure: the session goes anyway.
void refuse(TcpDBC* t, const char* text) {
    try {
        char f = 'F';
        dbc_send(t, &f, 1);
        dbc_send_lv(t, text, uint32_t(strlen(text)));
        t->ops->flush(t);
    } catch (const OMEx&) {
        clear_error_slot();
    }
}

uint64_t peer_of(const DBC* d) { return ntohl(d->client_ip); }

// The database named at login: its id and character set when it exists and is online;
// 0 when it is missing or offline, and also when reading it failed (read_failed set).
int find_database(const char* name, CharSet** charset, bool* read_failed) {
    *read_failed = false;
    DBInfo info{};
    bool found = false;
    try {
        found = net_catalog_ops->find_database(name, info);
    } catch (const OMEx&) {
        clear_error_slot();
        *read_failed = true;
        return 0;
    }
    if (!found || !info.online || info.db_id <= 0) return 0;
    *charset = info.charset;
    return info.db_id;
}

// The id of the schema named at login, 0 when none is named ("DEFAULT" names none), it
// does not exist or reading it failed: the session then keeps the user's own schema.
int find_login_schema(int db, const char* name) {
    if (!name || !*name || strcasecmp(name, "DEFAULT") == 0 || strlen(name) > LOGIN_NAME_MAX_BYTES) return 0;
    try {
        return net_catalog_ops->find_schema(db, name);
    } catch (const OMEx&) {
        clear_error_slot();
        return 0;
    }
}

bool registry_find_database(const char* name, DBInfo& info) { return get_db_info(name, info); }

char* registry_schema_name(int db, int schema) { return get_schema_name(db, schema); }

void apply_iso(TcpDBC* t, const char* level) {
    int iso = g_iso_level;
    if (level) {
        if (eq(level, "READ COMMITTED")) iso = 1;
        else if (eq(level, "REPEATABLE READ")) iso = 2;
        else if (eq(level, "SERIALIZABLE")) iso = 3;
        else iso = 1;
    }
    t->iso_level = iso;
    // the session's transaction control block was made with the session, at read
    // committed: the level asked at login is the one its transactions run at
    if (t->trans) {
        t->trans->iso_level = iso;
        t->trans->read_only = iso == 0 ? 1 : 0;
    }
}

void stream_xor(void* cipher, uint8_t* bytes, int n) {
    if (n > 0) turing_stream_xor(static_cast<TuringState*>(cipher), bytes, bytes, size_t(n));
}

}  // namespace

static const NetCatalogOps net_catalog_ops_default = {registry_find_database, get_schema_id, load_db_info,
                                                      registry_schema_name};
const NetCatalogOps* net_catalog_ops = &net_catalog_ops_default;

// ---------------------------------------------------------------- login text

void split_login(char* text, int len, SessionParam* p) {
    set_defaults(p);
    if (len < LOGIN_MIN_TEXT_BYTES) return;
    char* words[LOGIN_BUF_BYTES / 2 + 1];
    int n = cut_words(text, len, words, int(sizeof words / sizeof words[0]));
    if (n == 0 || !(eq(words[0], "LOGIN") || eq(words[0], "HELLO"))) return;
    for (int i = 1; i + 1 < n; i += 2) {
        bool skipped = false;
        for (const char* s : SKIPPED_NAMES) skipped = skipped || eq(words[i], s);
        if (!skipped) store_value(p, words[i], words[i + 1]);
    }
    const char* cs = p->charset ? p->charset : g_client_encoding;
    CharSet* from = cs ? load_charset(cs) : nullptr;
    if (!from) {
        memset(p, 0, sizeof *p);  // the login then fails at the user test
        return;
    }
    // The catalog keeps names and password digests of UTF-8 text.
    if (!charset_same_ops(from, om_charset_utf8_general_ci)) {
        char** fields[4] = {&p->database, &p->user, &p->password, &p->encryptor};
        for (int i = 0; i < 4; i++) {
            char* v = *fields[i];
            if (!v || !*v) continue;
            p->converted[i] = strconv(curr_mem(), from, om_charset_utf8_general_ci, v, int(strlen(v)), nullptr);
            *fields[i] = p->converted[i];
        }
    }
    // Folded after the conversion: in a multi-byte set a character's second byte may be an
    // ASCII letter, which folding would change into another character.
    if (p->user && !g_cata_case_sensitive) upper_ascii(p->user);
}

void release_login_param(SessionParam* p) {
    for (char*& c : p->converted) {
        if (!c) continue;
        explicit_bzero(c, strlen(c));
        mc_free(c);
        c = nullptr;
    }
}

// ---------------------------------------------------------------- user check

namespace {

// The login's record in the audit trail, when a rule (or "security_level" above 0) asks
// for this outcome. A failure to write it is traced and never changes the login.
void audit_login(int db, const char* user, int uid, bool accepted, uint32_t peer) {
    Thd* thd = _curr_thd;
    if (!g_enable_audit || !thd || thd->cur_sql) return;
    try {
        if (uid <= 0) uid = get_user_id(db, user);
        int c = g_security_level > 0 ? 3 : find_audit_def(db, uid, 0, AUDIT_OPT_LOGIN);
        if ((accepted && (c & 1)) || (!accepted && (c & 2)))
            insert_audit_row(AUDIT_OPT_LOGIN, db, 0, 0, user, 0, AUDIT_ACTION_LOGIN, uid, accepted, peer);
    } catch (const OMEx& e) {
        reg_sys_trace("LOGIN", "login audit exception errno %d", e.number);
    }
}

}  // namespace

// The user id of a good login, 0 otherwise (also when the check raised).
static int check_login(int db_id, const char* user, const char* password, uint64_t peer, uint8_t* user_attrs,
                       int32_t* quota) {
    if (db_id == 0 || !user || !*user || !password || !*password) return 0;
    int uid = 0;
    bool ok = false, quota_refused = false;
    // Failures held off are refused without a look at the password and not counted again
    // (login_fails.h): a guesser learns nothing from them.
    if (test_forbid(peer, db_id, user)) {
        if (g_trace_login) reg_sys_trace("LOGIN", "Login held off after failed attempts (User=%s).", user);
        audit_login(db_id, user, 0, false, uint32_t(peer));
        clear_error_slot();
        return 0;
    }
    try {
        QuotaCtl q;
        for (int i = 0; i < 14; i++) q.word[i] = quota ? quota[i] : 0;
        signed char priority = 0;
        ok = sys_check_login(db_id, user, password, htonl(uint32_t(peer)), &uid, &priority, &q);
        if (ok) {
            if (quota)
                for (int i = 0; i < 14; i++) quota[i] = q.word[i];
            if (user_attrs) user_attrs[0] = uint8_t(priority);
            // a quota of 0 or less is no limit, and such a session is not counted
            if (q.word[QUOTA_SESSION] > 0) {
                ok = check_session_quota(db_id, user);
                quota_refused = !ok;
            }
        }
    } catch (const OMEx&) {
        reg_sys_trace("LOGIN", "login check exception");
        ok = false;
    }
    ok = ok && uid > 0;
    // A refused session quota is no wrong password: it does not slow the next check.
    if (!ok && !quota_refused) cache_add_forbid(peer, db_id, user);
    else if (ok) clear_forbid(peer, db_id, user);
    audit_login(db_id, user, uid, ok, uint32_t(peer));
    clear_error_slot();
    return ok ? uid : 0;
}

// ---------------------------------------------------------------- login

// Completes a login from a plain login text; true when the session is logged in. With
// locked the caller holds the bucket's net_mutex. On failure the session is unlinked and
// torn down (after 'F' where the login is answered).
static bool build_tcp_dbc(TcpDBC* t, char* text, int len, bool locked) {
    t->state = 1;
    SessionParam p;
    split_login(text, len, &p);
    struct Release {
        SessionParam* p;
        ~Release() { release_login_param(p); }
    } release{&p};
    const char* db = p.database ? p.database : "SYSTEM";
    auto close_quiet = [&] {
        unlink_locked(t, locked);
        delete_tcp_dbc(t);
        return false;
    };
    if (!p.user || !p.password) return close_quiet();
    char ip[32];
    ip_to_str((unsigned long)peer_of(t), ip);
    t->trust = uint8_t(check_trust(db, p.user, peer_of(t)));
    if (t->trust == 0) {
        reg_sys_trace("LOGIN", "Trust check failed (IP=%s User=%s DB=%s).", ip, p.user, db);
        return close_quiet();
    }
    if (strlen(db) > LOGIN_NAME_MAX_BYTES || strlen(p.user) > LOGIN_NAME_MAX_BYTES ||
        strlen(p.password) > LOGIN_NAME_MAX_BYTES)
        return close_quiet();
    // A node cut off from the cluster cannot serve a session (the catalog and the data it
    // asks for sit on nodes that do not answer): the client is told so at once.
    if (clu_cut_off.load()) {
        reg_sys_trace("LOGIN", "Cut off from the cluster (IP=%s User=%s DB=%s).", ip, p.user, db);
        refuse(t, "This node is cut off from the cluster: connect to another node.");
        unlink_locked(t, locked);
        free_tcp_dbc(t);
        return false;
    }
    snprintf(t->login_user_name, sizeof t->login_user_name, "%s", p.user);
    snprintf(t->user_name, sizeof t->user_name, "%s", p.user);
    bool read_failed = false;
    CharSet* db_charset = nullptr;
    t->db_id = find_database(db, &db_charset, &read_failed);
    if (read_failed) t->trust = 0;
    if (t->db_id) {
        uint8_t attrs[8] = {};
        int uid = check_login(t->db_id, p.user, p.password, peer_of(t), attrs, t->quota);
        if (uid <= 0) {
            t->trust = 0;
            if (g_trace_login) reg_sys_trace("LOGIN", "Illegal login (IP=%s User=%s DB=%s).", ip, p.user, db);
        } else {
            t->login_user_id = t->curr_user_id = t->schema_id = uid;
            // the user's encryptor: the session's new tables take it
            t->encryptor_id = cache_get_usr_encry_id(t->db_id, p.user);
            t->policy = cache_get_usr_policy(t->db_id, p.user);
            // check_login counted the session when the user has a session quota
            if (t->quota[QUOTA_SESSION] > 0) t->quota_db = t->db_id;
            t->priority = attrs[0] >= 1 && attrs[0] <= 3 ? attrs[0] : 2;
            if (db_charset) t->db_charset = db_charset;
            if (int schema = find_login_schema(t->db_id, p.schema)) t->schema_id = schema;
        }
    }
    // The last free slots are the administrators': another user's login is refused there.
    bool admin = t->login_user_id == SYS_USER_SYSDBA || t->login_user_id == SYS_USER_SYSSSO ||
                 t->login_user_id == SYS_USER_SYSAUDITOR;
    if (t->trust != 0 && t->db_id != 0 && !admin && admin_slot_only()) {
        reg_sys_trace("LOGIN", "Connect exceeding (IP=%s User=%s DB=%s).", ip, p.user, db);
        refuse(t, "Connect exceeding");
        unlink_locked(t, locked);
        free_tcp_dbc(t);
        return false;
    }
    // A missing or offline database fails the login too: nothing can be served without one.
    if (t->trust == 0 || t->db_id == 0) {
        if (t->db_id) {
            refuse(t, "Illegal user.");
        } else {
            reg_sys_trace("LOGIN", "Open database failed (IP=%s User=%s DB=%s).", ip, p.user, db);
            char msg[200];
            snprintf(msg, sizeof msg, "Cann't open database:%s", db);
            refuse(t, msg);
        }
        unlink_locked(t, locked);
        free_tcp_dbc(t);
        return false;
    }
    // success
    t->login_time = sys_time;
    snprintf(t->charset_name, sizeof t->charset_name, "%s", p.charset ? p.charset : g_client_encoding);
    // A zone outside the zone grammar, or one too long to keep, gives the default zone.
    const char* zone = p.time_zone && strlen(p.time_zone) < sizeof t->timezone_name && check_timez(p.time_zone)
                           ? p.time_zone
                           : g_def_timezone;
    snprintf(t->timezone_name, sizeof t->timezone_name, "%s", zone ? zone : "");
    snprintf(t->time_zone, sizeof t->time_zone, "%s", t->timezone_name);
    if (p.time_format && strlen(p.time_format) < sizeof t->time_format)
        snprintf(t->time_format, sizeof t->time_format, "%s", p.time_format);
    t->opti_mode = p.opti_mode;
    apply_iso(t, p.iso_level);
    t->lock_timeout = p.lock_timeout;
    t->version = p.version;
    t->language = p.language;
    t->result_as_char = p.result_as_char;
    t->return_rowid = p.return_rowid;
    t->return_schema = p.return_schema;
    t->return_cursor_id = p.return_cursor_id;
    t->auto_commit = p.auto_commit;
    t->strict_commit = p.strict_commit;
    t->lob_ret = p.lob_ret;
    t->empty_str_as_null = p.empty_str_as_null;
    t->compat_mode = p.compat_mode;
    // Leaving change capture is the administrator's alone; others' request is ignored.
    t->disable_binlog = p.disable_binlog && t->login_user_id == SYS_USER_SYSDBA;
    t->identity_mode = p.identity_mode;
    snprintf(t->app_name, sizeof t->app_name, "%s", p.app_name ? p.app_name : "");
    if (p.keyword_filter && t->heap) {
        size_t kl = strlen(p.keyword_filter);
        char* kf = static_cast<char*>(mc_alloc(t->heap, kl + 3));
        snprintf(kf, kl + 3, ",%s,", p.keyword_filter);
        t->keyword_filter = kf;
    }
    try {
        t->client_charset = load_charset(t->charset_name);
        // The database's AFTER LOGON triggers run on the worker that takes the session's
        // first request: their bodies need a transaction and call stacks, which this step
        // of the front end (under the bucket's mutex) does not have.
        t->logon_pending = 1;
        t->state = 2;
        t->logged_in = 1;
        prelogin_leave(t);
        if (t->version == 301) {
            char nch = 'N';
            dbc_send(t, &nch, 1);
            dbc_send_u32be(t, 0);
        }
        char k = 'K';
        dbc_send(t, &k, 1);
        t->ops->flush(t);
        if (!t->alive) return close_quiet();
    } catch (const OMEx&) {
        clear_error_slot();
        unlink_locked(t, locked);
        free_tcp_dbc(t);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- key exchange, cipher

static void rsa_decrypt(DBC* dbc, uint8_t* data, int len) {
    mp_digit d[RSA_KEY_WORDS], n[RSA_KEY_WORDS], x[RSA_KEY_WORDS], y[RSA_KEY_WORDS];
    for (int i = 0; i < RSA_KEY_WORDS; i++) {
        d[i] = get_u32le(dbc->rsa_d + 4 * i);
        n[i] = get_u32le(dbc->rsa_n + 4 * i);
    }
    for (int off = 0; off < len; off += 32) {
        uint8_t blk[32] = {};
        int r = len - off < 32 ? len - off : 32;
        memcpy(blk, data + off, size_t(r));
        for (int i = 0; i < RSA_KEY_WORDS; i++) x[i] = get_u32le(blk + 4 * i);
        mpModExp(y, x, d, n, RSA_KEY_WORDS);
        for (int i = 0; i < RSA_KEY_WORDS; i++) put_u32le(blk + 4 * i, y[i]);
        memcpy(data + off, blk, size_t(r));
        explicit_bzero(blk, sizeof blk);
    }
    explicit_bzero(d, sizeof d);
    explicit_bzero(x, sizeof x);
    explicit_bzero(y, sizeof y);
}

static void init_turing_key(DBC* dbc, const uint8_t* key, int len) {
    MemCtx* m = static_cast<MemCtx*>(net_mem ? net_mem : nullptr);
    if (!m) m = g_mem;
    auto* rx = static_cast<TuringState*>(mc_alloc0(m, sizeof(TuringState)));
    auto* tx = static_cast<TuringState*>(mc_alloc0(m, sizeof(TuringState)));
    turing_stream_init(rx, key, len);
    turing_stream_init(tx, key, len);
    dbc->rx_cipher = rx;
    dbc->tx_cipher = tx;
    net_stream_crypt = stream_xor;
}

namespace {
// Answers "~ssl~": a fresh key pair, the public half sent in the clear.
void key_exchange(TcpDBC* t) {
    uint32_t n[RSA_KEY_WORDS], e[RSA_KEY_WORDS], d[RSA_KEY_WORDS];
    // A failed key generation closes the connection without an answer.
    if (GenerateRSAKeys(n, e, d, 4) != 0) {
        unlink_dbc(t);
        free_tcp_dbc(t);
        return;
    }
    for (int i = 0; i < RSA_KEY_WORDS; i++) {
        put_u32le(t->rsa_d + 4 * i, d[i]);
        put_u32le(t->rsa_n + 4 * i, n[i]);
    }
    explicit_bzero(d, sizeof d);
    uint8_t pub[RSA_PUBLIC_KEY_BYTES];
    rsa_put_public_key(e, n, pub);
    size_t sent = 0;
    while (sent < sizeof pub) {
        ssize_t w = send(t->sock, pub + sent, sizeof pub - sent, MSG_NOSIGNAL);
        if (w <= 0) {
            unlink_dbc(t);
            free_tcp_dbc(t);
            return;
        }
        sent += size_t(w);
    }
    t->encrypted = 1;
    // Until its login arrives the connection is as silent as one that never spoke: at the
    // cap of connections without a login it gives its slot to a newer one the same way,
    // or half-done exchanges could fill the cap until "login_timeout" sweeps them.
    t->prelogin_spoke = false;
}

// Wipes the login buffer however the step ends.
struct WipeOnExit {
    uint8_t* p;
    size_t n;
    ~WipeOnExit() { explicit_bzero(p, n); }
};
}  // namespace

void login_pre_step(TcpDBC* t) {
    t->prelogin_spoke = true;
    if (t->ops->test_in(t) <= 0) {
        unlink_dbc(t);
        free_tcp_dbc(t);
        reg_sys_trace("TCP_NET_ERR", "Login in with no data");
        return;
    }
    uint8_t buf[LOGIN_BUF_BYTES + 1];
    WipeOnExit wipe{buf, sizeof buf};
    ssize_t r;
    do r = recv(t->sock, buf, LOGIN_BUF_BYTES, MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    if (r < 1 || r > LOGIN_BUF_BYTES - 1) {
        unlink_dbc(t);
        free_tcp_dbc(t);
        reg_sys_trace("TCP_NET_ERR", "Login in with incorrected data format");
        return;
    }
    int len = int(r);
    buf[len] = 0;
    if (t->encrypted) {
        if (len < 40) {
            unlink_dbc(t);
            free_tcp_dbc(t);
            return;
        }
        rsa_decrypt(t, buf, len);
        explicit_bzero(t->rsa_d, sizeof t->rsa_d);
        init_turing_key(t, buf, 32);
        // Of each 32-byte block after the key only the first 30 bytes carry text.
        char text[LOGIN_BUF_BYTES + 1];
        WipeOnExit wipe_text{reinterpret_cast<uint8_t*>(text), sizeof text};
        int tl = 0;
        for (int off = 32; off < len; off += 32) {
            int take = len - off < 30 ? len - off : 30;
            memcpy(text + tl, buf + off, size_t(take));
            tl += take;
        }
        text[tl] = 0;
        build_tcp_dbc(t, text, tl, true);
        return;
    }
    if (len == 5 && strncasecmp(reinterpret_cast<char*>(buf), "~ssl~", 5) == 0) {
        key_exchange(t);
        return;
    }
    build_tcp_dbc(t, reinterpret_cast<char*>(buf), len, true);
}

// ---------------------------------------------------------------- forbidden addresses

void sys_forbidden_ips_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    using namespace sysview;
    struct Out {
        MemCtx* ctx;
        XVector<SRow*>* rows;
        RowRecord r{SYS_FORBIDDEN_IPS_COLS};
    } out{ctx, &rows};
    // one row per address and user whose failures are counted (the accounts' own counts
    // have no address to show)
    walk_forbid_tab(
        [](void* arg, const ForbidRow& e) {
            auto* o = static_cast<Out*>(arg);
            OMVar* c = o->r.rec->cols;
            char ip[32];
            ip_to_str((unsigned long)e.addr, ip);
            set_int(&c[0], my_node_id);
            set_text(&c[1], ip);
            set_int(&c[2], e.fails);
            set_int(&c[3], g_conn_fail_cnt);
            set_bigint(&c[4], sys_time_us);
            set_bigint(&c[5], e.last_fail_s * 1000000);
            set_int(&c[6], LOGIN_BAN_SECONDS);
            set_bool(&c[7], e.forbidden);
            o->rows->append(make_srow(o->ctx, o->r.rec));
        },
        &out);
}
