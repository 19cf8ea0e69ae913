// sysinfo.cpp: the system-information routines: who and where the caller is (users,
// schema, database, session, node, client address), the server's version and folders,
// SQLCODE/SQLERRM, USERENV and SYS_CONTEXT. Every routine writes its result cell, NULL
// when there is nothing to report. Design: types/sysfn/README.md.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/base/cluster_facts.h"
#include "core/base/err_text.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/session_info.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/settings/version.h"
#include "registry_routines.h"
#include "types/charset.h"
#include "types/seams/catalog_lookups.h"
#include "types/seams/trans_facts.h"
#include "types/session_vars.h"
#include "types/sysfn/sysinfo_int.h"

namespace sv_sysinfo {

// The zero goes in through i8 before i4 is written, because both share the same storage: this
// clears the bytes a 4-byte value leaves untouched, and in the reverse order it would wipe the
// number.
void set_i4(OMVar* r, int32_t v) {
    var_set_fixed(r, 4);
    r->val.i8 = 0;
    r->val.i4 = v;
}

// An object the cell still owns from an earlier value is given up through var_clear before the
// text takes its place. The length is passed separately, so the text needs no terminator, but it
// must fit in 32 bits.
void set_text(OMVar* r, const char* text, size_t n) {
    if (r->buf_word & VAR_OWNS_OBJ) var_clear(r);
    SetStr(r, text, static_cast<uint32_t>(n));
}

// A current thread must exist, since the pointer is used without a test; strfn_cur_cs is the
// variant that tolerates having none.
CharSet* thread_charset() {
    Thd* t = _curr_thd;
    return t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
}

// A UTF-8 text in the thread's character set: new memory of the current context, the
// result referring to it (or to text itself when no conversion is needed and keep_view).
void set_converted(OMVar* r, const char* text, bool keep_view) {
    CharSet* to = thread_charset();
    int n = static_cast<int>(strlen(text));
    const char* out = text;
    // With keep_view false, strconv runs even between matching character sets, so the result does
    // not depend on the caller's buffer. With keep_view true and matching sets the cell points
    // straight at the caller's text, which must then outlive the cell. n starts as the source
    // length and is replaced by the converted length only when strconv runs.
    if (!charset_same_ops(om_charset_utf8_general_ci, to) || !keep_view)
        out = strconv(curr_mem(), om_charset_utf8_general_ci, to, text, n, &n);
    if (r->buf_word & VAR_OWNS_OBJ) var_clear(r);
    r->val.ptr = const_cast<char*>(out);
    // Flags and byte length share this word, and VAR_INDIRECT says the bytes are reached through
    // val.ptr. Nothing here marks the cell as owner of that memory.
    r->len_word = (r->len_word & (VAR_OBJECT | VAR_RESERVED30)) | VAR_NOTNULL | VAR_INDIRECT | static_cast<uint32_t>(n);
}

}  // namespace sv_sysinfo

using namespace sv_sysinfo;

namespace {

// The argument text with a terminator (CHAR arguments carry none), in the current context.
char* arg_text(const OMVar* v) {
    uint32_t n = var_len(v);
    char* s = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    memcpy(s, var_data(v), n);
    s[n] = 0;
    return s;
}

}  // namespace

// ---------------------------------------------------------------- ids and flags
void get_sys_userid(OMVar*, OMVar* r) {
    DBC* s = _curr_thd->session;
    // This is the id recorded at login. uid reads the session's curr_user_id and get_curr_userid
    // the thread's user_id, which are separate fields and need not agree.
    if (s) set_i4(r, s->login_user_id);
    else var_set_null(r);
}

void get_curr_userid(OMVar*, OMVar* r) { set_i4(r, _curr_thd->user_id); }

void uid(OMVar*, OMVar* r) {
    DBC* s = _curr_thd->session;
    if (r->buf_word & VAR_OWNS_OBJ) var_clear(r);
    if (s) set_i4(r, s->curr_user_id);
    else var_set_null(r);
}

void get_curr_dbid(OMVar*, OMVar* r) { set_i4(r, _curr_thd->db_id); }

void get_curr_schema_id(OMVar*, OMVar* r) { set_i4(r, _curr_thd->schema_id); }

void get_curr_nodeid(OMVar*, OMVar* r) {
    *r = OMVar{};
    set_i4(r, my_node_id);
}

void get_max_node_num(OMVar*, OMVar* r) {
    *r = OMVar{};
    // The same number is the upper bound that node_dir accepts for a node argument.
    set_i4(r, max_node_num);
}

// The same test as USERENV('ISDBA'), so both answer alike for every user.
void is_sys_dba(OMVar*, OMVar* r) {
    Thd* t = _curr_thd;
    var_set_bool(r, is_db_admin(t->db_id, t->user_id) ? 1 : 0);
}

void get_dbts(OMVar*, OMVar* r) {
    TransCtl* tr = _curr_thd->trans;
    if (!tr) {
        var_set_null(r);
        return;
    }
    // The value is the id of the thread's current transaction, not a clock reading; without a
    // transaction the answer is NULL.
    int64_t id = trans_fact_ops->trans_id(tr);
    var_set_fixed(r, 8);
    r->val.i8 = id;
}

void get_pi(OMVar*, OMVar* r) {
    var_set_fixed(r, 8);
    r->val.r8 = 3.141592653589793;
}

// ---------------------------------------------------------------- names
void get_curr_schema(OMVar*, OMVar* r) {
    Thd* t = _curr_thd;
    if (t->db_id == 0) {
        var_set_null(r);
        return;
    }
    // The session's schema wins over the thread's, whereas get_curr_schema_id reports the
    // thread's, so name and id can differ when the two fields do.
    int schema = t->session ? t->session->schema_id : t->schema_id;
    char* name = get_schema_name(t->db_id, schema);
    // An id that names no schema is tried as a user id before the answer becomes NULL.
    if (!name) name = get_user_name(t->db_id, schema);
    if (!name) var_set_null(r);
    else set_converted(r, name, false);
}

void get_curr_user(OMVar*, OMVar* r) {
    DBC* s = _curr_thd->session;
    // keep_view is true, so without a conversion the cell refers to the session's own user_name
    // instead of a copy.
    if (s) set_converted(r, s->user_name, true);
    else var_set_null(r);
}

void get_sys_user(OMVar*, OMVar* r) {
    DBC* s = _curr_thd->session;
    if (s) set_converted(r, s->login_user_name, true);
    else var_set_null(r);
}

void get_curr_dbname(OMVar*, OMVar* r) {
    Thd* t = _curr_thd;
    if (t->db_id == 0) {
        var_set_null(r);
        return;
    }
    // Starting from zeroes keeps info.name null if the lookup fills in nothing. A database that is
    // not found gives an empty text, while having no current database gives NULL.
    DBInfo info{};
    bool found = get_db_info(t->db_id, info);
    set_converted(r, found && info.name ? info.name : "", false);
}

void get_curr_ip(OMVar*, OMVar* r) {
    DBC* s = _curr_thd->session;
    if (!s) {
        var_set_null(r);
        return;
    }
    char buf[16];
    ip_to_str(ntohl(s->client_ip), buf);
    set_text(r, buf, strlen(buf));
}

// sizeof counts the terminator, so one is taken off. This works only while SV_BANNER is a string
// literal or array; for a pointer it would give the pointer's size.
void get_version(OMVar*, OMVar* r) { set_text(r, SV_BANNER, sizeof(SV_BANNER) - 1); }

// ---------------------------------------------------------------- folders
// Only an administrator learns the servers' folders; the node must be configured.
static void node_dir(OMVar* args, OMVar* r, char* (*dir)(unsigned short)) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    Thd* t = _curr_thd;
    // The privilege test comes before the range test, so a caller without the privilege gets the
    // same error for every node number. A NULL argument has already been answered with NULL for
    // any caller.
    if (!is_db_admin(t->db_id, t->user_id)) om_raise(ERR_LVL_ERROR, ERR_NO_AUTH);
    int node = args[0].val.i4;
    // Valid nodes run from 1 to max_node_num. The test must precede the cast to unsigned short,
    // which would turn 65537 into 1.
    if (node <= 0 || node > max_node_num) om_raise(ERR_LVL_ERROR, ERR_CLU_NOT_EXIST_NODE, node);
    const char* d = dir(static_cast<unsigned short>(node));
    set_text(r, d, strlen(d));
}

void get_install_path(OMVar* args, OMVar* r) { node_dir(args, r, cata_install_dir); }

void get_work_path(OMVar* args, OMVar* r) { node_dir(args, r, cata_work_dir); }

// ---------------------------------------------------------------- errors
void get_err_code(OMVar*, OMVar* r) {
    Thd* t = _curr_thd;
    // err_code counts only while err_level is above 0; otherwise 0 is reported whatever the field
    // holds. get_err_str switches to NULL at the same boundary.
    set_i4(r, t->err_level <= 0 ? 0 : t->err_code);
}

void get_err_str(OMVar*, OMVar* r) {
    Thd* t = _curr_thd;
    if (t->err_level < 1) {
        var_set_null(r);
        return;
    }
    set_converted(r, t->err_text[0] ? t->err_text : "System running normally.", false);
}

void get_err_str_by_code(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    Thd* t = _curr_thd;
    int code = args[0].val.i4;
    if (code > 99999 || code < 0) {
        var_set_null(r);
        return;
    }
    // Code 0 stands for the thread's own err_code, read here without looking at err_level; the
    // replaced number is also the one printed.
    if (code == 0) code = t->err_code;
    const ErrInfo* e = get_sys_err_info_by_code(code);
    const char* text = (e && strlen(t->err_text) <= 1) ? err_msg(e) : t->err_text;
    // The message goes out in the client's character set, unlike the texts of set_converted, which
    // use the database's.
    CharSet* to = t->session && t->session->client_charset ? t->session->client_charset : om_charset_utf8_general_ci;
    int n = 0;
    const char* conv = strconv(curr_mem(), om_charset_utf8_general_ci, to, text, static_cast<int>(strlen(text)), &n);
    std::string out = "ERR-";
    char num[16];
    // The number is padded to five digits, so code 942 gives "ERR-00942: " before the message.
    snprintf(num, sizeof num, "%05d", code);
    out += num;
    out += ": ";
    out.append(conv, static_cast<size_t>(n));
    set_text(r, out.data(), out.size());
}

// ---------------------------------------------------------------- USERENV, SYS_CONTEXT
namespace {

// A new key needs an enumerator, a row in env_keys and a case in userenv. The switch has no
// default, so a key without a case would leave the result cell unwritten.
enum EnvKey {
    K_SESSIONID,
    K_SID,
    K_SESSION_USER,
    K_SESSION_USERID,
    K_CURRENT_USER,
    K_CURRENT_USERID,
    K_IP_ADDRESS,
    K_ISDBA,
    K_LANG,
    K_LANGUAGE,
    K_PID
};
const struct {
    const char* name;
    EnvKey key;
} env_keys[] = {
    {"sessionid", K_SESSIONID},
    {"SID", K_SID},
    {"session_user", K_SESSION_USER},
    {"session_userid", K_SESSION_USERID},
    {"current_user", K_CURRENT_USER},
    {"current_userid", K_CURRENT_USERID},
    {"IP_ADDRESS", K_IP_ADDRESS},
    {"ISDBA", K_ISDBA},
    {"LANG", K_LANG},
    {"LANGUAGE", K_LANGUAGE},
    {"PID", K_PID},
};

void set_number(OMVar* r, long v) {
    // The longest 64-bit value takes 20 characters with its sign, so 24 bytes leave room for the
    // terminator.
    char buf[24];
    int n = snprintf(buf, sizeof buf, "%ld", v);
    set_text(r, buf, static_cast<size_t>(n));
}

void set_name(OMVar* r, const char* name) {
    // An empty name counts as nothing to report and gives NULL, not an empty text.
    if (!name || !*name) var_set_null(r);
    else set_text(r, name, strlen(name));
}

void userenv(const char* param, OMVar* r) {
    const EnvKey* key = nullptr;
    for (const auto& k : env_keys)
        if (astricmp(k.name, param) == 0) key = &k.key;
    // An unknown name raises even when there is no session. The switch below dereferences key, so
    // it relies on om_raise not returning.
    if (!key) om_raise(ERR_LVL_ERROR, ERR_BAD_USERENV_PARAM);
    Thd* t = _curr_thd;
    DBC* s = t->session;
    if (!s) {
        // nothing to report without a session (never the cell's earlier value)
        var_set_null(r);
        return;
    }
    switch (*key) {
    case K_SESSIONID:
    case K_SID: set_number(r, s->session_id); return;
    case K_SESSION_USER: set_name(r, s->login_user_name); return;
    case K_SESSION_USERID: set_number(r, s->login_user_id); return;
    case K_CURRENT_USER: set_name(r, s->user_name); return;
    case K_CURRENT_USERID: set_number(r, s->curr_user_id); return;
    case K_IP_ADDRESS: {
        char buf[16];
        ip_to_str(ntohl(s->client_ip), buf);
        set_text(r, buf, strlen(buf));
        return;
    }
    case K_ISDBA: {
        bool dba = s->curr_user_id == 1 || is_db_admin(t->db_id, t->user_id);
        set_name(r, dba ? "TRUE" : "FALSE");
        return;
    }
    // Without a client character set the empty text becomes NULL in set_name.
    case K_LANG: set_name(r, s->client_charset ? s->client_charset->csname : ""); return;
    case K_LANGUAGE: {
        // A time zone of "+08:00" and a character set named "gbk" give "+08:00.gbk"; without a
        // character set the dot stays at the end and the result is not NULL.
        std::string v = s->time_zone;
        v += '.';
        v += s->client_charset ? s->client_charset->csname : "";
        set_text(r, v.data(), v.size());
        return;
    }
    // This is the process id of the server process running the call, not of the client.
    case K_PID: set_number(r, static_cast<long>(getpid())); return;
    }
}

}  // namespace

void get_userenv(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0])) {
        var_set_null(r);
        return;
    }
    userenv(arg_text(&args[0]), r);
}

void sys_context(OMVar* args, OMVar* r) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_null(r);
        return;
    }
    const char* ns = arg_text(&args[0]);
    const char* attr = arg_text(&args[1]);
    // The userenv namespace is answered from the fixed keys before any stored context is searched,
    // so an unknown attribute raises an error there, while in other namespaces a missing entry or
    // value gives NULL.
    if (astricmp(ns, "userenv") == 0) {
        userenv(attr, r);
        return;
    }
    SessionContext* e = get_session_context(_curr_thd->session, ns, attr);
    if (e && e->value) set_text(r, e->value, strlen(e->value));
    else var_set_null(r);
}
