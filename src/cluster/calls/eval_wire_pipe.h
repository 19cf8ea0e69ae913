// eval_wire_pipe.h: executable expressions on call messages and pipes: the cluster's
// byte streams under the expression codec of exec/wire/eval_wire.h. Layouts:
// exec/wire/format_eval_wire.md.
#pragma once
#include "exec/wire/eval_wire.h"

struct MsgBuff;
struct RObjTab;
struct RpcPipe;

// The message form. m is the message's newest fragment (it moves on as fragments are
// chained). tab is the request's object table (thd_obj_tab() as the callers reset it):
// an output column of a plan node it numbers is written as a reference to it, and a
// sub-link is numbered in it. Without one the expression gets a table of its own. Raises
// as eval_wire_put (ERR_RPC_PARAM_BAD also when the table is full); the message is then not to be
// sent.
void msg_put_eval(char* workspace, MsgBuff*& m, Eval* expression, RObjTab* tab = nullptr);
// Reads one expression at the payload cursor (null for tag 0). tab resolves plan-node
// and sub-link object numbers, now or when the object is entered; without one the
// expression gets a table of its own, and a reference none of its objects answers is
// refused (ERR_RPC_PARAM_BAD).
Eval* msg_get_eval(MsgBuff* m, RObjTab* tab = nullptr);

// The pipe form, written with rpc_send and read with rpc_read (waiting for its bytes).
// resolve_outer: column references that would become ejector input columns are computed
// on the sender instead.
void rpc_send_eval(char* workspace, RpcPipe* pipe, Eval* expression, bool resolve_outer);
Eval* rpc_read_eval(RpcPipe* pipe);
