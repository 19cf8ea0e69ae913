// vocable_path.cpp: names and files of the vocable folder. A vocable name comes from SQL,
// so it is checked to name a file directly inside the folder, and a file that resolves
// through a link to anywhere else is refused.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os/file_io.h"
#include "core/base/memctx.h"
#include "storage/fulltext/vocable.h"
#include "storage/fulltext/vocable_int.h"

const char* g_voc_dir = "./OVOCA";

bool voc_name_ok(const char* name) {
    if (!name) return false;
    size_t n = strlen(name);
    if (n == 0 || n > size_t(VOC_NAME_MAX)) return false;
    return !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, "..");
}

std::string voc_path(const char* name, const char* ext) {
    std::string p = g_voc_dir;
    if (p.empty() || (p.back() != '/' && p.back() != '\\')) p += '/';
    p += name;
    p += ext;
    return p;
}

VocFd::~VocFd() {
    if (fd >= 0) close(fd);
}

namespace {

// True when the open file's real path lies inside the folder's real path.
bool inside_folder(int fd) {
    char dir[PATH_MAX];
    if (!realpath(g_voc_dir, dir)) return false;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char real[PATH_MAX];
    ssize_t n = readlink(link, real, sizeof real - 1);
    if (n <= 0) return false;
    real[n] = 0;
    size_t dl = strlen(dir);
    return strncmp(real, dir, dl) == 0 && real[dl] == '/' && !strchr(real + dl + 1, '/');
}

}  // namespace

int voc_open_read(const std::string& path) {
    // O_NONBLOCK: opening a FIFO placed under the name must not hang the statement.
    int fd = file_ops->open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd <= 0) {
        if (fd == 0) close(fd);
        return VOC_OPEN_MISSING;
    }
    struct stat st;
    if (file_ops->fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return VOC_OPEN_MISSING;
    }
    if (!inside_folder(fd)) {
        close(fd);
        return VOC_OPEN_OUTSIDE;
    }
    return fd;
}

bool voc_read_all(int fd, char** data, size_t* size) {
    struct stat st;
    if (file_ops->fstat(fd, &st) != 0 || st.st_size < 0) return false;
    size_t want = size_t(st.st_size);
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), want + 2));
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(fd, buf + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            mc_free(buf);
            return false;
        }
        if (n == 0) break;  // the file shrank meanwhile: take what is there
        got += size_t(n);
    }
    buf[got] = buf[got + 1] = 0;
    *data = buf;
    *size = got;
    return true;
}
