// session_views.cpp: the rows of SYS_SESSIONS and the cell setters of the session views.
// The SYS_FORBIDDEN_IPS rows are made beside the ban table (login.cpp).
#include "net/session_views.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/session.h"
#include "core/session_info.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "net/login.h"
#include "net/params.h"
#include "net/sess_params.h"
#include "net/session_mgr.h"
#include "net/trust.h"
#include "core/containers/list.h"
#include "stmt/cursor/prepared.h"
#include "storage/block/row.h"
#include "types/rows/sysview_row.h"
#include "storage/table/vtab_rows.h"
#include "txn/trans.h"
#include "types/composite/composite.h"
#include "types/seams/catalog_lookups.h"
#include "types/value.h"

// The total limit is checked after an entry is added, so the entry that crosses it is listed in
// full and the text can run past 16,384 bytes. Four entries with one-letter names and 4,096-byte
// texts take 4,099 bytes each, 16,396 together: the fourth is kept and "......" follows it, even
// if there is no fifth.
std::string sessions_sql_text(const SessionSqlEntry* list, int n) {
    constexpr size_t ENTRY_MAX = 4096, TOTAL_MAX = 16384;
    std::string out;
    for (int i = 0; i < n; i++) {
        // A null name or text counts as empty, so the entry still gives a line, at least ":".
        const char* name = list[i].name ? list[i].name : "";
        const char* sql = list[i].sql ? list[i].sql : "";
        size_t len = strlen(sql);
        out += name;
        out += ':';
        if (len > ENTRY_MAX) {
            out.append(sql, ENTRY_MAX);
            out += "...";
        } else {
            out.append(sql, len);
        }
        out += '\n';
        if (out.size() > TOTAL_MAX) {
            out += "......";
            break;
        }
    }
    return out;
}

namespace {

using namespace sysview;

// Datetime cells hold microseconds, while the session and transaction times passed in are in
// seconds: 5 becomes 5000000.
void set_datetime(OMVar* cell, int64_t seconds) { set_bigint(cell, seconds * 1000000); }

// Packs the status into decimal digits: state in the ones, alive in the tens, trust in the
// hundreds, ring 1 in the thousands. A live, trusted session in state 2 shows 112 in ring 0 and
// 1112 in ring 1; in ring 2 trust is left out, giving 12. The digits stay readable only while
// state is below 10.
int status_of(const DBC* d, int ring) {
    int s = d->state + (d->alive ? 10 : 0);
    if (ring == 2) return s;
    s += d->trust ? 100 : 0;
    return ring == 1 ? s + 1000 : s;
}

// The names of the session's database and schema; the empty text when there is none or
// its row cannot be read (a view row never fails over a name).
void set_db_name(OMVar* cell, int db) {
    DBInfo info{};
    bool found = false;
    if (db > 0) {
        try {
            found = net_catalog_ops->database_by_id(db, info);
        } catch (const OMEx&) {
            // The error ends here, so its slot is emptied and the row goes on with an empty name.
            clear_error_slot();
        }
    }
    set_text(cell, found && info.name ? info.name : "");
}

void set_schema_name(OMVar* cell, int db, int schema) {
    char* name = nullptr;
    if (db > 0 && schema > 0) {
        try {
            name = net_catalog_ops->schema_name(db, schema);
        } catch (const OMEx&) {
            clear_error_slot();
        }
    }
    set_text(cell, name ? name : "");
    // The name is this function's to free, which must wait until the cell has been set from it.
    if (name) mc_free(name);
}

// The SQL column: the session's prepared statements, read under its statement-list mutex
// (taken inside the bucket mutex); their texts come with secrets masked already.
void set_sql(DBC* dbc, OMVar* cell, bool show) {
    if (!show) {
        var_set_null(cell);
        return;
    }
    std::string text;
    {
        // The guard covers both the walk and the joining of the texts, because the list holds only
        // pointers to names and texts. The joined string is a copy, so the cell is filled after
        // the mutex is released.
        MutexGuard guard(sess_op_mutex(dbc));
        if (!dbc->prepares) {
            var_set_null(cell);
            return;
        }
        std::vector<SessionSqlEntry> list;
        foreach (e, dbc->prepares) {
            auto* entry = static_cast<const Node*>(lfirst(e));
            list.push_back({prepared_name(entry), prepared_text(entry)});
        }
        text = sessions_sql_text(list.data(), int(list.size()));
    }
    var_set_bytes(cell, text.data(), text.size());
}

// Whether the scanning session may read other sessions' statements: an administrator's
// only, since their texts name the objects and values others work with.
bool viewer_is_admin() {
    // Rights are judged by the session's current user and database, or by the thread's own when it
    // has no session. A lookup that raises counts as no administrator, so a failure hides
    // statements rather than showing them.
    Thd* t = _curr_thd;
    const DBC* d = t->session;
    try {
        return holds_admin(d ? d->db_id : t->db_id, d ? d->curr_user_id : t->user_id);
    } catch (const OMEx&) {
        clear_error_slot();
        return false;
    }
}

}  // namespace

// A session may have no transaction record, or one that is not active. The transaction id and
// start time are NULL unless it is active, the command number falls back to 0, and the isolation
// level to the session's own setting.
void make_sessions_record(DBC* d, Record* rec, int ring, bool show_sql) {
    OMVar* c = rec->cols;
    TransCtl* t = d->trans;
    bool open = t && t->active;
    char text[64];
    set_int(&c[0], my_node_id);
    set_int(&c[1], d->session_id);
    set_int(&c[2], d->login_user_id);
    set_text(&c[3], d->login_user_name);
    set_int(&c[4], d->curr_user_id);
    set_text(&c[5], d->user_name);
    set_int(&c[6], d->schema_id);
    set_schema_name(&c[7], d->db_id, d->schema_id);
    set_int(&c[8], d->db_id);
    set_db_name(&c[9], d->db_id);
    if (d->sess_type == DBC_TCP) ip_to_str(ntohl(d->client_ip), text);
    else text[0] = 0;
    set_text(&c[10], text);
    set_datetime(&c[11], d->login_time);
    set_datetime(&c[12], d->last_time);
    set_int(&c[13], status_of(d, ring));
    if (open) set_bigint(&c[14], int64_t(t->trans_id));
    else var_set_null(&c[14]);
    set_int(&c[15], t ? int64_t(t->cmd_id) : 0);
    set_bool(&c[16], d->auto_commit);
    set_int(&c[17], t ? t->iso_level : d->iso_level);
    if (open) set_datetime(&c[18], t->start_time);
    else var_set_null(&c[18]);
    // The command time needs both an active transaction and a command in progress.
    if (open && t->in_cmd) set_datetime(&c[19], t->cmd_time);
    else var_set_null(&c[19]);
    set_int(&c[20], d->quota[7 + 3]);  // usage counter of the CURSOR word
    // every session heap is a binned context (session_mgr.cpp, null_dbc.cpp)
    set_bigint(&c[21], d->heap ? int64_t(static_cast<BinMem*>(d->heap)->bytes_held) : 0);
    set_text(&c[22], d->charset_name);
    set_text(&c[23], d->timezone_name);
    set_text(&c[24], d->time_format);
    set_int(&c[25], d->lock_timeout);
    set_bool(&c[26], d->strict_commit);
    set_text(&c[27], d->result_as_char ? "CHAR" : "DEFAULT");
    set_text(&c[28], d->language == 1 ? "TSQL" : "PL/SQL");
    set_bool(&c[29], d->return_rowid);
    set_bool(&c[30], d->return_schema);
    set_bool(&c[31], d->return_cursor_id);
    set_bool(&c[32], d->lob_ret);
    set_bool(&c[33], d->empty_str_as_null);
    // Mode 0 is ALL_ROWS; any other value is printed as the row count, so 10 gives
    // "FIRST_ROWS(10)".
    if (d->opti_mode == 0) snprintf(text, sizeof text, "ALL_ROWS");
    else snprintf(text, sizeof text, "FIRST_ROWS(%d)", d->opti_mode);
    set_text(&c[34], text);
    static const char* const compat[] = {"NONE", "ORACLE", "MYSQL", "POSTGRESQL"};
    // A mode outside the table is shown as its first name instead of indexing past the end: 2
    // gives MYSQL, 7 gives NONE.
    set_text(&c[35], compat[d->compat_mode >= 0 && d->compat_mode <= 3 ? d->compat_mode : 0]);
    set_int(&c[36], d->filter_policy);
    set_bool(&c[37], t && t->read_only);
    set_bool(&c[38], d->disable_binlog);
    static const char* const ident[] = {"DEFAULT", "NULL_AS_AUTO_INCREMENT", "ZERO_AS_AUTO_INCREMENT"};
    set_text(&c[39], ident[d->identity_mode >= 0 && d->identity_mode <= 2 ? d->identity_mode : 0]);
    set_text(&c[40], d->app_name);
    if (d->keyword_filter) set_text(&c[41], d->keyword_filter);
    else var_set_null(&c[41]);
    set_sql(d, &c[42], show_sql);
}

void sys_sessions_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    // One record is refilled for every session, which is why cells without a value are set to NULL
    // explicitly: they would otherwise keep the previous session's value. make_srow packs each row
    // before the next fill.
    RowRecord r(SYS_SESSIONS_COLS);
    const DBC* viewer = _curr_thd->session;
    // Asked once, before any bucket mutex is taken, so the catalog lookup for rights does not run
    // under one.
    const bool admin = viewer_is_admin();
    // The setting may exceed the size of the ring arrays, so the walk is capped at TCP_BUCKET_MAX.
    int buckets = g_tcp_thd_num < TCP_BUCKET_MAX ? g_tcp_thd_num : TCP_BUCKET_MAX;
    for (int b = 0; b < buckets; b++) {
        // Held for one bucket's three rings and released before the next bucket, so the rows are
        // no single snapshot: sessions may come or go in buckets not being read.
        MutexGuard guard(&net_mutex[b % NET_MUTEX_NUM]);
        DbcRing* rings[3] = {&dbc_list[b], &act_dbc_list[b], &dbc_null_list[b]};
        for (int ring = 0; ring < 3; ring++) {
            DBC* head = rings[ring]->head;
            if (!head) continue;
            DBC* d = head;
            // The ring is circular, so the test comes after the body: a lone session that links to
            // itself still gives its one row.
            do {
                make_sessions_record(d, r.rec, ring, admin || d == viewer);
                rows.append(make_srow(ctx, r.rec));
                d = d->ring_next;
            } while (d && d != head);
        }
    }
}

// Both ids of a view share one maker, so a change to a maker's columns affects both.
void reg_net_vtab_makers() {
    reg_vtab_rows_maker(105, sys_sessions_rows_maker);
    reg_vtab_rows_maker(150, sys_sessions_rows_maker);
    reg_vtab_rows_maker(138, sys_forbidden_ips_rows_maker);
    reg_vtab_rows_maker(170, sys_forbidden_ips_rows_maker);
    reg_vtab_rows_maker(139, sys_back_white_list_rows_maker);
    reg_vtab_rows_maker(171, sys_back_white_list_rows_maker);
}
