// deadlock.h: deadlock detection: the checker thread that reports long lock waits, the
// deadlock master's wait-for tables, the check that chooses victims, and the ending of a
// victim's wait. Waits, owned locks and cancels reach the master as messages through
// gdl_send_msg; on a single node the master is this node (txn/lock/DESIGN-locks.md "Deadlocks").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct BinMem;
struct Thd;
struct TransCtl;

// The deadlock master's wait-for tables and records (thread-safe, 1 MB chunks; a child
// of g_mem); SYS_MONITORS shows its bytes. Null before the checker is set up.
extern BinMem* dlock_chk_mem;

// Message types and their sizes (layouts: txn/lock/DESIGN-locks.md "Deadlock messages"). Offsets
// count from the start of the message, whose first 24 bytes are the transport header:
// type u8 at 2, sending node u16 at 6, total length u32 at 16.
constexpr uint8_t MSG_GDL_OWN_RES = 32;    // resources a waiter's transaction owns
constexpr uint8_t MSG_GDL_WAIT_RES = 33;   // the resource a waiter awaits
constexpr uint8_t MSG_GDL_CANCEL = 34;     // a reported wait ended
constexpr uint8_t MSG_GDL_VICTIM = 35;     // master to a victim's node
constexpr int GDL_MSG_HEAD = 24;           // transport header
constexpr int GDL_OWN_RES_HEAD = 40;       // type 32 before its lock ids
constexpr int GDL_WAIT_RES_SIZE = 40;      // type 33
constexpr int GDL_CANCEL_SIZE = 28;        // type 34
constexpr int GDL_VICTIM_SIZE = 28;        // type 35
constexpr int KILL_BY_ADMIN = 101;         // kill_flag: the transaction was cancelled
constexpr int KILL_DEADLOCK_VICTIM = 102;  // kill_flag: chosen as a deadlock victim
constexpr int KILL_MASTER_SILENT = 103;    // kill_flag: the global-lock master cannot be reached (a cut)

// --- on every node
// Reports thd's wait and the locks of its transaction and of each outer transaction
// (owned-lock messages first, then the wait), and marks the wait as reported. Called
// with wait_que_lock held, by the checker thread.
void request_gdl_check(Thd* thd);
// Sends type 32 to the deadlock master; nothing when lock_ids is empty.
void report_own_resrc(uint16_t waiter_node, int waiter_thread, uint16_t holder_node, XVector<uint64_t>& lock_ids);
// Sends type 33 (resource node 0 for a cluster-wide id).
void report_wait_resrc(uint16_t waiter_node, int waiter_thread, uint16_t resource_node, uint64_t lock_id);
// Sends type 34: the reported wait of this node's thread has ended. The lock manager
// calls it at every end of a reported wait (grant, time-out, abort).
void cancel_gdl_check(int thread);
// Ends the lock wait of this node's thread with kill flag reason (102 victim, 101 kill,
// 103 master silent): the thread is taken off its entry's queue and woken, and raises when
// it sees the flag. A thread that no longer waits for a lock is left alone; so is, for
// 102, a wait that was never reported (a notice that arrives after the reported wait
// ended), and, for 103, a wait that the node's own releases can serve. With of, only a
// wait in the name of that transaction is ended.
void abort_lock_waiter(int thread, int reason, const TransCtl* of = nullptr);
// The node the deadlock messages go to: the master of master group 1, or its backup
// master while the master's role is marked failed.
uint16_t gdl_master_node();
// The sender of types 32 to 35: to this node it calls the handler directly; to another
// node it posts through glock_net_ops (txn/lock/glock.h). msg is the whole message.
void gdl_send_msg(uint16_t node, uint8_t* msg, uint32_t len);
// The receiving side: checks the message against its length and its sender (types 32
// and 33 name the sender as waiter node; type 35 comes only from the deadlock master)
// and runs its handler; anything else is traced "GDL_MSG" and dropped.
void deliver_gdl_msg(const uint8_t* msg, uint32_t len);

// --- the checker thread (kind 18)
// One round of the checker: reports the waits as old as the delay (not reported yet, or,
// with rereport, more than five delays old) and, on the deadlock master, runs the check.
// delay_ms is "dlock_check_delay".
void dead_lock_check_round(int delay_ms, bool rereport = true);
// Stops the checker thread and returns once it has left (nothing when none runs).
void stop_dlchk_server_thd();

// --- on the deadlock master (all under chk_tab_lock)
void on_msg_own_res(const uint8_t* msg, uint32_t len);
// Peels the waiters that cannot be on a wait-for cycle and kills, one at a time, the
// waiter with the oldest report (before the current second) among those left.
void global_dead_lock_check();

// --- cluster work (txn/lock/glock.cpp; the parts' lock reports: txn/trans/glock_gdl.cpp)
// What the check asks of the remote-transaction control (control codes 8 and 9 of message
// type 21), which stands above the locks: filled statically at the top of this folder
// (txn/trans/txn_hooks.cpp), so no start order exists.
struct GdlTransOps {
    // send_gdl_lock_requests (trans/trans_proxy.h): the other nodes where trans has parts
    // report the locks those parts own on behalf of the waiter. After trans's op lock.
    void (*send_lock_requests)(TransCtl* trans, uint16_t waiter_node, int waiter_thread);
    // install_gdl_lock_reports: the reports of codes 8 and 9 reach the check from now on.
    // With the global lock manager's start.
    void (*install_lock_reports)();
};
extern const GdlTransOps* gdl_trans_ops;
// Step 12 of the node-death sequence: re-requests node-level global grants and reports
// the reported waiters again to the (possibly new) deadlock master.
void lock_on_node_dead(uint16_t node);
