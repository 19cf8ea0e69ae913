// scan_ej_calls.h: the creation of scan ejectors on the node that holds the data, over
// pipes (services 37 to 43): the table scan (several ejectors per request, each over its
// own slice of the stores and its own copies of the expressions), the B-tree row-position
// scan, the fetch by positions, the two index-organised scans, the virtual and file
// table scans and the index-build source. Each request builds its ejectors in link
// memories of their own, registers them and answers; an index-build source is started at
// once. Design: cluster/ejectors/DESIGN-ejectors.md "Scan ejector creation"; layouts: format_messages.md
// "Scan ejector creation".
#pragma once
#include <stdint.h>

#include "core/base/cluster_facts.h"
#include "core/containers/xvector.h"
#include "storage/sort/rowpos.h"
#include "types/value.h"

struct Eval;
struct Key;
struct VFile;

constexpr int RPC_SVC_CRE_SEQSCAN_EJ = 37;
constexpr int RPC_SVC_CRE_BT_RPOS_EJ = 38;
constexpr int RPC_SVC_CRE_IDXSCAN_EJ = 39;
constexpr int RPC_SVC_CRE_IOTISCAN_EJ = 40;
constexpr int RPC_SVC_CRE_IOTSSCAN_EJ = 41;
constexpr int RPC_SVC_CRE_VTSCAN_EJ = 42;
constexpr int RPC_SVC_CRE_ISRC_SCAN_EJ = 43;

// The head every request of 37 to 42 starts with (the sender's view). pes: npe
// {node, unit} pairs; keys null: key_num empty expressions travel.
struct ScanEjHead {
    char* ws;  // the calling plan's workspace (for the expressions)
    uint64_t query;
    uint16_t step;
    uint16_t aim_step;
    uint16_t aim_pipe;
    uint8_t mode;
    int npe;
    const int16_t* pes;
    PE aim_pe;
    int key_num;
    Eval** keys;
    int target_num;
    Eval** targets;
    Eval* filter;
};

// ---- senders. Each opens a pipe to node (ERR_NODE_FAILED when it is 0 or not alive, or dies
// before the answer), writes the request, and raises again any error the node answers.
// The transaction context, where a request carries one, records node as a participant of
// the caller's transaction first. The stores are the local store numbers of
// tablets[first, first + count), all held by node.
// The table scan: answers how many ejectors node made (units 0 .. k - 1).
int rpc_cre_seqscan_ej(const ScanEjHead& h, uint16_t node, XVector<Tablet>& tablets, int first, int count);
// The row positions of key ranges in B-tree parts (ranges >= 1 low and high keys, each of
// the first low key's column count; idx_key_num the parts' key columns).
uint32_t rpc_cre_bt_rpos_ej(const ScanEjHead& h, uint16_t node, int idx_key_num, int ranges, Key* lows, Key* highs,
                            Eval* key_filter, XVector<Tablet>& tablets, int first, int count);
// The rows at positions[first, first + count), all of node.
void rpc_cre_idxscan_ej(const ScanEjHead& h, uint16_t node, XVector1K<LPos>& positions, int first, int count);
// The key ranges of index-organised stores, and every row of them. chain (null: none
// known) holds for each tablet its global store and the let that followed it, sent after
// the store list (u32 pairs; zeros when none is known).
void rpc_cre_iotiscan_ej(const ScanEjHead& h, uint16_t node, int ranges, Key* lows, Key* highs,
                         XVector<Tablet>& tablets, const uint32_t* chain, int first, int count);
void rpc_cre_iotsscan_ej(const ScanEjHead& h, uint16_t node, XVector<Tablet>& tablets, const uint32_t* chain, int first,
                         int count);
// A virtual table (kind 0 or any but 1 and 2), a heap file (1) or a text file table (2).
uint32_t rpc_cre_vtscan_ej(const ScanEjHead& h, uint16_t node, int table_id, int table_kind);
// The index-build source of the merger: over the stores (keys: key_count key expressions
// then the row position's), or over a spill file that node handed out earlier.
uint32_t rpc_cre_isrc_scan_ej(uint16_t node, uint64_t query, int lpu, PE merger, int aim_pipe, int key_count,
                              Eval** keys, const TypeID* key_types, int store_count, const uint32_t* stores);
uint32_t rpc_cre_isrc_scan_ej(uint16_t node, uint64_t query, int lpu, PE merger, int aim_pipe, uint64_t spill);

// ---- spill files a node hands out for a later source request: a request names one only
// by the handle given here, never by its address, and a handle is good for one source.
// owner is the node whose build asked for the file; until a source takes it, the file is
// that build's to give up.
uint64_t isrc_spill_publish(VFile* file, uint16_t owner);
// The file of a handle, withdrawn; null when no file was published under it.
VFile* isrc_spill_take(uint64_t handle);
// Withdraws and deletes the files of the handles that are still published for owner (a
// failed batch's); handles taken, unknown or published for another node are passed
// over. Returns the files deleted.
int isrc_spill_release(uint16_t owner, const uint64_t* handles, int n);
// Withdraws and deletes every file still published for owner (the node died: no build
// of it will redeem them).
void isrc_spill_release_owner(uint16_t owner);
// Handles published and not taken yet.
int isrc_spill_count();

// ---- handlers (run by the pipe request handler on the holding node)
struct RpcPipe;
void _rpc_cre_seqscan_ej(RpcPipe* p);

// Boot (init_upd_comm) and tests: registers services 37 to 43 and puts the senders into
// exec's creation tables (dist_calls, leaf_ej_calls, ibuild_ops), their other entries kept.
void install_scan_ej_calls();
