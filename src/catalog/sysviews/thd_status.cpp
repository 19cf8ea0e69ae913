// thd_status.cpp: the thread and session status views. Every field but the SQL text is
// read from other threads' records without locks (a row mixes moments); texts are taken
// from the handler's masked copies, never from the raw request text.
#include "catalog/sysviews/thd_status.h"

#include <stdio.h>
#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/shown_sql.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/session.h"
#include "storage/block/row.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/seams/catalog_lookups.h"
#include "types/value.h"

namespace {

enum WireType : int32_t { W_INT = 5, W_BIGINT = 6, W_DATETIME = 13, W_VARCHAR = 30 };

struct ColDef {
    const char* name;
    int32_t type;
    int32_t prec;
};

const ColDef THD_STATUS_COLS[] = {
    {"ID", W_INT, -1},          {"TYPE", W_INT, -1},          {"STATE", W_INT, -1},
    {"CURR_TID", W_BIGINT, -1}, {"WAIT_OBJ_TYPE", W_INT, -1}, {"WAIT_OBJ_ID", W_BIGINT, -1},
    {"DB_ID", W_BIGINT, -1},    {"USER", W_VARCHAR, 64},      {"LOOP_NUM", W_BIGINT, -1},
    {"MEM_SIZE", W_BIGINT, -1},
};
const ColDef SESSION_CMD_COLS[] = {
    {"THD_ID", W_INT, -1},   {"STATE", W_INT, -1},        {"TRAN_ID", W_BIGINT, -1}, {"SESS_ID", W_INT, -1},
    {"USER", W_VARCHAR, 64}, {"VISIT_T", W_DATETIME, -1}, {"SQL", W_VARCHAR, -1},
};

int64_t tid_of(const Thd* t) { return t->trans ? t->trans->id : 0; }
bool has_session(const Thd* t) { return t->kind == THD_TASK && t->session; }
// Asked once before the threads are walked: the test may read the privilege rows, which
// must not happen under thd_que_lock.
bool is_admin(const Thd* t) { return t && is_db_admin(t->db_id, t->user_id); }

// The SQL of another thread as the asker may see it: masked, and only for an
// administrator or the asker's own thread; "***" otherwise. Null: no current text.
char* shown_sql_for(Thd* asker, bool asker_admin, Thd* t, MemCtx* ctx, int* len) {
    if (!t->cur_sql) return nullptr;
    if (asker != t && !asker_admin) {
        *len = 3;
        return mc_strdup(ctx, "***");
    }
    char* s = thd_shown_sql(t, ctx, len);
    if (!s) {  // the parser has not marked its secrets yet
        *len = 3;
        s = mc_strdup(ctx, "***");
    }
    return s;
}

// ---- wire output

struct Out {
    DBC* dbc;
    bool as_text;
    void raw(const void* p, int n) { dbc_send(dbc, p, n); }
    void u32(uint32_t v) { dbc_send_u32be(dbc, v); }
    void text(const char* s, int n) {
        u32(uint32_t(n));
        if (n > 0) raw(s, n);
    }
    void decimal(int64_t v) {
        char b[24];
        int n = snprintf(b, sizeof b, "%lld", (long long)v);
        text(b, n);
    }
    void i4(int32_t v) {
        if (as_text) return decimal(v);
        u32(4);
        u32(uint32_t(v));
    }
    void i8(int64_t v) {
        if (as_text) return decimal(v);
        u32(8);
        u32(uint32_t(uint64_t(v) >> 32));
        u32(uint32_t(v));
    }
    // A UTF-8 text in the client's character set.
    void utf8(const char* s, int n) {
        CharSet* to = dbc->client_charset;
        if (!to || charset_same_ops(to, om_charset_utf8_general_ci)) return text(s, n);
        int out = 0;
        char* c = strconv(curr_mem(), om_charset_utf8_general_ci, to, s, n, &out);
        text(c, out);
        mc_free(c);
    }
    // A text in the character set from, to the client's.
    void conv(CharSet* from, const char* s, int n) {
        CharSet* to = dbc->client_charset;
        if (!from || !to || charset_same_ops(from, to)) return text(s, n);
        int out = 0;
        char* c = strconv(curr_mem(), from, to, s, n, &out);
        text(c, out);
        mc_free(c);
    }
    void header(const ColDef* cols, int n) {
        raw("A", 1);
        u32(uint32_t(n));
        for (int i = 0; i < n; i++) {
            utf8(cols[i].name, int(strlen(cols[i].name)));
            u32(uint32_t(cols[i].type));
            u32(uint32_t(cols[i].prec));
            u32(0);
        }
    }
    // After every 200th row: flush, and stop when the client sent '.'.
    bool pause(int rows) {
        if (rows % THD_STATUS_FLUSH_ROWS) return false;
        dbc->ops->flush(dbc);
        if (dbc->ops->test_in(dbc) > 0) {
            char c = 0;
            if (dbc->ops->read(dbc, &c, 1) == 1 && c == '.') return true;
        }
        return false;
    }
};

// Walks thd_list under thd_que_lock; fn returns true to stop.
template <class F>
void walk_threads(F fn) {
    MutexGuard g(&thd_que_lock);
    for (Thd* t = thd_list.list_next; t && t != &thd_list; t = t->list_next)
        if (fn(t)) break;
}

// The shown SQL of t, read under t's own mutex (lock order: thd_que_lock, t->mutex).
char* locked_sql(Thd* me, bool me_admin, Thd* t, int* len) {
    MutexGuard g(&t->mutex);
    return shown_sql_for(me, me_admin, t, curr_mem(), len);
}

// ---- virtual-table rows

struct RowRec {
    Record* rec;
    explicit RowRec(int n) {
        rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + size_t(n) * sizeof(OMVar)));
        rec->kind = RECORD_KIND;
        rec->n_cols = int16_t(n);
    }
    ~RowRec() {
        for (int i = 0; i < rec->n_cols; i++) var_clear(&rec->cols[i]);
        mc_free(rec);
    }
    OMVar* col(int i) { return &rec->cols[i]; }
    void i4(int i, int32_t v) {
        var_set_fixed(col(i), 4);
        col(i)->val.i4 = v;
    }
    void i8(int i, int64_t v) {
        var_set_fixed(col(i), 8);
        col(i)->val.i8 = v;
    }
    // A UTF-8 (or from) text converted to the querying thread's database set.
    void text(int i, CharSet* from, const char* s, int n) {
        CharSet* to = _curr_thd && _curr_thd->db_charset ? _curr_thd->db_charset : om_charset_utf8_general_ci;
        if (!from) from = om_charset_utf8_general_ci;
        if (charset_same_ops(from, to)) var_set_bytes(col(i), s, uint32_t(n));
        else strconv(from, to, s, n, col(i));
    }
};

}  // namespace

void sys_thd_status_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowRec r(14);
    walk_threads([&](Thd* t) {
        r.i4(0, my_node_id);
        r.i4(1, t->tid);
        r.i4(2, t->kind);
        r.i4(3, t->wait_state);
        r.i8(4, tid_of(t));
        r.i4(5, int32_t(t->awaited >> 60));
        r.i8(6, int64_t(t->awaited & ((uint64_t(1) << 60) - 1)));
        r.i4(7, t->db_id);
        DBC* s = has_session(t) ? t->session : nullptr;
        if (s) r.text(8, nullptr, s->login_user_name, int(strnlen(s->login_user_name, sizeof s->login_user_name)));
        else r.text(8, nullptr, " ", 1);
        r.i8(9, int64_t(t->loop_count));
        r.i8(10, int64_t(t->own_mem.bytes_held));
        r.i4(11, t->group);
        r.i4(12, t->slot);
        r.i4(13, t->numa_node);
        rows.append(make_srow(ctx, r.rec));
        return false;
    });
}

void sys_thd_session_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowRec r(9);
    Thd* me = _curr_thd;
    const bool me_admin = is_admin(me);
    walk_threads([&](Thd* t) {
        DBC* s = has_session(t) ? t->session : nullptr;
        if (!s || !s->client_charset) return false;
        int len = 0;
        char* sql = locked_sql(me, me_admin, t, &len);
        if (!sql) return false;
        r.i4(0, my_node_id);
        r.i4(1, t->tid);
        r.i4(2, t->wait_state);
        r.i8(3, tid_of(t));
        r.i4(4, s->session_id);
        r.i4(5, s->db_id);
        r.text(6, nullptr, s->login_user_name, int(strnlen(s->login_user_name, sizeof s->login_user_name)));
        r.i8(7, s->last_time * 1000000);
        r.text(8, s->client_charset, sql, len);
        mc_free(sql);
        rows.append(make_srow(ctx, r.rec));
        return false;
    });
}

void send_thds_state(DBC* dbc) {
    Out o{dbc, dbc->result_as_char != 0};
    o.header(THD_STATUS_COLS, 10);
    int n = 0;
    walk_threads([&](Thd* t) {
        o.raw("R", 1);
        o.i4(t->tid);
        o.i4(t->kind);
        o.i4(t->wait_state);
        o.i8(tid_of(t));
        o.i4(int32_t(t->awaited >> 60));
        o.i8(int64_t(t->awaited & ((uint64_t(1) << 60) - 1)));
        o.i8(t->db_id);
        DBC* s = has_session(t) ? t->session : nullptr;
        if (s) o.utf8(s->login_user_name, int(strnlen(s->login_user_name, sizeof s->login_user_name)));
        else o.text("", 0);
        o.i8(int64_t(t->loop_count));
        o.i8(int64_t(t->own_mem.bytes_held));
        return o.pause(++n);
    });
}

void send_conn_sql_cmd(DBC* dbc) {
    Out o{dbc, dbc->result_as_char != 0};
    o.header(SESSION_CMD_COLS, 7);
    Thd* me = _curr_thd;
    const bool me_admin = is_admin(me);
    int n = 0;
    walk_threads([&](Thd* t) {
        if (t == me) return false;
        DBC* s = has_session(t) ? t->session : nullptr;
        if (!s || !s->client_charset) return false;
        int len = 0;
        char* sql = locked_sql(me, me_admin, t, &len);
        if (!sql) return false;
        o.raw("R", 1);
        o.i4(t->tid);
        o.i4(t->wait_state);
        o.i8(tid_of(t));
        o.i4(s->session_id);
        o.utf8(s->login_user_name, int(strnlen(s->login_user_name, sizeof s->login_user_name)));
        o.i8(s->last_time * 1000);  // DATETIME bytes: the milliseconds (BIGINT writer)
        o.conv(s->client_charset, sql, len);
        mc_free(sql);
        return o.pause(++n);
    });
}
