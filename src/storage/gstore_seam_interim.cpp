// gstore_seam_interim.cpp: the default table behind gstore_seam.h, until global stores
// and the cluster transport exist.
#include "storage/gstore_seam.h"

#include "core/cluster_facts.h"
#include "core/error.h"

namespace {

// interim: only master group 1 is known (cluster facts); every group answers its master
int active_master(uint32_t) {
    int m = masters[0].master ? masters[0].master : my_node_id;
    if ((clu_nodes[m].bits & NODE_DOWN) && masters[0].backup) return masters[0].backup;
    return m;
}

// interim: the global-store registry is not built, so nobody can say whether a copy is used
bool no_registry(int, uint32_t, int, uint32_t) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return true;
}

// interim: neither the notice handlers nor the transport are built
void no_transport(int, const uint8_t*, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

}  // namespace

const GStoreSeamOps gstore_seam_ops_default = {active_master, no_registry, no_transport, 8192};
const GStoreSeamOps* gstore_seam_ops = &gstore_seam_ops_default;
