// rrow_heap_pipe.h: heap row work as pipe services on the node that holds a store: a
// batch of rows imported into one copy (44), the visible, current and before image of a
// row (46, 47, 48), insert (49), update (50), copy-delete (51) and the rebuild of local
// heap stores from column expressions (52). Values travel in the pipe value form (the
// 24-byte cell, then its out-of-line data). Design: cluster/rows/DESIGN-rows.md ("Remote heap
// rows"); layouts: format_messages.md.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/block/row.h"

struct Eval;
struct OMVar;
struct Record;
struct RpcPipe;
struct Tablet;

constexpr int RPC_SVC_IMPORT_ROWS = 44;
constexpr int RPC_SVC_COPY_HEAP_VI = 46;
constexpr int RPC_SVC_COPY_HEAP_AI = 47;
constexpr int RPC_SVC_COPY_HEAP_BI = 48;
constexpr int RPC_SVC_INSERT_HEAP_ROW = 49;
constexpr int RPC_SVC_UPDATE_HEAP_ROW = 50;
constexpr int RPC_SVC_COPY_DELETE_HEAP_ROW = 51;
constexpr int RPC_SVC_REBUILD_HEAP = 52;

// ---- a batch of rows into one copy (the bulk import streams each batch to every live
// copy of a store at once, one pipe each). The batch is imported without undo and
// without replica sync, under the store lock in mode IX, whether or not the copy is the
// writable one.
// Opens the pipe to node for local store sto (ERR_NODE_FAILED when node is 0 or not alive).
RpcPipe* rpc_import_rows_begin(uint16_t node, uint32_t sto, uint32_t pct_free);
// Streams one row (its length from its own header; ERR_RPC_PARAM_BAD when that does not give one).
void rpc_import_rows_send(RpcPipe* p, const Row* row);
// Ends the batch and reads the answer: how many of its first rows the copy took and
// their bytes; a row the copy refused stops the batch there. Raises the serving node's
// error (the whole batch failed: ERR_STORE_SWITCHING at level 7 no such store, ERR_REC_LEN a row too long).
void rpc_import_rows_end(RpcPipe* p, uint32_t& rows, uint32_t& bytes);
// The two halves of rpc_import_rows_end, so that a batch streamed to several copies ends
// on all of them before any answer is awaited: the end of the batch (sent at once), then
// the answer (the opener then closes the pipe with rpc_stop).
void rpc_import_rows_finish(RpcPipe* p);
void rpc_import_rows_answer(RpcPipe* p, uint32_t& rows, uint32_t& bytes);

// ---- copies of a heap row into out (a cleared cell or one whose own buffer may be
// reused): the version the thread's current transaction may see, the current image, the
// before image. NULL when the slot holds no row.
void rpc_copy_heap_vi(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out);
void rpc_copy_heap_ai(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out);
void rpc_copy_heap_bi(uint16_t node, uint32_t sto, short blk, short slot, OMVar* out);

// ---- changes: answer as the one-node forms (rrow_heap.h), the replica nodes listed in
// the answer recorded as participants of the current transaction.
int rpc_insert_heap_row(uint16_t node, uint32_t sto, Row* row, int pct_free, ROWID& rowid, int flags);
// Sends only the cells that carry the changed mark.
int rpc_update_heap_row(uint16_t node, uint32_t sto, short blk, short slot, Record* rec, int flags);
int rpc_copy_delete_heap_row(uint16_t node, uint32_t sto, short blk, short slot, OMVar* image, int flags);

// ---- rebuild: on node, every live row of the local stores of tablets[first .. first +
// m - 1] is rewritten from the c column expressions (lengths[i] not 0: the value's length
// forced to it). Returns the open pipe, whose end the caller reads with rpc_stop; null
// when it could not be opened (an error of level 3 or below).
RpcPipe* rpc_rebuild_heap(uint16_t node, int c, Eval** exprs, int* lengths, XVector<Tablet>& tablets, int first, int m);

// Registers the services. Boot (init_upd_comm).
void install_rrow_heap_pipe();
