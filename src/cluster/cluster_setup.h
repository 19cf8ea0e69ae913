// cluster_setup.h: this node's identity in the cluster ("cluster.ini"). Without that file
// the server runs in singleton mode as node 1, master of its only group.
#pragma once

// This node's id (1 in singleton mode); read without locks everywhere.
extern int my_node_id;
