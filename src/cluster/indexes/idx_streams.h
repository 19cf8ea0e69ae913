// idx_streams.h: pipe services 26 to 29 that carry one index part (a let) into a new,
// empty local store on another node: B-tree, R-tree, full-text and bitmap parts. The
// receiver packs what arrives into leaf blocks in arrival order (arrival order is key
// order: nothing is sorted), links the leaf chain and rebuilds the part's upper levels.
// Design: cluster/indexes/DESIGN-indexes.md ("Index part streams").
#pragma once
#include <stdint.h>

struct RpcPipe;

constexpr int RPC_BUILD_BT = 26;
constexpr int RPC_BUILD_RT = 27;
constexpr int RPC_BUILD_FT = 28;
constexpr int RPC_BUILD_BMP = 29;

// Openers: the pipe to node with the stream header written (local store number of the
// receiving copy, the key-column count for B-tree and bitmap parts, the log flag). The
// caller writes row records (u16 length 1 to 32767, the row as the part stores it) or,
// for an R-tree part, block records (u16 entry count at least 1, 40 bytes per entry),
// then u16 0, flushes, reads the u16 0 answer and stops the pipe. Raise ERR_NODE_FAILED when the
// node is 0 or not alive.
RpcPipe* rpc_build_bt(uint16_t node, uint32_t sto_no, uint8_t key_count, bool log);
RpcPipe* rpc_build_bmp(uint16_t node, uint32_t sto_no, uint8_t key_count, bool log);
RpcPipe* rpc_build_ft(uint16_t node, uint32_t sto_no, bool log);
RpcPipe* rpc_build_rt(uint16_t node, uint32_t sto_no, bool log);

// Registers services 26 to 29 and points storage's part streams at them (boot,
// init_upd_comm).
void install_idx_streams();
