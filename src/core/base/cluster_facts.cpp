// cluster_facts.cpp: the cluster facts of core/base/cluster_facts.h with their singleton values,
// and the readers of the processing-element table; the loader of "cluster.ini", the
// membership and the table's builder (cluster folder) change them.
#include "core/base/cluster_facts.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"

// Holds the cluster-wide variables, with values that let a server run alone as node 1, and three
// readers over them. node_by_addr matches a sender's address against the node table without taking
// a lock. dump_pe_tab and alloc_work_pe read the processing-element table under its read lock,
// through a guard that releases it on every way out.
int my_node_id = 1;
int max_node_num = 1;
int clu_node_num = 1;
CluNode clu_nodes[CLU_MAX_NODES + 1];
int master_grp_num = 1;
MasterPair masters[CLU_MAX_NODES] = {{1, 0}};
int mirror_nid = 0;
uint16_t stosrvs[CLU_MAX_NODES] = {1};
int stosrv_num = 1;
int stosrv_rnum = 0;
StoZone sto_zones[CLU_MAX_NODES + 2];
int sto_zones_num = 1;

int clu_protocol = 1;
int msg_gate_num = 1;
int msg_dev_num = 1;
int msg_thd_num = 1;
int max_send_win = 128;
int msg_have_crc = 0;
int g_merge_small_msg = 0;
int max_msg_size = 8192;
// Stays 200 below max_msg_size: 7992 with these values.
int msg_data_size = 8192 - 200;
int msg_timeout = 10000;
int rpc_wind_num = 8;
int eje_wind_num = 8;
int max_shake_time = 0;
int check_rack = 0;
int msg_buff_num = 2048;
std::atomic<int64_t> deading_num{0};
std::atomic<bool> clu_cut_off{false};
std::atomic<bool> clu_node_silent_now[CLU_MAX_NODES + 1];
void (*node_dead_aux_fn)() = nullptr;

std::atomic<int> clu_proc_stage{0};
std::atomic<int> my_proc_stage{0};

PE* PE_TAB = nullptr;
int PE_NUM = 0;
pthread_rwlock_t pe_op_rwlock = PTHREAD_RWLOCK_INITIALIZER;

int node_by_addr(uint32_t ip, uint16_t port) {
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        const CluNode& e = clu_nodes[id];
        if (!e.node_id) continue;
        for (int g = 0; g < msg_gate_num && g < CLU_MAX_GATES; g++) {
            // The offset is added in host order and the sum turned back for the comparison: a gate
            // on port 7000 matches a sender on 7020.
            uint16_t send_port = uint16_t(ntohs(e.gates[g].port) + 20);
            if (e.gates[g].port && uint32_t(e.gates[g].ip) == ip && htons(send_port) == port) return id;
        }
    }
    return 0;
}

namespace {
// Unlocking in the destructor matters for alloc_work_pe, whose raise on an empty table leaves by
// exception.
struct ReadLock {
    ReadLock() { pthread_rwlock_rdlock(&pe_op_rwlock); }
    ~ReadLock() { pthread_rwlock_unlock(&pe_op_rwlock); }
};
}  // namespace

PE* dump_pe_tab(int* n) {
    ReadLock hold;
    *n = PE_NUM;
    if (PE_NUM == 0) return nullptr;
    // Copied before the lock goes, since a writer may then replace PE_TAB.
    PE* copy = static_cast<PE*>(mc_alloc(curr_mem(), sizeof(PE) * size_t(PE_NUM)));
    memcpy(copy, PE_TAB, sizeof(PE) * size_t(PE_NUM));
    return copy;
}

int alloc_work_pe(PE* out, int n) {
    ReadLock hold;
    // An empty table means no worker node is alive: nobody can take the work.
    if (PE_NUM == 0) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    int start = n < PE_NUM ? rand() % PE_NUM : 0;
    // With 4 entries, n = 3 and start 3 give entries 3, 0, 1; n = 6 starts at 0 and repeats
    // entries 0 and 1 at the end.
    for (int i = 0; i < n; i++) out[i] = PE_TAB[(start + i) % PE_NUM];
    return start;
}
