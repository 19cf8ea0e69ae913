// bld_idx_msgs.h: the requests of a parallel index build (message type 64, MsgBldIdx: build
// one partition) and their answers (type 65, MsgIdxFin), sent between the coordinating
// node and the nodes that build. Layouts: cluster/format_messages.md ("Index build
// requests"). Design: cluster/README.md ("Index builds across nodes").
#pragma once
#include <stdint.h>

struct BldIdxReq;
struct MsgBuff;

constexpr int MSG_BLD_IDX = 64;
constexpr int MSG_IDX_FIN = 65;
constexpr int BLD_IDX_LEN = 96;
constexpr int IDX_FIN_LEN = 48;

// Posts one MsgBldIdx to r.node, with the calling thread's transaction (which lists the
// node as a participant) and character set. 3/1125 when the node is not alive.
void send_bld_idx_req(const BldIdxReq& r);
// Type 64, in a task worker: builds the partition inside a proxy of the sender's
// transaction and answers MsgIdxFin with the error's level and number (0, 0 on success).
// A message shorter than its layout is dropped with a trace line; one that asks for a
// partition of a global index (prepared rows) is answered 3/245.
void on_msg_bld_idx(MsgBuff* b);
// Type 65: frees the answering slot of the build it names; an answer that names no
// running build, a slot out of range or one sent to another node is dropped with a trace
// line.
void on_msg_idx_fin(MsgBuff* b);

// Registers the two handlers and installs exec's bld_idx_ops (request, codes 49 and 50).
// From init_upd_comm.
void install_bld_idx_msgs();
