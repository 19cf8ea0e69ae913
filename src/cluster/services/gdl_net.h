// gdl_net.h: global locks and deadlock reports over the transport: the lock messages
// (types 23 to 36) into the lock-message thread, the senders of txn's GlockNetOps (lane
// 0; a long resource report continues in chained buffers that repeat its 40-byte head),
// the backup's copy of the holders (one-node call 150) and the reload of the master's
// table from its backup (pipe service 1). Design: cluster/services/DESIGN-services.md ("Global locks").
#pragma once
#include <stdint.h>

struct MsgBuff;
struct RpcPipe;

constexpr int RPC_SVC_LOAD_GLOCKS = 1;
constexpr uint16_t GLOCK_LOAD_ACK = 99;  // the puller's answer at the end of the stream

// Registers the receivers, call 150 and service 1, and installs the senders into txn's
// glock_net_ops. Boot (init_upd_comm).
void install_glock_net();
