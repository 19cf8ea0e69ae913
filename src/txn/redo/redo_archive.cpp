// redo_archive.cpp: archiving filled redo files and reading archived buffers. A file is
// archived completely (copied and synced, or moved and replaced) or not at all; until it
// is, the writer does not reuse its live slot (txn README I6).
#include "txn/redo/redo_archive.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "core/os/file_io.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "txn/ctl_var.h"
#include "txn/redo/redo_file.h"
#include "txn/redo/redo_int.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/storage_seam.h"

namespace {

// Frees the directory string itself; the joined path belongs to the caller, who releases it with
// mc_free.
char* arch_path_of(const char* name) {
    char* dir = txn_storage_ops->db_path_to_os_path("/ARCH");
    if (!dir) om_raise(ERR_LVL_ERROR, ERR_PATH, "/ARCH");
    char* p = make_path_name(dir, name);
    mc_free(dir);
    return p;
}

void arch_error(const char* what, const char* path, int err) {
    reg_sys_event("ARCH_ERR", "SYSTEM", "", "archiving %s failed: %s (%s)", what, path, err ? strerror(err) : "short");
}

// Mode 1: copy the live file of fn into the archive file and sync it.
bool copy_file(int64_t fn, const char* path) {
    // The file number's lowest bit picks the live slot: file 42 is read from slot 0, file 43 from
    // slot 1.
    int src = xlog.fds[fn & 1];
    // O_TRUNC lets a retry write over whatever an earlier attempt left under this name.
    int fd = file_ops->open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) {
        reg_sys_event("ARCH_ERR", "SYSTEM", "", "创建归档文件%s失败", path);
        return false;
    }
    struct stat st;
    bool ok = file_ops->fstat(src, &st) == 0;
    // A 2.5 MB file goes in steps of 1 MB, 1 MB and 0.5 MB; a short read or a failed write clears
    // ok and ends the loop.
    for (off_t off = 0; ok && off < st.st_size; off += ARCH_COPY_BYTES) {
        size_t n = size_t(st.st_size - off < ARCH_COPY_BYTES ? st.st_size - off : ARCH_COPY_BYTES);
        ssize_t r = file_ops->pread(src, xlog.copy_area, n, off);
        ok = r == ssize_t(n) && file_pwrite_all(fd, xlog.copy_area, n, off);
    }
    if (ok) ok = file_ops->fdatasync(fd) == 0;
    // Kept before close and unlink, which may change errno.
    int err = errno;
    file_ops->close(fd);
    if (!ok) {
        arch_error("copy", path, err);
        // arch_read_buff finds archives by name alone, so a partial copy must not stay under it.
        file_ops->unlink(path);
    }
    return ok;
}

// Mode 2: move the live file of fn to the archive name and put a zero-filled file of
// the full size in its place. Readers of the slot are kept out by x_arch_lock.
bool move_file(int64_t fn, const char* path) {
    int slot = int(fn & 1);
    char* live = redo_file_path(slot);
    bool ok = false;
    int err = 0;
    // Held from before the rename until the descriptor is swapped, because readers of the live
    // files use xlog.fds under this same lock.
    MutexGuard guard(&xlog.x_arch_lock);
    if (file_ops->fdatasync(xlog.fds[slot]) == 0 && file_ops->rename(live, path) == 0) {
        int fd = xfile_open(live, true);
        if (fd < 0) {
            err = errno;
            // The old descriptor still refers to the renamed file, so giving the name back
            // restores the slot and xlog.fds needs no change.
            file_ops->rename(path, live);
        } else if (file_ops->ftruncate(fd, off_t(xlog.file_size)) != 0 || file_ops->fdatasync(fd) != 0) {
            err = errno;
            file_ops->close(fd);
            // The half-made replacement goes first, then the filled file takes its live name
            // again.
            file_ops->unlink(live);
            file_ops->rename(path, live);
        } else {
            // Reached only once the replacement has its full size and is synced; until here each
            // failure can still be undone.
            file_ops->close(xlog.fds[slot]);
            xlog.fds[slot] = fd;
            ok = true;
        }
    } else {
        err = errno;
    }
    guard.unlock();
    if (!ok) arch_error("move", path, err);
    mc_free(live);
    return ok;
}

}  // namespace

// The widths are minimums: file 123456 prints all six digits, so large numbers are not cut.
void arch_file_name(char* out, int mode, int node, int64_t n) {
    snprintf(out, ARCH_NAME_BYTES, "REDO_M%d_N%03d_%05ld.ARH", mode, node, (long)n);
}

char* build_arch_path(int mode, int64_t n) {
    char name[ARCH_NAME_BYTES];
    arch_file_name(name, mode, my_node_id, n);
    return arch_path_of(name);
}

// The mode is ignored and the name follows the slot: n = 42 gives REDO1.LOG, n = 43 gives
// REDO2.LOG, both under "/ARCH".
char* build_redo_path(int, int64_t n) {
    char name[32];
    snprintf(name, sizeof name, "REDO%d.LOG", int(n % 2 + 1));
    return arch_path_of(name);
}

void arch_start(int64_t fn) {
    // Set before the thread exists, because xlog_arch_daem returns at once when it finds a
    // negative number here.
    xlog.arch_fn.store(fn);
    if (make_thds(THD_REDO_ARCH, 1) != 1) {
        reg_sys_event("ARCH_ERR", "SYSTEM", "", "archiver thread for redo file %ld not started", (long)fn);
        xlog.arch_retry_ms = mono_ms() + 1000;
        // Without this reset arch_wait_idle and readers of this file would wait for a thread that
        // never ran.
        xlog.arch_fn.store(-1);
    }
}

// Handles the one file named by arch_fn and returns. An exception while building the path or
// archiving counts as a failure like any other.
void xlog_arch_daem() {
    int64_t fn = xlog.arch_fn.load();
    if (fn < 0) return;
    bool ok = false;
    try {
        char* path = build_arch_path(g_log_arch_mode, fn);
        ok = g_log_arch_mode == 2 ? move_file(fn, path) : copy_file(fn, path);
        mc_free(path);
    } catch (const OMEx&) {
        ok = false;
    }
    // Moves on only after success; a failure leaves the number as it was and sets the earliest
    // retry one second ahead.
    if (ok) xlog.arch_next_fn.store(fn + 1);
    else xlog.arch_retry_ms = mono_ms() + 1000;
    // Comes last: waiters take a changed arch_fn as the sign that the outcome above is already
    // stored.
    xlog.arch_fn.store(-1);
}

void arch_wait_idle() {
    while (xlog.arch_fn.load() >= 0) sleep_us(1000);
}

void arch_close_cached() {
    MutexGuard guard(&xlog.x_arch_lock);
    if (xlog.cached_arch_fd >= 0) file_ops->close(xlog.cached_arch_fd);
    xlog.cached_arch_fd = -1;
    xlog.cached_arch_fn = -1;
}

// With 64 MB files, buffer 5000 starts at position 163840000, which is file 2 at offset 29622272.
// One archive descriptor stays cached between calls, and the lock is held through the read so that
// no other caller closes it meanwhile.
bool arch_read_buff(uint64_t n, uint8_t* data) {
    uint64_t pos = n << XBUFF_SHIFT;
    int64_t fn = int64_t(pos / xlog.file_size);
    while (xlog.arch_fn.load() == fn) sleep_us(1000);
    MutexGuard guard(&xlog.x_arch_lock);
    if (xlog.cached_arch_fn != fn) {
        if (xlog.cached_arch_fd >= 0) file_ops->close(xlog.cached_arch_fd);
        // Cleared before the open, so a failed open or a raise leaves no descriptor and the read
        // below reports false.
        xlog.cached_arch_fd = -1;
        xlog.cached_arch_fn = -1;
        try {
            char* path = build_arch_path(g_log_arch_mode, fn);
            int fd = xfile_open(path, false);
            mc_free(path);
            if (fd < 0) {
                path = build_redo_path(g_log_arch_mode, fn);
                fd = xfile_open(path, false);
                mc_free(path);
            }
            if (fd >= 0) {
                xlog.cached_arch_fd = fd;
                xlog.cached_arch_fn = fn;
            }
        } catch (const OMEx&) {}
    }
    // A file shorter than expected still succeeds, with the missing bytes as zeros; only a missing
    // descriptor or a read error fails.
    bool ok =
        xlog.cached_arch_fd >= 0 && xfile_read_zero(xlog.cached_arch_fd, data, XBUFF_SIZE, off_t(pos % xlog.file_size));
    guard.unlock();
    if (!ok)
        reg_sys_trace("ARCH_ERR", "读取归档文件失败,文件号 %d,pos %ld,当前文件号 %d", int(fn), (long)pos,
                      int(g_ctl_var.LAST_XFN));
    return ok;
}

void test_arch_wait_idle() { arch_wait_idle(); }
