// cluster_facts.h: what every floor may read of the cluster: this node's id, the node
// table with its role bits, the masters and the stages of a start. The cluster folder
// fills them in ("cluster.ini", membership); without that file the server runs in
// singleton mode as node 1, master of its only group. Read without locks everywhere.
#pragma once
#include <stdint.h>

// This node's id (1 in singleton mode).
extern int my_node_id;

constexpr int CLU_MAX_NODES = 256;

// Role bits of a node entry.
enum NodeBits : uint32_t {
    NODE_STORE_SERVER = 1u << 0,  // holds global-store registries
    NODE_DOWN = 1u << 1,          // marked failed
    NODE_CLIENTS = 1u << 3,       // accepts clients
    NODE_PE = 1u << 4,            // takes part in the processing-element table
    NODE_MODI_GATHER = 1u << 5,   // gathers change logs
};
constexpr int NODE_STATE_ALIVE = 2;

struct CluNode {
    uint32_t bits;   // NodeBits
    int state;       // 2 alive
    uint8_t repair;  // the node's last stop was not clean (boot sets its own)
};
struct CluMasters {
    int master;  // current master of group 1
    int backup;  // its backup master (0 when none)
};

extern int max_node_num;                      // nodes in the cluster setup (1 singleton)
extern CluNode clu_nodes[CLU_MAX_NODES + 1];  // by node id (1-based)
extern CluMasters masters;
extern int mirror_nid;               // the node that mirrors this one (0 none)
extern int msg_gate_num;             // message gates of the cluster setup
extern int clu_protocol;             // 3 = InfiniBand, else UDP
extern volatile int clu_proc_stage;  // below 2 while starting together, 2 running
extern volatile int my_proc_stage;   // 2 stores settled, 3 booted
extern int stosrv_rnum;              // store servers alive at the end of the boot

// This node's role bits.
inline uint32_t my_node_bits() { return clu_nodes[my_node_id].bits; }
