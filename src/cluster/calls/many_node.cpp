// many_node.cpp: the shared frame of the many-node system operations (targets, dead
// targets, answers, texts) and the node-wide members of codes 1, 33 and 48.
#include "cluster/calls/many_node.h"

#include <string.h>

#include "cluster/calls/remote_call.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/udp_comm.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "storage/buffer/buffer.h"
#include "txn/txn_init.h"

namespace {

constexpr int RMC_NOTIFY_IB_CONNECT = 1, RMC_FLUSH_BUFFS = 33, RMC_FLUSH_XLOG = 48;
constexpr uint32_t EMPTY_ANSWER = 8;  // an empty answer carries 8 zero bytes

bool alive(int id) {
    return id >= 1 && id <= CLU_MAX_NODES && clu_nodes[id].node_id == id && clu_nodes[id].state == NODE_STATE_ALIVE;
}

// A counted text: the count, then the bytes, the last of them the zero byte it counts.
char* get_text(MsgBuff* req, uint32_t n) {
    if (n == 0) return nullptr;
    if (n > uint32_t(msg_len(req)))
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);  // never an allocation the message cannot fill
    auto* s = static_cast<char*>(mc_alloc(curr_mem(), n));
    msg_get_any(req, s, int(n));
    if (s[n - 1] != '\0') om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    return s;
}

void _rmc_notify_ib_connect(MsgBuff*& req) {
    int node = msg_get_ui2(req);
    if (node < 1 || node > max_node_num || node > CLU_MAX_NODES) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    // Only UDP gates exist (an InfiniBand setup is refused at load), so there is no
    // InfiniBand gate to connect to the new node.
    mc_answer_empty(req);
}

void _rmc_flush_buffs(MsgBuff*& req) {
    flush_buffs(sys_clock);
    mc_answer_empty(req);
}

void _rmc_flush_xlog(MsgBuff*& req) {
    flush_redo_log(0);
    mc_answer_empty(req);
}

}  // namespace

int mc_all_live(uint16_t* out) {
    int n = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
        if (alive(id)) out[n++] = uint16_t(id);
    return n;
}

int mc_one_or_all(int node, uint16_t* out) {
    if (node < 0 || node > max_node_num || node > CLU_MAX_NODES) om_raise(ERR_LVL_ERROR, ERR_CLU_NOT_EXIST_NODE, node);
    if (node == 0) return mc_all_live(out);
    if (!alive(node)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    out[0] = uint16_t(node);
    return 1;
}

int mc_live_with_role(uint32_t bits, uint16_t* out) {
    int n = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
        if (alive(id) && (clu_nodes[id].bits & bits) == bits) out[n++] = uint16_t(id);
    return n;
}

void mc_call(const uint16_t* nodes, int n, int code, int policy, const std::function<void(MsgBuff*& cur)>& put,
             void* results, uint32_t bytes) {
    if (n <= 0) return;
    // A process that never started the transport reaches only itself: a request to
    // another node would be dropped and its caller wait for good.
    if (!udp_started())
        for (int i = 0; i < n; i++)
            if (nodes[i] != my_node_id && alive(nodes[i])) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    MsgBuff* head = nullptr;
    try {
        Receipt* r = rmc_begin(nodes, n, bytes, bytes, results, (policy & MC_SEND_REST) == 0, &head);
        MsgBuff* cur = head;
        put(cur);
        MsgBuff* sent = head;
        head = nullptr;
        // one buffer only: every target gets a copy of it (refused whole otherwise)
        rmc_call(r, code, sent);
    } catch (OMEx& e) {
        if (head) free_udp_buff(head);
        if (!(policy & MC_QUIET) || e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
    }
}

void mc_put_text16(MsgBuff*& cur, const char* text) {
    if (!text) {
        msg_put_ui2(cur, 0);
        return;
    }
    size_t n = strlen(text) + 1;
    if (n > 0xFFFF) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    msg_put_ui2(cur, uint16_t(n));
    msg_put_any(cur, text, int(n));
}

void mc_put_text32(MsgBuff*& cur, const char* text) {
    if (!text) {
        msg_put_i4(cur, 0);
        return;
    }
    size_t n = strlen(text) + 1;
    if (n > 0x7FFFFFFF) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    msg_put_i4(cur, int32_t(n));
    msg_put_any(cur, text, int(n));
}

char* mc_get_text16(MsgBuff* req) { return get_text(req, msg_get_ui2(req)); }

char* mc_get_text32(MsgBuff* req) {
    int32_t n = msg_get_i4(req);
    if (n < 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    return get_text(req, uint32_t(n));
}

void mc_answer(MsgBuff*& req, const void* data, uint32_t n) {
    MsgBuff* reply = call_reply_begin(req);
    uint32_t size = n < EMPTY_ANSWER ? EMPTY_ANSWER : n;
    memset(msg_bytes(reply) + MSG_HDR_SIZE, 0, size);
    if (n) memcpy(msg_bytes(reply) + MSG_HDR_SIZE, data, n);
    rmc_reply_send(reply, size);
}

void mc_answer_empty(MsgBuff*& req) { mc_answer(req, nullptr, 0); }

void rmc_notify_ib_connect(unsigned short node) {
    uint16_t nodes[CLU_MAX_NODES];
    int n = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
        if (alive(id) && id != my_node_id && id != node) nodes[n++] = uint16_t(id);
    mc_call(nodes, n, RMC_NOTIFY_IB_CONNECT, MC_REFUSE, [&](MsgBuff*& cur) { msg_put_ui2(cur, node); });
}

void rmc_flush_buffs() {
    uint16_t nodes[CLU_MAX_NODES];
    int n = mc_all_live(nodes);
    mc_call(nodes, n, RMC_FLUSH_BUFFS, MC_REFUSE, [](MsgBuff*&) {});
}

void rmc_flush_xlog(unsigned short* nodes, int count) {
    mc_call(nodes, count, RMC_FLUSH_XLOG, MC_REFUSE | MC_QUIET, [](MsgBuff*&) {});
}

void install_many_node_calls() {
    rmc_set_handler(RMC_NOTIFY_IB_CONNECT, _rmc_notify_ib_connect);
    rmc_set_handler(RMC_FLUSH_BUFFS, _rmc_flush_buffs);
    rmc_set_handler(RMC_FLUSH_XLOG, _rmc_flush_xlog);
}
