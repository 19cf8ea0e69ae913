// dblink.cpp: the database-link catalog (SYS_DBLINKS rows), CREATE DATABASE LINK, the
// remote table descriptor of "table@link", and the installation of the links into the
// dispatcher, the DROP statement, the analysis and the executor.
#include "net/dblink.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "catalog/systables/cscan.h"
#include "catalog/systables/ids.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/systables/sys_tables.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "nodes/analyze_names.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/anal_seams.h"
#include "stmt/ddl/ddl.h"
#include "stmt/dispatch/dispatch.h"
#include "storage/block/row.h"
#include "storage/table/table_row.h"
#include "types/seams/catalog_lookups.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

constexpr int OT_DBLINK = 12;
constexpr int LINK_TEXT_MAX = 128;  // the VARCHAR(128) columns of SYS_DBLINKS
constexpr int64_t UNKNOWN_ROW_COUNT = 0x1000000;
constexpr char SEAL_TAG[] = "$L1$";
constexpr int SEAL_NONCE = 12;
constexpr int SEAL_TAG_BYTES = 16;

Table* dblinks_table() {
    Table* t = sys_tables[SYSTAB_DBLINKS];
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "SYS_DBLINKS");
    return t;
}

OMVar name_key(const char* name) {
    OMVar k{};
    var_set_bytes(&k, name, uint32_t(strlen(name)));
    return k;
}

// Who a link belongs to. RESERVED1 holds "PUBLIC" for a public link, else the decimal
// user id of the user who created it. A row without one (made before links had owners)
// is treated as the administrator's.
constexpr char LINK_PUBLIC[] = "PUBLIC";

struct LinkOwner {
    bool is_public = false;
    bool known = false;  // a private link with a recorded owner
    int32_t user = 0;
};

LinkOwner owner_of(CScan* s) {
    LinkOwner o;
    char* text = get_field_str(s, "RESERVED1");
    if (text && strcmp(text, LINK_PUBLIC) == 0) {
        o.is_public = true;
    } else if (text && *text) {
        char* end = nullptr;
        const long id = strtol(text, &end, 10);
        if (end && !*end && id >= INT32_MIN && id <= INT32_MAX) {
            o.known = true;
            o.user = int32_t(id);
        }
    }
    if (text) mc_free(text);
    return o;
}

// Whether the thread's user may log in through the link: anyone through a public link,
// only its owner through a private one.
bool may_use(int db, const LinkOwner& o) {
    const int user = _curr_thd->user_id;
    if (o.is_public || user == -1) return true;
    if (o.known) return o.user == user;
    return is_db_admin(db, user);
}

// Whether the thread's user may remove the link (the DROP handler has checked the right
// to create or drop links): a private link only by its owner or the administrator.
bool may_drop(int db, const LinkOwner& o) {
    const int user = _curr_thd->user_id;
    if (o.is_public || user == -1) return true;
    if (o.known && o.user == user) return true;
    return is_db_admin(db, user);
}

// ---------------------------------------------------------------- sealed passwords

void link_key(uint8_t key[32]) {
    static const char purpose[] = "sarvik database link password";
    const char* k = g_sys_encryptor_key ? g_sys_encryptor_key : "";
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    unsigned int n = 0;
    if (!c || EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(c, purpose, sizeof purpose - 1) != 1 || EVP_DigestUpdate(c, k, strlen(k)) != 1 ||
        EVP_DigestFinal_ex(c, key, &n) != 1 || n != 32) {
        EVP_MD_CTX_free(c);
        om_raise2(ERR_LVL_ERROR, ERR_BAD_DECRYPT_PASSWORD);
    }
    EVP_MD_CTX_free(c);
}

// AES-256-GCM of n bytes under the nonce: seals in into out and the tag, or opens in
// (checking the tag) into out; false when OpenSSL fails or the tag does not match.
bool gcm_crypt(bool seal, const uint8_t nonce[SEAL_NONCE], const uint8_t* in, int n, uint8_t* out,
               uint8_t tag[SEAL_TAG_BYTES]) {
    uint8_t key[32];
    link_key(key);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    bool ok = c && EVP_CipherInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, seal ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, SEAL_NONCE, nullptr) == 1 &&
              EVP_CipherInit_ex(c, nullptr, nullptr, key, nonce, seal ? 1 : 0) == 1 &&
              (n == 0 || EVP_CipherUpdate(c, out, &len, in, n) == 1);
    if (ok && !seal) ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, SEAL_TAG_BYTES, tag) == 1;
    ok = ok && EVP_CipherFinal_ex(c, out + len, &fin) == 1;
    if (ok && seal) ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, SEAL_TAG_BYTES, tag) == 1;
    EVP_CIPHER_CTX_free(c);
    explicit_bzero(key, sizeof key);
    return ok && len + fin == n;
}

}  // namespace

char* seal_link_password(const char* clear) {
    const int n = int(strlen(clear));
    if (n > DBLINK_PASSWORD_MAX) om_raise(ERR_LVL_ERROR, ERR_PASS_LENGTH_EXCEED, DBLINK_PASSWORD_MAX);
    // nonce, cipher text, tag
    uint8_t buf[SEAL_NONCE + DBLINK_PASSWORD_MAX + SEAL_TAG_BYTES];
    if (getrandom(buf, SEAL_NONCE, 0) != SEAL_NONCE) om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, "getrandom");
    if (!gcm_crypt(true, buf, reinterpret_cast<const uint8_t*>(clear), n, buf + SEAL_NONCE, buf + SEAL_NONCE + n))
        om_raise2(ERR_LVL_ERROR, ERR_BAD_DECRYPT_PASSWORD);
    char text[sizeof SEAL_TAG + 4 * ((sizeof buf + 2) / 3) + 1];
    memcpy(text, SEAL_TAG, sizeof SEAL_TAG - 1);
    base64_encode(buf, SEAL_NONCE + n + SEAL_TAG_BYTES, text + sizeof SEAL_TAG - 1);
    explicit_bzero(buf, sizeof buf);
    return mc_strdup(curr_mem(), text);
}

char* open_link_password(const char* stored) {
    const size_t tag = sizeof SEAL_TAG - 1;
    if (!stored || strncmp(stored, SEAL_TAG, tag) != 0) om_raise2(ERR_LVL_ERROR, ERR_BAD_DECRYPT_PASSWORD);
    int n = 0;
    uint8_t* raw = base64_decode(stored + tag, int(strlen(stored + tag)), &n);
    const int fixed = SEAL_NONCE + SEAL_TAG_BYTES;
    if (!raw || n < fixed || n > fixed + DBLINK_PASSWORD_MAX) {
        if (raw) mc_free(raw);
        om_raise2(ERR_LVL_ERROR, ERR_BAD_DECRYPT_PASSWORD);
    }
    const int len = n - fixed;
    char* clear = static_cast<char*>(mc_alloc0(curr_mem(), size_t(len) + 1));
    bool ok = gcm_crypt(false, raw, raw + SEAL_NONCE, len, reinterpret_cast<uint8_t*>(clear), raw + SEAL_NONCE + len);
    explicit_bzero(raw, size_t(n));
    mc_free(raw);
    if (!ok) {
        explicit_bzero(clear, size_t(len));
        mc_free(clear);
        om_raise2(ERR_LVL_ERROR, ERR_BAD_DECRYPT_PASSWORD);
    }
    return clear;
}

int dblink_kind_of(const char* word) {
    if (!word || !*word) return 0;
    static const struct {
        const char* word;
        int kind;
    } kinds[] = {{"ombu", 0}, {"oracle", 1}, {"mssql", 2}, {"sqlserver", 2}, {"mysql", 3}, {"db2", 4}};
    for (const auto& k : kinds)
        if (strcasecmp(word, k.word) == 0) return k.kind;
    return -1;
}

// ---------------------------------------------------------------- the catalog rows

namespace {

// The IPv4 address of a host (network order), as a dotted address or by resolution;
// false when it does not resolve.
bool resolve_host(const char* host, in_addr* out) {
    if (inet_pton(AF_INET, host, out) == 1) return true;
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

// Whether addr is an address of this host: its host name resolved, every address.
bool is_own_address(in_addr addr) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return false;
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0) return false;
    bool own = false;
    for (addrinfo* a = res; a && !own; a = a->ai_next)
        own = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == addr.s_addr;
    freeaddrinfo(res);
    return own;
}

// The peer's login takes user, database and password between quotes with no escape, so
// a quote (or, unquoted, a blank) would change the login text the link sends.
bool login_word_ok(const char* s, bool may_hold_blanks) {
    for (; *s; s++)
        if (*s == '\'' || (!may_hold_blanks && (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n'))) return false;
    return true;
}

}  // namespace

void reg_db_link(int db, const char* name, char* connect, const char* user, const char* password,
                 const char* connect_str, int kind, bool is_public) {
    Table* t = dblinks_table();
    if (!name || !*name) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, "");
    if (strlen(name) > size_t(LINK_TEXT_MAX)) om_raise(ERR_LVL_ERROR, ERR_NAME_TOO_LONG, LINK_TEXT_MAX);
    if (check_db_link(db, name)) om_raise(ERR_LVL_ERROR, ERR_SYNC_LINK_EXIST, name);
    const int32_t id = alloc_oid(db);

    // "database@host:port": split at the first '@' and the first ':' after it
    char* at = connect ? strchr(connect, '@') : nullptr;
    char* colon = at ? strchr(at + 1, ':') : nullptr;
    if (!at || !colon) om_raise2(ERR_LVL_ERROR, ERR_URL_FMT_ERR);
    *at = 0;
    *colon = 0;
    const char* rdb = connect;
    const char* host = at + 1;
    char* end = nullptr;
    const long port = strtol(colon + 1, &end, 10);
    if (!*host || end == colon + 1 || *end || port < 0 || port > 65535) om_raise2(ERR_LVL_ERROR, ERR_URL_FMT_ERR);
    if (strlen(host) > size_t(LINK_TEXT_MAX) || strlen(rdb) > size_t(LINK_TEXT_MAX))
        om_raise2(ERR_LVL_ERROR, ERR_URL_FMT_ERR);
    if (!login_word_ok(rdb, false)) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, rdb);
    if (!user || !*user || strlen(user) > size_t(LINK_TEXT_MAX) || !login_word_ok(user, true))
        om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, user ? user : "");
    if (!password || !login_word_ok(password, true)) om_raise2(ERR_LVL_ERROR, ERR_PARSE);

    in_addr addr{};
    if (!resolve_host(host, &addr)) om_raise2(ERR_LVL_ERROR, ERR_URL_FMT_ERR);
    if (addr.s_addr == INADDR_NONE) om_raise(ERR_LVL_ERROR, ERR_SITE_NOT_FOUND, host);
    if (port == g_tcp_port && (ntohl(addr.s_addr) == INADDR_LOOPBACK || is_own_address(addr)))
        om_raise2(ERR_LVL_ERROR, ERR_DBLINK_TO_SELF);

    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", db);
    set_field_i4(r, t, "DBLK_ID", id);
    set_field_i4(r, t, "DB_TYPE", kind);
    set_field_str(r, t, "DBLK_NAME", name);
    set_field_str(r, t, "IP", host);
    if (port > 0) set_field_i4(r, t, "PORT", int32_t(port));
    if (*rdb) set_field_str(r, t, "RDB_NAME", rdb);
    set_field_str(r, t, "USER", user);
    char* sealed = seal_link_password(password);
    set_field_str(r, t, "PASSWORD", sealed);
    mc_free(sealed);
    if (connect_str) set_field_str(r, t, "CONNECT_STR", connect_str);
    if (is_public) {
        set_field_str(r, t, "RESERVED1", LINK_PUBLIC);
    } else {
        char owner[16];
        snprintf(owner, sizeof owner, "%d", _curr_thd->user_id);
        set_field_str(r, t, "RESERVED1", owner);
    }
    insert_table_row(t, r, 0);
}

bool check_db_link(int db, const char* name) {
    Table* t = dblinks_table();
    if (!name) return false;
    OMVar k = name_key(name);
    CScan s(db, t, "DBLK_NAME", &k, false);
    var_clear(&k);
    return s.begin() && s.next();
}

void drop_db_link(int db, const char* name) {
    Table* t = dblinks_table();
    if (!name) return;
    OMVar k = name_key(name);
    CScan s(db, t, "DBLK_NAME", &k, true);
    var_clear(&k);
    if (!s.begin() || !s.next()) return;
    if (!may_drop(db, owner_of(&s))) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    s.remove();
}

// ---------------------------------------------------------------- CREATE DATABASE LINK

namespace {

void cre_dblink_body(Node* n) {
    auto* s = stmt_cast<CreateLinkStmt>(n);
    const int db = _curr_thd->db_id;
    ddl_audit(AUDIT_CLS_DBLINK, 0, 0, s->name, OT_DBLINK, DDL_OP_CREATE);
    ddl_check_auth(db, 0, 0, 0, OT_DBLINK, DDL_OP_CREATE);
    if (!s->password) om_raise2(ERR_LVL_ERROR, ERR_PASSWORD_MISSING);
    const int kind = dblink_kind_of(s->link_kind);
    if (kind < 0) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    char* connect = mc_strdup(curr_mem(), s->connect ? s->connect : "");
    reg_db_link(db, s->name, connect, s->user, s->password, nullptr, kind, s->is_public != 0);
}

}  // namespace

// CREATE DATABASE LINK (CreateLinkStmt), run in the DDL frame.
static void ddl_cre_dblink(Node* stmt) { ddl_run(cre_dblink_body, stmt); }

// ---------------------------------------------------------------- remote tables

namespace {

struct LinkRow {
    char* ip;
    int32_t port;
    char* rdb;
    char* user;
    char* password;
    int32_t kind;
};

LinkRow read_link(int db, const char* link) {
    Table* t = dblinks_table();
    OMVar k = name_key(link);
    CScan s(db, t, "DBLK_NAME", &k, false);
    var_clear(&k);
    if (!s.begin() || !s.next()) om_raise(ERR_LVL_ERROR, ERR_DBLINK_EXIST, link);
    // the link logs in with its stored credentials: another user's private link is refused
    if (!may_use(db, owner_of(&s))) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    LinkRow r{};
    r.ip = get_field_str(&s, "IP");
    r.port = get_field_i4(&s, "PORT");
    r.rdb = get_field_str(&s, "RDB_NAME");
    r.user = get_field_str(&s, "USER");
    r.password = get_field_str(&s, "PASSWORD");  // sealed
    r.kind = get_field_i4(&s, "DB_TYPE");
    return r;
}

// Owns a session and its answer for the descriptor's two questions.
struct Asked {
    LinkSession* session = nullptr;
    LinkResult* result = nullptr;
    void done_result() {
        delete result;
        result = nullptr;
    }
    ~Asked() {
        delete result;
        delete session;
    }
};

// The remote name as a text for the statements sent to the peer: each dotted part is
// quoted, embedded quotes doubled, so the name cannot carry more SQL than a name.
char* quoted_remote_name(const char* name) {
    return std_name(name, static_cast<char*>(mc_alloc(curr_mem(), std_name_size(name))));
}

}  // namespace

RemoteTable* open_remote_table(int db, const char* link, const char* table, int) {
    if (!link || !table) om_raise(ERR_LVL_ERROR, ERR_DBLINK_EXIST, link ? link : "");
    LinkRow lr = read_link(db, link);
    Asked a;
    a.session = link_session_ops->new_session(lr.kind);
    if (!a.session) om_raise(ERR_LVL_ERROR, ERR_REMOTE_CONNECT, link);
    {
        char* clear = link_session_ops->open_password(lr.password);
        const bool in = a.session->Login(lr.ip, uint16_t(lr.port), lr.rdb, lr.user, clear, link_charset_name());
        explicit_bzero(clear, strlen(clear));
        mc_free(clear);
        if (!in) om_raise(ERR_LVL_ERROR, ERR_REMOTE_CONNECT, link);
    }

    char* qname = quoted_remote_name(table);
    const size_t qn = strlen(qname) + 40;
    char* sql = static_cast<char*>(mc_alloc(curr_mem(), qn));
    snprintf(sql, qn, "select * from %s where 1=2", qname);
    a.result = a.session->DirectExcute(sql);
    if (!a.result || !a.result->ResultIsOk()) return nullptr;

    MemCtx* mem = curr_mem();
    auto* t = static_cast<RemoteTable*>(mc_alloc0(mem, sizeof(RemoteTable)));
    t->hdr.db_id = db;
    t->hdr.mem = mem;
    t->hdr.name = mc_strdup(mem, table);
    t->hdr.obj_type = OBJ_TYPE_TABLE;
    t->kind = TAB_REMOTE;
    t->parti_rec_nums = &t->record_num;
    t->gsto_nos = &t->gsto_no;
    t->port = lr.port;
    t->link_kind = lr.kind;
    t->server = lr.ip;
    t->database = lr.rdb;
    t->user = lr.user;
    t->password = lr.password;  // sealed: the scan opens it only to log in
    t->remote_name = qname;
    a.result->GetNextRecord();
    const int n = a.result->GetFieldNumber();
    t->field_num = n;
    t->fields = static_cast<TField*>(mc_alloc0(mem, sizeof(TField) * size_t(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) {
        TField* f = &t->fields[i];
        const char* cn = a.result->GetColName(i);
        const char* dot = cn ? strrchr(cn, '.') : nullptr;
        f->name = mc_strdup(mem, dot ? dot + 1 : (cn ? cn : ""));
        const char* tn = a.result->GetColTypeName(i);
        f->type_name = mc_strdup(mem, tn ? tn : "");
        f->type = get_type(f->type_name);
        f->prec = a.result->GetColPreciScale(i);
        f->store_len = f->type ? get_preset_dlen(f->type, f->prec) : 0;
    }
    a.done_result();

    snprintf(sql, qn, "select count(*) from %s", qname);
    a.result = a.session->DirectExcute(sql);
    if (a.result) {
        Record* r = a.result->ResultIsOk() ? a.result->GetNextRecord() : nullptr;
        if (r && r->n_cols > 0 && !var_is_null(&r->cols[0]) && var_len(&r->cols[0]) == 8)
            t->record_num = r->cols[0].val.i8;
        else
            t->record_num = UNKNOWN_ROW_COUNT;
    }
    mc_free(sql);
    return t;
}

// ---------------------------------------------------------------- installation

namespace {

Table* analysis_remote_table(const char* link, const char* name) {
    return open_remote_table(_curr_thd->db_id, link, name, 0);
}

AnalUpOps net_anal_ops;
NamedDropOps net_drop_ops;
const LinkSessionOps net_link_ops = {new_link_session, open_link_password};

}  // namespace

void init_dblink() {
    set_stmt_handler(T_CreateLinkStmt, ddl_cre_dblink);
    net_drop_ops = *named_drop_ops;
    net_drop_ops.drop_db_link = drop_db_link;
    named_drop_ops = &net_drop_ops;
    net_anal_ops = *anal_up_ops;
    net_anal_ops.open_remote_table = analysis_remote_table;
    anal_up_ops = &net_anal_ops;
    link_session_ops = &net_link_ops;
}
