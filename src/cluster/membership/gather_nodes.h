// gather_nodes.h: the nodes that gather change logs, as the node table names them: built
// at the join (build_modi_node_tab, cluster_setup.h; the boot fills it with this node
// alone on a single server) and read by change capture and by the handshake.
#pragma once
#include <stdint.h>

// One node that gathers change logs.
struct ModiGatherNode {
    int node;        // node id
    uint8_t active;  // gathering now
};
extern int modi_gather_num;              // gathering nodes
extern ModiGatherNode* modi_gather_tab;  // modi_gather_num entries (g_mem)

// True while a gather node is alive but not yet active (it is joining): no other node
// joins in the middle of its log alignment.
bool have_gnode_be_joining();
