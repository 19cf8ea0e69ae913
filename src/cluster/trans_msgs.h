// trans_msgs.h: the transport's side of the transaction proxies: control messages of
// type 21 (48 bytes) in and out, the one-node calls a kill and a remote scan use
// (codes 7, 9 and 10), and the cancelling of a killed thread's wait on another node.
// The proxies themselves are txn/trans_proxy.h. Design: txn/DESIGN-proxies.md
// ("Proxies").
#pragma once
#include <stdint.h>

struct MsgBuff;
struct Thd;

constexpr int MSG_TYPE_RTRANS = 21;

// Receiver of type 21 (inline): a message of any other length than 48 bytes, or in
// fragments, is dropped with a trace line; the others go to their line
// (deliver_rtrans_msg) with the transport's source node as the sender.
void on_msg_rtrans(MsgBuff* msg);
// Posts one control message to node on lane (transaction id mod the number of gates).
void post_rtrans_ctl(uint16_t node, uint64_t trans_id, int code, int arg1, int arg2);

// Handlers of the one-node calls: the caller becomes a participant of this node's root
// transaction (7); the threads (9) or the proxy (10) of the caller's transaction on this
// node are stopped or aborted.
void _rfc_create_rtrans_stub(MsgBuff*& req);
void _rfc_kill_proxy_thds(MsgBuff*& req);
void _rfc_kill_proxy_trans(MsgBuff*& req);

// Registers the receiver and the call handlers and installs the transport into
// txn's rtrans_net_ops. Boot (init_upd_comm).
void install_trans_msgs();
