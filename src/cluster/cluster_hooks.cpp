// cluster_hooks.cpp: the tables through which the lower parts of this folder reach the
// higher ones (the pipe frame, the replica-sync appliers, the join notice), filled here at
// the top by constant initialisation, so nothing depends on the order of the boot. Tests
// may point each table's pointer at one of their own.
#include "cluster/calls/rpc_pipe.h"
#include "cluster/membership/cluster_setup.h"
#include "cluster/membership/membership.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/services/node_load.h"
#include "cluster/stores/store_copy.h"
#include "cluster/sync/dsync_msg.h"

const RpcPipeOps rpc_pipe_ops_default = {rrow_pipe_put_trans, _rpc_poll_cluster_cfg};
const RpcPipeOps* rpc_pipe_ops = &rpc_pipe_ops_default;

const DsyncApplyOps dsync_apply_ops_default = {reset_rows_trans};
const DsyncApplyOps* dsync_apply_ops = &dsync_apply_ops_default;

const NodeJoinOps node_join_ops_default = {poll_cluster_config, forget_start_id};
const NodeJoinOps* node_join_ops = &node_join_ops_default;
