// cluster_init.h: the cluster facts the boot sequence reads (node count, stages, role
// bits, masters, mirror) and the membership, transport and remote-call services it and
// the event centre call. Without "cluster.ini" the node runs in singleton mode: node 1,
// master of its only group, alive, store server accepting clients. Design: cluster/README.md.
#pragma once
#include <stdint.h>

#include "cluster/cluster_setup.h"

constexpr int CLU_MAX_NODES = 256;

// Role bits of a node entry.
enum NodeBits : uint32_t {
    NODE_STORE_SERVER = 1u << 0,   // holds global-store registries
    NODE_DOWN = 1u << 1,           // marked failed
    NODE_CLIENTS = 1u << 3,        // accepts clients
    NODE_PE = 1u << 4,             // takes part in the processing-element table
    NODE_MODI_GATHER = 1u << 5,    // gathers change logs
};
constexpr int NODE_STATE_ALIVE = 2;

struct CluNode {
    uint32_t bits;            // NodeBits
    int state;                // 2 alive
    uint8_t repair;           // the node's last stop was not clean (boot sets its own)
};
struct CluMasters {
    int master;               // current master of group 1
    int backup;               // its backup master (0 when none)
};

extern int max_node_num;                       // nodes in the cluster setup (1 singleton)
extern CluNode clu_nodes[CLU_MAX_NODES + 1];   // by node id (1-based)
extern CluMasters masters;
extern int mirror_nid;                         // the node that mirrors this one (0 none)
extern int msg_gate_num;                       // message gates of the cluster setup
extern int clu_protocol;                       // 3 = InfiniBand, else UDP
extern volatile int clu_proc_stage;            // below 2 while starting together, 2 running
extern volatile int my_proc_stage;             // 2 stores settled, 3 booted
extern int stosrv_rnum;                        // store servers alive at the end of the boot

// Reads "cluster.ini" from folder/../SETUP; without it the singleton setup above. Ends
// the process with status 3 when the file is unusable.
void load_cluster_setups(const char* folder);
// Transport and call machinery (boot).
void init_listener_mgr(int buckets);
void init_clu_lost();                          // starts the node-loss watcher
void init_clu_pe();
void init_clu_barr();
void init_ib_comm();
void init_upd_comm();                          // starts the UDP threads
void init_rpc_system(int slots);
void start_dsync_server(int n_thds);           // "rsync_thd_num" replica-sync threads
void join_cluster();
void cluster_barrier(int id);
uint64_t rfc_get_free_gstore_lsn(int mirror, int group);
void sync_all_listener(int mirror);
void rebuild_pe_tab();
void rmc_pause_modi_send();
void rmc_resume_modi_send();

// Node faults (the event centre).
void broadcast_node_state_msg(int node, int state);   // to every other live node
void on_node_dead(int node);                          // the node-death take-over
// Tells the master of the store's group that this node's copy is invalid.
void rnt_invalid_copy(int64_t gsto_no, int node, int sto_no);
// Prints the transport's changed resend counters (debug printing on).
void print_resend_num();

// This node's role bits.
inline uint32_t my_node_bits() { return clu_nodes[my_node_id].bits; }
