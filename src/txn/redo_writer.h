// redo_writer.h: the redo log's life (create, open, close, resize, reposition), the
// writer thread and flushing. A position counts as written only after its bytes were
// fully written and synced; after a failed write or sync the log accepts nothing more
// and every flush raises 7/47 (txn README "Redo writer").
#pragma once
#include <stdint.h>

#include <atomic>

struct TransCtl;

// init_redo_mgr, create_redo_log, open_redo_log, close_redo_log, set_redo_size and
// flush_redo_log are declared in txn/txn_init.h (the boot calls them).

// Moves put and write position to pos (end of recovery, restore).
void set_curr_xpos(uint64_t pos);
// The writer thread's body (kind 7).
void xlog_wrt_daem();
// Current put and write positions.
uint64_t xlog_put_pos();
uint64_t xlog_wrt_pos();
// The redo barrier: up while the log runs more than 4/3 of a file ahead of the last
// checkpoint; page-changing operations wait while it is up (xlog_wait_barrier), before
// they latch anything, so that the checkpoint's buffer writes find no block latched by a
// put waiting for room. The writer and a put that finds no room both raise it, so it is
// atomic.
extern std::atomic<bool> xlog_barriar;
// Sleeps in 10 ms steps while the barrier is up and the thread's kill flag is clear.
void xlog_wait_barrier();
// The last checkpoint position the log may not lap: the start of the log until a
// checkpoint moves it. The checkpoint sets it after saving CHKPT_XPOS.
void xlog_set_chkpt_pos(uint64_t pos);
uint64_t xlog_chkpt_pos();
// Called when the barrier goes up (the checkpoint maintainer's wake-up; null: none).
extern void (*xlog_on_barrier)();
// True once a write or sync of the redo log failed (the fatal state).
bool xlog_failed();
// Puts the log in the same failed state for a failure outside it that makes writes
// untrustworthy (a data file's sync): raises nothing; traced "REDO_ERR" once.
void xlog_fail_for_good(const char* what, int err);

// True while a put waits for room in the log (redo I4). Such a thread may hold a store's
// stripe mutex and the registration lock until a checkpoint moves: the checkpoint's own
// steps must then not wait for those locks (storage's flush_store_ctls).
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
// Waits until everything below target + 1 is durable; raises 7/47 when it cannot be.
void xlog_wait_durable(uint64_t target, int wait_type);
void xlog_queue_commit(TransCtl* ctl);
