// prep_idx.h: the index definition on a pipe and the index-row preparation stream (pipe
// service 53). For the build of a global partitioned B-tree index every node that holds
// table data reads its own stores, routes each index row to its index partition and
// sorts the rows of each partition of a batch into a spill file of its own; the answer
// is one handle per partition, redeemed later on the same node by the reader that
// streams the file to the partition's builder. The definition carries everything the
// routing needs (field types, key columns, partitioning and bounds), so the holder needs
// no catalog entry of the index. Design: cluster/indexes/DESIGN-indexes.md ("Index-row preparation");
// layouts: format_messages.md ("Index definition", "Index-row preparation").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/sort/rowpos.h"

struct Eval;
struct Index;
struct RpcPipe;

constexpr int RPC_SVC_PREPARE_IDX_DATA = 53;

// Bounds of a definition a reader accepts before it sizes anything (a record holds at
// most 32767 cells).
constexpr uint32_t PREP_MAX_FIELDS = 32767;
constexpr uint32_t PREP_MAX_KEYS = 256;
constexpr uint32_t PREP_MAX_PARTS = 1u << 20;
constexpr uint32_t PREP_MAX_STORES = 1u << 20;

// Writes idx's definition (its table's field types, key columns and expressions,
// partitioning with bounds). Memory addresses of this node are never written: the fields
// the layout keeps for them travel as zeros.
void rpc_send_simple_index(RpcPipe* p, Index* idx);
// Reads a definition into a new index in the current memory context over a stub table
// that has only its field types. Refuses (ERR_RPC_PARAM_BAD) counts past the bounds above, partition
// types outside 0..3, field numbers outside the stub table, a bound count that is not the
// key count, and value cells that claim a composite or more than 8 bytes inline.
Index* rpc_read_simple_index(RpcPipe* p);

// Opens service 53 on node for partitions [base, base + m) over the stores of tablets
// [first, first + count) (all held by node): k key expressions, the row-position reader
// and l readers of the extra columns (exprs: k + 1 + l), whose field numbers are
// extra_fields. The caller reads m handles (rpc_read_u64) and ends with rpc_stop; each
// handle is redeemed on node by a spill-file source request (scan_ej_calls.h), which
// takes the file.
RpcPipe* rpc_prepare_idx_data(uint16_t node, int k, int l, const int32_t* extra_fields, Eval** exprs, Index* idx,
                              int base, int m, XVector<Tablet>& tablets, int first, int count);

// One-node call 152: the asker's failed batch gives up the handles node handed out to
// it (request: u32 n, n u64 handles; empty answer). node deletes the files of those it
// still holds for the asker; taken, unknown or another node's handles are passed over.
// Raises as rfc_call does.
constexpr int RFC_RELEASE_PREPARED = 152;
void rfc_release_prepared(uint16_t node, const uint64_t* handles, int n);
// Its handler: ERR_RPC_PARAM_BAD when n is past what the request carries.
struct MsgBuff;

// Registers service 53 and call 152. Boot (init_upd_comm).
void install_prep_idx();
