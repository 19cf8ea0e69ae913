// gstore_clu.cpp: the default cluster facts and senders of global stores (gstore_clu.h):
// this node's node table, and for every call the local handler when the target is this
// node, a clear refusal (ERR_NO_SUPPORT) for any other node; the cluster installs its senders at
// start (cluster/stores/gstore_calls.cpp).
#include "storage/gstore/gstore_clu.h"

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/space/tablespace.h"
#include "storage/store/store.h"

namespace {

void need_self(int node) {
    if (node != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

int f_group_num() { return 1; }
int f_group_master(int) {
    int m = masters[0].master ? masters[0].master : my_node_id;
    if ((clu_nodes[m].bits & NODE_DOWN) && masters[0].backup) return masters[0].backup;
    return m;
}
int f_group_backup(int) { return masters[0].backup; }
bool f_node_alive(int n) { return n >= 1 && n <= CLU_MAX_NODES && clu_nodes[n].state == NODE_STATE_ALIVE; }
bool f_node_repaired(int n) { return n >= 1 && n <= CLU_MAX_NODES && clu_nodes[n].repair; }
int f_max_nodes() { return max_node_num; }
int f_node_count() { return max_node_num; }
// The storage nodes (role S) take the copies, whether or not they master a group: a node
// that stores data but masters nothing holds copies like the masters.
int f_stosrv_num() {
    int c = 0;
    for (int n = 1; n <= max_node_num && n <= CLU_MAX_NODES; n++)
        if (clu_nodes[n].bits & NODE_STORAGE) c++;
    return c;
}
int f_stosrv(int i) {
    for (int n = 1; n <= max_node_num && n <= CLU_MAX_NODES; n++)
        if ((clu_nodes[n].bits & NODE_STORAGE) && i-- == 0) return n;
    return 0;
}
int f_zone_num() { return 0; }
int f_zone_nodes(int, uint16_t*) { return 0; }
int f_fault_level() { return 0; }

uint32_t f_create_store(int node, uint32_t gsto, int type, int state, int encry) {
    need_self(node);
    return gsto_local_create_store(gsto, type, state, encry);
}
void f_set_store_mirror(int node, uint32_t sto, int states, const uint16_t nodes[3], const uint32_t stos[3],
                        uint64_t dup) {
    need_self(node);
    set_store_mirror(sto, states, nodes, stos, dup);
}
void f_zero_store(int node, uint32_t sto) {
    need_self(node);
    zero_store(sto);
}
void f_drop_store(int node, uint32_t sto) {
    need_self(node);
    drop_store(sto);
}
void f_delay_drop_store(int node, uint32_t sto) {
    need_self(node);
    delay_drop_store(sto);
}
void f_drop_dup_store(int node, uint32_t gsto) {
    need_self(node);
    sys_drop_dup_store(gsto);
}
void f_get_copy_lsn(int node, uint32_t gsto, uint32_t sto, uint8_t& state, uint64_t& lsn) {
    need_self(node);
    gsto_local_get_copy_lsn(gsto, sto, state, lsn);
}
void f_sync_backup(int node, int, const GStore*, int) { need_self(node); }
uint32_t f_master_call(int node, int, uint32_t, uint32_t, uint64_t, GStore*) {
    // This node serves every group it is asked about; another master needs the transport.
    need_self(node);
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}

// Without a transport only this node answers; another node counts as one that does not
// answer, which the batches of node death and repair ignore by design.
void f_ask_copy_lsns(StoLsn* table, const GstoCopyAsk* asks, int n) {
    int groups = gstore_group_num();
    for (int i = 0; i < n; i++) {
        const GstoCopyAsk& a = asks[i];
        if (a.node != my_node_id || a.slot >= 3 || a.gsto == 0) continue;
        StoLsn& e = table[gsto_index(a.gsto, groups) % GSTO_BATCH_RECS];
        gsto_local_get_copy_lsn(a.gsto, a.sto, e.state[a.slot], e.lsn[a.slot]);
    }
}
void f_batch_calls(const GstoBatchCall* calls, int n) {
    for (int i = 0; i < n; i++) {
        const GstoBatchCall& c = calls[i];
        if (c.node != my_node_id) continue;
        if (c.id == 3) on_rbc_drop_dup(c.data, c.len);
        else if (c.id == 5) on_rbc_sync_gstore(c.data, c.len);
        else if (c.id == 6) on_rbc_renew_gstore(c.data, c.len);
        else if (c.id == 11) on_rbc_encry_store(c.data, c.len);
    }
}
int f_listeners(uint64_t, uint16_t*, int) { return 0; }  // no other node caches anything
uint64_t f_store_lsn(int node, uint32_t sto) {
    need_self(node);
    return get_store_lsn(sto);
}
uint32_t f_replicate(int, uint32_t, int, uint32_t, bool& copied) {
    copied = false;
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // a store copy between nodes needs the transport
    return 0;
}
uint32_t f_reg_modify(const GStore&) { return 0; }  // no backup master to register with
void f_rereg_modify(uint32_t, const GStore&) {}
void f_unreg_oper(uint32_t) {}
void f_notify_alter(GStore&) {}
void f_notify_append(GStore&, GStore&, GStore&) {}
void f_notify_freed(const GStore&) {}
void f_build_dup(uint32_t) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
// The loads of other nodes come from the cluster, which installs the real body.
void f_nodes_load() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

}  // namespace

uint32_t gsto_local_create_store(uint32_t gsto, int type, int state, int encry) {
    Store* s = create_store(gsto, type, state, encry, 0, 0, -1);
    return s ? s->STORE_NO : 0;
}

void gsto_local_get_copy_lsn(uint32_t gsto, uint32_t sto, uint8_t& state, uint64_t& lsn) {
    Store* s = get_store(sto);
    if (s && s->GSTO_NO == gsto && s->SPACE_ID < MAX_SPACE_NUM && all_spaces[s->SPACE_ID]) {
        state = uint8_t(store_state(s));
        lsn = s->LSN;
    } else {
        state = STO_LSN_NONE;
        lsn = 0;
    }
}

const GStoreCluOps gstore_clu_ops_default = {
    f_group_num,    f_group_master,     f_group_backup, f_node_alive, f_node_repaired,    f_max_nodes,
    f_node_count,   f_stosrv_num,       f_stosrv,       f_zone_num,   f_zone_nodes,       f_fault_level,
    f_create_store, f_set_store_mirror, f_zero_store,   f_drop_store, f_delay_drop_store, f_drop_dup_store,
    f_get_copy_lsn, f_sync_backup,      f_master_call,  f_ask_copy_lsns, f_batch_calls, f_listeners,
    f_store_lsn,    f_replicate,        f_reg_modify,   f_rereg_modify,  f_unreg_oper,  f_notify_alter,
    f_build_dup,    f_nodes_load,       f_notify_append, f_notify_freed,
};
const GStoreCluOps* gstore_clu_ops = &gstore_clu_ops_default;
