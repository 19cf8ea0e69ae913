// gstore_seam.cpp: the default table behind gstore_seam.h: the active master and the copy
// check go through the global stores (gstore_clu_ops: this node's operation or the call to
// the master); a notice to this node is handled at once, while one to another node needs
// the cluster's transport, which installs its own table.
#include "storage/store/gstore_seam.h"

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_notice.h"

namespace {

int active_master(uint32_t gsto) {
    return gstore_clu_ops->group_master(gsto_group(gsto, gstore_group_num()));
}

bool copy_used(int master, uint32_t gsto, int node, uint32_t sto) {
    if (master == my_node_id) return check_store_used(gsto, uint16_t(node), sto);
    return gstore_clu_ops->master_call(master, GMC_CHECK_USED, gsto, sto, uint64_t(node), nullptr) == 1;
}

void post_notice(int node, const uint8_t* msg, int len) {
    if (node != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // no transport to another node
    count_gsto_notice(msg, len);
    on_msg_gsto_not(my_node_id, msg, len);
}

}  // namespace

const GStoreSeamOps gstore_seam_ops_default = {active_master, copy_used, post_notice, 8192};
const GStoreSeamOps* gstore_seam_ops = &gstore_seam_ops_default;
