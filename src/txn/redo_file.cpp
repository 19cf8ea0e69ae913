// redo_file.cpp: redo-file naming, opening and the positioned I/O helpers over the
// operation table. A short write is continued, never counted as done (txn README I4).
#include "txn/redo_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "core/error.h"
#include "core/memctx.h"
#include "core/settings.h"
#include "txn/storage_seam.h"

namespace {
ssize_t sys_pwrite(int fd, const void* b, size_t n, off_t o) { return ::pwrite(fd, b, n, o); }
ssize_t sys_pread(int fd, void* b, size_t n, off_t o) { return ::pread(fd, b, n, o); }
int sys_fdatasync(int fd) { return ::fdatasync(fd); }
int sys_ftruncate(int fd, off_t len) { return ::ftruncate(fd, len); }
}  // namespace

const XFileOps xfile_ops_default = {sys_pwrite, sys_pread, sys_fdatasync, sys_ftruncate};
const XFileOps* xfile_ops = &xfile_ops_default;

bool xfile_write_all(int fd, const void* buf, size_t n, off_t off) {
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        ssize_t w = xfile_ops->pwrite(fd, p, n, off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = 0;
            return false;
        }
        p += w;
        n -= size_t(w);
        off += w;
    }
    return true;
}

bool xfile_read_zero(int fd, void* buf, size_t n, off_t off) {
    uint8_t* p = static_cast<uint8_t*>(buf);
    size_t got = 0;
    bool ok = fd >= 0;
    while (ok && got < n) {
        ssize_t r = xfile_ops->pread(fd, p + got, n - got, off + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        got += size_t(r);
    }
    memset(p + got, 0, n - got);
    return ok;
}

int xfile_open(const char* path, bool create) {
    // A file is made only where none is: an existing redo file is never reused as new.
    int flags = O_RDWR | O_CLOEXEC | O_NOATIME | (create ? O_CREAT | O_EXCL : 0);
    if (g_redo_write_through) flags |= O_DSYNC;
    int fd = open(path, flags, 0660);
    if (fd < 0 && errno == EPERM) fd = open(path, flags & ~O_NOATIME, 0660);
    return fd;
}

char* redo_file_path(int slot) {
    const char* name = slot == 0 ? "/REDO/REDO1.LOG" : "/REDO/REDO2.LOG";
    char* p = txn_storage_ops->db_path_to_os_path(name);
    if (!p) om_raise(ERR_LVL_ERROR, ERR_PATH, name);
    return p;
}
