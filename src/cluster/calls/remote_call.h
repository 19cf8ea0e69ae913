// remote_call.h: one-node calls (request 42, reply 43, error 44) and many-node calls
// (request 45, reply 46, error 47): the caller sleeps until its reply, its error or the
// target's death; replies are matched by an opaque caller id (slot and generation, never
// an address), the call sequence and the answering node. Design: cluster/DESIGN-transport.md
// ("Remote calls").
#pragma once
#include <stdint.h>

struct MsgBuff;
struct Thd;

constexpr int RFC_CODE_MAX = 155;  // one-node call codes 1 to 155
constexpr int RMC_CODE_MAX = 58;   // many-node call codes 0 to 58

// True when node names a node of the table in state 2: the only targets a call sends to.
bool call_target_alive(int node);

// ---- one-node calls, caller side
// A request buffer on the thread's lane: type 42, this caller's id, source this node,
// cursor 0. Write the arguments with the codec (msg_codec.h), then call rfc_call.
MsgBuff* rfc_new_request();
// Sends the request (its last fragment is cur) to node with function code and waits.
// Returns the reply, joined into one buffer and positioned at its first result; the
// caller frees it (free_udp_buff). Raises ERR_NODE_FAILED at once, sending nothing, when the node
// is 0 or not alive, and when it dies during the wait; raises the handler's level and
// number when the target answers an error. Frees the request in every case.
MsgBuff* rfc_call(int node, int code, MsgBuff* head);

// ---- many-node calls, caller side
// The reply collector of one call (current memory context).
struct Receipt {
    struct Entry {
        uint16_t node;  // cleared when this target answered, failed or died
        uint8_t tag;
        uint8_t spare;
    };
    void* owner;         // the caller's record
    int32_t live;        // requests sent
    int32_t answered;    // replies, errors and deaths counted
    uint8_t* results;    // result area, or null
    uint32_t bytes;      // bytes copied per reply
    uint32_t stride;     // distance between replies in the result area
    Entry entries[1];    // live entries, in sending order
};
// Starts a call to the n listed nodes: a request buffer (*req, type 45) and a receipt
// with an entry per live node. A listed node that is 0 or not alive records ERR_NODE_FAILED: with
// raise_dead the call is refused at once (nothing sent); otherwise it is raised after the
// live nodes answered. results (bytes per reply, stride) may be null.
Receipt* rmc_begin(const uint16_t* nodes, int n, uint32_t bytes, uint32_t stride, void* results, bool raise_dead,
                   MsgBuff** req);
// Sends the request (one buffer: a many-node request is refused past msg_data_size bytes
// of arguments with ERR_RPC_PARAM_BAD) to every live entry and waits for all; entry i's reply is at
// results + i * stride. Raises the last error answered (or recorded for a dead node).
// With no live entry it sends nothing and raises what was recorded, else returns.
void rmc_call(Receipt* r, int code, MsgBuff* req);

// ---- handler side
// A handler reads its arguments from req (joined, cursor 0) and answers through the
// helpers below; it may take the request over by setting req to null. An error it raises
// is answered to the caller as an error message.
typedef void (*CallHandler)(MsgBuff*& req);
// Registers the handler of a one-node (codes 1 to 152) or many-node (0 to 57) call code;
// null clears it. A request whose code has no handler is answered with ERR_NO_SUPPORT.
void rfc_set_handler(int code, CallHandler h);
void rmc_set_handler(int code, CallHandler h);
// A reply buffer for req (type 43 or 46, its caller id, call sequence and index, source
// this node), registered as the thread's pending reply (freed if the handler raises).
MsgBuff* call_reply_begin(const MsgBuff* req);
// One-node: closes the reply (cur is its last fragment) and posts it to the caller.
void rfc_reply_send(MsgBuff* reply);
// Many-node: the fixed-size result of size bytes written at offset 48; posts it.
void rmc_reply_send(MsgBuff* reply, uint32_t size);

// Many-node: answers a request that a handler took over with an error (level, number)
// instead of a result; the caller raises it.
void rmc_reply_error(const MsgBuff* req, int level, int number);
// Task bodies of kinds 3 and 4 (installed by install_call_handlers).
void rfc_req_handler(MsgBuff* buff);
void rmc_req_handler(MsgBuff* buff);
// Wakes every caller waiting on node with ERR_NODE_FAILED (node-death processing).
void rfc_on_node_dead(int node);
void rmc_on_node_dead(int node);
// The kill's entries for a thread waiting on a one-node (wait state 15) or many-node
// (16) call: the call ends at once in level 4, number 1 and its call counter advances,
// so an answer still on its way is dropped. A thread no longer in that wait is left alone.
void abort_rfc_waiter(Thd* thread);
void abort_rmc_waiter(Thd* thread);
// Registers the receivers and the request handlers with the dispatcher. Boot.
void install_call_handlers();
