// eval_wire_pipe.cpp: the message and pipe streams under the expression codec. The
// message form's value cells are the message codec's own (msg_put_var / msg_get_var);
// every read is bounded by the message or waits on the pipe.
#include "cluster/calls/eval_wire_pipe.h"

#include "cluster/calls/msg_wire_int.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_codec.h"

namespace {

struct PipeOut final : EvalWireOut {
    RpcPipe* p;
    explicit PipeOut(RpcPipe* pipe) : p(pipe) {}
    void put(const void* data, int n) override { rpc_send(p, data, n); }
};

struct PipeIn final : EvalWireIn {
    RpcPipe* p;
    explicit PipeIn(RpcPipe* pipe) : p(pipe) {}
    void get(void* out, int n) override { rpc_read(p, out, n); }
};

}  // namespace

void msg_put_eval(char* workspace, MsgBuff*& m, Eval* expression, RObjTab* tab) {
    FieldTab t{tab};
    MsgWireOut out{m, t.get()};
    eval_wire_put(workspace, out, expression, EVAL_WIRE_MSG, false);
}

Eval* msg_get_eval(MsgBuff* m, RObjTab* tab) {
    FieldTab t{tab};
    MsgWireIn in{m, t.get()};
    Eval* e = eval_wire_get(in, EVAL_WIRE_MSG);
    t.check_read();
    return e;
}

void rpc_send_eval(char* workspace, RpcPipe* pipe, Eval* expression, bool resolve_outer) {
    PipeOut out{pipe};
    eval_wire_put(workspace, out, expression, EVAL_WIRE_PIPE, resolve_outer);
}

Eval* rpc_read_eval(RpcPipe* pipe) {
    PipeIn in{pipe};
    return eval_wire_get(in, EVAL_WIRE_PIPE);
}
