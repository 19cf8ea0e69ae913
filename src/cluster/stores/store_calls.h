// store_calls.h: the one-node calls by which a group master (or the bulk import) has the
// holding node of a copy create, drop, empty, read and re-describe its local store. Each
// sender rfc_X has a handler _rfc_X on the holding node that runs the local store
// operation of the same stem. Registered by install_gstore_calls (gstore_calls.h).
// Design: cluster/stores/DESIGN-stores.md ("Store calls").
#pragma once
#include <stdint.h>

struct MsgBuff;
struct Store;

enum StoreCallCode : int {
    RFC_DELAY_DROP_STORE = 29,
    RFC_CREATE_STORE = 39,
    RFC_DROP_STORE = 40,
    RFC_ZERO_STORE = 41,
    RFC_GET_STORE_LSN = 42,
    RFC_SET_STORE_STATE = 43,
    RFC_SET_STORE_MIRROR = 44,
    RFC_REPLICATE_STORE = 45,
    RFC_GET_STORE = 46,
    RFC_BUILD_STORE_DUP = 47,
    RFC_REMOVE_DUP_MASK = 48,
    RFC_DROP_DUP_STORE = 49,
    RFC_GET_STORE_ROW_NUM = 50,
};

// A store record crosses the wire as its 80 bytes: the stored layout with the
// duplicate-node mask at 64.
constexpr int STORE_WIRE_SIZE = 80;

// Senders; node is the holding node. Unless said otherwise they raise ERR_NODE_FAILED when the node
// is 0, not alive or dies during the call, and the holding node's error otherwise.
// Sends nothing to a node that is 0 or not alive.
void rfc_delay_drop_store(int node, uint32_t sto);
// The new local store's number (0 when none was made); the holding node answers once
// its stores have settled at start.
uint32_t rfc_create_store(int node, uint32_t gsto, int type, int state, int encry);
void rfc_drop_store(int node, uint32_t sto);
void rfc_zero_store(int node, uint32_t sto);
uint64_t rfc_get_store_lsn(int node, uint32_t sto);  // 0: no such store
void rfc_set_store_state(int node, uint32_t sto, int state);
// 1 sent and applied; 0 when an error of level 3 or below was dropped.
int rfc_set_store_mirror(int node, uint32_t sto, int states, const uint16_t nodes[3], const uint32_t stos[3],
                         uint64_t dup_mask);
// The target's local store number (0 failed) and *copied; errors of level 3 or below give
// 0 and copied 0.
uint32_t rfc_replicate_store(int node, uint32_t sto, int target, uint32_t target_sto, int* copied);
// The holding node's record of sto in out, all zeros when it has none; errors of level 3
// or below also give all zeros.
void rfc_get_store(int node, uint32_t sto, Store& out);
// As rfc_get_store, but every error is raised (the start's copy survey tells a silent
// node from a missing copy).
void rfc_get_store_strict(int node, uint32_t sto, Store& out);
int rfc_build_store_dup(int node, uint32_t sto, int dup_node);  // 1 built
int rfc_remove_dup_mask(int node, uint32_t sto, int dup_node);  // 1 the store exists
// Every error is dropped.
void rfc_drop_dup_store(int node, uint32_t gsto);
// The committed row count of sto on the node, seen from the calling thread's transaction.
int32_t rfc_get_store_row_num(int node, uint32_t sto);

// The duplicate-node mask of a local store without node's bit (node 0: empty); false
// when the store does not exist.
bool remove_dup_mask(uint32_t sto, int node);

void install_store_calls();
