// trans_hdr.h: what a request made for a transaction carries to another node (the
// 28-byte transaction header), and the participants such a request leaves behind in the
// caller's transaction (one stub per node, with the replica-sync acknowledgements its
// end waits for). The senders of remote row, index, store and ejector work write the
// header; their handlers read it and join the transaction it names (`touch_proxy_trans`).
// Layout: txn/trans/DESIGN-proxies.md "Transaction header".
#pragma once
#include <stdint.h>

struct TransCtl;

constexpr int TRANS_HDR_LEN = 28;

struct TransHdr {
    uint64_t trans_id;   // the transaction the receiver joins (see the two forms)
    uint64_t outer_id;   // its outer transaction when it is autonomous, else 0
    uint16_t node;       // the node that transaction lives on
    int16_t sp_level;    // low 16 bits of the savepoint level (sign-extended on read)
    uint32_t cmd_id;     // the current command's number
    int16_t iso_level;   // 0 read only .. 3 serializable
    uint8_t defer_begin;    // the transaction lock and begin record are still deferred
    uint8_t read_only_cmd;  // the current command was begun read-only
};

// The one-node call form: the transaction's own id, its outer transaction's own id and
// this node. A proxy written this way names itself, so the receiver builds a proxy of
// the proxy that the root never ends: work a proxy sends on uses the root form.
TransHdr trans_hdr_call_form(const TransCtl* ctl);
// The root form of replica-sync payloads and pipes: the root id and its home node. The
// outer id is the outer transaction's root id when outer_root, else its own id.
TransHdr trans_hdr_root_form(const TransCtl* ctl, bool outer_root);
// Little-endian, 28 bytes at p.
void trans_hdr_put(uint8_t* p, const TransHdr& h);
TransHdr trans_hdr_get(const uint8_t* p);

// Makes the calling thread work inside the transaction a header names: the local
// transaction when root_nid is this node (nothing when it is not active), else this
// node's proxy of it, found or made, with its command, savepoint and isolation taken from
// the header. Raises what beginning the transaction or its command raises (849 for a
// writing command under READ ONLY).
void touch_proxy_trans(uint16_t root_nid, uint64_t root_trans_id, uint64_t outer_trans_id, int sp_level,
                       uint32_t cmd_id, int iso_level, bool defer_begin, bool read_only_cmd);
inline void trans_hdr_touch(const TransHdr& h) {
    touch_proxy_trans(h.node, h.trans_id, h.outer_id, h.sp_level, h.cmd_id, h.iso_level, h.defer_begin != 0,
                      h.read_only_cmd != 0);
}

// --- participants (TransCtl::proxy_stubs, guarded by the transaction's op lock)
// ANSWERED: counted for a node that did not answer (a death, a failed send, a cut);
// ACKED: the node answered itself.
constexpr uint16_t TRANS_STUB_LISTED = 0, TRANS_STUB_SENT = 1, TRANS_STUB_ANSWERED = 2, TRANS_STUB_ACKED = 3;
// Records node as a participant of ctl (unless it is this node or already listed) and
// adds n to the acknowledgements ctl's end waits for, in every case.
void create_rtrans_stub(TransCtl* ctl, uint16_t node, int n);
// Lists node as create_rtrans_stub(ctl, node, acks) does while ctl is active and no end
// has taken its participant list (trans_end_begins, trans_proxy.h); false, with nothing
// listed or counted, otherwise: such a node would not hear of the end, so what it does
// for ctl would outlive it.
bool try_create_rtrans_stub(TransCtl* ctl, uint16_t node, int acks = 0);
// A reply's copy-node mask: every set bit i names node i + 1, which received a copy of
// the change; each is listed as create_rtrans_stub(ctl, i + 1, 1) would, under one hold
// of the op lock.
void trans_add_copy_nodes(TransCtl* ctl, uint64_t mask);
// True when node is in ctl's participant list.
bool trans_has_participant(TransCtl* ctl, uint16_t node);
// One replica-sync acknowledgement of node for the local transaction trans_id: node
// becomes a participant (unless it is this node or listed), the received count rises, and
// the thread waiting in wait_sync_finish is woken once every expected one is in. An id no
// longer active is ignored.
void on_dsync_resp(uint16_t node, uint64_t trans_id);
// Gives ctl's participant stubs back to the pool (the end of a root transaction).
void trans_release_proxy_stubs(TransCtl* ctl);
