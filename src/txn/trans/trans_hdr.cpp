// trans_hdr.cpp: the transaction header of requests made for a transaction on another
// node, and the participant stubs such requests leave in the caller's transaction.
#include "txn/trans/trans_hdr.h"

#include <semaphore.h>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "txn/trans.h"
#include "txn/trans/trans_int.h"

namespace {

// Linked to itself, the form an empty circular list has, so the pool is usable without an init
// call.
XList free_stub_list = {{&free_stub_list, &free_stub_list}};  // guarded by: stub_pool_spin

// Valid only while link sits at offset 0 of ModiStub.
ModiStub* of_stub(XListLink* l) { return reinterpret_cast<ModiStub*>(l); }

// Under ctl's op lock.
bool listed(TransCtl* ctl, uint16_t node) {
    // The list is circular through its head, so the walk ends on reaching the head again, not on a
    // null.
    for (XListLink* l = ctl->proxy_stubs.first(); l != &ctl->proxy_stubs; l = l->next)
        if (of_stub(l)->node == node) return true;
    return false;
}

// Under ctl's op lock: a stub for node at the head of the list unless node is this node
// or already listed. The pool's mutex is a leaf inside the op lock.
void add_stub_locked(TransCtl* ctl, uint16_t node) {
    if (node == uint16_t(my_node_id) || listed(ctl, node)) return;
    ModiStub* s = take_trans_stub();
    s->node = node;
    s->state = TRANS_STUB_LISTED;
    XList* head = &ctl->proxy_stubs;
    s->link.prev = head;
    s->link.next = head->next;
    // The old first element must be relinked before head->next is overwritten, since that is the
    // only path to it here.
    head->next->prev = &s->link;
    head->next = &s->link;
}

}  // namespace

// A pooled stub gets only node and state cleared; its link is not reset, so the caller has to set
// both pointers when listing it.
ModiStub* take_trans_stub() {
    {
        MutexGuard g(&stub_pool_spin);
        if (!xlist_empty(&free_stub_list)) {
            XListLink* l = free_stub_list.first();
            xlist_remove(l);
            ModiStub* s = of_stub(l);
            s->node = 0;
            s->state = 0;
            return s;
        }
    }
    // Reached with the pool's mutex already released, so no allocation runs under it. The memory
    // comes from g_mem rather than a transaction's context because a stub goes on to serve other
    // transactions through the pool.
    return static_cast<ModiStub*>(mc_alloc0(g_mem, sizeof(ModiStub)));
}

// The stub must already be off any other list, because appending rewrites its link.
void give_trans_stubs_one(ModiStub* s) {
    MutexGuard g(&stub_pool_spin);
    xlist_append(&free_stub_list, &s->link);
}

void give_trans_stubs(XList* list) {
    MutexGuard g(&stub_pool_spin);
    ListMov2List(&free_stub_list, list);
}

TransHdr trans_hdr_call_form(const TransCtl* ctl) {
    TransHdr h{};
    h.trans_id = ctl->trans_id;
    h.outer_id = ctl->outer ? ctl->outer->trans_id : 0;
    h.node = uint16_t(my_node_id);
    // Narrowing keeps the low 16 bits: level 40000 goes out as -25536.
    h.sp_level = int16_t(ctl->sp_level);
    h.cmd_id = ctl->cmd_id;
    h.iso_level = int16_t(ctl->iso_level);
    h.defer_begin = ctl->defer_begin;
    h.read_only_cmd = ctl->read_only_cmd;
    return h;
}

TransHdr trans_hdr_root_form(const TransCtl* ctl, bool outer_root) {
    TransHdr h = trans_hdr_call_form(ctl);
    h.trans_id = ctl->root_trans_id;
    h.node = ctl->root_nid;
    // Without an outer transaction, outer_id keeps the 0 the call form gave it.
    if (ctl->outer) h.outer_id = outer_root ? ctl->outer->root_trans_id : ctl->outer->trans_id;
    return h;
}

// Fields go out one by one at fixed offsets, so neither host byte order nor the struct's tail
// padding reaches the wire. Offsets must match trans_hdr_get.
void trans_hdr_put(uint8_t* p, const TransHdr& h) {
    put_u64le(p, h.trans_id);
    put_u64le(p + 8, h.outer_id);
    put_u16le(p + 16, h.node);
    put_u16le(p + 18, uint16_t(h.sp_level));
    put_u32le(p + 20, h.cmd_id);
    put_u16le(p + 24, uint16_t(h.iso_level));
    p[26] = h.defer_begin;
    p[27] = h.read_only_cmd;
}

// No length is checked here: the caller must have TRANS_HDR_LEN readable bytes at p.
TransHdr trans_hdr_get(const uint8_t* p) {
    TransHdr h{};
    h.trans_id = get_u64le(p);
    h.outer_id = get_u64le(p + 8);
    h.node = get_u16le(p + 16);
    h.sp_level = int16_t(get_u16le(p + 18));
    h.cmd_id = get_u32le(p + 20);
    h.iso_level = int16_t(get_u16le(p + 24));
    h.defer_begin = p[26];
    h.read_only_cmd = p[27];
    return h;
}

void create_rtrans_stub(TransCtl* ctl, uint16_t node, int n) {
    MutexGuard g(trans_op_mutex(ctl));
    add_stub_locked(ctl, node);
    ctl->sync_expect += n;
}

bool try_create_rtrans_stub(TransCtl* ctl, uint16_t node, int acks) {
    MutexGuard g(trans_op_mutex(ctl));
    // Tested under the same hold of the op lock that lists the node, so nothing that takes this
    // lock can come between the test and the listing.
    if (!ctl->active || ctl->ending) return false;
    add_stub_locked(ctl, node);
    ctl->sync_expect += acks;
    return true;
}

void trans_add_copy_nodes(TransCtl* ctl, uint64_t mask) {
    if (!mask) return;
    MutexGuard g(trans_op_mutex(ctl));
    // Mask 0x5 lists nodes 1 and 3, adds 2 to sync_expect and stops after i = 2, when no bits are
    // left.
    for (int i = 0; i < 64 && mask; i++) {
        if (!(mask & (uint64_t(1) << i))) continue;
        mask &= ~(uint64_t(1) << i);
        add_stub_locked(ctl, uint16_t(i + 1));
        ctl->sync_expect++;
    }
}

bool trans_has_participant(TransCtl* ctl, uint16_t node) {
    MutexGuard g(trans_op_mutex(ctl));
    return listed(ctl, node);
}

void on_dsync_resp(uint16_t node, uint64_t trans_id) {
    TransCtl* c = get_trans_ctl(trans_id);
    if (!c) return;
    Thd* wake = nullptr;
    {
        MutexGuard g(trans_op_mutex(c));
        // The block is pooled, never freed: re-check it still is that transaction.
        if (c->trans_id != trans_id || !c->active) return;
        add_stub_locked(c, node);
        c->sync_replies++;
        // With 3 expected, the third reply wakes the waiter. Clearing sync_waiter under the lock
        // keeps a later reply from posting to the same thread again.
        if (c->sync_waiter && c->sync_replies >= c->sync_expect) {
            wake = c->sync_waiter;
            c->sync_waiter = nullptr;
        }
    }
    if (wake) {
        // The result and state are stored before the post, so the woken thread finds them set.
        wake->wait_res = 0;
        wake->wait_state = 1;
        sem_post(&wake->sem);
    }
}

void trans_release_proxy_stubs(TransCtl* ctl) {
    // The stubs move to a local list first, so the op lock is released before the pool's mutex is
    // taken.
    XList got;
    xlist_init(&got);
    {
        MutexGuard g(trans_op_mutex(ctl));
        if (xlist_empty(&ctl->proxy_stubs)) return;
        ListMov2List(&got, &ctl->proxy_stubs);
    }
    give_trans_stubs(&got);
}
