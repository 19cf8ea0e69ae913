// gstore_dead.cpp: what a master needs of other nodes while it settles the copies of a dead
// node and while its store maintainer repairs copies: the batched calls 1 (a copy's state
// and LSN), 3 (duplicate masks), 5 (a record to the backup master) and 6 (a record to the
// nodes that cache its object) with their handlers, the senders behind storage's
// gstore_clu_ops, and the gstore notice (message type 22) sent to another node.
#include "cluster/stores/gstore_dead.h"

#include <string.h>

#include <vector>

#include "cluster/calls/batch_call.h"
#include "cluster/calls/call_worker.h"
#include "cluster/services/listener_calls.h"
#include "cluster/services/many_node_notices.h"
#include "cluster/services/node_load.h"
#include "cluster/stores/gstore_calls.h"
#include "cluster/stores/store_calls.h"
#include "cluster/stores/store_copy.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/udp_comm.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/store/gstore_seam.h"
#include "storage/store/store.h"

namespace {

bool alive(int n) { return n >= 1 && n <= CLU_MAX_NODES && clu_nodes[n].state == NODE_STATE_ALIVE; }

// A node of the master pair of gsto's group: the only senders of its registry's changes.
bool pair_node(int src, uint32_t gsto) {
    if (gsto == 0 || gsto_is_tmp(gsto)) return false;
    int g = gsto_group(gsto, gstore_group_num());
    if (g < 1 || g > CLU_MAX_NODES) return false;
    const MasterPair& p = masters[g - 1];
    return src != 0 && (src == p.master || src == p.backup);
}

void refuse(int src, const char* what) {
    reg_sys_trace("GSTO_ERR", "%s from node %d refused", what, src);
    om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}

// ---- handlers (the target's side)

int h_get_lsn(int, const uint8_t* data, int n, uint8_t* out, int room) {
    if (n < 28 || room < 16) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    uint32_t gsto = get_u32le(data + 16), sto = get_u32le(data + 20), slot = get_u32le(data + 24);
    uint8_t state = 0;
    uint64_t lsn = 0;
    gsto_local_get_copy_lsn(gsto, sto, state, lsn);
    put_u32le(out, gsto);
    put_u16le(out + 4, uint16_t(slot));
    put_u16le(out + 6, state);
    put_u64le(out + 8, lsn);
    return 16;
}

// Operation 1 drops a duplicate at the group master's word; 2 and 3 clear a node's bit,
// which that node may ask for itself and the group's masters for any node.
int h_drop_dup(int src, const uint8_t* data, int n, uint8_t*, int) {
    if (n < 24) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    int op = get_u16le(data + 16), node = get_u16le(data + 18);
    uint32_t number = get_u32le(data + 20);
    uint32_t gsto = number;
    if (op == 2) {
        Store* s = get_store(number);
        gsto = s ? s->GSTO_NO : 0;
    }
    bool own = op != 1 && node != 0 && node == src;
    if (!own && !pair_node(src, gsto)) refuse(src, "duplicate change");
    on_rbc_drop_dup(data, n);
    return 0;
}

// A record saved on the backup master: only from the other node of this node's pair.
int h_sync_gstore(int src, const uint8_t* data, int n, uint8_t*, int) {
    if (n < 16 + GSTO_REC_SIZE) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    uint32_t gsto = get_u32le(data + 16);
    if (src == my_node_id || !pair_node(src, gsto) || !pair_node(my_node_id, gsto)) refuse(src, "gstore save");
    on_rbc_sync_gstore(data, n);
    return 0;
}

int h_renew_gstore(int src, const uint8_t* data, int n, uint8_t*, int) {
    if (n < 16 + GSTO_REC_SIZE) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (!pair_node(src, get_u32le(data + 16))) refuse(src, "gstore renewal");
    on_rbc_renew_gstore(data, n);
    return 0;
}

// A copy enciphered at the word of the master pair of its global store.
int h_encry_store(int src, const uint8_t* data, int n, uint8_t*, int) {
    if (n < 24) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    Store* s = get_store(get_u32le(data + 16));
    if (!s) return 0;
    if (!pair_node(src, s->GSTO_NO)) refuse(src, "store encryption");
    on_rbc_encry_store(data, n);
    return 0;
}

// ---- answers of call 1: the asking side's tables, found by slot and generation (never
// an address from the wire)

constexpr int ASK_SLOTS = 16;
pthread_mutex_t ask_mu = PTHREAD_MUTEX_INITIALIZER;
struct AskSlot {
    StoLsn* table;
    uint32_t gen;
} ask_slots[ASK_SLOTS];  // guarded by: ask_mu
int lsn_cb = 0;

struct AskScope {
    int slot = -1;
    uint64_t user = 0;
    explicit AskScope(StoLsn* table) {
        MutexGuard g(&ask_mu);
        for (int i = 0; i < ASK_SLOTS; i++) {
            if (ask_slots[i].table) continue;
            ask_slots[i].table = table;
            slot = i;
            user = uint64_t(i) << 32 | ++ask_slots[i].gen;
            return;
        }
        g.unlock();
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // more settlements at once than slots
    }
    ~AskScope() {
        MutexGuard g(&ask_mu);
        ask_slots[slot].table = nullptr;
        ask_slots[slot].gen++;
    }
};

// An answer counts only for a running question and only from the node the record names
// in that slot.
void on_ret_lsn(int node, const uint8_t* data, int len, int id) {
    if (id != 1 || len < RBC_GET_LSN_SIZE) return;
    uint64_t user = get_u64le(data + 8);
    uint32_t gsto = get_u32le(data + 16);
    int slot = get_u16le(data + 20), state = get_u16le(data + 22);
    uint64_t lsn = get_u64le(data + 24);
    int i = int(user >> 32);
    if (i < 0 || i >= ASK_SLOTS || slot > 2 || gsto == 0) return;
    GStore r;
    if (!cache_get_gstore(gsto, r) || r.NODE_ID[slot] != node) return;
    MutexGuard g(&ask_mu);
    if (!ask_slots[i].table || ask_slots[i].gen != uint32_t(user)) return;
    StoLsn& e = ask_slots[i].table[gsto_index(gsto, gstore_group_num()) % GSTO_BATCH_RECS];
    e.state[slot] = uint8_t(state);
    e.lsn[slot] = lsn;
}

// Every error of a batch whose errors are ignored by design: a node that fails leaves what
// it did not answer.
template <class Fn>
void ignoring_errors(Fn fn) {
    try {
        fn();
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
    }
}

// ---- senders behind gstore_clu_ops

void ask_copy_lsns(StoLsn* table, const GstoCopyAsk* asks, int n) {
    AskScope scope(table);
    RbcCtl ctl(true, true);
    int groups = gstore_group_num();
    for (int i = 0; i < n; i++) {
        const GstoCopyAsk& a = asks[i];
        if (a.slot > 2) continue;
        if (a.node == my_node_id) {
            StoLsn& e = table[gsto_index(a.gsto, groups) % GSTO_BATCH_RECS];
            gsto_local_get_copy_lsn(a.gsto, a.sto, e.state[a.slot], e.lsn[a.slot]);
            continue;
        }
        uint8_t d[RBC_GET_LSN_SIZE] = {};
        rbc_arg_head(d, lsn_cb, scope.user);
        put_u32le(d + 16, a.gsto);
        put_u32le(d + 20, a.sto);
        put_u32le(d + 24, a.slot);
        ignoring_errors([&] { rbc_add_call(&ctl, a.node, 1, d, RBC_GET_LSN_SIZE); });
    }
    ignoring_errors([&] { rbc_call_end(&ctl); });
}

void batch_calls(const GstoBatchCall* calls, int n) {
    RbcCtl ctl(true, true);
    for (int i = 0; i < n; i++) {
        const GstoBatchCall& c = calls[i];
        if (c.len < 16 || c.len > sizeof c.data) continue;
        if (c.node == my_node_id) {
            ignoring_errors([&] {
                if (c.id == 3) on_rbc_drop_dup(c.data, c.len);
                else if (c.id == 5) on_rbc_sync_gstore(c.data, c.len);
                else if (c.id == 6) on_rbc_renew_gstore(c.data, c.len);
                else if (c.id == 11) on_rbc_encry_store(c.data, c.len);
            });
            continue;
        }
        uint8_t d[sizeof c.data];
        memcpy(d, c.data, c.len);
        rbc_arg_head(d, 0, 0);  // no answer routine: the answers carry nothing
        ignoring_errors([&] { rbc_add_call(&ctl, c.node, c.id, d, c.len); });
    }
    ignoring_errors([&] { rbc_call_end(&ctl); });
}

// The object's listeners as its master pair knows them: a store group's master need not
// be of the object's pair.
int listeners(uint64_t key, uint16_t* out, int room) {
    std::vector<uint16_t> nodes;
    listen_nodes(int32_t(key >> 32), int32_t(uint32_t(key)), nodes);
    int k = 0;
    for (uint16_t node : nodes)
        if (k < room) out[k++] = node;
    return k;
}

uint64_t store_lsn(int node, uint32_t sto) {
    if (node == my_node_id) return get_store_lsn(sto);
    return rfc_get_store_lsn(node, sto);
}

uint32_t replicate(int node, uint32_t sto, int target, uint32_t target_sto, bool& copied) {
    copied = false;
    if (node == my_node_id) return replicate_store(sto, target, target_sto, copied);
    int c = 0;
    uint32_t made = rfc_replicate_store(node, sto, target, target_sto, &c);
    copied = c != 0;
    return made;
}

uint32_t reg_modify(const GStore& rec) { return rfc_reg_modify_gstore(rec); }
void rereg_modify(uint32_t id, const GStore& rec) {
    if (id) rfc_rereg_modify_gstore(id, rec);
}
void unreg_oper(uint32_t id) {
    if (id) rfc_unreg_sys_oper(id);
}
void notify_alter(GStore& rec) { rnt_alter_gstore(rec); }
void notify_append(GStore& head, GStore& prev, GStore& fresh) { rnt_append_gstore(head, prev, fresh); }

void build_dup(uint32_t gsto) {
    if (gstore_group_master(gsto) == my_node_id) sys_build_gstore_dup(gsto, my_node_id);
    else rfc_build_gstore_dup(gsto, my_node_id);
}

}  // namespace

// Posts a gstore notice (bytes as storage builds them: type 22 at byte 2, length at 16,
// the body from 24) to node: this node handles it at once, another gets message 22.
// Raises ERR_RPC_PARAM_BAD for a notice shorter than its head or longer than one datagram, ERR_NODE_FAILED
// when node is not alive.
static void post_gsto_notice(int node, const uint8_t* msg, int len) {
    if (len < GSTO_NOTICE_HEAD || len > max_msg_size) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    if (node == my_node_id) {
        count_gsto_notice(msg, len);
        on_msg_gsto_not(my_node_id, msg, len);
        return;
    }
    if (!alive(node)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    MsgBuff* b = alloc_udp_lbuff(0);
    uint8_t* m = msg_bytes(b);
    memset(m, 0, MSG_MIN_SIZE);
    memcpy(m + MSG_MIN_SIZE, msg + MSG_MIN_SIZE, size_t(len - MSG_MIN_SIZE));
    msg_set_type(b, GSTO_NOTICE_MSG_TYPE);
    msg_set_src(b, my_node_id);
    msg_set_dst(b, node);
    msg_set_len(b, uint32_t(len));
    udp_post_msg(uint16_t(node), b);
}

void install_gstore_dead() {
    rbc_set_handler(1, h_get_lsn);
    rbc_set_handler(3, h_drop_dup);
    rbc_set_handler(5, h_sync_gstore);
    rbc_set_handler(6, h_renew_gstore);
    rbc_set_handler(11, h_encry_store);
    if (!lsn_cb) lsn_cb = rbc_callback_register(on_ret_lsn);
    static GStoreCluOps ops;
    ops = *gstore_clu_ops;
    ops.ask_copy_lsns = ask_copy_lsns;
    ops.batch_calls = batch_calls;
    ops.listeners = listeners;
    ops.store_lsn = store_lsn;
    ops.replicate = replicate;
    ops.reg_modify = reg_modify;
    ops.rereg_modify = rereg_modify;
    ops.unreg_oper = unreg_oper;
    ops.notify_alter = notify_alter;
    ops.notify_append = notify_append;
    ops.notify_freed = rnt_freed_gstore;
    ops.build_dup = build_dup;
    ops.nodes_load = get_nodes_load;
    gstore_clu_ops = &ops;
    static GStoreSeamOps seam;
    seam = *gstore_seam_ops;
    seam.post_gstore_notice = post_gsto_notice;
    seam.notice_data_size = msg_data_size;
    gstore_seam_ops = &seam;
}
