// databases.cpp: the rows of SYS_DATABASES.
#include "catalog/databases.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "catalog/audit.h"
#include "catalog/auth_cache.h"
#include "catalog/cata_cache.h"
#include "catalog/cscan.h"
#include "catalog/security.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/log.h"
#include "core/memctx.h"
#include "core/mutex_guard.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/thd.h"
#include "core/utils.h"
#include "types/charset.h"
#include "catalog/sys_tables.h"
#include "core/utils.h"
#include "storage/table_row.h"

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

}  // namespace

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

void login_database(const char* database, const char* user, const char* password) {
    DBInfo info{};
    if (!get_db_info(database, info) || !info.online) om_raise(ERR_LVL_ERROR, OPEN_DB_ERR, database);
    Thd* t = _curr_thd;
    DBC* d = t->session;
    // a client's allowed addresses hold for a switch as for its first login
    uint32_t addr = d && d->sess_type == DBC_TCP ? d->client_ip : 0;
    int uid = 0;
    signed char priority = 0;
    QuotaCtl quota{};
    if (!user || !*user || !sys_check_login(info.db_id, user, password, addr, &uid, &priority, &quota))
        om_raise2(ERR_LVL_ERROR, LOGIN_CHK_ERR);
    // Only client connections give their count back at teardown, so only they are
    // counted; the new count is taken before the old one is given back, so a refusal
    // leaves the session where it was. A session that already holds the count of this
    // user in this database keeps it: it opens no second session.
    const bool holds_it = d && d->quota_db == info.db_id && d->login_user_id == uid;
    bool counted = holds_it;
    if (!holds_it && d && d->sess_type == DBC_TCP && quota.word[QUOTA_SESSION] > 0) {
        if (!check_session_quota(info.db_id, user)) {
            clear_error_slot();
            om_raise2(ERR_LVL_ERROR, E_1219);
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
        // the session's names follow the user of the new login, as its ids do
        snprintf(d->login_user_name, sizeof d->login_user_name, "%s", user);
        snprintf(d->user_name, sizeof d->user_name, "%s", user);
        for (int i = 0; i < 14; i++) d->quota[i] = quota.word[i];
        d->priority = uint8_t(priority >= 1 && priority <= 3 ? priority : 2);
        if (counted) d->quota_db = info.db_id;
        if (info.charset) d->db_charset = info.charset;
    }
}
