// rrow_keys.h: unique and foreign-key checks on another node's major copy (one-node
// calls 69 to 72): heap rows at a run of row positions of one store (69 unique, 70
// foreign key) and the rows of a key in an index-organised let (71, 72), checked on the
// holding node inside a proxy of the caller's transaction. Only a count comes back.
// Design: cluster/rows/DESIGN-rows.md ("Remote row copies and key checks"); layout:
// format_messages.md.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct Key;
struct MsgBuff;

constexpr int RFC_HEAP_CHK_UK = 69;
constexpr int RFC_HEAP_CHK_FK = 70;
constexpr int RFC_IOT_CHK_UK = 71;
constexpr int RFC_IOT_CHK_FK = 72;

// Heap checks: positions [from, to) of list, all in local store sto of node; cols maps
// key column i to the row column compared with it (key->col_num entries). 69: the live
// rows with the key; 70: non-zero when one has it. The holder becomes a participant of
// the current transaction first, also when the call fails. Raises ERR_RPC_PARAM_BAD for a key
// value of 65,536 bytes or more (its length travels in 16 bits); ERR_NODE_FAILED when node is 0,
// not alive or dies; ERR_STORE_SWITCHING at level 7 when the holder has no store of that number; the holder's
// own errors (ERR_BLK_ERROR at level 7, ERR_RESOURCE_BUSY, ERR_MEM_ALLOC at level 9) with their numbers.
int rfc_heap_chk_uk(uint16_t node, uint32_t sto, XVector1K<long long>& list, int from, int to, Key* key, int* cols);
int rfc_heap_chk_fk(uint16_t node, uint32_t sto, XVector1K<long long>& list, int from, int to, Key* key, int* cols);
// Index-organised checks of let sto on node, compared under the calling thread's
// character set; key_cols is the index's number of key columns. Rows of the key present
// for the caller's transaction, counted up to 2. Errors as above.
int rfc_iot_chk_uk(uint16_t node, uint32_t sto, Key* key, int key_cols);
int rfc_iot_chk_fk(uint16_t node, uint32_t sto, Key* key, int key_cols);

// Registers the handlers and installs the senders into storage's remote_row_ops. Boot
// (init_upd_comm).
void install_rrow_keys();
