// gdl_net.cpp: the transport side of global locks and of the deadlock checker's reports:
// posting lock messages, receiving them into the lock-message thread, the backup's copy
// of the holders (call 150) and the reload of a rejoining master (pipe service 1).
#include "cluster/services/gdl_net.h"

#include <string.h>

#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/services/sys_calls.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock.h"

static void pull_glocks_from(int backup);

namespace {

constexpr int OWN_RES_HEAD = 40;  // repeated at the head of every fragment of a report
constexpr int LOAD_REC = 14;      // u16 node, u64 gid, i32 mode

// Message room of one datagram.
uint32_t frag_room() {
    int room = msg_lbuff_room();
    if (msg_data_size > 0 && msg_data_size < room) room = msg_data_size;
    return uint32_t(room);
}

MsgBuff* buff_with(const uint8_t* bytes, uint32_t len) {
    MsgBuff* b = alloc_udp_lbuff(0);
    memcpy(msg_bytes(b), bytes, len);
    msg_set_len(b, len);
    return b;
}

// A resource report too long for one datagram: the first fragment carries the head, the
// count and the first ids; each further one repeats the 40-byte head with more ids.
MsgBuff* chain_report(const uint8_t* msg, uint32_t len, uint32_t room) {
    uint32_t per_first = (room - OWN_RES_HEAD - 4) / 8 * 8;
    uint32_t per_next = (room - OWN_RES_HEAD) / 8 * 8;
    uint32_t at = OWN_RES_HEAD + 4 + per_first;
    MsgBuff* head = buff_with(msg, at);
    MsgBuff* tail = head;
    while (at < len) {
        uint32_t n = len - at < per_next ? len - at : per_next;
        MsgBuff* f = alloc_udp_lbuff(0);
        memcpy(msg_bytes(f), msg, OWN_RES_HEAD);
        memcpy(msg_bytes(f) + OWN_RES_HEAD, msg + at, n);
        msg_set_len(f, OWN_RES_HEAD + n);
        tail->next_frag = f;
        tail = f;
        at += n;
    }
    return head;
}

void post_glock_msg(uint16_t node, const uint8_t* msg, uint32_t len) {
    if (node == uint16_t(my_node_id)) {
        deliver_glock_msg(msg, len);
        return;
    }
    if (node < 1 || node > CLU_MAX_NODES) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    uint32_t room = frag_room();
    bool chained = len > room;
    if (chained && (msg[MSG_OFF_TYPE] != MSG_GDL_OWN_RES || room <= OWN_RES_HEAD + 12))
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    MsgBuff* b = chained ? chain_report(msg, len, room) : buff_with(msg, len);
    udp_post_msg(node, b);  // a dead node's messages are freed; its take-over resends
}

void sync_own_at_backup(uint16_t node, uint64_t gid, int mode) { rfc_sync_own_glock(node, gid, mode); }

bool mode_ok(int mode) { return mode >= LOCK_S && mode <= LOCK_SIX; }

// Call 155 to the acting master: u16 dead node, u64 gid, i32 mode; the answer u8 1 when
// the master granted it in place of the dead node's grant.
bool inherit_at_master(uint16_t master, uint16_t dead, uint64_t gid, int mode) {
    MsgBuff* req = rfc_new_request();
    msg_put_ui2(req, dead);
    msg_put_ui8(req, gid);
    msg_put_i4(req, mode);
    MsgBuff* r = rfc_call(master, RFC_INHERIT_GLOCK, req);
    bool granted = false;
    try {
        granted = msg_get_ui1(r) == 1;
    } catch (...) {
        free_udp_buff(r);
        throw;
    }
    free_udp_buff(r);
    return granted;
}

const GlockNetOps glock_net_ops_udp = {post_glock_msg, sync_own_at_backup, pull_glocks_from, inherit_at_master};

}  // namespace

// Inline receiver of types 23 to 36: joins a chained message and queues it.
static void on_msg_glock(MsgBuff* buff) {
    if (!buff->next_frag) {
        deliver_glock_msg(msg_bytes(buff), msg_len(buff));
        free_udp_buff(buff);
        return;
    }
    MsgBuff* whole = merge_udp_buffs(buff);
    if (whole) {
        deliver_glock_msg(msg_bytes(whole), msg_len(whole));
        mc_free(whole);
    } else {
        reg_sys_trace("GLOCK_MSG", "dropped message type %d from node %d: fragments do not join", msg_type(buff),
                      msg_src(buff));
    }
    free_udp_buff(buff);
}

// Call 150 on the backup master: records that a node holds a mode (only from the acting
// lock master, fields checked: ERR_RPC_PARAM_BAD otherwise).
static void _rfc_sync_own_glock(MsgBuff*& req) {
    int node = msg_get_ui2(req);
    uint64_t gid = msg_get_ui8(req);
    int mode = msg_get_i4(req);
    // Only the acting lock master keeps this copy, of configured nodes and real modes.
    if (msg_src(req) != glock_master_node() || msg_src(req) == my_node_id || node < 1 || node > CLU_MAX_NODES ||
        clu_nodes[node].node_id == 0 || !mode_ok(mode) || !(gid & LOCK_GLOBAL_BIT)) {
        reg_sys_trace("GLOCK_MSG", "refused holder copy from node %d: node %d mode %d", msg_src(req), node, mode);
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    }
    on_sync_own_glock(uint16_t(node), gid, mode);
    rfc_reply_send(call_reply_begin(req));
}

// Call 155 on the acting master: the caller's part in doubt takes over a grant of a node
// in its death steps. Only from a live configured node, for a dead node other than itself
// that is not alive here (a live node's grants are never handed over), a real mode and a
// global id: ERR_RPC_PARAM_BAD otherwise.
static void _rfc_inherit_glock(MsgBuff*& req) {
    const int dead = msg_get_ui2(req);
    const uint64_t gid = msg_get_ui8(req);
    const int mode = msg_get_i4(req);
    const int src = msg_src(req);
    const bool sound = glock_master_node() == my_node_id && src != my_node_id && src >= 1 && src <= CLU_MAX_NODES &&
                       clu_nodes[src].node_id != 0 && clu_nodes[src].state == NODE_STATE_ALIVE && dead >= 1 &&
                       dead <= CLU_MAX_NODES && dead != src && clu_nodes[dead].node_id != 0 &&
                       clu_nodes[dead].state != NODE_STATE_ALIVE && mode_ok(mode) && (gid & LOCK_GLOBAL_BIT);
    if (!sound) {
        reg_sys_trace("GLOCK_MSG", "refused inheriting from node %d for node %d: mode %d", dead, src, mode);
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    }
    const bool granted = on_inherit_glock(uint16_t(src), uint16_t(dead), gid, mode);
    MsgBuff* reply = call_reply_begin(req);
    msg_put_ui1(reply, granted ? 1 : 0);
    rfc_reply_send(reply);
}

// Pipe service 1 on the backup: one record {u16 node, u64 gid, i32 mode} per holder and
// mode, then u16 0, under the table's mutex until the puller's u16 99.
static void _rpc_load_glocks(RpcPipe* pipe) {
    glock_table_dump(
        [pipe](uint16_t node, uint64_t gid, int mode) {
            uint8_t rec[LOAD_REC];
            put_u16le(rec, node);
            put_u64le(rec + 2, gid);
            put_u32le(rec + 10, uint32_t(mode));
            rpc_send(pipe, rec, LOAD_REC);
        },
        [pipe] {
            uint8_t w[2] = {0, 0};
            rpc_send(pipe, w, 2);
            rpc_flush(pipe);
            rpc_read(pipe, w, 2);  // the puller has what it needs
        });
}

// A rejoining master pulls the holders from its backup (sync_all_glocks).
static void pull_glocks_from(int backup) {
    RpcPipe* p = rpc_begin(backup, RPC_SVC_LOAD_GLOCKS);
    try {
        rpc_flush(p);
        for (;;) {
            uint8_t rec[LOAD_REC];
            rpc_read(p, rec, 2);
            uint16_t node = get_u16le(rec);
            if (node == 0) break;
            rpc_read(p, rec + 2, LOAD_REC - 2);
            uint64_t gid = get_u64le(rec + 2);
            int mode = int32_t(get_u32le(rec + 10));
            // a record that names no node or mode is not a copy of the table
            if (node > CLU_MAX_NODES || clu_nodes[node].node_id == 0 || !mode_ok(mode) || !(gid & LOCK_GLOBAL_BIT))
                om_raise2(ERR_LVL_ERROR, ERR_BAD_STREAM_FORMAT);
            uint8_t m[GLOCK_COPY_MSG_SIZE] = {};
            m[MSG_OFF_TYPE] = MSG_GLOCK_OWN;
            put_u16le(m + MSG_OFF_SRC, uint16_t(my_node_id));
            put_u32le(m + MSG_OFF_LEN, GLOCK_COPY_MSG_SIZE);
            put_u16le(m + 24, node);
            put_u64le(m + 32, gid);
            put_u32le(m + 40, uint32_t(mode));
            on_msg_own_glock(m, GLOCK_COPY_MSG_SIZE);
        }
        uint8_t ack[2];
        put_u16le(ack, GLOCK_LOAD_ACK);
        rpc_send(p, ack, 2);
        rpc_flush(p);
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
}

void install_glock_net() {
    for (int t = MSG_GLOCK_FIRST; t <= MSG_GLOCK_LAST; t++) msg_set_handler(t, on_msg_glock);
    rfc_set_handler(RFC_SYNC_OWN_GLOCK, _rfc_sync_own_glock);
    rfc_set_handler(RFC_INHERIT_GLOCK, _rfc_inherit_glock);
    rpc_set_service(RPC_SVC_LOAD_GLOCKS, _rpc_load_glocks);
    glock_net_ops = &glock_net_ops_udp;
}
