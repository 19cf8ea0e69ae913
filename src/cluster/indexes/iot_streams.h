// iot_streams.h: the row stream that fills a copy of a new index-organised let on any
// node (pipe service 30), and the one-node calls that split a full let across nodes: the
// split request to the acting master of the let's group (83) and the holder split to the
// node of the let's major copy (85). A row whose writer still runs travels with its
// writer's transaction reference and the undo items that the writer's rollback and older
// readers need; the receiving node joins that transaction and writes the items into its
// own undo log, pointing them at the row's new place. Design: cluster/indexes/DESIGN-indexes.md
// ("Index-organised let streams"); layouts: format_messages.md.
#pragma once
#include <stdint.h>

struct Btlet;
struct GStore;
struct MsgBuff;
struct RpcPipe;

constexpr int RPC_BUILD_IOT = 30;
enum IotSplitCode : int { RFC_SYS_SPLIT_IOTLET = 83, RFC_SPLIT_IOTLET = 85 };

// Opens service 30 to node with the header written (the receiving copy's local store
// number, the key-column count n and the n key-type bytes). The caller writes the rows
// (as the let-stream seam of iot_streams.cpp does), then u16 0, flushes, reads the u16 0 answer and stops the pipe.
// Raises ERR_NODE_FAILED when the node is 0 or not alive.
RpcPipe* rpc_build_iot(uint16_t node, uint32_t sto, uint8_t n, const uint8_t* types);

// Senders. Both raise ERR_NODE_FAILED when their node is not alive or dies during the call, and
// the other node's error again with its level and number. vals: the database, table and
// index ids, the slot, the chain's head, the full let's global store, the split number
// seen and the copy count.
void rfc_sys_split_iotlet(int master, const int32_t* vals, int key_num, const uint8_t* key_types);
// The new let's descriptor in curr_mem() (the caller frees it).
Btlet* rfc_split_iotlet(uint16_t node, uint32_t sto, const GStore& first, const GStore& second, uint8_t n,
                        const uint8_t* key_types);

// Registers service 30 and codes 83 and 85 and installs storage's iot_split_ops (boot,
// init_upd_comm).
void install_iot_streams();
