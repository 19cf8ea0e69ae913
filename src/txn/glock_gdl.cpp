// glock_gdl.cpp: the deadlock checker's requests for the locks that the remote parts of
// a transaction own (control codes 8 and 9 of message type 21). The root node reports
// its transaction's locks on behalf of a waiter elsewhere; asking participants needs the
// remote transaction control sender and the proxy table, which come with the proxies.
#include "core/cluster_facts.h"
#include "core/log.h"
#include "core/mutex_guard.h"
#include "txn/deadlock.h"
#include "txn/lock_int.h"
#include "txn/trans.h"

void send_gdl_lock_requests(TransCtl* t, uint16_t waiter_node, int waiter_thread) {
    // interim: the remote transaction control sender (codes 8 and 9) comes with the proxies
    reg_sys_trace("GDL_CHK", "remote parts of transaction %ld not asked for thd_nid %d,thd_id %d",
                  long(t->root_trans_id), int(waiter_node), waiter_thread);
}

void on_gdl_lock_request(int code, uint16_t from_node, uint64_t trans_id, uint16_t waiter_node, int waiter_thread) {
    if (waiter_node < 1 || waiter_node > CLU_MAX_NODES || clu_nodes[waiter_node].node_id == 0) {
        reg_sys_trace("GDL_MSG", "lock request from node %d names no node (%d)", int(from_node), int(waiter_node));
        return;
    }
    if (code == 9) {
        // interim: the proxy table comes with the proxies; no proxy of from_node is found
        return;
    }
    if (code != 8) return;
    // On the root node: the transaction must still be the one asked about.
    TransCtl* t = get_trans_ctl(trans_id);
    if (!t) return;
    XVector<uint64_t> ids;
    {
        MutexGuard g(trans_op_mutex(t));
        if (t->trans_id != trans_id) return;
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
    report_own_resrc(waiter_node, waiter_thread, uint16_t(my_node_id), ids);
    // interim: the participants of the transaction (code 9 to each) come with the proxies
}
