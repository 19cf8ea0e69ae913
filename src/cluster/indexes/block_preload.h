// block_preload.h: block 1 of an index's stores brought into the holders' buffer pools
// ahead of use (service 63): the opener of an index with many tablets asks each node for
// its run of tablets; the node answers at once with the number of preload tasks it queued
// (up to four, task kind 21) and reads the blocks in the background. Design:
// cluster/indexes/DESIGN-indexes.md ("Block preload"); layout: format_messages.md.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/sort/rowpos.h"

struct RpcPipe;

constexpr int RPC_SVC_PRELOAD_STORE_BLOCK = 63;
// Preload tasks of one request at most, and stores one request may name.
constexpr int PRELOAD_MAX_TASKS = 4;
constexpr int PRELOAD_MAX_STORES = 1 << 20;

// Asks node to preload block 1 of the stores of tablets [first, first + c); returns when
// the node has queued its tasks (their count is not used). Raises ERR_NODE_FAILED when node is not
// alive, and what the node met reading the request.
void rpc_preload_store_block(uint16_t node, XVector<Tablet>& tablets, int first, int c);
// The body of a preload task: block 1 of each store of the list up to its 0 entry,
// latched shared and released (read from its file when not in the pool). A store this
// node does not have (ERR_STORE_SWITCHING at level 7) or a block that cannot be read
// (ERR_BLK_ERROR at level 7) ends the list there. The list belongs to the task: it goes
// back to task_mem on every way out.
void preload_block(uint32_t* list);

// Registers service 63, the preload task's handler and the catalog's preload seam. Boot
// (init_upd_comm).
void install_block_preload();
