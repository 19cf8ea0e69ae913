// cluster_cfg_pipe.cpp: the node table over pipe service 59: a joining node fetches the
// coordinator's table and keeps it. The stream is gathered whole and checked before any
// of it is applied (cluster_cfg_apply).
#include <string>

#include "cluster/calls/rpc_pipe.h"
#include "cluster/membership/cluster_setup.h"
#include "cluster/membership/cluster_sync.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"

namespace {
constexpr size_t CFG_FIXED = 4 + 4 + 4 + 4 + 8;  // as cluster_cfg_encode writes a record
constexpr size_t CFG_GATE = 4 + 2;
}  // namespace

void _rpc_poll_cluster_cfg(RpcPipe* pipe) {
    std::string table;
    cluster_cfg_encode(&table);
    rpc_send(pipe, table.data(), int(table.size()));
}

void poll_cluster_config() {
    size_t gates = size_t(msg_gate_num < CLU_MAX_GATES ? msg_gate_num : CLU_MAX_GATES);
    size_t rest = CFG_FIXED - 4 + CFG_GATE * gates;
    RpcPipe* p = rpc_begin(cluster_coordinator(), RPC_SVC_CLUSTER_CFG);
    rpc_flush(p);
    std::string stream;
    try {
        for (int records = 0;; records++) {
            uint8_t id[4];
            rpc_read(p, id, 4);
            stream.append(reinterpret_cast<char*>(id), 4);
            if (get_u32le(id) == 0) break;
            // every node once at most: a longer stream is not a node table
            if (records >= CLU_MAX_NODES) om_raise2(ERR_LVL_ERROR, ERR_BAD_STREAM_FORMAT);
            size_t at = stream.size();
            stream.resize(at + rest);
            rpc_read(p, &stream[at], int(rest));
        }
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
    cluster_cfg_apply(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    save_cluster_setups();
}
