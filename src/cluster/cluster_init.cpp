// cluster_init.cpp: loading the cluster setup at boot, the start of the transport with
// every part's installer (the one place that knows them all), the start-up calls of the
// listener registry and of InfiniBand, which have nothing to make, and the notice of a
// bad store copy to its group's master.
#include "cluster/cluster_init.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cluster/calls/batch_call.h"
#include "cluster/calls/many_node.h"
#include "cluster/calls/net_probe.h"
#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/ejectors/ej_create.h"
#include "cluster/ejectors/ej_create_aggr.h"
#include "cluster/ejectors/ej_create_idx.h"
#include "cluster/ejectors/ej_create_join.h"
#include "cluster/ejectors/ej_create_misc.h"
#include "cluster/ejectors/ej_create_scan.h"
#include "cluster/ejectors/ej_create_sort.h"
#include "cluster/ejectors/ej_msgs.h"
#include "cluster/ejectors/scan_ej_calls.h"
#include "cluster/indexes/bld_idx_msgs.h"
#include "cluster/indexes/block_preload.h"
#include "cluster/indexes/idx_pick.h"
#include "cluster/indexes/idx_streams.h"
#include "cluster/indexes/idxdir_batch.h"
#include "cluster/indexes/idxpart_calls.h"
#include "cluster/indexes/idxsplit.h"
#include "cluster/indexes/iot_streams.h"
#include "cluster/indexes/let_lookup_calls.h"
#include "cluster/indexes/prep_idx.h"
#include "cluster/indexes/sample_calls.h"
#include "cluster/membership/alter_cluster.h"
#include "cluster/membership/cluster_setup.h"
#include "cluster/membership/membership.h"
#include "cluster/membership/sysop_calls.h"
#include "cluster/rows/count_pipe.h"
#include "cluster/rows/rrow_copy.h"
#include "cluster/rows/rrow_heap.h"
#include "cluster/rows/rrow_heap_pipe.h"
#include "cluster/rows/rrow_iot.h"
#include "cluster/rows/rrow_keys.h"
#include "cluster/rows/rrow_lob.h"
#include "cluster/rows/rrow_lob_pipe.h"
#include "cluster/rows/uscan_pipe.h"
#include "cluster/rows/vtab_uscan.h"
#include "cluster/services/analyze_calls.h"
#include "cluster/services/cat_calls.h"
#include "cluster/services/gdl_net.h"
#include "cluster/services/job_calls.h"
#include "cluster/services/listener_calls.h"
#include "cluster/services/many_node_notices.h"
#include "cluster/services/node_load.h"
#include "cluster/services/space_calls.h"
#include "cluster/services/sys_calls.h"
#include "cluster/services/trans_msgs.h"
#include "cluster/stores/backup_pipes.h"
#include "cluster/stores/encry_calls.h"
#include "cluster/stores/gstore_dead.h"
#include "cluster/stores/gstore_pipes.h"
#include "cluster/stores/node_dirs.h"
#include "cluster/stores/store_copy.h"
#include "cluster/sync/dsync_idx.h"
#include "cluster/sync/dsync_iot.h"
#include "cluster/sync/dsync_lob.h"
#include "cluster/sync/dsync_msg.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "core/console/exit.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/byte_order.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/store/gstore_seam.h"

void init_upd_comm() {
    if (!udp_prepare()) return;
    // Every part registers its message handlers, pipe services and seams before the first
    // message can arrive.
    install_msg_seams();
    install_net_probes();
    install_call_handlers();
    install_membership();
    install_sys_calls();
    install_rpc_pipes();
    install_batch_calls();
    install_alter_cluster();
    install_listener_calls();
    install_node_calls();
    install_store_copy();
    install_backup_pipes();
    install_node_dirs();
    install_ej_msgs();
    install_many_node_calls();
    install_space_calls();
    install_cat_calls();
    install_job_calls();
    install_notice_calls();
    install_dsync();
    install_dsync_iot();
    install_rrow_iot();
    install_dsync_idx();
    install_idxpart_calls();
    install_idx_streams();
    install_idxsplit();
    install_sample_calls();
    install_trans_msgs();
    install_glock_net();
    install_rrow_heap();
    install_rrow_heap_pipe();
    install_rrow_copy();
    install_rrow_keys();
    install_rrow_lob();
    install_rrow_lob_pipe();
    install_dsync_lob();
    install_gstore_dead();
    install_encry_calls();
    install_uscan_pipe();
    install_let_lookup_calls();
    install_count_pipe();
    install_gstore_pipes();
    install_idxdir_batch();
    install_ej_create();
    install_ej_create_scan();
    install_ej_create_aggr();
    install_vtab_uscan();
    install_ej_create_idx();
    install_ej_create_misc();
    install_ej_create_sort();
    install_ej_create_join();
    install_scan_ej_calls();
    install_idx_pick();
    install_block_preload();
    install_iot_streams();
    install_bld_idx_msgs();
    install_sysop_calls();
    install_analyze_calls();
    install_msg_counters();
    install_prep_idx();
    udp_start();
}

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
