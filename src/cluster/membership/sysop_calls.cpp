// sysop_calls.cpp: the cluster's side of the system operations that lower floors start:
// the system checkpoint and the commit exchange of the start-up roll-back.
#include "cluster/membership/sysop_calls.h"

#include "cluster/calls/many_node.h"
#include "cluster/calls/remote_call.h"
#include "cluster/membership/cluster_sync.h"
#include "cluster/services/sys_calls.h"
#include "core/base/cluster_facts.h"
#include "txn/recovery/checkpoint.h"
#include "txn/recovery/recovery.h"
#include "txn/txn_init.h"

namespace {

void start_barrier() { cluster_barrier(0); }

}  // namespace

// Code 47 to every live node, this one included: each takes forcibly_checkpoint(true)
// and answers empty. A node no longer alive refuses the call (ERR_NODE_FAILED, nothing sent).
static void rmc_checkpoint() {
    uint16_t nodes[CLU_MAX_NODES];
    int n = mc_all_live(nodes);
    mc_call(nodes, n, RMC_CHECKPOINT, MC_REFUSE, [](MsgBuff*&) {});
}

static void _rmc_checkpoint(MsgBuff*& req) {
    local_checkpoint();
    mc_answer_empty(req);
}

void install_sysop_calls() {
    rmc_set_handler(RMC_CHECKPOINT, _rmc_checkpoint);
    static const ChkptClusterOps chkpt = {rmc_checkpoint};
    chkpt_cluster_ops = &chkpt;
    static const RecoveryClusterOps recovery = {start_barrier, rfc_set_mtrans_commit, rfc_chk_mtrans_commit};
    recovery_cluster_ops = &recovery;
}
