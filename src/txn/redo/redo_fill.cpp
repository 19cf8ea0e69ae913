// redo_fill.cpp: the fill thread, which writes zeros into the holes of the redo files a
// little ahead of the puts, so that the writer's syncs on a file's first lap carry no block
// allocation (nor the conversion of the blocks reserved when the file was made). Only holes are written: they read as zeros already, so no byte of the log
// changes (txn/redo/DESIGN-redo.md "Redo log", I8).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/os/file_io.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "txn/redo/redo_file.h"
#include "txn/redo/redo_int.h"

namespace {

// The fill begins once the puts passed this many bytes after the start (a server that
// writes little never fills), and then keeps the holes up to AHEAD bytes past the put
// position filled, CHUNK bytes a step.
constexpr uint64_t FILL_START = 1 << 20;
constexpr uint64_t FILL_AHEAD = 64ull << 20;
constexpr uint64_t FILL_CHUNK = 4ull << 20;
// A piece is begun only this far ahead of the puts, so that the writer does not reach it
// while the zeros go in; a fill that fell behind skips ahead.
constexpr uint64_t FILL_MARGIN = 8ull << 20;
constexpr size_t ZERO_BYTES = 1 << 20;
constexpr size_t ZERO_ALIGN = 4096;

// 0 no thread; 3 made, not running yet; 1 running; 2 asked to stop (the thread clears it
// when it leaves).
std::atomic<int> fill_state{0};

void fill_pause(int ms) {
    for (int i = 0; i < ms && fill_state.load() == 1; i++) sleep_us(1000);
}

// An own descriptor of the live file of slot: direct I/O where the file system has it (the
// zeros pass by the page cache, which keeps the data files' pages), else buffered. Its own
// sync failures are its own: the writer's descriptor still reports every write-back error.
int open_fill_fd(int slot, bool& direct) {
    char* path = redo_file_path(slot);
    MutexGuard arch(&xlog.x_arch_lock);  // the live file, not one a mode-2 move renames away
    int fd = file_ops->open(path, O_WRONLY | O_CLOEXEC | O_DIRECT, 0);
    direct = fd >= 0;
    if (fd < 0) fd = file_ops->open(path, O_WRONLY | O_CLOEXEC, 0);
    arch.unlock();
    mc_free(path);
    return fd;
}

bool write_zeros(int fd, off_t from, off_t to) {
    static void* zeros = [] {
        void* z = aligned_alloc(ZERO_ALIGN, ZERO_BYTES);
        if (z) memset(z, 0, ZERO_BYTES);
        return z;
    }();
    if (!zeros) return false;
    while (from < to) {
        size_t n = size_t(to - from) < ZERO_BYTES ? size_t(to - from) : ZERO_BYTES;
        if (!file_pwrite_all(fd, zeros, n, from)) return false;
        from += off_t(n);
    }
    return true;
}

// Fills the holes of [pos, end) of the ring (within one file), a piece of at most
// ZERO_BYTES at a time, then syncs once: 1 done (or the puts passed it), 0 the file changed
// under it (a resize, a failed log, a stop) and -1 a write failed (the fill gives up; the
// writer meets the same fault on its own).
int fill_range(uint64_t pos, uint64_t end, uint64_t S) {
    const int slot = int((pos / S) & 1);
    bool direct = false;
    int fd = open_fill_fd(slot, direct);
    if (fd < 0) return -1;
    struct Close {
        int fd;
        ~Close() { file_ops->close(fd); }
    } close_fd{fd};
    bool wrote = false;
    for (uint64_t at = pos; at < end;) {
        {
            // The claim is made under x_cycle_lock, so the writer's next cycle sees it: it
            // waits before writing at or past the claimed position until the piece is in.
            MutexGuard cycle(&xlog.x_cycle_lock);
            if (S != xlog.file_size || xlog.failed.load() || fill_state.load() != 1) return 0;
            // close to the puts the writer would wait for the piece: left to the writer
            if (at < xlog.put_pos.load() + FILL_MARGIN) return 1;
            xlog.fill_busy.store(at);
        }
        struct Release {
            ~Release() { xlog.fill_busy.store(~uint64_t(0)); }
        } release;
        const off_t lo = off_t(at % S), hi = off_t(end - at) + lo;
        off_t h = lseek(fd, lo, SEEK_HOLE);
        if (h < 0 || h >= hi) break;
        off_t d = lseek(fd, h, SEEK_DATA);
        if (d < 0 || d > hi) d = hi;  // ENXIO: a hole to the end of the file
        if (d > h + off_t(ZERO_BYTES)) d = h + off_t(ZERO_BYTES);
        // direct I/O takes whole aligned blocks only (an odd file end is left to the writer)
        if (direct && ((h | d) & off_t(ZERO_ALIGN - 1))) break;
        if (!write_zeros(fd, h, d)) return -1;
        wrote = true;
        at += uint64_t(d - lo);
    }
    // The allocation goes to the disk here, not in the writer's next sync.
    if (wrote && file_ops->fdatasync(fd) != 0) return -1;
    return 1;
}

}  // namespace

void xlog_fill_daem() {
    int made = 3;
    fill_state.compare_exchange_strong(made, 1);
    uint64_t start = xlog.put_pos.load(), filled = 0, S = 0;
    bool began = false;
    while (fill_state.load() == 1) {
        uint64_t put = xlog.put_pos.load();
        if (S != xlog.file_size || put < start) {
            // a resize or a reset of the positions: the ring is looked at again
            S = xlog.file_size;
            start = put;
            filled = put;
        }
        if (!began && put >= start + FILL_START) {
            began = true;
            filled = put;
        }
        if (S == 0 || !began || xlog.failed.load()) {
            fill_pause(50);
            continue;
        }
        if (filled < put + FILL_MARGIN) filled = put + FILL_MARGIN;
        // never a lap ahead: the ring's far end is the file the writer is in
        uint64_t target = put + (FILL_AHEAD < S ? FILL_AHEAD : S);
        if (filled >= target) {
            fill_pause(10);
            continue;
        }
        uint64_t end = (filled / FILL_CHUNK + 1) * FILL_CHUNK, file_end = (filled / S + 1) * S;
        if (end > file_end) end = file_end;
        int r = fill_range(filled, end, S);
        if (r < 0) {
            reg_sys_trace("REDO_FILL", "redo file fill stopped at position %lu: %s", (unsigned long)filled,
                          strerror(errno));
            break;
        }
        if (r > 0) filled = end;
    }
    fill_state.store(0);
}

void xlog_fill_start() {
    if (fill_state.load() != 0 || g_data_persistence == 2 || !(xlog.flags.load() & XFLAG_RUNNING)) return;
    fill_state.store(3);
    if (make_thds(THD_REDO_FILL, 1) != 1) {
        fill_state.store(0);
        return;
    }
    // Running (counted among the server's threads) before the start of the log returns.
    while (fill_state.load() == 3) sleep_us(100);
}

void xlog_fill_stop() {
    while (fill_state.load() == 3) sleep_us(100);
    int running = 1;
    if (!fill_state.compare_exchange_strong(running, 2) && running == 0) return;
    while (fill_state.load() != 0) sleep_us(1000);
}
