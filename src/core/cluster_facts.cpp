// cluster_facts.cpp: the cluster facts of core/cluster_facts.h with their singleton values;
// the loader of "cluster.ini" and the membership change them.
#include "core/cluster_facts.h"

int my_node_id = 1;
int max_node_num = 1;
CluNode clu_nodes[CLU_MAX_NODES + 1];
CluMasters masters = {1, 0};
int mirror_nid = 0;
int msg_gate_num = 0;
int clu_protocol = 0;
volatile int clu_proc_stage = 0;
volatile int my_proc_stage = 0;
int stosrv_rnum = 0;
