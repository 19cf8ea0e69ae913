// rrow_frame.cpp: the transaction header on one-node calls and pipes, the joining of the
// caller's transaction on the holding node, and the reply's node lists.
#include "cluster/rrow_frame.h"

#include "cluster/msg_codec.h"
#include "cluster/remote_call.h"
#include "cluster/rpc_pipe.h"
#include "cluster/sys_calls.h"
#include "cluster/dsync_msg.h"
#include "core/byte_order.h"
#include "core/cluster_facts.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/thd.h"
#include "core/utils.h"
#include "storage/store.h"
#include "txn/trans.h"
#include "txn/trans_hdr.h"

namespace {

// Carries the caller's transaction to another node in front of a one-node call or a pipe request,
// and brings back the nodes that the served work involved. The caller starts with rrow_call_begin
// or rrow_pipe_put_trans and, once the reply is there, reads the node lists into its own
// transaction. The serving thread joins through rrow_serve_begin, does its work, writes the lists
// from its thread state and leaves with rrow_serve_end. The message and pipe forms differ in
// layout, so each writer must be paired with the reader of its own form.
TransCtl* curr_trans_of_thd() { return _curr_thd ? _curr_thd->trans : nullptr; }

void bad_reply() { om_raise2(ERR_LVL_ERROR, ERR_MSG_ARGS); }

// A listed node id must name an entry of the node table (0: no node in that place).
uint16_t listed_node(uint16_t n) {
    // CLU_MAX_NODES itself is accepted; only larger ids are refused, before any of them reaches
    // create_rtrans_stub.
    if (n > CLU_MAX_NODES) bad_reply();
    return n;
}

// Without a thread the lists stay zero (count 0, mask 0), so the reply still has its full layout.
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

// Assembles T from little-endian bytes whatever the host's byte order: 0x34 0x12 read as uint16_t
// gives 0x1234.
template <class T>
T pipe_get(RpcPipe* p) {
    uint8_t b[sizeof(T)];
    rpc_read(p, b, int(sizeof b));
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof b; i++) v |= uint64_t(b[i]) << (8 * i);
    return T(v);
}

// The width on the wire is the size of T, so callers name T explicitly; a type that differs from
// the reader's would shift every later field.
template <class T>
void pipe_put(RpcPipe* p, T v) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof b; i++) b[i] = uint8_t(uint64_t(v) >> (8 * i));
    rpc_send(p, b, int(sizeof b));
}

}  // namespace

// The order and widths here are the layout that rrow_get_trans_hdr reads back; change both
// together.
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
    MsgBuff* head = rfc_new_request();
    TransCtl* c = curr_trans_of_thd();
    // The stub for the called node is made before the request is handed back for sending. Without
    // a transaction no stub is made and an all-zero header keeps the layout intact.
    if (c) create_rtrans_stub(c, uint16_t(node), 0);
    // The puts work on a second pointer, so head is still the request's first buffer when it is
    // returned.
    MsgBuff* cur = head;
    rrow_put_trans_hdr(cur, c ? trans_hdr_call_form(c) : TransHdr{});
    return head;
}

// A nonzero count is followed by a byte length of 4 and both ids, even for one node: count 1
// travels as 1, 4, id, 0. The mask follows in either case.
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

// Without a transaction the lists are dropped. An id of 0 is an empty place and gets no stub.
void rrow_record_node_lists(TransCtl* ctl, const RrowNodeLists& l) {
    if (!ctl) return;
    for (int i = 0; i < l.count && i < 2; i++)
        if (l.nodes[i]) create_rtrans_stub(ctl, l.nodes[i], 1);
    trans_add_copy_nodes(ctl, l.mask);
}

// The lists are read even when there is no transaction to record them in, so the reply is consumed
// up to the same point.
void rrow_read_node_lists(MsgBuff* reply) {
    RrowNodeLists l = rrow_get_node_lists(reply);
    rrow_record_node_lists(curr_trans_of_thd(), l);
}

// The targets are cleared before joining, so that the lists sent back do not include those left by
// an earlier request on this thread.
TransHdr rrow_serve_begin(MsgBuff* req) {
    if (_curr_thd) thd_clear_sync_targets(_curr_thd);
    TransHdr h = rrow_get_trans_hdr(req);
    sync_join_trans(h);
    return h;
}

// Number 0, a temporary store's number and a store that get_store does not find all end in the
// same error, so callers never get null.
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

// With no active transaction only an eight-byte zero id is sent, and the reader stops there; the
// message form sends a full zero header instead.
void rrow_pipe_put_trans(RpcPipe* p) {
    TransCtl* c = curr_trans_of_thd();
    if (!c || !c->active) {
        pipe_put<uint64_t>(p, 0);
        return;
    }
    uint16_t peer = uint16_t(rpc_peer(p));
    uint64_t outer = c->outer ? c->outer->trans_id : 0;
    if (c->root_nid == uint16_t(my_node_id)) {
        create_rtrans_stub(c, peer, 0);
        pipe_put<uint64_t>(p, c->trans_id);
        pipe_put<uint64_t>(p, outer);
        pipe_put<uint16_t>(p, uint16_t(my_node_id));
    } else {
        // a proxy names its root, whose home node records the peer
        pipe_put<uint64_t>(p, c->root_trans_id);
        pipe_put<uint64_t>(p, outer);
        pipe_put<uint16_t>(p, c->root_nid);
        rfc_create_rtrans_stub(c->root_nid, c->root_trans_id, peer);
    }
    // The signed levels travel as their 16-bit patterns and are cast back by the reader, so -1
    // goes out as 0xFFFF and returns as -1.
    pipe_put<uint16_t>(p, uint16_t(c->sp_level));
    pipe_put<uint32_t>(p, c->cmd_id);
    pipe_put<uint16_t>(p, uint16_t(c->iso_level));
    pipe_put<uint8_t>(p, c->defer_begin);
    pipe_put<uint8_t>(p, c->read_only_cmd);
}

// On false only the id has been read and *out is untouched; on true the whole header has been
// consumed.
bool rrow_pipe_get_trans(RpcPipe* p, TransHdr* out) {
    TransHdr h{};
    h.trans_id = pipe_get<uint64_t>(p);
    if (!h.trans_id) return false;
    h.outer_id = pipe_get<uint64_t>(p);
    h.node = pipe_get<uint16_t>(p);
    h.sp_level = int16_t(pipe_get<uint16_t>(p));
    h.cmd_id = pipe_get<uint32_t>(p);
    h.iso_level = int16_t(pipe_get<uint16_t>(p));
    h.defer_begin = pipe_get<uint8_t>(p);
    h.read_only_cmd = pipe_get<uint8_t>(p);
    *out = h;
    return true;
}

void rrow_pipe_touch_trans(RpcPipe* p) {
    TransHdr h;
    if (rrow_pipe_get_trans(p, &h)) trans_hdr_touch(h);
}

// Unlike the message form there is no length word before the ids: count 0 takes 4 + 8 = 12 bytes,
// count 1 or 2 takes 16.
void rrow_pipe_put_node_lists(RpcPipe* p) {
    RrowNodeLists l = lists_of_thd();
    pipe_put<int32_t>(p, l.count);
    if (l.count) {
        pipe_put<uint16_t>(p, l.nodes[0]);
        pipe_put<uint16_t>(p, l.nodes[1]);
    }
    pipe_put<uint64_t>(p, l.mask);
}

RrowNodeLists rrow_pipe_get_node_lists(RpcPipe* p) {
    RrowNodeLists l{};
    l.count = pipe_get<int32_t>(p);
    if (l.count < 0 || l.count > 2) bad_reply();
    if (l.count) {
        l.nodes[0] = listed_node(pipe_get<uint16_t>(p));
        l.nodes[1] = listed_node(pipe_get<uint16_t>(p));
    }
    l.mask = pipe_get<uint64_t>(p);
    return l;
}

void rrow_pipe_read_node_lists(RpcPipe* p) {
    RrowNodeLists l = rrow_pipe_get_node_lists(p);
    rrow_record_node_lists(curr_trans_of_thd(), l);
}
