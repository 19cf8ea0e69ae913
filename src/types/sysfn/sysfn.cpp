// sysfn.cpp: system functions with text arguments: NUM_NULLS / NUM_NONNULLS,
// WRITE_MSG and the server-file functions. File functions need an administrator (SYSDBA,
// or a user holding every database-administration privilege: is_db_admin) and work only
// on paths inside the mount folders ("..", links leaving a folder and the instance's own
// files are refused).
// BACKFILE_TYPE reads the file as a backup container under the same checks.
// Design: types/sysfn/README.md.
#include "types/sysfn/sysfn.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/os/file_io.h"
#include "core/base/log.h"
#include "registry_routines.h"
#include "types/seams/backup_files.h"
#include "types/seams/catalog_lookups.h"
#include "types/seams/mount_paths.h"
#include "types/type_util.h"

namespace {


// The argument as a terminated UTF-8 path; a NUL inside the text is refused.
char* utf8_path(const OMVar* v) {
    const char* p = static_cast<const char*>(var_data(v));
    int n = static_cast<int>(var_len(v));
    if (memchr(p, 0, n)) om_raise(ERR_LVL_ERROR, ERR_PATH);
    int out = 0;
    return strconv(curr_mem(), lob_cur_cs(), om_charset_utf8_general_ci, p, n, &out);
}

void require_admin() {
    Thd* t = _curr_thd;
    if (!t || !is_db_admin(t->db_id, t->user_id)) om_raise(ERR_LVL_ERROR, ERR_NO_AUTH);
}

// The probes' path: mapped (database) or confined (OS) path, null when refused.
char* probe_path(const OMVar* v, bool os) {
    char* utf = utf8_path(v);
    char* p = os ? confine_os_path(utf) : mount_path_ops->db_path_to_os_path(utf);
    mc_free(utf);
    return p;
}

// Mapped (database) path or confined OS path; 336 when neither is allowed.
char* resolve(const OMVar* v, bool os) {
    char* r = probe_path(v, os);
    if (!r) om_raise(ERR_LVL_ERROR, ERR_PATH);
    return r;
}

// The instance's own files, by canonical name: data, control and log files, settings,
// the login trust policy, the mount table and the key store.
void refuse_own_file(const char* os_path) {
    char canon[PATH_MAX];
    const char* p = realpath(os_path, canon) ? canon : os_path;
    const char* base = strrchr(p, '/');
    base = base ? base + 1 : p;
    std::string up;
    for (const char* q = p; *q; q++) up += static_cast<char>(*q >= 'a' && *q <= 'z' ? *q - 32 : *q);
    static const char* const ext[] = {".SYS", ".DBF", ".CTL", ".LOG"};
    bool own = false;
    for (const char* e : ext) own |= up.find(e) != std::string::npos;
    static const char* const names[] = {"sarvik.ini", "trust.ini", "mount.ini", "cluster.ini", "SARVIK.ENC"};
    for (const char* n : names) own |= strcasecmp(base, n) == 0;
    if (own) om_raise(ERR_LVL_ERROR, ERR_SYS_FILE_PROTECTED, p);
}

void drop(OMVar* args, OMVar* res, bool os) {
    require_admin();
    if (var_is_null(&args[0])) {
        var_set_bool(res, 0);
        return;
    }
    char* p = resolve(&args[0], os);
    refuse_own_file(p);
    bool ok = file_ops->unlink(p) == 0;
    mc_free(p);
    var_set_bool(res, ok);
}

void move(OMVar* args, OMVar* res, bool os) {
    require_admin();
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_bool(res, 0);
        return;
    }
    char* from = resolve(&args[0], os);
    refuse_own_file(from);
    char* to = resolve(&args[1], os);
    refuse_own_file(to);
    bool ok = file_ops->rename(from, to) == 0;
    mc_free(from);
    mc_free(to);
    var_set_bool(res, ok);
}

void count_nulls(OMVar* args, OMVar* res, bool want_null) {
    int n = var_is_null(&args[0]) ? 0 : args[0].val.i4;
    if (n <= 0) om_raise(ERR_LVL_ERROR, ERR_TOO_FEW_ARGS);
    int k = 0;
    for (int i = 1; i <= n; i++) k += var_is_null(&args[i]) == want_null;
    var_set_fixed(res, 4);
    res->val.i8 = 0;
    res->val.i4 = k;
}

}  // namespace

std::string escape_log_text(const char* p, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == 0x7F) {
            char b[5];
            snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

char* confine_os_path(const char* path) {
    if (!path || path[0] != '/') return nullptr;
    for (const char* q = path; (q = strstr(q, "..")); q += 2)
        if ((q == path || q[-1] == '/') && (q[2] == 0 || q[2] == '/')) return nullptr;
    // resolve the folder part (the file itself may not exist yet)
    std::string s(path);
    size_t slash = s.find_last_of('/');
    std::string dir = slash == 0 ? "/" : s.substr(0, slash);
    std::string leaf = s.substr(slash + 1);
    char canon[PATH_MAX];
    if (!realpath(dir.c_str(), canon)) return nullptr;
    std::string full = std::string(canon) + (strcmp(canon, "/") ? "/" : "") + leaf;
    char leafcanon[PATH_MAX];
    if (realpath(full.c_str(), leafcanon)) full = leafcanon;  // a link leaving the folder is caught below
    std::vector<std::string> roots;
    mount_path_ops->each_mount_folder(
        [](void* arg, const char* folder) { static_cast<std::vector<std::string>*>(arg)->emplace_back(folder); },
        &roots);
    for (const std::string& r : roots) {
        char root[PATH_MAX];
        if (!realpath(r.c_str(), root)) continue;
        size_t rl = strlen(root);
        if (full.compare(0, rl, root) == 0 && (full.size() == rl || full[rl] == '/' || rl == 1))
            return mc_strdup(curr_mem(), full.c_str());
    }
    return nullptr;
}

void bldin_num_nulls(OMVar* args, OMVar* res) { count_nulls(args, res, true); }
void bldin_num_nonnulls(OMVar* args, OMVar* res) { count_nulls(args, res, false); }

void write_msg(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) {
        reg_sys_trace("PROC_WRITE", "%s", "NULL");
    } else {
        int out = 0;
        char* utf = strconv(curr_mem(), lob_cur_cs(), om_charset_utf8_general_ci,
                            static_cast<const char*>(var_data(&args[0])), static_cast<int>(var_len(&args[0])), &out);
        std::string safe = escape_log_text(utf, static_cast<size_t>(out));
        mc_free(utf);
        reg_sys_trace("PROC_WRITE", "%s", safe.c_str());
    }
    var_set_bool(res, 1);
}

// ---------------------------------------------------------------- server files
void dir_exists(OMVar* args, OMVar* res) {
    require_admin();
    if (var_is_null(&args[0])) {
        var_set_bool(res, 0);
        return;
    }
    char* p = probe_path(&args[0], false);
    var_set_bool(res, p != nullptr);
    if (p) mc_free(p);
}

static void exists(OMVar* args, OMVar* res, bool os) {
    require_admin();
    if (var_is_null(&args[0])) {
        var_set_bool(res, 0);
        return;
    }
    char* p = probe_path(&args[0], os);
    struct stat st;
    var_set_bool(res, p && file_ops->stat(p, &st) == 0);
    if (p) mc_free(p);
}
void file_exists(OMVar* args, OMVar* res) { exists(args, res, false); }
void os_file_exists(OMVar* args, OMVar* res) { exists(args, res, true); }

void get_os_path(OMVar* args, OMVar* res) {
    require_admin();
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    char* p = probe_path(&args[0], false);
    if (!p) {
        var_set_null(res);
        return;
    }
    var_set_bytes(res, p, static_cast<uint32_t>(strlen(p)));
    mc_free(p);
}

void file_len(OMVar* args, OMVar* res) {
    require_admin();
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    char* p = probe_path(&args[0], false);
    struct stat st;
    if (!p || file_ops->stat(p, &st) != 0) var_set_null(res);
    else var_set_i8(res, static_cast<int64_t>(st.st_size));
    if (p) mc_free(p);
}

void drop_file(OMVar* args, OMVar* res) { drop(args, res, false); }
void drop_os_file(OMVar* args, OMVar* res) { drop(args, res, true); }
void move_file(OMVar* args, OMVar* res) { move(args, res, false); }
void move_os_file(OMVar* args, OMVar* res) { move(args, res, true); }

// BACKFILE_TYPE: what kind of backup container a file is, by its first entry's name
// ("... Backup File" or "... Dump File"; a dump holding "$SYS_TABLES" is a database
// export). The container is closed before any result or error leaves.
void test_backf_type(OMVar* args, OMVar* res) {
    require_admin();
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    const char* kind = "unknown";
    char* p = probe_path(&args[0], false);
    BackupFile* f = p ? backup_file_ops->open(p) : nullptr;
    if (p) mc_free(p);
    if (f) {
        struct Closer {
            BackupFile* f;
            ~Closer() { backup_file_ops->close(f); }
        } closer{f};
        const char* name = backup_file_ops->first_entry(f);
        const char* tail = name ? strchr(name, ' ') : nullptr;
        if (tail && strncasecmp(tail, " Dump File", 9) == 0) {
            // the dump's next item must be a tagged string: 'S', u32 length (little-endian), bytes
            uint8_t head[5];
            if (backup_file_ops->read(f, head, 5) != 5 || head[0] != 'S') om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
            uint32_t n = get_u32le(head + 1);
            char buf[512];
            while (n > 0) {
                int want = n > sizeof buf ? static_cast<int>(sizeof buf) : static_cast<int>(n);
                if (backup_file_ops->read(f, buf, want) != want) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
                n -= static_cast<uint32_t>(want);
            }
            kind = backup_file_ops->to_entry(f, "$SYS_TABLES") ? "db_exp" : "tab_exp";
        } else if (tail && strncasecmp(tail, " Backup File", 10) == 0) {
            kind = "sys_back";
        }
    }
    SetStr(res, kind, static_cast<uint32_t>(strlen(kind)));
}
