// analyze_calls.h: the statistics analyses across nodes: an analysis run on the node
// that holds the table (one-node codes 124 and 125), an entry removed from the registry
// on the master node (126), and a node's change counters reported to that registry
// (pipe service 58). Layouts: cluster/format_messages.md ("Analysis calls").
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cluster/transport/msg_buff.h"

struct RpcPipe;

constexpr int RFC_AUTO_ANALYZE_TABLE = 124, RFC_FAST_ANALYZE_INDEXES = 125, RFC_UNREG_STATIS = 126;
constexpr int RPC_SVC_REG_STATIS_TAB = 58;

// Senders: node runs the analysis (or the removal) and answers empty; its error is raised
// here; ERR_NODE_FAILED when node is 0, not alive, or dies meanwhile.
void rfc_auto_analyze_table(int node, int db, int table, int mode, int samp, int flag, int over_threshold);
void rfc_fast_analyze_indexes(int node, int db, int table, int mode, int interval, int all);
// Sends the payload of reg_statis_from_msg (core/threads/analyze_registry.h) to node, which
// registers its tables for this node.
void rpc_reg_statis_tab(int node, const uint8_t* msg, size_t len);

// Registers the handlers and the service, puts the senders into core's analyze_ops
// (copying the table in force: the catalog's analyses stay) and statis_call_ops. Boot
// (init_upd_comm), after the catalog installed its analyses.
void install_analyze_calls();
