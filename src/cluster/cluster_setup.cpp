// cluster_setup.cpp: this node's identity. The loader of "cluster.ini" sets it at boot;
// until then, and without that file, the node is node 1 (singleton mode).
#include "cluster/cluster_setup.h"

// interim: load_cluster_setups (reading "cluster.ini") is not built; singleton node 1
int my_node_id = 1;
