// idxpart_calls.h: one-node calls on the index parts (lets) whose major copy another node
// holds: inserts and deletes of B-tree, bitmap, full-text and R-tree parts, part headers,
// the largest and smallest keys and the row check. Each sender rfc_X has a handler _rfc_X
// on the holder that runs the store-level operation of the same stem. None carries a
// transaction: the holder does not join the caller's. Design: cluster/indexes/DESIGN-indexes.md
// ("Index parts across nodes").
#pragma once
#include <stdint.h>

struct MsgBuff;
struct Btlet;
struct Bmplet;
struct Ftlet;
struct Rtlet;
struct BtLRow;
struct BmpLRow;
struct FtLRow;
struct RtLRow;
struct OMVar;

enum IdxPartCallCode : int {
    RFC_GET_BTLET_INFO = 51,
    RFC_BTLET_GET_MAX_VAL = 52,
    RFC_BTLET_GET_MIN_VAL = 53,
    RFC_CHECK_BTLET = 54,
    RFC_GET_BMPLET_INFO = 55,
    RFC_GET_FTLET_INFO = 56,
    RFC_GET_RTLET_INFO = 57,
    RFC_BTLET_INSERT = 90,
    RFC_BTLET_DELETE = 91,
    RFC_BMPLET_INSERT = 96,
    RFC_BMPLET_DELETE = 97,
    RFC_RTLET_INSERT = 101,
    RFC_RTLET_DELETE = 102,
    RFC_FTLET_INSERT_ITEM = 107,
    RFC_FTLET_DELETE = 108,
};

// Senders (node: the holder, never this node; sto_no: its local store number). They
// raise ERR_NODE_FAILED when the node is 0 or not alive (nothing sent) or dies during the call,
// and the holder's error again with its level and number (ERR_STORE_SWITCHING at level 7: the holder has no such
// store). Row changes answer the store-level result: 0 done, 47 the part is full, 802 no
// such entry, 1132 not the writable copy.
int rfc_btlet_insert(int node, uint32_t sto_no, BtLRow* row, uint8_t* key_types, int key_count);
int rfc_btlet_delete(int node, uint32_t sto_no, BtLRow* row, uint8_t* key_types, int key_count);
// The same, telling in look what the holder found worth a look at the part (a LetLook of
// storage/let/idxlet_clu.h; LET_LOOK_NONE from a holder whose answer does not say).
int rfc_btlet_delete_noting(int node, uint32_t sto_no, BtLRow* row, uint8_t* key_types, int key_count, int* look);
int rfc_bmplet_insert(int node, uint32_t sto_no, BmpLRow* row, uint8_t* key_types, int key_count);
int rfc_bmplet_delete(int node, uint32_t sto_no, BmpLRow* row, uint8_t* key_types, int key_count);
// An item of row position row_pos under the word; the holder counts it once.
int rfc_ftlet_insert_item(int node, uint32_t sto_no, const uint8_t* word, int word_len, int64_t row_pos);
int rfc_ftlet_delete(int node, uint32_t sto_no, FtLRow* row);
int rfc_rtlet_insert(int node, uint32_t sto_no, RtLRow* row);
// Removes the entry with the row's rectangle and position: 0, 802 or 1132.
int rfc_rtlet_delete(int node, uint32_t sto_no, RtLRow* row);
// Part headers in a new block of the current memory context (the caller frees it). A
// header whose bytes do not hold what its own length says raises ERR_RPC_PARAM_BAD.
Btlet* rfc_get_btlet_info(int node, uint32_t sto_no, int key_count);
Rtlet* rfc_get_rtlet_info(int node, uint32_t sto_no);
// Fills the first count cells with the part's largest / smallest key values (empty cells
// when the holder has no such store); out-of-line data lands in the current memory context.
void rfc_btlet_get_max_val(int node, uint32_t sto_no, OMVar* vals, int count);
// Live index rows of the part (order and lengths checked and printed on the holder).
int rfc_check_btlet(int node, uint32_t sto_no, uint8_t* key_types, int key_count);

// Registers the handlers and points storage's idxlet_clu_ops at the senders (boot,
// init_upd_comm).
void install_idxpart_calls();
