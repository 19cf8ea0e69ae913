// gstore_clu.h: what global stores ask of the cluster: the node table (groups, masters,
// live nodes, storage servers and zones, repair flags, fault level) and the senders of
// the calls they make to a node (local-store operations, copy questions, records sent to
// the backup master, calls to a group master). Reached through gstore_clu_ops, which the
// cluster installs once its transport exists and tests point at a fake. The default is
// this node's cluster facts: a call to this node runs the local handler, a call to any
// other node raises a clear error (3/245), never a silent no-op.
#pragma once
#include <stdint.h>

struct GStore;

// Calls a node makes to a group master (the remote forms of the access functions).
enum GstoMasterCall : int {
    GMC_GET = 1,     // a = gstore; out = its record (GSTO_NO 0 when unknown)
    GMC_CREATE = 2,  // key, a = copies, b = type | encry << 8 | zone << 16; out = new record
    GMC_APPEND = 3,  // a = head, b = expected tail; out = the tail's record
    GMC_APPEND_IMP = 4,
    GMC_DROP = 5,        // a = head, key
    GMC_TRUNC = 6,       // a = head
    GMC_ENCRY = 7,       // a = head, b = encryptor
    GMC_INIT = 8,        // key, a = number, b = copies | type << 8
    GMC_CHECK_USED = 9,  // a = gstore, b = store, key = node; answer 1 used
};

struct GStoreCluOps {
    int (*group_num)();              // master groups
    int (*group_master)(int group);  // the serving (active) master of a group
    int (*group_backup)(int group);  // its backup master, 0 none
    bool (*node_alive)(int node);
    bool (*node_repaired)(int node);
    int (*max_nodes)();   // MAX_NODES of the cluster setup
    int (*node_count)();  // nodes in the node table
    int (*stosrv_num)();
    int (*stosrv)(int i);  // storage server i (0 = empty entry)
    int (*zone_num)();
    int (*zone_nodes)(int zone, uint16_t out[16]);  // node ids of a zone, their count
    int (*fault_level)();                           // above 0: degraded to read-only
    // Local-store calls to a node.
    uint32_t (*create_store)(int node, uint32_t gsto, int type, int state, int encry);
    void (*set_store_mirror)(int node, uint32_t sto, int states, const uint16_t nodes[3], const uint32_t stos[3],
                             uint64_t dup_mask);
    void (*zero_store)(int node, uint32_t sto);
    void (*drop_store)(int node, uint32_t sto);
    void (*delay_drop_store)(int node, uint32_t sto);
    void (*drop_dup_store)(int node, uint32_t gsto);
    void (*get_copy_lsn)(int node, uint32_t gsto, uint32_t sto, uint8_t& state, uint64_t& lsn);
    // Records sent to a group's backup master (n records, the kind of change as code).
    void (*sync_backup)(int node, int code, const GStore* recs, int n);
    // A call to a group master on another node; answers the operation's number result.
    uint32_t (*master_call)(int node, int call, uint32_t a, uint32_t b, uint64_t key, GStore* out);
};
extern const GStoreCluOps* gstore_clu_ops;
extern const GStoreCluOps gstore_clu_ops_default;

// The default senders' local handlers (a test fake calls them for this node).
uint32_t gsto_local_create_store(uint32_t gsto, int type, int state, int encry);
void gsto_local_get_copy_lsn(uint32_t gsto, uint32_t sto, uint8_t& state, uint64_t& lsn);
