// trans_int.h: what the transaction files of this folder share: the table's locks and
// lists, and the steps that the operation table and the commit call directly.
#pragma once
#include <pthread.h>

#include <vector>

#include "txn/redo/redo_record.h"
#include "txn/trans.h"

extern int trans_para_num;  // "cata_parti_num" at start
// A bucket lock on a cache line of its own.
struct alignas(64) TransSpin {
    pthread_mutex_t m;
};
extern TransSpin trans_hash_lock[256];         // bucket b: [b mod trans_para_num]
extern XList trans_hash_tab[TRANS_HASH_SIZE];  // by trans_id mod 4096
extern XList active_trans_list;                // newest first (guarded by: trans_act_lock)
extern XList free_trans_list;                  // oldest free first (guarded by: trans_pool_spin)
extern int free_ctl_num;
extern pthread_mutex_t trans_pool_spin, stub_pool_spin, trans_maint_lock;

// The transaction lock (class 8, X, without limit) and XTransBegin.
void take_trans_lock(TransCtl* c);
// Makes c active again under an id of an earlier life of this node (a part kept in doubt
// across a start): in the table, the active list (by id) and the bitmap, begun and not
// deferred, so that readers keep to the before images of its rows and writers wait for
// its transaction lock, which the caller takes. No id is given and nothing is logged.
void revive_trans_ctl(TransCtl* c, uint64_t id);
void inactive_trans_ctl(TransCtl* c);
void reset_trans_ctl_body(TransCtl* c);
void free_trans_locks_body(TransCtl* c);
// The thread's current transaction; raises the internal error when it has none.
TransCtl* curr_trans();
// Stops the work of the local root transaction trans_id on every live participant (the
// threads there working for its proxies, kill_xtrans_thds) and runs the replica-sync
// barrier over them, so that what those threads wrote is in every copy; clears its
// remote_cut mark first. Participants that cannot be reached are skipped.
void trans_stop_part_work(uint64_t trans_id);
// The command's on-error and on-end work of c (do_all_on_cmd_err on the current one).
void do_all_on_cmd_err_of(TransCtl* c);
// Commit steps 6 and 10 together: applies the row counts and writes their XRowNum items
// and the commit record as one redo group (only the record when no store changed;
// nothing when the transaction never wrote); with strict, returns once it is on disk.
// False when the record was put but the log failed before it was on disk (strict only):
// the commit may or may not survive a restart. Raises when the record was not put, or
// when the wait for its write ends otherwise (the log closing): record_last, when given,
// is set to the record's last log byte as soon as the record is put, so a caller can tell
// the two apart.
bool commit_row_counts(TransCtl* c, bool strict, uint64_t* record_last = nullptr);
// Reports to the analysis registry the stores whose applied counts changed many rows,
// once c has left the active list and freed its locks (from the reset of its block): a
// report begun earlier would see the commit still running, and its short transaction
// would keep the rows this commit deleted from the purge while it ran.
void report_row_notes(TransCtl* c);
// A prepared part's inserts and deletes per store as its commit would apply them (the
// caller holds c's op lock), for its prepare mark.
std::vector<PreparedCount> trans_prepared_counts_locked(TransCtl* c);
// Gives c back the counts its mark carried (a part kept in doubt across a start), so that
// its commit or rollback applies them as the part's would have; a store gone is left out.
void trans_restore_row_counts(TransCtl* c, const std::vector<PreparedCount>& counts);
// Commits a part that the start-up roll-back settled as committed by its root's answer (t:
// its root node, root id and id here): one redo group of the XRowNum items of the counts
// its mark carried, set on the stores that still exist, and its decided XTransCommit, as
// the part's own commit would have written. Returns the position after the group (0
// with "data_persistence" 2); raises when the log refuses it, nothing applied.
uint64_t commit_settled_part(uint16_t node, uint64_t gtrans_id, uint64_t trans_id,
                             const std::vector<PreparedCount>& counts);
// Queues the delayed index deletes a part kept in doubt across a start had logged (the
// entries, n bytes) as its commit work at level 0, and keeps them as the part's
// prepared_idx_deletes: its commit logs and runs them, its rollback drops them.
void trans_queue_kept_idx_deletes(TransCtl* c, const uint8_t* entries, size_t n);
// The rollback operations of trans_ops (trans_rollback.cpp).
void rb_abort_trans(TransCtl* ctl);
void rb_rollback_to(const char* name);
void rb_create_savepoint(const char* name);
void rb_rollback_cmd(int cmd_num);
// Makes the transaction's own memory the thread's current context for the scope (for
// containers that grow from curr_mem()).
struct TransMemScope {
    Thd* t;
    MemCtx* saved;
    explicit TransMemScope(TransCtl* c);
    ~TransMemScope();
    TransMemScope(const TransMemScope&) = delete;
    TransMemScope& operator=(const TransMemScope&) = delete;
};
// Change capture at commit and rollback (trans_modi.cpp). The controls go out only when
// c has stubs; the wait returns true when a kill (101) ended it.
void trans_modi_ctls(TransCtl* c, int code, int value);
bool trans_wait_modi_answers(TransCtl* c);
// Gives c's stubs back to the pool.
void trans_release_modi_stubs(TransCtl* c);
// The process-wide pool of stubs (participants and gather nodes share the record): a
// zeroed stub from the pool or from g_mem; giving back one or a whole list.
ModiStub* take_trans_stub();
void give_trans_stubs_one(ModiStub* s);
void give_trans_stubs(XList* list);
// The proxy table's locks (trans_proxy.cpp): sized at start from "cata_parti_num"; lock 0
// also guards the proxy threads' line counter.
void init_proxy_table();
pthread_mutex_t* proxy_first_lock();
// A prepare's mark is on disk: the proxy counts as prepared only while it is still the
// proxy of that key in the table (under its bucket lock, which an abort takes too).
// False: an abort took it out meanwhile, and the part must not be answered as prepared.
bool mark_proxy_prepared(TransCtl* proxy, uint16_t root_nid, uint64_t root_trans_id, uint64_t flight);
// Whether an abort ended the proxy of that key lately (a prepare that finds no proxy
// then refuses: the part it had is rolled back).
bool proxy_trans_aborted(uint16_t root_nid, uint64_t root_trans_id);
// Puts a proxy taken out for its commit back into the table: a prepared part whose
// commit failed stays in doubt until its root tells it again.
void return_proxy_trans(TransCtl* proxy);
// The bucket lock and bucket of trans_hash_tab that hold trans_id.
inline pthread_mutex_t* trans_bucket_lock(uint64_t trans_id) {
    return &trans_hash_lock[(trans_id % TRANS_HASH_SIZE) % uint64_t(trans_para_num)].m;
}
// The active transaction of that id with its op lock taken (the caller unlocks), or null.
// Blocks are pooled and never freed, so locking before the re-check is safe.
TransCtl* lock_active_trans(uint64_t trans_id);
// Wakes a thread that waits for answers or acknowledgements (wait states 14, 24, 25).
void wake_trans_waiter(Thd* thd);
