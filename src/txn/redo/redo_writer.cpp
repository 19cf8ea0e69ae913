// redo_writer.cpp: the redo log's life (create, open, close, resize), the writer thread,
// flushing and the limits that keep the log from lapping the last checkpoint or a file not
// yet archived. The write position moves only past bytes fully written and synced; a
// failure is fatal for the log (txn README I3, I4, I5).
#include "txn/redo/redo_writer.h"

#include <errno.h>
#include <linux/futex.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/os/file_io.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "txn/ctl_var.h"
#include "txn/redo/redo_archive.h"
#include "txn/redo/redo_file.h"
#include "txn/redo/redo_int.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/storage_seam.h"
#include "txn/txn_init.h"

static void xlog_wrt_daem();

std::atomic<bool> xlog_barriar{false};
void (*xlog_on_barrier)() = nullptr;
uint64_t test_redo_file_bytes = 0;
int test_redo_buff_mb = 0;
std::atomic<int> test_redo_idle_ms{0};
std::atomic<bool> test_redo_commits_wait_for_writer{false};

namespace {

// A test's longer sleep instead of the usual one; set while the writer runs.
int idle_ms(int usual) {
    int t = test_redo_idle_ms.load(std::memory_order_relaxed);
    return t > 0 ? t : usual;
}

constexpr int PAGE = REDO_PAGE_BYTES;

uint32_t* futex_word(std::atomic<uint32_t>* a) { return reinterpret_cast<uint32_t*>(a); }

// Sleeps while *word still holds seen, at most ms (a wake, a change, a signal or the
// time-out end it: callers look again).
void futex_wait_ms(std::atomic<uint32_t>* word, uint32_t seen, int ms) {
    struct timespec rel = {ms / 1000, long(ms % 1000) * 1000000L};
    syscall(SYS_futex, futex_word(word), FUTEX_WAIT_PRIVATE, seen, &rel, nullptr, 0);
}

// A flush waiter's next look: after every cycle and on failure. The bump comes before the
// look at the waiter count and a waiter counts itself before it reads the word (both
// sequentially consistent), so either the wake-up is made or the waiter sees the bump.
void wake_flush_waiters() {
    xlog.flush_seq.fetch_add(1, std::memory_order_seq_cst);
    if (xlog.flush_waiters.load(std::memory_order_seq_cst) > 0)
        syscall(SYS_futex, futex_word(&xlog.flush_seq), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

uint64_t configured_file_size() {
    if (test_redo_file_bytes) return test_redo_file_bytes;
    return uint64_t(g_redo_file_size) * 1024 * 1024;
}

// Records that a file filled: LAST_XFN in the control file. A failure to save is fatal
// for the log as well: the log's state could not be recorded.
bool note_file_filled(uint64_t fn) {
    {
        // Other threads save the header too (under this lock) and must not read it mid-store.
        MutexGuard guard(&ctl_op_lock);
        g_ctl_var.LAST_XFN = int32_t(fn + 1);
    }
    try {
        txn_storage_ops->save_ctl();
    } catch (const OMEx&) {
        xlog_set_failed("control file save", fn * xlog.file_size, errno);
        return false;
    }
    return true;
}

// Writes [ws, we) of buffer head at its place in the file of slot. Bytes at and past end
// (the piece is rounded up to a whole page) may be being filled by the next put at this
// moment: the last page goes out from a private copy with zeros there, never read from
// the buffer while another thread writes it. A later cycle rewrites it.
bool write_pages(int slot, XBuff* head, uint64_t bstart, uint64_t ws, uint64_t end, uint64_t we, uint64_t S) {
    if (we <= end) return file_pwrite_all(xlog.fds[slot], head->data + (ws - bstart), size_t(we - ws), off_t(ws % S));
    uint64_t last = (end - 1) & ~uint64_t(PAGE - 1);  // the page that holds end
    if (last > ws && !file_pwrite_all(xlog.fds[slot], head->data + (ws - bstart), size_t(last - ws), off_t(ws % S)))
        return false;
    if (last < ws) last = ws;
    alignas(64) static uint8_t stage[PAGE];  // one cycle's at a time (x_cycle_lock)
    size_t keep = size_t(end - last), n = size_t(we - last);
    memcpy(stage, head->data + (last - bstart), keep);
    memset(stage + keep, 0, n - keep);
    return file_pwrite_all(xlog.fds[slot], stage, n, off_t(last % S));
}

// Writes [w, p) piece by piece from the write queue; fills done[] with files that filled.
bool write_range(uint64_t w, uint64_t p, bool touched[2], uint64_t* done, int* n_done) {
    const uint64_t S = xlog.file_size;
    uint64_t pos = w;
    while (pos < p) {
        MutexGuard guard(&xlog.x_buff_lock);
        XBuff* head = xlog.wq_head;
        guard.unlock();
        if (!head || head->no != pos >> XBUFF_SHIFT) {
            // Cannot happen: the queue holds every buffer between the write and put positions.
            xlog_set_failed("write queue", pos, 0);
            return false;
        }
        uint64_t bstart = head->no << XBUFF_SHIFT;
        uint64_t bend = bstart + XBUFF_SIZE;
        uint64_t fn = pos / S;
        uint64_t fend = (fn + 1) * S;
        uint64_t end = p < bend ? p : bend;
        if (fend < end) end = fend;
        // The piece ends on a page boundary: the bytes past p go out as zeros (write_pages)
        // and are rewritten by a later cycle. A write ending inside a page the page cache
        // does not hold makes the kernel read that block from disk first, inside the
        // cycle every strict commit waits for; new pages are seldom cached (the fill
        // thread's zeros pass by the cache, an earlier lap's pages are long evicted).
        uint64_t ws = pos;
        uint64_t we = (end + PAGE - 1) & ~uint64_t(PAGE - 1);
        if (we > bend) we = bend;
        if (we > fend) we = fend;
        if (g_redo_write_through) {
            // With write-through the piece starts on a page boundary as well.
            ws = pos & ~uint64_t(PAGE - 1);
            if (ws < bstart) ws = bstart;
        }
        int slot = int(fn & 1);
        // a hole the fill thread is writing zeros into is the writer's once that is done
        while (xlog.fill_busy.load() < we) sleep_us(50);
        if (SV_FAULT_POINT("txn.redo.write") || !write_pages(slot, head, bstart, ws, end, we, S)) {
            xlog_set_failed("write", pos, errno);
            return false;
        }
        touched[slot] = true;
        if (end == fend) done[(*n_done)++] = fn;
        if (end == bend) {
            MutexGuard queue_guard(&xlog.x_buff_lock);
            xlog.wq_head = head->link;
            if (!xlog.wq_head) xlog.wq_tail = nullptr;
            head->link = nullptr;
            unpin_xbuff_locked(head);
        }
        pos = end;
    }
    return true;
}

// Where puts must stop for the checkpoint: the end of the file after the checkpoint's.
uint64_t chkpt_limit() { return (xlog.chkpt_pos.load() / xlog.file_size + 2) * xlog.file_size; }

// Where puts must stop: the checkpoint's limit and, archiving, the end of the file after
// the lowest file not archived yet.
uint64_t room_limit() {
    uint64_t limit = chkpt_limit();
    if (g_log_arch_mode != 0) {
        uint64_t alim = uint64_t(xlog.arch_next_fn.load() + 2) * xlog.file_size;
        if (alim < limit) limit = alim;
    }
    return limit;
}

uint64_t left_before(uint64_t limit) {
    uint64_t put = xlog.put_pos.load();
    return put < limit ? limit - put : 0;
}

// The room left before a put would have to wait (0 when none).
uint64_t room_left() { return left_before(room_limit()); }

// Below this room before the checkpoint's limit the barrier is up and wakes the catch-up
// checkpoint (two thirds of a file: with the checkpoint at the start of its file, 4/3 of
// a file past it). Only a checkpoint helps there; the archiver catches up by itself.
uint64_t barrier_room() { return 2 * xlog.file_size / 3; }
bool chkpt_room_short() { return left_before(chkpt_limit()) < barrier_room(); }

// Below this room page-changing operations wait before they latch anything
// (xlog_wait_barrier); the rest is kept for work already under way.
uint64_t admission_room() { return xlog.file_size / 3; }

// The barrier's fall is signalled here, so that waiters for it wake at once.
pthread_mutex_t barrier_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t barrier_down = PTHREAD_COND_INITIALIZER;

void lower_barrier() {
    {
        MutexGuard g(&barrier_mutex);
        xlog_barriar = false;
    }
    pthread_cond_broadcast(&barrier_down);
}

void raise_barrier() {
    xlog.barrier_pos = xlog.put_pos.load();
    xlog_barriar = true;
    if (xlog_on_barrier) xlog_on_barrier();
}

// The writer after each cycle: the barrier is up exactly while the room is short, so the
// checkpoint maintainer keeps catching up until the room is back.
void check_barrier() {
    if (xlog.file_size == 0) return;
    bool short_of_room = chkpt_room_short();
    if (!xlog_barriar && short_of_room) raise_barrier();
    else if (xlog_barriar && !short_of_room) lower_barrier();
}

void archive_due() {
    if (g_log_arch_mode == 0 || xlog.arch_fn.load() >= 0) return;
    int64_t next = xlog.arch_next_fn.load();
    if (next < 0 || xlog.wrt_pos.load() < uint64_t(next + 1) * xlog.file_size) return;
    if (mono_ms() < xlog.arch_retry_ms) return;
    arch_start(next);
}

// A cycle's write, x_cycle_lock held: what was put up to p goes to its files and is
// synced, and only then does the durable position move to p.
void write_upto(uint64_t p) {
    uint64_t w = xlog.wrt_pos.load();
    if (g_data_persistence == 2) {
        // Nothing is written: the buffers wholly below the put position leave the queue.
        MutexGuard guard(&xlog.x_buff_lock);
        while (xlog.wq_head && xlog.wq_head->no < (p >> XBUFF_SHIFT)) {
            XBuff* b = xlog.wq_head;
            xlog.wq_head = b->link;
            if (!xlog.wq_head) xlog.wq_tail = nullptr;
            b->link = nullptr;
            unpin_xbuff_locked(b);
        }
        guard.unlock();
        xlog.wrt_pos.store(p);
    } else if (w < p && !xlog.failed.load()) {
        bool touched[2] = {false, false};
        uint64_t done[4];
        int n_done = 0;
        bool ok = write_range(w, p, touched, done, &n_done);
        for (int s = 0; ok && s < 2; s++) {
            if (!touched[s] || g_redo_write_through) continue;
            if (SV_FAULT_POINT("txn.redo.sync") || file_ops->fdatasync(xlog.fds[s]) != 0) {
                xlog_set_failed("sync", w, errno);
                ok = false;
            }
        }
        if (ok) {
            // The control file names the file being written before the durable position
            // moves, so whoever sees the position (a flush, a commit) sees the file too.
            for (int i = 0; i < n_done && ok; i++) ok = note_file_filled(done[i]);
            xlog.wrt_pos.store(p);
        }
    }
}

void writer_cycle() {
    struct timespec ts = xlog_deadline(idle_ms(10));
    while (sem_timedwait(&xlog.x_sema, &ts) != 0 && errno == EINTR) {}
    // Before the sample of the put position: a put after it posts again (xlog_wake_writer).
    xlog.wake_asked.exchange(false, std::memory_order_acq_rel);
    MutexGuard cycle(&xlog.x_cycle_lock);

    MutexGuard guard(&xlog.x_buff_lock);
    TransCtl** queue = xlog.cq;
    int q_len = xlog.cq_len;
    xlog.cq = nullptr;
    xlog.cq_len = xlog.cq_cap = 0;
    uint64_t p = xlog.put_pos.load(std::memory_order_acquire);
    guard.unlock();

    write_upto(p);
    cycle.unlock();  // the hooks below may put records (x_reg_lock comes before this lock)
    archive_due();
    check_barrier();

    wake_flush_waiters();
    if (queue) {
        // Proxy commits are acknowledged only when their record is durable.
        if (!xlog.failed.load())
            for (int i = 0; i < q_len; i++) xlog_rtrans_commited(queue[i]);
        mc_free(queue);
    }
    xlog.cycles.fetch_add(1);
}

// A strict commit that waits alone and finds no cycle running writes the log itself, as a
// cycle of the writer would, instead of waking the writer and sleeping until it has
// synced: two hand-offs between threads fewer on a durable commit. With other flushes
// waiting the log is busy, and the writer serves them: it starts its next cycle as soon
// as one ends, where a committer's own cycle would leave a wake-up between the two.
// Commits that come during a committer's cycle wait for it, as they do behind the
// writer's. The proxy commits' queue and the hooks stay with the writer (its next cycle,
// at the latest its tick). False when the commit is to wait for the writer.
bool commit_writes_itself() {
    if (xlog.flush_waiters.load(std::memory_order_seq_cst) > 1) return false;
    if (pthread_mutex_trylock(&xlog.x_cycle_lock) != 0) return false;
    {
        struct Held {
            ~Held() { pthread_mutex_unlock(&xlog.x_cycle_lock); }
        } held;
        uint64_t p = xlog.put_pos.load(std::memory_order_acquire);
        write_upto(p);
    }
    wake_flush_waiters();
    xlog.cycles.fetch_add(1);
    return true;
}

// The fill thread stopped for the life of a change of the positions or the file size.
struct FillPaused {
    FillPaused() { xlog_fill_stop(); }
    ~FillPaused() { xlog_fill_start(); }
    FillPaused(const FillPaused&) = delete;
    FillPaused& operator=(const FillPaused&) = delete;
};

void start_writer() {
    xlog.failed.store(false);
    xlog.closed.store(false);
    lower_barrier();
    xlog.flags.store(XFLAG_RUNNING);
    start_xlog_wrt_thd();
    sleep_ms(10);
    xlog_fill_start();
}

void open_files(bool create) {
    // A first start says what it makes, as it does for the spaces: the two files are the
    // largest the instance has.
    const int64_t t0 = mono_ns();
    if (create) {
        printf("Make redo log: 2 files of %llu MB...", (unsigned long long)(xlog.file_size >> 20));
        fflush(stdout);
    }
    for (int s = 0; s < 2; s++) {
        char* path = redo_file_path(s);
        int fd = xfile_open(path, create);
        bool ok = fd >= 0;
        if (ok && create) {
            // A new file (made with O_EXCL) of zeros with all its blocks, synced before
            // the log is used.
            ok = xfile_allocate(fd, 0, off_t(xlog.file_size)) &&
                 file_ops->ftruncate(fd, off_t(xlog.file_size)) == 0 && file_ops->fdatasync(fd) == 0;
        }
        if (!ok) {
            int err = errno;
            // Only files made here are removed: an existing redo file is never touched.
            if (fd >= 0) {
                file_ops->close(fd);
                if (create) file_ops->unlink(path);
            }
            for (int k = 0; k < s; k++) {
                file_ops->close(xlog.fds[k]);
                xlog.fds[k] = -1;
                if (create) {
                    char* other = redo_file_path(k);
                    file_ops->unlink(other);
                    mc_free(other);
                }
            }
            errno = err;
            if (create) printf("failed\r\n");
            if (create && err == EEXIST) {
                std::string shown = path;
                mc_free(path);
                om_raise(ERR_LVL_ERROR, ERR_FILE_EXIST, shown.c_str());
            }
            mc_free(path);
            if (create) om_raise(ERR_LVL_ERROR, ERR_CRE_FILE);
            om_raise2(ERR_LVL_SYSEX, ERR_REDO_FILE_OPEN);
        }
        mc_free(path);
        xlog.fds[s] = fd;
    }
    if (create) printf("ok (%.1f s)\r\n", double(mono_ns() - t0) / 1e9);
}

// The log must reach at least the start of the file the control file says was being
// written (LAST_XFN is saved only after the file before it filled and was synced): a log
// that ends before it lost records, and the start stops rather than write over them.
void check_log_end(uint64_t position) {
    if (g_data_persistence == 2 || g_ctl_var.LAST_XFN <= 0) return;
    uint64_t expected = uint64_t(g_ctl_var.LAST_XFN) * xlog.file_size;
    if (expected <= position) return;
    uint64_t end = xlog_scan_end(position);
    if (end >= expected) return;
    char place[96], what[200];
    xlog_place_text(end, place, sizeof place);
    snprintf(what, sizeof what, "log ends at %lu, expected at least %lu: damaged or lost record at %s",
             (unsigned long)end, (unsigned long)expected, place);
    reg_sys_event("REDO_ERR", "SYSTEM", "", "redo %s", what);
    om_raise(ERR_LVL_SYSEX, ERR_REDO_READ, what);
}

void reset_positions(uint64_t pos) {
    xlog.room_end = pos;
    xlog.put_pos.store(pos);
    xlog.wrt_pos.store(pos);
    xlog.chkpt_pos.store(pos);
    xlog.arch_next_fn.store(int64_t(pos / xlog.file_size));
    xlog.arch_retry_ms = 0;
    arch_close_cached();
    xbuff_reset_log(pos);
}

}  // namespace

// --- shared with registration

namespace {
// Wakes every thread waiting on the log, so that each sees the failed state.
void wake_on_failure() {
    wake_flush_waiters();
    MutexGuard guard(&xlog.x_buff_lock);
    pthread_cond_broadcast(&xlog.free_cond);
}
}  // namespace

namespace {
// What failed, for every refusal that follows: written once, before `failed` is set
// (release), and read only after it was seen set.
char fail_text[200];
std::atomic<bool> fail_text_set{false};
}  // namespace

void xlog_set_failed(const char* what, uint64_t pos, int err) {
    if (xlog.failed.exchange(true)) return;
    snprintf(fail_text, sizeof fail_text, "redo log %s failed at position %lu: %s", what, (unsigned long)pos,
             err ? strerror(err) : "no space written");
    fail_text_set.store(true, std::memory_order_release);
    reg_sys_event("REDO_ERR", "SYSTEM", "", "%s; no commit is acknowledged any more", fail_text);
    wake_on_failure();
}

void xlog_fail_for_good(const char* what, int err) {
    if (xlog.failed.exchange(true)) return;
    snprintf(fail_text, sizeof fail_text, "%s failed: %s", what, err ? strerror(err) : "reported failure");
    fail_text_set.store(true, std::memory_order_release);
    reg_sys_event("REDO_ERR", "SYSTEM", "", "%s; no commit is acknowledged any more until a restart", fail_text);
    wake_on_failure();
}

const char* xlog_failure_text() {
    return fail_text_set.load(std::memory_order_acquire) ? fail_text : "redo log failed";
}

void xlog_raise_failed() {
    // Nothing can be made durable any more: a write is refused with the I/O error that
    // stopped the log, never with a misleading "disk full".
    om_raise(ERR_LVL_SYSEX, ERR_IO_FAILED, xlog_failure_text());
    throw_ex(ERR_LVL_SYSEX, ERR_IO_FAILED);  // om_raise does not return at level 7
}

bool xlog_commit_durable(uint64_t target) {
    try {
        xlog_wait_durable(target, 10);
        return true;
    } catch (const OMEx& e) {
        if (!xlog.failed.load()) throw;  // a kill or another failure: not the log's
        clear_error_slot();
        return false;
    }
}

void xlog_wake_writer() {
    // One post per cycle is enough: puts made while one is pending are sampled by the
    // cycle it starts. Posts beyond it only ran empty cycles, each with its system calls.
    if (!xlog.wake_asked.exchange(true, std::memory_order_acq_rel)) sem_post(&xlog.x_sema);
}

namespace {
// The threads waiting in xlog_wait_room: each may hold locks (a store's stripe mutex, the
// registration lock) that the checkpoint freeing the room must not wait for.
std::atomic<int> room_waiters{0};
struct RoomWait {
    bool counted = false;
    void enter() {
        if (!counted) room_waiters.fetch_add(1);
        counted = true;
    }
    ~RoomWait() {
        if (counted) room_waiters.fetch_sub(1);
    }
};
}  // namespace

bool xlog_room_wanted() { return room_waiters.load() > 0; }

void xlog_wait_room(uint64_t need) {
    RoomWait waiting;
    for (;;) {
        if (xlog.failed.load()) xlog_raise_failed();
        uint64_t limit = room_limit();
        uint64_t put = xlog.put_pos.load(std::memory_order_relaxed);
        if (put + need <= limit) {
            xlog.room_end = put + need;
            return;
        }
        Thd* me = _curr_thd;
        if (me && me->kill_flag) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
        if (!waiting.counted)
            // Work under way outgrew the room the admission keeps for it (redo I4): said
            // once per wait, so that a long run shows whether it ever happens.
            reg_sys_trace("REDO_ROOM", "a put of %lu bytes waits for room: put %lu, limit %lu, checkpoint %lu",
                          (unsigned long)need, (unsigned long)put, (unsigned long)limit,
                          (unsigned long)xlog.chkpt_pos.load());
        waiting.enter();
        // The log would overwrite what recovery still needs: make the checkpoint hurry.
        if (!xlog_barriar) raise_barrier();
        xlog_wake_writer();
        sleep_ms(1);
    }
}

void xlog_wait_durable(uint64_t target, int wait_type) {
    Thd* me = _curr_thd;
    struct Counted {
        Counted() { xlog.flush_waiters.fetch_add(1, std::memory_order_seq_cst); }
        ~Counted() { xlog.flush_waiters.fetch_sub(1, std::memory_order_relaxed); }
    } counted;
    for (;;) {
        // The count is read before the position: a cycle that ends after this look
        // changes it, and the sleep below returns at once.
        uint32_t seen = xlog.flush_seq.load(std::memory_order_seq_cst);
        if (xlog.wrt_pos.load() > target || xlog.failed.load()) break;
        if (!(xlog.flags.load() & XFLAG_RUNNING)) break;
        if (me) me->wait_state = int16_t(wait_type);
        if (wait_type == 10 && !test_redo_commits_wait_for_writer.load(std::memory_order_relaxed) &&
            commit_writes_itself())
            continue;
        xlog_wake_writer();
        futex_wait_ms(&xlog.flush_seq, seen, idle_ms(20));
    }
    if (me) me->wait_state = 1;
    if (xlog.wrt_pos.load() <= target) xlog_raise_failed();
}

void xlog_queue_commit(TransCtl* ctl) {
    MutexGuard guard(&xlog.x_buff_lock);
    if (xlog.cq_len == xlog.cq_cap) {
        int cap = xlog.cq_cap ? xlog.cq_cap * 2 : 16;
        TransCtl** q = static_cast<TransCtl**>(mc_alloc(g_mem, sizeof(TransCtl*) * size_t(cap)));
        if (xlog.cq_len) memcpy(q, xlog.cq, sizeof(TransCtl*) * size_t(xlog.cq_len));
        if (xlog.cq) mc_free(xlog.cq);
        xlog.cq = q;
        xlog.cq_cap = cap;
    }
    xlog.cq[xlog.cq_len++] = ctl;
    guard.unlock();
    sem_post(&xlog.x_sema);
}

// --- public

uint64_t xlog_put_pos() { return xlog.put_pos.load(); }
uint64_t xlog_wrt_pos() { return xlog.wrt_pos.load(); }
uint64_t xlog_file_size() { return xlog.file_size; }
bool xlog_failed() { return xlog.failed.load(); }
void test_xlog_clear_failed() {
    xlog.failed.store(false);
    fail_text_set.store(false);
}
void test_xlog_settle_unlogged() {
    if (g_data_persistence == 2 && !(xlog.flags.load() & XFLAG_RUNNING)) xlog.wrt_pos.store(xlog.put_pos.load());
}
uint64_t xlog_chkpt_pos() { return xlog.chkpt_pos.load(); }

void xlog_set_chkpt_pos(uint64_t pos) {
    xlog.chkpt_pos.store(pos);
    xlog_wake_writer();
}

namespace {
std::atomic<int> room_makers{0};  // threads registered by xlog_room_maker
}  // namespace

void xlog_room_maker(bool on) { room_makers.fetch_add(on ? 1 : -1); }

void xlog_wait_barrier() {
    if (g_data_persistence == 2 || xlog.file_size == 0) return;  // puts never wait then
    if (room_makers.load() == 0) return;                         // nobody would make room
    Thd* me = _curr_thd;
    // Work already under way goes on into the room kept for it: a thread that holds a
    // latch (its block may be one the checkpoint writes) or works inside a commit in
    // flight (the checkpoint may be held at its position) would wait for itself here.
    if ((me && me->held_count > 0) || redo_up_ops->flight_work_here()) return;
    bool asked = false;
    while (room_left() < admission_room() && !xlog.failed.load() && !(me && me->kill_flag)) {
        if (!asked && chkpt_room_short()) {
            // The writer raises the barrier after its next cycle too; this wakes the
            // checkpoint at once.
            if (!xlog_barriar) raise_barrier();
            else if (xlog_on_barrier) xlog_on_barrier();
            asked = true;
        }
        sleep_ms(10);
    }
}

void xlog_wait_barrier_down() {
    Thd* me = _curr_thd;
    MutexGuard g(&barrier_mutex);
    while (xlog_barriar.load() && !(me && me->kill_flag)) {
        // A kill posts nothing here: it is seen within the time-out.
        timespec until;
        wall_time(&until);
        until.tv_nsec += 50L * 1000000L;
        until.tv_sec += until.tv_nsec / 1000000000L;
        until.tv_nsec %= 1000000000L;
        pthread_cond_timedwait(&barrier_down, &barrier_mutex, &until);
    }
}

uint64_t xlog_barrier_room() { return xlog.file_size ? barrier_room() : 0; }

void init_redo_mgr() {
    if (!xlog.inited) {
        pthread_mutex_init(&xlog.x_reg_lock, nullptr);
        pthread_mutex_init(&xlog.x_buff_lock, nullptr);
        pthread_mutex_init(&xlog.x_arch_lock, nullptr);
        pthread_mutex_init(&xlog.x_cycle_lock, nullptr);
        pthread_cond_init(&xlog.free_cond, nullptr);
        pthread_cond_init(&xlog.read_cond, nullptr);
        sem_init(&xlog.x_sema, 0, 0);
        xlog.wake_asked.store(false);
        xlog.inited = true;
    } else {
        xbuff_free_pool();
        if (xlog.copy_area) free(xlog.copy_area);
    }
    xlog.fds[0] = xlog.fds[1] = -1;
    xlog.fill_busy.store(~uint64_t(0));
    xlog.flags.store(0);
    xlog.failed.store(false);
    xlog.closed.store(false);
    xlog.arch_fn.store(-1);
    xlog.cached_arch_fn = -1;
    xlog.cached_arch_fd = -1;
    xlog.grp_id_gen = 0;
    init_redo_pool(test_redo_buff_mb ? test_redo_buff_mb : g_xbuff_mem_m);
    void* area = nullptr;
    if (posix_memalign(&area, PAGE, ARCH_COPY_BYTES) != 0)
        om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC, int64_t(ARCH_COPY_BYTES));
    xlog.copy_area = static_cast<uint8_t*>(area);
    thd_register_body(THD_REDO_WRITER, xlog_wrt_daem);
    thd_register_body(THD_REDO_ARCH, xlog_arch_daem);
    thd_register_body(THD_REDO_FILL, xlog_fill_daem);
}

void create_redo_log() {
    xlog.file_size = configured_file_size();
    open_files(true);
    reset_positions(0);
    start_writer();
}

void open_redo_log(uint64_t position) {
    // A log never checkpointed (the control file's unset value) starts at its beginning.
    if (position == ~uint64_t(0)) position = 0;
    if (xlog.file_size == 0) xlog.file_size = configured_file_size();
    open_files(false);
    for (int s = 0; s < 2; s++) {
        off_t size = lseek(xlog.fds[s], 0, SEEK_END);
        if (s == 0 && size > 0) xlog.file_size = uint64_t(size);
        if (size <= 0 || uint64_t(size) != xlog.file_size) {
            file_ops->close(xlog.fds[0]);
            file_ops->close(xlog.fds[1]);
            xlog.fds[0] = xlog.fds[1] = -1;
            om_raise2(ERR_LVL_SYSEX, ERR_REDO_FILE_SIZES_DIFFER);
        }
    }
    reset_positions(position);
    check_log_end(position);
    start_writer();
}

void set_curr_xpos(uint64_t position) {
    // No put (x_reg_lock) and no writer cycle (x_cycle_lock) runs while the positions and
    // the write queue move: a cycle that read the old put position and the new write
    // position would write bytes of neither log. The fill follows the old positions: it
    // stops meanwhile.
    FillPaused paused;
    MutexGuard guard(&xlog.x_reg_lock);
    MutexGuard cycle(&xlog.x_cycle_lock);
    reset_positions(position);
}

void flush_redo_log(uint64_t position) {
    if (xlog.failed.load()) xlog_raise_failed();
    uint64_t put = xlog.put_pos.load();
    if (position == 0) {
        if (put == 0 && xlog.wrt_pos.load() == 0) {
            // Nothing put yet: one writer cycle.
            uint64_t c = xlog.cycles.load();
            sem_post(&xlog.x_sema);
            while (xlog.cycles.load() < c + 2 && (xlog.flags.load() & XFLAG_RUNNING)) sleep_ms(1);
            if (xlog.failed.load()) xlog_raise_failed();
            return;
        }
        position = put - 1;
    }
    if (position < xlog.wrt_pos.load()) return;
    xlog_wait_durable(position, 12);
}

void set_redo_size(int mb) {
    uint64_t size = test_redo_file_bytes ? test_redo_file_bytes : uint64_t(mb) * 1024 * 1024;
    if (size == xlog.file_size || !(xlog.flags.load() & XFLAG_RUNNING)) return;
    FillPaused paused;  // it writes up to the old size
    MutexGuard guard(&xlog.x_reg_lock);
    flush_redo_log(0);
    uint64_t put = xlog.put_pos.load();
    bool ok = true;
    for (int s = 0; s < 2 && ok; s++)
        ok = xfile_allocate(xlog.fds[s], 0, off_t(size)) && file_ops->ftruncate(xlog.fds[s], off_t(size)) == 0 &&
             file_ops->fdatasync(xlog.fds[s]) == 0;
    if (!ok) {
        xlog_set_failed("resize", put, errno);
        guard.unlock();
        xlog_raise_failed();
    }
    // Positions keep counting; the log restarts at the new file size's boundary so that
    // position arithmetic holds for everything written from now on.
    {
        MutexGuard cycle(&xlog.x_cycle_lock);
        xlog.file_size = size;
        reset_positions(put);
    }
    guard.unlock();
    forcibly_checkpoint(true);
}

void close_redo_log(bool (*write_all_blocks)()) {
    if (!(xlog.flags.load() & XFLAG_RUNNING)) return;
    // Refused from here on: the writer's last cycles write what was put before, and a put
    // slipping past this look is caught by the comparison below (no clean stop then).
    xlog.closed.store(true);
    xlog_fill_stop();
    xlog.flags.fetch_or(XFLAG_STOP);
    xlog_wake_writer();
    while (xlog.flags.load() & XFLAG_RUNNING) sleep_ms(10);
    arch_wait_idle();
    bool clean = !xlog.failed.load() && xlog.wrt_pos.load() == xlog.put_pos.load();
    // Every block's last change is durable now, so each can be written; one left dirty
    // would lose its change at a start that replays nothing.
    if (clean && write_all_blocks) clean = write_all_blocks();
    for (int s = 0; s < 2; s++) {
        if (xlog.fds[s] < 0) continue;
        if (file_ops->ftruncate(xlog.fds[s], off_t(xlog.file_size)) != 0) clean = false;
        file_ops->close(xlog.fds[s]);
        xlog.fds[s] = -1;
    }
    arch_close_cached();
    // Outcomes this node still owes participants that did not hear them, and parts
    // prepared here that wait for their roots' outcomes, must be read again at the next
    // start: the stop leaves the position of the last checkpoint, which their held copies
    // follow, and the start replays from there (a clean stop would replay nothing and
    // roll such a part back without asking its root).
    const size_t owed_num = clean ? redo_up_ops->owed_count() : 0;
    const size_t doubt_num = clean ? redo_up_ops->in_doubt_count() : 0;
    if (owed_num + doubt_num != 0) {
        reg_sys_event("REDO", "SYSTEM", "",
                      "%d outcomes of decided commits are owed to nodes that did not hear them and %d prepared parts "
                      "wait for their roots' outcomes: the stop is not recorded clean, the next start replays them "
                      "from the last checkpoint",
                      int(owed_num), int(doubt_num));
        clean = false;
    }
    // A clean stop is recorded only when everything put reached the disk.
    if (clean) {
        g_ctl_var.state = CTL_STATE_STOPPED;
        __atomic_store_n(&g_ctl_var.CHKPT_XPOS, xlog.put_pos.load(), __ATOMIC_RELAXED);
        txn_storage_ops->save_ctl();
    }
    xlog.flags.store(0);
}

// The writer thread's body (kind 7).
static void xlog_wrt_daem() {
    xlog.flags.fetch_or(XFLAG_RUNNING);
    while (!(xlog.flags.load() & XFLAG_STOP)) writer_cycle();
    writer_cycle();
    writer_cycle();
    xlog.flags.fetch_and(~XFLAG_RUNNING);
}
