// listener_calls.h: the listener registry across nodes: registrations on both nodes of an
// object's master pair (one-node calls 19 and 20), change notices through the pair's
// acting master (21) fanned out to the listeners (many-node call 34), and the listener
// list query (123). The registry itself is catalog/listeners.h. Design: cluster/README.md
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
// appends them to out. Raises 3/1125 when node is 0 or not alive.
void rfc_get_listen_tab(uint16_t node, int db, int obj, std::vector<uint16_t>& out);
// Sends a notice to the listed nodes with the many-node call 34: nodes not alive are
// skipped; errors of level 3 or below are dropped (the others still got it). 0.
int rmc_ddl_notify(const std::vector<uint16_t>& nodes, int db, int obj, int action, int arg, OMVar* value);
// Installs the cluster senders into the catalog's listener seams and registers the call
// handlers. Boot (init_upd_comm).
void install_listener_calls();
