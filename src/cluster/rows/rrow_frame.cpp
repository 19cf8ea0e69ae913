// rrow_frame.cpp: the transaction header on one-node calls and pipes, the joining of the
// caller's transaction on the holding node, and the reply's node lists.
#include "cluster/rows/rrow_frame.h"

#include <string.h>

#include <vector>

#include "cluster/transport/msg_codec.h"
#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/services/sys_calls.h"
#include "cluster/sync/dsync_msg.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/base/memctx.h"
#include "storage/block/row.h"
#include "storage/store/store.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

TransCtl* curr_trans_of_thd() { return _curr_thd ? _curr_thd->trans : nullptr; }

void bad_reply() { om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD); }

// A listed node id must name an entry of the node table (0: no node in that place).
uint16_t listed_node(uint16_t n) {
    if (n > CLU_MAX_NODES) bad_reply();
    return n;
}

// A proxy of another node's transaction: what it sends on names the root, whose home
// node lists the target, so the root's prepare, commit and rollback reach it directly.
bool is_proxy(const TransCtl* c) { return c->active && c->root_nid != uint16_t(my_node_id); }

// The root of proxy c lists node and awaits acks more acknowledgements. A root whose end
// has already told its participants would never tell node, so the work is not done:
// ERR_NODE_FAILED, as for a root that died.
void list_with_root(const TransCtl* c, uint16_t node, int acks) {
    if (!rfc_create_rtrans_stub(c->root_nid, c->root_trans_id, node, acks)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
}

// Every copy a reply of work done for proxy c names acknowledges to the root's home node
// (the request named the root): the root lists each node, this one and its own included,
// with as many acknowledgements as the lists name it, so its waits count them.
void list_copies_with_root(const TransCtl* c, const RrowNodeLists& l) {
    std::vector<std::pair<uint16_t, int>> nodes;
    auto add = [&](uint16_t n) {
        for (auto& e : nodes)
            if (e.first == n) {
                e.second++;
                return;
            }
        nodes.push_back({n, 1});
    };
    for (int i = 0; i < l.count && i < 2; i++)
        if (l.nodes[i]) add(l.nodes[i]);
    for (int i = 0; i < 64; i++)
        if (l.mask >> i & 1) add(uint16_t(i + 1));
    for (const auto& [n, acks] : nodes) list_with_root(c, n, acks);
}

// The header of a request for c: a proxy names its root (and the root's outer
// transaction), a root transaction of this node itself.
TransHdr hdr_for(const TransCtl* c) { return is_proxy(c) ? trans_hdr_root_form(c, true) : trans_hdr_call_form(c); }

RrowNodeLists lists_of_thd() {
    RrowNodeLists l{};
    if (Thd* t = _curr_thd) {
        l.count = t->sync_mirror_num;
        l.nodes[0] = t->sync_mirrors[0];
        l.nodes[1] = t->sync_mirrors[1];
        l.mask = t->sync_copy_mask;
    }
    return l;
}

}  // namespace

void rrow_put_trans_hdr(MsgBuff*& m, const TransHdr& h) {
    msg_put_ui8(m, h.trans_id);
    msg_put_ui8(m, h.outer_id);
    msg_put_ui2(m, h.node);
    msg_put_i2(m, h.sp_level);
    msg_put_ui4(m, h.cmd_id);
    msg_put_i2(m, h.iso_level);
    msg_put_ui1(m, h.defer_begin);
    msg_put_ui1(m, h.read_only_cmd);
}

TransHdr rrow_get_trans_hdr(MsgBuff* m) {
    TransHdr h{};
    h.trans_id = msg_get_ui8(m);
    h.outer_id = msg_get_ui8(m);
    h.node = msg_get_ui2(m);
    h.sp_level = msg_get_i2(m);
    h.cmd_id = msg_get_ui4(m);
    h.iso_level = msg_get_i2(m);
    h.defer_begin = msg_get_ui1(m);
    h.read_only_cmd = msg_get_ui1(m);
    return h;
}

MsgBuff* rrow_call_begin(int node) {
    TransCtl* c = curr_trans_of_thd();
    // A live target stays listed even when the call later fails (it may have done the
    // work); node 0 or a dead node is refused before anything is sent, so has nothing
    // for the commit to reach. A proxy has the root list it (the root's own node needs
    // no listing) before the request exists, so a refusal leaks nothing.
    if (c && call_target_alive(node)) {
        if (!is_proxy(c)) create_rtrans_stub(c, uint16_t(node), 0);
        else if (node != c->root_nid) list_with_root(c, uint16_t(node), 0);
    }
    MsgBuff* head = rfc_new_request();
    MsgBuff* cur = head;
    rrow_put_trans_hdr(cur, c ? hdr_for(c) : TransHdr{});
    return head;
}

RrowNodeLists rrow_get_node_lists(MsgBuff* reply) {
    RrowNodeLists l{};
    l.count = msg_get_i4(reply);
    if (l.count < 0 || l.count > 2) bad_reply();
    if (l.count) {
        if (msg_get_ui2(reply) != 4) bad_reply();
        l.nodes[0] = listed_node(msg_get_ui2(reply));
        l.nodes[1] = listed_node(msg_get_ui2(reply));
    }
    l.mask = msg_get_ui8(reply);
    return l;
}

void rrow_record_node_lists(TransCtl* ctl, const RrowNodeLists& l) {
    if (!ctl) return;
    if (is_proxy(ctl)) {
        list_copies_with_root(ctl, l);
        return;
    }
    for (int i = 0; i < l.count && i < 2; i++)
        if (l.nodes[i]) create_rtrans_stub(ctl, l.nodes[i], 1);
    trans_add_copy_nodes(ctl, l.mask);
}

void rrow_read_node_lists(MsgBuff* reply) {
    RrowNodeLists l = rrow_get_node_lists(reply);
    rrow_record_node_lists(curr_trans_of_thd(), l);
}

TransHdr rrow_serve_begin(MsgBuff* req) {
    if (_curr_thd) thd_clear_sync_targets(_curr_thd);
    TransHdr h = rrow_get_trans_hdr(req);
    sync_join_trans(h);
    return h;
}

Store* rrow_get_store(uint32_t sto) {
    Store* s = sto && !store_is_tmp_no(sto) ? get_store(sto) : nullptr;
    if (!s) om_raise(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
    return s;
}

void rrow_put_node_lists(MsgBuff*& reply) {
    RrowNodeLists l = lists_of_thd();
    msg_put_i4(reply, l.count);
    if (l.count) {
        msg_put_ui2(reply, 4);
        msg_put_ui2(reply, l.nodes[0]);
        msg_put_ui2(reply, l.nodes[1]);
    }
    msg_put_ui8(reply, l.mask);
}

void rrow_serve_end() { sync_leave_trans(); }

void rrow_pipe_put_trans(RpcPipe* p) {
    TransCtl* c = curr_trans_of_thd();
    if (!c || !c->active) {
        rpc_send_u64(p, 0);
        return;
    }
    uint16_t peer = uint16_t(rpc_peer(p));
    if (!is_proxy(c)) create_rtrans_stub(c, peer, 0);
    else if (peer != c->root_nid) list_with_root(c, peer, 0);
    const TransHdr h = hdr_for(c);
    rpc_send_u64(p, h.trans_id);
    rpc_send_u64(p, h.outer_id);
    rpc_send_u16(p, h.node);
    rpc_send_u16(p, uint16_t(c->sp_level));
    rpc_send_u32(p, c->cmd_id);
    rpc_send_u16(p, uint16_t(c->iso_level));
    rpc_send_u8(p, c->defer_begin);
    rpc_send_u8(p, c->read_only_cmd);
}

bool rrow_pipe_get_trans(RpcPipe* p, TransHdr* out) {
    TransHdr h{};
    h.trans_id = rpc_read_u64(p);
    if (!h.trans_id) return false;
    h.outer_id = rpc_read_u64(p);
    h.node = rpc_read_u16(p);
    h.sp_level = int16_t(rpc_read_u16(p));
    h.cmd_id = rpc_read_u32(p);
    h.iso_level = int16_t(rpc_read_u16(p));
    h.defer_begin = rpc_read_u8(p);
    h.read_only_cmd = rpc_read_u8(p);
    *out = h;
    return true;
}

void rrow_pipe_touch_trans(RpcPipe* p) {
    TransHdr h;
    if (rrow_pipe_get_trans(p, &h)) trans_hdr_touch(h);
}

void rrow_pipe_put_node_lists(RpcPipe* p) {
    RrowNodeLists l = lists_of_thd();
    rpc_send_u32(p, uint32_t(l.count));
    if (l.count) {
        rpc_send_u16(p, l.nodes[0]);
        rpc_send_u16(p, l.nodes[1]);
    }
    rpc_send_u64(p, l.mask);
}

RrowNodeLists rrow_pipe_get_node_lists(RpcPipe* p) {
    RrowNodeLists l{};
    l.count = int32_t(rpc_read_u32(p));
    if (l.count < 0 || l.count > 2) bad_reply();
    if (l.count) {
        l.nodes[0] = listed_node(rpc_read_u16(p));
        l.nodes[1] = listed_node(rpc_read_u16(p));
    }
    l.mask = rpc_read_u64(p);
    return l;
}

void rrow_pipe_read_node_lists(RpcPipe* p) {
    RrowNodeLists l = rrow_pipe_get_node_lists(p);
    rrow_record_node_lists(curr_trans_of_thd(), l);
}

// ---- the changed cells of a partial record

namespace {
bool cell_travels(const OMVar* v) { return (v->buf_word & VAR_COL_CHANGED) || var_len(v) != 0; }
}  // namespace

int rrow_cell_count(const Record* rec) {
    int k = 0;
    for (int i = 0; i < rec->n_cols; i++) {
        const OMVar* v = &rec->cols[i];
        if (!cell_travels(v)) continue;
        // a composite's pointer or an inline cell past its 8-byte slot is no value to send
        if (!var_is_null(v) &&
            (var_len(v) > 0xFFFF || (v->len_word & VAR_OBJECT) || (!(v->len_word & VAR_INDIRECT) && var_len(v) > 8)))
            om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        k++;
    }
    return k;
}

void rrow_put_cells(MsgBuff*& m, const Record* rec) {
    for (int i = 0; i < rec->n_cols; i++) {
        const OMVar* v = &rec->cols[i];
        if (!cell_travels(v)) continue;
        msg_put_ui2(m, uint16_t(i));
        msg_put_ui1(m, (v->buf_word & VAR_COL_CHANGED) ? 1 : 0);
        if (var_is_null(v)) {
            msg_put_ui1(m, 1);
            msg_put_ui2(m, uint16_t(v->len_word & 0xFFFF));
        } else {
            msg_put_ui1(m, 0);
            msg_put_data(m, var_data(v), int(var_len(v)));
        }
    }
}

Record* rrow_get_cells(MsgBuff* m, int c, int k) {
    if (c < 0 || c > INT16_MAX || k < 0 || k > c) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    auto* rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(c)));
    rec->kind = RECORD_KIND;
    rec->n_cols = int16_t(c);
    struct Guard {
        Record* r;
        ~Guard() {
            if (r) mc_free(r);
        }
    } g{rec};
    for (int i = 0; i < k; i++) {
        int col = msg_get_ui2(m);
        int mark = msg_get_ui1(m), is_null = msg_get_ui1(m);
        uint32_t n = msg_get_ui2(m);
        if (col >= c || mark > 1 || is_null > 1) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        OMVar* v = &rec->cols[col];
        *v = OMVar{};
        if (mark) v->buf_word = VAR_COL_CHANGED;
        if (is_null) {
            v->len_word = n;  // NULL, with the length bits the caller's cell had
            continue;
        }
        const uint8_t* p = msg_get_view(m, int(n));
        if (n <= 8) {
            if (n) memcpy(v->val.b, p, n);
            v->len_word = n | VAR_NOTNULL;
        } else {
            v->len_word = n | VAR_NOTNULL | VAR_INDIRECT;
            v->val.ptr = const_cast<uint8_t*>(p);
        }
    }
    g.r = nullptr;
    return rec;
}
