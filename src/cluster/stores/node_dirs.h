// node_dirs.h: one node's file system shown to another over pipes: the listing of a
// logical folder of a node (service 70), written to a client as SHOW DIRECTORY rows, and
// a node's installation folder (service 71). Paths are logical (mounted) paths; a path
// that maps outside the node's mounts is refused there. Design: cluster/stores/DESIGN-stores.md
// ("Node directories").
#pragma once
#include <stdint.h>

struct DBC;
struct RpcPipe;

constexpr int RPC_SVC_GET_DIRS = 70;
constexpr int RPC_SVC_GET_INSTALL_DIR = 71;

// Lists the logical folder path of node and writes one client row per entry (node id,
// logical path, OS path, directory flag, mount-point flag; the caller has sent the
// column descriptions). path must not be null. Raises ERR_NODE_FAILED for a node not alive and
// the node's error (ERR_PATH for a path outside its mounts).
void rpc_get_dirs(uint16_t node, const char* path, DBC* dbc);
// The installation folder of node, in the current memory context; null when empty.
char* rpc_get_install_dir(uint16_t node);

// Handlers.
void _rpc_get_dirs(RpcPipe* pipe);
void _rpc_get_install_dir(RpcPipe* pipe);

// Registers services 70 and 71 and installs the directory listing of other nodes in the
// directory statements. Boot (init_upd_comm).
void install_node_dirs();
