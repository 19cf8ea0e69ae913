// node_load.cpp: the processing-element table, node load, cluster-wide session counts and
// the halt. Every call to many nodes goes through its sender, which runs the local handler
// for this node: when the transport takes over, only the senders change.
#include "cluster/node_load.h"

#include <string.h>

#include "cluster/cluster_init.h"
#include "core/cluster_facts.h"
#include "core/error.h"
#include "core/exit.h"
#include "core/host_info.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "net/session_admin.h"
#include "storage/store.h"

namespace {

// The live entries of the node table (this node included), in table order.
int live_nodes(uint16_t* out) {
    int n = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
        if (clu_nodes[id].node_id && clu_nodes[id].state == NODE_STATE_ALIVE) out[n++] = uint16_t(id);
    return n;
}

// interim: the many-node calls have no transport; only this node can be asked, and a
//          list naming another is refused before anything runs
void need_only_self(const uint16_t* nodes, int n) {
    for (int i = 0; i < n; i++)
        if (nodes[i] != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

}  // namespace

void init_clu_pe() {
    // Rebuilds must not starve behind a steady stream of readers.
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&pe_op_rwlock, &a);
    pthread_rwlockattr_destroy(&a);
}

void build_pe_tab() {
    pthread_rwlock_wrlock(&pe_op_rwlock);
    int most = 0, sum = 0;
    auto worker = [](const CluNode& e) { return e.node_id && e.state == NODE_STATE_ALIVE && (e.bits & NODE_PE); };
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        const CluNode& e = clu_nodes[id];
        if (!worker(e)) continue;
        sum += e.lpu;
        if (e.lpu > most) most = e.lpu;
    }
    if (PE_TAB) mc_free(PE_TAB);
    PE_TAB = sum ? static_cast<PE*>(mc_alloc0(g_mem, sizeof(PE) * size_t(sum))) : nullptr;
    int k = 0;
    for (int unit = 0; unit < most; unit++)
        for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
            const CluNode& e = clu_nodes[id];
            if (worker(e) && e.lpu > unit) PE_TAB[k++] = PE{int16_t(id), int16_t(unit)};
        }
    PE_NUM = k;
    pthread_rwlock_unlock(&pe_op_rwlock);
}

void rmc_build_pe_tab(const uint16_t* nodes, int n) {
    need_only_self(nodes, n);
    for (int i = 0; i < n; i++) build_pe_tab();
}

int rebuild_pe_tab() {
    uint16_t nodes[CLU_MAX_NODES];
    int n = live_nodes(nodes);
    try {
        rmc_build_pe_tab(nodes, n);
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        return 0;
    }
    return 1;
}

NodeLoad _rmc_get_node_load() { return NodeLoad{get_cpu_load(), int32_t(get_store_num()), int32_t(get_major_num())}; }

void rmc_get_node_load(const uint16_t* nodes, int n, NodeLoad* out) {
    need_only_self(nodes, n);
    for (int i = 0; i < n; i++) out[i] = _rmc_get_node_load();
}

void get_nodes_load() {
    uint16_t nodes[CLU_MAX_NODES];
    int n = live_nodes(nodes);
    NodeLoad answers[CLU_MAX_NODES] = {};
    rmc_get_node_load(nodes, n, answers);
    int k = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        CluNode& e = clu_nodes[id];
        if (!e.node_id) continue;
        if (e.state != NODE_STATE_ALIVE) {
            e.store_num = e.major_num = e.cpu_load = 0;
            continue;
        }
        // A node that did not answer (processor load 0) keeps its last sample.
        if (k < n && answers[k].cpu_load != 0) {
            e.store_num = answers[k].store_num;
            e.major_num = answers[k].major_num;
            e.cpu_load = answers[k].cpu_load;
            k++;
        }
    }
}

int _rmc_get_act_sess_num(int db, int user) {
    // Idle logged-in clients count as active: SHUTDOWN waits for them on every node alike.
    if (db == 0 && user == 0) return count_logged_sessions();
    return get_act_sess_num(db, user);
}

void rmc_get_act_sess_num(const uint16_t* nodes, int n, int* out, int db, int user) {
    need_only_self(nodes, n);
    for (int i = 0; i < n; i++) out[i] = _rmc_get_act_sess_num(db, user);
}

int count_active_sessions() {
    if (clu_node_num < 2) return _rmc_get_act_sess_num(0, 0);
    uint16_t nodes[CLU_MAX_NODES];
    int counts[CLU_MAX_NODES] = {};
    int n = live_nodes(nodes);
    rmc_get_act_sess_num(nodes, n, counts, 0, 0);
    int sum = 0;
    for (int i = 0; i < n; i++) sum += counts[i];
    return sum;
}

int count_active_sessions(int db, int user) {
    if (clu_node_num < 2) return get_act_sess_num(db, user);
    uint16_t nodes[CLU_MAX_NODES];
    int counts[CLU_MAX_NODES] = {};
    int n = live_nodes(nodes);
    rmc_get_act_sess_num(nodes, n, counts, db, user);
    int sum = 0;
    for (int i = 0; i < n; i++) sum += counts[i];
    Thd* thd = _curr_thd;
    if (thd && thd->db_id == db && (user == 0 || thd->user_id == user)) sum--;
    return sum;
}

