// glock.h: cluster-wide locks. A node grants a global lock to its own transactions in
// its lock table (the entry of the id with bit 59) only while it holds the mode at node
// level from the global-lock master; node-level S, IS and IX stay cached after the last
// local release until the master revokes them. The master keeps one entry per id with the
// nodes holding modes and the nodes waiting; its backup keeps a copy of the holders.
// Every lock message goes through one thread per node. Design: txn/lock/DESIGN-locks.md
// ("Global locks").
#pragma once
#include <stdint.h>

#include <functional>

struct BinMem;
struct LockItem;
struct Thd;
struct TransCtl;
struct XList;

// The master's entries, owners and waiters and its bucket array (thread-safe, 1 MB
// chunks; a child of g_mem); SYS_MONITORS shows its bytes. Null before init_glock_mgr.
extern BinMem* glock_mem;

// Lock messages: a 24-byte transport header (type u8 at 2, sending node u16 at 6, total
// length u32 at 16, the rest 0), then the payload, little-endian.
constexpr uint8_t MSG_GLOCK_REQ = 24;            // node -> master: u64 gid at 24, i32 mode at 32
constexpr uint8_t MSG_GLOCK_CANCEL = 25;         // node -> master: withdraws a request
constexpr uint8_t MSG_GLOCK_GRANT = 26;          // master -> node: i32 1 at 36
constexpr uint8_t MSG_GLOCK_REVOKE = 27;         // master -> owner: the mode another node waits for
constexpr uint8_t MSG_GLOCK_CANCEL_REVOKE = 28;  // master -> owner: that waiter withdrew
constexpr uint8_t MSG_GLOCK_RETURN = 29;         // node -> master
constexpr uint8_t MSG_GLOCK_OWN = 30;            // u16 node at 24, u64 gid at 32, i32 mode at 40
constexpr uint8_t MSG_GLOCK_REL = 31;            // master -> backup, same layout as 30
constexpr int GLOCK_MSG_SIZE = 40;               // types 24 to 29
constexpr int GLOCK_COPY_MSG_SIZE = 48;          // types 30 and 31
constexpr uint8_t MSG_GLOCK_FIRST = 23, MSG_GLOCK_LAST = 36;  // every type the lock thread receives

// How lock messages and the backup's copy reach other nodes: the cluster installs its
// transport here (from the transport's start). The default reaches only this node: a
// post to this node is queued for the lock-message thread, any other raises ERR_NO_SUPPORT; the
// copy to a backup is skipped (there is no reachable backup) and reloading raises ERR_NO_SUPPORT.
struct GlockNetOps {
    // Posts a whole message (header filled, sending node included) to node, lane 0.
    void (*post)(uint16_t node, const uint8_t* msg, uint32_t len);
    // Records at the backup master that node holds mode of gid; waits for the answer;
    // nothing without a live backup, errors dropped.
    void (*sync_own)(uint16_t node, uint64_t gid, int mode);
    // Pulls the backup's copy of the holders into this node's table (a rejoining master).
    void (*load_glocks)(int backup);
    // Asks the global-lock master to grant this node mode of gid in place of the grant of
    // dead, a node in its death steps (sys_inherit_glock_i there); true when granted (its
    // grant message follows). Null or raising: not granted.
    bool (*inherit)(uint16_t master, uint16_t dead, uint64_t gid, int mode);
};
extern const GlockNetOps* glock_net_ops;
extern const GlockNetOps glock_net_ops_default;

// The global-lock master: the master of master group 1, or its backup while the master's
// role is marked failed. Computed afresh at every use.
uint16_t glock_master_node();
// The node that keeps the master's copy (this node's partner), 0 when none is alive.
uint16_t glock_backup_node();

// --- node side (the caller holds the partition mutex of the entry where noted)
// A queued thread leaves item's queue (time-out, abort): when it is first and its mode
// is requested, the request is withdrawn.
void cancel_glock_req(LockItem* item, Thd* thd);
// Revokes first, then serves the queue in order while the node holds the first waiter's
// mode; untimed waiters go to woken (posted after the mutex), others are posted at once.
void wakeup_gwaiters(LockItem* item, XList* woken);
void request_node_glocks(LockItem* item);
// Whether a wait for mode on item can end only by a word of the global-lock master: the
// node lacks the mode at node level, or gives modes back to it first (a revoke is
// pending). Caller holds the entry's partition mutex.
bool glock_wait_needs_master(const LockItem* item, int mode);
// The cut-off node cannot reach node: when that is the global-lock master, every wait
// here for a word of it ends with ERR_NODE_FAILED (the grant would come only after the cut). Called
// each second of the cut for each node held alive that does not answer.
void glock_on_node_silent(uint16_t node);
// A prepared part of a transaction of dead, a node in its death steps, takes gid (bit 59)
// in IX in its own name: the grant dead's node held for it passes to this node without
// queueing (the first waiter already waited for that grant), so that what waits for the
// root's lock goes on waiting for the part. Locally the grant is added past any queue or
// pending revoke (the part already holds its rows). True when held (already, or at node
// level here, or inherited at the master); false when dead held no mode covering IX or
// the master could not be asked: nothing is kept then. Takes the entry's partition mutex;
// the call to a master elsewhere is made without it.
bool inherit_glock(TransCtl* part, uint64_t gid, uint16_t dead);
// Handlers of messages 26, 27 and 28 (the lock-message thread; they lock the partition).
void on_grant_glock(uint64_t gid, int mode);
void on_revoke_glock(uint64_t gid, int mode);
void on_cancel_revoke_glock(uint64_t gid, int mode);

// --- the master's table (caller holds glock_tab_spin for the _i forms)
void sys_glock_i(uint16_t node, uint64_t gid, int mode);
void sys_gunlock_i(uint16_t node, uint64_t gid, int mode);
void sys_cancel_glock_i(uint16_t node, uint64_t gid, int mode);
// node takes mode of gid in place of dead's grant: granted at once, past the queue, when
// dead holds a mode covering it (any holder that is compatible with dead's mode is
// compatible with it); the backup copies it and node hears a grant, then the revoke of
// the first waiter when that conflicts. False (nothing changed) when dead holds none.
bool sys_inherit_glock_i(uint16_t node, uint16_t dead, uint64_t gid, int mode);
// Handlers of 24, 29 and 25 and of the backup's copy (take glock_tab_spin).
void on_msg_glock_req(uint16_t node, uint64_t gid, int mode);
void on_msg_return_glock(uint16_t node, uint64_t gid, int mode);
void on_msg_cancel_glock(uint16_t node, uint64_t gid, int mode);
void on_sync_own_glock(uint16_t node, uint64_t gid, int mode);
// Call 155's body on the master: sys_inherit_glock_i under glock_tab_spin.
bool on_inherit_glock(uint16_t node, uint16_t dead, uint64_t gid, int mode);
void on_msg_own_glock(const uint8_t* msg, uint32_t len);
void on_msg_rel_glock(const uint8_t* msg, uint32_t len);
// Node-death step 11, on every node: the dead node's grants and requests leave the table
// and the queues are served again.
void release_node_glocks(uint16_t dead);
// Every (node, gid, mode) held in the table, under glock_tab_spin for the whole walk and
// for end, which runs after the last record (the reload stream's serving side).
void glock_table_dump(const std::function<void(uint16_t, uint64_t, int)>& rec, const std::function<void()>& end);

// --- the lock-message thread (kind 19)
// Checks a received lock message (length, sender, fields) and queues it; resource reports
// (32, 33) go to the second queue, served only when the first is empty. Copies msg.
void deliver_glock_msg(const uint8_t* msg, uint32_t len);
void glock_msg_handle_daem();
// Stops the thread and returns once it has left (nothing when none runs).
void stop_glock_server_thd();
