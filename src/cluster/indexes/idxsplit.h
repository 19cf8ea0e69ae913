// idxsplit.h: how a full index part (let) becomes two under the group master of its
// global store, and how a part appended by an index build is announced. An inserting
// node that meets a full let asks the group master (the split request); the group master
// asks the node of the let's major copy to move its rows (the holder split), registers
// the split with its backup master (the registration), tells the listening nodes and
// saves both records. One call family per let kind (B-tree, bitmap, full-text, R-tree);
// none carries a transaction. An emptied B-tree let is given back the same way in
// reverse: the deleting node asks the group master, which seals the let on its holder,
// unlinks it, registers the two records with its backup and tells the listening nodes; a
// backup that takes over finishes a give-back its partner saved and did not announce.
// Design: cluster/indexes/DESIGN-indexes.md ("Index-part splits").
#pragma once
#include <stdint.h>

struct MsgBuff;
struct GStore;

enum IdxSplitCode : int {
    RFC_NOTIFY_BMPLET_SPLIT = 58,
    RFC_NOTIFY_BTLET_SPLIT = 59,
    RFC_NOTIFY_BTLET_APPEND = 60,
    RFC_NOTIFY_FTLET_SPLIT = 61,
    RFC_NOTIFY_RTLET_SPLIT = 62,
    RFC_SYS_SPLIT_BTLET = 86,
    RFC_REG_SPLIT_BTLET = 87,
    RFC_SYS_APPEND_BTLET = 88,
    RFC_SPLIT_BTLET = 89,
    RFC_SYS_SPLIT_BMPLET = 92,
    RFC_SYS_APPEND_BMPLET = 93,
    RFC_REG_SPLIT_BMPLET = 94,
    RFC_SPLIT_BMPLET = 95,
    RFC_SYS_SPLIT_RTLET = 98,
    RFC_REG_SPLIT_RTLET = 99,
    RFC_SPLIT_RTLET = 100,
    RFC_SYS_SPLIT_FTLET = 103,
    RFC_REG_SPLIT_FTLET = 104,
    RFC_SYS_APPEND_FTLET = 105,
    RFC_SPLIT_FTLET = 106,
    RFC_SYS_FREE_BTLET = 153,
    RFC_SEAL_BTLET = 154,
};

// Senders. kind is storage's LetKind (storage/let/let_kinds.h). All raise ERR_NODE_FAILED when their node is
// not alive or dies during the call, and the other node's error again with its level and
// number.

// The split request to master (the acting master of the full let's group, another node):
// vals are the database, table and index ids, the partition number, the chain's head
// global store, the full let's global store, the split number the caller saw and the
// copy count; B-tree and bitmap requests add the key count k and the key-type bytes.
void rfc_sys_split_let(int kind, int master, const int32_t* vals, const uint8_t* key_types, int k);
// The holder split: node splits its local store sto into lower's fresh copies and
// upper's copies. The new let's header in a new block of curr_mem() (the caller frees
// it); null when a B-tree holder answers none. A header whose bytes do not hold what its
// own length says raises ERR_RPC_PARAM_BAD.
void* rfc_split_let(int kind, int node, uint32_t sto, const GStore& lower, const GStore& upper, int k,
                    const uint8_t* key_types);

// The give-back request to master (the acting master of the emptied let's group, another
// node): vals are the database, table and index ids, the partition slot, the chain's
// head, the let's global store and the key count, then (when key_types is given) the key
// types as a counted item. The group master's LetGiveBack answer.
int rfc_sys_free_let(int kind, int master, const int32_t* vals, const uint8_t* key_types);
// The seal of the let's major copy sto (global store gsto, k key columns) on its holder
// node, or its end (!seal): the holder's LetSeal answer (storage/btree/btree.h).
int rfc_seal_let(int node, uint32_t sto, uint32_t gsto, int k, bool seal);
// Asks sealer whether the split whose move sealed this node's copy sto (global store gsto)
// still stands by the seal (operation 4 of the seal): false only for the sealer's plain no.
bool rfc_seal_stands(int sealer, uint32_t sto, uint32_t gsto);
// Has node, the holder of a given-back let's major copy sto (global store gsto, k key
// columns of key_types) give its entries to the let before (prev) and seal the copy
// (operation 5 of the seal): its LetSeal answer.
int rfc_give_into_before(int node, uint32_t sto, uint32_t gsto, const GStore& prev, const uint8_t* key_types, int k);

// The merge request to master (the acting master of the let's group, another node): the
// give-back request's seven values and the copy count. The group master's LetGiveBack.
int rfc_sys_merge_let(int master, const int32_t* vals);
// The merge on node, the holder of both lets' major copies (prev: the let before's
// record, rec: the let's, fresh: the let before's with its new copies), asked as a seal
// of the let (operation 2): LET_GIVEN_BACK when the entries moved and both old copies
// are sealed.
int rfc_merge_let(int node, const GStore& prev, const GStore& rec, const GStore& fresh, int k);
// Has node name keeper in the moved seals of a merge's two old copies sto[0..2) (global
// stores gsto[0..2)), operation 3 of the seal: true when both held.
bool rfc_keep_merge_seals(int node, const uint32_t* sto, const uint32_t* gsto, int k, int keeper);

// Registers the handlers and puts the senders into storage's idxlet_clu_ops (its split
// and give-back entries only). From init_upd_comm.
void install_idxsplit();
