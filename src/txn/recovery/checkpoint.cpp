// checkpoint.cpp: the checkpoint ring (720 slots of put position, clock and minute),
// the smooth and the forced checkpoint, and their two threads. chkpt_gath_lock is taken
// only inside chkpt_oper_lock and never held while flushing; CHKPT_XPOS moves only after
// the log, the store controls and the buffers it covers are on disk (txn/recovery/DESIGN-recovery.md
// "Checkpoints").
#include "txn/recovery/checkpoint.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "txn/recovery/checkpoint_test_hooks.h"
#include "txn/recovery/recovery.h"
#include "txn/ctl_var.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"
#include "txn/storage_seam.h"
#include "txn/txn_init.h"

static void chkpt_gather_daem();
static void wakeup_chkpt_maint();

std::atomic<uint32_t> max_chk_no{1};
std::atomic<uint32_t> min_chk_no{1};
std::atomic<int> test_chkpt_minute_shift{0};
std::atomic<bool> test_chkpt_stop{false};
void (*test_chkpt_after_put)() = nullptr;
void (*test_chkpt_older_flight_wait)() = nullptr;

namespace {

struct ChkptSlot {
    uint32_t clock;  // sys_clock (ms, wraps) when made, plus 50
    uint32_t minute;
    uint64_t pos;  // put position when made, held at the oldest commit then in flight
    uint64_t put;  // put position when made
};

ChkptSlot chkpt_ctls[CHKPT_SLOTS];  // guarded by: chkpt_gath_lock
pthread_mutex_t chkpt_oper_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t chkpt_gath_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t chkpt_sema;
bool chkpt_inited = false;
std::atomic<bool> barrier_woken{false};  // the redo log asked for a checkpoint
// The most one put may need: a full record and a thread's redo cache.
constexpr uint64_t XLOG_ROOM_MARGIN = 65535 + REDO_FRAME_BYTES + REDO_CACHE_LIMIT + REDO_FRAME_BYTES;

// The start positions of the commits in flight (C5): a leaf lock, held only to read the
// put position and change or read the set.
pthread_mutex_t commit_flight_lock = PTHREAD_MUTEX_INITIALIZER;
std::multiset<uint64_t> commit_flights;  // guarded by: commit_flight_lock

uint32_t now_minute() {
    int64_t us = sys_time_us;
    int64_t secs = us > 0 ? us / 1000000 : int64_t(wall_s()) + g_sys_timez;
    return uint32_t(secs / 60 + test_chkpt_minute_shift.load());
}

// CHKPT_XPOS, with the control file's unset value read as the start of the log.
uint64_t saved_chkpt_pos() {
    // the stop stores the last position from another thread (close_redo_log)
    uint64_t p = __atomic_load_n(&g_ctl_var.CHKPT_XPOS, __ATOMIC_RELAXED);
    return p == ~uint64_t(0) ? 0 : p;
}

ChkptSlot& slot(uint32_t k) { return chkpt_ctls[k % CHKPT_SLOTS]; }

// Consumes slot min (under chkpt_gath_lock): the candidates take its position, its put
// position (chosen) and clock.
void consume(uint64_t* pos, uint64_t* chosen, uint32_t* clock) {
    uint32_t k = min_chk_no.load();
    ChkptSlot& s = slot(k);
    if (s.pos > *pos) *pos = s.pos;
    if (s.put > *chosen) *chosen = s.put;
    if (chkpt_clock_later(s.clock, *clock)) *clock = s.clock;
    s = ChkptSlot{};
    min_chk_no.store(k + 1);
}

// The put position the log is expected to reach soon: the growth of the last three
// slots, or a tenth of a file when fewer than four are filled (under chkpt_gath_lock).
uint64_t growth_estimate(uint64_t put) {
    uint32_t lo = min_chk_no.load(), hi = max_chk_no.load();
    if (hi - lo < 4) return put + xlog_file_size() / 10;
    return put + slot(hi - 1).put - slot(hi - 4).put;
}

// The writes that every checkpoint makes before it saves the position. False when a
// buffer could not be written: the position must not pass it (the buffer stays dirty).
bool write_out(bool buffers, uint32_t clock) {
    flush_redo_log(0);
    txn_storage_ops->flush_store_ctls(false);
    flush_redo_log(0);
    if (buffers && !txn_storage_ops->flush_buffs(clock)) {
        reg_sys_trace("CKPT", "checkpoint not taken: some dirty buffers could not be written");
        return false;
    }
    return true;
}

void save_position(uint64_t pos) {
    // The header in memory names what the file holds: a save that failed leaves the old
    // position, or the next checkpoint would take the unsaved one as done and never save
    // it, nor give the log its room back.
    uint64_t old = g_ctl_var.CHKPT_XPOS;
    __atomic_store_n(&g_ctl_var.CHKPT_XPOS, pos, __ATOMIC_RELAXED);
    try {
        txn_storage_ops->save_ctl();
    } catch (const OMEx&) {
        __atomic_store_n(&g_ctl_var.CHKPT_XPOS, old, __ATOMIC_RELAXED);
        throw;
    }
    xlog_set_chkpt_pos(pos);
}

void checkpoint_event(const char* kind, uint64_t pos, uint32_t clock) {
    reg_sys_event(kind, "SYSTEM", "", "Checkpoint(%ld),flush_clock(%u),min_chkpt_no:%d,max_chkpt_no:%d", long(pos),
                  unsigned(clock), int(min_chk_no.load()), int(max_chk_no.load()));
}

}  // namespace

namespace {
thread_local int flight_work_depth = 0;  // FlightWork scopes open in this thread
}  // namespace

FlightWork::FlightWork() { flight_work_depth++; }
FlightWork::~FlightWork() { flight_work_depth--; }
bool commit_flight_work_here() { return flight_work_depth > 0; }

uint64_t commit_flight_enter() {
    MutexGuard g(&commit_flight_lock);
    uint64_t pos = xlog_put_pos();
    commit_flights.insert(pos);
    return pos;
}

void commit_flight_leave(uint64_t pos) {
    MutexGuard g(&commit_flight_lock);
    auto it = commit_flights.find(pos);
    if (it != commit_flights.end()) commit_flights.erase(it);
}

// Reads the put position into *put and returns it held at the smallest registered start,
// both at one moment. A checkpoint (and a slot) takes its position this way, before the
// clock it writes buffers up to: a commit or creation leaving later may dirty the blocks
// of the items it logged before that moment only after the clock, so bounding with the
// flights of a later moment alone could pass items whose blocks stay unwritten.
static uint64_t commit_flight_snapshot(uint64_t* put) {
    MutexGuard g(&commit_flight_lock);
    *put = xlog_put_pos();
    if (!commit_flights.empty() && *commit_flights.begin() < *put) return *commit_flights.begin();
    return *put;
}

uint64_t commit_flight_bound(uint64_t pos) {
    MutexGuard g(&commit_flight_lock);
    if (!commit_flights.empty() && *commit_flights.begin() < pos) return *commit_flights.begin();
    return pos;
}

void init_checkpoint() {
    if (!chkpt_inited) {
        sem_init(&chkpt_sema, 0, 0);
        chkpt_inited = true;
    }
    {
        MutexGuard gath(&chkpt_gath_lock);
        memset(chkpt_ctls, 0, sizeof chkpt_ctls);
        min_chk_no.store(1);
        max_chk_no.store(1);
    }
    xlog_on_barrier = wakeup_chkpt_maint;
    thd_register_body(THD_CHKPT_GATHER, chkpt_gather_daem);
    thd_register_body(THD_CHKPT_MAINT, chkpt_maint_daem);
}

void create_checkpoint() {
    uint64_t put;
    uint64_t pos = commit_flight_snapshot(&put);
    uint32_t clock = sys_clock + 50;
    MutexGuard gath(&chkpt_gath_lock);
    uint32_t lo = min_chk_no.load(), hi = max_chk_no.load();
    // The full condition keeps one slot spare (max - min + 2 >= 720).
    if (hi - lo + 2 >= uint32_t(CHKPT_SLOTS)) {
        gath.unlock();
        reg_sys_trace("CKPT", "Create delay checkpoint item failure for wrapped");
        return;
    }
    slot(hi) = ChkptSlot{clock, now_minute(), pos, put};
    max_chk_no.store(hi + 1);
}

void smoothly_checkpoint() {
    // Outcomes a root still owes are put again first, so that the position may pass
    // their older copies (trans_proxy.h).
    recovery_trans_ops->owed_refresh();
    MutexGuard oper(&chkpt_oper_lock);
    uint64_t a = saved_chkpt_pos();
    uint64_t start = a, chosen = a;
    uint64_t put = xlog_put_pos();
    uint32_t m = now_minute();
    uint32_t c;
    uint64_t S = xlog_file_size();
    {
        MutexGuard gath(&chkpt_gath_lock);
        c = slot(min_chk_no.load()).clock;
        while (min_chk_no.load() < max_chk_no.load() && m >= slot(min_chk_no.load()).minute + uint32_t(g_chkpt_delay))
            consume(&a, &chosen, &c);
        if (S && put >= a + S) {
            uint64_t e = growth_estimate(put);
            while (min_chk_no.load() < max_chk_no.load() && a + S < e) consume(&a, &chosen, &c);
        }
    }
    a = commit_flight_bound(a);
    if (a <= start) return;
    checkpoint_event("CKPT1", a, c);
    if (!write_out(g_data_persistence == 0, c)) return;
    save_position(a);
    // Held back by a commit in flight, the position may lie before drops the consumed
    // slots cover: those stores wait for a later checkpoint (C2).
    if (a == chosen) txn_storage_ops->free_droped_stores(min_chk_no.load() - 1, false);
}

namespace {
// How long a full checkpoint waits for the commits in flight that began before it.
constexpr int OLDER_FLIGHTS_WAIT_MS = 30000;

// Waits until no commit in flight began before pos; false when one is still there after
// OLDER_FLIGHTS_WAIT_MS, or when this thread does flight work itself (its own flight
// cannot leave meanwhile).
bool wait_older_flights(uint64_t pos) {
    if (commit_flight_work_here()) return false;
    for (int waited_ms = 0;; waited_ms++) {
        {
            MutexGuard g(&commit_flight_lock);
            if (commit_flights.empty() || *commit_flights.begin() >= pos) return true;
        }
        if (waited_ms >= OLDER_FLIGHTS_WAIT_MS) return false;
        if (waited_ms == 0 && test_chkpt_older_flight_wait) test_chkpt_older_flight_wait();
        sleep_us(1000);
    }
}

// Whether a checkpoint at position c covers what it must: for a full one, the put position
// of its call (traced when a commit in flight held it before that).
bool held_enough(bool full, uint64_t c, uint64_t called_at, bool older_left) {
    if (!full || c >= called_at) return true;
    reg_sys_trace("CKPT", "checkpoint at %ld held before %ld by a commit in flight%s", long(c), long(called_at),
                  older_left ? "" : " that did not end in time");
    return false;
}

// forcibly_checkpoint's body: false when the buffers could not all be written and synced
// (the position was not saved), or when a full one was held before its call's put
// position (the position was saved there).
bool forced_checkpoint(bool full) {
    // A full checkpoint covers everything logged before it was called (C6): DDL and loads
    // write rows without redo and count on it, while the items that made their blocks lie
    // in the log before the call (a new block's item formats the block again on replay).
    // A commit in flight that began before those items would hold the position before
    // them (C5), so the older flights are waited for first, outside chkpt_oper_lock: a
    // flight's head reset may wait for the room that the maintainer's catch-up makes.
    const uint64_t called_at = full ? xlog_put_pos() : 0;
    // The outcomes a root owes are put again after the call's position is read: their
    // flight then starts at or past it, and neither holds the position short of the call
    // nor makes the full checkpoint wait for it.
    recovery_trans_ops->owed_refresh();
    const bool older_left = !full || wait_older_flights(called_at);
    MutexGuard oper(&chkpt_oper_lock);
    // The put position and the commits in flight are read at one moment, before the clock
    // the buffers are written up to: a commit (or a creation) that leaves after this
    // moment may latch, and so dirty, the blocks of items it logged before it only after
    // that clock, and those blocks would stay unwritten behind the saved position.
    uint64_t put;
    uint64_t held = commit_flight_snapshot(&put);
    if (test_chkpt_after_put) test_chkpt_after_put();
    uint64_t S = xlog_file_size();
    uint64_t c, chosen;
    uint32_t clock;
    {
        MutexGuard gath(&chkpt_gath_lock);
        if (full) {
            c = held;
            chosen = put;
            clock = sys_clock;
            while (min_chk_no.load() < max_chk_no.load()) {
                slot(min_chk_no.load()) = ChkptSlot{};
                min_chk_no.fetch_add(1);
            }
        } else {
            c = chosen = saved_chkpt_pos();
            clock = slot(min_chk_no.load()).clock;
            uint64_t e = growth_estimate(put);
            while (min_chk_no.load() < max_chk_no.load() && c + S < e) consume(&c, &chosen, &clock);
        }
    }
    // Also when the room past the position would stay short (the barrier would stay up and
    // page-changing operations wait at the admission), or a put may be waiting for room:
    // the log may not enter the live slot of the checkpoint's file, so a checkpoint that
    // stays in that file would never free it.
    uint64_t want = std::max(XLOG_ROOM_MARGIN, xlog_barrier_room());
    if (c + S < put || (!full && put + want > (c / S + 2) * S)) {
        c = held;
        chosen = put;
        clock = sys_clock;
    }
    c = commit_flight_bound(c);
    if (saved_chkpt_pos() >= c && g_ctl_var.CHKPT_XPOS != ~uint64_t(0))
        return held_enough(full, saved_chkpt_pos(), called_at, older_left);
    checkpoint_event("CKPT", c, clock);
    if (!write_out(true, clock)) return false;
    save_position(c);
    // Only now: a store freed before the position was saved could be handed out again
    // while a crash would still replay its old changes onto the new owner's blocks. A
    // position held back by a commit in flight may lie before drops the consumed slots
    // cover: those stores wait for a later checkpoint.
    if (c == chosen) txn_storage_ops->free_droped_stores(min_chk_no.load() - 1, false);
    return held_enough(full, c, called_at, older_left);
}
}  // namespace

void forcibly_checkpoint(bool full) {
    // After the log failed nothing can be made durable, and the callers (start, stop,
    // the catch-up, a media error) have nobody to answer: the stop goes on in order and
    // the next start recovers from the last saved position.
    if (xlog_failed()) {
        reg_sys_trace("CKPT", "checkpoint not taken: %s", xlog_failure_text());
        return;
    }
    try {
        (void)forced_checkpoint(full);
    } catch (const OMEx&) {
        if (!xlog_failed()) throw;
        clear_error_slot();
        reg_sys_trace("CKPT", "checkpoint not taken: %s", xlog_failure_text());
    }
}

void local_checkpoint() {
    if (forced_checkpoint(true)) return;
    // A failed data-file sync has failed the log too, and names the file's error.
    om_raise(ERR_LVL_ERROR, ERR_IO_FAILED,
             xlog_failed() ? xlog_failure_text()
                           : "checkpoint not taken: dirty blocks could not be written, or a commit in flight held it");
}

namespace {
void checkpoint_all_refused() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
}  // namespace

const ChkptClusterOps chkpt_cluster_ops_default = {checkpoint_all_refused};
const ChkptClusterOps* chkpt_cluster_ops = &chkpt_cluster_ops_default;

void sys_checkpoint(bool answer_failure) {
    // The closing checkpoints of DDL and loads go on when some blocks could not be
    // written (the trace says so, and the next checkpoint writes them); CHECKPOINT itself
    // answers the failure.
    auto here = [answer_failure] {
        if (answer_failure) local_checkpoint();
        else forcibly_checkpoint(true);
    };
    if (max_node_num <= 1) {
        here();
        return;
    }
    // A node that dies between the listing of the live nodes and the sending stops the
    // call before any node checkpointed, and the callers rely on this checkpoint for what
    // they wrote without redo: the call is made again for the nodes alive then, and when
    // it keeps failing this node checkpoints at least its own part. The error itself
    // stays dropped, as a node dying meanwhile does not fail the caller's work.
    constexpr int SYS_CHKPT_TRIES = 3;
    for (int tries = 1;; tries++) {
        try {
            chkpt_cluster_ops->checkpoint_all();
            return;
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_slot();
            if (tries < SYS_CHKPT_TRIES) continue;
        }
        here();
        return;
    }
}

// Posts the maintainer's semaphore (the redo writer calls it when the barrier goes up).
static void wakeup_chkpt_maint() {
    barrier_woken = true;
    if (chkpt_inited) sem_post(&chkpt_sema);
}

static void chkpt_gather_daem() {
    Thd* me = _curr_thd;
    sleep_us(1000 * 1000);
    for (int sec = 1; !test_chkpt_stop.load(); sec++) {
        if (me) me->wait_state = 0;
        sleep_us(1000 * 1000);
        if (me) me->wait_state = 1;
        if (sec % 10 != 0) continue;
        try {
            create_checkpoint();
        } catch (OMEx&) {
            thd_release_held();  // the next slot tries again
        }
    }
}

void chkpt_maint_daem() {
    Thd* me = _curr_thd;
    xlog_room_maker(true);  // from now on the redo admission may wait for this thread
    for (uint32_t cycle = 1; !test_chkpt_stop.load(); cycle++) {
        if (me) me->wait_state = 0;
        struct timespec ts = xlog_deadline(1000);
        while (sem_timedwait(&chkpt_sema, &ts) != 0 && errno == EINTR) {}
        if (me) me->wait_state = 1;
        try {
            // While the barrier is up the catch-up goes first: page changes may be waiting
            // at the admission for the room it makes (redo I4). The writer lowers the
            // barrier as soon as the room is back, maybe before this cycle, so the wake-up
            // itself counts as the barrier.
            if (cycle % 10 == 0 && !xlog_barriar) smoothly_checkpoint();
            else if (barrier_woken.exchange(false) || xlog_barriar) {
                // pause: no catch-up (nor any later checkpoint of this thread) until the go file
                (void)SV_FAULT_POINT("txn.checkpoint.catch_up");
                forcibly_checkpoint(false);
            }
        } catch (OMEx&) {
            thd_release_held();  // the next cycle tries again
        }
    }
    xlog_room_maker(false);
}
