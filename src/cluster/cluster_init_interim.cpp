// cluster_init_interim.cpp: the singleton setup and the cluster services the boot calls,
// until "cluster.ini", the transport and the remote calls exist. A service that would
// need another node refuses with 3/245; on a single node there is nobody to tell.
#include "cluster/cluster_init.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/exit.h"
#include "core/error.h"
#include "core/xmsg.h"
#include "core/byte_order.h"
#include "storage/gstore_notice.h"
#include "storage/gstore_seam.h"

void load_cluster_setups(const char* folder) {
    std::string path = std::string(folder ? folder : ".") + "/../SETUP/cluster.ini";
    if (access(path.c_str(), F_OK) == 0) {
        // interim: reading "cluster.ini" is not built; a cluster setup cannot be honoured
        printf("cluster.ini found but clusters are not supported by this build.\r\n");
        fflush(stdout);
        sys_exit(EXIT_ORDERLY);
    }
    printf("%s", get_xmsg("Open file cluster.ini failed.\r\n"));
    fflush(stdout);
    // Singleton mode: node 1, master of its only group, alive, serving stores and clients.
    max_node_num = 1;
    my_node_id = 1;
    memset(clu_nodes, 0, sizeof(clu_nodes));
    clu_nodes[1].bits = NODE_STORE_SERVER | NODE_CLIENTS | NODE_PE;
    clu_nodes[1].state = NODE_STATE_ALIVE;
    masters = {1, 0};
    mirror_nid = 0;
    msg_gate_num = 0;
    clu_protocol = 0;
}

// interim: the listener registry is not built
void init_listener_mgr(int) {}
// interim: the node-loss watcher has no body yet
void init_clu_lost() {}
// interim: the processing-element table is not built
void init_clu_pe() {}
// interim: cluster barriers are not built
void init_clu_barr() {}
// interim: the InfiniBand transport is not built
void init_ib_comm() {}
// interim: the UDP transport is not built; a single node needs no gates
void init_upd_comm() {}
// interim: remote calls are not built
void init_rpc_system(int) {}
// interim: replica synchronisation is not built
void start_dsync_server(int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: joining a cluster is not built
void join_cluster() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: cluster barriers are not built
void cluster_barrier(int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: remote calls are not built
uint64_t rfc_get_free_gstore_lsn(int, int) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
// interim: the listener registry and remote calls are not built
void sync_all_listener(int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: the processing-element table is not built
void rebuild_pe_tab() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: change shipping is not built
void rmc_pause_modi_send() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// interim: change shipping is not built
void rmc_resume_modi_send() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

// A single node has no other live node to tell.
void broadcast_node_state_msg(int, int) {
    // interim: the transport is not built; refused when a cluster would need the notice
    if (max_node_num > 1) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
// interim: the node-death take-over is not built
void on_node_dead(int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// A kind-4 gstore notice to the active master of the store's group: handled at once when
// that is this node; another master needs the transport (refused by the notice sender).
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
// interim: the transport is not built; it has no resend counters to print
void print_resend_num() {}
