// sample_calls.h: statistics samples of the table and index parts a node holds, gathered
// over pipes: service 54 one column expression over every G-th row of heap stores, 55
// several expressions over the rows of the sampling scan, 56 the key columns of B-tree
// parts read at one level of each part's tree. The holding node sorts each column with
// its type's comparison and streams it back in ascending order, so that the caller
// merges the per-node streams. Design: cluster/indexes/DESIGN-indexes.md ("Statistics samples").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "types/value.h"

struct Eval;
struct RpcPipe;
struct Sort;
struct Tablet;

constexpr int RPC_ANALYZE = 54;
constexpr int RPC_AUTO_ANALYZE = 55;
constexpr int RPC_IDX_ANALYZE = 56;

// Opens service 54 to node and writes the request: the calling thread's character set,
// the expression, its result type id, the step G (every G-th row is taken, one counter
// over all the stores) and the local store numbers of tablets first .. first + count - 1;
// flushes and returns the pipe. The caller reads the smallest and the largest value taken
// (value cells of cluster/calls/pipe_values.h, both null when none was), then the values in
// ascending order (u16 length and bytes) up to a u16 0, and stops the pipe. Raises
// ERR_NODE_FAILED when the node is 0 or not alive.
RpcPipe* rpc_analyze_tablets(uint16_t node, Eval* expression, TypeID type, int step, XVector<Tablet>& tablets,
                             int first, int count);
// Opens service 55 the same way: c expressions with their result type ids, sampled by
// the sampling scan with step S and mode (1 single rows, else whole blocks). The caller
// reads, per column in request order, a u64 count and that many values in ascending
// order, then u16 0.
RpcPipe* rpc_auto_analyze_tablets(uint16_t node, int c, TypeID* types, Eval** expressions, int step, int mode,
                                  XVector<Tablet>& tablets, int first, int count);

// Opens service 56 to node and writes the request: the calling thread's character set,
// the index's key-column count K, the c analysed key columns (0-based positions within
// the key) with their type ids, the level mode (1 the root's entries, 2 the level above
// the leaves, 3 the leaves), spare (carried, not used), the full flag (every value, else
// each part's smallest and largest) and the local store numbers of tablets first ..
// first + count - 1; flushes and returns the pipe. The caller reads, per column in
// request order, a u64 count and that many values (u16 length and bytes) in ascending
// order, then u16 0, and stops the pipe. Raises ERR_NODE_FAILED when the node is 0 or not alive.
RpcPipe* rpc_idx_analyze_tablets(uint16_t node, int K, int c, int* positions, TypeID* types, int level_mode, int spare,
                                 bool full, XVector<Tablet>& tablets, int first, int count);

// Registers services 54, 55 and 56 (boot, init_upd_comm).
void install_sample_calls();
