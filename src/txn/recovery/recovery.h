// recovery.h: roll-forward and roll-back at start. The replay keeps the open
// transactions and every commit it met, so the roll-back never undoes a transaction
// whose commit was replayed, also when its undo head survived (txn/recovery/DESIGN-recovery.md "Recovery").
// The boot's steps (xlog_rollforward, xlog_rollback, clean_repair) are in txn_init.h.
#pragma once
#include <stdint.h>

#include <vector>

#include "txn/redo/redo_record.h"

struct TransCtl;

// One transaction as recovery knows it.
struct Trans {
    uint16_t node;       // origin node
    uint64_t gtrans_id;  // id on its origin node
    uint64_t trans_id;   // id on this node
};

constexpr int REPAIR_COMMIT_SLOTS = 10240;  // the table of commits keeps the newest ones

// A part of another node's transaction prepared here whose root's node is not among the
// nodes of a start together: nobody can answer for it at the start, and its root may have
// decided to commit. The roll-back neither undoes it nor resets its undo head, and puts its
// mark again under a commit flight of its own, so that its rows, undo log and mark survive
// the start; init_undo_spaces keeps its head and units, and revive_in_doubt_parts
// (txn_init.h) makes it a prepared proxy again, which its root's outcome ends as it ends a
// live one (DESIGN-recovery.md "Recovery").
struct InDoubtPart {
    Trans t;          // its root node and root id (from its mark) and its id here
    uint64_t flight;  // the commit flight that keeps its newest mark in the replayed stretch
    std::vector<PreparedCount> counts;  // its inserts and deletes per store (its mark's)
    std::vector<uint8_t> idx_deletes;   // its delayed index deletes as logged (entries back to back)
    std::vector<PreparedLock> locks;    // the object locks it held (its mark's)
};
// The parts the last roll-back kept (until taken); clean_repair leaves them.
const std::vector<InDoubtPart>& in_doubt_parts();
// Hands the kept parts over (to the proxy that each becomes) and forgets them here.
std::vector<InDoubtPart> take_in_doubt_parts();

// The committed multi-node ids (taken under cmt_tab_lock). chk_mtrans_commit answers
// MTRANS_COMMITTED for one of them and for a decided commit of this node's that it still
// owes a participant with its record on disk (trans_owed_decision): a node that joins the
// running cluster asks so for its prepared part, and a running node keeps no replayed
// ids. MTRANS_UNKNOWN while no answer can be given yet: the transaction still runs here
// (its commit may have written its decided record and not yet owe it), or its decided
// record is not known to be on disk; MTRANS_NOT_COMMITTED when no decided record of it
// can exist here. A start together has replayed its log and never answers unknown.
constexpr int MTRANS_NOT_COMMITTED = 0, MTRANS_COMMITTED = 1, MTRANS_UNKNOWN = 2;
void set_mtrans_commit(uint64_t gid);
int chk_mtrans_commit(uint64_t gid);
// True from the replay until the end of the roll-back for a part of root_nid's
// transaction root_trans_id prepared here and not committed in the replay. A commit its
// root tells meanwhile (a node joining a running cluster is told its owed outcomes as it
// joins) is left unanswered: answered, the root would forget the outcome before the
// roll-back asks it. The root tells it again once this node runs.
bool recovery_holds_part(uint16_t root_nid, uint64_t root_trans_id);
// Removes the open transaction with that id (under cmt_tab_lock).
void remove_act_trans(uint64_t tid);

// What the roll-back of a cluster in its start stage asks of the other nodes, so that a
// transaction of several nodes is not undone on one while it committed on another; a
// node joining a running cluster uses only chk_mtrans_commit, for its prepared parts. The
// transport installs it; the default refuses (ERR_NO_SUPPORT).
struct RecoveryClusterOps {
    // The cluster barrier of the start (number 0): returns when every node reached it.
    void (*barrier)();
    // Tells node (the transaction's origin) that gid committed here; errors of level 3
    // and below are dropped.
    void (*set_mtrans_commit)(int node, uint64_t gid);
    // What node (the origin) answers of gid: MTRANS_COMMITTED, MTRANS_UNKNOWN (not yet
    // known there: a prepared part is kept in doubt), else MTRANS_NOT_COMMITTED, also
    // after an error of level 3 or below.
    int (*chk_mtrans_commit)(int node, uint64_t gid);
};
extern const RecoveryClusterOps* recovery_cluster_ops;
extern const RecoveryClusterOps recovery_cluster_ops_default;

// What the roll-back asks of the undo log; tests may point it at a fake (or at
// recovery_undo_ops_none, which finds no undo log and undoes nothing).
struct RecoveryUndoOps {
    // Fills out with the transactions that the used undo heads name, in list order; false
    // when there is no undo log to read.
    bool (*load_uncommited_trans)(std::vector<Trans>* out);
    // Undoes the n transactions of table from their undo heads.
    void (*undo_log_rollback)(const Trans* table, int n);
    // Resets the heads of the n transactions of table: the roll-back settled them
    // (committed, or undone), and the checkpoint is about to pass their records.
    void (*settle_heads)(const Trans* table, int n);
};
extern const RecoveryUndoOps* recovery_undo_ops;  // the undo log's (recovery_undo.cpp)
extern const RecoveryUndoOps recovery_undo_ops_none;
extern const RecoveryUndoOps recovery_undo_ops_log;

// Whether this node owes a participant the outcome of a decided commit, as the outcomes
// owed answer (trans_owed_asked, trans_owed_decision in trans/trans_proxy.h).
enum OwedAnswer { OWED_NONE, OWED_COMMIT, OWED_NOT_YET };

// What the checkpoints and the roll-back ask of the transaction manager and its proxies,
// which stand above them: filled statically at the top of this folder
// (txn/trans/txn_hooks.cpp), so no start order exists.
struct RecoveryTransOps {
    // trans_owe_replayed: the decided commits the replay found are owed again.
    void (*owe_replayed)(const std::vector<Trans>& decided);
    // trans_owed_decision: what this node still owes of gtrans_id (chk_mtrans_commit).
    OwedAnswer (*owed_decision)(uint64_t gtrans_id);
    // trans_owed_refresh: before a checkpoint takes its position, the outcomes owed and
    // the marks of parts prepared here are put again.
    void (*owed_refresh)();
    // commit_settled_part (trans/trans_int.h): commits a part the roll-back settled as
    // committed by its root's answer.
    uint64_t (*commit_settled_part)(uint16_t node, uint64_t gtrans_id, uint64_t trans_id,
                                    const std::vector<PreparedCount>& counts);
    // lock_active_trans: the active transaction of that id with its op lock taken (the
    // caller unlocks), or null.
    TransCtl* (*lock_active_trans)(uint64_t trans_id);
};
extern const RecoveryTransOps* recovery_trans_ops;

// Commit work that recovery finishes for the transactions whose commit it replayed: the
// delayed index deletes a crash cut off between the commit record and their end. The
// access method whose appliers collect the logged work installs it; null: nothing.
struct RecoveryCommitWorkOps {
    // Forgets what the appliers collected (a new roll-forward begins, or it is done).
    void (*forget)();
    // Carries out the collected work of every transaction for which committed is true;
    // runs in the roll-back, before the checkpoint position moves past the stretch.
    void (*finish)(bool (*committed)(uint64_t trans_id));
    // Hands over the work a prepared part kept with its mark (IdxDelayLogOps::log_kept:
    // entries back to back, each once), for a part the roll-back keeps in doubt.
    std::vector<uint8_t> (*take_kept)(uint64_t trans_id);
};
extern const RecoveryCommitWorkOps* recovery_commit_work;
