// cluster_init.cpp: loading the cluster setup at boot, the start-up calls of the
// listener registry and of InfiniBand, which have nothing to make, and the notice of a
// bad store copy to its group's master.
#include "cluster/cluster_init.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cluster/membership/cluster_setup.h"
#include "core/exit.h"
#include "core/error.h"
#include "core/log.h"
#include "core/byte_order.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/store/gstore_seam.h"

void load_cluster_setups(const char* folder) {
    std::string path = cluster_setup_path(folder);
    std::string error;
    int r = cluster_setup_read(path.c_str(), &error);
    if (r == 1) {
        // No file is the ordinary single-node start, not a fault: nothing on the console,
        // only the start's event says which mode it is.
        reg_sys_event("SYS_START", "SYSTEM", "", "Open file cluster.ini failed,start in singleton mode.");
        cluster_singleton_setup();
        return;
    }
    // The file format keeps the InfiniBand and RDMA settings, but this server has no data
    // path on them (every buffer request would come back empty and no node could ever be
    // reached): such a setup is refused at start rather than left to hang in the handshake.
    if (r == 0 && clu_protocol != 1) {
        error = std::string("cluster.ini: PROTOCOL ") + (clu_protocol == 3 ? "IB" : "RDMA") +
                " is not supported by this server,use UDP.";
        r = -1;
    }
    if (r < 0) {
        fprintf(stderr, "%s\n", error.c_str());
        reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s", error.c_str());
        sys_exit(EXIT_ORDERLY);
    }
}

// The registry (catalog/cache/listeners.h) is a static table with its lock: nothing to make.
void init_listener_mgr(int) {}
// Nothing to make: a setup naming InfiniBand never gets past load_cluster_setups.
void init_ib_comm() {}
// A kind-4 gstore notice to the active master of the store's group: handled at once when
// that is this node, else sent as message 22.
void rnt_invalid_copy(int64_t gsto_no, int node, int sto_no) {
    uint8_t m[GSTO_NOTICE_COPY_LEN] = {};
    m[2] = GSTO_NOTICE_MSG_TYPE;
    put_u32le(m + 16, GSTO_NOTICE_COPY_LEN);
    put_u32le(m + 24, GSTO_NOTICE_COPY_BAD);
    put_u32le(m + 32, uint32_t(gsto_no));
    put_u16le(m + 36, uint16_t(node));
    put_u32le(m + 40, uint32_t(sto_no));
    gstore_seam_ops->post_gstore_notice(gstore_seam_ops->gstore_master(uint32_t(gsto_no)), m, GSTO_NOTICE_COPY_LEN);
}
