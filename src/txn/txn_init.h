// txn_init.h: the transaction, lock, redo, undo and checkpoint services the boot and
// shutdown sequences and the event centre call (the per-request operations are in
// trans.h). Design: txn/README.md.
#pragma once
#include <stdint.h>

struct TransCtl;

// --- managers (boot)
void init_spins();  // the shared lock pools; first after the CPU table
void init_redo_mgr();
void init_rand_mgr();
void init_lock_mgr(int buckets);  // "lock_hash_size"
void init_glock_mgr(int buckets);
void init_global_dead_lock_checker(int buckets);
void init_trans_mgr(int slots);                // 8192
void init_trans_proxy(int slots, int n_thds);  // starts "rtran_thd_num" proxy threads
void init_checkpoint();

// --- the redo log and recovery (boot phase 4)
void open_redo_log(uint64_t position);  // starts the redo writer (and the archiver)
void create_redo_log();                 // the two redo files of a new instance
// Returns once the log is durable up to position (0: everything put so far); raises
// ERR_DISK_SPACE at level 7 when it cannot be (the redo log failed).
void flush_redo_log(uint64_t position);
// Replays the redo log from the checkpoint position; stops before the first transaction
// begin at or after time_limit (local DATETIME microseconds, when above 0) or with an id
// above tid_limit (when not 0). Start-up passes (0, 0).
void xlog_rollforward(int64_t time_limit, uint64_t tid_limit);
void xlog_rollback();                     // undo what the roll-forward left unfinished
void clean_repair();                      // frees the recovery tables
void clean_trans(TransCtl* trans);        // ends a transaction without commit work
void set_redo_size(int megabytes);        // "def_redo_file_size"; takes a checkpoint
// Builds the undo tables afresh; the logs of the parts the roll-back kept in doubt
// (recovery.h, InDoubtPart) stay in use.
void init_undo_spaces();
// After init_undo_spaces: each part kept in doubt becomes a prepared proxy again (its id,
// transaction lock, undo log and mark's flight), which its root's outcome ends as it ends
// a live part in doubt.
void revive_in_doubt_parts();
void start_undo_maint();
void sync_all_glocks(int mirror);

// Takes a checkpoint now: true at the current redo position (boot, shutdown, after writes
// without redo; it first waits for the commits in flight that began before the call, at
// most 30 s), false at the newest due slot (redo log wrapped, event kind 5).
void forcibly_checkpoint(bool now);
// Kills a transaction at its root node; errors ignored (event kind 6).
void kill_old_trans(int64_t trans_id);
// Stops the redo writer and archiver, closes the redo files, records a clean stop. From
// its start on, every put is refused (3146): a change made later would have no redo. With
// write_all_blocks (the orderly stop), every dirty block is written once the writer has
// written the last put; the stop is recorded clean only when it returned true, since a
// clean stop replays nothing at the next start.
void close_redo_log(bool (*write_all_blocks)() = nullptr);
