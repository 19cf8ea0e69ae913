// checkpoint.h: the checkpoint ring and the checkpoints that move the control file's
// CHKPT_XPOS. A checkpoint flushes the log, writes the store control records, flushes the
// log again, writes the buffers and only then saves the new position, so that recovery
// never starts after a change that is not in the data files (txn/recovery/DESIGN-recovery.md "Checkpoints").
#pragma once
#include <stdint.h>

#include <atomic>

constexpr int CHKPT_SLOTS = 720;  // 2 hours at one slot per 10 seconds

// The number the next checkpoint slot gets (raised by each slot taken). Dropped stores
// record it, and are freed only once a checkpoint consumed the slots up to their drop.
extern std::atomic<uint32_t> max_chk_no;
// The lowest slot number still filled (guarded by: chkpt_gath_lock).
extern std::atomic<uint32_t> min_chk_no;

// Makes the ring empty (both numbers 1) and sets up the locks, the maintainer's
// semaphore and the redo barrier's wake-up. Declared also in txn_init.h (the boot).
void init_checkpoint();
// Notes one slot: the put position, the millisecond clock + 50 and the minute. A full
// ring makes none and traces "CKPT".
void create_checkpoint();
// The delayed checkpoint: moves to the slots at least "checkpoint_delay" minutes old, or
// further when the log runs more than a file ahead.
void smoothly_checkpoint();
// forcibly_checkpoint(bool) is declared in txn_init.h.
// forcibly_checkpoint(true) for a caller that must know it was taken: raises ERR_IO_FAILED when
// a dirty buffer could not be written or a data file not synced (the position stays where
// it was) or a commit in flight held the position before the call's put position (C6),
// and ERR_DISK_SPACE at level 7 when the redo log has failed.
void local_checkpoint();
// The checkpoint of the whole system: on one node forcibly_checkpoint(true) (with
// answer_failure, local_checkpoint: the CHECKPOINT statement answers a failure); on a
// cluster every live node takes its own through chkpt_cluster_ops. Errors of level 3 and
// below (a node dying during the call: ERR_NODE_FAILED) end it without effect; higher ones pass.
void sys_checkpoint(bool answer_failure = false);
// The cluster's part of sys_checkpoint; the transport installs it. The default refuses
// (ERR_NO_SUPPORT): a process without the transport reaches no other node.
struct ChkptClusterOps {
    // Has every live node, this one included, take forcibly_checkpoint(true); returns
    // once all answered. A listed node no longer alive: ERR_NODE_FAILED and nothing is sent.
    void (*checkpoint_all)();
};
extern const ChkptClusterOps* chkpt_cluster_ops;
extern const ChkptClusterOps chkpt_cluster_ops_default;
// Thread body of kind 35 (init_checkpoint registers it beside the gatherer of kind 34).
void chkpt_maint_daem();
// Commits in flight (DESIGN-recovery.md "Checkpoints", C5). A commit's undo head is reset (redo item
// 89) only after its commit record is in the log, and that reset is not awaited: were a
// checkpoint to save a position past the commit record while the head block it writes
// still names the transaction, and the reset be lost in a crash, recovery would find the
// head without seeing the commit and undo a committed transaction. So a committing
// transaction registers the put position just before its commit record and leaves only
// once its head reset is logged and applied; no checkpoint saves a position past the
// smallest one registered. Enter and leave are taken through `CommitInFlight`.
uint64_t commit_flight_enter();
void commit_flight_leave(uint64_t pos);
// The lower of pos and the smallest registered start. A checkpoint reads the put
// position (or its slots, made from it earlier) before it calls this, so a commit that
// registers afterwards starts at or past the position.
uint64_t commit_flight_bound(uint64_t pos);
// Work of a flight done by this thread (CommitInFlight's own, a proxy thread's end of a
// committed proxy): the checkpoint that would make room in the redo log may be held at
// the flight's position until the work ends, so it does not wait at the redo log's
// admission (xlog_wait_barrier) but goes on into the room kept for work under way.
class FlightWork {
public:
    FlightWork();
    ~FlightWork();
    FlightWork(const FlightWork&) = delete;
    FlightWork& operator=(const FlightWork&) = delete;
};
// True while this thread does flight work.
bool commit_flight_work_here();
// Registers on construction, leaves on destruction (every path, errors included).
class CommitInFlight {
public:
    CommitInFlight() : pos_(commit_flight_enter()) {}
    ~CommitInFlight() { commit_flight_leave(pos_); }
    CommitInFlight(const CommitInFlight&) = delete;
    CommitInFlight& operator=(const CommitInFlight&) = delete;

private:
    uint64_t pos_;
    FlightWork work_;
};
// True when clock y is later than x (32-bit clocks that wrap: signed difference).
inline bool chkpt_clock_later(uint32_t y, uint32_t x) { return int32_t(y - x) > 0; }
