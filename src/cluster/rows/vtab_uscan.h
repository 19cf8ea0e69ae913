// vtab_uscan.h: service 36, the remote virtual-table scan: a node asks another (or
// itself) for the rows of a virtual system table or a log file table, each row the
// packed values of the request's targets, filtered there. Design: cluster/rows/DESIGN-rows.md
// ("Remote virtual-table scan").
#pragma once
#include <stdint.h>

struct Eval;
struct RpcPipe;
struct VtabUscanPipe;

constexpr int SVC_VTAB_USCAN = 36;

// Opens service 36 on node: the calling thread's character set, table id, table kind
// (0 virtual, 1 heap file, 2 text file), the n targets and the filter (expression wire
// format; ws is the caller's execution area, where expressions that travel as constants
// are computed). The reply is read with rpc_pipe_read: u16 length and packed row per
// row, u16 0 at the end; an error of the serving node is raised by the read that reaches
// it. A node of a cluster, this one too, is asked over a real pipe (ERR_NODE_FAILED when it is not
// alive); a single node serves the request at once, its reply (or the error that stopped
// it) waiting in the pipe, so that a node without a transport reads its own rows the same
// way. A negative count is refused (ERR_RPC_PARAM_BAD).
VtabUscanPipe* rpc_vtab_uscan(char* ws, uint16_t node, int32_t table_id, int32_t table_kind, int16_t n, Eval** targets,
                              Eval* filter);
// Exactly n bytes of the reply; raises the serving node's error where it stands, and
// ERR_ABORT when the reply ends early.
void rpc_pipe_read(VtabUscanPipe* pipe, void* out, int n);
void rpc_pipe_stop(VtabUscanPipe* pipe);   // the reply was read to its end
void rpc_pipe_abort(VtabUscanPipe* pipe);  // given up before the end
// Points the executor's remote virtual-table scan at these senders (the boot).
void init_vtab_uscan();
// Registers service 36 and points the executor's scan at the senders (init_upd_comm).
void install_vtab_uscan();
