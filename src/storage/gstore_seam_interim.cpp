// gstore_seam_interim.cpp: the default table behind gstore_seam.h: the active master and
// the copy check go through the global stores (gstore_clu_ops: this node's operation or
// the call to the master); posting a notice to another node waits for its transport.
#include "storage/gstore_seam.h"

#include "core/cluster_facts.h"
#include "core/error.h"
#include "storage/gstore.h"
#include "storage/gstore_clu.h"

namespace {

int active_master(uint32_t gsto) {
    return gstore_clu_ops->group_master(gsto_group(gsto, gstore_group_num()));
}

bool copy_used(int master, uint32_t gsto, int node, uint32_t sto) {
    if (master == my_node_id) return check_store_used(gsto, uint16_t(node), sto);
    return gstore_clu_ops->master_call(master, GMC_CHECK_USED, gsto, sto, uint64_t(node), nullptr) == 1;
}

// interim: the notice's transport to another node is not built
void no_transport(int, const uint8_t*, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

}  // namespace

const GStoreSeamOps gstore_seam_ops_default = {active_master, copy_used, no_transport, 8192};
const GStoreSeamOps* gstore_seam_ops = &gstore_seam_ops_default;
