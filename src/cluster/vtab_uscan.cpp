// vtab_uscan.cpp: service 36 over an in-process pipe. Until the transport exists a pipe
// can only be opened to this node: the handler runs at once and its reply (rows, end
// marker, or the error that stopped it) waits in the pipe for the reader, so callers read
// it exactly as they will read a remote one.
#include "cluster/vtab_uscan.h"

#include <string.h>

#include <string>

#include "core/cluster_facts.h"
#include "core/error.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "exec/leaf_scans.h"

struct VtabUscanPipe {
    // The request, as the sender wrote it.
    int32_t table_id;
    int32_t table_kind;
    int16_t n;
    Eval** targets;
    Eval* filter;
    CharSet* charset;
    // The reply.
    std::string reply;
    size_t read_pos = 0;
    bool failed = false;  // the handler raised after reply was written
    int err_level = 0, err_no = 0;
    std::string err_text;
};

namespace {

void append(void* ctx, const void* data, int n) {
    static_cast<VtabUscanPipe*>(ctx)->reply.append(static_cast<const char*>(data), size_t(n));
}

// The handler's thread state that the service changes, put back when it returns.
struct ServeAs {
    Thd* t;
    CharSet* cs;
    int db;
    ServeAs(CharSet* charset) : t(_curr_thd), cs(t->client_charset), db(t->db_id) {
        if (charset) t->client_charset = charset;
        // The expressions come from a trusted peer and run in the system database.
        t->db_id = 1;
    }
    ~ServeAs() {
        t->client_charset = cs;
        t->db_id = db;
    }
};

}  // namespace

VtabUscanPipe* rpc_vtab_uscan(char*, uint16_t node, int32_t table_id, int32_t table_kind, int16_t n, Eval** targets,
                        Eval* filter) {
    // interim: no transport: only this node can be asked.
    if (node != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    auto* p = new VtabUscanPipe;
    p->table_id = table_id;
    p->table_kind = table_kind;
    p->n = n;
    p->targets = targets;
    p->filter = filter;
    p->charset = _curr_thd ? _curr_thd->client_charset : nullptr;
    _rpc_vtab_uscan(p);
    return p;
}

void _rpc_vtab_uscan(VtabUscanPipe* p) {
    try {
        ServeAs as(p->charset);
        vtab_uscan_serve(p->table_id, p->table_kind, p->n, p->targets, p->filter, VtabSink{append, p});
    } catch (OMEx& e) {
        // The pipe's boundary: the error travels to the reader as (level, number, text).
        Thd* t = _curr_thd;
        p->failed = true;
        p->err_level = e.level;
        p->err_no = e.number;
        p->err_text = t ? t->err_text : "";
    }
}

void rpc_pipe_read(VtabUscanPipe* p, void* out, int n) {
    if (n < 0) om_raise(ERR_LVL_ERROR, E_578);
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

void rpc_pipe_stop(VtabUscanPipe* p) { delete p; }
void rpc_pipe_abort(VtabUscanPipe* p) { delete p; }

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
