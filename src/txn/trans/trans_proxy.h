// trans_proxy.h: the work other nodes' transactions do on this node, and the end of a
// transaction from outside. A proxy is a TransCtl of this node standing for a transaction
// of another node (its root), keyed by (root node, root transaction id); the root lists
// every node that worked for it as a participant and tells them of its commit, rollback
// and savepoints with control messages (cluster message type 21), which the proxy
// threads of each node apply in lines and answer. Kills reach every thread and every
// participant of a transaction; the orphan cleanup and the node-death steps end what a
// lost root or participant leaves behind. Design: txn/trans/DESIGN-proxies.md ("Proxies").
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "txn/recovery/recovery.h"

struct TransCtl;
struct Thd;
struct Trans;

// --- the proxy table
constexpr int PROXY_TAB_SIZE = 8192;  // buckets of the table (fixed at start)
constexpr int PROXY_LOCK_NUM = 256;   // bucket locks; "cata_parti_num" of them are used

// The proxy of that key, or null (read under its bucket lock; it may end at once).
TransCtl* find_proxy_trans(uint16_t root_nid, uint64_t root_trans_id);
// The proxy of that key taken out of the table (its commit), or null; a cleanup round's
// request in its name has been stopped and has returned.
TransCtl* take_proxy_trans(uint16_t root_nid, uint64_t root_trans_id);
// Rolls back, ends and frees the proxy of that key, if there is one. The calling thread
// ends in the transaction it had on entry. A prepared proxy is left in doubt unless
// by_root: only its root's outcome (code 7, or the failure of its root's rollback)
// ends it, never a kill, a death or a cleanup here (P5).
void abort_proxy_trans(uint16_t root_nid, uint64_t root_trans_id, bool by_root = false);
// Stops the threads working for the proxy of that key (kill_trans_thds on its own id);
// nothing for a prepared proxy.
void kill_xtrans_thds(uint16_t root_nid, uint64_t root_trans_id);
// Gives the block of an ended proxy (out of the table) back to the pool: the thread is
// bound back to its own transaction first when the proxy is its current one.
void release_proxy_ctl(TransCtl* proxy);
// The number of proxies in the table (tests, the status views).
int proxy_trans_count();

// --- control messages (type 21), their codes
enum RtransCode : int {
    RTRANS_COMMIT = 1,        // first argument: strict commit flag
    RTRANS_SAVEPOINT = 2,     // first argument: the new savepoint level
    RTRANS_ROLLBACK = 3,
    RTRANS_ROLLBACK_TO = 4,   // first argument: the savepoint level
    RTRANS_ROLLBACK_CMD = 5,  // first argument: the command id
    RTRANS_ALIVE_ASK = 6,     // a proxy's node asks its root whether it is still wanted
    RTRANS_ABORT = 7,         // the root no longer wants that proxy
    RTRANS_ROOT_LOCKS = 8,    // lock reports of the global deadlock check
    RTRANS_PROXY_LOCKS = 9,
    RTRANS_ANSWER = 10,       // a participant's answer; first argument 1 (0: could not prepare,
                              // or a prepared part could not commit and waits in doubt)
    RTRANS_MODI_ANSWER = 11,  // a modify-log server's commit answer
    RTRANS_PREPARE = 12,      // root before its commit record: put the part on disk
    // Root before its prepare, once per global lock it holds in a writing mode: the low 32
    // bits of the global id (bit 59 set) in the first argument, the high 32 in the second.
    // A node that does not know the code drops it (its parts then keep no such lock).
    RTRANS_ROOT_GLOCK = 13,
};
constexpr int RTRANS_MSG_LEN = 48;
constexpr int RTRANS_MAX_LINES = 32;

// One received control message, as the transport hands it over (the sender is the
// transport's source node, never a payload field).
struct RtransMsg {
    uint16_t src;
    int32_t code;
    int32_t arg1;
    int32_t arg2;
    uint64_t trans_id;
};

// What the proxies ask of the cluster transport above them. The transport installs its
// table at start; the default serves this node only: a control message to this node is
// delivered at once, anything for another node refuses with ERR_NO_SUPPORT.
struct RtransNetOps {
    // Posts one 48-byte control message to node.
    void (*send_ctl)(uint16_t node, uint64_t trans_id, int code, int arg1, int arg2);
    // The remote calls of a kill (errors of level 3 and below dropped by the first two).
    void (*kill_proxy_thds)(int node, uint64_t trans_id);
    void (*kill_proxy_trans)(int node, uint64_t trans_id);
    void (*kill_root_trans)(int node, uint64_t trans_id);
    // Ends the wait of a thread on another node's answer (wait states 15 to 23) because
    // its transaction trans_id is killed; nothing when it no longer waits there.
    void (*abort_remote_wait)(Thd* thd, uint64_t trans_id);
    // The trace-print variable ("TRACE_PRINT").
    int64_t (*trace_print)();
    // The replica-sync barrier over nodes: returns once each has applied every replica
    // message it received before the call (null: nothing to drain, a single node).
    void (*sync_barrier)(const uint16_t* nodes, int n);
};
// Runs rtrans_net_ops->sync_barrier over the live nodes given (nothing when none or no
// entry); errors of level 3 and below are dropped: a node that dies meanwhile has
// nothing left to drain.
void rtrans_sync_barrier(const std::vector<uint16_t>& nodes);
extern const RtransNetOps rtrans_net_local;
extern const RtransNetOps* rtrans_net_ops;

// True when node is a live member (node table state 2).
bool rtrans_node_alive(uint16_t node);
// Sends one control message (through rtrans_net_ops).
void send_rtrans_ctl(uint16_t node, uint64_t trans_id, int code, int first_arg, int second_arg);
// Sends code to every live participant of ctl and sets up the answer count; dead or
// unreachable participants are not awaited. The caller then waits (rtrans_wait_answers).
void send_rtrans_ctls(TransCtl* ctl, int code, int first_arg);
// Waits (state 24) until every participant that was sent a control message answered,
// or the node of an unanswered one died. True when a kill (101) ended the wait: the
// caller finishes what it must and then raises ERR_ABORT at level 4.
bool rtrans_wait_answers(TransCtl* ctl);
// The same and then the raise of ERR_ABORT at level 4 after a kill (the rollbacks and savepoints, whose
// work is complete when they wait).
void rtrans_wait_answers_or_raise(TransCtl* ctl);
// True when ctl lists any participant (under its op lock).
bool trans_has_participants(TransCtl* ctl);
// Marks ctl as in an end that tells its participants (a commit, a rollback of the whole
// transaction, to a savepoint or of a command) and answers whether any is listed, both
// under one hold of the op lock; trans_end_over clears the mark once a rollback's answers
// are in (a commit's stays until the block is reset). trans_ending reads it.
bool trans_end_begins(TransCtl* ctl);
void trans_end_over(TransCtl* ctl);
bool trans_ending(TransCtl* ctl);

// Handles codes 8 and 9 (lock reports of the global deadlock check); the check installs
// it at start. Until then those codes are dropped with a trace line.
void rtrans_set_lock_reports(void (*fn)(const RtransMsg& msg));
// The deadlock check's lock reports over these controls (glock_gdl.cpp; the check reaches
// them through gdl_trans_ops, lock/deadlock.h). Codes 8 and 9: ask the other nodes where
// trans has parts (code 9 to each participant; code 8 to the root node when trans is a
// proxy) to report the locks those parts own on behalf of the waiter. Called after
// trans's op lock.
void send_gdl_lock_requests(TransCtl* trans, uint16_t waiter_node, int waiter_thread);
// Routes the lock reports of remote-transaction control (codes 8 and 9) to
// on_gdl_lock_request. With the global lock manager's start.
void install_gdl_lock_reports();
void on_gdl_lock_request(int code, uint16_t from_node, uint64_t trans_id, uint16_t waiter_node, int waiter_thread);
// Queues a received control message on its line (by transaction id); never blocks. The
// answers (codes 10 and 11) are counted at once instead: a proxy thread that waits for
// the answers of its own participants must not wait behind itself on its line.
void deliver_rtrans_msg(const RtransMsg& msg);
// Handles one control message on the calling thread (what a proxy thread does with a
// message it took from its line). Never raises.
void rtrans_handle_msg(const RtransMsg& msg);
// The number of lines in use (min("rtran_thd_num", 32); 0 before init_trans_proxy).
int rtrans_line_num();
// The line of a transaction id.
int rtrans_line_of(uint64_t trans_id);
// Test support: stops the proxy threads started by init_trans_proxy and waits for them.
void stop_trans_proxy();

// The handlers of codes 1 to 5, keyed by the sending (root) node and its transaction
// id; each answers 10 to the root (the strict commit of a proxy that wrote answers once
// its record is on disk).
void commit_proxy_trans(uint16_t root_nid, uint64_t root_trans_id, bool strict);
// Codes 6, 10 (answers of participants) on the root node.
void on_rtrans_alive_ask(uint16_t node, uint64_t trans_id);
void on_rtrans_answer(uint16_t node, uint64_t trans_id, int first_arg = 1);
// The root's prepare: asks every participant to put its part on disk (code 12) and waits
// for the answers. True when each one did; false when one could not, is down or died
// meanwhile (nothing is decided then: the caller rolls back). Raises ERR_ABORT at level 4 when a kill
// ended the wait.
bool rtrans_prepare(TransCtl* ctl);
// Code 13 on a participant: the proxy of (root_nid, root_trans_id), when there is one,
// notes the root's global lock gid (bit 59 set; others are dropped), once.
void proxy_note_root_glock(uint16_t root_nid, uint64_t root_trans_id, uint64_t gid);
// Death step 8, before the lock master drops the dead node's grants (step 11): each part
// prepared here for a transaction of node takes the global locks its root noted in IX in
// its own name, inherited from node's grants (inherit_glock), so that DDL of another node
// on those tables waits for the part's outcome. One not inherited is traced and left.
void trans_inherit_root_glocks(uint16_t node);
// Once the global-lock master serves after a start (the boot, after the global stores
// and locks are synchronised): each part kept in doubt across the start whose root's
// node does not run takes the global locks its mark carries in IX, waiting at most
// IN_DOUBT_GLOCK_WAIT_MS each (one not granted, as when DDL of a running cluster holds
// the table, is traced and left).
void take_in_doubt_glocks();
constexpr int IN_DOUBT_GLOCK_WAIT_MS = 10000;
// Each round of the cleanup (clear_corpse_trans): a part in doubt whose root's node does
// not run asks again, in the same way, for each such lock it does not hold, waiting at
// most IN_DOUBT_GLOCK_RETRY_MS each: one its root had already given back, one the death's
// step 8 could not pass on (the master could not be asked, or the part was prepared
// after that step) and one that DDL held at the start, so that DDL elsewhere waits for
// the part's outcome from then on. An id one part waited for in vain is not asked for
// another in the same round. The part's end stops a request in its name and waits for
// it to return before the part's locks are freed.
void trans_take_root_glocks_in_doubt();
constexpr int IN_DOUBT_GLOCK_RETRY_MS = 1000;

// --- outcomes a root owes (trans_owed.cpp)
// A decided commit whose participants did not all answer its commit themselves (one
// died, could not be reached, or the wait was killed): such a participant's prepared
// part waits in doubt and asks this node (the orphan cleanup's question, or the exchange
// of a start of nodes together), so the decision must still be in the stretch this node
// replays at its next start. The root keeps such outcomes in memory and in the redo
// log: each is put again as a decided XTransCommit under a commit flight (checkpoint.h)
// before a checkpoint could pass the last copy, and an orderly stop with outcomes owed
// is not recorded clean, so the next start replays them (recovery answers from the
// replayed copies). An outcome is forgotten once every node it is owed to answered a
// commit this node told it again (at a checkpoint, or as the answer to its question).
// Never raises: with the log failed nothing can be kept anyway.
// nodes: the participants that did not answer themselves (nothing is owed without one).
// durable_at: 0 when the decided record is on disk; else the position the log must be
// durable below before the outcome is told or answered (the commit's wait for its record
// ended without it: the log failed or closed), so that no part commits first.
void trans_owe_outcome(uint16_t node, uint64_t gtrans_id, uint64_t trans_id, const std::vector<uint16_t>& nodes,
                       uint64_t durable_at = 0);
// The decided commits of this node's own transactions that a start replayed: owed again
// to every other node, as the replay cannot tell which participants had heard them
// (recovery).
void trans_owe_replayed(const std::vector<Trans>& decided);
// Whether this node owes node the outcome of its decided commit gtrans_id: OWED_COMMIT
// when it does (node is being told to commit, a strict code 1, and its answer settles its
// part); OWED_NOT_YET while the decided record is not known to be on disk (nothing is
// answered: the part stays in doubt and asks again); OWED_NONE when nothing is owed
// (OwedAnswer: recovery/recovery.h).
OwedAnswer trans_owed_asked(uint16_t node, uint64_t gtrans_id);
// Whether this node still owes some node its decided commit gtrans_id: OWED_COMMIT with
// the record on disk, OWED_NOT_YET before, OWED_NONE when nothing is owed; nothing is
// marked or sent (the question of a node that joins with its part prepared, recovery's
// chk_mtrans_commit).
OwedAnswer trans_owed_decision(uint64_t gtrans_id);
// An answer of node to a commit re-sent for the owed outcome gtrans_id: node's part is
// on disk, and an outcome every owed node has answered is forgotten.
void trans_owed_answered(uint16_t node, uint64_t gtrans_id);
// Before a checkpoint takes its position: puts the outcomes owed again (and the marks of
// parts prepared here, trans_prepared_refresh), and once this node runs (stage 2) tells
// each owed node that runs to commit again. Raises what a put raises (the log failed).
void trans_owed_refresh();
// Once this node runs (stage 2), tells every owed node that runs to commit again (a
// strict code 1), without putting copies: each round of the cleanup, so that a root back
// in the cluster, or a participant back, hears the outcome within a round.
void trans_owed_tell();
// The number of outcomes owed (the stop records itself clean only at 0).
size_t trans_owed_count();

// --- parts prepared here (trans_proxy.cpp)
// A prepared part waits for its root's outcome, through the root's death too: its
// XTransPrepare is put again under a new commit flight before every checkpoint and the
// old flight is left, so that no checkpoint passes its last mark (recovery keeps the
// last mark per id) and a part left in doubt never holds the log. Never raises: a
// part's copy that cannot be put keeps its older flight.
void trans_prepared_refresh();
// The parts prepared here still waiting for their roots' outcomes (an orderly stop with
// one is not recorded clean: the next start replays its mark and asks its root).
size_t trans_in_doubt_count();
// Asks the running root of every part in doubt here for its outcome (code 6): each round
// of the cleanup, whatever the part's age, so that a part learns its outcome within a
// round of its root's node being seen alive again.
void trans_ask_roots_in_doubt();

// --- kills, orphans and node death
// Cancels the wait of one thread working for trans_id.
void kill_trans_thd(Thd* thd, uint64_t trans_id);
// Flags (101) and releases every other thread bound to the local transaction trans_id;
// returns once none is bound any more.
void kill_trans_thds(uint64_t trans_id);
// Kills the root transaction trans_id of this node: ERR_ROOT_TRAN_NOT_FOUND when it is
// none, ERR_TRAN_CANNOT_END when an autonomous transaction runs on top of it.
void kill_root_trans(uint64_t trans_id);
// Kills the transaction of a client connection (the session pool's kill). While a request
// runs in it, only that request's waits are cancelled (flag 101) and its own error path
// aborts the transaction; an idle one is killed and aborted here.
void kill_root_trans_ctl(TransCtl* ctl);
// The pause of a kill between stopping the threads and aborting (1,000 ms; the steps
// that wait for threads to leave take half of it). Tests may lower it.
extern int kill_trans_pause_ms;
// Kills at their roots the oldest active transactions that began at or before redo_pos.
void kill_old_transs(uint64_t redo_pos);
// The recurring cleanup of orphaned proxies and dead waits (every 10 seconds).
void clear_corpse_trans(void*);
// The node-death steps of the transactions. Step 8 marks the roots that listed node and
// has the parts prepared here for node's transactions inherit their roots' table locks of
// the cluster (trans_inherit_root_glocks).
void mark_dead_proxy(uint16_t node);
void trans_on_node_dead(uint16_t node);
// Node has joined or come back (membership's join notice): the parts in doubt here ask
// their running roots and the outcomes owed here are told to the nodes that run, at once
// rather than at the next round of the cleanup. Never raises: what cannot be sent goes at
// the next round.
void trans_on_node_back(uint16_t node);
// This node is cut off and node, held alive, cannot be reached: the root transactions
// here stop waiting for its answers, which count as given but unheard (TransCtl::unheard).
// A prepare then refuses the commit (1125; the others roll back the parts of a root they
// find dead), a rollback ends here, and a decided commit tells its client that its
// outcome is unknown. Called once a tick while the cut lasts.
void trans_on_node_silent(uint16_t node);
// Whether an answer of the last control's round was unheard (see trans_on_node_silent).
bool trans_unheard(TransCtl* c);
