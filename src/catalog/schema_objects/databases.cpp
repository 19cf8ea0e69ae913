// databases.cpp: the rows of SYS_DATABASES.
#include "catalog/schema_objects/databases.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "catalog/audit/audit.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/login_fails.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/security/security.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "nodes/parse_nodes.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "catalog/systables/sys_tables.h"
#include "storage/table/table_row.h"

namespace {

constexpr int32_t FIRST_PACK_ID_WRITTEN = 1024;
constexpr int32_t FIRST_OBJ_ID = 0x100000;

// Serialises the loads of database descriptors on this node; the cache is looked at
// again under it, so each database is loaded (and its "DB_OPEN" written) once.
pthread_mutex_t load_mutex = PTHREAD_MUTEX_INITIALIZER;

char* cata_copy(const char* s) { return s ? mc_strdup(cata_mem, s) : nullptr; }

// Fills info from the current row of a SYS_DATABASES scan; false for a dropped row.
bool fill_info(CScan& s, DBInfo& info) {
    if (get_field_bool(&s, "DROPED")) return false;
    info = DBInfo{};
    info.db_id = get_field_i4(&s, "DB_ID");
    info.name = cata_copy(get_field_str(&s, "DB_NAME"));
    info.owner_id = get_field_i4(&s, "USER_ID");
    char* cs = get_field_str(&s, "CHAR_SET");
    const char* name = !cs || strcmp(cs, "DEFAULT") == 0 ? g_client_encoding : cs;
    if (strcmp(name, "GB2312") == 0) name = "GBK";
    info.charset_name = cata_copy(name);
    info.charset = load_charset(name);
    char* tz = get_field_str(&s, "TIME_ZONE");
    info.time_zone = cata_copy(tz ? tz : "DEFAULT");
    info.online = get_field_bool(&s, "ONLINE");
    info.open = 1;
    info.reg_modify = get_field_bool(&s, "REG_MODIFY");
    info.encryptor_id = get_field_i4(&s, "ENCRY_ID");
    return true;
}

bool cached(int db, const char* name, DBInfo& info) {
    return name ? cache_get_dbinfo(name, info) : cache_get_dbinfo(db, info);
}

// By id (name null) or by name: the cached descriptor, else the row, read under the
// loads' lock and entered into the cache; the load writes the database's "DB_OPEN"
// event.
bool load(int db, const char* name, DBInfo& info) {
    if (cached(db, name, info)) return true;
    MutexGuard g(&load_mutex);
    if (cached(db, name, info)) return true;
    OMVar k{};
    if (name) var_set_bytes(&k, name, uint32_t(strlen(name)));
    else k = cata_i4_key(db);
    CScan s(0, sys_tables[SYSTAB_DATABASES], name ? "DB_NAME" : "DB_ID", &k, false);
    var_clear(&k);
    bool found = false;
    if (s.begin())
        while (!found && s.next()) found = fill_info(s, info);
    if (!found) return false;
    // Every database is opened here once per process: its roles and built-in users enter
    // the auth cache, and its audit rules the audit cache, before anyone can find it. A failure leaves the database
    // unopened, so the next lookup tries again.
    load_sys_auths(info.db_id);
    load_all_audits(info.db_id);
    auto* rec = static_cast<DBInfo*>(mc_alloc0(cata_mem, sizeof(DBInfo)));
    *rec = info;
    if (!cache_add_dbinfo(rec)) mc_free(rec);
    reg_sys_event("DB_OPEN", "SYSTEM", info.name, "opened(%s).", info.name);
    return true;
}

// Without the session manager (unit tests of the catalog) no session can be closed; the
// boot installs the real closing.
void refuse_close_sessions(int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

// The option's column and its 32-bit value, for the numeric options.
struct IntOption {
    int mask;
    const char* column;
    int32_t AlterdbStmt::*field;
};
const IntOption INT_OPTIONS[] = {
    {ALTER_DB_MAX_SIZE, "MAX_SIZE", &AlterdbStmt::max_size},
    {ALTER_DB_MAX_USER, "MAX_USER_NUM", &AlterdbStmt::max_users},
    {ALTER_DB_MAX_CONNECT, "MAX_DBC_NUM", &AlterdbStmt::max_connect},
    {ALTER_DB_MAX_TABLE, "MAX_TAB_NUM", &AlterdbStmt::max_table},
    {ALTER_DB_MAX_TRIGGER, "MAX_TRIG_NUM", &AlterdbStmt::max_trigger},
    {ALTER_DB_MAX_VIEW, "MAX_VIEW_NUM", &AlterdbStmt::max_view},
    {ALTER_DB_MAX_SEQUENCE, "MAX_SEQ_NUM", &AlterdbStmt::max_sequence},
    {ALTER_DB_MAX_PROCEDURE, "MAX_PROC_NUM", &AlterdbStmt::max_procedure},
    {ALTER_DB_MAX_PACKAGE, "MAX_PACK_NUM", &AlterdbStmt::max_package},
    {ALTER_DB_MAX_TYPE, "MAX_UDT_NUM", &AlterdbStmt::max_type},
    {ALTER_DB_MAX_JOB, "MAX_JOB_NUM", &AlterdbStmt::max_job},
};

}  // namespace

const DbSessionOps db_session_ops_default = {refuse_close_sessions};
const DbSessionOps* db_session_ops = &db_session_ops_default;

void reg_database(int id, const char* name, int owner, const char* charset, const char* time_zone, const char* comment,
                  const DBLimits& l, int encryptor) {
    Table* t = sys_tables[SYSTAB_DATABASES];
    Record* r = new_sys_record(t);
    int64_t now = get_sys_time();
    set_field_i4(r, t, "DB_ID", id);
    set_field_str(r, t, "DB_NAME", name);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_str(r, t, "CHAR_SET", charset);
    set_field_str(r, t, "TIME_ZONE", time_zone);
    if (comment && *comment) set_field_str(r, t, "COMMENTS", comment);
    set_field_i4(r, t, "MAX_USER_NUM", l.max_user_num);
    set_field_i4(r, t, "MAX_DBC_NUM", l.max_dbc_num);
    set_field_i4(r, t, "MAX_SIZE", l.max_size);
    set_field_i4(r, t, "MAX_TAB_NUM", l.max_tab_num);
    set_field_i4(r, t, "MAX_VIEW_NUM", l.max_view_num);
    set_field_i4(r, t, "MAX_SEQ_NUM", l.max_seq_num);
    set_field_i4(r, t, "MAX_TRIG_NUM", l.max_trig_num);
    set_field_i4(r, t, "MAX_PROC_NUM", l.max_proc_num);
    set_field_i4(r, t, "MAX_PACK_NUM", l.max_pack_num);
    set_field_i4(r, t, "MAX_UDT_NUM", l.max_udt_num);
    set_field_i4(r, t, "MAX_JOB_NUM", l.max_job_num);
    set_field_bool(r, t, "ENABLE_ENCRY", l.enable_encry);
    set_field_bool(r, t, "ENABLE_POLICY", l.enable_policy);
    set_field_bool(r, t, "ENABLE_AUDIT", l.enable_audit);
    set_field_i4(r, t, "MAX_PACK_ID", FIRST_PACK_ID_WRITTEN);
    set_field_i4(r, t, "MAX_OBJ_ID", FIRST_OBJ_ID);
    set_field_i4(r, t, "MAX_USER_ID", 1);
    set_field_i8(r, t, "CREATE_TIME", now);
    set_field_i8(r, t, "MODIFY_TIME", now);
    set_field_bool(r, t, "ONLINE", true);
    set_field_bool(r, t, "DROPED", false);
    set_field_i4(r, t, "ENCRY_ID", encryptor);
    insert_table_row(t, r, 0);
}

bool database_exists(int id) {
    OMVar k = cata_i4_key(id);
    CScan s(0, sys_tables[SYSTAB_DATABASES], "DB_ID", &k, false);
    if (!s.begin()) return false;
    while (s.next())
        if (!get_field_bool(&s, "DROPED")) return true;
    return false;
}

bool load_db_info(int db, DBInfo& info) { return load(db, nullptr, info); }
bool get_db_info(const char* name, DBInfo& info) { return name && load(0, name, info); }

// The switch's record in the trail, as a login's: when the login rule of the user it
// switches to (or "security_level" above 0) asks for this outcome, written at once in a
// transaction of its own, so that the statement's failure does not take a refused
// switch's record with it. A failure to write is traced and changes nothing.
static void audit_switch(int db, const char* user, bool ok, uint64_t peer) {
    if (!g_enable_audit) return;
    begin_autonomous_trans();
    try {
        int uid = get_user_id(db, user);
        int c = g_security_level > 0 ? 3 : find_audit_def(db, uid, 0, AUDIT_OPT_LOGIN);
        if ((ok && (c & 1)) || (!ok && (c & 2)))
            insert_audit_row(AUDIT_OPT_LOGIN, db, 0, 0, user, 0, AUDIT_ACTION_LOGIN, uid, ok, uint32_t(peer));
    } catch (const OMEx& e) {
        reg_sys_trace("LOGIN", "login audit exception errno %d", e.number);
        clear_error_slot();
    }
    (void)pop_autonomous_trans();
}

void login_database(const char* database, const char* user, const char* password) {
    DBInfo info{};
    if (!get_db_info(database, info) || !info.online) om_raise(ERR_LVL_ERROR, ERR_OPEN_DB_ERR, database);
    Thd* t = _curr_thd;
    DBC* d = t->session;
    // a client's allowed addresses hold for a switch as for its first login
    uint32_t addr = d && d->sess_type == DBC_TCP ? d->client_ip : 0;
    int uid = 0;
    signed char priority = 0;
    QuotaCtl quota{};
    // A switch checks a password as a login does, so its failures count and are held off
    // as the front door's are (a session must not be a faster road for guessing), and the
    // login rule of the user audits them.
    if (!user || !*user) om_raise2(ERR_LVL_ERROR, ERR_LOGIN_CHK_ERR);
    const uint64_t peer = ntohl(addr);
    const char* by = d ? d->login_user_name : "";
    const bool held_off = test_forbid(peer, info.db_id, user, by);
    const bool ok = !held_off && sys_check_login(info.db_id, user, password, addr, &uid, &priority, &quota);
    if (!held_off && !ok) cache_add_forbid(peer, info.db_id, user, by);
    audit_switch(info.db_id, user, ok, peer);
    if (!ok) om_raise2(ERR_LVL_ERROR, ERR_LOGIN_CHK_ERR);
    clear_forbid(peer, info.db_id, user, by);
    // Only client connections give their count back at teardown, so only they are
    // counted; the new count is taken before the old one is given back, so a refusal
    // leaves the session where it was. A session that already holds the count of this
    // user in this database keeps it: it opens no second session.
    const bool holds_it = d && d->quota_db == info.db_id && d->login_user_id == uid;
    bool counted = holds_it;
    if (!holds_it && d && d->sess_type == DBC_TCP && quota.word[QUOTA_SESSION] > 0) {
        if (!check_session_quota(info.db_id, user)) {
            clear_error_slot();
            om_raise2(ERR_LVL_ERROR, ERR_USER_CONN_QUOTA);
        }
        counted = true;
    }
    if (d && !holds_it) release_session_quota(d);
    // Built-in users own the schema of their own id; created users' schemas come with
    // the schema catalog.
    t->db_id = info.db_id;
    t->user_id = uid;
    t->schema_id = uid;
    if (info.charset) t->db_charset = info.charset;
    if (d) {
        d->db_id = info.db_id;
        d->login_user_id = d->curr_user_id = uid;
        d->policy = cache_get_usr_policy(info.db_id, user);
        d->schema_id = uid;
        d->encryptor_id = cache_get_usr_encry_id(info.db_id, user);
        // the session's names follow the user of the new login, as its ids do
        snprintf(d->login_user_name, sizeof d->login_user_name, "%s", user);
        snprintf(d->user_name, sizeof d->user_name, "%s", user);
        for (int i = 0; i < 14; i++) d->quota[i] = quota.word[i];
        d->priority = uint8_t(priority >= 1 && priority <= 3 ? priority : 2);
        if (counted) d->quota_db = info.db_id;
        if (info.charset) d->db_charset = info.charset;
    }
}

bool set_db_online_alter(const char* name, bool online) {
    DBInfo info{};
    if (!get_db_info(name, info)) return false;
    if (!online) db_session_ops->close_db_sessions(info.db_id);
    Table* t = sys_tables[SYSTAB_DATABASES];
    OMVar k{};
    var_set_bytes(&k, name, uint32_t(strlen(name)));
    CScan s(0, t, "DB_NAME", &k, true);
    var_clear(&k);
    if (s.begin())
        while (s.next()) {
            if (get_field_bool(&s, "DROPED")) continue;
            Record* r = new_sys_record(t);
            set_field_bool(r, t, "ONLINE", online);
            s.update(r);
        }
    db_session_ops->close_db_sessions(info.db_id);
    cache_drop_dbinfo(info.db_id);
    return true;
}

void do_alter_db(int db, int mask, AlterdbStmt* stmt) {
    const IntOption* num = nullptr;
    for (const IntOption& o : INT_OPTIONS)
        if (o.mask == mask) num = &o;
    if (!num && mask != ALTER_DB_RENAME && mask != ALTER_DB_TIME_ZONE && mask != ALTER_DB_COMMENT)
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    Table* t = sys_tables[SYSTAB_DATABASES];
    OMVar k = cata_i4_key(db);
    CScan s(0, t, "DB_ID", &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        if (get_field_bool(&s, "DROPED")) continue;
        Record* r = new_sys_record(t);
        if (num) set_field_i4(r, t, num->column, stmt->*(num->field));
        else if (mask == ALTER_DB_RENAME) set_field_str(r, t, "DB_NAME", stmt->new_name);
        else if (mask == ALTER_DB_TIME_ZONE) set_field_str(r, t, "TIME_ZONE", stmt->time_zone);
        else set_field_str(r, t, "COMMENTS", stmt->comment);
        s.update(r);
        return;
    }
}

void cache_forget_db(int db) {
    cache_remove_db_audit(db);
    cache_remove_all_auths(db);
    cache_rmv_db_schemas(db);
    cache_drop_dbinfo(db);
}
