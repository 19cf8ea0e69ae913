// sess_params.cpp: the session parameters: their table, SET (every check before a field
// is written), SHOW through the single-value senders and the SYS_VARS rows.
#include "net/sess_params.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "catalog/security/auth_cache.h"
#include "catalog/security/security.h"
#include "catalog/sysviews/setup_view.h"
#include "catalog/sysviews/thd_status.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/session.h"
#include "core/settings/setup.h"
#include "core/base/thd.h"
#include "net/login.h"
#include "net/params.h"
#include "net/session_mgr.h"
#include "core/containers/list.h"
#include "stmt/cursor/cursor.h"
#include "stmt/dispatch/set_show.h"
#include "storage/block/row.h"
#include "types/rows/sysview_row.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/datetime/date_types.h"
#include "types/seams/catalog_lookups.h"
#include "types/show_answer.h"
#include "types/value.h"

namespace {
// These range texts are shown to users in the RANGE column of the view rows. They check nothing:
// the accepted values are decided by the code of each token in set_session_builtin_var.
constexpr const char* BOOL_RANGE = "{true,false}";
constexpr const char* CHARSET_RANGE = "UTF8,GBK,GB18030,BINARY,etc.For details see show charsets";
constexpr const char* ISO_RANGE = "{READ COMMITTE,REPEATABLE READ,SERIALIZABLE}";
constexpr const char* VERSION_RANGE = "{201,301}";
}  // namespace

// Each entry holds the name, token, range text, read-only mark and description. Names that share a
// token are aliases: USER and SESSION_USER both give 2 and reach the same code. The read-only mark
// feeds the ACCESS column, while SET refuses by token, so a new parameter needs its token in both
// the SET and the SHOW switch. Token 0 must stay unused, since it means "no such name". The
// descriptions are UTF-8 and are converted when the rows are built.
const SessionVarDef session_var_tab[SESSION_VAR_NUM] = {
    {"DATABASE", 1, "", false, "库名"},
    {"USER", 2, "", false, "用户名"},
    {"SESSION_USER", 2, "", false, "同USER"},
    {"PASSWORD", 3, "", false, "密码"},
    {"ENCRYPTOR", 4, "", false, "加密字(预留暂未使用)"},
    {"CHAR_SET", 5, CHARSET_RANGE, false, "字符集,默认使用sarvik.ini的def_charset"},
    {"CLIENT_ENCODING", 5, CHARSET_RANGE, false, "CHAR_SET"},
    {"TIME_ZONE", 6, "[GMT-12:59,GMT+14:59]", false, "时区,默认使用sarvik.ini的def_timezone(预留暂未使用)"},
    {"TIME_FORMAT", 7, "YYYY-MM-DD HH24:MI:SS,YYYYMMDDHH24MISS,etc.", false,
     "时间格式,默认使用sarvik.ini的def_timefmt"},
    {"ISO_LEVEL", 8, ISO_RANGE, false, "事务隔离级别,默认使用sarvik.ini的def_iso_level"},
    {"SESSION_ISO_LEVEL", 8, ISO_RANGE, false, "同ISO_LEVEL"},
    {"LOCK_TIMEOUT", 9, "", false, "加锁超时时间(单位:ms,0表示无限等候,预留暂未使用)"},
    {"AUTO_COMMIT", 10, BOOL_RANGE, false, "是否自动提交,默认使用sarvik.ini的def_auto_commit"},
    {"STRICT_COMMIT", 11, BOOL_RANGE, false, "是否严格提交,默认使用sarvik.ini的strictly_commit"},
    {"VERSION", 12, VERSION_RANGE, true, "协议版本,默认使用201"},
    {"DRIVER_VERSION", 13, VERSION_RANGE, true, "用于查看通讯协议版本"},
    {"RESULT", 14, "{CHAR}", false, "按字符串返回数据字段类型值,默认按类型返回"},
    {"LANGUAGE", 15, "", false, "存储过程语言(预留暂未使用)"},
    {"RETURN_ROWID", 16, BOOL_RANGE, false, "无统计的查询是否返回ROWID,默认false不返回"},
    {"RETURN_SCHEMA", 17, BOOL_RANGE, false, "是否返回模式名,默认false不返回"},
    {"RETURN_CURSOR_ID", 18, BOOL_RANGE, false, "是否游标方式取结果集,默认false直接返回结果集"},
    {"LOB_RET", 19, "{DESCRIPTOR,true,false}", false, "是否描述符方式取大对象数据,默认false直接返回数据"},
    {"EMPTY_STR_AS_NULL", 20, BOOL_RANGE, false, "是否将空串作空值处理,默认使用sarvik.ini的empty_str_as_null"},
    {"OPTIMIZER_MODE", 21, "{FIRST_ROWS(N),ALL_ROWS}", false, "优化模式,默认使用sarvik.ini的def_optimize_mode"},
    {"COMPATIBLE_MODE", 22, "{NONE,ORACLE,MYSQL,POSTGRESQL}", false, "兼容模式"},
    {"FILTER_POLICY", 23, "{0,1,2,3}", false,
     "当前会话安全策略标志(0/1:忽略高密级,0表示聚合查询不忽略;2/3:读取高密级报错,2表示聚合查询不报错)"},
    {"TRANS_READONLY", 24, BOOL_RANGE, false, "当前会话是否只执行只读事务"},
    {"SCHEMA", 25, "", false, "当前会话的默认模式(连接串上设置无效)"},
    {"CURRENT_SCHEMA", 25, "", false, "同SCHEMA"},
    {"DEBUG_PIPE", 26, "", false, "将当前会话设置为调试会话(预留暂未使用)"},
    {"CURSORS", 27, "", true, "当前会话上游标信息"},
    {"SESSION_CMDSTR", 28, "", true, "当前会话正在执行的SQL语句"},
    {"DISABLE_BINLOG", 29, BOOL_RANGE, false, "当前会话禁用binlog日志记载"},
    {"IDENTITY_MODE", 30, "{DEFAULT,NULL_AS_AUTO_INCREMENT,ZERO_AS_AUTO_INCREMENT}", false,
     "自增列模式(0:DEFAULT;1:NULL值自增; 2:0和NULL值自增)"},
    {"APP_NAME", 31, "", false, "客户端应用程序名"},
    {"KEYWORD_FILTER", 32, "", false, "列表中关键字做标识符处理"},
};

namespace {

// Indexed by compat_mode, so the order must match the numbers stored by token 22 in SET: MYSQL is
// stored as 2 and shown from entry 2.
const char* const compatible_map_str[] = {"NONE", "ORACLE", "MYSQL", "POSTGRESQL"};
// Indexed by iso_level, which SET takes as a number from 0 to 3: level 2 is shown as REPEATABLE
// READ.
const char* const iso_level_names[] = {"READ ONLY", "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
// The low 23 bits. The auditor bit (28) and the SSO bit (30) lie outside this mask, so asking for
// DBA_PRIVS does not ask for either of them.
constexpr long long DBA_PRIVS = 0x7FFFFF;
constexpr long long AUDITOR_PRIV = 0x10000000;
constexpr long long SSO_PRIV = 0x40000000;

bool ieq(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Changes the text in place and touches only a to z, so the bytes of UTF-8 multibyte characters
// stay as they are.
void upper_ascii(char* s) {
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z') *s = char(*s - 'a' + 'A');
}

// "TRUE"/"ON" 1, "FALSE"/"OFF" 0, anything else ERR_VALUE_NOT_BOOLEAN.
bool bool_value(const char* v) {
    if (ieq(v, "TRUE") || ieq(v, "ON")) return true;
    if (ieq(v, "FALSE") || ieq(v, "OFF")) return false;
    om_raise2(ERR_LVL_ERROR, ERR_VALUE_NOT_BOOLEAN);
    return false;
}

// Decimal digits only (the empty text is 0); a sign, a blank or a value beyond 32 bits
// raises ERR_VALUE_NOT_INTEGER rather than wrapping.
int int_value(const char* v) {
    int64_t n = 0;
    for (const char* p = v; *p; p++) {
        if (*p < '0' || *p > '9') om_raise2(ERR_LVL_ERROR, ERR_VALUE_NOT_INTEGER);
        n = n * 10 + (*p - '0');
        // Checked after each digit, so n is at most INT32_MAX before the next multiplication and
        // the 64-bit sum cannot overflow. "2147483647" passes; "2147483648" raises at its last
        // digit.
        if (n > INT32_MAX) om_raise2(ERR_LVL_ERROR, ERR_VALUE_NOT_INTEGER);
    }
    return int(n);
}

// The database comes from the running thread's record, and id 0 counts as none. Some callers
// ignore the returned id and use the call only as a guard before they change anything.
int need_db() {
    int db = _curr_thd->db_id;
    if (db == 0) om_raise2(ERR_LVL_ERROR, ERR_SYSTEM_DB_MISSING);
    return db;
}

// The internal user passes every test without a lookup. For others the bits go to check_auth
// through a pointer, so a local copy is handed over.
bool holds(int db, int user, long long bits) {
    if (user == SYS_USER_INTERNAL) return true;
    long long mask = bits;
    return check_auth(db, user, 0, 0, &mask);
}

// DISABLE_BINLOG and DEBUG_PIPE act beyond the session's own statements (change capture,
// the process-wide debugger): only an administrator may set them.
void need_admin(DBC* dbc) {
    if (!holds_admin(dbc->db_id, dbc->curr_user_id)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
}

// SHOW CURSORS: the session's server cursors in list order (the order they were made).
// The list belongs to the session's own thread, which is the one running this SHOW.
void send_session_cursors(DBC* dbc) {
    // A session without cursors still gets an answer, with a null array and a count of 0, and
    // nothing is allocated.
    int n = length(dbc->cursors);
    if (n == 0) {
        send_cursors_info(dbc, nullptr, 0);
        return;
    }
    auto* rows = static_cast<ShowCursor*>(mc_alloc(curr_mem(), sizeof(ShowCursor) * size_t(n)));
    // Frees the array on every way out, including an error raised while the answer is being sent.
    struct Freer {
        void* p;
        ~Freer() { mc_free(p); }
    } freer{rows};
    int i = 0;
    foreach (cell, dbc->cursors) {
        const auto* c = static_cast<const Cursor*>(lfirst(cell));
        rows[i++] = ShowCursor{c->name, c->type, c->for_update != 0, c->is_open != 0};
    }
    send_cursors_info(dbc, rows, n);
}

// Several buckets can share one mutex. The unsigned conversion keeps the index from going negative
// whatever the bucket holds.
pthread_mutex_t* bucket_mutex_of(DBC* dbc) { return &net_mutex[unsigned(dbc->bucket) % NET_MUTEX_NUM]; }

// A missing value counts as DEFAULT, but an empty text does not. Callers that rely on this must be
// given the raw pointer, not the empty text put in its place.
bool is_default(const char* v) { return v == nullptr || ieq(v, "DEFAULT"); }

// Switches the session to another user. The right to switch is judged by the login user, not the
// current one, so a session that has already switched is still measured by who logged in. All
// checks come before the first write, so a refused switch leaves the session as it was. The
// caller's text may be upper-cased in place.
void set_user(DBC* dbc, char* value) {
    int db = need_db();
    if (strlen(value) > 127) om_raise(ERR_LVL_ERROR, ERR_NAME_TOO_LONG, 128);
    if (g_cata_caps) upper_ascii(value);
    int uid = get_user_id(db, value);
    if (uid < 1) om_raise(ERR_LVL_ERROR, ERR_USER_OR_ROLE_NOT_FOUND, value);
    // These two accounts are refused as targets for every login, their own included.
    if (uid == SYS_USER_SYSSSO || uid == SYS_USER_SYSAUDITOR) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    int login = dbc->login_user_id;
    // The three administrator roles stay apart. A SYSSSO login may switch only to a holder of the
    // SSO privilege and a SYSAUDITOR login only to a holder of the auditor privilege. Any other
    // login must be SYSDBA or hold the DBA privileges, and may not switch to a different user who
    // has one of the other two.
    if (login == SYS_USER_SYSSSO) {
        if (!holds(db, uid, SSO_PRIV)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    } else if (login == SYS_USER_SYSAUDITOR) {
        if (!holds(db, uid, AUDITOR_PRIV)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    } else {
        if (login != SYS_USER_SYSDBA && !holds(db, login, DBA_PRIVS)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        if (uid != login) {
            long long a = AUDITOR_PRIV, s = SSO_PRIV;
            if (check_auth(db, uid, 0, 0, &a) || check_auth(db, uid, 0, 0, &s))
                om_raise2(ERR_LVL_ERROR, ERR_ADMIN_PRIVS_EXCLUSIVE);
        }
    }
    snprintf(dbc->user_name, sizeof dbc->user_name, "%s", value);
    // The user's id also becomes the current schema, which drops an earlier SET SCHEMA. The thread
    // record must follow, because the running request reads its ids from there.
    dbc->curr_user_id = dbc->schema_id = uid;
    Thd* thd = _curr_thd;
    thd->user_id = thd->schema_id = uid;
    dbc->policy = cache_get_usr_policy(dbc->db_id, value);
    dbc->encryptor_id = cache_get_usr_encry_id(dbc->db_id, value);
}

void set_charset(DBC* dbc, char* value) {
    const char* name = is_default(value) ? g_client_encoding : value;
    // The length is tested along with the name so that the upper-cased copy below is never cut
    // short.
    if (!check_charset(name) || strlen(name) >= sizeof dbc->charset_name)
        om_raise(ERR_LVL_ERROR, ERR_NO_CHAR_SET, name);
    char upper[sizeof dbc->charset_name];
    snprintf(upper, sizeof upper, "%s", name);
    upper_ascii(upper);
    // The set is loaded before any field is written, so an error raised by the load leaves the old
    // name and the old set together.
    CharSet* cs = load_charset(upper);
    memcpy(dbc->charset_name, upper, sizeof upper);
    dbc->client_charset = cs;
    Thd* thd = _curr_thd;
    // The thread keeps its own copy of the setting, which is changed only when the thread is
    // serving this very session.
    if (thd->session == dbc) thd->client_charset = cs;
}

void set_time_zone(DBC* dbc, char* value) {
    need_db();
    if (value) upper_ascii(value);
    // Chosen after the upper-casing, so only the caller's text is changed and the configured
    // default is used as written.
    const char* zone = is_default(value) ? g_def_timezone : value;
    if (!zone || strlen(zone) >= sizeof dbc->timezone_name || !check_timez(zone))
        om_raise(ERR_LVL_ERROR, ERR_TIME_ERR, zone ? zone : "");
    char copy[sizeof dbc->timezone_name];
    snprintf(copy, sizeof copy, "%s", zone);
    memcpy(dbc->timezone_name, copy, sizeof copy);
    snprintf(dbc->time_zone, sizeof dbc->time_zone, "%s", copy);
    Thd* thd = _curr_thd;
    if (thd->session == dbc) snprintf(thd->time_zone, sizeof thd->time_zone, "%s", copy);
}

// Refused once the transaction owns locks, whichever value is asked for. Switching on also
// requires that its begin is still deferred; switching off does not. Without a transaction the
// value is checked but not kept, and SHOW then reports false.
void set_trans_readonly(DBC* dbc, const char* value) {
    TransCtl* t = dbc->trans;
    if (t && !xlist_empty(&t->owned_locks)) om_raise2(ERR_LVL_ERROR, ERR_SET_TRAN_NOT_FIRST);
    bool on = bool_value(value);
    if (on && t && !t->defer_begin) om_raise2(ERR_LVL_ERROR, ERR_TRAN_ALREADY_WROTE);
    if (t) t->read_only = on ? 1 : 0;
}

void set_debug_pipe(DBC* dbc, const char* value) {
    need_admin(dbc);
    // Unlike bool_value, any text other than TRUE or ON means off and raises nothing.
    bool on = ieq(value, "TRUE") || ieq(value, "ON");
    MutexGuard guard(bucket_mutex_of(dbc));
    if (on) g_dbg_dbc = dbc;
    else if (g_dbg_dbc == dbc) g_dbg_dbc = nullptr;  // only one's own mark
}

// The new text replaces the old under the bucket mutex: other sessions' view rows read
// it under that mutex.
void set_keyword_filter(DBC* dbc, const char* value) {
    // An empty text keeps the present filter; it does not clear it.
    size_t len = strlen(value);
    if (len == 0) return;
    // the text lives as long as the session: its heap (every session has one), never the
    // request's memory
    char* text = static_cast<char*>(mc_alloc(dbc->heap ? dbc->heap : g_mem, len + 3));
    // The list is wrapped in commas so that its first and last words are delimited like the
    // others. "a,b" becomes ",a,b,", which is 3 + 2 bytes and the terminating zero, hence len + 3.
    snprintf(text, len + 3, ",%s,", value);
    char* old;
    {
        MutexGuard guard(bucket_mutex_of(dbc));
        old = dbc->keyword_filter;
        dbc->keyword_filter = text;
    }
    // Freed only after the swap: whoever takes the mutex from then on finds the new text, and the
    // lock is not held during the free.
    if (old) mc_free(old);
}

}  // namespace

bool holds_admin(int db, int user) { return holds(db, user, DBA_PRIVS); }

// Names match in any letter case. An unknown or null name gives 0, which SET and SHOW treat as
// "not a built-in parameter".
int get_session_var_token(const char* name) {
    if (!name) return 0;
    for (const SessionVarDef& e : session_var_tab)
        if (ieq(e.name, name)) return e.token;
    return 0;
}

// Turns the mode text into one number: 0 for ALL_ROWS, N for FIRST_ROWS(N). Only the first ten
// characters are compared for FIRST_ROWS, so the number may follow with or without parentheses.
int parse_opti_mode(const char* text) {
    if (strncasecmp(text, "FIRST_ROWS", 10) == 0) {
        char arg[10];
        int n = 0;
        // Copies what follows the keyword without its parentheses, nine characters at most, which
        // leaves room for the terminating zero. "FIRST_ROWS(25)" leaves "25" and gives 25.
        for (const char* p = text + 10; *p && n < 9; p++)
            if (*p != '(' && *p != ')') arg[n++] = *p;
        arg[n] = 0;
        // FIRST_ROWS alone or with empty parentheses means one row.
        if (n == 0) return 1;
        const char* p = arg;
        while (*p == ' ') p++;
        bool neg = *p == '-';
        if (neg) p++;
        int v = 0;  // at most nine digits: no overflow
        for (; *p >= '0' && *p <= '9'; p++) v = v * 10 + (*p - '0');
        return neg ? -v : v;
    }
    if (ieq(text, "ALL_ROWS")) return 0;
    om_raise2(ERR_LVL_ERROR, ERR_BAD_VARIABLE);
    return 0;
}

// Sets one parameter and returns 1. An unknown name returns 0 when fallback is set, so that the
// caller can go on with it, and raises otherwise. The value's buffer must be writable, since the
// user name and time zone may be upper-cased in place.
int set_session_builtin_var(DBC* dbc, const char* name, char* value, bool fallback) {
    int token = get_session_var_token(name);
    char empty[1] = {0};
    // A SET without a value text (a client may send one) reads as "DEFAULT" where the
    // parameter has a default, else as the empty text; nothing reads a null.
    char* v = value ? value : empty;
    switch (token) {
    case 0:
        if (fallback) return 0;
        om_raise(ERR_LVL_ERROR, ERR_SESSION_VAR, name);
        break;
    case 1:
    case 3:
    case 12:
    case 13:
    case 27:
    case 28: om_raise(ERR_LVL_ERROR, ERR_SYSVAR_CANNOT_MODIFY, name); break;
    // Accepted without any effect.
    case 4: break;
    case 2: set_user(dbc, v); break;
    // The raw pointer is passed here and for the time zone, because null selects the configured
    // default; the empty text in v would be taken as a name.
    case 5: set_charset(dbc, value); break;
    case 6: set_time_zone(dbc, value); break;
    case 7:
        need_db();
        if (strlen(v) >= sizeof dbc->time_format) om_raise2(ERR_LVL_ERROR, ERR_TIME_TOO_MANY_DIGITS);
        snprintf(dbc->time_format, sizeof dbc->time_format, "%s", v);
        break;
    case 8: {
        // The level is given as a number, not by name. int_value refuses a sign, so only the upper
        // bound needs a test; an empty text gives level 0.
        int level = int_value(v);
        if (level > 3) om_raise2(ERR_LVL_ERROR, ERR_BAD_ISOLATION_LEVEL);
        dbc->iso_level = level;
        if (dbc->trans) {
            // A transaction already attached takes the new level at once. Its read_only flag
            // follows too, so level 0 sets it and any other level clears it, replacing what
            // TRANS_READONLY had set.
            dbc->trans->iso_level = level;
            dbc->trans->read_only = level == 0 ? 1 : 0;
        }
        break;
    }
    case 9: dbc->lock_timeout = int_value(v); break;
    case 10: dbc->auto_commit = bool_value(v); break;
    case 11: dbc->strict_commit = bool_value(v); break;
    case 16: dbc->return_rowid = bool_value(v); break;
    case 17: dbc->return_schema = bool_value(v); break;
    case 18: dbc->return_cursor_id = bool_value(v); break;
    case 19: dbc->lob_ret = bool_value(v); break;
    case 20: dbc->empty_str_as_null = bool_value(v); break;
    case 29: {
        bool on = bool_value(v);
        // Both the value and the right are checked before the field is written.
        need_admin(dbc);
        dbc->disable_binlog = on;
        break;
    }
    case 14: dbc->result_as_char = ieq(v, "CHAR") ? 1 : 0; break;
    case 15:
        if (ieq(v, "PL/SQL")) dbc->language = 0;
        else if (ieq(v, "TSQL")) om_raise2(ERR_LVL_ERROR, ERR_NOT_SUPPORT_TSQL);
        else om_raise(ERR_LVL_ERROR, ERR_BAD_PL_LANGUAGE, v);
        break;
    case 21: dbc->opti_mode = parse_opti_mode(v); break;
    // A text that matches none of the three names selects 0 (NONE) without an error.
    case 22: dbc->compat_mode = ieq(v, "ORACLE") ? 1 : ieq(v, "MYSQL") ? 2 : ieq(v, "POSTGRESQL") ? 3 : 0; break;
    case 23: {
        int policy = int_value(v);
        if (policy > 3) om_raise(ERR_LVL_ERROR, ERR_SYSVAR_ILLEGAL, name, "{0,1,2,3}");
        dbc->filter_policy = policy;
        break;
    }
    case 24: set_trans_readonly(dbc, v); break;
    case 25: {
        int db = need_db();
        int schema;
        if (ieq(v, "DEFAULT")) {
            // Users and schemas share one id space here: the default schema carries the current
            // user's id, just as set_user leaves it.
            schema = dbc->curr_user_id;
        } else {
            schema = net_catalog_ops->find_schema(db, v);
            if (schema < 1) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, v);
        }
        // The session and the running thread each hold the schema id, so both are written; with
        // only the first, the current request would go on with the old schema.
        dbc->schema_id = schema;
        _curr_thd->schema_id = schema;
        break;
    }
    case 26: set_debug_pipe(dbc, v); break;
    case 30:
        dbc->identity_mode = ieq(v, "NULL_AS_AUTO_INCREMENT") ? 1 : ieq(v, "ZERO_AS_AUTO_INCREMENT") ? 2 : 0;
        break;
    case 31: {
        size_t n = strlen(v);
        // A longer name is cut, not refused. The field is cleared first, so the result always ends
        // in a zero and no bytes of a longer earlier name remain.
        if (n > sizeof dbc->app_name - 1) n = sizeof dbc->app_name - 1;
        memset(dbc->app_name, 0, sizeof dbc->app_name);
        memcpy(dbc->app_name, v, n);
        break;
    }
    case 32: set_keyword_filter(dbc, v); break;
    default: break;
    }
    return 1;
}

// Sends one parameter's value and returns its token. For an unknown name and for VERSION it sends
// nothing and returns 0.
int show_session_builtin_var(DBC* dbc, const char* name) {
    int token = get_session_var_token(name);
    switch (token) {
    case 0:
    case 12: return 0;
    case 1:
    case 3:
    // DATABASE, PASSWORD and ENCRYPTOR give their token back with no value sent.
    case 4: break;
    case 2:
        need_db();
        // The session keeps the name of its current user (a rename reaches it through
        // auth_session_ops); a session that never logged in has none
        if (!dbc->user_name[0]) om_raise(ERR_LVL_ERROR, ERR_SESSION_VAR, name);
        send_str_var(dbc, name, dbc->user_name);
        break;
    case 5: send_str_var(dbc, name, dbc->charset_name); break;
    case 6: send_str_var(dbc, name, dbc->timezone_name); break;
    case 7: send_str_var(dbc, name, dbc->time_format); break;
    case 31: send_str_var(dbc, name, dbc->app_name); break;
    case 8:
        if (dbc->iso_level >= 0 && dbc->iso_level <= 3) send_str_var(dbc, name, iso_level_names[dbc->iso_level]);
        break;
    case 9: send_int_var(dbc, name, dbc->lock_timeout); break;
    case 23: send_int_var(dbc, name, dbc->filter_policy); break;
    case 13: send_int_var(dbc, name, dbc->version); break;
    case 10: send_bool_var(dbc, name, dbc->auto_commit); break;
    case 11: send_bool_var(dbc, name, dbc->strict_commit); break;
    case 16: send_bool_var(dbc, name, dbc->return_rowid); break;
    case 17: send_bool_var(dbc, name, dbc->return_schema); break;
    case 18: send_bool_var(dbc, name, dbc->return_cursor_id); break;
    case 19: send_bool_var(dbc, name, dbc->lob_ret); break;
    case 20: send_bool_var(dbc, name, dbc->empty_str_as_null); break;
    case 29: send_bool_var(dbc, name, dbc->disable_binlog); break;
    // read_only belongs to the transaction, so a session without one shows false.
    case 24: send_bool_var(dbc, name, dbc->trans && dbc->trans->read_only); break;
    case 26: {
        bool mine;
        {
            // The answer is taken under the mutex and sent after its release, so a slow client
            // cannot hold up others that need the same mutex.
            MutexGuard guard(bucket_mutex_of(dbc));
            mine = g_dbg_dbc == dbc;
        }
        send_bool_var(dbc, name, mine);
        break;
    }
    case 14: send_str_var(dbc, name, dbc->result_as_char ? "CHAR" : "DEFAULT"); break;
    case 15: send_str_var(dbc, name, dbc->language == 1 ? "TSQL" : "PL/SQL"); break;
    case 21: {
        char text[32];
        // The reverse of parse_opti_mode: 0 reads ALL_ROWS and 10 reads FIRST_ROWS(10). The
        // longest result, with an 11-character negative number, is 23 characters and fits the
        // buffer.
        if (dbc->opti_mode == 0) snprintf(text, sizeof text, "ALL_ROWS");
        else snprintf(text, sizeof text, "FIRST_ROWS(%d)", dbc->opti_mode);
        send_str_var(dbc, name, text);
        break;
    }
    case 22: {
        int m = dbc->compat_mode;
        // A number outside the table is shown as NONE instead of being used as an index.
        send_str_var(dbc, name, compatible_map_str[m >= 0 && m <= 3 ? m : 0]);
        break;
    }
    case 25: {
        int db = need_db();
        char* text = get_schema_name(db, dbc->schema_id);
        // An id that is no named schema may be a user's own, as after SET USER or SET SCHEMA
        // DEFAULT, so the user names are tried next.
        if (!text) text = get_user_name(db, dbc->schema_id);
        // A current schema that names nothing (dropped under the session) is reported,
        // not shown as an empty name.
        if (!text) {
            char id[16];
            snprintf(id, sizeof id, "%d", dbc->schema_id);
            om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, id);
        }
        send_str_var(dbc, name, text);
        break;
    }
    case 30: {
        static const char* const modes[] = {"DEFAULT", "NULL_AS_AUTO_INCREMENT", "ZERO_AS_AUTO_INCREMENT"};
        int m = dbc->identity_mode;
        send_str_var(dbc, name, modes[m >= 0 && m <= 2 ? m : 0]);
        break;
    }
    // Shown as stored, with the added commas: a filter set as "a,b" reads ",a,b,".
    case 32: send_str_var(dbc, name, dbc->keyword_filter ? dbc->keyword_filter : ""); break;
    case 27: send_session_cursors(dbc); break;
    case 28:
        // Other sessions' statements only to an administrator.
        need_admin(dbc);
        send_conn_sql_cmd(dbc);
        break;
    default: break;
    }
    return token;
}

// Appends one row per table entry, aliases included, with the lists and rows built while mem is
// the current memory context. VAR_VALUE (cell 2) is left null in every row; the current value is
// obtained through SHOW.
void append_session_var_rows(MemCtx* mem, List** rows) {
    CurrMemScope use(mem);
    Thd* thd = _curr_thd;
    CharSet* to = thd->session ? thd->session->client_charset : nullptr;
    constexpr int N_COLS = 9;  // NODEID VAR_NAME VAR_VALUE ACCESS IS_GLOBAL EFFECT RANGE POSITION DESCRI
    OMVar cells[N_COLS];
    // The cells must start zeroed, because the loop's var_set_null runs on them before any value
    // has been set.
    memset(cells, 0, sizeof cells);
    for (const SessionVarDef& e : session_var_tab) {
        for (OMVar& c : cells) var_set_null(&c);
        const char* descri = e.descri;
        int descri_len = int(strlen(descri));
        // Only the description is converted to the client's character set; names, ranges and
        // access marks are plain ASCII. Without a session, or with a UTF-8 client, the table's
        // text is used directly, and otherwise descri_len becomes the converted length.
        if (to && to != om_charset_utf8_general_ci)
            descri = strconv(mem, om_charset_utf8_general_ci, to, e.descri, descri_len, &descri_len);
        sysview::set_int(&cells[0], my_node_id);
        var_set_bytes(&cells[1], e.name, uint32_t(strlen(e.name)));
        const char* access = e.read_only ? "R" : "R/W";
        var_set_bytes(&cells[3], access, uint32_t(strlen(access)));
        var_set_bool(&cells[4], 0);
        sysview::set_int(&cells[5], 3);
        var_set_bytes(&cells[6], e.range, uint32_t(strlen(e.range)));
        sysview::set_int(&cells[7], 3);
        var_set_bytes(&cells[8], descri, uint32_t(descri_len));
        int len = 0;
        SRow* row = make_srow(cells, N_COLS, len);
        *rows = lappend(*rows, row);
    }
    // The loop resets the cells at the start of each round, so the last row's values are still in
    // them and are released here.
    for (OMVar& c : cells) var_clear(&c);
}

void init_sess_param_seam() {
    // Static, because the global pointer goes on using the table after this function returns. It
    // must run before anything calls through sess_param_ops.
    static const SessParamOps ops = {set_session_builtin_var, show_session_builtin_var, append_session_var_rows};
    sess_param_ops = &ops;
}
