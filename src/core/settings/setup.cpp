// setup.cpp: the settings file: reading at start, the canonical rewrite, SET of settings,
// value checks and range texts. The file stays open and locked for the life of the
// process (the single-instance guard); rewrites run under setup_mutex.
// Design: core/settings/DESIGN-settings.md "Settings file".
#include "core/os/file_io.h"
#include "core/settings/setup.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/threads/analyze_registry.h"
#include "core/base/cluster_facts.h"
#include "core/console/exit.h"
#include "core/base/error.h"
#include "core/os/host_info.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings/setup_test_hooks.h"
#include "core/base/thd.h"
#include "core/settings/version.h"
#include "core/console/xmsg.h"
#include "core/session.h"

namespace {

pthread_mutex_t setup_mutex = PTHREAD_MUTEX_INITIALIZER;
int h_cfg = -1;  // the open settings file; -1 before load_setups
char cfg_path[1100];


// The text settings whose checks belong to engines above this floor (date formats, time
// zones) accept only their initial values until the boot installs the checks; so does
// "def_charset" while no character-set lookup is installed. The initial texts are captured before
// main, when every g_ global still holds its initial.
struct InitialText {
    const void* variable;
    const char* text;
};
InitialText initial_texts[8];
int n_initial_texts = 0;
const bool initial_texts_taken = [] {
    for (int i = 0; i < GV_ENTRY_NUM; i++) {
        const GlobalVar& e = g_var[i];
        if (e.range.type != GV_STR || n_initial_texts >= 8) continue;
        if (strcmp(e.name, "def_charset") && strcmp(e.name, "def_timefmt") && strcmp(e.name, "def_timezone")) continue;
        initial_texts[n_initial_texts++] = {e.variable, *static_cast<const char* const*>(e.variable)};
    }
    return true;
}();

const char* initial_text_of(const GlobalVar* e) {
    for (int i = 0; i < n_initial_texts; i++)
        if (initial_texts[i].variable == e->variable) return initial_texts[i].text;
    return nullptr;
}

bool is_password(const GlobalVar* e) { return e->is_secret && strstr(e->name, "_pass") != nullptr; }

}  // namespace

// The table's accesses are atomic whatever the setting's class: SET writes a cell while
// other threads read it (the cells are laid out as the plain values they hold).
int setup_int_value(const GlobalVar& e) {
    return __atomic_load_n(static_cast<const int*>(e.variable), __ATOMIC_RELAXED);
}
bool setup_bool_value(const GlobalVar& e) {
    return __atomic_load_n(static_cast<const bool*>(e.variable), __ATOMIC_RELAXED);
}
static const char* setup_text_value(const GlobalVar& e) {
    return __atomic_load_n(static_cast<const char* const*>(e.variable), __ATOMIC_ACQUIRE);
}

const char* setup_descri(const GlobalVar& e) { return g_is_zh ? e.descri : e.descri_en; }

std::string setup_value_text(const GlobalVar& e) {
    char buf[64];
    switch (e.range.type) {
    case GV_INT: snprintf(buf, sizeof buf, "%d", setup_int_value(e)); return buf;
    case GV_BOOL: return setup_bool_value(e) ? "true" : "false";
    case GV_DOUBLE: snprintf(buf, sizeof buf, "%.16g", *static_cast<const double*>(e.variable)); return buf;
    case GV_STR: {
        const char* s = setup_text_value(e);
        return s ? s : "";
    }
    default: return "";
    }
}

namespace {

// What logs and messages may show of a value: secrets never in clear.
const char* shown_value(const GlobalVar* e, const char* value) { return e && e->is_secret ? "***" : value; }

[[noreturn]] void raise_range(const GlobalVar* e) {
    char range[RANGE_TEXT_SIZE];
    if (e->range.type == GV_INT) ival_to_string(&e->range, range);
    else if (e->range.type == GV_BOOL) snprintf(range, sizeof range, "true|false");
    else sval_to_string(e, range);
    om_raise(ERR_LVL_ERROR, ERR_SYSVAR_ILLEGAL, e->name, range);
    throw_ex(ERR_LVL_ERROR, ERR_SYSVAR_ILLEGAL);  // not reached: level 3 always throws
}

// Stores a checked value into the entry's global (one write per value, read without locks).
void store_value(const GlobalVar* e, const char* value) {
    switch (e->range.type) {
    case GV_INT: {
        int v = 0;
        if (!setup_parse_int(value, &v) || !check_ival(&e->range, v)) raise_range(e);
        __atomic_store_n(static_cast<int*>(e->variable), v, __ATOMIC_RELAXED);
        break;
    }
    case GV_BOOL: {
        int b = check_bval(value);
        if (b < 0) raise_range(e);
        __atomic_store_n(static_cast<bool*>(e->variable), b == 1, __ATOMIC_RELAXED);
        break;
    }
    case GV_STR: {
        if (!check_sval(e, value)) raise_range(e);
        // The old copy is never freed: other threads may still be reading it. The new one is
        // whole before its pointer is seen.
        __atomic_store_n(static_cast<const char**>(e->variable), mc_strdup(g_mem, value), __ATOMIC_RELEASE);
        break;
    }
    default: break;
    }
}

// Reads the whole open file from its start.
std::string read_all(int fd) {
    std::string text;
    char buf[8192];
    off_t off = 0;
    for (;;) {
        ssize_t n = file_ops->pread(fd, buf, sizeof buf, off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, (size_t)n);
        off += n;
    }
    return text;
}

// The statement being applied, for the start-failure event (secrets masked).
char stmt_name[SETUP_NAME_MAX + 1];
char stmt_value[SETUP_VALUE_MAX + 1];

void apply_stmt(const char* name, const char* value, bool name_cut, bool value_cut) {
    if (name_cut) return;  // longer than any setting's name: unknown, ignored
    const GlobalVar* e = find_setup(name, true);
    if (!e) return;
    snprintf(stmt_name, sizeof stmt_name, "%s", name);
    snprintf(stmt_value, sizeof stmt_value, "%s", shown_value(e, value));
    if (value_cut) raise_range(e);
    store_value(e, value);
}

// The server's offset east of UTC follows "def_timezone", at start and when it is changed.
void derive_sys_timez() {
    if (setup_timez_secs && g_def_timezone && setup_timez_valid && setup_timez_valid(g_def_timezone))
        g_sys_timez = setup_timez_secs(g_def_timezone);
}

// Forced and derived globals, in this order, after the file has been read.
void derive_setups() {
    g_use_undo_space = true;  // undo spaces are always used
    g_blk_crc = false;
    get_sys_info(&g_sys_info);
    g_cata_caps = !g_cata_case_sensitive;  // names are upper-cased when not case-sensitive
    ability_test();
    if (g_async_io) g_wb_thd_num = 1;
    if (g_data_direct_io) g_data_random_access = false;
    g_datafile_flag = (g_data_write_through ? 4096 : 0) + (g_async_io ? 8192 : 0);  // O_DSYNC, O_ASYNC
    g_redofile_flag = g_redo_write_through ? 4096 : 0;
    if (g_max_hash_mem > g_sga_mem_m) g_max_hash_mem = g_sga_mem_m;
    if (g_task_fib_num < 4 * g_task_thd_num) g_task_fib_num = 4 * g_task_thd_num;
    if (g_std_net_io && g_max_user_num > 1024) g_max_user_num = 1024;
    // g_sys_timez follows def_timezone (checked by the zone grammar once the boot installed
    // it); g_analyze_time follows analyze_time (a checked time of day).
    derive_sys_timez();
    if (g_def_analyze_time) alter_analyze_time(g_def_analyze_time);
    g_chunk_size = g_size_per_chunk * 1048576;
}

}  // namespace

bool (*setup_charset_known)(const char* name) = nullptr;
bool (*setup_timefmt_valid)(const char* format) = nullptr;
bool (*setup_timez_valid)(const char* text) = nullptr;
int (*setup_timez_secs)(const char* text) = nullptr;

// --- value checks and range texts

bool setup_parse_int(const char* text, int* value) {
    const char* p = text;
    bool neg = false;
    if (*p == '-') neg = true, p++;
    int64_t v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v > 2147483647LL) return false;
    *value = (int)v;
    return true;
}

bool check_ival(const GlobalVarRange* range, int value) {
    if (range->n_values == 0) return range->min <= value && value <= range->max;
    for (int i = 0; i < range->n_values; i++)
        if (range->ivalues[i] == value) return true;
    return false;
}

int check_bval(const char* text) {
    if (strcasecmp(text, "true") == 0 || strcasecmp(text, "on") == 0) return 1;
    if (strcasecmp(text, "false") == 0 || strcasecmp(text, "off") == 0) return 0;
    return -1;
}

bool check_sval(const GlobalVar* e, const char* text) {
    size_t len = strlen(text);
    if (len > (size_t)SETUP_TEXT_MAX) return false;
    if (e->variable == &g_client_encoding && setup_charset_known) return setup_charset_known(text);
    if (e->variable == &g_def_time_format && setup_timefmt_valid) return setup_timefmt_valid(text);
    if (e->variable == &g_def_timezone && setup_timez_valid) return setup_timez_valid(text);
    // A valid time of day is applied at once: the daily analysis moves to it.
    if (e->variable == &g_def_analyze_time) return alter_analyze_time(text);
    if (const char* initial = initial_text_of(e)) {
        // without the boot's checks (unit tests) the engines' texts are not known: only the
        // initial value is known valid
        return strcasecmp(text, initial) == 0;
    }
    if (e->is_secret) return len >= 1 && len <= (is_password(e) ? 127u : 64u);
    const GlobalVarRange& r = e->range;
    if (r.n_values) {
        for (int i = 0; i < r.n_values; i++)
            if (strcasecmp(r.svalues[i], text) == 0) return true;
        return false;
    }
    if (r.smin && strcasecmp(text, r.smin) < 0) return false;
    if (r.smax && strcasecmp(text, r.smax) > 0) return false;
    return true;
}

char* ival_to_string(const GlobalVarRange* range, char* buf) {
    if (range->n_values == 0) {
        snprintf(buf, RANGE_TEXT_SIZE, "[%d,%d]", range->min, range->max);
        return buf;
    }
    int n = snprintf(buf, RANGE_TEXT_SIZE, "{");
    for (int i = 0; i < range->n_values && n < RANGE_TEXT_SIZE; i++)
        n += snprintf(buf + n, RANGE_TEXT_SIZE - n, i ? ",%d" : "%d", range->ivalues[i]);
    if (n < RANGE_TEXT_SIZE) snprintf(buf + n, RANGE_TEXT_SIZE - n, "}");
    return buf;
}

char* sval_to_string(const GlobalVar* e, char* buf) {
    const GlobalVarRange& r = e->range;
    if (e->is_secret) {
        snprintf(buf, RANGE_TEXT_SIZE, "[1,%d]", is_password(e) ? 127 : 64);  // lengths in bytes
        return buf;
    }
    if (r.n_values == 0) {
        snprintf(buf, RANGE_TEXT_SIZE, "[%s,%s]", r.smin ? r.smin : "", r.smax ? r.smax : "");
        return buf;
    }
    int n = snprintf(buf, RANGE_TEXT_SIZE, "{");
    for (int i = 0; i < r.n_values && n < RANGE_TEXT_SIZE; i++)
        n += snprintf(buf + n, RANGE_TEXT_SIZE - n, i ? ",%s" : "%s", r.svalues[i]);
    if (n < RANGE_TEXT_SIZE) snprintf(buf + n, RANGE_TEXT_SIZE - n, "}");
    return buf;
}

const GlobalVar* find_setup(const char* name, bool from_file) {
    if (strcasecmp(name, "g_max_loop_num") == 0) name = "max_loop_num";
    if (strcasecmp(name, "$enable_audit") == 0) name = "enable_audit";
    if (from_file && strcasecmp(name, "empty_str_as_null") == 0) name = "def_empty_str_as_null";
    for (int i = 0; i < GV_ENTRY_NUM; i++)
        if (g_var[i].name && g_var[i].variable && strcasecmp(g_var[i].name, name) == 0) return &g_var[i];
    return nullptr;
}

// --- the file

std::string test_setup_file_text() {
    std::string o;
    const char* dashes = "#---------------------------------------------------------------\r\n";
    o += dashes;
    o += "# " SV_BANNER "\r\n";
    o += dashes;
    for (int i = 0; i < GV_ENTRY_NUM; i++) {
        const GlobalVar& e = g_var[i];
        if (e.range.type == GV_TITLE) {
            o += "\r\n#";
            o += setup_descri(e);
            o += "\r\n";
            continue;
        }
        if (!e.variable) continue;
        o += "    ";
        o += e.name;
        o += " = ";
        if (e.range.type == GV_STR) o += "\"";
        o += setup_value_text(e);
        if (e.range.type == GV_STR) o += "\"";
        o += ";  ";
        o += setup_descri(e);
        o += "\r\n";
    }
    return o;
}

void test_apply_setup_text(const char* text, size_t n) {
    char name[SETUP_NAME_MAX + 1];
    char value[SETUP_VALUE_MAX + 1];
    int name_len = 0, value_len = 0;
    bool in_value = false, quoted = false, skipping = false, name_cut = false, value_cut = false;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (skipping) {
            if (c == '\n') skipping = false;
            continue;
        }
        // A line feed ends a statement too, so that a file edited with bare line feeds
        // does not glue its lines together. Inside double quotes '#' and ';' are text:
        // the writer quotes every text value, and a password holding either must read
        // back as it was saved.
        const bool ends = c == '\r' || c == '\n' || (!quoted && (c == '#' || c == ';'));
        if (ends) {
            if (name_len && value_len) {
                name[name_len] = 0;
                value[value_len] = 0;
                apply_stmt(name, value, name_cut, value_cut);
            }
            name_len = value_len = 0;
            in_value = quoted = name_cut = value_cut = false;
            skipping = c != '\n';
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if ((c == ' ' || c == '\t') && !quoted) continue;
        if (c == '=' && !in_value) {
            in_value = true;
            continue;
        }
        if (in_value) {
            if (value_len < SETUP_VALUE_MAX) value[value_len++] = c;
            else value_cut = true;
        } else {
            if (name_len < SETUP_NAME_MAX) name[name_len++] = c;
            else name_cut = true;
        }
    }
}

namespace {

// The single-instance guard: a write lock on 100 bytes from offset 10 of the settings file.
bool lock_instance(int fd) {
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 10;
    lk.l_len = 100;
    return fcntl(fd, F_SETLK, &lk) == 0;
}

std::string new_cfg_path() { return std::string(cfg_path) + ".new"; }

// The start-up rewrites change nothing a user asked for: a failed one is reported and the
// start goes on with the file it read.
void note_unsaved(const char* when) {
    int err = errno;
    reg_sys_event("SYS_ERR", "SYSTEM", SETUP_FILE_NAME, "Save %s failed (%s): %s.", SETUP_FILE_NAME, when,
                  strerror(err));
}

}  // namespace

bool save_setups() {
    MutexGuard guard(&setup_mutex);
    if (h_cfg < 0) return true;
    // The text goes to a new file that is synced before it is renamed over the old one, so
    // that a full disk or a crash leaves the old file or the new one, never a torn one. The
    // new file is locked before the rename: the instance guard never has a gap (a starting
    // server that locked the old file sees the rename and tries the new one).
    std::string text = test_setup_file_text();
    std::string tmp = new_cfg_path();
    struct stat st;
    mode_t mode = file_ops->fstat(h_cfg, &st) == 0 ? (st.st_mode & 07777) : 0660;
    int fd = file_ops->open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = file_write_all(fd, text.data(), text.size()) && file_ops->fdatasync(fd) == 0 && lock_instance(fd) &&
              file_ops->rename(tmp.c_str(), cfg_path) == 0;
    if (!ok) {
        int err = errno;
        file_ops->close(fd);
        file_ops->unlink(tmp.c_str());
        errno = err;
        return false;
    }
    // From here the new file is the settings file and holds the guard.
    file_ops->close(h_cfg);
    h_cfg = fd;
    return sync_folder_of(cfg_path);
}

void test_setup_file_close() {
    MutexGuard guard(&setup_mutex);
    if (h_cfg >= 0) file_ops->close(h_cfg);
    h_cfg = -1;
}

void load_setups(const char* install_dir) {
    pthread_mutex_init(&setup_mutex, nullptr);
    if (install_dir) snprintf(cfg_path, sizeof cfg_path, "%s/../SETUP/%s", install_dir, SETUP_FILE_NAME);
    else snprintf(cfg_path, sizeof cfg_path, "../SETUP/%s", SETUP_FILE_NAME);

    int fd = -1;
    for (;;) {
        struct stat st;
        bool existed = file_ops->stat(cfg_path, &st) == 0;
        fd = file_ops->open(cfg_path, O_RDWR | (existed ? 0 : O_CREAT), 0660);
        if (fd < 0 && existed) {
            char text[1300];
            snprintf(text, sizeof text, get_xmsg("Cann't open file:'%s'."), cfg_path);
            printf("%s\r\n", text);
            reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s", text);
            sys_exit(EXIT_ORDERLY);
        }
        if (fd < 0) break;
        // The single-instance guard, taken at once, also on a file made just now: two
        // servers started together on a fresh root must not both run.
        if (!lock_instance(fd)) {
            file_ops->close(fd);
            printf("%s\r\n", get_xmsg("Another instance is running."));
            // Status 3: the watchdog must not start this instance again and again.
            sys_exit(EXIT_ORDERLY);
        }
        // A running server's save renames a new, already locked file over the one opened
        // here: a lock taken on the replaced file guards nothing, so take the new one's.
        struct stat mine;
        if (file_ops->fstat(fd, &mine) != 0 || file_ops->stat(cfg_path, &st) != 0 || (mine.st_ino == st.st_ino && mine.st_dev == st.st_dev))
            break;
        file_ops->close(fd);
    }
    if (fd < 0) {
        printf(get_xmsg("Can not open or create file:%s.\r\n"), SETUP_FILE_NAME);
    } else {
        // A save that stopped before its rename left the old file whole; its new file is void.
        file_ops->unlink(new_cfg_path().c_str());
        h_cfg = fd;
        std::string text = read_all(fd);
        bool failed = false;
        try {
            test_apply_setup_text(text.data(), text.size());
        } catch (OMEx&) {
            failed = true;  // the 1288 text is in the error slot and the error log
        }
        if (failed) {
            reg_sys_event("SYS_START_ERR", "SYSTEM", "", "system parameter(%s=%s) error,startup fails", stmt_name,
                          stmt_value);
            printf("system parameter(%s=%s) error,startup fails\r\n", stmt_name, stmt_value);
            sys_exit(EXIT_ORDERLY);
        }
    }
    derive_setups();
    if (!save_setups()) note_unsaved("start");
}

bool modify_setup(const char* name, const char* value) {
    char ip[INET_ADDRSTRLEN] = "";
    Thd* thd = _curr_thd;
    if (thd && thd->session && thd->session->sess_type == DBC_TCP) {
        struct in_addr a;
        a.s_addr = thd->session->client_ip;
        inet_ntop(AF_INET, &a, ip, sizeof ip);
    }
    const GlobalVar* e = find_setup(name, false);
    if (!e) return false;
    if (e->cls == GV_CLASS_NEVER) om_raise(ERR_LVL_ERROR, ERR_SYSVAR_CANNOT_MODIFY, e->name);
    if (!(e->cls & 2)) om_raise(ERR_LVL_ERROR, ERR_SYSVAR_1020, e->name);
    char note[600];
    const std::string before = setup_value_text(*e);  // put back when the file cannot take the change
    switch (e->range.type) {
    case GV_INT: {
        int old = setup_int_value(*e);
        store_value(e, value);
        snprintf(note, sizeof note, " to %d;(old: %d, ip: %s)", setup_int_value(*e), old, ip);
        break;
    }
    case GV_STR: {
        std::string old = setup_value_text(*e);
        store_value(e, value);
        snprintf(note, sizeof note, " to '%s';(old: '%s', ip: %s)", shown_value(e, value), shown_value(e, old.c_str()),
                 ip);
        if (e->variable == &g_def_timezone) derive_sys_timez();
        break;
    }
    case GV_BOOL: {
        bool old = setup_bool_value(*e);
        store_value(e, value);
        snprintf(note, sizeof note, "to %s; (old: %s, ip: %s)", setup_bool_value(*e) ? "true" : "false",
                 old ? "true" : "false", ip);
        break;
    }
    default: return true;
    }
    if (!save_setups()) {
        // A setting that would be lost at the next start is not changed: the statement fails
        // and the old value stays, in memory and in the file.
        int err = errno;
        store_value(e, before.c_str());
        if (e->variable == &g_def_timezone) derive_sys_timez();
        if (err_is_no_room(err) || err == 0) om_raise(ERR_LVL_ERROR, ERR_DISK_SPACE);
        om_raise(ERR_LVL_ERROR, ERR_IO_FAILED, strerror(err));
    }
    reg_sys_trace("ALT_SYSVAR", "set %s %s", e->name, note);
    return true;
}

// --- start-up adjustments

void ajust_task_sched_grp(int groups) {
    // a single node schedules the receivers' groups and one more; a cluster node adds a
    // group per message gate of the cluster setup
    g_task_sched_grp = max_node_num > 1 ? groups + g_tcp_thd_num : g_tcp_thd_num + 1;
    int lo = 4 * g_task_sched_grp, hi = 256 * g_task_sched_grp;
    if (g_task_thd_num < lo) g_task_thd_num = lo;
    if (g_task_thd_num > hi) g_task_thd_num = hi;
    if (!save_setups()) note_unsaved("task groups");
}

void ajust_size_per_chunk(int64_t bytes) {
    if (bytes == (int64_t)g_size_per_chunk * 1048576) return;
    g_size_per_chunk = (int)(bytes / 1048576);
    g_chunk_size = g_size_per_chunk * 1048576;  // keep the derived byte size in step
    if (!save_setups()) note_unsaved("size_per_chunk");
    reg_sys_trace("ALT_SYSVAR", "Reset system variable size_per_chunk to initial value %d", g_size_per_chunk);
}
