// trans_msgs.h: the cluster's side of the transaction proxies: control messages of
// type 21 (48 bytes) in and out, the one-node calls a kill and a remote scan use
// (codes 7, 9 and 10), and the cancelling of a killed thread's wait on another node.
// The proxies themselves are txn/trans/trans_proxy.h. Design: txn/trans/DESIGN-proxies.md
// ("Proxies").
#pragma once
#include <stdint.h>

struct MsgBuff;
struct Thd;

constexpr int MSG_TYPE_RTRANS = 21;

// Registers the receiver and the call handlers and installs the transport into
// txn's rtrans_net_ops. Boot (init_upd_comm).
void install_trans_msgs();
