// ej_msgs.cpp: the ejectors' side of the transport. The executor's handlers run inline on
// the receiving thread (they only queue, count and wake); a message they must send from
// there goes through a task of kind 11, so the receiving thread never waits for a window.
#include "cluster/ejectors/ej_msgs.h"

#include <string.h>

#include <vector>

#include "cluster/calls/remote_call.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/threads/task_pool.h"
#include "exec/ejector/ejector.h"

namespace {

constexpr uint32_t CANCEL_ANSWER = 8;  // one count byte, then zeros: a 56-byte reply
constexpr int CANCEL_COUNT_MAX = 255;   // what the count byte holds

MsgBuff* ej_alloc_buf(int lane) { return alloc_udp_lbuff(lane); }
uint8_t* ej_bytes(MsgBuff* b) { return msg_bytes(b); }
MsgBuff** ej_link(MsgBuff* b) { return &b->link; }
MsgBuff** ej_next_frag(MsgBuff* b) { return &b->next_frag; }
void ej_post(uint16_t node, MsgBuff* b) { udp_post_msg(node, b); }
void ej_post_later(uint16_t node, MsgBuff* b) {
    msg_set_dst(b, node);
    add_task(TASK_MSG_POST, b, TASK_MODE_ANY, node);
}
void ej_release(MsgBuff* b) { free_udp_buff(b); }
MsgBuff* ej_join(MsgBuff* head) { return merge_udp_buffs(head); }

void ej_cancel_call(const uint16_t* nodes, int n, uint64_t query, uint64_t cookie, uint8_t* counts) {
    memset(counts, 0, size_t(n));
    std::vector<uint8_t> got(size_t(n > 0 ? n : 1) * CANCEL_ANSWER);
    std::vector<int> at;  // receipt entry -> position in nodes
    try {
        MsgBuff* req = nullptr;
        Receipt* r = rmc_begin(nodes, n, CANCEL_ANSWER, CANCEL_ANSWER, got.data(), false, &req);
        for (int i = 0; i < r->live; i++)
            for (int k = 0; k < n; k++)
                if (nodes[k] == r->entries[i].node) {
                    at.push_back(k);
                    break;
                }
        msg_put_ui8(req, query);
        msg_put_ui8(req, cookie);
        rmc_call(r, EJ_RMC_CANCEL, req);
    } catch (OMEx&) {
        clear_error_record();  // a node that did not answer counts as 0 receipts expected
    }
    for (size_t i = 0; i < at.size(); i++) counts[at[i]] = got[i * CANCEL_ANSWER];
}

const EjMsgOps cluster_ej_ops = {ej_alloc_buf, ej_bytes,   ej_link, ej_next_frag,  ej_post,
                                 ej_post_later, ej_release, ej_join, ej_cancel_call};

// Types 52 to 56: the handler reads, the buffer is freed here.
template <void (*H)(MsgBuff*)>
void then_free(MsgBuff* b) {
    H(b);
    free_udp_buff(b);
}

void _rmc_cancel_ejector(MsgBuff*& req) {
    uint64_t query = msg_get_ui8(req);
    uint64_t cookie = msg_get_ui8(req);
    int count = on_cancel_ejector(query, uint16_t(msg_src(req)), cookie);
    // A count past the byte would reach the canceller wrapped, and it would stop waiting
    // after the wrong number of receipts: the answer is refused instead, which the
    // canceller takes as a node that did not answer (nothing to wait for).
    if (count > CANCEL_COUNT_MAX) {
        reg_sys_trace("CLU_MSG", "cancel of query %llu from node %d: %d running ejectors do not fit the answer",
                      (unsigned long long)query, msg_src(req), count);
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    }
    MsgBuff* reply = call_reply_begin(req);
    memset(msg_bytes(reply) + MSG_HDR_SIZE, 0, CANCEL_ANSWER);
    msg_bytes(reply)[MSG_HDR_SIZE] = uint8_t(count);
    rmc_reply_send(reply, CANCEL_ANSWER);
}

// Task kind 11: posts the buffer to the node its header names.
void post_task(void* data) {
    auto* b = static_cast<MsgBuff*>(data);
    udp_post_msg(uint16_t(msg_dst(b)), b);
}

}  // namespace

void install_ej_msgs() {
    ej_msg_ops = &cluster_ej_ops;
    msg_set_handler(EJ_MSG_DATA, deliver_eje_data);
    msg_set_handler(EJ_MSG_END, then_free<on_msg_eje_end>);
    msg_set_handler(EJ_MSG_RECPT, then_free<on_msg_eje_recpt>);
    msg_set_handler(EJ_MSG_SIGNAL, then_free<on_msg_eje_signal>);
    msg_set_handler(EJ_MSG_CANCEL_RESP, then_free<on_msg_eje_cancel_resp>);
    msg_set_handler(EJ_MSG_ERROR, then_free<on_msg_eje_error>);
    rmc_set_handler(EJ_RMC_CANCEL, _rmc_cancel_ejector);
    task_set_handler(TASK_MSG_POST, post_task);
}
