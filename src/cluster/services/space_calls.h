// space_calls.h: folders, tablespaces and data files changed on one node or on every
// live node by many-node call (codes 28 to 32), under the family's rules (many_node.h):
// node 0 is every live node this one included, a node above max_node_num raises ERR_CLU_NOT_EXIST_NODE
// and a named node that is not alive ERR_NODE_FAILED before anything is sent; a target that is
// not alive refuses the whole call. Each target does this node's own work of the
// statement (stmt/ddl/ddl.h), so a path from another node goes through this node's mount
// rules exactly as a path of a local statement does. When several targets fail the
// caller gets the error answered last; the others keep their change.
// Design: cluster/DESIGN-transport.md ("Many-node operations").
#pragma once

struct List;
struct TFile;

// Code 28: the folder of a database path (ERR_FOLDER_EXISTS it exists, ERR_BAD_PATH_NAME its parent is missing,
// ERR_PATH a path no mount maps or that leaves its mount).
void rmc_cre_dir(unsigned short node, const char* path);
// Code 29: the folder and everything in it (ERR_NO_SUPPORT a plain file, a link or a mount point;
// nothing happens for a path under no mount).
void rmc_drop_dir(unsigned short node, const char* path);
// Code 30: a tablespace of kind (2 data, 3 undo, 4 temporary) with files (TFile*, in
// list order; null for none).
void rmc_cre_space(unsigned short node, const char* name, List* files, int kind);
// Code 31: a data file added to a tablespace (ERR_ADD_SPACE_FILE when it was not added).
void rmc_add_space_file(unsigned short node, const char* name, TFile* file);
// Code 32: a data file's sizes changed (ERR_ALTER_SPACE_FILE when they were not).
void rmc_chg_space_file(unsigned short node, const char* name, TFile* file);
// Registers the handlers and points the statements' seams (stmt/ddl/ddl.h dir_call_ops and
// space_call_ops) at the senders. Boot (init_upd_comm, after install_many_node_calls).
void install_space_calls();
