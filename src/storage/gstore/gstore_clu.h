// gstore_clu.h: what global stores ask of the cluster: the node table (groups, masters,
// live nodes, storage servers and zones, repair flags, fault level) and the senders of
// the calls they make to a node (local-store operations, copy questions, records sent to
// the backup master, calls to a group master). Reached through gstore_clu_ops, which the
// cluster installs at start and tests point at a fake. The default is
// this node's cluster facts: a call to this node runs the local handler, a call to any
// other node raises a clear error (ERR_NO_SUPPORT), never a silent no-op.
#pragma once
#include <stdint.h>

struct GStore;
struct StoLsn;

// One question of ask_copy_lsns: the copy of gstore in slot on node, local store sto.
struct GstoCopyAsk {
    uint16_t node;
    uint16_t slot;
    uint32_t gsto;
    uint32_t sto;
};
// One call of batch_calls: id 3 or 11 (24 bytes), 5 or 6 (88 bytes), data from the 16-byte head
// (whose first 16 bytes the sender fills).
struct GstoBatchCall {
    uint16_t node;
    uint16_t id;
    uint16_t len;
    uint8_t data[88];
};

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

    // --- settling copies after a node died, and repairing them (store maintainer)
    // Asks other nodes for the state and LSN of the copies listed, in one batch with one
    // request in flight per node; every error is ignored, so a node that does not answer
    // leaves state 0 and LSN 0. Each answer goes to slot `slot` of entry
    // ((gstore - 1) / groups) mod GSTO_BATCH_RECS of table.
    void (*ask_copy_lsns)(StoLsn* table, const GstoCopyAsk* asks, int n);
    // Sends the calls listed (batch ids 3, 5 and 6) in one batch with one request in flight
    // per node; every error is ignored.
    void (*batch_calls)(const GstoBatchCall* calls, int n);
    // Live nodes other than this one that cache the object of key; their count.
    int (*listeners)(uint64_t key, uint16_t* out, int room);
    // The LSN of local store sto on node (0: no such store); raises when the node fails.
    uint64_t (*store_lsn)(int node, uint32_t sto);
    // Copies local store sto of node onto target (into target_sto when that is a usable
    // copy, else a new store): the target's store number, 0 on failure; copied is set when
    // data was sent.
    uint32_t (*replicate)(int node, uint32_t sto, int target, uint32_t target_sto, bool& copied);
    // Registers a change of rec with the backup master (the id, 0 when nothing was sent),
    // updates it and unregisters it; errors are dropped.
    uint32_t (*reg_modify)(const GStore& rec);
    void (*rereg_modify)(uint32_t id, const GStore& rec);
    void (*unreg_oper)(uint32_t id);
    // Tells the other live listeners of rec's object its new copy list.
    void (*notify_alter)(GStore& rec);
    // Asks the active master of gsto's group for a reading duplicate on this node.
    void (*build_dup)(uint32_t gsto);
    // Refreshes the load samples (store_num, major_num) of the node table's live entries.
    void (*nodes_load)();
    // Tells the other live listeners of head's object the chain's new member: the head,
    // the previous tail and the new record as they are now.
    void (*notify_append)(GStore& head, GStore& prev_tail, GStore& fresh);
    // Tells every other live node that rec, which the start found in use on no chain (a
    // let given back and not announced, the upper part of a split cut off before its
    // link), is about to be freed: a node that still names it (its directories, the
    // record of the let before it, its own copy of rec) forgets it. A starting master
    // keeps no registry of listeners, so every live node is told.
    void (*notify_freed)(const GStore& rec);
};
extern const GStoreCluOps* gstore_clu_ops;
extern const GStoreCluOps gstore_clu_ops_default;

// The default senders' local handlers (a test fake calls them for this node).
uint32_t gsto_local_create_store(uint32_t gsto, int type, int state, int encry);
void gsto_local_get_copy_lsn(uint32_t gsto, uint32_t sto, uint8_t& state, uint64_t& lsn);
