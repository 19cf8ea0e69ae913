// trans.h: the transaction control block (TransCtl), the node's transaction table, and
// the operations the request handler, the task workers and the boot sequence call.
// Every transaction operation of trans_ops goes through one table, so tests can record
// the calls. Design and invariants: txn/trans/DESIGN-transactions.md ("Transactions").
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "core/base/memctx.h"
#include "core/xlist.h"
#include "core/containers/xvector.h"
#include "txn/redo_codes.h"

struct Thd;
struct TransCtl;
struct TransFactOps;
struct LockOwner;
struct StoreRowCount;
struct DeferredCall;
struct Store;
struct SRow;
struct TransSnap;

// The transaction's undo log (txn/undo/undo.h). Its first word is non-zero while the log
// holds undo space.
struct UndoLog {
    int32_t head;        // undo head; 0 none; negative: reset, set again before the next write
    int32_t cur_unit;    // newest unit, whose block receives items
    int32_t prev_unit;   // the unit before it, 0 when none
    uint16_t used;       // used bytes of the current block's entry area
    uint16_t cur_space;  // undo tablespace of the current block
    int32_t cur_blk;     // its block number
    int32_t spare[3];
};

// A list link that knows its block (TransCtl is not standard-layout: offsetof cannot
// lead back from a link).
struct TransLink : XListLink {
    TransCtl* ctl;
};

// The control block of a session's transaction, of an autonomous transaction inside
// it, or of a proxy. A block is free (pooled), reset (bound, no id), or active (has an
// id, stands in the table and the bitmap). Every list but thds, owned_locks and the stub
// lists lives in mem and is emptied when mem is reset.
struct TransCtl {
    union {
        uint32_t serial;    // block serial, given once; low byte = its trans_op_lock slot,
        uint8_t lock_slot;  // low 2 bits = its tran_mem pool (little-endian: first byte)
    };
    UndoLog undo_log;
    // owned_locks by resource id once the list is long (lock_table.cpp): 2^owner_index_bits
    // chains through LockOwner::trans_next, from g_mem, kept when the block is reused
    // unless large. owned_n counts owned_locks. Guarded by: the op lock.
    LockOwner** owner_index;
    uint32_t owner_index_bits;
    uint32_t owned_n;
    // --- from here on zeroed when the block is reused
    int32_t iso_level;       // 0 read only, 1 read committed, 2 repeatable read, 3 serializable
    // The snapshot the reads of level 1 follow: the running statement's or cursor's
    // (TransSnapUse), null between statements (what has committed by now). Set by the
    // thread that runs the statement; the statement's ejectors on this node read it
    // (__atomic builtins, release/acquire).
    const TransSnap* stmt_snap;
    LinkMem mem;             // own memory: savepoints, deferred work, row counts, a large snapshot
    TransLink act_link;      // active list (or the pool list while free)
    TransLink proxy_link;    // proxy bucket and commit queues
    TransLink hash_link;     // bucket of trans_hash_tab
    Thd* thds;               // threads bound to it (guarded by: trans_op_lock[lock_slot])
    uint64_t start_xpos;     // redo put position when the id was taken
    uint64_t last_undo_pos;  // newest undo record; all ones when none
    uint64_t snap_base;      // first id covered by the snapshot (multiple of 8)
    uint64_t snap_top;       // own id at the start; later ids began after it
    union {
        uint64_t trans_id;  // id on this node; 0 in a reset block
        int64_t id;
    };
    uint64_t root_trans_id;  // id on the origin node (= trans_id for a local one)
    uint16_t root_nid;       // origin node
    union {
        uint32_t cmd_id;  // number of the current command, raised by the callers
        int cmd_num;
    };
    uint8_t snap_inline[128];  // room for a snapshot of up to 128 bytes
    uint8_t* snap_bits;        // snap_inline, a block of mem, or null
    uint32_t snap_len;         // bytes of snap_bits
    uint64_t* snap_ids;        // a snapshot wider than the bitmap: the ids active at the
    uint32_t snap_id_num;      // start, sorted, in mem (snap_bits then null)
    int64_t start_time;        // sys_time (seconds) at the start
    int64_t cmd_time;          // sys_time at the start of the current command
    union {
        uint8_t defer_begin;     // lock and XTransBegin deferred to the first write
        uint8_t deferred_begin;  // (1 in a reset block)
    };
    uint8_t read_only_cmd;      // the current command only reads
    uint8_t read_only;          // began at isolation level 0
    uint8_t implicit;           // begun by a command, not by BEGIN
    uint8_t active;             // has an id and stands in the table
    uint8_t in_cmd;             // a command is running
    volatile uint8_t killed;    // set by a kill of the transaction
    uint8_t dead_proxy_mark;    // a participant node died
    // A kill or cancel ended a wait of its for another node's answer: the request it sent
    // may still be working there. The root's next rollback stops that work on every
    // participant (and lets the copies apply what it wrote) before it tells them to undo,
    // so that none of it lands after their undo. Guarded by the op lock.
    uint8_t remote_cut;
    // The transaction whose running request a session kill has told (flag 101): later
    // rounds of that kill, which repeat while the session is busy, only wake its threads
    // still asleep on the unseen flag, so that they never cut the rollback its error
    // path runs, nor abort it beside that path. Guarded by the op lock.
    uint64_t kill_told;
    // An end that tells the participants (a commit, or a rollback until its answers are
    // in) has taken their list: a node listed from now on would not hear of it, so none
    // is (try_create_rtrans_stub). Guarded by the op lock; a commit's stays until reset.
    uint8_t ending;
    uint8_t commit_flags;     // flags of its XTransCommit (XCOMMIT_DECIDED)
    // A root's commit asks its participants to put their parts on disk first (code 12):
    // while preparing, answers count as prepared only with first argument 1, and one
    // that is not (a refusal, a death counted as an answer) refuses the commit.
    // Guarded by the op lock.
    uint8_t preparing;
    uint8_t prepare_refused;
    int32_t prepare_acks;
    uint8_t prepared;         // a proxy: its XTransPrepare is on disk
    // The commit flight a prepared proxy holds from its mark to its end, so that no
    // checkpoint passes the mark while its outcome is open (recovery reads the mark).
    uint64_t prepare_flight_pos;
    // Ending after a rollback of the whole transaction (abort_trans): its participants
    // have rolled back already, so the commit that ends it asks none to prepare and
    // cannot fail on one that is down.
    uint8_t aborting;
    uint16_t wait_err;          // result left for a woken reply waiter: 0, 1 or 1125
    // The answers awaited since the last control sent include one counted for a node this
    // node cannot reach while cut off (trans_on_node_silent): that node never said it did
    // what it was told. Guarded by the op lock.
    uint8_t unheard;
    int32_t modify_count;       // rows changed so far
    int32_t sp_level;           // savepoint level, 0 when none
    XVector<char*> sp_names;    // savepoint name by level (1 up), in mem
    XList owned_locks;          // LockOwner.trans_link (guarded by: the op lock)
    StoreRowCount* row_counts;  // changed stores (guarded by: the op lock)
    // The commit's applied counts, whose large changes are reported to the analysis
    // registry once the transaction has ended (report_row_notes); in mem.
    StoreRowCount* row_notes;
    DeferredCall* on_commit_list;
    DeferredCall* on_abort_list;
    DeferredCall* cmd_ok_list;
    DeferredCall* cmd_err_list;
    DeferredCall* cmd_end_list;
    DeferredCall* idx_delay_list;
    // The delayed index deletes of ended commands, for do_all_idx_delay.
    DeferredCall* idx_commit_list;
    XList proxy_stubs;  // participant nodes (guarded by: the op lock)
    XList modi_stubs;   // modify-log servers
    TransCtl* outer;    // the transaction this autonomous one was started from
    TransCtl* inner;    // the autonomous transaction on top of this one
    int32_t proxy_sent, sync_expect, modi_sent;
    int32_t proxy_replies, sync_replies, modi_replies;
    // Answers the participants sent themselves since the last send (the others were
    // counted by a death, a failed send or the cleanup): a decided commit that is short
    // of one per participant owes its outcome (trans_owe_outcome). Guarded by the op lock.
    int32_t proxy_acks;
    Thd* sync_waiter;
    Thd* proxy_waiter;
    Thd* modi_waiter;
    // A gather node refused this transaction's changes (trans_modi_refused): the error,
    // valid while modi_refused_id is trans_id (guarded by: the op lock).
    uint64_t modi_refused_id;
    int32_t modi_refused_err;
    uint8_t delay_stop;     // delayed index deletes of the commit stop
    int32_t delay_del_num;  // delayed index deletes done at the commit so far
    // A strictly committed proxy whose record waits for the disk: the commit in flight
    // it registered (checkpoint.h) and whether its delayed index deletes were logged.
    uint64_t flight_pos;
    uint8_t in_flight;
    uint8_t idx_logged;
    // A prepared part's delayed index deletes in their logged form, a block of mem (u32 n,
    // then n bytes of entries): its prepare logged them, and each copy of its mark logs
    // them again, so that a part kept in doubt across a start still runs them when it
    // commits (IdxDelayLogOps). Null when it queued none. Guarded by: the op lock.
    uint8_t* prepared_idx_deletes;
    // A proxy: the global locks its root held in a writing mode (X, IX, SIX), with bit 59,
    // as the root listed them before its prepare (code 13), in mem. The root's node holds
    // them for the part; a prepared part takes each in IX in its own name when that node
    // dies, and after a start that kept it, so that DDL of another node on the part's
    // tables waits for its outcome. Its mark carries them. Guarded by: the op lock.
    uint64_t* root_glocks;
    uint32_t root_glock_n;
    uint32_t root_glock_cap;
    // The thread of a cleanup round (or of the boot) that asks, in this prepared part's
    // name, for one of those locks, while it asks: a grant after the part's end would go
    // to no live transaction, so the end stops that wait and waits for this to clear
    // before it frees the part's locks. Set under the bucket and op locks with the check
    // that the part is still in the proxy table; read and cleared atomically.
    Thd* root_glock_asker;
};

constexpr int TRANS_OP_LOCKS = 256;
// Each mutex on a cache line of its own: blocks made one after another take neighbouring
// slots, and their threads would otherwise contend for one line.
struct alignas(64) TransOpLock {
    pthread_mutex_t m;
};
extern TransOpLock trans_op_lock[TRANS_OP_LOCKS];
inline pthread_mutex_t* trans_op_mutex(const TransCtl* t) { return &trans_op_lock[t->lock_slot].m; }

// --- the node's transaction table (set up by init_trans_mgr, txn_init.h)
constexpr int TRANS_HASH_SIZE = 4096;
constexpr uint32_t ACT_MASK_BYTES = 1048576;        // one bit per id; ids 8,388,608 apart share one
constexpr uint64_t TRANS_WRAP_DISTANCE = 0x100000;  // older than this may hold a bit again
constexpr uint64_t TRANS_LOCK_CLASS = 0x8000000000000000ull;
extern pthread_mutex_t trans_act_lock;  // the bitmap, the active list, min_act_trans_id
extern uint64_t min_act_trans_id;       // oldest active id; 0 before the first transaction
// Transactions with ids below this ended before every active transaction began, so no
// reader can still need a row version they replaced or deleted: the snapshot base of the
// oldest active transaction (its begin saw nothing older running), or the next id to
// give when none is active.
uint64_t oldest_snapshot_base();
// Whether a transaction of this node's own (not a proxy of another node's root) with an id
// below begun_below is active and began while tid may have been running (its snapshot
// base is at or below tid), so that its snapshots may still read what tid deleted as live.
// One waiting for its copies' acknowledgements (its commit or rollback) is left out: it
// reads nothing more, and those acknowledgements may queue behind the asker. A copy of a
// store asks this before it removes rows its major copy purged (heap_sync.cpp).
bool local_trans_may_see_running(uint64_t tid, uint64_t begun_below);
extern std::atomic<int> act_trans_num;  // informational, counted outside the lock
extern std::atomic<uint8_t> enable_trans;  // 0: no new transaction begins
// One bit per active id (low 23 bits). Read and written only through __atomic builtins:
// writers set and clear bits with release, readers load bytes with acquire (README T1).
extern uint8_t act_trans_masks[ACT_MASK_BYTES];

// A block from the pool (oldest free first) or a new one, reset, iso_level 0 (the caller
// sets it and binds the block). Raises ERR_MEM_ALLOC at level 9 when memory is exhausted.
TransCtl* alloc_trans_ctl();
// Gives the calling thread, when it has none, a read-committed block of its own for its
// life, and binds it when the thread works for no transaction: what a daemon or a task
// worker takes its locks in.
void bind_worker_trans();
// Gives an ended block back to the pool (the thread is bound back to its own block
// first when this one is current).
void release_trans_ctl(TransCtl* ctl);
// Gives ctl a new id, a snapshot (levels other than 1) and a place in the table; unless
// defer, takes the transaction lock and writes XTransBegin.
void init_trans(TransCtl* ctl, bool defer);
// The active transaction with this id on this node, or null (it may end at once).
TransCtl* get_trans_ctl(uint64_t trans_id);
// Origin node of an active transaction (0: none, nothing stored); replaces trans_id by
// the root id when the origin is another node.
uint16_t get_org_trans_info(uint64_t& trans_id, int& sp_level, uint32_t& cmd_id, int& iso_level);
// start_xpos of the oldest active transaction, its start_time through the argument; -1
// with the argument untouched when none is active.
long get_trans_min_xpos(long& start_time);
void enable_new_trans(bool on);
// Reference counts of cluster-wide locks a session keeps across statements.
void inc_lock_ref(uint64_t res_id);
void dec_lock_ref(uint64_t res_id);
// True when reader sees the row versions written by transaction writer: its own, those
// ended before its snapshot (levels 0, 2, 3), or at level 1 those ended before the
// statement snapshot in force (stmt_snap), else those ended by now.
bool trans_is_visible(const TransCtl* reader, uint64_t writer);
// The same rule for what a change counts as there (a key check, a deleted key's
// reuse): at READ COMMITTED what has committed by now, whatever statement snapshot is in
// force, so that a writer never works on an older state than the latest commit.
bool trans_write_visible(const TransCtl* reader, uint64_t writer);

// --- statement snapshots (READ COMMITTED)
// Each statement at READ COMMITTED reads from one snapshot taken at its start: within
// the statement the data stays consistent, the next statement sees later commits. The
// record lives with its user (the statement's frame, a cursor); zeroed memory is an
// untaken one. Ids below base ended before it was taken, ids from top on began after it;
// in between the active ones are listed (ids, ascending) or, when they do not fit
// inline and the span is short, marked in a copy of the active bitmap (bits).
struct TransSnap {
    uint64_t base;     // ids below ended before the snapshot
    uint64_t top;      // the next id to give then; it and later ones are not seen
    uint64_t* ids;     // the list form: inline_ids or a block of mem; null in the bit form
    uint32_t id_num;   // entries of ids
    uint32_t bit_len;  // the bit form: bytes of bits (base is then a multiple of 8); else 0
    MemCtx* mem;       // where a list that did not fit inline came from, else null
    uint8_t taken;     // 1 once filled
    int32_t hold;      // 1 + its entry of the undo hold table; -1 counted as overflow; 0 none
    union {
        uint64_t inline_ids[16];
        uint8_t bits[128];
    };
};
// Fills snap with the transactions active now: over a short span as a copy of the bitmap
// read without trans_act_lock (checked against the table's change count), else under it
// once (a list longer than the inline room is allocated in mem). A snap taken
// before is released first. Raises ERR_MEM_ALLOC at level 9 when memory is exhausted.
void take_trans_snap(TransSnap* snap, MemCtx* mem);
// Frees what take_trans_snap allocated; snap is untaken afterwards.
void release_trans_snap(TransSnap* snap);
// The undo that ended transactions leave is kept while a live snapshot may need it: a
// snapshot holds every release queued after it was taken (release sequence above what
// undo_release_seq() said then). The highest release sequence no live snapshot holds;
// the delayed release frees entries only up to it.
uint64_t trans_snap_horizon();
// True when snap sees the writes of transaction writer (ended before it was taken).
bool trans_snap_sees(const TransSnap* snap, uint64_t writer);
// The snapshot trans's level-1 reads follow now (null: none), and its replacement with
// no scope: the caller puts the one before back (a cursor's open inside its run bracket).
const TransSnap* trans_snap_in_force(const TransCtl* trans);
void trans_set_snap(TransCtl* trans, const TransSnap* snap);
// While it lives, the level-1 reads of trans follow snap (null: what has committed by
// now, as between statements); the one in force before is put back at its end. Scopes
// nest (a statement run by a function of another statement, a cursor fetched inside a
// statement). A null trans does nothing.
class TransSnapUse {
public:
    TransSnapUse(TransCtl* trans, const TransSnap* snap);
    ~TransSnapUse();
    TransSnapUse(const TransSnapUse&) = delete;
    TransSnapUse& operator=(const TransSnapUse&) = delete;

private:
    TransCtl* trans_;
    const TransSnap* prev_;
};
// The snapshot of one statement of the thread's current transaction: taken at its start
// when the transaction is at READ COMMITTED (once per statement, nothing per row) and in
// force until the scope ends; any other level reads by its transaction's snapshot.
class StmtSnapshot {
public:
    StmtSnapshot();
    ~StmtSnapshot();
    StmtSnapshot(const StmtSnapshot&) = delete;
    StmtSnapshot& operator=(const StmtSnapshot&) = delete;

private:
    TransSnap snap_;
    TransCtl* trans_;
    const TransSnap* prev_;
};

// One row per active transaction for SYS_TRANS, oldest first; administrators only.
constexpr int SYS_TRANS_ID = 128;
void sys_trans_rows_maker(MemCtx* mem, XVector<SRow*>& rows);

// --- begin, commands and commit (on the thread's current transaction)
// Writes XTransBegin of ctl; returns its log position.
uint64_t redo_reg_begin_trans(TransCtl* ctl);
// Waits until every replica-sync message was acknowledged: 0, or an error number.
uint16_t wait_sync_finish(TransCtl* ctl);
// The commit of a proxy: true when it has ended, false when its record is queued.
bool commit_proxy_trans(TransCtl* ctl, bool strict);
// Binds the calling thread to the transaction a reading request names, never making
// one: the local transaction when root_nid is this node, else this node's proxy of it.
// False when there is none; the thread then stays in its transaction.
bool try_touch_proxy_trans(uint16_t root_nid, uint64_t root_trans_id, int sp_level, uint32_t cmd_id, int iso_level,
                           bool defer_begin, bool read_only_cmd);

// --- rollback and savepoints (trans_rollback.cpp); the per-request forms are in trans_ops
// Undoes all work of ctl (null: the current transaction); it stays active until
// commit_trans. Does nothing for a transaction that never wrote.
void rollback_trans(TransCtl* ctl);
// Rolls the current transaction back to savepoint level (below 1: to its start).
void rollback_trans_to(int level);
// Writes the UndoSavepoint marker of ctl's current level into the current
// transaction's undo log; its position.
uint64_t undo_reg_savepoint(TransCtl* ctl);

// --- deferred work. A call runs newest first; command callbacks run unprotected.
typedef void (*DeferFn)(void* data, bool ok);
struct DeferredCall {
    DeferredCall* next;
    DeferFn fn;
    void* data;
    int32_t level;  // savepoint level of an ended command's delayed index delete; on the
                    // abort list, 1 + the level of an entry a savepoint rollback runs
};
void on_cmd_ok(DeferFn fn, void* data);
void on_cmd_err(DeferFn fn, void* data);
void on_cmd_end(DeferFn fn, void* data);
void on_cmd_idx_delay(DeferFn fn, void* data);
void on_trans_commit(DeferFn fn, void* data);
void on_trans_abort(DeferFn fn, void* data);
// The same, and run also by a rollback to a savepoint at or below the level current now
// (that rollback takes back the work the call was queued for); it then leaves the list.
void on_trans_abort_sp(DeferFn fn, void* data);
void do_all_on_cmd_ok(TransCtl* ctl);
void do_all_on_commit(TransCtl* ctl);
// The delayed index deletes of the commands that ended well, run by a commit only after
// its commit record: an entry is never gone while its row's delete can still be undone
// (a crash before the record); recovery finishes those a crash after it cut off, from
// what the commit logged (IdxDelayLogOps below). Errors never fail the commit.
void do_all_idx_delay(TransCtl* ctl);
// Drops the delayed index deletes queued at savepoint level `level` or above (a rollback
// to that level undoes their rows' deletes).
void drop_idx_delay(TransCtl* ctl, int level);
// What a commit tells the redo log of its delayed index deletes, so that recovery can
// finish those a crash cut off after the commit record (README T5). The access method
// that queues the deletes installs its own (storage, with its redo appliers); the
// default logs nothing.
struct IdxDelayLogOps {
    // Logs the pending deletes of list, after the commit's in-flight mark and before its
    // commit record. True when anything was logged. Raises when the log fails (the
    // commit then fails before its record).
    bool (*log_pending)(TransCtl* ctl, DeferredCall* list);
    // Logs that the deletes of transaction trans_id ran (after do_all_idx_delay).
    void (*log_done)(uint64_t trans_id);
    // The deletes queued on ctl in their logged form, as a block of ctl's memory (u32 n,
    // then n bytes of entries) for its prepare; null when none. Runs on ctl's thread.
    uint8_t* (*entries_of)(TransCtl* ctl);
    // Logs the entries of such a block as the deletes a prepared part trans_id keeps: a
    // start that keeps the part in doubt takes them back (recovery_commit_work), and they
    // are never carried out from the log alone (the commit logs them again). Raises when
    // the log fails.
    void (*log_kept)(uint64_t trans_id, const uint8_t* block);
    // Commit work (data: such a block) that carries out its entries: a part kept in doubt
    // across a start queues its deletes so (trans_queue_kept_idx_deletes), and log_pending
    // logs them with the rest.
    DeferFn run_kept;
    // Logs the entries of such a block as the pending deletes of trans_id's commit, as
    // log_pending does: the start-up roll-back, committing a part by its root's answer,
    // logs them before its commit record, so that a crash after the record has the next
    // start finish them. Raises when the log fails.
    void (*log_settled)(uint64_t trans_id, const uint8_t* block);
    // Runs what it can of the delayed deletes of list together, before they run one by one
    // (do_all_idx_delay): many entries of one let cost one lock and, per leaf, one descent.
    // The fn of each entry carried out is cleared; the others, and every entry whose delete
    // fails, are left for the one-by-one run, which traces a failure as before. Never
    // raises. Null: none.
    void (*run_together)(TransCtl* ctl, DeferredCall* list);
};
extern const IdxDelayLogOps idx_delay_log_none;
extern const IdxDelayLogOps* idx_delay_log_ops;
// What a commit (after its row counts and record) and a rollback (after its undo) ask of the
// session the thread serves: its temporary tables made ON COMMIT DELETE ROWS are
// emptied. The DDL statements, which own the truncation, install their own; the
// default has no table to empty. Never raises.
struct TransTempTableOps {
    void (*empty_on_commit_tables)(TransCtl* ctl);
};
extern const TransTempTableOps* trans_temp_ops;
// Called by a delayed index delete of a non-unique index after it deleted: counts it
// and sets delay_stop past "idx_delay_del_limit". True when the remaining deletes are
// to be skipped.
bool trans_count_delay_del(TransCtl* ctl);
void begin_autonomous_trans();
bool pop_autonomous_trans();

// --- row counts of changed stores
struct StoreRowCount {
    StoreRowCount* next;
    Store* store;
    XVector<int32_t> level_ins;  // rows inserted per savepoint level
    XVector<int32_t> level_del;
    int32_t cmd_ins;  // by the current command, not yet banked
    int32_t cmd_del;
    // Where the first heap row of every command that inserted here went, oldest first
    // (commands and places both rise): the first eight inline, the rest in ins_more (the
    // transaction's memory). One entry per command, never per row; none is dropped, since
    // a statement of any depth below may ask for the first command after its own start.
    struct CmdInsMark {
        uint32_t cmd;
        int16_t blk, slot;
    } ins_marks[8];
    int32_t ins_mark_num;             // entries in ins_marks and ins_more together
    XVector<CmdInsMark> ins_more;     // entries 8 and on
    // Set as the commit applies a change of ANA_NOTE_CHANGES rows or more: what it
    // reports of the store (by its global number: the store may go once the locks do).
    uint32_t note_gsto;
    uint64_t note_changes;
    int64_t note_net;
};
// Counted by the heap operations (and their replay on copies) in the current transaction.
void trans_count_insert(Store* store);
void trans_count_delete(Store* store);
// A row of an earlier command that moved into store (an index-organised let split): its
// insert or delete counted there at the current savepoint level, where the rollback of the
// current command leaves it.
void trans_count_banked(Store* store, bool insert);
// Heap inserts only append, so the place of a command's first row in a store divides the
// rows the transaction wrote there before that command from the ones it wrote since.
// trans_count_insert_at counts a heap row as trans_count_insert does and records its
// place when it is the current command's first in the store (every such command's place
// is kept until the transaction ends); trans_cmd_insert_start gives the
// place of the first command numbered from_cmd or later: the transaction's rows at or
// after it were written since from_cmd began (commands started inside it included), which
// a statement that began then must not read back.
void trans_count_insert_at(Store* store, int blk, int slot);
bool trans_cmd_insert_start(Store* store, uint32_t from_cmd, int16_t& blk, int16_t& slot);
void bank_row_counts(TransCtl* ctl);                       // a command's counts into sp_level
void settle_cmd_row_counts(TransCtl* ctl);                 // a rolled-back command
void discard_row_counts(TransCtl* ctl, int from, int to);  // rollback to a savepoint
void settle_trans_row_counts(TransCtl* ctl);               // a rolled-back transaction
void apply_row_counts(TransCtl* ctl);                      // commit: counters, records, XRowNum
// The row count of a store as the current transaction sees it.
int64_t trans_store_rownum(Store* store);
// Redo item 77 (XRowNum): replay sets ROW_NUM (returns 1); undo subtracts the net change.
constexpr int XROW_NUM_SIZE = 40;
int redo_set_row_num(const void* item);
void undo_set_row_num(const void* item);

// --- change capture: the gather nodes that received changes of a transaction
// One stub per gather node in TransCtl::modi_stubs (guarded by: the op lock). Stubs are
// pooled process-wide; a commit or rollback gives them back.
constexpr uint16_t MODI_STUB_NONE = 0, MODI_STUB_AWAITED = 1, MODI_STUB_ANSWERED = 2;
struct ModiStub {
    XListLink link;  // in modi_stubs, or the free list
    uint16_t node;   // gather node id
    uint16_t state;  // MODI_STUB_*
};
// Adds a stub for node unless ctl has one (under ctl's op lock).
void trans_add_modi_stub(TransCtl* ctl, uint16_t node);
// A gather node's commit answer (remote-transaction control kind 11): the stub of node
// in the active transaction trans_id is answered; the waiting commit is woken when every
// awaited answer is in. An unknown transaction is ignored.
void trans_modi_answered(uint64_t trans_id, uint16_t node);
// A gather node refused the changes of the active transaction trans_id (the same control
// with error err as its first argument; its writer queue is full): the commit raises
// err at level 3 before its record, so the transaction rolls back as it would had the
// change been refused when it was sent. A refusal that comes after the commit control
// changes nothing: the gather node still writes the items. Unknown transactions are ignored.
void trans_modi_refused(uint64_t trans_id, uint16_t node, int err);
// Every active transaction whose home is this node gets a stub for node (a gather node
// that joined and took over their pending changes).
void add_modi_srv_stub(uint16_t node);
// A dead gather node's awaited stubs count as answered, so no commit waits for it.
void trans_modi_on_node_dead(uint16_t node);
// What commit and rollback ask of change capture: the controls to the gather nodes of
// the stubs (code 1 commit, 3 rollback, 4 to savepoint value, 5 command value). The
// sender installs itself at start; the default refuses (ERR_NO_SUPPORT): a stub exists only once
// a change was sent.
struct TransModiOps {
    void (*send_modify_ctls)(TransCtl* ctl, int code, int value);
};
extern const TransModiOps* trans_modi_ops;
// Upper bound of a commit's wait for the gather nodes' answers, in milliseconds (tests
// may lower it). The commit is durable before the wait; a late answer only loses the
// ordering guarantee towards later commits, so the commit goes on after a trace line.
extern int trans_modi_wait_ms;

// The operations, in one table; trans_ops points to the transaction manager's table
// (a test may point it to a recording table and back).
struct TransOps {
    void (*begin_trans)(bool a, bool b);    // begins (or continues); sets implicit
    void (*commit_trans)(TransCtl* trans);  // null: the thread's current transaction
    void (*abort_trans)(TransCtl* trans);
    void (*rollback_trans_to)(const char* savepoint);
    void (*create_savepoint)(const char* name);
    void (*rollback_cmd)(int cmd_num);  // undoes the current command
    void (*free_trans_locks)(TransCtl* trans);
    void (*do_all_on_cmd_err)();               // the command's on-error callbacks
    void (*inactive_trans)(TransCtl* trans);   // out of the active set
    void (*reset_trans_ctl)(TransCtl* trans);  // cleared for reuse
    void (*begin_command)(bool read_only);
    void (*end_command)();  // commits an implicit auto-commit transaction
};
extern const TransOps* trans_ops;
extern const TransOps trans_ops_default;

inline void begin_trans(bool a, bool b) { trans_ops->begin_trans(a, b); }
inline void commit_trans(TransCtl* t) { trans_ops->commit_trans(t); }
inline void abort_trans(TransCtl* t) { trans_ops->abort_trans(t); }
inline void rollback_trans_to(const char* name) { trans_ops->rollback_trans_to(name); }
inline void create_savepoint(const char* name) { trans_ops->create_savepoint(name); }
inline void rollback_cmd(int cmd_num) { trans_ops->rollback_cmd(cmd_num); }
inline void free_trans_locks(TransCtl* t) { trans_ops->free_trans_locks(t); }
inline void do_all_on_cmd_err() { trans_ops->do_all_on_cmd_err(); }
inline void inactive_trans(TransCtl* t) { trans_ops->inactive_trans(t); }
inline void reset_trans_ctl(TransCtl* t) { trans_ops->reset_trans_ctl(t); }
inline void begin_command(bool read_only) { trans_ops->begin_command(read_only); }
inline void end_command() { trans_ops->end_command(); }

// The session manager's calls: a session takes its control block from the manager's
// pool and gives it back at teardown (the pool resets it, releases leftover lock owners
// and hands its undo to delayed freeing); an administrator kills a session's root
// transaction. Through a table so that tests can record them.
struct TransPoolOps {
    TransCtl* (*take_trans_ctl)();  // a free block or a new one; isolation level 1
    void (*return_trans_ctl)(TransCtl* trans);
    void (*kill_root_trans)(TransCtl* trans);  // marks it killed, stops its work, aborts it
    bool (*runs_autonomous)(TransCtl* trans);  // an autonomous transaction runs inside it
};
extern const TransPoolOps* trans_pool_ops;
inline TransCtl* take_trans_ctl() { return trans_pool_ops->take_trans_ctl(); }
inline void return_trans_ctl(TransCtl* t) { trans_pool_ops->return_trans_ctl(t); }
inline void kill_root_trans(TransCtl* t) { trans_pool_ops->kill_root_trans(t); }

// Raises ERR_NO_AUTH unless the thread's user is an administrator: the lock and transaction
// views show other sessions' work.
void trans_require_admin();
// True while some thread is bound to trans (read under its operation mutex).
bool trans_has_thds(TransCtl* trans);
// Discards a transaction whose repair failed: out of the active set, locks freed, reset.
// Used by the error handlers; a failure of one step is already logged by its raise and
// does not stop the others. Null does nothing.
void discard_trans(TransCtl* trans);
// The manager's answers to what floor 2 reads of a transaction (types/seams/trans_facts.h);
// the boot installs it in trans_fact_ops.
extern const TransFactOps trans_fact_ops_txn;
