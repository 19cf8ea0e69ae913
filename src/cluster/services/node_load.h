// node_load.h: what the cluster answers about its nodes as a whole: the processing-
// element table's builder, the load figures of every live node, the count of active
// client sessions over the cluster and the join notice. The senders of the calls
// to many nodes (codes 0, 3, 4) run the local handler for this node and ask the others
// by many-node call; a listed node that is not alive refuses the call (ERR_NODE_FAILED) before
// anything runs. Design: cluster/membership/DESIGN-membership.md ("Node table").
#pragma once
#include <stdint.h>

// The processing-element table's lock (writers preferred). Boot.
void init_clu_pe();
// Rebuilds this node's processing-element table from its node table (write lock).
void build_pe_tab();
// Asks every live node, this one included, to rebuild its table; 0 when the call failed
// with an error of level 3 or below, else 1.
int rebuild_pe_tab();

// The load sample a node answers (code 3), 12 bytes on the wire in this order.
struct NodeLoad {
    int32_t cpu_load;   // processor load; 0 means no answer
    int32_t store_num;  // local stores in use
    int32_t major_num;  // of those, major copies
};
// Refreshes the load fields of every entry of the node table: live nodes from their
// answers, others set to 0.
void get_nodes_load();

// The session count a node answers (code 4): with db and user 0, its active client
// sessions; else its sessions of database db (and of user when not 0).
void rmc_get_act_sess_num(const uint16_t* nodes, int n, int* out, int db, int user);
// Active client sessions of the cluster (SHUTDOWN): this node's count when the node
// table has fewer than 2 entries, else the sum over the live nodes.
int count_active_sessions();
// Sessions of database db and user (0: any) over the cluster (DROP USER); on a cluster
// the caller's own session is not counted, on a single node it is.
int count_active_sessions(int db, int user);

// Code 2 to every live node (the joiner and this node included): node joined a running
// cluster; its role bits, repaired flag, units and store weight travel. On the joiner the
// handler fetches the encryptors and the node table and marks it joined.
void rmc_notify_node_join(int node);
// Registers the handlers of codes 0, 2, 3 and 4. Boot (init_upd_comm).
void install_node_calls();

// What the join notice (code 2) asks of membership, which stands above this file: the
// joiner fetches the node table of the running cluster (poll_cluster_config), every other
// node forgets the start id it held for the joiner (forget_start_id). Filled at the
// cluster's top (cluster_hooks.cpp); tests may point node_join_ops at a table of their own.
struct NodeJoinOps {
    void (*poll_cluster_config)();
    void (*forget_start_id)(int node);
};
extern const NodeJoinOps* node_join_ops;
extern const NodeJoinOps node_join_ops_default;
