// file_io.cpp: the default file table (the system calls), the positioned helpers that
// finish short transfers once for every caller, whole-file reads and writes by position
// (the descriptor's offset is left alone) and the folder sync that makes a rename durable.
#include "core/os/file_io.h"
#include "core/base/memctx.h"

#include <errno.h>
#include <fcntl.h>
#include <libaio.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {
// open is variadic in the C library, so this wrapper gives it the fixed three-argument form a
// table entry needs; the kernel ignores mode unless the flags can create a file.
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int sys_close(int fd) { return ::close(fd); }
ssize_t sys_pread(int fd, void* b, size_t n, off_t off) { return ::pread(fd, b, n, off); }
ssize_t sys_pwrite(int fd, const void* b, size_t n, off_t off) { return ::pwrite(fd, b, n, off); }
ssize_t sys_pwritev(int fd, const iovec* v, int n, off_t off) { return ::pwritev(fd, v, n, off); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_fdatasync(int fd) { return ::fdatasync(fd); }
int sys_fallocate(int fd, int mode, off_t off, off_t len) { return ::fallocate(fd, mode, off, len); }
int sys_ftruncate(int fd, off_t len) { return ::ftruncate(fd, len); }
int sys_io_setup(int n, io_context** ctx) { return ::io_setup(n, ctx); }
// Unlike the POSIX calls, libaio returns a negative error number and leaves errno alone; a result
// below n means that only the first requests were queued.
int sys_io_submit(io_context* ctx, long n, iocb** ios) { return ::io_submit(ctx, n, ios); }
int sys_io_getevents(io_context* ctx, long min_n, long n, io_event* ev, timespec* ts) {
    return ::io_getevents(ctx, min_n, n, ev, ts);
}
int sys_rename(const char* from, const char* to) { return ::rename(from, to); }
int sys_unlink(const char* path) { return ::unlink(path); }
int sys_mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int sys_rmdir(const char* path) { return ::rmdir(path); }
int sys_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int sys_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int sys_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int sys_access(const char* path, int mode) { return ::access(path, mode); }
DIR* sys_opendir(const char* path) { return ::opendir(path); }
DIR* sys_fdopendir(int fd) { return ::fdopendir(fd); }
dirent* sys_readdir(DIR* d) { return ::readdir(d); }
int sys_closedir(DIR* d) { return ::closedir(d); }
int sys_openat(int dir_fd, const char* name, int flags, mode_t mode) { return ::openat(dir_fd, name, flags, mode); }
int sys_fstatat(int dir_fd, const char* name, struct stat* st, int flags) {
    return ::fstatat(dir_fd, name, st, flags);
}
int sys_unlinkat(int dir_fd, const char* name, int flags) { return ::unlinkat(dir_fd, name, flags); }
}  // namespace

// The entries are matched to the members of FileOps by position. Swapping two with the same
// signature, such as stat and lstat, would still compile, so a new member needs its entry at the
// same place here and in the fault table.
const FileOps file_ops_default = {
    sys_open,      sys_close,     sys_pread,     sys_pwrite,    sys_pwritev,      sys_fsync,
    sys_fdatasync, sys_fallocate, sys_ftruncate, sys_io_setup,  sys_io_submit,    sys_io_getevents,
    sys_rename,    sys_unlink,    sys_mkdir,     sys_rmdir,     sys_stat,         sys_lstat,
    sys_fstat,     sys_access,    sys_opendir,   sys_fdopendir, sys_readdir,      sys_closedir,
    sys_openat,    sys_fstatat,   sys_unlinkat,
};
// The helpers below make their system calls through this pointer, which is how a table installed
// by test_file_fault_arm also reaches their I/O.
PublishedCell<const FileOps*> file_ops = {&file_ops_default};

// Pointer, offset and remaining count move together: if 6000 of 10000 bytes at offset 4096 are
// written, the next call writes 4000 at 10096. A zero n succeeds without a call. After a failure
// the earlier part may already be in the file.
bool file_pwrite_all(int fd, const void* buf, size_t n, off_t off) {
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        ssize_t w = file_ops->pwrite(fd, p, n, off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of zero bytes sets no errno, so the stale value is cleared and the caller
            // can tell "no progress" from a real error.
            if (w == 0) errno = 0;
            return false;
        }
        p += w;
        n -= size_t(w);
        off += w;
    }
    return true;
}

// A result below n means the end of the file was reached: asking for 100 bytes at offset 50 of a
// 120-byte file returns 70. On an error the result is -1 even if buf has been partly filled.
ssize_t file_pread_full(int fd, void* buf, size_t n, off_t off) {
    uint8_t* p = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < n) {
        ssize_t r = file_ops->pread(fd, p + got, n - got, off + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

// The end is recognised only by a read of zero bytes, not by a short one, so even a small file
// takes two reads. On failure out keeps what was read so far.
bool file_read_all(int fd, std::vector<uint8_t>* out) {
    out->clear();
    uint8_t buf[65536];
    for (off_t at = 0;;) {
        ssize_t n = file_ops->pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->insert(out->end(), buf, buf + n);
        at += n;
    }
}

// Nothing is truncated: if the file was longer than n, its old tail stays.
bool file_write_all(int fd, const void* data, size_t n) { return file_pwrite_all(fd, data, n, 0); }

bool sync_folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = file_ops->open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = file_ops->fsync(fd) == 0;
    file_ops->close(fd);
    return ok;
}

// The caller gets a block of the current memory context, so the name lives no longer than that
// context.
char* make_path_name(const char* folder, const char* name) {
    size_t fl = strlen(folder), nl = strlen(name);
    // The length is tested first so that an empty folder does not read the byte before the string.
    bool slash = fl == 0 || folder[fl - 1] != '/';
    // The two extra bytes are for the slash and the NUL; "a/" with "b" needs no slash and leaves
    // one unused.
    char* r = static_cast<char*>(mc_alloc(curr_mem(), fl + nl + 2));
    memcpy(r, folder, fl);
    if (slash) r[fl++] = '/';
    memcpy(r + fl, name, nl + 1);
    return r;
}
