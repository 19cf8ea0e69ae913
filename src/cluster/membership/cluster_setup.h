// cluster_setup.h: the cluster setup file "cluster.ini": its tokenizer, the loader that
// validates it and fills the node table and the tables derived from it (core/
// cluster_facts.h), the gates parser, the writer and the gather-node table. A file the
// loader refuses changes nothing the caller relies on: the boot then stops with status 3.
// Design: cluster/membership/DESIGN-membership.md ("Cluster setup").
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>

// Longest key or value of one pair; a longer one makes the file unusable.
constexpr int SETUP_TEXT_MAX = 255;

// Fills the gates of node nid from a PORTS text (address:port or address:port/count,
// comma-separated; a byte 0x01 in an address reads as '.'); the text is changed in place.
// True when the number of gates filled is MSG_PORT_NUM (InfiniBand: at least one) and no
// address or port is malformed.
bool parse_node_ports(int nid, char* text);
// The same parse into out (CLU_MAX_GATES entries), the node table untouched.
struct CluGate;
bool parse_ports_into(char* text, CluGate* out);

// Reads and validates the file at path and fills the cluster facts. Returns 1 when the
// file does not exist (nothing changed), 0 when it was loaded, -1 when it is unusable:
// *error then holds the event text and the facts may be half filled (the caller stops).
int cluster_setup_read(const char* path, std::string* error);
// Singleton mode: node 1, master of its only group, storage, clients and worker, with a
// processing-element table of min("max_parallel", 1024) units.
void cluster_singleton_setup();
// The path of the file for the program's folder dir (null: relative to the working one).
std::string cluster_setup_path(const char* dir);

// Rewrites the file (at the path load_cluster_setups read) from the node table and the
// settings: written to a new file, synced and renamed over the old one under one mutex,
// so a reader never sees a half-written file and two saves never mix. False (and an
// event "SYS_ERR") when it could not be written.
bool save_cluster_setups();

// The node table as pipe service 59 streams it to a joining node, little-endian: per entry
// with a node id, in table order, i32 node id, u32 role bits, i32 state, u8 rack, u8
// repaired flag, u8 units, u8 store weight, i64 start time, then per gate (MSG_PORT_NUM)
// u32 address and u16 port as stored (network order); an i32 0 ends it.
void cluster_cfg_encode(std::string* out);
// Applies a whole service-59 stream to this node's table (stosrvs made afresh from the
// storage bits; zones and master pairs kept). A stream that ends early, names a node
// outside 1 to MAX_NODES or a state no node has is refused with ERR_BAD_STREAM_FORMAT before anything
// changes.
void cluster_cfg_apply(const uint8_t* data, size_t len);
// Fetches the node table from the acting master of group 1 over pipe service 59, applies
// it (cluster_cfg_apply) and saves the file. Raises the pipe's errors and ERR_BAD_STREAM_FORMAT for a
// stream that is not a node table.
void poll_cluster_config();
// Pipe service 59: streams this node's table (cluster_cfg_encode).
struct RpcPipe;
void _rpc_poll_cluster_cfg(RpcPipe* pipe);

// The gather-node table of change capture (gather_nodes.h) from the node table; stops
// the server (status 3) when it names more than 2 gather nodes.
void build_modi_node_tab();

// The own node's IPv4 addresses (network order) for MY_NID=DETECT: the host name (or
// "localhost") resolved. Returns how many were written to out (at most max). Tests point
// it at a fake.
extern int (*cluster_host_addrs)(uint32_t* out, int max);
