// trans_msgs.cpp: control messages of type 21 between a root transaction and its
// participants, the one-node calls of the proxies, and the kill's reach into the waits
// of the transport.
#include "cluster/services/trans_msgs.h"

#include <string.h>

#include "cluster/calls/batch_call.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/sync/dsync_line.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/services/sys_calls.h"
#include "cluster/transport/udp_comm.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/thd.h"
#include "exec/ejector/ejector.h"
#include "stmt/dispatch/sys_vars.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_proxy.h"

static void post_rtrans_ctl(uint16_t node, uint64_t trans_id, int code, int arg1, int arg2);

namespace {

constexpr int OFF_CODE = 24, OFF_ARG1 = 28, OFF_ARG2 = 32, OFF_TRANS = 40;

void abort_remote_wait(Thd* thd, uint64_t trans_id) {
    int state = thd->wait_state;
    if (state == 19 || state == 20) {
        abort_rpc_waiter(thd, trans_id);
        return;
    }
    TransCtl* t = thd->trans;
    if (!t || t->trans_id != trans_id) return;
    if (state == 15) abort_rfc_waiter(thd);
    else if (state == 16) abort_rmc_waiter(thd);
    else if (state == 17 || state == 18) abort_rbc_waiter(thd);
    else if (state == EJ_WAIT_ROWS || state == EJ_WAIT_CREDIT) abort_eje_waiter(thd, trans_id);
    else if (state == EJ_WAIT_CANCEL) abort_eje_cancel_waiter(thd, trans_id);
}

int64_t trace_print() { return g_trace_print; }

const RtransNetOps rtrans_net_cluster = {post_rtrans_ctl,      rfc_kill_proxy_thds, rfc_kill_proxy_trans,
                                         rfc_kill_root_trans, abort_remote_wait,   trace_print,
                                         rmc_sync_barrier};

void reply_empty(MsgBuff* req) { rfc_reply_send(call_reply_begin(req)); }

}  // namespace

// Posts one control message to node on lane (transaction id mod the number of gates).
static void post_rtrans_ctl(uint16_t node, uint64_t trans_id, int code, int arg1, int arg2) {
    int gates = msg_gate_num > 0 ? msg_gate_num : 1;
    int lane = int(trans_id % uint64_t(gates));
    MsgBuff* b = alloc_udp_lbuff(lane);
    uint8_t* m = msg_bytes(b);
    memset(m, 0, RTRANS_MSG_LEN);
    msg_set_type(b, MSG_TYPE_RTRANS);
    msg_set_src(b, my_node_id);
    msg_set_dst(b, node);
    put_u32le(m + OFF_CODE, uint32_t(code));
    put_u32le(m + OFF_ARG1, uint32_t(arg1));
    put_u32le(m + OFF_ARG2, uint32_t(arg2));
    put_u64le(m + OFF_TRANS, trans_id);
    msg_set_len(b, RTRANS_MSG_LEN);
    if (clu_protocol == 3) ib_post_msg(node, b, int(trans_id & 1));
    else udp_post_msg(node, b);
}

// Receiver of type 21 (inline): a message of any other length than 48 bytes, or in
// fragments, is dropped with a trace line; the others go to their line
// (deliver_rtrans_msg) with the transport's source node as the sender.
static void on_msg_rtrans(MsgBuff* b) {
    if (msg_len(b) != uint32_t(RTRANS_MSG_LEN) || b->next_frag) {
        reg_sys_trace("RTRANS", "control message of %u bytes from node %d dropped", unsigned(msg_len(b)), msg_src(b));
        free_udp_buff(b);
        return;
    }
    const uint8_t* m = msg_bytes(b);
    RtransMsg r{uint16_t(msg_src(b)), int32_t(get_u32le(m + OFF_CODE)), int32_t(get_u32le(m + OFF_ARG1)),
                int32_t(get_u32le(m + OFF_ARG2)), get_u64le(m + OFF_TRANS)};
    free_udp_buff(b);
    deliver_rtrans_msg(r);
}

// Handlers of the one-node calls: the caller becomes a participant of this node's root
// transaction (7); the threads (9) or the proxy (10) of the caller's transaction on this
// node are stopped or aborted.
static void _rfc_create_rtrans_stub(MsgBuff*& req) {
    uint64_t tid = msg_get_ui8(req);
    uint16_t part = msg_get_ui2(req);
    // The acknowledgements the root awaits from part's copies (absent: none).
    int acks = msg_bytes_left(req) >= 2 ? msg_get_ui2(req) : 0;
    // Only a root transaction of this node lists participants; one that ended has no
    // use for the node any more, and one whose end has told its participants already
    // would not tell this one. The answer says which: a caller that moves the root's
    // work to the node must not go on when it is 0.
    TransCtl* c = get_trans_ctl(tid);
    bool listed = c && c->root_nid == uint16_t(my_node_id) && c->root_trans_id == tid &&
                  try_create_rtrans_stub(c, part, acks);
    MsgBuff* reply = call_reply_begin(req);
    msg_put_ui1(reply, listed ? 1 : 0);
    rfc_reply_send(reply);
}

static void _rfc_kill_proxy_thds(MsgBuff*& req) {
    uint64_t tid = msg_get_ui8(req);
    // The caller's own transaction only: the proxy's key is the calling node.
    kill_xtrans_thds(uint16_t(msg_src(req)), tid);
    reply_empty(req);
}

static void _rfc_kill_proxy_trans(MsgBuff*& req) {
    uint64_t tid = msg_get_ui8(req);
    abort_proxy_trans(uint16_t(msg_src(req)), tid);
    reply_empty(req);
}

void install_trans_msgs() {
    msg_set_handler(MSG_TYPE_RTRANS, on_msg_rtrans);
    rfc_set_handler(RFC_CREATE_RTRANS_STUB, _rfc_create_rtrans_stub);
    rfc_set_handler(RFC_KILL_PROXY_THDS, _rfc_kill_proxy_thds);
    rfc_set_handler(RFC_KILL_PROXY_TRANS, _rfc_kill_proxy_trans);
    rtrans_net_ops = &rtrans_net_cluster;
}
