// instance_guard.cpp: the lock of the working folder's data and the test for files of an
// existing instance. Both run before the boot touches a file of the instance: the lock
// right after the settings are read, the test before a new instance is made (server
// README "Instance guards").
#include "server/instance_guard.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/console/exit.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/console/xmsg.h"
#include "storage/file/data_file.h"
#include "storage/file/mount.h"
#include "storage/space/space_boot.h"

namespace {

[[noreturn]] void refuse_start(const char* text) {
    printf("%s\r\n", text);
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", nullptr, "%s", text);
    sys_exit(EXIT_ORDERLY);
}

// The operating-system path of a database path, or empty when it does not map.
std::string os_path_of(const char* db_path) {
    char* os = db_path_to_os_path(db_path);
    if (!os) return "";
    std::string r = os;
    mc_free(os);
    return r;
}

// The guard's file calls stay direct: it decides whether this process may start at all,
// before any table could be installed, and must see the real folder.
bool exists(const std::string& path) {
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool ends_with_ci(const char* name, const char* suffix) {
    size_t n = strlen(name), k = strlen(suffix);
    return n > k && strcasecmp(name + n - k, suffix) == 0;
}

// The first entry of folder whose name ends in suffix (any kind of entry), or empty.
std::string first_with_suffix(const std::string& folder, const char* suffix) {
    DIR* d = folder.empty() ? nullptr : opendir(folder.c_str());
    if (!d) return "";
    std::string found;
    while (struct dirent* e = readdir(d)) {
        if (ends_with_ci(e->d_name, suffix)) {
            found = folder + "/" + e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

}  // namespace

void lock_instance_home() {
    char home[] = "./OHOME";
    char text[1300];
    if (!check_dir(home)) {
        snprintf(text, sizeof text, "Cann't make the folder '%s': %s.", home, strerror(errno));
        refuse_start(text);
    }
    int fd = open(INSTANCE_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd < 0) {
        snprintf(text, sizeof text, "Cann't open the lock file '%s': %s.", INSTANCE_LOCK_FILE, strerror(errno));
        refuse_start(text);
    }
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;  // the whole file, whatever its length
    if (fcntl(fd, F_SETLK, &lk) != 0) {
        int err = errno;
        close(fd);
        if (err == EACCES || err == EAGAIN) {
            // Status 3: a watchdog must not start the refused server again and again.
            printf("%s\r\n", get_xmsg("Another instance is running."));
            fflush(stdout);
            sys_exit(EXIT_ORDERLY);
        }
        snprintf(text, sizeof text, "Cann't lock the file '%s': %s.", INSTANCE_LOCK_FILE, strerror(err));
        refuse_start(text);
    }
    // The descriptor stays open for the life of the process: closing any descriptor of
    // the file would drop the lock. The PID is for operators only.
    char pid[32];
    int n = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, (size_t)n, 0) != n) {}
}

std::string find_instance_file() {
    // Files the creation would make at fixed or listed paths.
    std::vector<std::string> named = {"/REDO/REDO1.LOG", "/REDO/REDO2.LOG"};
    DatafileList list = load_datafile_list();
    for (auto* sec : {&list.data, &list.temp, &list.undo}) named.insert(named.end(), sec->begin(), sec->end());
    for (const std::string& p : named) {
        std::string os = os_path_of(p.c_str());
        if (exists(os)) return os;
    }
    // Files any instance leaves in its folders: GSYS spaces in the catalog folder, data
    // files of every space in the data folders, archived redo.
    struct Kind {
        const char* folder;
        const char* suffix;
    };
    const Kind kinds[] = {{g_cata_dir, ".SYS"}, {"/DATA", ".DBF"}, {"/TEMP", ".DBF"},
                          {"/UNDO", ".DBF"},    {"/REDO", ".LOG"}, {"/ARCH", ".ARH"}};
    for (const Kind& k : kinds) {
        std::string found = first_with_suffix(os_path_of(k.folder), k.suffix);
        if (!found.empty()) return found;
    }
    return "";
}
