// count_pipe.cpp: the count pipes. Storage writes its request in one piece and reads a
// fixed answer; here the request crosses as it is, and the serving node reads it back
// field by field (the own-changes flag, the transaction, the store count and the stores),
// so that its length is known before the whole request is handed to storage's handler,
// which checks it again against that length.
#include "cluster/rows/count_pipe.h"

#include <vector>

#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "storage/table/table_rownum.h"

namespace {

// Stores of one request: a node holds far fewer; refused before anything is read.
constexpr uint32_t MAX_STORES = 1u << 20;

RpcPipe* pipe_of(CountPipe* p) { return reinterpret_cast<RpcPipe*>(p); }

CountPipe* begin(int node, int svc) {
    try {
        return reinterpret_cast<CountPipe*>(rpc_begin(node, svc));
    } catch (const OMEx1&) {
        // a node that cannot be reached: the caller decides (a strict count raises 1125)
        if (_curr_thd && _curr_thd->err_level > 1) clear_error_slot();
        return nullptr;
    }
}
void send(CountPipe* p, const void* bytes, int n) { rpc_send(pipe_of(p), bytes, n); }
void flush(CountPipe* p) { rpc_flush(pipe_of(p)); }
void read(CountPipe* p, void* out, int n) { rpc_read(pipe_of(p), out, n); }
void stop(CountPipe* p) { rpc_stop(pipe_of(p)); }
void abort_pipe(CountPipe* p) { rpc_abort(pipe_of(p)); }

// ---- serving side

void take(RpcPipe* p, std::vector<uint8_t>& req, int n) {
    const size_t at = req.size();
    req.resize(at + size_t(n));
    rpc_read(p, req.data() + at, n);
}

void take_stores(RpcPipe* p, std::vector<uint8_t>& req) {
    take(p, req, 4);
    const uint32_t n = get_u32le(&req[req.size() - 4]);
    if (n > MAX_STORES) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    for (uint32_t i = 0; i < n; i++) take(p, req, 4);
}

void _rpc_count_rownum_pipe(RpcPipe* p) {
    std::vector<uint8_t> req;
    take(p, req, 1);
    if (req[0]) {
        take(p, req, 8);
        if (get_u64le(&req[1])) take(p, req, 12);
    }
    take_stores(p, req);
    uint8_t ans[COUNT_ANSWER_MAX];
    const int n = _rpc_count_rownum(rpc_peer(p), req.data(), int(req.size()), ans);
    rpc_send(p, ans, n);
}

void _rpc_count_statis_pipe(RpcPipe* p) {
    std::vector<uint8_t> req;
    take_stores(p, req);
    uint8_t ans[COUNT_ANSWER_MAX];
    const int n = _rpc_count_statis_info(rpc_peer(p), req.data(), int(req.size()), ans);
    rpc_send(p, ans, n);
}

}  // namespace

void install_count_pipe() {
    rpc_set_service(SVC_COUNT_ROWNUM, _rpc_count_rownum_pipe);
    rpc_set_service(SVC_COUNT_STATIS, _rpc_count_statis_pipe);
    static TableCountOps ops;
    ops = *table_count_ops;
    ops.begin = begin;
    ops.send = send;
    ops.flush = flush;
    ops.read = read;
    ops.stop = stop;
    ops.abort = abort_pipe;
    table_count_ops = &ops;
}
