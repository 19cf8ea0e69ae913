// idx_pick.h: the data of a bitmap or full-text index build picked on the node that holds
// the table's tablets, over pipes (services 34 and 35): the holder reads its tablets with
// the index-source scan, sorts what it read and streams the sorted packed rows back (u16
// length + row each, then a u16 0). Service 34 answers the key values and the row
// position of every row, by key; service 35 one row per distinct word of each text (the
// word item: u16 count, u16 length, the bytes, as a CHAR value) with the position, by word
// then position. Design: cluster/indexes/DESIGN-indexes.md ("Index-build data picking"); layouts:
// format_messages.md.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/sort/rowpos.h"
#include "types/value.h"

struct Eval;
struct RpcPipe;

constexpr int RPC_SVC_PICK_IDX_DATA = 34;
constexpr int RPC_SVC_PICK_FTIDX_DATA = 35;

// Key columns of a picking request: far above any index (partition, sub-partition and key
// columns together), refused before anything is sized.
constexpr int PICK_MAX_KEYS = 256;
// Stores of one request and the longest vocabulary name a request may carry.
constexpr int PICK_MAX_STORES = 1 << 20;
constexpr int PICK_MAX_VOC_NAME = 1024;

// Opens service 34 to node for the tablets [first, first + m) of the list (all held by
// node): k key expressions and the row-position expression (k + 1 in exprs), the k key
// types, the row filter (or null). The caller reads the rows and ends with rpc_stop (or
// rpc_abort before the end marker). Raises ERR_NODE_FAILED when node is not alive.
RpcPipe* rpc_pick_idx_data(uint16_t node, int k, Eval** exprs, TypeID* key_types, XVector<Tablet>& tablets, int first,
                           int m, Eval* filter);
// The same for service 35: k is 1 (the text column and the position); lob when the text
// column is a large-object column; voc the index's vocabulary name or null (then words are
// n-grams of split_len characters).
RpcPipe* rpc_pick_ftidx_data(uint16_t node, int k, Eval** exprs, bool lob, const char* voc, int split_len,
                             XVector<Tablet>& tablets, int first, int m, Eval* filter);

// Registers services 34 and 35 and installs the senders into exec's idx_pick_ops (the
// other entries kept). Boot (init_upd_comm).
void install_idx_pick();
