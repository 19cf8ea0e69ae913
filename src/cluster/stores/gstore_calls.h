// gstore_calls.h: the one-node calls of the global-store registry: requests to a group's
// acting master (create, initialise, append, drop, truncate, encryptor, read, check),
// the master's copies of each change to its backup master, the operations it registers
// with the backup while a change of several steps runs, and the restart check of a
// starting master. Each sender rfc_X has a handler _rfc_X on the target that runs the
// block storage's operation of the same stem. install_gstore_calls puts the senders
// behind storage/gstore/gstore_clu.h. Design: cluster/stores/DESIGN-stores.md ("Global-store registry calls").
#pragma once
#include <stdint.h>

struct GStore;
struct MsgBuff;

enum GStoreCallCode : int {
    RFC_REG_APPEND_GSTORE = 1,
    RFC_REG_DROP_GSTORE = 2,
    RFC_REG_TRUNC_GSTORE = 3,
    RFC_REG_MODIFY_GSTORE = 4,
    RFC_REREG_MODIFY_GSTORE = 5,
    RFC_UNREG_SYS_OPER = 6,
    RFC_INIT_GSTORE = 22,
    RFC_CREATE_GSTORE = 23,
    RFC_APPEND_GSTORE = 24,
    RFC_APPEND_IMP_GSTORE = 25,
    RFC_DROP_GSTORES = 26,
    RFC_DROP_GSTORES_DUP = 27,
    RFC_TRUNC_GSTORES = 28,
    RFC_GET_GSTORE = 30,
    RFC_BUILD_GSTORE_DUP = 31,
    RFC_REMOVE_GSTORE_DUP = 32,
    RFC_SYNC_CREATE_GSTORE = 33,
    RFC_SYNC_DROP_GSTORES = 34,
    RFC_SYNC_SAVE_GSTORE = 35,
    RFC_SYNC_DUPLI_GSTORE = 36,
    RFC_CHECK_STORE_USED = 37,
    RFC_REGET_GSTORE = 38,
    RFC_ENCRY_GSTORES = 127,
    RFC_SYNC_ENCRY_GSTORES = 128,
    RFC_GET_FREE_GSTORE_LSN = 130,
};

// A record crosses the wire as its 72 bytes: the stored layout with the duplicate-node
// mask at 48; the node-local duplicate store and the cache's change sequence go as 0.
constexpr int GSTO_WIRE_SIZE = 72;

// The acting master of global store gsto's group: the pair's master unless it carries
// the standby bit, then its backup node.
int gstore_group_master(uint32_t gsto);

// ---- to the group master (node: the master the caller found). Each raises ERR_NODE_FAILED when
// the node is 0, not alive or dies during the call, and the master's error otherwise.
void rfc_init_gstore(int node, uint64_t key, uint32_t gsto, int copies, int type);
// The new chain head's number; its record goes into this node's cache when it has copies.
uint32_t rfc_create_gstore(int node, uint64_t key, int copies, int type, int encry, int zone, GStore* out = nullptr);
// The record appended, or the current tail's when tail is no longer the tail (number 0:
// nothing appended).
void rfc_append_gstore(int node, uint32_t gsto, uint32_t tail, GStore& out);
void rfc_append_imp_gstore(int node, uint32_t gsto, GStore& out);
void rfc_drop_gstores(int node, uint32_t gsto, uint64_t key);
void rfc_drop_gstores_dup(int node, uint32_t gsto);
void rfc_trunc_gstores(int node, uint32_t gsto);
// The master's cached record, all zeros when it has none.
void rfc_get_gstore(int node, uint32_t gsto, GStore& out);
void rfc_reget_gstore(int node, uint32_t gsto, GStore& out);
// 1 when the master's record lists a copy on this node with local store sto, else 0.
uint32_t rfc_check_store_used(int node, uint32_t gsto, uint32_t sto);
void rfc_encry_gstores(int node, uint32_t gsto, int encry);
// Reading duplicates: the group master is found here.
int rfc_build_gstore_dup(uint32_t gsto, int node);
int rfc_remove_gstore_dup(uint32_t gsto, int node);

// The group master's reading duplicates of gsto on node: built by the major copy's
// holder (the bit set in the record's duplicate-node mask, the mask copied to the
// backup; errors of level 3 or below give 0), or removed (the holder's store and the
// record lose the bit). The holder's answer; 0 when the bit was already as asked.
int sys_build_gstore_dup(uint32_t gsto, int node);

// ---- to the backup master (mirror_nid). Nothing is sent when it is 0 or not alive.
// Registrations: a new operation id (0 when nothing was sent); errors of level 3 or
// below are dropped, the id still returned.
uint32_t rfc_reg_append_gstore(const GStore& ctl, const GStore& head, const GStore& tail, const GStore& rec);
uint32_t rfc_reg_drop_gstore(const GStore& a, const GStore& b);
uint32_t rfc_reg_trunc_gstore(const GStore& g);
uint32_t rfc_reg_modify_gstore(const GStore& g);
void rfc_rereg_modify_gstore(uint32_t id, const GStore& g);
void rfc_unreg_sys_oper(uint32_t id);
// Copies: every error is dropped.
void rfc_sync_create_gstore(const GStore& ctl, const GStore& rec);
void rfc_sync_drop_gstores(uint32_t gsto);
void rfc_sync_save_gstore(const GStore& g);
void rfc_sync_dupli_gstore(uint32_t gsto, uint64_t mask);
void rfc_sync_encry_gstores(uint32_t gsto, int encry);
// The change number of the group's control record on node (a starting master asks its
// backup); 0 on any error. The restart check of a starting master.
uint64_t rfc_get_free_gstore_lsn(int node, int group);

// Handlers (task workers, through the call server).
void _rfc_unreg_sys_oper(MsgBuff*& req);

// Node-death processing: when node d is this master's partner, the operations it
// registered here are dropped unfinished (this node now masters the group alone).
void gstore_calls_on_node_dead(int d);

// Registers the handlers above and the store calls (store_calls.h), and makes
// gstore_clu_ops this cluster's node table and senders. Boot, before the gstore cache
// is made (its groups come from the node table).
void install_gstore_calls();
