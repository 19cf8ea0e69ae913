// glock_gdl.cpp: the deadlock checker's requests for the locks that the remote parts of
// a transaction own (control codes 8 and 9 of message type 21). A transaction with
// participants asks each of them (code 9), a proxy asks its root (code 8); the root
// reports its own locks and asks the other participants; a participant reports the locks
// of its proxy. It stands with the proxies, above the locks: the checker reaches it through
// gdl_trans_ops (lock/deadlock.h).
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/lock_owner.h"
#include "txn/trans.h"
#include "txn/trans/trans_proxy.h"

namespace {

// The nodes of t's participant stubs (under t's op lock), but skip and this node.
XVector<uint16_t> participants_of(TransCtl* t, uint16_t skip) {
    XVector<uint16_t> nodes;
    for (XListLink* l = t->proxy_stubs.first(); l != &t->proxy_stubs; l = l->next) {
        uint16_t n = reinterpret_cast<ModiStub*>(l)->node;
        if (n != skip && n != uint16_t(my_node_id)) nodes.append(n);
    }
    return nodes;
}

void send_each(XVector<uint16_t>& nodes, uint64_t trans_id, int code, uint16_t waiter_node, int waiter_thread) {
    for (int i = 0; i < nodes.size(); i++) {
        try {
            send_rtrans_ctl(nodes[i], trans_id, code, waiter_node, waiter_thread);
        } catch (OMEx&) {
            // a node that cannot be reached holds nothing the check could wait for now
            clear_error_slot();
        }
    }
    nodes.clear();
}

// A report the check cannot place (a waiter it no longer knows, when this node is the
// check's master and takes the report at once) is dropped, as the check's own message
// thread drops it; what remains of the request still goes out.
void report_own_resrc_quiet(uint16_t waiter_node, int waiter_thread, XVector<uint64_t>& ids) {
    try {
        report_own_resrc(waiter_node, waiter_thread, uint16_t(my_node_id), ids);
    } catch (OMEx&) {
        clear_error_slot();
        reg_sys_trace("GDL_CHK", "lock report for thd_nid %d,thd_id %d dropped", int(waiter_node), waiter_thread);
    }
}

void on_lock_report(const RtransMsg& m) {
    on_gdl_lock_request(m.code, m.src, m.trans_id, uint16_t(m.arg1), m.arg2);
}

}  // namespace

void install_gdl_lock_reports() { rtrans_set_lock_reports(on_lock_report); }

void send_gdl_lock_requests(TransCtl* t, uint16_t waiter_node, int waiter_thread) {
    XVector<uint16_t> nodes;
    uint64_t id = 0;
    int code = 0;
    {
        MutexGuard g(trans_op_mutex(t));
        if (!xlist_empty(&t->proxy_stubs)) {
            nodes = participants_of(t, 0);
            id = t->trans_id;
            code = RTRANS_PROXY_LOCKS;
        } else if (t->root_nid != uint16_t(my_node_id)) {
            nodes.append(t->root_nid);
            id = t->root_trans_id;
            code = RTRANS_ROOT_LOCKS;
        }
    }
    if (code) send_each(nodes, id, code, waiter_node, waiter_thread);
}

void on_gdl_lock_request(int code, uint16_t from_node, uint64_t trans_id, uint16_t waiter_node, int waiter_thread) {
    if (waiter_node < 1 || waiter_node > CLU_MAX_NODES || clu_nodes[waiter_node].node_id == 0) {
        reg_sys_trace("GDL_MSG", "lock request from node %d names no node (%d)", int(from_node), int(waiter_node));
        return;
    }
    if (code == RTRANS_PROXY_LOCKS) {
        // On a participant: the locks of this node's proxy of the sender's transaction.
        TransCtl* p = find_proxy_trans(from_node, trans_id);
        if (!p) return;
        XVector<uint64_t> ids;
        {
            // The block is pooled, never freed: re-checked under its op lock.
            MutexGuard g(trans_op_mutex(p));
            if (p->root_nid != from_node || p->root_trans_id != trans_id || !p->active) return;
            for (XListLink* l = p->owned_locks.first(); l != &p->owned_locks; l = l->next)
                ids.append(owner_of_trans_link(l)->item->res_id);
            if (ids.size() > 100)
                reg_sys_trace("GDL_CHK_XTRANS", "thd_nid %d,thd_id %d,root_trans %d,my_trans %d,resrc_cnt %d",
                              int(waiter_node), waiter_thread, int(trans_id), int(p->trans_id), ids.size());
        }
        struct Clear {
            XVector<uint64_t>& v;
            ~Clear() { v.clear(); }
        } c{ids};
        report_own_resrc_quiet(waiter_node, waiter_thread, ids);
        return;
    }
    if (code != RTRANS_ROOT_LOCKS) return;
    // On the root node: the transaction must still be the one asked about.
    TransCtl* t = get_trans_ctl(trans_id);
    if (!t) return;
    XVector<uint64_t> ids;
    XVector<uint16_t> others;
    {
        MutexGuard g(trans_op_mutex(t));
        if (t->trans_id != trans_id) return;
        others = participants_of(t, waiter_node);
        for (XListLink* l = t->owned_locks.first(); l != &t->owned_locks; l = l->next)
            ids.append(owner_of_trans_link(l)->item->res_id);
        if (ids.size() > 100)
            reg_sys_trace("GDL_CHK_MTRANS", "thd_nid %d,thd_id %d,root_trans %d,resrc_cnt %d", int(waiter_node),
                          waiter_thread, int(trans_id), ids.size());
    }
    struct Clear {
        XVector<uint64_t>& v;
        ~Clear() { v.clear(); }
    } c{ids};
    report_own_resrc_quiet(waiter_node, waiter_thread, ids);
    send_each(others, trans_id, RTRANS_PROXY_LOCKS, waiter_node, waiter_thread);
}
