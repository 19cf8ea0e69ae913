// vtab_uscan.cpp: service 36, the remote virtual-table scan. A node of a cluster is asked
// over an RPC pipe (this node too): the request's expressions travel in the expression
// wire format and the rows come back as the serving node writes them. A single node
// serves its own requests at once into an in-process reply (a server without a transport
// reads its own rows through the same reader), keeping the error that stopped it for the
// reader.
#include "cluster/rows/vtab_uscan.h"

#include <string.h>

#include <string>
#include <vector>

#include "cluster/calls/call_worker.h"
#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/rpc_pipe.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/leaf/leaf_scans.h"

struct VtabUscanPipe {
    RpcPipe* remote = nullptr;  // the pipe to the serving node; null when served here
    // Served here: the reply, and the error that stopped it after the bytes written.
    std::string reply;
    size_t read_pos = 0;
    bool failed = false;
    int err_level = 0, err_no = 0;
    std::string err_text;
};

namespace {

// The handler's thread state that the service changes, put back when it returns.
struct ServeAs {
    Thd* t;
    int db;
    ServeAs() : t(_curr_thd), db(t->db_id) {
        // The expressions come from a trusted peer and run in the system database.
        t->db_id = 1;
    }
    ~ServeAs() { t->db_id = db; }
};

void serve_here(VtabUscanPipe* p, int32_t table_id, int32_t table_kind, int16_t n, Eval** targets, Eval* filter) {
    try {
        ServeAs as;
        vtab_uscan_serve(table_id, table_kind, n, targets, filter,
                         VtabSink{[](void* ctx, const void* data, int len) {
                                      static_cast<VtabUscanPipe*>(ctx)->reply.append(static_cast<const char*>(data),
                                                                                     size_t(len));
                                  },
                                  p});
    } catch (OMEx& e) {
        // The pipe's boundary: the error travels to the reader as (level, number, text).
        Thd* t = _curr_thd;
        p->failed = true;
        p->err_level = e.level;
        p->err_no = e.number;
        p->err_text = t ? t->err_text : "";
    }
}

}  // namespace

VtabUscanPipe* rpc_vtab_uscan(char* ws, uint16_t node, int32_t table_id, int32_t table_kind, int16_t n, Eval** targets,
                              Eval* filter) {
    if (n < 0 || (n > 0 && !targets)) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    auto* p = new VtabUscanPipe;
    // a single node (no transport) serves itself in place
    if (node == my_node_id && max_node_num <= 1) {
        serve_here(p, table_id, table_kind, n, targets, filter);
        return p;
    }
    try {
        p->remote = rpc_begin(node, SVC_VTAB_USCAN);
    } catch (OMEx&) {
        delete p;
        throw;
    }
    try {
        rpc_send_u32(p->remote, uint32_t(call_charset_id()));
        rpc_send_u32(p->remote, uint32_t(table_id));
        rpc_send_u32(p->remote, uint32_t(table_kind));
        rpc_send_u16(p->remote, uint16_t(n));
        for (int i = 0; i < n; i++) rpc_send_eval(ws, p->remote, targets[i], false);
        rpc_send_eval(ws, p->remote, filter, false);
        rpc_flush(p->remote);
    } catch (OMEx&) {
        rpc_pipe_abort(p);
        throw;
    }
    return p;
}

// The handler on the serving node: the request's character set becomes the thread's, the
// scan runs in the system database as the internal user. A negative target count is
// refused (ERR_RPC_PARAM_BAD).
static void _rpc_vtab_uscan(RpcPipe* pipe) {
    // a file table is read in a transaction: the worker's own (the frame binds it back)
    bind_worker_trans();
    CallCharsetScope cs(rpc_read_u32(pipe));
    int32_t table_id = int32_t(rpc_read_u32(pipe));
    int32_t table_kind = int32_t(rpc_read_u32(pipe));
    int16_t n = int16_t(rpc_read_u16(pipe));
    if (n < 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    std::vector<Eval*> targets;
    for (int i = 0; i < n; i++) targets.push_back(rpc_read_eval(pipe));
    Eval* filter = rpc_read_eval(pipe);
    ServeAs as;
    vtab_uscan_serve(table_id, table_kind, n, targets.empty() ? nullptr : targets.data(), filter,
                     VtabSink{[](void* ctx, const void* data, int len) { rpc_send(static_cast<RpcPipe*>(ctx), data, len); },
                              pipe, [](void* ctx) { return rpc_has_credit(static_cast<RpcPipe*>(ctx)); }});
}

void rpc_pipe_read(VtabUscanPipe* p, void* out, int n) {
    if (n < 0) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    if (p->remote) return rpc_read(p->remote, out, n);
    if (p->reply.size() - p->read_pos >= size_t(n)) {
        memcpy(out, p->reply.data() + p->read_pos, size_t(n));
        p->read_pos += size_t(n);
        return;
    }
    if (p->failed) {
        Thd* t = _curr_thd;
        if (t) {
            strncpy(t->err_text, p->err_text.c_str(), sizeof t->err_text - 1);
            t->err_text[sizeof t->err_text - 1] = 0;
            t->err_level = p->err_level;
            t->err_no = p->err_no;
        }
        throw_ex(p->err_level, p->err_no);
    }
    om_raise(ERR_LVL_ERROR, ERR_ABORT);
}

void rpc_pipe_stop(VtabUscanPipe* p) {
    RpcPipe* r = p->remote;
    delete p;
    // the serving node's closing status; an error it ended with is raised here
    if (r) rpc_stop(r);
}

void rpc_pipe_abort(VtabUscanPipe* p) {
    if (p->remote) rpc_abort(p->remote);
    delete p;
}

namespace {
const VtabPipeOps cluster_vtab_pipe_ops = {
    [](char* ws, uint16_t node, int32_t id, int32_t kind, int16_t n, Eval** targets, Eval* filter) -> VtabPipe* {
        return reinterpret_cast<VtabPipe*>(rpc_vtab_uscan(ws, node, id, kind, n, targets, filter));
    },
    [](VtabPipe* p, void* out, int n) { rpc_pipe_read(reinterpret_cast<VtabUscanPipe*>(p), out, n); },
    [](VtabPipe* p) { rpc_pipe_stop(reinterpret_cast<VtabUscanPipe*>(p)); },
    [](VtabPipe* p) { rpc_pipe_abort(reinterpret_cast<VtabUscanPipe*>(p)); },
};
}  // namespace

void init_vtab_uscan() { vtab_pipe_ops = &cluster_vtab_pipe_ops; }

void install_vtab_uscan() {
    rpc_set_service(SVC_VTAB_USCAN, _rpc_vtab_uscan);
    init_vtab_uscan();
}
