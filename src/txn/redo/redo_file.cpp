// redo_file.cpp: redo-file naming, opening and the zero-filling read, over core's file
// table, whose file_pwrite_all continues a short write rather than count it done (txn README I4).
#include "txn/redo/redo_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "core/base/error.h"
#include "core/os/file_io.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "txn/storage_seam.h"

bool xfile_read_zero(int fd, void* buf, size_t n, off_t off) {
    ssize_t got = fd >= 0 ? file_pread_full(fd, buf, n, off) : -1;
    size_t kept = got > 0 ? size_t(got) : 0;
    memset(static_cast<uint8_t*>(buf) + kept, 0, n - kept);
    return got >= 0;
}

bool xfile_allocate(int fd, off_t from, off_t to) {
    if (to <= from) return true;
    if (file_ops->fallocate(fd, 0, from, to - from) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return false;
    static const uint8_t zeros[64 * 1024] = {};
    for (off_t at = from; at < to;) {
        size_t n = size_t(to - at) < sizeof zeros ? size_t(to - at) : sizeof zeros;
        if (!file_pwrite_all(fd, zeros, n, at)) return false;
        at += off_t(n);
    }
    return true;
}

int xfile_open(const char* path, bool create) {
    // A file is made only where none is: an existing redo file is never reused as new.
    int flags = O_RDWR | O_CLOEXEC | O_NOATIME | (create ? O_CREAT | O_EXCL : 0);
    if (g_redo_write_through) flags |= O_DSYNC;
    int fd = file_ops->open(path, flags, 0660);
    if (fd < 0 && errno == EPERM) fd = file_ops->open(path, flags & ~O_NOATIME, 0660);
    return fd;
}

char* redo_file_path(int slot) {
    const char* name = slot == 0 ? "/REDO/REDO1.LOG" : "/REDO/REDO2.LOG";
    char* p = txn_storage_ops->db_path_to_os_path(name);
    if (!p) om_raise(ERR_LVL_ERROR, ERR_PATH, name);
    return p;
}
