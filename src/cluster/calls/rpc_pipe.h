// rpc_pipe.h: pipes: two-way byte streams between a thread on one node and a service
// handler on another (or the same) node, with credit flow control (messages 38 open,
// 39 data, 40 receipt, 41 error). Pipes are found by (key node, pipe id); no address
// crosses the wire. Design: cluster/DESIGN-transport.md ("Pipes") and format_messages.md.
#pragma once
#include <stdint.h>

#include <functional>

struct MsgBuff;
struct Thd;
struct RpcPipe;

constexpr int RPC_HASH_SIZE = 2047;   // buckets of the pipe table
constexpr int RPC_DATA_OFF = 44;      // data of an open or data message starts here
constexpr int RPC_SVC_MAX = 72;       // services 1 to 72 (0: nothing, closed at once)
constexpr int RPC_SVC_CLUSTER_CFG = 59;  // the node table a joining node fetches
constexpr int RPC_SVC_TEST_SINK = 64;
constexpr int MSG_TYPE_RPC_OPEN = 38, MSG_TYPE_RPC_DATA = 39, MSG_TYPE_RPC_RECEIPT = 40, MSG_TYPE_RPC_ERR = 41;

// A service handler: reads and writes the pipe as its protocol says; the frame writes
// the closing 0 (or the error) after it returns (or raises).
typedef void (*RpcService)(RpcPipe* pipe);
// Registers (null clears) the handler of a service number 1 to 72. A service in that
// range without a handler is answered with ERR_NO_SUPPORT.
void rpc_set_service(int service, RpcService fn);

// What the pipe frame asks of the parts above it: the opener's transaction header that
// rpc_with_pipe writes (rows/rrow_frame.h, rrow_pipe_put_trans) and the server of service
// 59, the node table (membership/cluster_setup.h, _rpc_poll_cluster_cfg), which
// install_rpc_pipes registers. Filled at the cluster's top (cluster_hooks.cpp); tests may
// point rpc_pipe_ops at a table of their own.
struct RpcPipeOps {
    void (*put_trans)(RpcPipe* pipe);
    RpcService serve_cluster_cfg;
};
extern const RpcPipeOps* rpc_pipe_ops;
extern const RpcPipeOps rpc_pipe_ops_default;

// Makes the pipe table (size buckets, "cata_parti_num" lock stripes). Boot; later calls
// do nothing, and the first pipe makes it when the boot has not.
void init_rpc_system(int size);

// Opens a pipe to node for service and returns it (the service number is the first
// data; nothing is sent before a buffer fills or the opener flushes). The pipe is on the
// thread's clean-up list: an error unwinding the thread aborts it. Raises ERR_NODE_FAILED when
// the node is 0 or not alive.
RpcPipe* rpc_begin(int node, int service);
// Writes n bytes; full buffers go out as they fill, each taking a send credit (waiting
// in state 20 for one). Raises the pipe's error (the other end's, or ERR_NODE_FAILED for its death).
void rpc_send(RpcPipe* pipe, const void* data, int n);
// Sends what the send buffer holds (an unsent open travels as a whole-request open).
void rpc_flush(RpcPipe* pipe);
// Reads exactly n bytes, waiting in state 19 for data; each buffer taken returns a credit
// to the other end except the first on this end. A read that finds no data raises the
// pipe's error.
void rpc_read(RpcPipe* pipe, void* data, int n);
// Fixed-width integers on a pipe, little-endian (every service's byte order).
inline void rpc_send_u8(RpcPipe* p, uint8_t v) { rpc_send(p, &v, 1); }
inline void rpc_send_u16(RpcPipe* p, uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    rpc_send(p, b, 2);
}
inline void rpc_send_u32(RpcPipe* p, uint32_t v) {
    uint8_t b[4];
    for (int i = 0; i < 4; i++) b[i] = uint8_t(v >> (8 * i));
    rpc_send(p, b, 4);
}
inline void rpc_send_u64(RpcPipe* p, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; i++) b[i] = uint8_t(v >> (8 * i));
    rpc_send(p, b, 8);
}
inline uint8_t rpc_read_u8(RpcPipe* p) {
    uint8_t b;
    rpc_read(p, &b, 1);
    return b;
}
inline uint16_t rpc_read_u16(RpcPipe* p) {
    uint8_t b[2];
    rpc_read(p, b, 2);
    return uint16_t(b[0] | b[1] << 8);
}
inline uint32_t rpc_read_u32(RpcPipe* p) {
    uint8_t b[4];
    rpc_read(p, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint64_t rpc_read_u64(RpcPipe* p) {
    uint64_t lo = rpc_read_u32(p);
    return lo | uint64_t(rpc_read_u32(p)) << 32;
}
// The opener's normal close: flush, read the serving side's closing 0 (anything else:
// ERR_RPC_PARAM_BAD after the close), free the pipe.
void rpc_stop(RpcPipe* pipe);
// Close after an error: tells the other end (ERR_ABORT), frees without reading. Never raises.
void rpc_abort(RpcPipe* pipe);
// An opener's whole exchange: opens service on node, writes the calling thread's
// transaction header (the pipe form, rrow_frame.h; not for a service whose request has
// none: trans_hdr false), runs body and stops; on an error the pipe is aborted and the
// error raised again.
void rpc_with_pipe(int node, int service, const std::function<void(RpcPipe*)>& body, bool trans_hdr = true);
// The node at the other end.
int rpc_peer(const RpcPipe* pipe);
// Whether a full send buffer would go out without waiting for the other end: a serving
// scan releases its latches before it writes when this is false.
bool rpc_has_credit(RpcPipe* pipe);

// Inline receivers (types 38 to 41).
void create_rpc_pipe(MsgBuff* buff);
void deliver_rpc_data(MsgBuff* buff);
void on_msg_rpc_err(MsgBuff* buff);

// Every pipe whose peer is node gets ERR_NODE_FAILED and its waiters are woken.
void rpc_on_node_dead(int node);
// The kill of a thread waiting in state 19 or 20 on a pipe while in transaction
// trans_id: that pipe gets ERR_ABORT at level 4 and the thread wakes.
void abort_rpc_waiter(Thd* thread, uint64_t trans_id);

// Registers the receivers, task kinds 6 and 7 and service 64. Boot (init_upd_comm).
void install_rpc_pipes();
// Pipes in the table (tests).
int rpc_pipe_count();
