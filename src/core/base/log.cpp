// log.cpp: the error, event and trace logs. Logs are opened for append and never
// truncated; a full log is renamed aside under a time-stamped name that never replaces
// an existing file. err_mutex is taken alone and guards all three (core/base/DESIGN-errors-logs.md "Logs").
#include "core/base/log.h"
#include "core/base/utils.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log_test_hooks.h"
#include "core/mutex_guard.h"
#include "core/base/redact.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/session.h"
#include "core/base/text_conv.h"
#include "core/base/text_format.h"

uint8_t g_ex_errno_tab[EX_ERRNO_MAX / 8];

namespace {

// The log's file and clock calls stay direct: a test fault on the file or clock table must
// never make the report of it recurse into the fault (the log has its own open seam).
int real_open(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

constexpr char SEP[] = "\x1f\x09";  // column separator
constexpr char ROW_END[] = "\x1e\x0d\x0a";
constexpr char BOM[] = "\xef\xbb\xbf";
constexpr int SQL_MAX = 16384;  // statement bytes written after conversion
constexpr int EVENT_MSG_MAX = 127;
constexpr int TRACE_MSG_MAX = 255;
constexpr int DEBUG_MSG_MAX = 159;

enum LogId { LOG_ERROR = 0, LOG_EVENT = 1, LOG_TRACE = 2 };

struct LogFile {
    const char* path;
    const char* prefix;  // of the moved-aside names: <prefix>_yy_mm_dd_hh_mi_ss.LOG
    bool has_bom;        // a new error log starts with the UTF-8 byte-order mark
    int fd;              // -1 when not open; written under err_mutex, read unlocked (set_fd/is_open)
    bool lost;           // closed because re-creating it after a rotation failed (atomic)
    time_t next_try;     // lost: earliest time of the next reopen attempt (under err_mutex)
};

LogFile logs[3] = {
    {"./OMLOG/ERROR.LOG", "./OMLOG/ERROR", true, -1, false, 0},
    {"./OMLOG/EVENT.LOG", "./OMLOG/EVENT", false, -1, false, 0},
    {"./OMLOG/TRACE.LOG", "./OMLOG/TRACE", false, -1, false, 0},
};

pthread_mutex_t err_mutex = PTHREAD_MUTEX_INITIALIZER;

// The handle is peeked without the mutex to skip a closed log cheaply, so it is
// written and peeked atomically; a handle read closed also shows the lost mark set
// before it (release and acquire).
void set_fd(LogFile& l, int fd) { __atomic_store_n(&l.fd, fd, __ATOMIC_RELEASE); }
bool is_open(const LogFile& l) { return __atomic_load_n(&l.fd, __ATOMIC_ACQUIRE) >= 0; }
void set_lost(LogFile& l, bool v) { __atomic_store_n(&l.lost, v, __ATOMIC_RELEASE); }
// Worth a line: open, or lost after a rotation (emit retries the open).
bool usable(const LogFile& l) { return is_open(l) || __atomic_load_n(&l.lost, __ATOMIC_ACQUIRE); }

// Opens for append, creating it when missing, never truncating. O_NOATIME is refused
// (EPERM) on files the process does not own: then the open is retried without it.
int open_log_file(const char* path) {
    const int flags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC;
    int fd = test_log_open(path, flags | O_NOATIME, 0660);
    if (fd < 0 && errno == EPERM) fd = test_log_open(path, flags, 0660);
    return fd;
}

void write_all(int fd, const void* p, size_t n) {
    const char* b = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t w = write(fd, b, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // write errors are ignored: the line is lost, the server goes on
        b += w;
        n -= (size_t)w;
    }
}

// Opens log l and gives a new, empty error log its byte-order mark.
void open_log(LogFile& l) {
    set_fd(l, open_log_file(l.path));
    if (l.fd < 0 && errno == ENOENT) {
        mkdir("./OMLOG", 0770);
        set_fd(l, open_log_file(l.path));
    }
    if (l.fd < 0) return;
    struct stat st;
    if (l.has_bom && fstat(l.fd, &st) == 0 && st.st_size == 0) write_all(l.fd, BOM, 3);
}

// Moves a full log aside. The time-stamped name has one-second resolution, so a name
// that exists already gets a counter ("_2", "_3", ...) instead of being replaced.
// Writers peek the handle without the mutex to skip a closed log, so the handle never
// reads closed while the log is being moved: the full file is renamed while still open,
// the new one opened, and only then the old handle closed. A failed reopen marks the
// log lost before the handle reads closed, so those writers still come to the mutex.
void rotate(LogFile& l, const struct tm& now) {
    int old_fd = l.fd;
    char base[64];
    om_snprintf(base, sizeof base, "%s_%02d_%02d_%02d_%02d_%02d_%02d", l.prefix, now.tm_year + 1900 - 2000,
                now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    for (int k = 1; k < 10000; k++) {
        char name[80];
        if (k == 1) om_snprintf(name, sizeof name, "%s.LOG", base);
        else om_snprintf(name, sizeof name, "%s_%d.LOG", base, k);
        if (renameat2(AT_FDCWD, l.path, AT_FDCWD, name, RENAME_NOREPLACE) == 0) break;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) break;  // the log cannot be moved: keep appending
        // File system without RENAME_NOREPLACE: check, then rename (we hold err_mutex).
        if (access(name, F_OK) == 0) continue;
        rename(l.path, name);
        break;
    }
    // A passing failure (descriptors, space) must not silence the log for good: emit
    // tries again, at most once a second.
    set_lost(l, true);
    l.next_try = time(nullptr) + 1;
    open_log(l);
    if (l.fd >= 0) set_lost(l, false);
    close(old_fd);
}

// A log lost after a rotation: one reopen attempt per second (under err_mutex).
void retry_lost(LogFile& l) {
    if (l.fd >= 0 || !l.lost) return;
    time_t now = time(nullptr);
    if (now < l.next_try) return;
    open_log(l);
    if (l.fd >= 0) set_lost(l, false);
    else l.next_try = now + 1;
}

// Time text: local time "YYYY-MM-DD HH:MI:SS" and two blanks.
int time_text(char* out, const struct tm& t) {
    return om_snprintf(out, 32, "%04d-%02d-%02d %02d:%02d:%02d  ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec);
}

// A line under construction: the fixed columns in one buffer, the statement text apart.
struct Line {
    char buf[1024];
    int len = 0;

    void add(const char* s, int n) {
        if (n > (int)sizeof buf - len) n = (int)sizeof buf - len;
        memcpy(buf + len, s, (size_t)n);
        len += n;
    }
    void add(const char* s) { add(s, (int)strlen(s)); }
    void sep() { add(SEP, 2); }
    void blanks(int n) {
        while (n-- > 0) add(" ", 1);
    }
    // The value, then blanks up to width, but always at least two.
    void padded(const char* s, int width) {
        int n = (int)strlen(s);
        add(s, n);
        blanks(n + 2 > width ? 2 : width - n);
    }
    // A database id padded to width; width blanks for none (0).
    void db_id(int id, int width) {
        if (!id) return blanks(width);
        char t[16];
        om_snprintf(t, sizeof t, "%d", id);
        padded(t, width);
    }
    // The time text and its separator.
    void time_col(const struct tm& now) {
        char t[32];
        add(t, time_text(t, now));
        sep();
    }
    // Event and trace lines begin with this node's id and one blank.
    void node_id_blank() {
        char t[16];
        add(t, om_snprintf(t, sizeof t, "%d ", my_node_id));
        sep();
    }
    void number(int64_t v) {
        char t[24];
        add(t, om_snprintf(t, sizeof t, "%lld", (long long)v));
    }
    // Free text (messages): a separator byte would let a text forge columns or rows.
    void text(const char* s, int n) {
        int from = len;
        add(s, n);
        for (int i = from; i < len; i++)
            if (buf[i] == 0x1e || buf[i] == 0x1f) buf[i] = ' ';
    }
};

// Writes one line to log id: rotation first when the log has reached "errlog_size" MB.
void emit(LogId id, const struct tm& now, const Line& line, const char* tail, int tail_len) {
    LogFile& l = logs[id];
    if (!usable(l)) return;
    MutexGuard guard(&err_mutex);
    retry_lost(l);
    struct stat st;
    if (l.fd >= 0 && fstat(l.fd, &st) == 0 && st.st_size >= (int64_t)g_errlog_size * 1048576) rotate(l, now);
    if (l.fd >= 0) {
        struct iovec iov[3] = {
            {(void*)line.buf, (size_t)line.len}, {(void*)tail, (size_t)tail_len}, {(void*)ROW_END, 3}};
        // One gathered write per line: a line is never split between writes.
        size_t total = (size_t)line.len + (size_t)tail_len + 3;
        ssize_t w = writev(l.fd, iov, 3);
        if (w >= 0 && (size_t)w < total) {
            // Short write (disk full or a signal): finish the rest piece by piece.
            size_t done = (size_t)w;
            for (auto& v : iov) {
                if (done >= v.iov_len) {
                    done -= v.iov_len;
                    continue;
                }
                write_all(l.fd, (const char*)v.iov_base + done, v.iov_len - done);
                done = 0;
            }
        }
    }
}

struct tm local_now() {
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    return tm;
}

const char* level_name(int level, char* buf) {
    static const char* const names[10] = {nullptr,    "NOTICE  ", "USEREX  ", "ERROR   ", "ABORT   ",
                                          "DLOCK   ", nullptr,    "SYSEX   ", "NETER   ", "MEMER   "};
    if (level >= 0 && level < 10 && names[level]) return names[level];
    int n = om_snprintf(buf, 9, "L%02d", level);
    while (n < 8) buf[n++] = ' ';
    buf[8] = 0;
    return buf;
}

// The first columns of an error line: node id, level name, number, external code, time.
void err_line_head(Line& line, int level, int number, int64_t ext_code, const struct tm& now) {
    char lv[9];
    line.number(my_node_id);
    line.sep();
    line.add(level_name(level, lv));
    line.sep();
    line.number(number);
    line.sep();
    line.number(ext_code);
    line.sep();
    line.time_col(now);
}

bool excluded(int number) {
    if (number == ERR_CMD_ENDED_EARLY) return true;  // a command ended early is not an error
    return number >= 1 && number < EX_ERRNO_MAX && (g_ex_errno_tab[number >> 3] >> (number & 7) & 1);
}

bool level_selected(int level) {
    if (level == 1) return g_error_level >= 3;
    if (level == 2 || level == 3) return g_error_level >= 2;
    return g_error_level >= 1;
}


// Formats into buf (size bytes with the NUL); a character cut at the end is dropped.
int format_text(char* buf, size_t size, const char* fmt, va_list ap) {
    int n = om_vsnprintf(buf, size, fmt, ap);
    n = utf8_complete(buf, n);
    buf[n] = 0;
    return n;
}

// The statement text of the thread's session for the error log: secrets redacted, as
// UTF-8, line breaks and tabs as blanks, at most SQL_MAX bytes. Returns its length in
// *out (malloc'd, freed by the caller), or 0 when there is none. Never raises: a
// failure leaves the column empty.
int statement_text(Thd* thd, char** out) {
    *out = nullptr;
    const char* sql = thd->cur_sql;
    if (!sql || !*sql) return 0;
    if (!sql_secrets_known(sql)) {
        // Not looked at by the parser yet (an error while reading the request): its
        // secrets are unknown, so the whole text is hidden.
        char* res = static_cast<char*>(malloc(3));
        if (!res) return 0;
        memcpy(res, "***", 3);
        *out = res;
        return 3;
    }
    int len = (int)strnlen(sql, SQL_MAX + 4);  // more is cut anyway
    // Room for the text with its masks ("***" may be longer than the secret it hides).
    const int red_room = len + 3 * SQL_SECRET_MAX + 4;
    char* red = static_cast<char*>(malloc((size_t)red_room));
    if (!red) return 0;
    int red_len = redact_cur_sql(sql, len, red, red_room);
    const char* text = red;
    int text_len = red_len;
    char* conv = nullptr;
    CharSet* from = thd->session ? thd->session->client_charset : nullptr;
    CharSet* to = text_utf8_charset();
    if (from && to && !text_same_charset(from, to)) {
        int cap = 4 * red_len + 8;
        conv = static_cast<char*>(malloc((size_t)cap));
        if (!conv) {
            free(red);
            return 0;
        }
        try {
            int n = 0;
            text = text_convert(from, to, red, red_len, conv, cap, &n);
            text_len = n;
        } catch (const OMEx&) {  // conversion failed: the line goes out without the statement
            free(red);
            free(conv);
            return 0;
        }
    }
    text_len = utf8_cut_to(text, text_len, SQL_MAX);
    char* res = static_cast<char*>(malloc((size_t)text_len + 1));
    if (res) {
        for (int i = 0; i < text_len; i++) {
            char c = text[i];
            res[i] = (c == '\r' || c == '\n' || c == '\t' || c == 0x1e || c == 0x1f) ? ' ' : c;
        }
    }
    free(red);
    free(conv);
    *out = res;
    return res ? text_len : 0;
}

thread_local bool t_in_err_log;  // a failure while logging must not log again

// Holds t_in_err_log for one error line; released however the line ends.
struct InErrLog {
    InErrLog() { t_in_err_log = true; }
    ~InErrLog() { t_in_err_log = false; }
    InErrLog(const InErrLog&) = delete;
    InErrLog& operator=(const InErrLog&) = delete;
};

}  // namespace

int (*test_log_open)(const char* path, int flags, mode_t mode) = real_open;

void init_err_mgr() {
    MutexGuard guard(&err_mutex);
    for (LogFile& l : logs) {
        if (l.fd < 0) open_log(l);
        if (l.fd >= 0) set_lost(l, false);
    }
}

void close_err_mgr() {
    MutexGuard guard(&err_mutex);
    for (LogFile& l : logs) {
        if (l.fd >= 0) close(l.fd);
        set_fd(l, -1);
        set_lost(l, false);
    }
}

void test_close_logs() { close_err_mgr(); }

void reg_err_log(int level, int number, int64_t ext_code, const char* text) {
    if (!usable(logs[LOG_ERROR]) || excluded(number) || !level_selected(level) || t_in_err_log) return;
    InErrLog in_err_log;
    struct tm now = local_now();
    Thd* thd = _curr_thd;
    DBC* session = thd ? thd->session : nullptr;
    Line line;
    err_line_head(line, level, number, ext_code, now);
    char* sql = nullptr;
    int sql_len = 0;
    if (session) {
        char addr[INET_ADDRSTRLEN] = "127.0.0.1";
        if (session->sess_type != DBC_INTERNAL) {
            struct in_addr a;
            a.s_addr = session->client_ip;  // network byte order, as accepted
            inet_ntop(AF_INET, &a, addr, sizeof addr);
        }
        line.padded(addr, 18);
        line.sep();
        line.padded(session->login_user_name, 12);
        line.sep();
        line.db_id(thd->db_id, 18);
        line.sep();
        sql_len = statement_text(thd, &sql);
    } else {
        for (int i = 0; i < 3; i++) {
            line.blanks(19);
            line.sep();
        }
    }
    line.text(text ? text : "", text ? (int)strlen(text) : 0);
    line.sep();
    emit(LOG_ERROR, now, line, sql ? sql : "", sql_len);
    free(sql);
}

void reg_err_log_direct(int level, int number, const char* text, int len) {
    int fd = __atomic_load_n(&logs[LOG_ERROR].fd, __ATOMIC_RELAXED);
    if (fd < 0) return;
    struct tm now = local_now();
    Line line;
    err_line_head(line, level, number, number >= 0 && number < ERR_TAB_SIZE ? err_info_tab[number].code : 0, now);
    for (int i = 0; i < 3; i++) {
        line.blanks(19);
        line.sep();
    }
    // Room is kept for the row's end: a line is never left open.
    int room = (int)sizeof line.buf - line.len - 2 - 3;
    line.text(text, len < room ? len : room);
    line.sep();
    line.add(ROW_END, 3);
    write_all(fd, line.buf, (size_t)line.len);
}

void reg_sys_event(const char* kind, const char* source, const char* object, const char* fmt, ...) {
    if (!usable(logs[LOG_EVENT])) return;
    struct tm now = local_now();
    char msg[EVENT_MSG_MAX + 1];
    int msg_len = 0;
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        msg_len = format_text(msg, sizeof msg, fmt, ap);
        va_end(ap);
    }
    Line line;
    line.node_id_blank();
    line.padded(kind ? kind : "", 12);
    line.sep();
    line.time_col(now);
    if (source) line.padded(source, 10);
    else line.blanks(10);
    line.sep();
    if (object) line.padded(object, 10);
    else line.blanks(10);
    line.sep();
    line.text(msg, msg_len);
    emit(LOG_EVENT, now, line, "", 0);
}

void reg_sys_trace(const char* category, const char* fmt, ...) {
    if (!usable(logs[LOG_TRACE])) return;
    struct tm now = local_now();
    char msg[TRACE_MSG_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    int msg_len = format_text(msg, sizeof msg, fmt, ap);
    va_end(ap);
    Thd* thd = _curr_thd;
    Line line;
    line.node_id_blank();
    line.db_id(thd ? thd->db_id : 0, 10);
    line.sep();
    line.padded(category ? category : "", 12);
    line.sep();
    line.time_col(now);
    line.text(msg, msg_len);
    emit(LOG_TRACE, now, line, "", 0);
}

void debug_printf(const char* tag, const char* fmt, ...) {
    char msg[DEBUG_MSG_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = format_text(msg, sizeof msg, fmt, ap);
    va_end(ap);
    fwrite(tag, 1, strlen(tag), stdout);
    fwrite(" ", 1, 1, stdout);
    fwrite(msg, 1, (size_t)n, stdout);
    fwrite("\r\n", 1, 2, stdout);
}
