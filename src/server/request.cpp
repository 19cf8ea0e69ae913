// request.cpp: request_handler (steps of a request and the repair of the transaction by
// error level), anonymous blocks and the command log. Everything below the handler is
// reached through its owner's header (parser, dispatcher, transactions, parameters).
// The command-log line is written after the parse, when the secrets' spans are known.
#include "server/request.h"

#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <unordered_map>

#include "catalog/stored_code/trigger.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/os/file_io.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/base/redact.h"
#include "core/base/shown_sql.h"
#include "core/base/sv_assert.h"
#include "core/threads/task_pool.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "net/params.h"
#include "net/session_mgr.h"
#include "core/session.h"
#include "core/containers/list.h"
#include "pl/proc_run.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parse_request.h"
#include "stmt/dispatch/dispatch.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "core/base/text_format.h"

int h_cmdlog = -1;
pthread_mutex_t cmd_log_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int64_t> all_req_num{0};

namespace {

const char COL_SEP[2] = {0x1F, 0x09};
const char ROW_SEP[3] = {0x1E, 0x0D, 0x0A};
const unsigned char UTF8_BOM[3] = {0xEF, 0xBB, 0xBF};
const char CMD_LOG_PATH[] = "./OMLOG/COMMAND.LOG";

// ---------------------------------------------------------------- command log

// A line under construction in the current context; grows by doubling.
struct LineBuf {
    char* p;
    int len = 0;
    int cap;
    explicit LineBuf(int n) : cap(n) { p = static_cast<char*>(mc_alloc(curr_mem(), size_t(n))); }
    ~LineBuf() { mc_free(p); }
    void put(const char* s, int n) {
        if (len + n > cap) {
            while (len + n > cap) cap *= 2;
            p = static_cast<char*>(mc_realloc(curr_mem(), p, size_t(cap)));
        }
        memcpy(p + len, s, size_t(n));
        len += n;
    }
    void put(const char* s) { put(s, int(strlen(s))); }
    // Free text: the separator bytes become blanks, so no text can forge a column or line.
    void put_text(const char* s, int n) {
        int at = len;
        put(s, n);
        for (int i = at; i < len; i++)
            if (p[i] == 0x1E || p[i] == 0x1F) p[i] = ' ';
    }
    void fmt(const char* f, ...) {
        char tmp[400];
        va_list ap;
        va_start(ap, f);
        int n = vsnprintf(tmp, sizeof tmp, f, ap);
        va_end(ap);
        if (n < 0) return;
        put(tmp, n < int(sizeof tmp) ? n : int(sizeof tmp) - 1);
    }
};

// Bytes of the first n UTF-8 characters of text (never more than len).
int utf8_prefix_bytes(const char* text, int len, int n) {
    int i = 0;
    for (int c = 0; i < len && c < n; c++) {
        i++;
        while (i < len && (uint8_t(text[i]) & 0xC0) == 0x80) i++;
    }
    return i;
}


CharSet* or_utf8(CharSet* cs) { return cs ? cs : om_charset_utf8_general_ci; }

void put_param(LineBuf& b, int i, const OMParam* prm) {
    const OMVar* v = &prm->value;
    bool null = var_is_null(v);
    const char* letter = nullptr;
    switch (prm->type) {
    case TYPE_BOOL: letter = "B"; break;
    case TYPE_I1: letter = "I1"; break;
    case TYPE_I2: letter = "I2"; break;
    case TYPE_I4: letter = "I4"; break;
    case TYPE_I8: letter = "I8"; break;
    case TYPE_R4: letter = "R4"; break;
    case TYPE_R8: letter = "R8"; break;
    case TYPE_CHAR: {
        b.fmt("<%d,S,", i);
        if (null) {
            b.put("NULL");
        } else {
            // At most 127 bytes of the value, as through a 128-byte buffer, cut on a
            // character boundary.
            const char* src = static_cast<const char*>(var_data(v));
            CharSet* from = or_utf8(_curr_thd ? _curr_thd->db_charset : nullptr);
            int out = 0;
            char* s = strconv(curr_mem(), from, om_charset_utf8_general_ci, src, int(var_len(v)), &out);
            out = utf8_cut_to(s, out, 127);
            b.put("'");
            b.put_text(s, out);
            b.put("'");
            mc_free(s);
        }
        b.put(">");
        return;
    }
    default:
        if (null) b.fmt("<%d,TID:NULL>", i);
        else b.fmt("<%d,TID:%d>", i, int(prm->type));
        return;
    }
    if (null) {
        b.fmt("<%d,%s,NULL>", i, letter);
        return;
    }
    switch (prm->type) {
    case TYPE_BOOL: b.fmt("<%d,B,%s>", i, int8_t(v->val.i1) > 0 ? "T" : "F"); break;
    case TYPE_I1: b.fmt("<%d,I1,%d>", i, int(v->val.i1)); break;
    case TYPE_I2: b.fmt("<%d,I2,%d>", i, int(v->val.i2)); break;
    case TYPE_I4: b.fmt("<%d,I4,%d>", i, v->val.i4); break;
    case TYPE_I8: b.fmt("<%d,I8,%lld>", i, (long long)v->val.i8); break;
    case TYPE_R4: b.fmt("<%d,R4,%f>", i, double(v->val.r4)); break;
    default: b.fmt("<%d,R8,%g>", i, v->val.r8); break;
    }
}

int open_log_file(bool create) {
    int flags = O_RDWR | (create ? O_CREAT | O_TRUNC : 0);
    int fd = file_ops->open(CMD_LOG_PATH, flags | O_NOATIME, 0600);
    if (fd < 0 && errno == EPERM) fd = file_ops->open(CMD_LOG_PATH, flags, 0600);
    if (fd == 0) {  // descriptor 0 counts as closed: keep it out of the way
        int again = fcntl(fd, F_DUPFD, 1);
        close(fd);
        fd = again;
    }
    return fd;
}

void create_log_file() {
    h_cmdlog = open_log_file(true);
    if (h_cmdlog > 0 && write(h_cmdlog, UTF8_BOM, 3) != 3) {
        close(h_cmdlog);
        h_cmdlog = -1;
    }
}

// Renames the full log; a name already taken (two rotations in one second) gets a counter.
void rotate_log(const struct tm& t) {
    close(h_cmdlog);
    h_cmdlog = -1;
    char name[96];
    snprintf(name, sizeof name, "./OMLOG/COMMAND_%02d_%02d_%02d_%02d_%02d_%02d.LOG", t.tm_year + 1900 - 2000,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    struct stat st;
    for (int k = 2; file_ops->stat(name, &st) == 0 && k < 1000; k++)
        snprintf(name, sizeof name, "./OMLOG/COMMAND_%02d_%02d_%02d_%02d_%02d_%02d_%d.LOG", t.tm_year + 1900 - 2000,
                 t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, k);
    if (file_ops->rename(CMD_LOG_PATH, name) == 0) create_log_file();
}

// The command-log line; hide_text writes "***" for the SQL (its secrets are unknown).
void write_command_line(DBC* dbc, const char* text, int length, bool hide_text) {
    if (!text || length == 2) return;
    Thd* thd = _curr_thd;
    time_t now = wall_s();
    struct tm t;
    localtime_r(&now, &t);
    int db_id = thd ? thd->db_id : 0;

    // The line is made before the mutex is taken; one write puts it in the file.
    LineBuf b(512 + length);
    b.fmt("%d", my_node_id);
    b.put(COL_SEP, 2);
    b.fmt("%d", db_id);
    b.put(COL_SEP, 2);
    if (dbc->login_user_name[0])
        b.put_text(dbc->login_user_name, int(strnlen(dbc->login_user_name, sizeof dbc->login_user_name)));
    else b.put("NULL");
    b.put(COL_SEP, 2);
    b.fmt("%d", dbc->session_id);
    b.put(COL_SEP, 2);
    if (dbc->sess_type == DBC_TCP) {
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&dbc->client_ip);  // network order
        b.fmt("%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    } else {
        b.put("127.0.0.1");
    }
    b.put(COL_SEP, 2);
    b.fmt("%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    b.put(COL_SEP, 2);
    if (hide_text) {
        b.put("***");
    } else {
        int room = length + 3 * SQL_SECRET_MAX + 8;
        char* red = static_cast<char*>(mc_alloc(curr_mem(), size_t(room)));
        int n = redact_cur_sql(text, length, red, room);
        CharSet* from = or_utf8(dbc->client_charset);
        int out = 0;
        char* u = strconv(curr_mem(), from, om_charset_utf8_general_ci, red, n, &out);
        b.put_text(u, utf8_prefix_bytes(u, out, CMD_LOG_SQL_CHARS));
        mc_free(u);
        mc_free(red);
    }
    if (thd && thd->n_params > 0 && thd->n_param_rows > 0 && thd->params) {
        b.fmt(" {PN=%d,GN=%d ", thd->n_params, thd->n_param_rows);
        const OMParam* prm = static_cast<const OMParam*>(thd->params);
        for (int i = 0; i < thd->n_params; i++) put_param(b, i + 1, &prm[i]);
        b.put("}");
    }
    b.put(ROW_SEP, 3);

    MutexGuard guard(&cmd_log_mutex);
    if (h_cmdlog <= 0) {
        h_cmdlog = open_log_file(false);
        if (h_cmdlog > 0) lseek(h_cmdlog, 0, SEEK_END);
        else create_log_file();
    }
    if (h_cmdlog > 0) {
        struct stat st;
        if (file_ops->fstat(h_cmdlog, &st) == 0 && st.st_size >= int64_t(g_errlog_size) * 1048576) rotate_log(t);
    }
    if (h_cmdlog > 0) {
        ssize_t w = write(h_cmdlog, b.p, size_t(b.len));
        (void)w;  // a log write that fails is dropped; logging never raises
    }
}

void close_cmd_log_locked() {
    if (h_cmdlog > 0) close(h_cmdlog);
    h_cmdlog = -1;
}

// ---------------------------------------------------------------- the handler

void read_exact(DBC* dbc, void* buf, int n) {
    if (dbc->ops->read(dbc, buf, n) != n) om_raise2(ERR_LVL_NETER, ERR_NET_RECV);
}

void clear_stmt_fields(Thd* thd) {
    thd->plan_building = nullptr;
    thd->opening = nullptr;
    thd->compiler = nullptr;
    thd->ws_len = 0;
    // The error position stays: it belongs with the error slot, whose reply (sent after
    // this clean-up) heads a lexical or analysis error with its line and column. It is
    // cleared with the slot.
    // The procedural value stack and nesting restart with every request and after an
    // error, whatever a failed call left behind.
    thd->value_top = 0;
    thd->nest_level = 0;
    // a trigger parsed by an earlier request is no longer being parsed
    thd->in_trigger = 0;
}

void wait_unbound(TransCtl* trans) {
    while (trans_has_thds(trans)) sleep_us(5000);
}

bool is_proc_stmt(Node* n) { return tag_in(n->tag, T_FIRST_PROC_STMT, T_LAST_PROC_STMT) && n->tag != T_CursorDef; }

void run_trans_stmt(TransactionStmt* s) {
    Thd* thd = _curr_thd;
    switch (s->kind) {
    case TRANS_STMT_BEGIN:
        begin_trans(false, false);
        if (thd->trans) thd->trans->implicit = 0;  // a BEGIN is not ended by the command's end
        break;
    case TRANS_STMT_COMMIT: commit_trans(nullptr); break;
    case TRANS_STMT_ROLLBACK:
        if (s->savepoint) rollback_trans_to(s->savepoint);
        else abort_trans(thd->trans);
        break;
    case TRANS_STMT_SAVEPOINT: create_savepoint(s->savepoint); break;
    default: break;
    }
}

void run_one(DBC* dbc, Node* n) {
    if (n->tag == T_TransactionStmt) {
        run_trans_stmt(stmt_cast<TransactionStmt>(n));
        return;
    }
    run_command(n);
    if (dbc->proc_cursors) close_proc_cursors(dbc);
}

void send_warning_now(DBC* dbc) {
    Thd* thd = _curr_thd;
    if (thd->err_level > 0) {
        send_err_info(dbc);
        clear_error_slot();
    }
}

void run_statements(Request* req, List* stmts) {
    DBC* dbc = req->dbc;
    Thd* thd = _curr_thd;
    if (length(stmts) > 1) {
        bool proc = false;
        foreach (c, stmts)
            if (is_proc_stmt(static_cast<Node*>(lfirst(c)))) proc = true;
        if (proc) {
            // The whole request is one nameless block; nothing of it runs separately.
            ProcDef* def = makeNode(ProcDef, T_ProcDef);
            def->body = stmts;
            run_anonymous_proc(req, def);
            return;
        }
        bool first = true;
        int index = 0;
        foreach (c, stmts) {
            if (!first && thd->trans) thd->trans->cmd_num++;
            first = false;
            // records that outlive the request (change capture) take this statement alone
            select_sql_stmt(thd->cur_sql, index++);
            run_one(dbc, static_cast<Node*>(lfirst(c)));
            send_warning_now(dbc);
        }
        return;
    }
    select_sql_stmt(thd->cur_sql, 0);
    Node* n = static_cast<Node*>(lfirst(stmts));
    if (n->tag == T_ProcDef && !reinterpret_cast<ProcDef*>(n)->name)
        run_anonymous_proc(req, reinterpret_cast<ProcDef*>(n));
    else run_one(dbc, n);
}

// The connection state word of the traces: state, +10 live, +100 logged in.
int conn_state_word(DBC* dbc) { return dbc->state + (dbc->alive ? 10 : 0) + (dbc->logged_in ? 100 : 0); }

void close_conn(DBC* dbc) {
    pthread_mutex_t* m = &net_mutex[unsigned(dbc->bucket) % NET_MUTEX_NUM];
    MutexGuard guard(m);
    dbc->ops->close(dbc);
}

// The session whose next request this thread took while waiting for it
// (linger_for_request): that request is this thread's already, and the watch for a
// cancel is on when taken_watching.
thread_local DBC* taken_next = nullptr;
thread_local bool taken_watching = false;
// The session whose request this thread released with its answer's end
// (request_answer_ending): nothing is left to take back.
thread_local DBC* released_at_end = nullptr;
// The session this thread set idle at its answer's end: from then on it is its receiver's,
// which may close it or give its next request to another worker.
thread_local DBC* handed_back = nullptr;

// 'K', flush, idle. false when the connection failed while sending.
bool send_end(DBC* dbc) {
    // The client may send its next request as soon as it has the 'K': from here on its
    // bytes are no cancel.
    request_answer_ending(dbc);
    released_at_end = dbc;
    char k = 'K';
    if (dbc->ops->send(dbc, &k, 1) != 1) return false;
    if (dbc->ops->flush(dbc) < 0) return false;
    dbc->ops->set_state(dbc, DBC_IDLE);
    handed_back = dbc;
    return true;
}

void level4_repair(TransCtl* trans) {
    Thd* thd = _curr_thd;
    thd->kill_flag = 0;
    if (trans) trans->killed = 0;
    bind_trans(thd->own_trans);
    if (!trans) return;
    wait_unbound(trans);
    // A cancelled request (DROP SESSION, the client's cancel, the client gone) stopped
    // with its transaction still open; a kill of the transaction has aborted it by now.
    // Either way nothing of it may stay behind.
    if (trans->id != 0) {
        ErrSlot err;  // the reply is the request's own error, not what the abort leaves
        err.save(thd);
        bind_trans(trans);
        abort_trans(trans);
        bind_trans(thd->own_trans);
        err.restore(thd);
    }
    free_trans_locks(trans);
}

// A statement stopped by the client's cancel byte alone (no DROP SESSION, no kill of its
// transaction, the session still up) is undone as a failed statement is: its own changes
// go, the transaction and its earlier changes stay, and the reply says the client
// cancelled the statement (ERR_CMD_CLIENT_CANCELLED), not the transaction's abort. False when the stop
// was another's: the caller then ends the transaction.
bool undo_client_cancel(DBC* dbc, TransCtl* trans) {
    Thd* thd = _curr_thd;
    if (thd->err_no != ERR_ABORT) return false;
    {
        // The receiver flags this thread first and marks the stop as the client's own (2)
        // after, in one section of the bucket mutex: read outside it, the mark can still be
        // 1 although the statement already stopped, and a cancel would end the transaction.
        MutexGuard guard(&net_mutex[unsigned(dbc->bucket) % NET_MUTEX_NUM]);
        if (dbc->cancel_sent != 2 || !dbc->alive || dbc->net_fail == NET_FAILED) return false;
    }
    if (!trans || trans->killed || thd->trans != trans) return false;
    thd->kill_flag = 0;
    // other threads of the statement (its parallel workers) let go of the transaction
    // before its command is rolled back
    bind_trans(thd->own_trans);
    wait_unbound(trans);
    bind_trans(trans);
    if (trans->implicit && dbc->auto_commit) abort_trans(trans);
    else if (trans->in_cmd && !trans->read_only_cmd) rollback_cmd(trans->cmd_num);
    bind_trans(thd->own_trans);
    set_error(ERR_LVL_ERROR, ERR_CMD_CLIENT_CANCELLED);
    return true;
}

// The session's running request belongs to this thread from now on: a cancel from
// outside flags it (net/session_admin.h cancel_running_stmt). true when the watch for a
// cancel is on already (the request came whole in its chunk).
bool own_request(DBC* dbc, Thd* thd) {
    released_at_end = nullptr;
    if (taken_next == dbc) {
        taken_next = nullptr;
        return taken_watching;
    }
    taken_next = nullptr;
    return take_request_thread(dbc, thd);
}

// The request has been read whole: what the client sends now is a cancel.
void watch_for_cancel(DBC* dbc) {
    MutexGuard guard(&net_mutex[unsigned(dbc->bucket) % NET_MUTEX_NUM]);
    if (!dbc->cancel_sent) dbc->cancel_watch = 1;
}

// The request is over: a cancel that comes now has nothing to stop and must not reach
// the thread's next request.
void release_request(DBC* dbc, Thd* thd) {
    if (released_at_end == dbc) {
        released_at_end = nullptr;
    } else {
        MutexGuard guard(&net_mutex[unsigned(dbc->bucket) % NET_MUTEX_NUM]);
        // the record may already be closed and reused: only its own mark is taken back
        if (dbc->run_thd == thd) {
            dbc->run_thd = nullptr;
            dbc->cancel_watch = 0;
        }
    }
    thd->kill_flag = 0;
}

// The handler's catch: release, repair by level, reply. Returns the session, or null when
// the connection was closed and the session forgotten.
DBC* on_request_error(DBC* dbc, TransCtl* trans, int level) {
    Thd* thd = _curr_thd;
    thd_report_exception(thd);  // a fault turned into level 7: its event and log line
    bool closing = false;
    try {
        clear_stmt_fields(thd);
        FreeAllRs(thd);
        free_thd_res_list(thd);
        do_all_on_cmd_err();
        if (level == ERR_LVL_NETER) close_all_cursor(dbc);
        if (dbc->proc_cursors) close_proc_cursors(dbc);
        switch (level) {
        case 1:
        case 2:
        case 3: {
            TransCtl* cur = thd->trans;
            if (trans && trans->implicit && dbc->auto_commit) abort_trans(trans);
            else if (cur && cur != thd->own_trans && cur->in_cmd && !cur->read_only_cmd) rollback_cmd(cur->cmd_num);
            bind_trans(thd->own_trans);
            break;
        }
        case ERR_LVL_ABORT:
            if (!undo_client_cancel(dbc, trans)) level4_repair(trans);
            break;
        case ERR_LVL_DLOCK:
            if (trans) abort_trans(trans);
            bind_trans(thd->own_trans);
            break;
        case 6:
            if (trans) abort_trans(trans);
            bind_trans(thd->own_trans);
            sleep_us(100000);
            break;
        case ERR_LVL_NETER:
            closing = true;
            if (trans) {
                try {
                    abort_trans(trans);
                } catch (OMEx& e2) {
                    reg_sys_trace("DBC", "processing net err ocurr error(dbc_no:%d,err_no:%d)", dbc->session_id,
                                  e2.number);
                    if (e2.level == ERR_LVL_ABORT) level4_repair(trans);
                }
            }
            bind_trans(thd->own_trans);
            break;
        default: {
            TransCtl* cur = thd->trans;
            if (cur && cur != thd->own_trans) rollback_cmd(cur->cmd_num);
            bind_trans(thd->own_trans);
            set_signal_handler();
            break;
        }
        }
    } catch (OMEx&) {
        discard_trans(trans);  // the repair failed: the transaction cannot be trusted
        bind_trans(thd->own_trans);
    }
    if (closing) {
        close_conn(dbc);
        return nullptr;  // no error and no 'K' on a dead connection
    }
    if (dbc->alive) {
        try {
            send_err_info(dbc);
            if (send_end(dbc)) return dbc;
        } catch (OMEx&) {}
        close_conn(dbc);
        clear_error_slot();
        return nullptr;  // closed: the caller must not use the session again
    }
    reg_sys_trace("DBC", "connect state exception 2,state(%d)", conn_state_word(dbc));
    return dbc;
}

// A command-log line written on the way out of a request: a failure to write it (memory)
// is traced and swallowed, and the error slot keeps the request's own error for the reply.
void write_command_line_quietly(DBC* dbc, const char* text, int length, bool hide_text) {
    Thd* thd = _curr_thd;
    int level = thd->err_level, no = thd->err_no, code = thd->err_code;
    char saved_text[ERR_TEXT_SIZE];
    memcpy(saved_text, thd->err_text, sizeof saved_text);
    try {
        write_command_line(dbc, text, length, hide_text);
    } catch (OMEx& e) {
        reg_sys_trace("DBC", "command log line not written(dbc_no:%d,err_no:%d)", dbc->session_id, e.number);
        thd->err_level = level;
        thd->err_no = no;
        thd->err_code = code;
        memcpy(thd->err_text, saved_text, sizeof saved_text);
    }
}

// The login's AFTER LOGON triggers, run before its first request, in a transaction of
// their own that commits when they complete. An error rolls that transaction back and
// passes on: the login is refused.
void run_login_triggers(DBC* dbc) {
    Thd* thd = _curr_thd;
    dbc->logon_pending = 0;
    begin_autonomous_trans();
    try {
        begin_command(false);
        run_logon_trigger(dbc->db_id);
        end_command();
    } catch (OMEx& e) {
        const int level = e.level, number = e.number;
        ErrSlot err;
        err.save(thd);
        try {
            rollback_trans(thd->trans);
        } catch (OMEx&) {}
        (void)pop_autonomous_trans();
        err.restore(thd);
        throw_ex(level, number);
    }
    (void)pop_autonomous_trans();
}

}  // namespace

void request_handler(DBC* dbc) {
    Thd* thd = _curr_thd;
    // 1. per-request fields; a request taken while waiting for it was this thread's from
    // then on, and a cancel that came since stands
    const bool taken = taken_next == dbc;
    if (!taken) thd->kill_flag = 0;
    clear_error_slot();
    thd->params = nullptr;
    thd->n_params = 0;
    thd->n_param_rows = 0;
    clear_stmt_fields(thd);
    thd->session = dbc;
    thd->db_id = dbc->db_id;
    thd->schema_id = dbc->schema_id;
    thd->user_id = dbc->curr_user_id;
    thd->priority = dbc->priority >= 1 && dbc->priority <= 3 ? dbc->priority : 2;
    thd->client_charset = dbc->client_charset;
    thd->db_charset = dbc->db_charset;
    memcpy(thd->time_zone, dbc->time_zone, sizeof thd->time_zone);
    thd->time_zone[sizeof thd->time_zone - 1] = 0;
    TransCtl* trans = dbc->trans;  // the session's transaction as the request began
    // 2, 3. a killed transaction is left alone until nobody works in it; then bind
    if (trans && trans->killed) wait_unbound(trans);
    if (trans) {
        bind_trans(trans);
        trans->cmd_num++;
    }
    DBC* const owner = dbc;  // the session, also once dbc is forgotten below
    // who it is: once handed back, the record may be closed and serve another session
    const int session_id = dbc->session_id, bucket = dbc->bucket;
    handed_back = nullptr;
    // One section makes the request this thread's and, when it came whole, turns the
    // watch for a cancel on: every worker of the bucket's sessions takes the same mutex.
    const bool watching = own_request(owner, thd);
    Request req{dbc, 0, 0, nullptr};
    char* text = nullptr;
    int len = 0;
    bool parsed = false;
    bool refused = false;  // a logon trigger refused the login: the session closes
    try {
        // 4. length
        uint8_t lb[4];
        read_exact(dbc, lb, 4);
        uint32_t n = get_u32be(lb);
        // An empty text is read to its end like any other and answered as a text of
        // blanks is: a syntax error (too long is the only length refused unread).
        if (n > uint32_t(REQUEST_MAX_LEN)) om_raise(ERR_LVL_ERROR, ERR_CMD_TOO_LONG, REQUEST_MAX_LEN);
        len = int(n);
        // 5, 6. the text and its terminating byte
        if (g_enable_monitor & 16) all_req_num.fetch_add(1);
        text = static_cast<char*>(mc_alloc(curr_mem(), size_t(len) + 8));
        read_exact(dbc, text, len + 1);
        text[len] = text[len + 1] = 0;
        MutexGuard guard(&thd->mutex);
        thd->cur_sql = text;
        guard.unlock();
        // 7. parameters
        req.params = net_read_params(dbc, &req.n_params, &req.n_rows);
        thd->params = req.params;
        thd->n_params = req.n_params;
        thd->n_param_rows = req.n_rows;
        // The client's next request may have come with this one: it is kept to run after
        // this answer, and the client's bytes that follow it are no cancel of this one.
        const bool ahead = keep_input_ahead(dbc);
        if (!watching && !ahead) watch_for_cancel(dbc);
        // 8. switching the command log off releases the file at the next request
        if (!g_reg_command && h_cmdlog > 0) {
            MutexGuard log_guard(&cmd_log_mutex);
            close_cmd_log_locked();
        }
        // 9. killed meanwhile
        if (trans && trans->killed) {
            trans->killed = 0;
            om_raise2(ERR_LVL_ABORT, ERR_ABORT);
        }
        if (dbc->logon_pending) {
            refused = true;
            run_login_triggers(dbc);
            refused = false;
        }
        // 10. parse; the log line follows, once the parser has marked the secrets
        List* stmts = parse_request(dbc, text);
        parsed = true;
        publish_shown(thd, text, len);
        if (g_reg_command) reg_command(dbc, text, len);
        // 11. run
        run_statements(&req, stmts);
        // Every run and call of the request gave its frames and value-stack cells back
        // (pl README F1, F3; exec README E5), so nothing of it is left for the next.
        SV_ASSERT(thd->value_top == 0 && thd->frame_idx == 0);
        // 12 - 14. bind back, a pending warning, 'K'
        bind_trans(thd->own_trans);
        if (thd->err_level == ERR_LVL_NOTICE) {
            send_err_info(dbc);
            clear_error_slot();
        }
        bool sent = false;
        try {
            sent = send_end(dbc);
        } catch (OMEx&) {}
        if (!sent) {
            close_conn(dbc);
            dbc = nullptr;
            clear_error_slot();
        }
    } catch (OMEx& e) {
        // A request that failed before its secrets were known is logged with its text hidden.
        if (g_reg_command && text && !parsed) write_command_line_quietly(dbc, text, len, true);
        dbc = on_request_error(dbc, trans, e.level);
        if (refused && dbc) {
            // the first request answered the trigger's error; the login goes no further
            close_conn(dbc);
            dbc = nullptr;
        }
    }
    release_request(owner, thd);
    // 15. a session marked for closing (a broken connection, DROP SESSION) is closed once
    // it is idle, whether its request succeeded or failed; one whose client is gone got
    // no answer and is closed as it is. The mark is read after the idle state was stored
    // (set_dbc_state), so a mark made while the session was still seen busy is not missed.
    const bool handed = dbc && handed_back == dbc;
    handed_back = nullptr;
    if (dbc && dbc->net_fail == NET_FAILED) {
        MutexGuard net_guard(&net_mutex[unsigned(bucket) % NET_MUTEX_NUM]);
        // Not handed back, it is still this thread's (dead: no answer could end). Handed
        // back, it is closed here only while it is still this session, idle: its receiver
        // may have closed it meanwhile, or given its next request to another worker, whose
        // handler closes it in turn.
        uint8_t st = dbc->state.load();
        if (handed ? dbc->session_id == session_id && (st == DBC_IDLE || st == 3) : !dbc->alive) {
            dbc->ops->close(dbc);
            dbc = nullptr;
        } else if (!handed) {
            reg_sys_trace("DBC", "connect state exception 1,state(%d)", conn_state_word(dbc));
        }
    }
    // 16 - 19
    clear_error_slot();
    if (int64_t(thd->own_mem.bytes_held) > TASK_MEM_TRACE_BYTES && thd->cur_sql) {
        reg_sys_trace("MEM", "task mem %dM", int(thd->own_mem.bytes_held >> 20));
        // the current text: executing a prepared statement may have replaced the request's
        const char* cur = thd->cur_sql;
        if ((g_debug_flag & 2) && dbc && dbc->alive) write_command_line_quietly(dbc, cur, int(strlen(cur)), !parsed);
    }
    unpublish_shown(thd);
    MutexGuard guard(&thd->mutex);
    if (thd->cur_sql) mc_free(const_cast<char*>(thd->cur_sql));
    thd->cur_sql = nullptr;
    guard.unlock();
    clear_sql_secrets();
    free_thd_res_list(thd);
    thd->session = nullptr;
    thd->n_param_rows = 0;
    // The client's next request, when it comes at once, is run by this worker next.
    if (dbc && linger_for_request(dbc, &taken_watching)) {
        taken_next = dbc;
        task_continue(TASK_REQUEST, dbc);
    }
}

// ---------------------------------------------------------------- anonymous blocks

// Closes the session's procedure cursors and unbinds the tracer (when dbc is given),
// closes and frees every cursor left in the block's list.
static void free_anonymous_proc(Procedure* proc, DBC* dbc) {
    if (dbc) {
        close_proc_cursors(dbc);
        trace_unbind(dbc);
    }
    if (!proc) return;
    foreach (c, proc->cursors) pl_ops->close_cursor(lfirst(c));
    freeList(proc->cursors);
    proc->cursors = nullptr;
}

void run_anonymous_proc(Request* req, ProcDef* def) {
    Thd* thd = _curr_thd;
    DBC* dbc = req ? req->dbc : thd->session;
    begin_command(false);
    int user_id = thd->user_id, schema_id = thd->schema_id;
    PlBlock* blk;
    try {
        blk = compile(curr_mem(), def, thd->cur_sql);
    } catch (OMEx&) {
        thd->user_id = user_id;
        thd->schema_id = schema_id;
        throw;
    }
    thd->user_id = user_id;
    thd->schema_id = schema_id;
    if (thd->parse_errs) om_raise2(ERR_LVL_ERROR, ERR_PL_COMPILE);
    Procedure proc{};
    proc.code = blk->code;
    proc.data = blk->data;
    proc.n_code = blk->n_code;
    proc.n_data = blk->n_data;
    proc.mem = curr_mem();
    proc.db_id = thd->db_id;
    proc.schema_id = dbc ? dbc->schema_id : thd->schema_id;
    proc.user_id = dbc ? dbc->curr_user_id : thd->user_id;
    proc.anonymous = 1;
    proc.valid = 1;
    proc.cursors = blk->cursors;
    proc.pos_tab = blk->pos_tab;
    proc.n_pos = blk->n_pos;
    proc.var_tab = blk->var_tab;
    proc.n_var = blk->n_var;
    // The interpreter changes the compiler pointer and the parse position; keep them.
    void* saved_compiler = thd->compiler;
    int saved_pos = thd->parse_pos;
    try {
        call_user_func(&proc, nullptr, 0);
        free_anonymous_proc(&proc, dbc);
    } catch (OMEx& e) {
        thd->compiler = saved_compiler;
        thd->parse_pos = saved_pos;
        int level = e.level, number = e.number;
        try {
            free_anonymous_proc(&proc, dbc);
        } catch (OMEx&) {}
        throw_ex(level, number);  // as the class of its level (OMEx1 or OMEx2), never a bare OMEx
    }
    if (req) send_qry_out_params(req->dbc, req->params, req->n_params);
    end_command();
}

// ---------------------------------------------------------------- command log entries

void reg_command(DBC* dbc, const char* text, int length) { write_command_line(dbc, text, length, false); }

void open_command_log() {
    pthread_mutex_init(&cmd_log_mutex, nullptr);
    h_cmdlog = -1;
}

void close_command_log() {
    MutexGuard guard(&cmd_log_mutex);
    close_cmd_log_locked();
    guard.unlock();
    pthread_mutex_destroy(&cmd_log_mutex);
}
