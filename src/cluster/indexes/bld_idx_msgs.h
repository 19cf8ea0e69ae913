// bld_idx_msgs.h: the requests of a parallel index build (message type 64, MsgBldIdx: build
// one partition) and their answers (type 65, MsgIdxFin), sent between the coordinating
// node and the nodes that build. Layouts: cluster/format_messages.md ("Index build
// requests"). Design: cluster/indexes/DESIGN-indexes.md ("Index builds across nodes").
#pragma once
#include <stdint.h>

#include <vector>

struct BldIdxReq;
struct MsgBuff;

constexpr int MSG_BLD_IDX = 64;
constexpr int MSG_IDX_FIN = 65;
constexpr int BLD_IDX_LEN = 96;
constexpr int IDX_FIN_LEN = 48;

// Posts one MsgBldIdx to r.node, with the calling thread's transaction (which lists the
// node as a participant) and character set; sources past one buffer continue in chained
// fragments. ERR_NODE_FAILED when the node is not alive.
void send_bld_idx_req(const BldIdxReq& r);
// A received request (a chain arrives as its first fragment) joined into out, with every
// length checked: each continuation repeats the first fragment's 85 fixed bytes and lies
// within a buffer, and the joined length is exactly 96 (P = 0) or 85 + 12 x P. False
// when the fragments do not form one such request.
bool bld_idx_req_join(MsgBuff* head, std::vector<uint8_t>& out);

// Registers the two handlers and installs exec's bld_idx_ops (request, codes 49 and 50).
// From init_upd_comm.
void install_bld_idx_msgs();
