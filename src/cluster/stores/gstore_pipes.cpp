// gstore_pipes.cpp: the global-store tables over pipes. The asking node of service 5 sends
// the group index, reads the chunk count and the records up to the zero record, then
// acknowledges with u16 99; the serving node holds the group until that acknowledgement
// has come, so no master operation changes the table between the copy and its use.
#include "cluster/stores/gstore_pipes.h"

#include "cluster/calls/call_worker.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_codec.h"
#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_pipe.h"

namespace {

constexpr uint16_t SYNC_ACK = 99;

void pipe_write(void* ctx, const void* data, int n) { rpc_send(static_cast<RpcPipe*>(ctx), data, n); }
void pipe_finish(void* ctx) {
    auto* p = static_cast<RpcPipe*>(ctx);
    rpc_flush(p);
    if (rpc_read_u16(p) != SYNC_ACK) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}
void pipe_flush(void* ctx) { rpc_flush(static_cast<RpcPipe*>(ctx)); }

void _rpc_sync_gstores(RpcPipe* p) {
    bind_worker_trans();  // the group lock is taken in the worker's own transaction
    const uint32_t i = rpc_read_u32(p);
    gstore_serve_sync(i, GstoOut{pipe_write, pipe_finish, p});
}

void _rpc_get_gstores(RpcPipe* p) { gstore_serve_held(GstoOut{pipe_write, pipe_flush, p}); }

void _rpc_load_gstores(RpcPipe* p) {
    const uint32_t n = rpc_read_u32(p);
    gstore_serve_chain(n, GstoOut{pipe_write, pipe_flush, p});
}

// A pipe to node for service svc, or null when none can be opened (the asking side then
// skips the node's records).
RpcPipe* begin_or_skip(int node, int svc) {
    try {
        return rpc_begin(node, svc);
    } catch (const OMEx1&) {
        if (_curr_thd && _curr_thd->err_level > 1) clear_error_slot();
        return nullptr;
    }
}

GStore read_rec(RpcPipe* p) {
    uint8_t b[GSTO_REC_SIZE];
    rpc_read(p, b, GSTO_REC_SIZE);
    GStore rec{};
    gstore_decode(b, rec);
    return rec;
}

bool pull(int node, uint32_t group_index, const GstoTableSink& sink) {
    RpcPipe* p = begin_or_skip(node, SVC_SYNC_GSTORES);
    if (!p) return false;
    try {
        rpc_send_u32(p, group_index);
        rpc_flush(p);
        const uint32_t chunks = rpc_read_u32(p);
        if (chunks > 0x7FFFFFFFu) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        sink.chunks(sink.ctx, int(chunks));
        for (;;) {
            GStore rec = read_rec(p);
            if (rec.GSTO_NO == 0) break;
            // a record of another group would land in a table this node does not keep
            if (gsto_group(rec.GSTO_NO, gstore_group_num()) != int(group_index) + 1)
                om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            sink.record(sink.ctx, rec);
        }
        rpc_send_u16(p, SYNC_ACK);
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
    return true;
}

// Service 6: the asking side sends nothing and reads records up to the zero record.
bool held(int node, bool (*visit)(const GStore& g, void* arg), void* arg) {
    RpcPipe* p = begin_or_skip(node, SVC_GET_GSTORES);
    if (!p) return false;
    try {
        rpc_flush(p);
        for (bool more = true;;) {
            GStore rec = read_rec(p);
            if (rec.GSTO_NO == 0) break;
            if (more) more = visit(rec, arg);
        }
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
    return true;
}

}  // namespace

void install_gstore_pipes() {
    rpc_set_service(SVC_SYNC_GSTORES, _rpc_sync_gstores);
    rpc_set_service(SVC_GET_GSTORES, _rpc_get_gstores);
    rpc_set_service(SVC_LOAD_GSTORES, _rpc_load_gstores);
    static GstoTableOps ops;
    ops = *gsto_table_ops;
    ops.pull = pull;
    ops.held = held;
    gsto_table_ops = &ops;
}
