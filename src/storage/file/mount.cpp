// mount.cpp: the mount table, its file and the database-path mapping. The table is read
// and changed under ctl_op_lock (storage/space/DESIGN-spaces.md "Control file and mount table"). Mapped paths are
// confined to their mount: ".." is refused, and links that lead out of it are refused.
#include "storage/file/mount.h"
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "storage/file/ctl_file.h"
#include "core/os/file_io.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/sv_assert.h"
#include "storage/file/data_file.h"
#include "types/seams/mount_paths.h"

MountEntry* g_mount_list = nullptr;
const char* g_cata_dir = "/CATA";
const char* g_data_dir = "/DATA";

namespace {

char* mount_file_path = nullptr;  // remembered by load_mount_info (g_mem)
constexpr int MOUNT_WORD_MAX = 255;

bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void free_list() {
    for (MountEntry* e = g_mount_list; e;) {
        MountEntry* n = e->next;
        mc_free(e->logical);
        mc_free(e->os_path);
        mc_free(e);
        e = n;
    }
    g_mount_list = nullptr;
}

void append_entry(const char* logical, const char* folder, bool is_sys) {
    auto* e = static_cast<MountEntry*>(mc_alloc0(g_mem, sizeof(MountEntry)));
    e->logical = mc_strdup(g_mem, logical);
    e->os_path = mc_strdup(g_mem, folder);
    struct stat st;
    e->is_dir = file_ops->stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
    e->is_sys = is_sys;
    MountEntry** tail = &g_mount_list;
    while (*tail) tail = &(*tail)->next;
    *tail = e;
}

// The entry whose logical name is a prefix of path ending at '/' or at the path's end;
// *rest is set to what follows the prefix.
const MountEntry* match_prefix(const char* path, const char** rest) {
    for (const MountEntry* e = g_mount_list; e; e = e->next) {
        size_t n = strlen(e->logical);
        if (n == 0 || strncasecmp(path, e->logical, n) != 0) continue;
        char after = path[n];
        if (after == 0 || after == '/' || e->logical[n - 1] == '/') {
            *rest = path + n;
            return e;
        }
    }
    return nullptr;
}

bool has_dotdot(const char* s) {
    for (const char* p = s; *p;) {
        while (*p == '/') p++;
        const char* q = p;
        while (*q && *q != '/') q++;
        if (q - p == 2 && p[0] == '.' && p[1] == '.') return true;
        p = q;
    }
    return false;
}

// The existing part of os_path, resolved, must lie under the resolved root. A root
// that does not exist yet holds nothing a link could lead out of.
bool stays_under(const char* root, const std::string& os_path) {
    char root_real[PATH_MAX];
    if (!realpath(root, root_real)) return true;
    std::string probe = os_path;
    char real[PATH_MAX];
    while (!realpath(probe.c_str(), real)) {
        size_t cut = probe.find_last_of('/');
        if (cut == std::string::npos || cut == 0) return true;
        probe.resize(cut);
    }
    size_t n = strlen(root_real);
    if (strncmp(real, root_real, n) != 0) return false;
    return real[n] == 0 || real[n] == '/' || (n == 1 && root_real[0] == '/');
}

}  // namespace

void load_mount_info(const char* folder) {
    MutexGuard g(&ctl_op_lock);
    free_list();
    mc_free(mount_file_path);
    std::string path = std::string(folder ? folder : ".") + "/../SETUP/mount.ini";
    mount_file_path = mc_strdup(g_mem, path.c_str());
    int fd = file_ops->open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(fd);
    std::string words[2];
    int have = 0;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && is_sep(text[i])) i++;
        size_t j = i;
        while (j < text.size() && !is_sep(text[j])) j++;
        if (j == i) break;
        // A word beyond the limit would be a path cut short: stop before using it.
        if (j - i > MOUNT_WORD_MAX) break;
        words[have++] = text.substr(i, j - i);
        if (have == 2) {
            append_entry(words[0].c_str(), words[1].c_str(), false);
            have = 0;
        }
        i = j;
    }
}

bool add_mount(const char* logical, const char* folder, bool is_sys) {
    MutexGuard g(&ctl_op_lock);
    append_entry(logical, folder, is_sys);
    if (!mount_file_path) return true;  // no mount file named: the table alone
    // The line goes at the file's end and is synced before the mount counts as kept; a file
    // made now is only found again after a crash once its folder is synced too.
    bool existed = file_ops->access(mount_file_path, F_OK) == 0;
    int fd = file_ops->open(mount_file_path, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) return false;
    std::string line = std::string(logical) + " " + folder + "\n";
    struct stat st;
    bool ok = file_ops->fstat(fd, &st) == 0 && file_pwrite_all(fd, line.data(), line.size(), st.st_size) &&
              file_ops->fdatasync(fd) == 0;
    int err = errno;
    ok = file_ops->close(fd) == 0 && ok;
    if (ok && !existed) ok = sync_folder_of(mount_file_path);
    else if (!ok) errno = err;
    return ok;
}

const char* find_path_map(const char* logical) {
    MutexGuard g(&ctl_op_lock);
    for (const MountEntry* e = g_mount_list; e; e = e->next)
        if (strcasecmp(e->logical, logical) == 0) return e->os_path;
    return nullptr;
}

char* db_path_to_os_path(const char* path) {
    if (!path) return nullptr;
    std::string os_path, root;
    {
        MutexGuard g(&ctl_op_lock);
        const char* rest = nullptr;
        const MountEntry* e = match_prefix(path, &rest);
        if (!e || has_dotdot(rest)) return nullptr;
        root = e->os_path;
        os_path = root;
        bool slash = !os_path.empty() && os_path.back() == '/';
        if (*rest == '/' && slash) rest++;
        else if (*rest && *rest != '/' && !slash) os_path += '/';
        os_path += rest;
    }
    if (!stays_under(root.c_str(), os_path)) return nullptr;
    SV_ASSERT(os_path.compare(0, root.size(), root) == 0);  // C3: the path begins with its mount's folder
    return mc_strdup(curr_mem(), os_path.c_str());
}

void each_mount_folder(void (*fn)(void* arg, const char* os_folder), void* arg) {
    std::vector<std::string> folders;
    {
        MutexGuard g(&ctl_op_lock);
        for (const MountEntry* e = g_mount_list; e; e = e->next) folders.emplace_back(e->os_path);
    }
    for (const std::string& f : folders) fn(arg, f.c_str());
}

bool find_dir(const char* path, MountEntry* out) {
    if (!path) return false;
    MutexGuard g(&ctl_op_lock);
    const char* rest = nullptr;
    const MountEntry* e = match_prefix(path, &rest);
    if (!e) return false;
    *out = *e;
    out->next = nullptr;
    return true;
}

namespace {

DirItem* grow_items(DirItem* items, int n, int& cap) {
    if (n < cap) return items;
    cap = cap ? cap * 2 : 16;
    auto* bigger = static_cast<DirItem*>(mc_alloc0(curr_mem(), sizeof(DirItem) * size_t(cap)));
    if (items) {
        memcpy(bigger, items, sizeof(DirItem) * size_t(n));
        mc_free(items);
    }
    return bigger;
}

bool is_mount_point(const char* logical) {
    for (const MountEntry* e = g_mount_list; e; e = e->next)
        if (strcasecmp(e->logical, logical) == 0) return true;
    return false;
}

// Removes what the open folder fd holds, never following a link; true when all went.
bool empty_folder(int fd) {
    DIR* d = file_ops->fdopendir(fd);
    if (!d) {
        close(fd);
        return false;
    }
    bool ok = true;
    std::vector<std::string> names;
    while (dirent* de = file_ops->readdir(d)) {
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
        names.emplace_back(de->d_name);
    }
    for (const std::string& n : names) {
        struct stat st;
        if (file_ops->fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int sub = file_ops->openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
            if (sub < 0 || !empty_folder(sub) || file_ops->unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0) ok = false;
        } else if (file_ops->unlinkat(fd, n.c_str(), 0) != 0) {
            ok = false;
        }
    }
    int saved = errno;
    file_ops->closedir(d);
    errno = saved;
    return ok;
}

}  // namespace

int get_dirs(const char* path, DirItem** out) {
    *out = nullptr;
    if (!path) return -1;
    DirItem* items = nullptr;
    int n = 0, cap = 0;
    if (strcmp(path, "/") == 0) {
        MutexGuard g(&ctl_op_lock);
        for (const MountEntry* e = g_mount_list; e; e = e->next) {
            items = grow_items(items, n, cap);
            items[n].logical = mc_strdup(curr_mem(), e->logical);
            items[n].os_path = mc_strdup(curr_mem(), e->os_path);
            items[n].is_dir = items[n].is_sys = true;
            n++;
        }
        *out = items;
        return n;
    }
    char* os = db_path_to_os_path(path);
    if (!os) return -1;
    DIR* d = file_ops->opendir(os);
    if (!d) {
        mc_free(os);
        return -1;
    }
    std::string base = path, os_base = os;
    mc_free(os);
    while (!base.empty() && base.back() == '/') base.pop_back();
    while (os_base.size() > 1 && os_base.back() == '/') os_base.pop_back();
    std::vector<std::string> names;
    while (dirent* de = file_ops->readdir(d)) {
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
        names.emplace_back(de->d_name);
    }
    file_ops->closedir(d);
    for (const std::string& name : names) {
        std::string logical = base + "/" + name, full = os_base + "/" + name;
        struct stat st;
        bool dir = file_ops->lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        bool mount;
        {
            MutexGuard g(&ctl_op_lock);
            mount = is_mount_point(logical.c_str());
        }
        items = grow_items(items, n, cap);
        items[n].logical = mc_strdup(curr_mem(), logical.c_str());
        items[n].os_path = mc_strdup(curr_mem(), full.c_str());
        items[n].is_dir = dir;
        items[n].is_sys = mount;
        n++;
    }
    *out = items;
    return n;
}

int drop_dir(const char* path) {
    char* os = db_path_to_os_path(path);
    if (!os) return 1;
    std::string target = os;
    mc_free(os);
    int fd = file_ops->open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return errno == ENOENT ? 1 : -1;
    if (!empty_folder(fd)) return -1;
    return file_ops->rmdir(target.c_str()) == 0 ? 0 : -1;
}

const MountPathOps mount_path_ops_storage = {db_path_to_os_path, each_mount_folder};

bool make_default_mounts() {
    struct Def {
        const char* logical;
        const char* folder;
    };
    // CAUTION: the order is the boot order; "./OHOME" and "./OVOCA" have no mapping.
    static const Def defs[] = {
        {"/OMLOG", "./OMLOG"},     {nullptr, "./OHOME"},      {"/CATA", "./OHOME/CATA"}, {"/DATA", "./OHOME/DATA"},
        {"/TEMP", "./OHOME/TEMP"}, {nullptr, "./OVOCA"},      {"/REDO", "./OHOME/REDO"}, {"/BACKUP", "./OHOME/BACKUP"},
        {"/ARCH", "./OHOME/ARCH"}, {"/UNDO", "./OHOME/UNDO"},
    };
    bool ok = true;
    for (const Def& d : defs) {
        const char* mapped = d.logical ? find_path_map(d.logical) : nullptr;
        if (mapped) {
            std::string m = mapped;
            ok = check_dir(m.data()) && ok;
            continue;
        }
        std::string f = d.folder;
        if (!check_dir(f.data())) {
            ok = false;
            continue;
        }
        // A line the file did not keep is made again at the next start, as the folder's
        // mapping is still missing then; the table has it for this run.
        if (d.logical) (void)add_mount(d.logical, d.folder, true);
    }
    return ok;
}

void clear_mount_info() {
    MutexGuard g(&ctl_op_lock);
    free_list();
    mc_free(mount_file_path);
    mount_file_path = nullptr;
}
