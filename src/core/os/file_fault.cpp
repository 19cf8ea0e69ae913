// file_fault.cpp: the test fault over the file table (file_io_test_hooks.h). The path of a
// descriptor is read from /proc/self/fd when a call is looked at, so nothing is recorded
// while no fault is armed and the normal table pays nothing for it.
#include <errno.h>
#include <libaio.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "core/os/file_io.h"
#include "core/os/file_io_test_hooks.h"

namespace {

struct Armed {
    std::string path_part;
    unsigned ops = 0;
    int nth = 1, times = 1, err = EIO;
    const FileOps* under = &file_ops_default;
    std::atomic<int> seen{0}, hits{0};
};
// Two slots: arming fills the one not in use, then publishes it, so that a thread in the
// middle of a call never sees a half-written fault.
Armed slots[2];
std::atomic<Armed*> armed{nullptr};

bool path_matches(const Armed* a, const char* path) {
    return a->path_part.empty() || (path && strstr(path, a->path_part.c_str()));
}

bool fd_matches(const Armed* a, int fd) {
    if (a->path_part.empty()) return true;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    return path_matches(a, path);
}

// True when this call is one the fault fails (errno is then set).
bool fails(unsigned kind, bool matched, Armed* a) {
    if (!(a->ops & kind) || !matched) return false;
    int k = a->seen.fetch_add(1) + 1;
    if (k < a->nth || (a->times > 0 && k >= a->nth + a->times)) return false;
    a->hits.fetch_add(1);
    errno = a->err;
    return true;
}

Armed* cur() { return armed.load(); }
bool fd_fails(unsigned kind, int fd) {
    Armed* a = cur();
    return (a->ops & kind) && fails(kind, fd_matches(a, fd), a);
}

int f_open(const char* path, int flags, mode_t mode) {
    Armed* a = cur();
    if ((a->ops & FILE_OP_OPEN) && fails(FILE_OP_OPEN, path_matches(a, path), a)) return -1;
    return a->under->open(path, flags, mode);
}
int f_close(int fd) { return cur()->under->close(fd); }
ssize_t f_pread(int fd, void* b, size_t n, off_t off) {
    return fd_fails(FILE_OP_READ, fd) ? -1 : cur()->under->pread(fd, b, n, off);
}
ssize_t f_pwrite(int fd, const void* b, size_t n, off_t off) {
    return fd_fails(FILE_OP_WRITE, fd) ? -1 : cur()->under->pwrite(fd, b, n, off);
}
ssize_t f_pwritev(int fd, const iovec* v, int n, off_t off) {
    return fd_fails(FILE_OP_WRITE, fd) ? -1 : cur()->under->pwritev(fd, v, n, off);
}
int f_fsync(int fd) { return fd_fails(FILE_OP_SYNC, fd) ? -1 : cur()->under->fsync(fd); }
int f_fdatasync(int fd) { return fd_fails(FILE_OP_SYNC, fd) ? -1 : cur()->under->fdatasync(fd); }
int f_fallocate(int fd, int mode, off_t off, off_t len) {
    return fd_fails(FILE_OP_WRITE, fd) ? -1 : cur()->under->fallocate(fd, mode, off, len);
}
int f_ftruncate(int fd, off_t len) { return fd_fails(FILE_OP_RESIZE, fd) ? -1 : cur()->under->ftruncate(fd, len); }
int f_io_setup(int n, io_context** ctx) { return cur()->under->io_setup(n, ctx); }
// A batch is refused whole when its first request is failed, as the kernel refuses a
// batch it cannot queue.
int f_io_submit(io_context* ctx, long n, iocb** ios) {
    if (n > 0 && fd_fails(FILE_OP_WRITE, ios[0]->aio_fildes)) return -cur()->err;
    return cur()->under->io_submit(ctx, n, ios);
}
int f_io_getevents(io_context* ctx, long min_n, long n, io_event* ev, timespec* ts) {
    return cur()->under->io_getevents(ctx, min_n, n, ev, ts);
}

bool path_fails(unsigned kind, const char* path) {
    Armed* a = cur();
    return (a->ops & kind) && fails(kind, path_matches(a, path), a);
}
// A rename is looked at once, and matches when either name holds the text.
int f_rename(const char* from, const char* to) {
    Armed* a = cur();
    if ((a->ops & FILE_OP_NAME) && fails(FILE_OP_NAME, path_matches(a, from) || path_matches(a, to), a)) return -1;
    return a->under->rename(from, to);
}
int f_unlink(const char* p) { return path_fails(FILE_OP_NAME, p) ? -1 : cur()->under->unlink(p); }
int f_mkdir(const char* p, mode_t m) { return path_fails(FILE_OP_NAME, p) ? -1 : cur()->under->mkdir(p, m); }
int f_rmdir(const char* p) { return path_fails(FILE_OP_NAME, p) ? -1 : cur()->under->rmdir(p); }
int f_stat(const char* p, struct stat* st) { return path_fails(FILE_OP_LOOK, p) ? -1 : cur()->under->stat(p, st); }
int f_lstat(const char* p, struct stat* st) { return path_fails(FILE_OP_LOOK, p) ? -1 : cur()->under->lstat(p, st); }
int f_fstat(int fd, struct stat* st) { return fd_fails(FILE_OP_LOOK, fd) ? -1 : cur()->under->fstat(fd, st); }
int f_access(const char* p, int m) { return path_fails(FILE_OP_LOOK, p) ? -1 : cur()->under->access(p, m); }
DIR* f_opendir(const char* p) { return path_fails(FILE_OP_LOOK, p) ? nullptr : cur()->under->opendir(p); }
DIR* f_fdopendir(int fd) { return fd_fails(FILE_OP_LOOK, fd) ? nullptr : cur()->under->fdopendir(fd); }
dirent* f_readdir(DIR* d) { return cur()->under->readdir(d); }
int f_closedir(DIR* d) { return cur()->under->closedir(d); }
// The *at calls match on the folder's path and the name together.
bool at_fails(unsigned kind, int dir_fd, const char* name) {
    Armed* a = cur();
    if (!(a->ops & kind)) return false;
    bool matched = a->path_part.empty() || path_matches(a, name) || fd_matches(a, dir_fd);
    return fails(kind, matched, a);
}
int f_openat(int dfd, const char* n, int flags, mode_t m) {
    return at_fails(FILE_OP_OPEN, dfd, n) ? -1 : cur()->under->openat(dfd, n, flags, m);
}
int f_fstatat(int dfd, const char* n, struct stat* st, int flags) {
    return at_fails(FILE_OP_LOOK, dfd, n) ? -1 : cur()->under->fstatat(dfd, n, st, flags);
}
int f_unlinkat(int dfd, const char* n, int flags) {
    return at_fails(FILE_OP_NAME, dfd, n) ? -1 : cur()->under->unlinkat(dfd, n, flags);
}

const FileOps fault_ops = {
    f_open,      f_close,     f_pread,     f_pwrite,    f_pwritev,  f_fsync,
    f_fdatasync, f_fallocate, f_ftruncate, f_io_setup,  f_io_submit, f_io_getevents,
    f_rename,    f_unlink,    f_mkdir,     f_rmdir,     f_stat,     f_lstat,
    f_fstat,     f_access,    f_opendir,   f_fdopendir, f_readdir,  f_closedir,
    f_openat,    f_fstatat,   f_unlinkat,
};

}  // namespace

void test_file_fault_arm(const FileFault& f) {
    Armed* now = armed.load();
    Armed* next = now == &slots[0] ? &slots[1] : &slots[0];
    next->path_part = f.path_part ? f.path_part : "";
    next->ops = f.ops;
    next->nth = f.nth < 1 ? 1 : f.nth;
    next->times = f.times < 0 ? 0 : f.times;
    next->err = f.err;
    next->under = file_ops == &fault_ops && now ? now->under : file_ops;
    next->seen = 0;
    next->hits = 0;
    armed.store(next);
    file_ops = &fault_ops;
}

void test_file_fault_clear() {
    // The slot stays published: a thread in the middle of a call may still read it.
    Armed* now = armed.load();
    if (now && file_ops == &fault_ops) file_ops = now->under;
}

int test_file_fault_hits() {
    Armed* now = armed.load();
    return now ? now->hits.load() : 0;
}
