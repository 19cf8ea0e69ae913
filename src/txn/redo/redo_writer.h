// redo_writer.h: the redo log's life (create, open, close, resize, reposition), the
// writer thread and flushing. A position counts as written only after its bytes were
// fully written and synced; after a failed write or sync the log accepts nothing more
// and every flush raises ERR_DISK_SPACE at level 7 (txn/redo/DESIGN-redo.md "Redo log").
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

#include "core/os_clock.h"

struct TransCtl;

// init_redo_mgr, create_redo_log, open_redo_log, close_redo_log, set_redo_size and
// flush_redo_log are declared in txn/txn_init.h (the boot calls them).

// Moves put and write position to pos (end of recovery, restore).
void set_curr_xpos(uint64_t pos);
// Current put and write positions.
uint64_t xlog_put_pos();
uint64_t xlog_wrt_pos();
// The size of each redo file in bytes (0 before the log is open).
uint64_t xlog_file_size();
// The real-time clock ms from now (deadline of the timed waits of this folder).
inline struct timespec xlog_deadline(int ms) {
    struct timespec ts;
    wall_time(&ts);
    ts.tv_nsec += long(ms) * 1000 * 1000;
    ts.tv_sec += ts.tv_nsec / 1000000000;
    ts.tv_nsec %= 1000000000;
    return ts;
}
// The redo barrier: up while less than two thirds of a file of room is left before puts
// would have to wait for a checkpoint (redo I4); it wakes the checkpoint maintainer, which
// catches up while it stays up. The writer, an operation waiting at the admission and a
// put that finds no room raise it, so it is atomic.
extern std::atomic<bool> xlog_barriar;
// The admission of page-changing operations, called before they latch anything: sleeps
// in 10 ms steps while less than a third of a file of room is left, so that no put waits
// for room while it holds a latch the checkpoint making the room writes; the third is kept
// for work already under way. A thread that holds a latch or works inside a commit in
// flight (FlightWork, checkpoint.h) goes on at once, as do all when the log failed, the
// thread is killed, the instance keeps no redo, or no thread makes room (xlog_room_maker).
void xlog_wait_barrier();
// Waits until the barrier is down (woken when the writer lowers it), or the calling thread
// is killed (seen within 50 ms).
void xlog_wait_barrier_down();
// The room below which the barrier is up (0 before the log is opened): a catch-up
// checkpoint that would leave less room takes the put position instead.
uint64_t xlog_barrier_room();
// Registers (on) or leaves (off) a thread that makes room by checkpoints while it runs (the
// checkpoint maintainer; tests that checkpoint by hand). The admission waits only while
// one is registered: before the maintainer starts (the start-up recovery's roll-back)
// nothing else would make room, and such a put waits at the end of the room as before.
void xlog_room_maker(bool on);
// The last checkpoint position the log may not lap: the start of the log until a
// checkpoint moves it. The checkpoint sets it after saving CHKPT_XPOS.
void xlog_set_chkpt_pos(uint64_t pos);
uint64_t xlog_chkpt_pos();
// Called when the barrier goes up (the checkpoint maintainer's wake-up; null: none).
extern void (*xlog_on_barrier)();
// True once a write or sync of the redo log failed (the fatal state).
bool xlog_failed();
// Puts the log in the failed state: what failed at pos with errno err (0: nothing was
// written) becomes the failure's text, reported once as "REDO_ERR"; a later call changes
// nothing.
void xlog_set_failed(const char* what, uint64_t pos, int err);
// Puts the log in the same failed state for a failure outside it that makes writes
// untrustworthy (a data file's sync): raises nothing; traced "REDO_ERR" once.
void xlog_fail_for_good(const char* what, int err);

// True while a put waits for room in the log (redo I4), which the admission makes rare:
// work under way used up the room kept for it. Such a thread may hold a store's stripe
// mutex and the registration lock until a checkpoint moves: the checkpoint's own steps
// must then not wait for those locks (storage's flush_store_ctls).
bool xlog_room_wanted();

// What failed the log ("redo log sync failed at position N: Input/output error"); a
// general text before any failure.
const char* xlog_failure_text();
// Waits until a commit record ending at target + 1 is durable. False when the log failed
// first: the record was put, so the commit's outcome is unknown (it is on disk or not).
// Raises what else ends the wait.
bool xlog_commit_durable(uint64_t target);

// For the registration code of this folder.
void xlog_wake_writer();
// Waits until everything below target + 1 is durable; raises ERR_DISK_SPACE at level 7 when it cannot be.
void xlog_wait_durable(uint64_t target, int wait_type);
void xlog_queue_commit(TransCtl* ctl);

// What the writer asks of the parts of this folder above the log, filled statically at its
// top (txn/trans/txn_hooks.cpp), so no start order exists.
struct RedoUpOps {
    // commit_flight_work_here (recovery/checkpoint.h): the admission lets such work go on.
    bool (*flight_work_here)();
    // At an orderly close: the outcomes still owed to nodes that did not hear them, and
    // the parts prepared here that wait for their roots (trans/trans_proxy.h); either
    // keeps the stop from being recorded clean.
    size_t (*owed_count)();
    size_t (*in_doubt_count)();
};
extern const RedoUpOps* redo_up_ops;
