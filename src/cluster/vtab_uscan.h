// vtab_uscan.h: service 36, the remote virtual-table scan: a node asks another (or
// itself) for the rows of a virtual system table or a log file table, each row the
// packed values of the request's targets, filtered there. Design: cluster/README.md
// ("Remote virtual-table scan").
#pragma once
#include <stdint.h>

struct Eval;
struct VtabUscanPipe;

constexpr int SVC_VTAB_USCAN = 36;

// Opens service 36 on node: table id, table kind (0 virtual, 1 heap file, 2 text file),
// the n targets and the filter. The reply is read with rpc_pipe_read: u16 length and
// packed row per row, u16 0 at the end; an error of the serving node is raised by the
// read that reaches it. A node other than this one is refused (3/245) until the
// transport exists.
VtabUscanPipe* rpc_vtab_uscan(char* ws, uint16_t node, int32_t table_id, int32_t table_kind, int16_t n, Eval** targets,
                        Eval* filter);
// The serving side, run for a pipe opened on this node: the request's character set
// becomes the thread's, the scan runs in the system database as the internal user.
void _rpc_vtab_uscan(VtabUscanPipe* pipe);
// Exactly n bytes of the reply; raises the serving node's error where it stands, and
// 3/1 when the reply ends early.
void rpc_pipe_read(VtabUscanPipe* pipe, void* out, int n);
void rpc_pipe_stop(VtabUscanPipe* pipe);   // the reply was read to its end
void rpc_pipe_abort(VtabUscanPipe* pipe);  // given up before the end
// Points the executor's remote virtual-table scan at these senders (the boot).
void init_vtab_uscan();
