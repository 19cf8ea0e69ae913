// node_load.cpp: the processing-element table, node load, cluster-wide session counts and
// the join notice. Every call to many nodes goes through its sender: this node's part runs its
// local handler at once, the other listed nodes get the many-node call (codes 0, 3, 4).
#include "cluster/services/node_load.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include <functional>
#include <vector>

#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/calls/remote_call.h"
#include "cluster/transport/udp_comm.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/os/host_info.h"
#include "core/base/memctx.h"
#include "core/base/log.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/console/xmsg.h"
#include "crypto/encryptor.h"
#include "net/session_admin.h"
#include "storage/store/store.h"
#include "txn/trans/trans_proxy.h"

static NodeLoad _rmc_get_node_load();
static int _rmc_get_act_sess_num(int db, int user);

namespace {

// The live entries of the node table (this node included), in table order.
int live_nodes(uint16_t* out) {
    int n = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
        if (clu_nodes[id].node_id && clu_nodes[id].state == NODE_STATE_ALIVE) out[n++] = uint16_t(id);
    return n;
}

constexpr int RMC_BUILD_PE_TAB = 0, RMC_NOTIFY_NODE_JOIN = 2, RMC_GET_NODE_LOAD = 3, RMC_GET_ACT_SESS_NUM = 4;
constexpr int JOIN_RECORD = 12;
std::atomic<int> joined_flag{0};  // join notices naming this node
constexpr uint32_t EMPTY_ANSWER = 8;  // an empty answer carries 8 zero bytes
constexpr uint32_t LOAD_ANSWER = 12;

// Runs code on the listed nodes and leaves answer k (size bytes) at results + k * size:
// the other nodes by the many-node call (the i32 arguments its request), this node by
// local(k). A listed node that is 0 or not alive refuses the call (ERR_NODE_FAILED) before
// anything runs.
void call_nodes(const uint16_t* nodes, int n, int code, std::initializer_list<int32_t> args, uint8_t* results,
                uint32_t size, const std::function<void(int k)>& local) {
    std::vector<uint16_t> others;
    std::vector<int> at;
    for (int i = 0; i < n; i++) {
        int id = nodes[i];
        if (id < 1 || id > CLU_MAX_NODES || clu_nodes[id].node_id != id || clu_nodes[id].state != NODE_STATE_ALIVE)
            om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        if (id == my_node_id) continue;
        others.push_back(uint16_t(id));
        at.push_back(i);
    }
    if (!others.empty()) {
        // A process that never started the transport cannot ask another node: refused
        // rather than left waiting for an answer that never comes.
        if (!udp_started()) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        std::vector<uint8_t> got(others.size() * size);
        MsgBuff* req = nullptr;
        Receipt* r = rmc_begin(others.data(), int(others.size()), size, size, got.data(), true, &req);
        for (int32_t a : args) msg_put_i4(req, a);
        rmc_call(r, code, req);
        if (results)
            for (size_t k = 0; k < others.size(); k++) memcpy(results + size_t(at[k]) * size, &got[k * size], size);
    }
    for (int i = 0; i < n; i++)
        if (nodes[i] == my_node_id) local(i);
}

void _rmc_build_pe_tab(MsgBuff*& req) {
    build_pe_tab();
    MsgBuff* reply = call_reply_begin(req);
    memset(msg_bytes(reply) + MSG_HDR_SIZE, 0, EMPTY_ANSWER);
    rmc_reply_send(reply, EMPTY_ANSWER);
}

// The storage nodes alive now.
void recount_stosrv() {
    int n = 0;
    for (int i = 0; i < stosrv_num && i < CLU_MAX_NODES; i++) {
        int id = stosrvs[i];
        if (id > 0 && id <= CLU_MAX_NODES && clu_nodes[id].state == NODE_STATE_ALIVE) n++;
    }
    stosrv_rnum = n;
}

void _rmc_notify_node_join(MsgBuff*& req) {
    uint8_t rec[JOIN_RECORD];
    msg_get_any(req, rec, JOIN_RECORD);
    int node = get_u16le(rec);
    int src = msg_src(req);
    if (node < 1 || node > max_node_num || node > CLU_MAX_NODES) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (node == my_node_id) {
        // the joiner itself: the registries of the running cluster first
        poll_encryptors();
        node_join_ops->poll_cluster_config();
        clu_nodes[my_node_id].state = NODE_STATE_ALIVE;
        clu_nodes[src].state = NODE_STATE_ALIVE;
        if (joined_flag.fetch_add(1) == 0) {
            my_proc_stage = 1;
            recount_stosrv();
            printf(get_xmsg("Node %d joined.\r\n"), my_node_id);
            fflush(stdout);
        }
    } else {
        CluNode& e = clu_nodes[node];
        e.bits = get_u32le(rec + 2);
        e.repair = rec[6];
        e.lpu = rec[7];
        e.store_weight = uint8_t(get_u32le(rec + 8));  // sent sign-extended; the low byte is the weight
        // The watch counted the beats it missed while the node was dead: kept, they would
        // declare the node that just joined dying at this node's next watch, before it
        // sent anything here (a master restarting after a take-over died again so).
        e.missed_beats = 0;
        // Its beats may have come here before this notice, from the new start this node
        // did not yet hold alive; from now on they tell the start that joined.
        node_join_ops->forget_start_id(node);
        e.state = NODE_STATE_ALIVE;
        recount_stosrv();
        e.start_time = get_sys_time();
        printf(get_xmsg("Node %d joined.\r\n"), node);
        fflush(stdout);
        reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d joined.", node);
    }
    MsgBuff* reply = call_reply_begin(req);
    memset(msg_bytes(reply) + MSG_HDR_SIZE, 0, EMPTY_ANSWER);
    rmc_reply_send(reply, EMPTY_ANSWER);
    // After the answer, so the master's join does not wait for it: parts in doubt here
    // whose root is back learn its outcome now, not at the next cleanup round.
    if (node != my_node_id) trans_on_node_back(uint16_t(node));
}

void _rmc_get_node_load_h(MsgBuff*& req) {
    NodeLoad l = _rmc_get_node_load();
    MsgBuff* reply = call_reply_begin(req);
    uint8_t* p = msg_bytes(reply) + MSG_HDR_SIZE;
    put_u32le(p, uint32_t(l.cpu_load));
    put_u32le(p + 4, uint32_t(l.store_num));
    put_u32le(p + 8, uint32_t(l.major_num));
    rmc_reply_send(reply, LOAD_ANSWER);
}

void _rmc_get_act_sess_num_h(MsgBuff*& req) {
    int db = msg_get_i4(req), user = msg_get_i4(req);
    int count = _rmc_get_act_sess_num(db, user);
    MsgBuff* reply = call_reply_begin(req);
    memset(msg_bytes(reply) + MSG_HDR_SIZE, 0, EMPTY_ANSWER);
    put_u32le(msg_bytes(reply) + MSG_HDR_SIZE, uint32_t(count));
    rmc_reply_send(reply, EMPTY_ANSWER);
}

}  // namespace

void init_clu_pe() {
    // Rebuilds must not starve behind a steady stream of readers.
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&pe_op_rwlock, &a);
    pthread_rwlockattr_destroy(&a);
}

void build_pe_tab() {
    pthread_rwlock_wrlock(&pe_op_rwlock);
    int most = 0, sum = 0;
    auto worker = [](const CluNode& e) { return e.node_id && e.state == NODE_STATE_ALIVE && (e.bits & NODE_PE); };
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        const CluNode& e = clu_nodes[id];
        if (!worker(e)) continue;
        sum += e.lpu;
        if (e.lpu > most) most = e.lpu;
    }
    if (PE_TAB) mc_free(PE_TAB);
    PE_TAB = sum ? static_cast<PE*>(mc_alloc0(g_mem, sizeof(PE) * size_t(sum))) : nullptr;
    int k = 0;
    for (int unit = 0; unit < most; unit++)
        for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
            const CluNode& e = clu_nodes[id];
            if (worker(e) && e.lpu > unit) PE_TAB[k++] = PE{int16_t(id), int16_t(unit)};
        }
    PE_NUM = k;
    pthread_rwlock_unlock(&pe_op_rwlock);
}

// The call of code 0 to the listed nodes (each runs build_pe_tab).
static void rmc_build_pe_tab(const uint16_t* nodes, int n) {
    call_nodes(nodes, n, RMC_BUILD_PE_TAB, {}, nullptr, EMPTY_ANSWER, [](int) { build_pe_tab(); });
}

int rebuild_pe_tab() {
    uint16_t nodes[CLU_MAX_NODES];
    int n = live_nodes(nodes);
    try {
        rmc_build_pe_tab(nodes, n);
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        return 0;
    }
    return 1;
}

static NodeLoad _rmc_get_node_load() {
    return NodeLoad{get_cpu_load(), int32_t(get_store_num()), int32_t(get_major_num())};
}

// out[k] gets the answer of nodes[k].
static void rmc_get_node_load(const uint16_t* nodes, int n, NodeLoad* out) {
    std::vector<uint8_t> raw(size_t(n) * LOAD_ANSWER);
    call_nodes(nodes, n, RMC_GET_NODE_LOAD, {}, raw.data(), LOAD_ANSWER, [&](int k) {
        NodeLoad l = _rmc_get_node_load();
        put_u32le(&raw[size_t(k) * LOAD_ANSWER], uint32_t(l.cpu_load));
        put_u32le(&raw[size_t(k) * LOAD_ANSWER + 4], uint32_t(l.store_num));
        put_u32le(&raw[size_t(k) * LOAD_ANSWER + 8], uint32_t(l.major_num));
    });
    for (int i = 0; i < n; i++) {
        const uint8_t* p = &raw[size_t(i) * LOAD_ANSWER];
        out[i] = NodeLoad{int32_t(get_u32le(p)), int32_t(get_u32le(p + 4)), int32_t(get_u32le(p + 8))};
    }
}

void get_nodes_load() {
    uint16_t nodes[CLU_MAX_NODES];
    int n = live_nodes(nodes);
    NodeLoad answers[CLU_MAX_NODES] = {};
    rmc_get_node_load(nodes, n, answers);
    int k = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        CluNode& e = clu_nodes[id];
        if (!e.node_id) continue;
        if (e.state != NODE_STATE_ALIVE) {
            e.store_num = e.major_num = e.cpu_load = 0;
            continue;
        }
        // A node that did not answer (processor load 0) keeps its last sample.
        if (k < n && answers[k].cpu_load != 0) {
            e.store_num = answers[k].store_num;
            e.major_num = answers[k].major_num;
            e.cpu_load = answers[k].cpu_load;
            k++;
        }
    }
}

static int _rmc_get_act_sess_num(int db, int user) {
    // Idle logged-in clients count as active: SHUTDOWN waits for them on every node alike.
    if (db == 0 && user == 0) return count_logged_sessions();
    return get_act_sess_num(db, user);
}

void rmc_get_act_sess_num(const uint16_t* nodes, int n, int* out, int db, int user) {
    std::vector<uint8_t> raw(size_t(n) * EMPTY_ANSWER);
    call_nodes(nodes, n, RMC_GET_ACT_SESS_NUM, {db, user}, raw.data(), EMPTY_ANSWER,
               [&](int k) { put_u32le(&raw[size_t(k) * EMPTY_ANSWER], uint32_t(_rmc_get_act_sess_num(db, user))); });
    for (int i = 0; i < n; i++) out[i] = int32_t(get_u32le(&raw[size_t(i) * EMPTY_ANSWER]));
}

void rmc_notify_node_join(int node) {
    uint16_t nodes[CLU_MAX_NODES];
    int n = live_nodes(nodes);
    if (n == 0) return;
    const CluNode& e = clu_nodes[node];
    MsgBuff* req = nullptr;
    Receipt* r = rmc_begin(nodes, n, 0, 0, nullptr, true, &req);
    uint8_t rec[JOIN_RECORD];
    put_u16le(rec, uint16_t(node));
    put_u32le(rec + 2, e.bits);
    rec[6] = e.repair;
    rec[7] = e.lpu;
    put_u32le(rec + 8, uint32_t(int32_t(int8_t(e.store_weight))));
    msg_put_any(req, rec, JOIN_RECORD);
    rmc_call(r, RMC_NOTIFY_NODE_JOIN, req);
}

void install_node_calls() {
    rmc_set_handler(RMC_NOTIFY_NODE_JOIN, _rmc_notify_node_join);
    rmc_set_handler(RMC_BUILD_PE_TAB, _rmc_build_pe_tab);
    rmc_set_handler(RMC_GET_NODE_LOAD, _rmc_get_node_load_h);
    rmc_set_handler(RMC_GET_ACT_SESS_NUM, _rmc_get_act_sess_num_h);
}

int count_active_sessions() {
    if (clu_node_num < 2) return _rmc_get_act_sess_num(0, 0);
    uint16_t nodes[CLU_MAX_NODES];
    int counts[CLU_MAX_NODES] = {};
    int n = live_nodes(nodes);
    rmc_get_act_sess_num(nodes, n, counts, 0, 0);
    int sum = 0;
    for (int i = 0; i < n; i++) sum += counts[i];
    return sum;
}

int count_active_sessions(int db, int user) {
    if (clu_node_num < 2) return get_act_sess_num(db, user);
    uint16_t nodes[CLU_MAX_NODES];
    int counts[CLU_MAX_NODES] = {};
    int n = live_nodes(nodes);
    rmc_get_act_sess_num(nodes, n, counts, db, user);
    int sum = 0;
    for (int i = 0; i < n; i++) sum += counts[i];
    Thd* thd = _curr_thd;
    if (thd && thd->db_id == db && (user == 0 || thd->user_id == user)) sum--;
    return sum;
}

