// sysop_calls.h: the cluster-wide system operations that lower floors start and the
// transport carries: the system checkpoint (many-node code 47) and the exchange of
// multi-node commits between starting nodes (one-node codes 15 and 16 between cluster
// barriers). Design: cluster/services/DESIGN-services.md ("Cluster-wide system operations").
#pragma once

#include "cluster/transport/msg_buff.h"

constexpr int RMC_CHECKPOINT = 47;

// Registers the handlers and installs the senders into txn's chkpt_cluster_ops and
// recovery_cluster_ops. Boot (init_upd_comm).
void install_sysop_calls();
