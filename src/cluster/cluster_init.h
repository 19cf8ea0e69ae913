// cluster_init.h: the membership, transport and remote-call services the boot sequence
// and the event centre call; the facts they read (node count, stages, role bits,
// masters, mirror) are in core/base/cluster_facts.h. Without "cluster.ini" the node runs in singleton mode: node 1,
// master of its only group, alive, store server accepting clients. Design: cluster/README.md.
// What the parts define is declared in their own headers, included here for the callers
// outside this folder; the parts themselves include those headers, never this one.
#pragma once
#include <stdint.h>

#include "cluster/calls/rpc_pipe.h"
#include "cluster/membership/cluster_sync.h"
#include "cluster/membership/membership.h"
#include "cluster/services/listener_calls.h"
#include "cluster/services/node_load.h"
#include "cluster/stores/gstore_calls.h"
#include "cluster/sync/dsync_line.h"
#include "cluster/transport/udp_comm.h"
#include "core/base/cluster_facts.h"

// Reads "cluster.ini" from folder/../SETUP (cluster_setup.h); without it the singleton
// setup above. Ends the process with status 3 when the file is unusable.
void load_cluster_setups(const char* folder);
// Transport and call machinery (boot).
void init_listener_mgr(int buckets);
void init_ib_comm();
// The message pools and the UDP transport: on a cluster its sockets (a bind failure
// stops the start with status 3) and threads; installs the message seams.
void init_upd_comm();

// Node faults (the event centre): tells the master of the store's group that this node's
// copy is invalid.
void rnt_invalid_copy(int64_t gsto_no, int node, int sto_no);
