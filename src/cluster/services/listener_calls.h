// listener_calls.h: the listener registry across nodes: registrations on both nodes of an
// object's master pair (one-node calls 19 and 20), change notices through the pair's
// acting master (21) fanned out to the listeners (many-node call 34), and the listener
// list query (123). The registry itself is catalog/cache/listeners.h. Design: cluster/services/DESIGN-services.md
// ("Listeners across nodes").
#pragma once
#include <stdint.h>

#include <vector>

struct OMVar;

constexpr int RFC_REG_LISTENER = 19, RFC_UNREG_LISTENER = 20, RFC_DDL_NOTIFY = 21, RFC_GET_LISTEN_TAB = 123;
constexpr int RMC_DDL_NOTIFY = 34;

// The acting master of the pair that keeps the registry of (db, obj), and the pair's
// other node (0 when none).
int listen_pair_master(int db, int obj, int* other);
// Asks node (an acting master) for the listeners of (db, obj) other than this node and
// appends them to out. Raises ERR_NODE_FAILED when node is 0 or not alive.
void rfc_get_listen_tab(uint16_t node, int db, int obj, std::vector<uint16_t>& out);
// Appends the live listeners of (db, obj) other than this node, as the registry of the
// object's master pair holds them: this node's own on a node of the pair; elsewhere the
// acting master's answer to call 123, else its partner's. When neither answers (level 3
// or below), every other live node (this node's own registry holds its own entries only,
// and a cacher left out would keep a stale directory); false then. Errors above level 3
// pass.
bool listen_nodes(int db, int obj, std::vector<uint16_t>& out);
// Copies peer's whole registry into this node's over pipe service 2 (a master that joins
// a running cluster, from its pair's other node); entries it holds already stay single.
void sync_all_listener(int peer);
// Pipe service 2: streams this node's registry (u16 node, i32 db, i32 obj per entry, a
// u16 0 at the end) and holds it until the puller acknowledges with a u16.
struct RpcPipe;
constexpr int RPC_SVC_LOAD_LISTENERS = 2;
// Adds one batched call (batch_call.h) for every live listener of the object key
// (db << 32 | obj) other than this node (the list of listen_nodes).
struct RbcCtl;
void rbc_call_listens(RbcCtl& ctl, uint64_t key, int id, const void* data, int length);
// Installs the cluster senders into the catalog's listener seams and registers the call
// handlers. Boot (init_upd_comm).
void install_listener_calls();
