// gdl_net.h: global locks and deadlock reports over the transport: the lock messages
// (types 23 to 36) into the lock-message thread, the senders of txn's GlockNetOps (lane
// 0; a long resource report continues in chained buffers that repeat its 40-byte head),
// the backup's copy of the holders (one-node call 150) and the reload of the master's
// table from its backup (pipe service 1). Design: cluster/DESIGN-services.md ("Global locks").
#pragma once
#include <stdint.h>

struct MsgBuff;
struct RpcPipe;

constexpr int RPC_SVC_LOAD_GLOCKS = 1;
constexpr uint16_t GLOCK_LOAD_ACK = 99;  // the puller's answer at the end of the stream

// Inline receiver of types 23 to 36: joins a chained message and queues it.
void on_msg_glock(MsgBuff* buff);
// Call 150 on the backup master: records that a node holds a mode (only from the acting
// lock master, fields checked: 3/1138 otherwise).
void _rfc_sync_own_glock(MsgBuff*& req);
// Pipe service 1 on the backup: one record {u16 node, u64 gid, i32 mode} per holder and
// mode, then u16 0, under the table's mutex until the puller's u16 99.
void _rpc_load_glocks(RpcPipe* pipe);
// A rejoining master pulls the holders from its backup (sync_all_glocks).
void pull_glocks_from(int backup);

// Registers the receivers, call 150 and service 1, and installs the senders into txn's
// glock_net_ops. Boot (init_upd_comm).
void install_glock_net();
