// let_lookup_calls.h: the row positions an index let held by another node gives, over
// pipes (services 9 to 17): the holder looks the let up with the access method's own
// lookup and streams the positions back; two services answer the descriptors of the
// B-tree, index-organised and full-text lets a node holds. Design: cluster/indexes/DESIGN-indexes.md
// ("Let lookups"); layouts: format_messages.md.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct Eval;
struct Key;
struct KeyEx;
struct Rect;

constexpr int RPC_SVC_BT_ROWPOSS = 9;     // range form
constexpr int RPC_SVC_BT_ROWPOSS1 = 10;   // one key, up to a stop position
constexpr int RPC_SVC_BT_ROWPOSS2 = 11;   // a list of keys of one let
constexpr int RPC_SVC_BT_ROWPOSS3 = 12;   // a run of probe keys of one node's lets
constexpr int RPC_SVC_LOAD_BTLETS = 13;   // B-tree or index-organised let descriptors
constexpr int RPC_SVC_LOAD_FTLETS = 14;   // full-text let descriptors
constexpr int RPC_SVC_BMP_ROWPOSS = 15;
constexpr int RPC_SVC_RT_ROWPOSS = 16;
constexpr int RPC_SVC_FT_ROWPOSS = 17;

// Keys of the one-key and range services have at most LET_LOOKUP_KEY_COLS columns
// (rows/rrow_frame.h).

// The senders: each appends the holder's positions to out in the order the holder's
// lookup produced them. sto is the let's local store on node. Raises ERR_NODE_FAILED when node is
// not alive, ERR_STORE_SWITCHING at level 7 when node holds no such store, and any error the holder met.
void rpc_get_bt_rowposs(uint16_t node, uint32_t sto, Key* low, Key* high, int key_num, Eval* filter,
                        XVector1K<long long>& out);
// 1 when the holder met the entry of position stop (it ends there), else 0.
int rpc_get_bt_rowposs(uint16_t node, uint32_t sto, Key* key, int key_num, int64_t stop, XVector1K<long long>& out);
// The keys [first, end) of the list, each looked up in order.
void rpc_get_bt_rowposs(uint16_t node, uint32_t sto, Key** keys, int first, int end, int key_num,
                        XVector1K<long long>& out);
// The entry at position and every following one of the same node, in one request to
// that node; position moves past them.
void rpc_get_bt_rowposs(XVector<KeyEx*>& entries, int key_num, int& position, XVector1K<long long>& out);
void rpc_get_bmp_rowposs(uint16_t node, uint32_t sto, Key* low, Key* high, int key_num, XVector1K<long long>& out);
void rpc_get_rt_rowposs(uint16_t node, uint32_t sto, int n, Rect* rects, XVector1K<long long>& out);
void rpc_get_ft_rowposs(uint16_t node, uint32_t sto, const uint8_t* text, int len, XVector1K<long long>& out);

// Registers services 9 to 17 and installs the senders into exec's dist_calls (the range
// and probe-key forms) and storage's let_lookup_ops (the other entries of both kept).
// Boot (init_upd_comm).
void install_let_lookup_calls();
