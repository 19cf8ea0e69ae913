// many_node.h: the family of system operations that run on several nodes at once by
// many-node call (request 45): what its members share (target sets, the treatment of
// dead targets, empty answers, counted texts) and the members about a node as a whole
// that node_load.h does not hold: the InfiniBand connection notice (code 1), the
// cluster-wide buffer flush (33) and the redo-log flush (48). Folders and tablespaces
// are in space_calls.h, catalog objects, partitions, trust rules and backup metadata in
// cat_calls.h. Design: cluster/DESIGN-transport.md ("Many-node operations").
#pragma once
#include <stdint.h>

#include <functional>

#include "cluster/transport/msg_buff.h"

// What a call does about a target that is 0 or not alive (it records ERR_NODE_FAILED):
enum McPolicy : int {
    MC_REFUSE = 0,     // nothing is sent; the error is raised at once
    MC_SEND_REST = 1,  // the live targets get the request; the error is raised after
    MC_QUIET = 2,      // with either of the above: errors of level 3 or below are dropped
};

// ---- target sets (out holds CLU_MAX_NODES ids; the count is returned)
// Every live entry of the node table in table order, this node included.
int mc_all_live(uint16_t* out);
// One node (raises ERR_CLU_NOT_EXIST_NODE with the id above max_node_num, ERR_NODE_FAILED when it is not alive)
// or, for node 0, every live node.
int mc_one_or_all(int node, uint16_t* out);
// Every live node whose role bits have all of bits, in table order.
int mc_live_with_role(uint32_t bits, uint16_t* out);

// ---- one call
// Sends one request of code to the n nodes and waits for every live one: put writes the
// payload (cur is the current fragment; the whole request must fit one buffer, else
// ERR_RPC_PARAM_BAD and nothing is sent); answer k of bytes bytes lands at results + k * bytes
// (targets in order, dead ones left out). policy is MC_REFUSE or MC_SEND_REST, with
// MC_QUIET or'ed in to drop errors of level 3 or below (the error slot is cleared then).
// An empty set sends nothing.
void mc_call(const uint16_t* nodes, int n, int code, int policy, const std::function<void(MsgBuff*& cur)>& put,
             void* results = nullptr, uint32_t bytes = 0);

// ---- payload texts
// u16 count n = length + 1, then the text and its zero byte; a null text is count 0.
// A text that a u16 cannot count raises ERR_RPC_PARAM_BAD.
void mc_put_text16(MsgBuff*& cur, const char* text);
// The same with an i32 count.
void mc_put_text32(MsgBuff*& cur, const char* text);
// Reads such a text (count 0: null). The bytes must end with the zero byte the count
// includes, else ERR_RPC_PARAM_BAD; the copy lives in the current memory context.
char* mc_get_text16(MsgBuff* req);
char* mc_get_text32(MsgBuff* req);

// ---- handler side
// The empty answer: a reply of 8 zero bytes (56 bytes on the wire).
void mc_answer_empty(MsgBuff*& req);
// A fixed-size answer of n bytes (at most 8 are padded with zeros to 8).
void mc_answer(MsgBuff*& req, const void* data, uint32_t n);

// ---- members about nodes
// Code 1 to every live node but this one and node: each connects its InfiniBand gates
// to the new node. Nothing to send when no such node is alive.
void rmc_notify_ib_connect(unsigned short node);
// Code 33 to every live node, this one included: each writes every buffer dirty at the
// moment and syncs its data files. Refused when a target is not alive.
void rmc_flush_buffs();
// Code 48 to the listed nodes: each writes its redo log up to everything put so far. A
// listed node that is not alive makes it send nothing; errors of level 3 or below are
// not reported.
void rmc_flush_xlog(unsigned short* nodes, int count);

// Registers the handlers of codes 1, 33 and 48. Boot (init_upd_comm, which then installs
// the families of space_calls.h, cat_calls.h, job_calls.h and many_node_notices.h).
void install_many_node_calls();
