// eval_wire_pipe.h: executable expressions on call messages and pipes: the cluster's
// byte streams under the expression codec of exec/eval_wire.h. Layouts:
// exec/format_eval_wire.md.
#pragma once
#include "exec/eval_wire.h"

struct MsgBuff;
struct RObjTab;
struct RpcPipe;

// The message form. m is the message's newest fragment (it moves on as fragments are
// chained). Raises as eval_wire_put; the message is then not to be sent.
void msg_put_eval(char* workspace, MsgBuff*& m, Eval* expression);
// Reads one expression at the payload cursor (null for tag 0). tab resolves plan-node
// and sub-link object numbers; without one a reference to them is refused (3/1138).
Eval* msg_get_eval(MsgBuff* m, RObjTab* tab = nullptr);

// The pipe form, written with rpc_send and read with rpc_read (waiting for its bytes).
// resolve_outer: column references that would become ejector input columns are computed
// on the sender instead.
void rpc_send_eval(char* workspace, RpcPipe* pipe, Eval* expression, bool resolve_outer);
Eval* rpc_read_eval(RpcPipe* pipe);
