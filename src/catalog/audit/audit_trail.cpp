// audit_trail.cpp: audit records: registered by an audit point, written when the command ends
// into SYSAUDITOR. and SYSSSO.SYS_AUDIT_RESULTS. A record keeps no undo, so the record of a
// failed command stays when its work is rolled back, and is redo-logged like any row; a
// statement text reaches it only with its secrets as "***"
// (catalog/policies/DESIGN-audit-policies.md "Audit").
#include <arpa/inet.h>
#include <string.h>

#include "catalog/audit/audit.h"
#include "catalog/registry/registry.h"
#include "catalog/seams/anal_objs.h"
#include "catalog/systables/ids.h"
#include "catalog/systables/cscan.h"
#include "catalog/tables/table_open.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/session.h"
#include "core/session_info.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "storage/heap/heap.h"
#include "storage/table/table_row.h"
#include "txn/trans.h"
#include "types/charset.h"

static void delay_reg_audit(void* info, bool succeeded);

namespace {

constexpr int SQL_TEXT_MAX_BYTES = 1024;
constexpr int TRAIL_COLS_WITH_NODE = 13;

// One registered record, in the memory of the transaction it was registered in.
struct AuditInfo {
    int32_t db, schema, object;
    char* text;  // own copy, or null
    int32_t object_type, option, action;
};

// The longest prefix of at most max bytes that ends on a whole UTF-8 character.
int utf8_prefix(const char* s, int len, int max) {
    if (len <= max) return len;
    int n = max;
    // Back over continuation bytes to the lead byte of the character cut at max.
    while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) n--;
    return n;
}

// The thread's statement text as the trail keeps it: secrets as "***", in UTF-8, cut to
// whole characters within SQL_TEXT_MAX_BYTES; null without a session or a text.
char* trail_sql(Thd* thd) {
    const char* sql = thd->session ? thd->cur_sql : nullptr;
    if (!sql) return nullptr;
    MemCtx* m = curr_mem();
    // A text the parser never looked at may hold a secret anywhere.
    if (!sql_secrets_known(sql)) return mc_strdup(m, "***");
    int len = int(strlen(sql));
    int room = len + 3 * SQL_SECRET_MAX + 8;
    auto* red = static_cast<char*>(mc_alloc(m, size_t(room) + 1));
    int n = redact_cur_sql(sql, len, red, room);
    red[n] = 0;
    CharSet* from = thd->client_charset;
    if (from && !charset_same_ops(from, om_charset_utf8_general_ci)) {
        int out_len = 0;
        char* utf8 = strconv(m, from, om_charset_utf8_general_ci, red, n, &out_len);
        mc_free(red);
        // The converted text has no room promised for a terminator: copied with one.
        int keep = utf8_prefix(utf8, out_len, SQL_TEXT_MAX_BYTES);
        red = static_cast<char*>(mc_alloc(m, size_t(keep) + 1));
        memcpy(red, utf8, size_t(keep));
        red[keep] = 0;
        mc_free(utf8);
        return red;
    }
    red[utf8_prefix(red, n, SQL_TEXT_MAX_BYTES)] = 0;
    return red;
}

// The record's cells for one trail table (each table from its own column list).
Record* trail_record(Table* t, int option, int schema, int object, const char* text, short object_type,
                     short action, int user, bool succeeded, const char* ip, const char* sql, const char* err) {
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "SCHEMA_ID", schema);
    set_field_i4(r, t, "USER_ID", user);
    set_field_i4(r, t, "OBJ_ID", object);
    set_field_str(r, t, "OBJ_NAME", text);
    set_field_i4(r, t, "OBJ_TYPE", object_type);
    set_field_i4(r, t, "ACTION", action);
    set_field_bool(r, t, "SUCCESS", succeeded);
    set_field_str(r, t, "IP", ip);
    set_field_str(r, t, "SQL_TEXT", sql);
    set_field_str(r, t, "ERR_INFO", err);
    set_field_i8(r, t, "OPTIME", get_sys_time());
    set_field_i4(r, t, "AUDIT_TYPE", option);
    if (t->field_num >= TRAIL_COLS_WITH_NODE && get_field_no(t, "NODEID") >= 0)
        set_field_i4(r, t, "NODEID", my_node_id);
    return r;
}

// Writes the records in the thread's transaction (made writing first), or in one of its
// own when the thread has none open (a login checked by a receiver thread).
template <class F>
void in_writing_trans(F&& write) {
    Thd* thd = _curr_thd;
    TransCtl* c = thd->trans;
    if (c && c->active) {
        if (c->defer_begin) begin_trans(false, false);
        write();
        return;
    }
    bool bound = false;
    if (!c) {
        if (!thd->own_trans) {
            thd->own_trans = alloc_trans_ctl();
            thd->own_trans->iso_level = 1;
        }
        bind_trans(thd->own_trans);
        bound = true;
    }
    begin_trans(false, false);
    try {
        write();
        commit_trans(nullptr);
    } catch (...) {
        abort_trans(nullptr);
        if (bound) bind_trans(nullptr);
        throw;
    }
    if (bound) bind_trans(nullptr);
}

int ops_find_audit_def(int db, int user, int obj_id, int cls) { return find_audit_def(db, user, obj_id, cls); }

}  // namespace

static const AuditOps audit_ops_default = {ops_find_audit_def, audit_reg};
const AuditOps* audit_ops = &audit_ops_default;

void audit_reg(int option, int db, int schema, int object, const char* text, int object_type, int action,
               int condition) {
    Thd* thd = _curr_thd;
    TransCtl* c = thd ? thd->trans : nullptr;
    // A record is written when its command ends; without a transaction there is none.
    if (!c) return;
    auto* info = static_cast<AuditInfo*>(mc_alloc0(&c->mem, sizeof(AuditInfo)));
    *info = AuditInfo{db, schema, object, text ? mc_strdup(&c->mem, text) : nullptr, object_type, option, action};
    if (condition == 1) on_cmd_ok(delay_reg_audit, info);
    else if (condition == 2) on_cmd_err(delay_reg_audit, info);
    else on_cmd_end(delay_reg_audit, info);
}

// The command hook of a registered record (the AuditInfo made by audit_reg). Any server
// error while writing is traced ("AUDIT") and swallowed: the trail never changes the
// outcome of the command.
static void delay_reg_audit(void* data, bool succeeded) {
    auto* a = static_cast<AuditInfo*>(data);
    Thd* thd = _curr_thd;
    // The command's own error stays what its client is told.
    ErrSlot saved;
    saved.save(thd);
    try {
        insert_audit_row(a->option, a->db, a->schema, a->object, a->text, short(a->object_type), short(a->action),
                         thd->user_id, succeeded, 0);
    } catch (const OMEx& e) {
        reg_sys_trace("AUDIT", "delay_reg_audit exception errno %d", e.number);
    }
    saved.restore(thd);
}

void insert_audit_row(int option, int db, int schema, int object, const char* text, short object_type, short action,
                      int user, int succeeded, uint32_t client_ip) {
    Thd* thd = _curr_thd;
    const bool login = option == AUDIT_OPT_LOGIN;
    const bool to_auditor = login || user != SYS_USER_SYSAUDITOR;
    const bool to_sso = login || user == SYS_USER_SYSDBA || user == SYS_USER_SYSAUDITOR;
    char ip[32];
    const char* ip_text = nullptr;
    if (thd->session && thd->session->client_ip) {
        ip_to_str((unsigned long)ntohl(thd->session->client_ip), ip);
        ip_text = ip;
    } else if (login && client_ip) {
        ip_to_str((unsigned long)client_ip, ip);
        ip_text = ip;
    }
    const char* err = !succeeded && thd->err_no ? thd->err_text : nullptr;
    char err_copy[ERR_TEXT_SIZE];
    if (err) {
        memcpy(err_copy, err, sizeof err_copy);
        err_copy[sizeof err_copy - 1] = 0;
        err = err_copy;
    }
    in_writing_trans([&] {
        // Opened without waiting: a trail table another statement holds exclusively makes
        // this record fail (traced by the caller), never the audited command wait.
        Table* auditor = open_table(db, "SYSAUDITOR.SYS_AUDIT_RESULTS", LOCK_IX, 0);
        Table* sso = open_table(db, "SYSSSO.SYS_AUDIT_RESULTS", LOCK_IX, 0);
        if (!auditor || !sso) return;
        char* sql = trail_sql(thd);
        for (Table* t : {auditor, sso}) {
            if ((t == auditor && !to_auditor) || (t == sso && !to_sso)) continue;
            Record* r = trail_record(t, option, schema, object, text, object_type, action, user, succeeded != 0,
                                     ip_text, sql, err);
            insert_heap_table(t, r, HEAP_F_NO_UNDO);
        }
    });
}

// ---------------------------------------------------------------- the analysis's points

bool anal_find_audit_def(int db, int user, int object, int event) {
    return find_audit_def(db, user, object, event) != 0;
}

void anal_audit_reg(int db, int user, int obj_kind, int object, int event) {
    int condition = find_audit_def(db, user, object, event);
    if (!condition) return;
    // ACTION: the operation code of the access (SELECT 0, INSERT 1, UPDATE and NEXTVAL 2,
    // DELETE 3).
    int action = event == AUDIT_OPT_SELECT   ? 0
                 : event == AUDIT_OPT_INSERT ? 1
                 : event == AUDIT_OPT_UPDATE ? 2
                 : event == AUDIT_OPT_DELETE ? 3
                                             : event;
    ObjInfo o = get_obj_info(db, object);
    audit_reg(event, db, o.type ? o.schema_id : 0, object, o.type ? o.name : nullptr, obj_kind, action, condition);
}
