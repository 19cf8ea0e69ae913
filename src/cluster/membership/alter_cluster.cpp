// alter_cluster.cpp: ALTER CLUSTER and the cluster-change message. The originating node
// checks the change in full before it sends anything, so a change one node would refuse
// never reaches the others; every applier checks the whole message (the description
// included) before it touches the node table.
#include "cluster/membership/alter_cluster.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "cluster/membership/cluster_setup.h"
#include "cluster/membership/cluster_sync.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "nodes/parse_nodes.h"
#include "stmt/dispatch/dispatch.h"
#include "txn/trans.h"

void (*alter_node_dead_fn)(int node) = on_node_dead;

namespace {

pthread_mutex_t alter_mu = PTHREAD_MUTEX_INITIALIZER;  // one change of the node table at a time

[[noreturn]] void bad_setting() {
    om_raise2(ERR_LVL_ERROR, ERR_BAD_CLUSTER_SETTING);
    throw_ex(ERR_LVL_ERROR, ERR_BAD_CLUSTER_SETTING);  // not reached
}

// One checked change, ready to apply.
struct Change {
    int action = 0;
    int node = 0;
    CluNode entry{};        // action 1: the new entry as it will stand (state before the save)
    bool storage = false;   // action 1: append the node to the storage nodes
    bool mirror = false;    // action 1: the node becomes this node's mirror
};

int data_limit() {
    int room = msg_lbuff_room() - SYNC_HDR_SIZE;
    return msg_data_size > 0 && msg_data_size < room ? msg_data_size : room;
}

// Appends n bytes at the payload cursor of a system-sync message, continuing in a new
// buffer of the same lane (with a copy of the 56-byte header) when this one is full.
void sync_put_any(MsgBuff*& m, const void* data, int n) {
    auto* p = static_cast<const uint8_t*>(data);
    int limit = data_limit();
    while (n > 0) {
        int c = int32_t(get_u32le(msg_bytes(m) + SYNC_OFF_CURSOR));
        if (c >= limit) {
            msg_set_len(m, uint32_t(c + SYNC_HDR_SIZE));
            put_u32le(msg_bytes(m) + SYNC_OFF_CURSOR, 0);
            MsgBuff* next = alloc_udp_lbuff(m->send_lane);
            memcpy(msg_bytes(next), msg_bytes(m), SYNC_HDR_SIZE);
            m->next_frag = next;
            m = next;
            c = 0;
        }
        int k = n < limit - c ? n : limit - c;
        memcpy(msg_bytes(m) + SYNC_HDR_SIZE + c, p, size_t(k));
        put_u32le(msg_bytes(m) + SYNC_OFF_CURSOR, uint32_t(c + k));
        p += k;
        n -= k;
    }
}

// The cluster-change message for (action, node, description), closed.
MsgBuff* build_change(int action, int node, const char* text) {
    MsgBuff* head = alloc_udp_lbuff(-1);
    uint8_t* m = msg_bytes(head);
    m[MSG_OFF_TYPE] = MSG_TYPE_SYS_SYNC;
    msg_set_src(head, my_node_id);
    put_u16le(m + SYNC_OFF_CODE, SYS_SYNC_ALTER);
    MsgBuff* cur = head;
    uint8_t w[4];
    put_u32le(w, uint32_t(action));
    sync_put_any(cur, w, 4);
    put_u32le(w, uint32_t(node));
    sync_put_any(cur, w, 4);
    if (action == ALTER_CLU_ADD) {
        size_t n = strlen(text) + 1;
        put_u16le(w, uint16_t(n));
        sync_put_any(cur, w, 2);
        sync_put_any(cur, text, int(n));
    }
    msg_set_len(cur, uint32_t(int32_t(get_u32le(msg_bytes(cur) + SYNC_OFF_CURSOR)) + SYNC_HDR_SIZE));
    put_u32le(msg_bytes(cur) + SYNC_OFF_CURSOR, 0);
    return head;
}

// A decimal value as strtol reads it; false when it has no digits or trailing bytes.
bool decimal(const char* v, long* out) {
    char* end = nullptr;
    errno = 0;
    long x = strtol(v, &end, 10);
    if (end == v || *end || errno) return false;
    *out = x;
    return true;
}

// Checks the description of an added node into c (nothing of the table changes).
void parse_description(const char* text, Change* c) {
    char key[SETUP_KEY_MAX + 1], value[SETUP_VALUE_MAX + 1];
    int pos = 0;
    long x;
    CluNode& e = c->entry;
    e = clu_nodes[c->node];
    // 1 RACK
    if (!get_setup(text, &pos, key, value) || strcasecmp(key, "RACK") != 0) bad_setting();
    if (!decimal(value, &x) || x < 1 || x > 3) bad_setting();
    e.rack = uint8_t(x);
    // 2 PORTS
    if (!get_setup(text, &pos, key, value) || strcasecmp(key, "PORTS") != 0) bad_setting();
    if (!parse_ports_into(value, e.gates)) bad_setting();
    // 3 the roles, under any key: at most the first four letters count
    if (!get_setup(text, &pos, key, value)) bad_setting();
    for (int i = 0; i < 4 && value[i]; i++) {
        switch (value[i]) {
        case 'M':
            // a mirror is only given to a cluster of one node
            if (clu_node_num > 1) bad_setting();
            e.bits |= NODE_DOWN;
            c->mirror = true;
            break;
        case 'S':
            e.bits |= NODE_STORAGE;
            c->storage = true;
            break;
        case 'Q': e.bits |= NODE_CLIENTS; break;
        case 'W': e.bits |= NODE_PE; break;
        default: break;
        }
    }
    // 4 LPU
    if (!get_setup(text, &pos, key, value) || strcasecmp(key, "LPU") != 0) bad_setting();
    if (!decimal(value, &x)) bad_setting();
    e.lpu = uint8_t(x);
    // 5 STORE_WEIGHT
    if (!get_setup(text, &pos, key, value) || strcasecmp(key, "STORE_WEIGHT") != 0) bad_setting();
    if (!decimal(value, &x) || x < 1 || x > 10) bad_setting();
    e.store_weight = uint8_t(x);
    // 6 STATE
    if (!get_setup(text, &pos, key, value) || strcasecmp(key, "STATE") != 0) bad_setting();
    if (strcasecmp(value, "INVALID") == 0) e.state = NODE_STATE_DEAD;
    else if (strcasecmp(value, "DETECT") == 0 && e.state == NODE_STATE_DEAD) e.state = NODE_STATE_UNDETECTED;
    e.node_id = c->node;
    if (clu_node_num == 1 && !(e.bits & NODE_DOWN)) bad_setting();  // a one-node cluster grows by its mirror
}

// Reads and checks a whole cluster-change message (joined).
void parse_change(MsgBuff* m, Change* c) {
    uint32_t len = msg_len(m);
    const uint8_t* p = msg_bytes(m);
    if (len < uint32_t(SYNC_HDR_SIZE + 8)) bad_setting();
    c->action = int32_t(get_u32le(p + SYNC_HDR_SIZE));
    c->node = int32_t(get_u32le(p + SYNC_HDR_SIZE + 4));
    if (c->node <= 0 || c->node > max_node_num || c->node > CLU_MAX_NODES) bad_setting();
    switch (c->action) {
    case ALTER_CLU_OFFLINE:
    case ALTER_CLU_DROP:
        if (c->node > clu_node_num) bad_setting();
        return;
    case ALTER_CLU_ADD: {
        if (len < uint32_t(SYNC_HDR_SIZE + 10)) bad_setting();
        uint32_t n = get_u16le(p + SYNC_HDR_SIZE + 8);
        const char* text = reinterpret_cast<const char*>(p + SYNC_HDR_SIZE + 10);
        // the text and its zero byte, inside the message
        if (n == 0 || SYNC_HDR_SIZE + 10 + n > len || text[n - 1] != 0) bad_setting();
        parse_description(text, c);
        return;
    }
    default: return;  // another action changes nothing
    }
}

void apply_change(const Change& c) {
    switch (c.action) {
    case ALTER_CLU_OFFLINE: {
        {
            MutexGuard g(&alter_mu);
            clu_nodes[c.node].node_id = c.node;
            clu_nodes[c.node].state = NODE_STATE_DEAD;
        }
        if (c.node == my_node_id) sys_exit(EXIT_RESTART_CLUSTER);
        alter_node_dead_fn(c.node);
        return;
    }
    case ALTER_CLU_DROP: {
        if (c.node == my_node_id) sys_exit(EXIT_RESTART_CLUSTER);
        alter_node_dead_fn(c.node);
        MutexGuard g(&alter_mu);
        memset(static_cast<void*>(&clu_nodes[c.node]), 0, sizeof(CluNode));
        save_cluster_setups();
        return;
    }
    case ALTER_CLU_ADD: {
        MutexGuard g(&alter_mu);
        clu_nodes[c.node] = c.entry;
        if (c.mirror) mirror_nid = c.node;
        if (c.storage) {
            bool listed = false;
            for (int i = 0; i < stosrv_num; i++) listed = listed || stosrvs[i] == c.node;
            if (!listed && stosrv_num < CLU_MAX_NODES) stosrvs[stosrv_num++] = uint16_t(c.node);
        }
        if (c.node >= clu_node_num) clu_node_num = c.node;
        save_cluster_setups();
        // not joined until it completes its handshake
        clu_nodes[c.node].state = NODE_STATE_DEAD;
        return;
    }
    default: return;
    }
}

void run_alter_cluster(Node* n) { alter_cluster(stmt_cast<AlterCluStmt>(n)); }

// Frees a message when the scope ends, a raise included.
struct BuffGuard {
    MsgBuff* b;
    ~BuffGuard() {
        if (b) free_udp_buff(b);
    }
};

}  // namespace

bool get_setup(const char* text, int* pos, char* key, char* value) {
    int kn = 0, vn = 0, i = *pos;
    bool in_key = true;
    bool ok = true;
    for (;;) {
        char ch = text[i];
        if (ch == 0) break;
        i++;
        if (isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.') {
            if (in_key) {
                if (kn < SETUP_KEY_MAX) key[kn++] = ch;
                else ok = false;
            } else {
                if (vn < SETUP_VALUE_MAX) value[vn++] = ch;
                else ok = false;
            }
            continue;
        }
        if (ch == '=' && in_key) {
            in_key = false;
            continue;
        }
        if (ch == '\'' || ch == '"') {
            if (in_key) {
                ok = false;
                // the item ends at its closing quote all the same
                while (text[i] && text[i] != ch) i++;
                if (text[i]) i++;
                break;
            }
            while (text[i] && text[i] != ch) {
                if (vn < SETUP_VALUE_MAX) value[vn++] = text[i];
                else ok = false;
                i++;
            }
            if (text[i]) i++;
            break;
        }
        if (ch == ';') {
            // a comment to the line end; the line end then separates
            while (text[i] && text[i] != '\n') i++;
            continue;
        }
        if (vn > 0) break;  // any other byte separates
    }
    key[kn] = 0;
    value[vn] = 0;
    *pos = i;
    return ok && kn > 0 && vn > 0;
}

void alter_cluster(AlterCluStmt* s) { alter_cluster_change(s->action, s->node_id, s->describe); }

void alter_cluster_change(int action, int node, const char* description) {
    if (node <= 0 || node > max_node_num || node > CLU_MAX_NODES) om_raise2(ERR_LVL_ERROR, ERR_BAD_CLUSTER_SETTING);
    if (action == ALTER_CLU_ADD && clu_nodes[node].node_id == node)
        om_raise(ERR_LVL_ERROR, ERR_CLUSTER_NODE_EXISTS, node);
    const char* text = description ? description : "";
    if (action == ALTER_CLU_ADD && strlen(text) + 1 > 65535) om_raise2(ERR_LVL_ERROR, ERR_BAD_CLUSTER_SETTING);
    // Checked here first: a change this node refuses is sent to nobody.
    Change c;
    {
        MsgBuff* local = build_change(action, node, text);
        BuffGuard g{local};
        MsgBuff* joined = local->next_frag ? merge_udp_buffs(local) : local;
        if (!joined) om_raise2(ERR_LVL_ERROR, ERR_BAD_CLUSTER_SETTING);
        BuffGuard j{joined != local ? joined : nullptr};
        parse_change(joined, &c);
    }
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        if (id == my_node_id || clu_nodes[id].node_id != id || clu_nodes[id].state != NODE_STATE_ALIVE) continue;
        udp_post_msg(uint16_t(id), build_change(action, node, text));
    }
    apply_change(c);
}

void on_msg_alter_system(MsgBuff* msg) {
    Change c;
    parse_change(msg, &c);
    apply_change(c);
}

void on_msg_sys_sync(MsgBuff* msg) {
    BuffGuard g{msg};
    int src = msg_src(msg);
    // only a live member other than this node changes the cluster
    if (src < 1 || src > CLU_MAX_NODES || src == my_node_id || clu_nodes[src].node_id != src ||
        clu_nodes[src].state != NODE_STATE_ALIVE) {
        reg_sys_trace("CLU_MSG", "system sync message from node %d dropped: not a live member", src);
        return;
    }
    if (msg_len(msg) < uint32_t(SYNC_HDR_SIZE)) return;
    int sub = get_u16le(msg_bytes(msg) + SYNC_OFF_CODE) & 0x7FFF;
    if (sub != SYS_SYNC_ALTER) {
        reg_sys_trace("CLU_MSG", "system sync sub-code %d from node %d dropped", sub, src);
        return;
    }
    MsgBuff* joined = msg->next_frag ? merge_udp_buffs(msg) : msg;
    BuffGuard j{joined != msg ? joined : nullptr};
    Thd* thd = _curr_thd;
    try {
        if (!joined) om_raise2(ERR_LVL_ERROR, ERR_BAD_CLUSTER_SETTING);
        on_msg_alter_system(joined);
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        // the sender has applied its change already; this node keeps its table and says so
        reg_sys_trace("CLU_MSG", "cluster change from node %d refused: error %d", src, e.number);
        clear_error_slot();
    }
    if (thd && thd->own_trans) free_trans_locks(thd->own_trans);
}

void install_alter_cluster() {
    msg_set_handler(MSG_TYPE_SYS_SYNC, on_msg_sys_sync);
    set_stmt_handler(400, run_alter_cluster);
}
