// cluster_sync.h: the steps all nodes take together: cluster barriers (0 boot, shutdown
// and roll-back; 1 joining; 2 node death), joining, halting every node, and the node-loss
// path into the node-death processing. Message layouts: cluster/format_messages.md
// ("Barriers and halting"); design: cluster/membership/DESIGN-membership.md ("Membership").
#pragma once
#include <stdint.h>

struct MsgBuff;

enum ClusterSyncMsg : int {
    MSG_HALT_REQ = 16,  // 28 bytes: +24 u8 restart flag, +25 u8 immediate flag
    MSG_HALT_NOT = 17,  // same layout, from the coordinator
    MSG_BARR_IN = 18,   // 40 bytes: +24 u64 waiter cookie, +32 i32 barrier number
    MSG_BARR_OUT = 19,  // 40 bytes: +24 u64 the cookie of the waiter released
};
constexpr int HALT_LEN = 28, BARR_LEN = 40;
constexpr int CLU_BARRIERS = 3;  // barrier numbers 0 to 2
constexpr int BARR_NODE_DEAD = 2;

// The coordinator of barriers and halts: the acting master of group 1.
int cluster_coordinator();

// Clears the barriers' records. Boot.
void init_clu_barr();
// Waits until every live node reached barrier id (0 to 2): the coordinator releases them
// (a waiter reports again to a coordinator that took over). ERR_NO_SUPPORT for another number.
void cluster_barrier(int id);
// Starts the node-loss watcher (the lost-node thread). Boot.
void init_clu_lost();
// The boot's join: the handshake, then on a running cluster the wait for the master's
// join notice, else the forming of the cluster.
void join_cluster();
// The node-death take-over (the event centre): the same steps on every node.
void on_node_dead(int node);

// Registers the handlers of types 16 to 19, the lost-node thread body and the late-waiter
// pass of the dead-process watcher (from install_membership).
void install_cluster_sync();

// The node-loss path: resets the transport towards node and queues it for the lost-node
// thread, which reports the death to all nodes (event centre).
void report_node_lost(int node);
// Drains the lost-node queue once (the thread's body without its wait).
void drain_lost_nodes();

// Ends every call, pipe and batch of this node that waits on node, with the node's
// failure (ERR_NODE_FAILED), as the late-waiter pass of the death processing does for one node,
// the root transactions' waits for its answers (trans_on_node_silent) and, when it is the
// global-lock master, the lock waits for its grants (glock_on_node_silent): for a node
// this node, cut off, cannot reach.
void end_waits_on(int node);

// Tells every live node that node joined a running cluster.
void notify_node_join(int node);

// Stops every node (restart: status 1, else 3). On the coordinator (the acting master of
// group 1) it tells every other live node (halt notice) and then asks this process to
// stop; elsewhere it asks the coordinator (halt request) and stops when the notice comes.
// Raises ERR_NODE_FAILED when the coordinator is not alive.
void halt_cluster(bool restart, bool immediate);

// Pause lengths of the node-death processing, in milliseconds (tests shorten them).
struct NodeDeadPauses {
    int first, before_trans, after_trans;  // 200, 500, 0
};
extern NodeDeadPauses node_dead_pauses;
