// cluster_init.h: the membership, transport and remote-call services the boot sequence
// and the event centre call; the facts they read (node count, stages, role bits,
// masters, mirror) are in core/cluster_facts.h. Without "cluster.ini" the node runs in singleton mode: node 1,
// master of its only group, alive, store server accepting clients. Design: cluster/README.md.
#pragma once
#include <stdint.h>

#include "core/cluster_facts.h"

// Reads "cluster.ini" from folder/../SETUP (cluster_setup.h); without it the singleton
// setup above. Ends the process with status 3 when the file is unusable.
void load_cluster_setups(const char* folder);
// Transport and call machinery (boot).
void init_listener_mgr(int buckets);
void init_clu_lost();  // starts the node-loss watcher
void init_clu_pe();  // the processing-element table's lock (writers preferred)
void init_clu_barr();
void init_ib_comm();
// The message pools and the UDP transport: on a cluster its sockets (a bind failure
// stops the start with status 3) and threads; installs the message seams.
void init_upd_comm();
void init_rpc_system(int slots);  // the pipe table (rpc_pipe.h)
void start_dsync_server(int n_thds);  // "rsync_thd_num" replica-sync threads
void join_cluster();
// An orderly stop of this node alone: the node that watches it (the acting master of
// group 1, or its standby when this node is that master) is told that it leaves, so the
// others take its departure at once instead of waiting out "node_dead_delay". Waits at
// most wait_ms for the watcher to take the notice; false when no live node watches this
// one or none took it (cluster/membership/membership.cpp).
bool leave_cluster(int wait_ms);
void cluster_barrier(int id);
// The change number of the group's control record on node (a starting master asks its
// backup); 0 on any error (gstore_calls.cpp).
uint64_t rfc_get_free_gstore_lsn(int mirror, int group);
void sync_all_listener(int mirror);
void rmc_pause_modi_send();
void rmc_resume_modi_send();

// Node faults (the event centre).
void broadcast_node_state_msg(int node, int state);  // to every other live node
void on_node_dead(int node);                         // the node-death take-over
// Tells the master of the store's group that this node's copy is invalid.
void rnt_invalid_copy(int64_t gsto_no, int node, int sto_no);
// Prints the transport's changed resend counters (debug printing on).
void print_resend_num();
