// rrow_frame.h: the frame of transactional remote-row operations: the caller's
// transaction carried in the 28-byte header (txn/trans/trans_hdr.h) of a one-node call or a
// pipe, the holding node joining it, and the reply's node lists (the replica nodes the
// handler's change was shipped to), which the caller records as participants of its
// transaction with one expected acknowledgement each. Design: cluster/rows/DESIGN-rows.md
// ("Remote-row frame"); layout: format_messages.md.
#pragma once
#include <stdint.h>

struct MsgBuff;
struct RpcPipe;
struct TransCtl;
struct TransHdr;

// A key a holder reads from a request (the let lookups, the update scans, the scan
// ejectors' creation) has at most this many columns; more is a malformed request.
constexpr int LET_LOOKUP_KEY_COLS = 32;

// ---- the header on a one-node call
// A request to node for the thread's current transaction: a live node is recorded as a
// participant first (it stays one when the call fails; node 0 or a dead node, which the
// call refuses unsent, is not), then the header is written in the one-node call form.
// A proxy of another node's transaction has the root's home node list node instead
// (ERR_NODE_FAILED, nothing made, when the root's end has told its participants already; its
// other errors raised) and writes the root form, so node works in its proxy of the root.
// Write the operation's fields after it (msg_codec.h, the request is its own last
// fragment) and send it with rfc_call.
MsgBuff* rrow_call_begin(int node);
void rrow_put_trans_hdr(MsgBuff*& m, const TransHdr& h);
TransHdr rrow_get_trans_hdr(MsgBuff* m);

// ---- the reply's node lists: i32 mirror count (0 to 2); when not 0 a u16 4 and two u16
// node ids; the u64 copy-node mask (bit i: node i + 1). The pipe form has no u16 4.
struct RrowNodeLists {
    int32_t count;
    uint16_t nodes[2];
    uint64_t mask;
};
// Reads them from a reply; a count outside 0 to 2, a length other than 4 or a node id
// outside the node table is a malformed reply (ERR_RPC_PARAM_BAD).
RrowNodeLists rrow_get_node_lists(MsgBuff* reply);
// Records them in ctl: each listed mirror and every node of the mask becomes a
// participant (not this node, never twice) and adds one expected acknowledgement. For a
// proxy ctl the copies acknowledge to its root: the root's home node lists and counts
// each node instead (one call each; ERR_NODE_FAILED when the root's end has begun).
void rrow_record_node_lists(TransCtl* ctl, const RrowNodeLists& l);
// Both, for the thread's current transaction (read again after the wait).
void rrow_read_node_lists(MsgBuff* reply);

// ---- the handler side
// Clears the thread's sync-target record, reads the header of req and joins the
// transaction it names (this node's own transaction found by id, or a proxy).
TransHdr rrow_serve_begin(MsgBuff* req);
// The local store a request names: ERR_STORE_SWITCHING at level 7 when this node has none of that number (not
// made here, dropped, or switched to another node).
struct Store;
Store* rrow_get_store(uint32_t sto);
// The node lists of the thread's sync-target record, into the reply.
void rrow_put_node_lists(MsgBuff*& reply);
// The thread leaves the caller's transaction and works in its own again.
void rrow_serve_end();

// ---- the changed cells of a partial record (row updates on the holding node)
// Entries, one per cell that carries the changed mark or a length, in column order: u16
// column, u8 changed mark, u8 NULL, u16 length (a NULL cell's low length bits), and the
// value's bytes unless NULL.
struct Record;
// The number of entries rec sends; ERR_RPC_PARAM_BAD, before anything is written, for a cell no
// message can carry (an object reference, an inline cell past its 8 bytes, a value of
// 65,536 bytes or more).
int rrow_cell_count(const Record* rec);
void rrow_put_cells(MsgBuff*& m, const Record* rec);
// A zeroed record of c cells filled from k entries (current memory context); values
// above 8 bytes point into m. A column at or beyond c, a flag other than 0 or 1, k above
// c or a value past the message's end: ERR_RPC_PARAM_BAD.
Record* rrow_get_cells(MsgBuff* m, int c, int k);

// ---- the pipe form
// The opening end: a bare u64 0 when the current transaction has not begun; else the
// transaction (its own id and this node when it is local, with the peer recorded as a
// participant; the root form when it is a proxy, listed with the root as
// rrow_call_begin does) and the savepoint level, command, isolation level and flags.
void rrow_pipe_put_trans(RpcPipe* p);
// The serving end: reads what rrow_pipe_put_trans wrote (false, nothing more read, for
// the bare 0), and the same joining that transaction.
bool rrow_pipe_get_trans(RpcPipe* p, TransHdr* out);
void rrow_pipe_touch_trans(RpcPipe* p);
void rrow_pipe_put_node_lists(RpcPipe* p);
RrowNodeLists rrow_pipe_get_node_lists(RpcPipe* p);
// Reads the pipe form's lists and records them for the thread's current transaction as
// rrow_record_node_lists does (a proxy has its root list and count them).
void rrow_pipe_read_node_lists(RpcPipe* p);
