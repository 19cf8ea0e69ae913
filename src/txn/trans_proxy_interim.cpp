// trans_proxy_interim.cpp: binding a reading request to the transaction it names. A
// local transaction is found in the transaction table; proxies of other nodes'
// transactions are not built, so none is ever found.
#include "core/cluster_facts.h"
#include "core/thd.h"
#include "core/utils.h"
#include "core/error.h"
#include "txn/trans.h"
#include "txn/trans_hdr.h"

bool try_touch_proxy_trans(uint16_t root_nid, uint64_t root_trans_id, int, uint32_t, int, bool, bool) {
    if (root_nid == my_node_id) {
        TransCtl* c = get_trans_ctl(root_trans_id);
        if (!c) return false;
        if (_curr_thd->trans != c) bind_trans(c);
        return true;
    }
    // interim: the proxy table is not built; no proxy of another node's transaction exists
    return false;
}

void touch_proxy_trans(uint16_t root_nid, uint64_t root_trans_id, uint64_t, int, uint32_t, int, bool, bool) {
    if (root_nid == my_node_id) {
        TransCtl* c = get_trans_ctl(root_trans_id);
        if (c && _curr_thd->trans != c) bind_trans(c);
        return;
    }
    // interim: the proxy table is not built; another node's transaction cannot be joined
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
