// uscan_pipe.cpp: the pipe transport of the update scans. The requester writes the
// transaction context (sequential and position scans only), the character set, the
// store and the scan's own fields; the serving node joins that transaction, reads the
// expressions in the caller's character set and lets storage run the scan, pausing it
// whenever the pipe has no send credit so that no latch waits on the requester.
#include "cluster/rows/uscan_pipe.h"

#include <vector>

#include "cluster/calls/call_worker.h"
#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/pipe_values.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/rrow_frame.h"
#include "cluster/transport/msg_codec.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/scan/uscan.h"

namespace {

// Position scans name at most this many rows per request (the requester cuts its runs
// far below it); a count above it is refused before anything is allocated.
constexpr uint32_t USCAN_MAX_POSITIONS = 1u << 20;

bool carries_trans(int service) {
    return service == SVC_USEQ_SCAN || service == SVC_UIDX_SCAN || service == SVC_UIOT_SCAN ||
           service == SVC_UIOTI_SCAN;
}
bool has_filter(int service) { return carries_trans(service); }
// The sequential and position scans carry three flag bytes and the reading statement's
// command, the index-organised ones the lock-for-update flag alone.
bool three_flags(int service) { return service == SVC_USEQ_SCAN || service == SVC_UIDX_SCAN; }

// ---- requester

UScanPipe* open_pipe(int node, const UScanReq& q) {
    RpcPipe* p = rpc_begin(node, q.service);
    try {
        if (carries_trans(q.service)) rrow_pipe_put_trans(p);
        rpc_send_u32(p, uint32_t(call_charset_id()));
        rpc_send_u32(p, q.sto_no);
        if (q.service == SVC_UIOTI_SCAN) rpc_send_u16(p, uint16_t(q.key_parts));
        if (q.service != SVC_USROW_SCAN) {
            rpc_send_u16(p, uint16_t(q.count));
            for (int i = 0; i < q.count; i++) rpc_send_eval(q.ws, p, q.outputs[i], false);
        }
        if (q.service == SVC_UIDX_SCAN) {
            rpc_send_u32(p, uint32_t(q.n_pos));
            for (int i = 0; i < q.n_pos; i++) rpc_send_u64(p, uint64_t(q.positions[i]));
        }
        if (q.service == SVC_UIOTI_SCAN) {
            pipe_put_key(p, q.low_key);
            pipe_put_key(p, q.high_key);
        }
        if (has_filter(q.service)) {
            rpc_send_eval(q.ws, p, q.filter, false);
            rpc_send_u8(p, q.for_update);
            if (three_flags(q.service)) {
                rpc_send_u8(p, q.in_place);
                rpc_send_u8(p, q.read_newest);
                rpc_send_u32(p, q.stmt_cmd);
            }
        }
        if (q.service == SVC_USYNC_SCAN || q.service == SVC_UISYNC_SCAN) {
            rpc_send_u64(p, q.low_tid);
            rpc_send_u64(p, q.high_tid);
        }
        rpc_flush(p);
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    return reinterpret_cast<UScanPipe*>(p);
}

RpcPipe* pipe_of(UScanPipe* p) { return reinterpret_cast<RpcPipe*>(p); }
void read(UScanPipe* p, void* out, int n) { rpc_read(pipe_of(p), out, n); }
void finish(UScanPipe* p) { rpc_stop(pipe_of(p)); }
void abort_pipe(UScanPipe* p) { rpc_abort(pipe_of(p)); }

// ---- serving side

void sink_write(void* ctx, const void* data, int n) { rpc_send(static_cast<RpcPipe*>(ctx), data, n); }
bool sink_credit(void* ctx) { return rpc_has_credit(static_cast<RpcPipe*>(ctx)); }

void serve(RpcPipe* p, int service) {
    UScanReq q{};
    q.service = service;
    // the scans lock in a transaction: the caller's, or the worker's own when the request
    // names none (and for the services that carry no context); the pipe frame binds the
    // worker back to its own when the service ends
    bind_worker_trans();
    if (carries_trans(service)) rrow_pipe_touch_trans(p);
    CallCharsetScope cs(rpc_read_u32(p));
    q.sto_no = rpc_read_u32(p);
    if (service == SVC_UIOTI_SCAN) {
        q.key_parts = int16_t(rpc_read_u16(p));
        if (q.key_parts < 0 || q.key_parts > LET_LOOKUP_KEY_COLS) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    }
    std::vector<Eval*> outputs;
    std::vector<LPos> positions;
    if (service != SVC_USROW_SCAN) {
        q.count = int16_t(rpc_read_u16(p));
        if (q.count < 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        for (int i = 0; i < q.count; i++) outputs.push_back(rpc_read_eval(p));
        q.outputs = outputs.empty() ? nullptr : outputs.data();
    }
    if (service == SVC_UIDX_SCAN) {
        uint32_t n = rpc_read_u32(p);
        if (n == 0 || n > USCAN_MAX_POSITIONS) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        positions.resize(n);
        for (uint32_t i = 0; i < n; i++) positions[i] = LPos(rpc_read_u64(p));
        q.positions = positions.data();
        q.n_pos = int32_t(n);
    }
    // the bounds live in fixed areas of 32 key columns on the serving side
    struct Bounds {
        Key* k[2] = {nullptr, nullptr};
        ~Bounds() {
            for (Key* x : k) pipe_free_key(x);
        }
    } bounds;
    if (service == SVC_UIOTI_SCAN) {
        bounds.k[0] = pipe_get_key(p, LET_LOOKUP_KEY_COLS);
        bounds.k[1] = pipe_get_key(p, LET_LOOKUP_KEY_COLS);
        q.low_key = bounds.k[0];
        q.high_key = bounds.k[1];
    }
    if (has_filter(service)) {
        q.filter = rpc_read_eval(p);
        q.for_update = rpc_read_u8(p);
        if (three_flags(service)) {
            q.in_place = rpc_read_u8(p);
            q.read_newest = rpc_read_u8(p);
            q.stmt_cmd = rpc_read_u32(p);
        }
    }
    if (service == SVC_USYNC_SCAN || service == SVC_UISYNC_SCAN) {
        q.low_tid = rpc_read_u64(p);
        q.high_tid = rpc_read_u64(p);
    }
    UScanSink sink{sink_write, sink_credit, p};
    uscan_serve(q, sink);
}

void _rpc_useq_scan(RpcPipe* p) { serve(p, SVC_USEQ_SCAN); }
void _rpc_uidx_scan(RpcPipe* p) { serve(p, SVC_UIDX_SCAN); }
void _rpc_uisrc_scan(RpcPipe* p) { serve(p, SVC_UISRC_SCAN); }
void _rpc_usrow_scan(RpcPipe* p) { serve(p, SVC_USROW_SCAN); }
void _rpc_usync_scan(RpcPipe* p) { serve(p, SVC_USYNC_SCAN); }
void _rpc_uisync_scan(RpcPipe* p) { serve(p, SVC_UISYNC_SCAN); }
void _rpc_uiot_scan(RpcPipe* p) { serve(p, SVC_UIOT_SCAN); }
void _rpc_uiot_iscan(RpcPipe* p) { serve(p, SVC_UIOTI_SCAN); }

}  // namespace

void install_uscan_pipe() {
    rpc_set_service(SVC_USEQ_SCAN, _rpc_useq_scan);
    rpc_set_service(SVC_UIDX_SCAN, _rpc_uidx_scan);
    rpc_set_service(SVC_UISRC_SCAN, _rpc_uisrc_scan);
    rpc_set_service(SVC_USROW_SCAN, _rpc_usrow_scan);
    rpc_set_service(SVC_USYNC_SCAN, _rpc_usync_scan);
    rpc_set_service(SVC_UISYNC_SCAN, _rpc_uisync_scan);
    rpc_set_service(SVC_UIOT_SCAN, _rpc_uiot_scan);
    rpc_set_service(SVC_UIOTI_SCAN, _rpc_uiot_iscan);
    static UScanOps ops;
    ops = *uscan_ops;
    ops.open_pipe = open_pipe;
    ops.read = read;
    ops.finish = finish;
    ops.abort = abort_pipe;
    uscan_ops = &ops;
}
