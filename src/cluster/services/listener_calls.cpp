// listener_calls.cpp: the listener registry's senders and handlers between nodes. A
// registration names no node: the handler registers the request's (transport-verified)
// source. Registration is best effort; a notice is retried until the object's acting
// master takes it or this node has become that master.
#include "cluster/services/listener_calls.h"

#include <string.h>
#include <unistd.h>

#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/ddl_receive.h"
#include "cluster/calls/batch_call.h"
#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/os_clock.h"
#include "types/value.h"

static int rmc_ddl_notify(const std::vector<uint16_t>& nodes, int db, int obj, int action, int arg, OMVar* value);

namespace {

bool alive(int node) {
    return node > 0 && node <= CLU_MAX_NODES && clu_nodes[node].node_id == node && clu_nodes[node].state == NODE_STATE_ALIVE;
}

// The notice body: i32 db, obj, action, arg, i32 value present, the value.
void put_notice(MsgBuff*& m, int db, int obj, int action, int arg, OMVar* value) {
    msg_put_i4(m, db);
    msg_put_i4(m, obj);
    msg_put_i4(m, action);
    msg_put_i4(m, arg);
    msg_put_i4(m, value ? 1 : 0);
    if (value) msg_put_var(m, value);
}

struct Notice {
    int db, obj, action, arg;
    bool has_value;
    OMVar value;
};
void get_notice(MsgBuff* m, Notice* n) {
    n->db = msg_get_i4(m);
    n->obj = msg_get_i4(m);
    n->action = msg_get_i4(m);
    n->arg = msg_get_i4(m);
    n->has_value = msg_get_i4(m) != 0;
    memset(static_cast<void*>(&n->value), 0, sizeof n->value);  // NULL when none came
    if (n->has_value) msg_get_var(m, &n->value);
}

// A registration call to target (19 or 20): nothing to a target that is 0 or not alive.
int reg_call(int target, int code, int db, int obj) {
    if (target == 0 || !alive(target)) return 0;
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, db);
    msg_put_i4(req, obj);
    free_udp_buff(rfc_call(target, code, req));
    return 0;
}

int registration(int db, int obj, int code, void (*local)(uint16_t, int, int)) {
    int other = 0;
    int acting = listen_pair_master(db, obj, &other);
    int targets[2] = {acting, other == acting ? 0 : other};
    int result = 0;
    for (int t : targets) {
        if (t == 0) continue;
        try {
            if (t == my_node_id) {
                local(uint16_t(my_node_id), db, obj);
                result = 0;
            } else {
                result = reg_call(t, code, db, obj);
            }
        } catch (OMEx& e) {
            // best effort: a master that is down does not fail the caching code
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_slot();
            result = 0;
        }
    }
    return result;
}

int clu_reg(int db, int obj) { return registration(db, obj, RFC_REG_LISTENER, sys_reg_listener); }
int clu_unreg(int db, int obj) { return registration(db, obj, RFC_UNREG_LISTENER, sys_unreg_listener); }

int clu_notify(int db, int obj, int action, int arg, OMVar* value) {
    for (;;) {
        int other = 0;
        int t = listen_pair_master(db, obj, &other);
        if (t == my_node_id || t == 0) return sys_ddl_notify(uint16_t(my_node_id), db, obj, action, arg, value);
        try {
            MsgBuff* req = rfc_new_request();
            MsgBuff* cur = req;  // a long value moves cur to a chained fragment; req stays the head
            put_notice(cur, db, obj, action, arg, value);
            free_udp_buff(rfc_call(t, RFC_DDL_NOTIFY, req));
            return 0;
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_slot();
        }
        // the pair's other node takes over once the death is processed; a short pause
        // keeps the wait from spinning a processor meanwhile
        sleep_us(1000);
    }
}

int clu_notify_all(int db, int obj, int action, int arg, OMVar* value) {
    std::vector<uint16_t> nodes;
    for (int n = 1; n <= clu_node_num && n <= CLU_MAX_NODES; n++)
        if (n != my_node_id && alive(n)) nodes.push_back(uint16_t(n));
    if (nodes.empty()) return 0;
    return rmc_ddl_notify(nodes, db, obj, action, arg, value);
}

const ListenerOps cluster_listener_ops = {clu_reg, clu_unreg, clu_notify, clu_notify_all};

// ---- handlers

void _rfc_reg_listener(MsgBuff*& req) {
    int db = msg_get_i4(req), obj = msg_get_i4(req);
    sys_reg_listener(uint16_t(msg_src(req)), db, obj);
    rfc_reply_send(call_reply_begin(req));
}

void _rfc_unreg_listener(MsgBuff*& req) {
    int db = msg_get_i4(req), obj = msg_get_i4(req);
    sys_unreg_listener(uint16_t(msg_src(req)), db, obj);
    rfc_reply_send(call_reply_begin(req));
}

void _rfc_ddl_notify(MsgBuff*& req) {
    Notice n;
    get_notice(req, &n);
    sys_ddl_notify(uint16_t(msg_src(req)), n.db, n.obj, n.action, n.arg, n.has_value ? &n.value : nullptr);
    rfc_reply_send(call_reply_begin(req));
}

void _rmc_ddl_notify(MsgBuff*& req) {
    Notice n;
    get_notice(req, &n);
    on_ddl_notify(n.db, n.obj, n.action, n.arg, &n.value);
    rmc_reply_send(call_reply_begin(req), 0);
}

void _rfc_get_listen_tab(MsgBuff*& req) {
    int db = msg_get_i4(req), obj = msg_get_i4(req);
    std::vector<uint16_t> nodes;
    get_listen_tab(uint16_t(msg_src(req)), db, obj, nodes);
    MsgBuff* reply = call_reply_begin(req);
    MsgBuff* cur = reply;
    msg_put_i4(cur, int32_t(nodes.size()));
    for (uint16_t n : nodes) msg_put_i4(cur, n);
    rfc_reply_send(reply);
}

constexpr int LISTEN_REC = 2 + 4 + 4;
constexpr uint16_t COPY_ACK = 99;

void send_entry(void* ctx, uint16_t node, int db, int obj) {
    uint8_t rec[LISTEN_REC];
    put_u16le(rec, node);
    put_u32le(rec + 2, uint32_t(db));
    put_u32le(rec + 6, uint32_t(obj));
    rpc_send(static_cast<RpcPipe*>(ctx), rec, LISTEN_REC);
}

}  // namespace

static void _rpc_load_listeners(RpcPipe* pipe) {
    listen_read_lock();
    try {
        listen_walk(send_entry, pipe);
        uint8_t w[2] = {0, 0};
        rpc_send(pipe, w, 2);
        rpc_flush(pipe);
        rpc_read(pipe, w, 2);  // the puller has what it needs
    } catch (OMEx&) {
        listen_read_unlock();
        throw;
    }
    listen_read_unlock();
}

void sync_all_listener(int peer) {
    RpcPipe* p = rpc_begin(peer, RPC_SVC_LOAD_LISTENERS);
    try {
        rpc_flush(p);
        for (;;) {
            uint8_t rec[LISTEN_REC];
            rpc_read(p, rec, 2);
            uint16_t node = get_u16le(rec);
            if (node == 0) break;
            rpc_read(p, rec + 2, LISTEN_REC - 2);
            if (node > CLU_MAX_NODES) om_raise2(ERR_LVL_ERROR, ERR_BAD_STREAM_FORMAT);  // not a node: not a registry
            sys_reg_listener(node, int32_t(get_u32le(rec + 2)), int32_t(get_u32le(rec + 6)));
        }
        uint8_t ack[2];
        put_u16le(ack, COPY_ACK);
        rpc_send(p, ack, 2);
        rpc_flush(p);
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
}

void rbc_call_listens(RbcCtl& ctl, uint64_t key, int id, const void* data, int length) {
    std::vector<uint16_t> nodes;
    listen_nodes(int32_t(key >> 32), int32_t(uint32_t(key)), nodes);
    for (uint16_t n : nodes) rbc_add_call(&ctl, n, id, data, length);
}

bool listen_nodes(int db, int obj, std::vector<uint16_t>& out) {
    int other = 0;
    int acting = listen_pair_master(db, obj, &other);
    std::vector<uint16_t> all;
    // Only the pair registers every cacher; another node's registry holds its own entries,
    // so a notice sent by it from that list would miss every other cacher.
    bool whole = acting == 0 || acting == my_node_id || other == my_node_id;
    if (whole) {
        get_listen_tab(uint16_t(my_node_id), db, obj, all);
    } else {
        // the partner holds the same registry and takes over when the master dies
        for (int t : {acting, other}) {
            if (t == 0 || t == my_node_id || !alive(t)) continue;
            try {
                rfc_get_listen_tab(uint16_t(t), db, obj, all);
                whole = true;
                break;
            } catch (OMEx& e) {
                if (e.level > ERR_LVL_ERROR) throw;
                clear_error_slot();
                all.clear();
            }
        }
        if (!whole) {
            // This node's own registry holds its own entries only: a cacher it left out
            // would keep a stale directory or record until it opened the table again.
            // Every live node may cache the object, and one that does not ignores the notice.
            reg_sys_trace("CLU_MSG", "listeners of db=%d,obj=%d: no node of the pair answered, every live node told",
                          db, obj);
            for (int n = 1; n <= clu_node_num && n <= CLU_MAX_NODES; n++) all.push_back(uint16_t(n));
        }
    }
    for (uint16_t n : all)
        if (n != my_node_id && alive(n)) out.push_back(n);
    return whole;
}

int listen_pair_master(int db, int obj, int* other) {
    int groups = master_grp_num > 0 ? master_grp_num : 1;
    uint64_t key = uint64_t(uint32_t(db)) << 32 | uint32_t(obj);
    int g = int((key - 1) % uint64_t(groups));
    const MasterPair& p = masters[g];
    bool standby = p.backup && p.master > 0 && p.master <= CLU_MAX_NODES && (clu_nodes[p.master].bits & NODE_DOWN);
    *other = standby ? p.master : p.backup;
    return standby ? p.backup : p.master;
}

void rfc_get_listen_tab(uint16_t node, int db, int obj, std::vector<uint16_t>& out) {
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, db);
    msg_put_i4(req, obj);
    MsgBuff* reply = rfc_call(node, RFC_GET_LISTEN_TAB, req);
    struct Guard {
        MsgBuff* b;
        ~Guard() { free_udp_buff(b); }
    } g{reply};
    int32_t n = msg_get_i4(reply);
    if (n < 0 || n > CLU_MAX_NODES * 64) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    for (int32_t i = 0; i < n; i++) out.push_back(uint16_t(msg_get_i4(reply)));
}

// Sends a notice to the listed nodes with the many-node call 34: nodes not alive are
// skipped; errors of level 3 or below are dropped (the others still got it). 0.
static int rmc_ddl_notify(const std::vector<uint16_t>& nodes, int db, int obj, int action, int arg, OMVar* value) {
    MsgBuff* req = nullptr;
    try {
        Receipt* r = rmc_begin(nodes.data(), int(nodes.size()), 0, 0, nullptr, false, &req);
        MsgBuff* cur = req;  // the head goes to rmc_call, which refuses a chained request whole
        put_notice(cur, db, obj, action, arg, value);
        MsgBuff* sent = req;
        req = nullptr;
        rmc_call(r, RMC_DDL_NOTIFY, sent);
    } catch (OMEx& e) {
        if (req) free_udp_buff(req);
        // a notice one buffer cannot carry is the caller's fault, not a listener's
        if (e.level > ERR_LVL_ERROR || e.number == ERR_RPC_PARAM_BAD) throw;
        clear_error_slot();
    }
    return 0;
}

void install_listener_calls() {
    listener_ops = &cluster_listener_ops;
    listener_notify_nodes = rmc_ddl_notify;
    rfc_set_handler(RFC_REG_LISTENER, _rfc_reg_listener);
    rfc_set_handler(RFC_UNREG_LISTENER, _rfc_unreg_listener);
    rfc_set_handler(RFC_DDL_NOTIFY, _rfc_ddl_notify);
    rfc_set_handler(RFC_GET_LISTEN_TAB, _rfc_get_listen_tab);
    rmc_set_handler(RMC_DDL_NOTIFY, _rmc_ddl_notify);
    rpc_set_service(RPC_SVC_LOAD_LISTENERS, _rpc_load_listeners);
}
