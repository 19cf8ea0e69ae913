// dsync_msg.cpp: building and posting replica-sync messages (storage's sync_send_ops),
// the reading frame of the appliers, and the acknowledgements. A message is built once in
// the store's lane and copied byte for byte for every further copy, so the messages of
// one store leave in one lane in the order of its changes.
#include "cluster/sync/dsync_msg.h"

#include <string.h>

#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "storage/gstore/gstore.h"
#include "storage/store/replica_sync.h"
#include "storage/store/store.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"

struct SyncOut {
    MsgBuff* head = nullptr;
    MsgBuff* cur = nullptr;
    int at = 0;  // write position in cur's payload
    int lane = 0;
    int n = 0;  // mirrors chosen, in order
    uint16_t nodes[2] = {0, 0};
    uint32_t stos[2] = {0, 0};
    uint64_t dups = 0;
};

namespace {

// One message is built at a time on a thread; a build cut off by an error leaves its
// buffers here until the next one frees them.
thread_local SyncOut tls_out;

bool node_alive(int node) {
    return node > 0 && node <= CLU_MAX_NODES && clu_nodes[node].node_id == node &&
           clu_nodes[node].state == NODE_STATE_ALIVE;
}

int data_limit() {
    int room = msg_lbuff_room() - SYNC_HDR_SIZE;
    return msg_data_size > 0 && msg_data_size < room ? msg_data_size : room;
}

void close_buff(MsgBuff* b, int at) {
    msg_set_len(b, uint32_t(SYNC_HDR_SIZE + at));
    put_u32le(msg_bytes(b) + SYNC_OFF_CURSOR, 0);
}

// Continues the message in a new buffer of the same lane carrying the header.
void next_buff(SyncOut* o) {
    close_buff(o->cur, o->at);
    MsgBuff* n = alloc_udp_lbuff(o->lane);
    memcpy(msg_bytes(n), msg_bytes(o->cur), SYNC_HDR_SIZE);
    o->cur->next_frag = n;
    o->cur = n;
    o->at = 0;
}

SyncOut* send_begin(Store* s, int code, int mode) {
    SyncOut* o = &tls_out;
    if (o->head) free_udp_buff(o->head);
    *o = SyncOut{};
    Thd* t = _curr_thd;
    bool trans = mode & SYNC_TRANS, ack = mode & SYNC_ACK, all = mode & SYNC_ALL_COPIES;
    // mirror 1 first; a failed mirror (copy state 3) or a node not alive is passed over
    uint8_t fb = s->flags_b;
    if (s->MIRROR_NID1 && node_alive(s->MIRROR_NID1) && (fb & 3) != 3) {
        o->nodes[o->n] = s->MIRROR_NID1;
        o->stos[o->n++] = s->MIRROR_STO1;
    }
    if (s->MIRROR_NID2 && node_alive(s->MIRROR_NID2) && ((fb >> 2) & 3) != 3) {
        o->nodes[o->n] = s->MIRROR_NID2;
        o->stos[o->n++] = s->MIRROR_STO2;
    }
    if (t) {
        t->sync_mirror_num = uint8_t(o->n);
        t->sync_mirrors[0] = o->nodes[0];
        t->sync_mirrors[1] = o->nodes[1];
    }
    o->dups = s->DUP_MASK;
    // duplicates take a non-transactional change only together with a mirror, but for a
    // purge, which every copy must repeat
    if (o->n == 0 && (!(trans || all) || !o->dups)) return nullptr;
    TransCtl* c = t ? t->trans : nullptr;
    // A thread serving another node's call leaves the recording to its caller (the
    // handler returns the record). A proxy records nothing either: its copies
    // acknowledge to the root's home node, so a count kept here would never be met; nor
    // does a transaction without an id, which no acknowledgement can name.
    if (trans && c && c->active && !t->remote_service && c->root_nid == uint16_t(my_node_id)) {
        for (int i = 0; i < o->n; i++) create_rtrans_stub(c, o->nodes[i], ack ? 1 : 0);
        for (int i = 0; i < 64; i++)
            if (o->dups >> i & 1) create_rtrans_stub(c, uint16_t(i + 1), ack ? 1 : 0);
    }
    if (t) {
        t->sync_mirror_num2 = 0;
        t->sync_mirrors2[0] = t->sync_mirrors2[1] = 0;
        if (trans) t->sync_copy_mask = o->dups;
    }
    int gates = msg_gate_num > 0 ? msg_gate_num : 1;
    o->lane = int(s->GSTO_NO % uint32_t(gates));
    o->head = o->cur = alloc_udp_lbuff(o->lane);
    uint8_t* h = msg_bytes(o->head);
    // a pooled buffer keeps an earlier message's bytes: the fields a code leaves unset
    // (the node to acknowledge and the cookie of a non-transactional one) travel as 0
    memset(h + SYNC_OFF_ACK_NODE, 0, size_t(SYNC_HDR_SIZE - SYNC_OFF_ACK_NODE));
    h[MSG_OFF_TYPE] = MSG_TYPE_SYNC;
    msg_set_src(o->head, my_node_id);
    if (trans && c) {
        put_u16le(h + SYNC_OFF_ACK_NODE, c->root_nid);
        put_u64le(h + SYNC_OFF_COOKIE, c->root_trans_id);
    }
    put_u16le(h + SYNC_OFF_CODE, uint16_t(code | (ack ? SYNC_ACK_BIT : 0)));
    put_u32le(h + SYNC_OFF_GSTO, s->GSTO_NO);
    put_u32le(h + SYNC_OFF_STO, o->n ? o->stos[0] : 0);
    put_u64le(h + SYNC_OFF_LSN, s->LSN);
    return o;
}

void send_put(SyncOut* o, const void* data, int n) {
    if (o->at + n > data_limit()) next_buff(o);
    memcpy(msg_bytes(o->cur) + SYNC_HDR_SIZE + o->at, data, size_t(n));
    o->at += n;
}

void send_put_raw(SyncOut* o, const void* data, int n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    int limit = data_limit();
    while (n > 0) {
        if (o->at >= limit) next_buff(o);
        int k = n < limit - o->at ? n : limit - o->at;
        memcpy(msg_bytes(o->cur) + SYNC_HDR_SIZE + o->at, p, size_t(k));
        o->at += k;
        p += k;
        n -= k;
    }
}

// A byte copy of a closed message (every buffer of its chain) for the copy sto.
MsgBuff* copy_msg(const MsgBuff* head, int lane, uint32_t sto) {
    MsgBuff *first = nullptr, *last = nullptr;
    for (const MsgBuff* f = head; f; f = f->next_frag) {
        MsgBuff* b = alloc_udp_lbuff(lane);
        memcpy(msg_bytes(b), msg_bytes(f), msg_len(f));
        put_u32le(msg_bytes(b) + SYNC_OFF_STO, sto);
        if (last) last->next_frag = b;
        else first = b;
        last = b;
    }
    return first;
}

void send_end(SyncOut* o) {
    close_buff(o->cur, o->at);
    MsgBuff* head = o->head;
    o->head = o->cur = nullptr;  // the buffers are the transport's from here on
    for (int i = 0; i < 64; i++)
        if (o->dups >> i & 1) udp_post_msg(uint16_t(i + 1), copy_msg(head, o->lane, 0));
    if (o->n == 0) {
        free_udp_buff(head);
        return;
    }
    MsgBuff* second = o->n == 2 ? copy_msg(head, o->lane, o->stos[1]) : nullptr;
    udp_post_msg(o->nodes[0], head);
    if (second) udp_post_msg(o->nodes[1], second);
}

}  // namespace

const SyncSendOps sync_send_ops_udp = {send_begin, send_put, send_put_raw, send_end};

// ---- reading

void sync_bad_msg() {
    om_raise(ERR_LVL_SYSEX, ERR_COPY_IDX_REC_EMPTY);
    __builtin_unreachable();
}

const uint8_t* SyncReader::take(int n) {
    int32_t c = int32_t(get_u32le(msg_bytes(m) + SYNC_OFF_CURSOR));
    uint32_t len = msg_len(m);
    if (c < 0 || n < 0 || len < uint32_t(SYNC_HDR_SIZE) || uint64_t(c) + uint64_t(n) > len - uint64_t(SYNC_HDR_SIZE))
        sync_bad_msg();
    put_u32le(msg_bytes(m) + SYNC_OFF_CURSOR, uint32_t(c + n));
    return n ? msg_bytes(m) + SYNC_HDR_SIZE + c : nullptr;
}

TransHdr SyncReader::trans_hdr() { return trans_hdr_get(take(TRANS_HDR_LEN)); }

void sync_join_trans(const TransHdr& h) {
    if (h.trans_id == 0) return;  // a change made outside any transaction
    trans_hdr_touch(h);
}

void sync_leave_trans() {
    Thd* t = _curr_thd;
    if (t && t->trans != t->own_trans) bind_trans(t->own_trans);
}

Store* sync_row_copy(MsgSync* m) {
    uint32_t gsto = sync_gsto(m), sto = sync_sto(m);
    if (sto) {
        // a temporary number never names a copy of a global store
        Store* s = store_is_tmp_no(sto) ? nullptr : get_store(sto);
        if (!s || s->GSTO_NO != gsto) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        return s;
    }
    GStore g{};
    if (!cache_get_gstore(gsto, g) || !g.LOCAL_DUP_NO || store_is_tmp_no(g.LOCAL_DUP_NO)) return nullptr;
    Store* s = get_store(g.LOCAL_DUP_NO);
    return s && s->GSTO_NO == gsto ? s : nullptr;
}

Store* sync_named_copy(MsgSync* m) {
    uint32_t sto = sync_sto(m);
    if (!sto || store_is_tmp_no(sto)) return nullptr;
    Store* s = get_store(sto);
    return s && s->GSTO_NO == sync_gsto(m) ? s : nullptr;
}

void sync_ack(const MsgSync* m) {
    if (!sync_wants_ack(m)) return;
    int node = sync_ack_node(m);
    uint64_t cookie = sync_cookie(m);
    if (node == my_node_id) {
        on_dsync_resp(uint16_t(my_node_id), cookie);
        return;
    }
    if (node <= 0) return;  // nobody to tell
    MsgBuff* b = alloc_udp_lbuff(-1);
    uint8_t* p = msg_bytes(b);
    p[MSG_OFF_TYPE] = MSG_TYPE_SYNC_ACK;
    msg_set_src(b, my_node_id);
    put_u64le(p + SYNC_ACK_OFF_COOKIE, cookie);
    msg_set_len(b, SYNC_ACK_LEN);
    udp_post_msg(uint16_t(node), b);
}

void on_msg_dsync_resp(MsgBuff* b) {
    int src = msg_src(b);
    // an acknowledgement counts only from a live member other than this node, which
    // acknowledges its own copies directly
    if (msg_len(b) >= uint32_t(SYNC_ACK_LEN) && src != my_node_id && node_alive(src))
        on_dsync_resp(uint16_t(src), get_u64le(msg_bytes(b) + SYNC_ACK_OFF_COOKIE));
    else reg_sys_trace("CLU_MSG", "replica-sync acknowledgement from node %d dropped", src);
    free_udp_buff(b);
}
