// udp_comm.cpp: the UDP transport: posting with sequences and a send window, the resend
// ring, acknowledgements with round-trip sampling, the receiving threads (validation,
// hold ring, in-order delivery) and the maintenance tick. A datagram is used only after
// its length, sender address and header fields are checked (DESIGN-transport.md "UDP transport", I5-I8).
#include "cluster/transport/udp_comm.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_int.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "core/console/xmsg.h"
#include "exec/leaf/leaf_scans.h"
#include "stmt/dispatch/sys_info.h"
#include "storage/btree/btidx.h"

// While this is set, send_datagram sends nothing and udp_on_datagram discards what arrives, but
// sequences, ring slots and timers go on as if the datagrams had been lost on the way.
std::atomic<bool> udp_cut_off{false};

static void udp_read_daem();
static void udp_maint_daem();
static void udp_comm_send_buff(UdpComm* c, int lane, MsgBuff* buff);

UdpComm* udp_comm = nullptr;

namespace {

constexpr uint64_t UDP_RCVBUF_BYTES = 8u << 20;  // receive-socket buffer asked for

bool node_alive(int node) { return node > 0 && node <= CLU_MAX_NODES && clu_nodes[node].state == NODE_STATE_ALIVE; }

// The gate a message to node goes by: the lane's own gate when reachable, else the
// lowest reachable one; -1 when none is.
int pick_gate(const UdpComm* c, int node, int lane) {
    // The is_active flags are set by udp_on_datagram when something arrives from the node. The
    // caller must have checked the node number, which indexes clu_nodes directly.
    const CluNode& n = clu_nodes[node];
    if (lane < c->gates && n.gates[lane].is_active) return lane;
    for (int g = 0; g < c->gates; g++)
        if (n.gates[g].is_active) return g;
    return -1;
}

// Last step of each transport send: it fills the fields that depend on the route, then the
// checksum, then sends. The message length must already be in the header.
void send_datagram(UdpComm* c, int gate, int node, uint8_t* m) {
    if (udp_cut_off.load(std::memory_order_relaxed)) return;
    put_u16le(m + MSG_OFF_DST, uint16_t(node));
    // The low four bits keep the lane and the high four carry the gate, so lane 2 by gate 1 is
    // 0x12. The receiver uses the gate to check the sender's address and the lane to find its
    // receive record.
    m[MSG_OFF_LANE] = uint8_t((m[MSG_OFF_LANE] & 15) | (gate << 4));
    put_u16le(m + MSG_OFF_SRC, uint16_t(c->self));
    uint32_t len = get_u32le(m + MSG_OFF_LEN);
    if (msg_have_crc) {
        // The checksum covers its own field, so that field is zeroed first. It comes after the
        // other header writes, which would otherwise invalidate it, and is made anew for each
        // resend.
        put_u16le(m + MSG_OFF_CRC, 0);
        put_u16le(m + MSG_OFF_CRC, uint16_t(crc(m, int(len))));
    }
    // A drop_out hook that returns true swallows the datagram, which then looks like a loss on the
    // network.
    if (c->drop_out && c->drop_out(m, int(len))) return;
    const CluAddr addr = clu_gate_addr(clu_nodes[node].gates[gate]);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addr.ip;
    to.sin_port = addr.port;
    // a lost datagram is the resend timer's business: the result is not needed
    (void)!sendto(c->send_fd[gate], m, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// A posted message's buffer may be acknowledged, or its node declared dead, while the
// posting thread is still inside its socket send (the peer can answer the last fragment
// before sendto returns): in_flight is 1 meanwhile, and whoever releases the slot then
// sets it to 2 and leaves the buffer to the sender, which frees it when its send ends.
// Exactly one of the two frees it; the exchange and the compare-exchange order the
// sender's reads of the fragments before the free.
constexpr uint8_t SEND_RELEASED = 2;

// True when the sender took the buffer over (it was inside its send).
bool hand_to_sender(MsgBuff* b) {
    // The exchange succeeds only from 1. With 0 no send is running, and the caller keeps the duty
    // to free the buffer.
    uint8_t sending = 1;
    return __atomic_compare_exchange_n(&b->in_flight, &sending, SEND_RELEASED, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

// Ends a send begun with in_flight 1; frees the buffer when its slot was released meanwhile.
void end_send(MsgBuff* b) {
    // Storing 0 and reading the old value are one atomic step, so a release cannot slip in between
    // and leave the buffer unfreed.
    if (__atomic_exchange_n(&b->in_flight, 0, __ATOMIC_ACQ_REL) == SEND_RELEASED) free_udp_buff(b);
}

// Releases an acknowledged message: into the receiving thread's cache when it can take it.
void release_slot(RingSlot& s) {
    // The slot is emptied before the buffer is given away. A slot that an acknowledgement map
    // already released has no buffer, and releasing it again does nothing.
    MsgBuff* b = s.buff;
    s.buff = nullptr;
    s.tick = 0;
    if (b && !hand_to_sender(b)) msg_cache_put(b);
}

// Called with the lane mutex held, which it drops while posting and takes again. Lane state read
// before the call may be stale after it. The list is detached first, so threads that queue
// meanwhile wait for the next wake.
void wake_waiters(SendLane& l) {
    WinWaiter* w = l.waiters;
    l.waiters = nullptr;
    pthread_mutex_unlock(&l.mu);
    while (w) {
        WinWaiter* next = w->next;  // the waiter's record lives on its stack: read first
        sem_post(&w->sem);
        w = next;
    }
    pthread_mutex_lock(&l.mu);
}

// Sends an acknowledgement of (node, lane) from the receive record r (under r.mu).
void send_slip(UdpComm* c, int node, int lane, RecvLane& r, int kind) {
    uint8_t m[SLIP_SIZE] = {};
    m[MSG_OFF_TYPE] = MSG_TYPE_SLIP;
    m[MSG_OFF_LANE] = uint8_t(lane);
    put_u16le(m + MSG_OFF_FRAG_NUM, 1);
    put_u32le(m + MSG_OFF_LEN, SLIP_SIZE);
    uint64_t now = c->tick.load(std::memory_order_relaxed);
    // A duplicate means the sender missed an earlier acknowledgement. This form repeats the last
    // acknowledged number in both fields, carries no timing entries and leaves the record as it
    // is.
    if (kind == SLIP_KIND_DUP) {
        put_u32le(m + SLIP_OFF_DELIVERED, r.acked);
        put_u32le(m + SLIP_OFF_PREV, r.acked);
    } else {
        put_u32le(m + SLIP_OFF_DELIVERED, r.delivered);
        put_u32le(m + SLIP_OFF_PREV, r.acked);
        int k = 0;
        // One entry per message delivered since the last acknowledgement: the send count seen and
        // the ticks it waited here. With acked 10 and delivered 13, entries 0 to 2 describe 11 to
        // 13. Messages beyond SLIP_ENTRIES are acknowledged without an entry.
        for (uint32_t s = r.acked + 1; s != r.delivered + 1; s++, k++) {
            HoldSlot& h = r.hold[s % UDP_RING];
            if (k < SLIP_ENTRIES) {
                m[SLIP_OFF_COUNTS + k] = h.send_cnt & 0x7F;
                m[SLIP_OFF_AGES + k] = uint8_t(now - h.tick);
            }
            // The slot may already hold a later message of the same ring position, whose tick and
            // count must survive.
            if (!h.msg) h.tick = 0, h.send_cnt = 0;
        }
        // The record advances even if this datagram is lost. The sender then resends, and the
        // duplicate is answered with the number stored here.
        r.acked = r.delivered;
        r.ack_tick = now;
    }
    m[SLIP_OFF_KIND] = uint8_t(kind);
    int gate = pick_gate(c, node, lane);
    if (gate >= 0) send_datagram(c, gate, node, m);
}

// Resends the message of slot s (under the lane mutex).
void resend(UdpComm* c, SendLane& l, RingSlot& s, int lane) {
    // The count goes into the header of each fragment and comes back in the acknowledgement, which
    // lets the sender tell which transmission was answered.
    MsgBuff* b = s.buff;
    if (b->send_cnt < MSG_SEND_CNT_MAX) b->send_cnt++;
    s.tick = c->tick.load(std::memory_order_relaxed);
    s.timeout = uint8_t(l.timeout);
    // Marks the send as running, as udp_comm_post does. Both callers skip a buffer whose flag is
    // already set, so two threads do not rewrite the same headers at once.
    __atomic_store_n(&b->in_flight, 1, __ATOMIC_RELEASE);
    udp_comm_send_buff(c, lane, b);
    end_send(b);  // under the lane mutex: nobody released the slot meanwhile
}

// Smoothed round trip and deviation in ticks, kept as 8 times and 4 times their value so that
// integer steps keep fractions. A first sample of 10 gives srtt8 80, mdev4 20 and a timeout of 20
// + 10 = 30. A second of 18 gives srtt8 88, mdev4 23 and a timeout of 23 + 11 = 34.
void rtt_sample(SendLane& l, uint32_t seq, uint32_t r) {
    if (r < 1) r = 1;
    if (l.srtt8 == 0) {
        l.srtt8 = 8 * r;
        l.mdev4 = 2 * r;
        l.mdev_max = l.rttvar = 2 * r > 4 ? 2 * r : 4;
        l.rtt_seq = l.last.load(std::memory_order_relaxed);
    } else {
        int64_t e = int64_t(r) - int64_t(l.srtt8 / 8);
        l.srtt8 = uint32_t(int64_t(l.srtt8) + e);
        int64_t q = l.mdev4 / 4;
        int64_t ae = e < 0 ? -e : e;
        // When the round trip shrinks, a growing deviation counts for an eighth, so a sudden
        // improvement does not lengthen the timeout.
        int64_t d = e >= 0 ? e - q : (ae - q > 0 ? (ae - q) / 8 : ae - q);
        l.mdev4 = uint32_t(int64_t(l.mdev4) + d);
        if (l.mdev4 > l.mdev_max) {
            l.mdev_max = l.mdev4;
            if (l.mdev_max > l.rttvar) l.rttvar = l.mdev_max;
        }
        // Once a message sent after the mark is acknowledged, about one round trip has passed:
        // rttvar falls a quarter of the way to the largest deviation seen in it, and a new period
        // starts. From 40 with a maximum of 20 it falls to 35. Rises take effect at once, above.
        if (seq_after(seq, l.rtt_seq)) {
            if (l.mdev_max < l.rttvar) l.rttvar -= (l.rttvar - l.mdev_max) / 4;
            l.mdev_max = 4;
            l.rtt_seq = l.last.load(std::memory_order_relaxed);
        }
    }
    uint32_t t = l.rttvar + l.srtt8 / 8;
    l.timeout = t < UDP_MAX_TIMEOUT ? t : UDP_MAX_TIMEOUT;
}

// Hands every complete message from delivered + 1 on to the dispatcher (under r.mu).
void deliver_ready(UdpComm* c, int node, int lane, RecvLane& r) {
    // One arrival can release several messages: with 7 delivered and 9 and 10 held complete, the
    // arrival of 8 hands over 8, 9 and 10 in order. The loop stops at the first gap or incomplete
    // message.
    for (;;) {
        uint32_t s = r.delivered + 1;
        if (s == 0) s = 1;  // sequence 0 is never given out
        HoldSlot& h = r.hold[s % UDP_RING];
        if (!h.msg || h.total == 0 || h.held != h.total || msg_seq(h.msg) != s) return;
        MsgBuff* m = h.msg;
        // The slot gives up the message before the dispatcher, which owns it from then on, gets
        // it. Tick and send count stay behind for the next acknowledgement.
        h.msg = nullptr;
        h.total = h.held = 0;
        r.delivered = s;
        r.deliver_tick = c->tick.load(std::memory_order_relaxed);
        c->received.fetch_add(1, std::memory_order_relaxed);
        // The handler runs with the lane's receive mutex held, which keeps the order but stalls
        // the lane for as long as it takes.
        c->deliver(m);
        // A steady stream is acknowledged every UDP_ACK_EVERY messages; udp_maint_tick
        // acknowledges the remainder when traffic pauses.
        if (s % UDP_ACK_EVERY == 0) send_slip(c, node, lane, r, SLIP_KIND_REGULAR);
    }
}

enum class Hold { KEPT, DUP, BAD };

// Places one sequenced datagram of (node, lane) into the hold ring (under r.mu).
Hold hold_datagram(UdpComm* c, RecvLane& r, MsgBuff* b) {
    uint32_t seq = msg_seq(b);
    HoldSlot& h = r.hold[seq % UDP_RING];
    if (h.msg && msg_seq(h.msg) != seq) return Hold::BAD;  // cannot happen within the window
    int idx = msg_frag_idx(b), num = msg_frag_num(b);
    b->next_frag = nullptr;
    if (idx == 0) {
        // The chain is sorted by fragment index, so the first fragment, if held, is at its head.
        if (h.msg && msg_frag_idx(h.msg) == 0) return Hold::DUP;  // the first fragment again
        if (h.held >= num) return Hold::BAD;  // more continuations held than announced
        for (MsgBuff* f = h.msg; f; f = f->next_frag)
            if (msg_frag_idx(f) >= num) return Hold::BAD;
        b->next_frag = h.msg;
        h.msg = b;
        h.total = uint16_t(num);
        h.held++;
    } else {
        // The fragment count arrives with fragment 0. Until then total is 0, and UDP_MAX_FRAGS
        // bounds what may pile up.
        if (h.total ? idx >= h.total : h.held >= UDP_MAX_FRAGS) return Hold::BAD;
        MsgBuff** at = &h.msg;
        while (*at && msg_frag_idx(*at) < idx) at = &(*at)->next_frag;
        if (*at && msg_frag_idx(*at) == idx) return Hold::DUP;
        b->next_frag = *at;
        *at = b;
        h.held++;
    }
    if (h.held == h.total) {
        // The chain is handed on as one message. Completeness is judged by held and total, not by
        // this header field.
        put_u16le(msg_bytes(h.msg) + MSG_OFF_FRAG_NUM, 1);  // complete
        h.tick = c->tick.load(std::memory_order_relaxed);
        h.send_cnt = msg_bytes(h.msg)[MSG_OFF_SEND_CNT];
        if (seq_after(seq, r.highest)) r.highest = seq;
    }
    return Hold::KEPT;
}

void on_sequenced(UdpComm* c, int node, int lane, MsgBuff* b) {
    RecvLane& r = c->rl(node, lane);
    MutexGuard g(&r.mu);
    uint32_t seq = msg_seq(b);
    // Already delivered, so the sender is told again; otherwise it would go on resending.
    if (!seq_after(seq, r.delivered)) {
        c->discards++;
        send_slip(c, node, lane, r, SLIP_KIND_DUP);
        free_udp_buff(b);
        return;
    }
    uint32_t d = seq - r.delivered;
    // No sender window exceeds UDP_MAX_WIN, so a larger distance is not a message in flight.
    // Accepting it could also make two sequences share a ring slot.
    if (d > UDP_MAX_WIN) {
        printf("MsgSnErr(%d %d %d %d %d)\r\n", node, msg_type(b), int(r.delivered), int(r.highest), int(seq));
        free_udp_buff(b);
        return;
    }
    switch (hold_datagram(c, r, b)) {
    case Hold::KEPT: deliver_ready(c, node, lane, r); return;
    case Hold::DUP:
        c->discards++;
        free_udp_buff(b);
        return;
    case Hold::BAD: {
        // fragments that contradict each other spoil the message; the sender's resend
        // brings a sound copy
        HoldSlot& h = r.hold[seq % UDP_RING];
        // What is held is dropped only if it belongs to this sequence; another message in the slot
        // stays.
        if (h.msg && msg_seq(h.msg) == seq) {
            free_udp_buff(h.msg);
            h.msg = nullptr;
            h.total = h.held = 0;
        }
        c->dropped_bad++;
        free_udp_buff(b);
        return;
    }
    }
}

// Checks a received datagram of n bytes from `from`; the claimed source node when it
// may be used, else 0.
int check_datagram(UdpComm* c, MsgBuff* b, int n, int flags, const sockaddr_in& from) {
    // Checked from the outside in: the size comes first because the header reads below need a
    // whole header, then the header's own length must equal the bytes received.
    if ((flags & MSG_TRUNC) || n < MSG_MIN_SIZE || n > msg_lbuff_room()) return 0;
    const uint8_t* m = msg_bytes(b);
    if (msg_len(b) != uint32_t(n)) return 0;
    int src = msg_src(b);
    // The source number is range-checked before it indexes clu_nodes, and this node's own number
    // is refused because posts to itself do not use the network.
    if (src < 1 || src > c->nodes || src == c->self || clu_nodes[src].node_id != src) return 0;
    if (msg_dst(b) != c->self) return 0;
    int gate = m[MSG_OFF_LANE] >> 4, lane = m[MSG_OFF_LANE] & 15;
    if (gate >= c->gates || lane >= c->gates) return 0;
    // only the send socket of the gate the sender names may speak for that node
    const CluGate& g = clu_nodes[src].gates[gate];
    if (from.sin_addr.s_addr != uint32_t(g.ip) || ntohs(from.sin_port) != ntohs(g.port) + UDP_SEND_PORT_OFF)
        return 0;
    int type = m[MSG_OFF_TYPE];
    if (type >= MSG_TYPE_FIRST_SEQUENCED) {
        if (n < MSG_MIN_SIZE || msg_seq(b) == 0) return 0;
        int idx = msg_frag_idx(b), num = msg_frag_num(b);
        // Matches what udp_comm_send_buff writes: fragment 0 carries the count and the others
        // carry 0.
        if (idx == 0 ? num < 1 : num != 0) return 0;
    }
    return src;
}

}  // namespace

// Takes ownership of b on every path: it is freed here, handed to the dispatcher or placed in the
// hold ring. Separate from the socket loop, so it can be driven with a ready-made datagram.
void udp_on_datagram(UdpComm* c, int gate, MsgBuff* b, int n, int flags, const sockaddr_in& from, bool mark) {
    if (udp_cut_off.load(std::memory_order_relaxed)) {
        free_udp_buff(b);
        return;
    }
    int src = check_datagram(c, b, n, flags, from);
    if (!src) {
        c->dropped_bad++;
        free_udp_buff(b);
        return;
    }
    const uint8_t* m = msg_bytes(b);
    int type = m[MSG_OFF_TYPE];
    if (src >= 0 && src < int(sizeof c->heard_ms / sizeof c->heard_ms[0]))
        c->heard_ms[src].store(mono_ms(), std::memory_order_relaxed);
    // The reader sets mark on one batch in eight, which limits how often these shared fields are
    // written. Types up to 5 prove the gate reachable but do not reset the node's missed beats.
    if (mark) {
        if (type > 5) clu_nodes[src].missed_beats = 0;
        clu_nodes[src].gates[gate].missed = 0;
        clu_nodes[src].gates[gate].is_active = 1;
    }
    if (type < MSG_TYPE_FIRST_SEQUENCED) {
        if (type == MSG_TYPE_SLIP) {
            udp_comm_on_slip(c, b);
            free_udp_buff(b);
        } else {
            c->received.fetch_add(1, std::memory_order_relaxed);
            c->deliver(b);
        }
        return;
    }
    // Dropped without an acknowledgement, and before any receive record of the lane changes. Types
    // up to 19 still pass while the node is not alive.
    if (clu_nodes[src].state != NODE_STATE_ALIVE && type > 19) {
        free_udp_buff(b);
        return;
    }
    on_sequenced(c, src, m[MSG_OFF_LANE] & 15, b);
}

// Builds the transport without opening sockets; udp_comm_open does that. The lanes form a table of
// (nodes + 1) by gates, so node numbers index it directly.
UdpComm* udp_comm_create(int self) {
    auto* c = new UdpComm();
    c->self = self;
    c->gates = msg_gate_num > 0 && msg_gate_num <= CLU_MAX_GATES ? msg_gate_num : 1;
    c->nodes = max_node_num > 0 && max_node_num <= CLU_MAX_NODES ? max_node_num : 1;
    if (clu_node_num > c->nodes && clu_node_num <= CLU_MAX_NODES) c->nodes = clu_node_num;
    size_t n = size_t(c->nodes + 1) * size_t(c->gates);
    // calloc: the rings of lanes never used stay untouched pages
    c->send = static_cast<SendLane*>(calloc(n, sizeof(SendLane)));
    c->recv = static_cast<RecvLane*>(calloc(n, sizeof(RecvLane)));
    if (!c->send || !c->recv) raise_mem_err(ERR_MEM_ALLOC);
    // A larger window would let senders run past the distance on_sequenced accepts, and those
    // messages would be dropped.
    if (max_send_win > UDP_MAX_WIN) max_send_win = UDP_MAX_WIN;
    for (size_t i = 0; i < n; i++) {
        // The memory came from calloc and no constructor ran, so the atomics and mutexes are set
        // up by hand; zero is the right start for the rest.
        new (&c->send[i].last) std::atomic<uint32_t>(0);
        new (&c->send[i].acked) std::atomic<uint32_t>(0);
        pthread_mutex_init(&c->send[i].mu, nullptr);
        c->send[i].window = uint32_t(max_send_win > 0 ? max_send_win : 128);
        c->send[i].timeout = UDP_MAX_TIMEOUT;
        pthread_mutex_init(&c->recv[i].mu, nullptr);
    }
    // -1 marks a socket not opened. udp_comm_destroy relies on it, since descriptor 0 is valid.
    for (int g = 0; g < CLU_MAX_GATES; g++) c->recv_fd[g] = c->send_fd[g] = -1;
    c->deliver = msg_handler1;
    return c;
}

// Returns the gate whose bind failed, with *send_side telling which socket, or -1 on success.
// Sockets opened before the failure stay in c for udp_comm_destroy to close.
int udp_comm_open(UdpComm* c, bool* send_side) {
    const CluNode& me = clu_nodes[c->self];
    for (int g = 0; g < c->gates; g++) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = uint32_t(me.gates[g].ip);
        a.sin_port = me.gates[g].port;
        *send_side = false;
        int r = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (r < 0 || bind(r, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (r >= 0) close(r);
            return g;
        }
        int len = int(UDP_RCVBUF_BYTES);  // the kernel caps it at rmem_max: not an error
        setsockopt(r, SOL_SOCKET, SO_RCVBUF, &len, sizeof len);
        timeval tv{0, 200000};  // lets a receiver see the stop flag
        setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        c->recv_fd[g] = r;
        *send_side = true;
        // Sending from a fixed port is part of the protocol: check_datagram on the other node
        // accepts a datagram only from the gate's port plus this offset.
        a.sin_port = htons(uint16_t(ntohs(me.gates[g].port) + UDP_SEND_PORT_OFF));
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (s >= 0) close(s);
            return g;
        }
        int off = 0;
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, &off, sizeof off);
        c->send_fd[g] = s;
    }
    return -1;
}

// The reader and maintenance loops must have ended, because the lanes, mutexes and sockets they
// use go away here.
void udp_comm_destroy(UdpComm* c) {
    if (!c) return;
    for (int g = 0; g < CLU_MAX_GATES; g++) {
        if (c->recv_fd[g] >= 0) close(c->recv_fd[g]);
        if (c->send_fd[g] >= 0) close(c->send_fd[g]);
    }
    // Frees the buffers still held in the rings, which needs the lane mutexes, so it precedes
    // their destruction.
    for (int node = 1; node <= c->nodes; node++)
        if (node != c->self) udp_comm_node_dead(c, node);
    size_t n = size_t(c->nodes + 1) * size_t(c->gates);
    for (size_t i = 0; i < n; i++) {
        pthread_mutex_destroy(&c->send[i].mu);
        pthread_mutex_destroy(&c->recv[i].mu);
    }
    free(c->send);
    free(c->recv);
    delete c;
}

// Sends the whole chain by one gate and frees nothing. With no reachable gate it returns quietly;
// a sequenced message stays in its ring slot and the resend timer tries again.
static void udp_comm_send_buff(UdpComm* c, int lane, MsgBuff* buff) {
    uint8_t* m = msg_bytes(buff);
    int node = msg_dst(buff);
    if (node < 1 || node > c->nodes) return;
    lane %= c->gates;
    int gate = pick_gate(c, node, lane);
    if (gate < 0) return;
    uint32_t seq = msg_seq(buff);
    int count = 0;
    for (MsgBuff* f = buff; f; f = f->next_frag) count++;
    int idx = 0;
    for (MsgBuff* f = buff; f; f = f->next_frag, idx++) {
        uint8_t* fm = msg_bytes(f);
        fm[MSG_OFF_SEND_CNT] = buff->send_cnt;
        fm[MSG_OFF_LANE] = uint8_t(lane);
        put_u16le(fm + MSG_OFF_FRAG_IDX, uint16_t(idx));
        // Three fragments go out with indexes 0, 1, 2 and counts 3, 0, 0, all under the first
        // one's sequence and type, which is how the receiver joins them.
        put_u16le(fm + MSG_OFF_FRAG_NUM, uint16_t(idx == 0 ? count : 0));
        if (f != buff) msg_set_seq(f, seq);
        fm[MSG_OFF_TYPE] = m[MSG_OFF_TYPE];
        send_datagram(c, gate, node, fm);
    }
}

// Sends a caller-owned block, which the caller keeps. Sequence 0 means no ring slot, no
// acknowledgement and no resend.
static void udp_comm_send_raw(UdpComm* c, int node, int gate, uint8_t* msg) {
    if (node < 1 || node > c->nodes || node == c->self || gate < 0 || gate >= c->gates) return;
    msg[MSG_OFF_LANE] = uint8_t(gate);
    put_u32le(msg + MSG_OFF_SEQ, 0);
    send_datagram(c, gate, node, msg);
}

// Takes ownership of buff. A post to this node is delivered in the calling thread; low types are
// sent once and freed; the others get a sequence, wait for window room, enter the ring and are
// sent. The ring then holds the buffer until it is acknowledged or the node is declared dead.
void udp_comm_post(UdpComm* c, int node, MsgBuff* buff) {
    buff->send_cnt = 1;
    msg_set_dst(buff, node);
    msg_set_src(buff, c->self);
    if (node == c->self) {
        msg_set_seq(buff, 0);
        c->deliver(buff);
        return;
    }
    // This branch comes before the check that the node is alive, so unsequenced messages can also
    // reach a node that is not.
    if (msg_type(buff) < MSG_TYPE_FIRST_SEQUENCED) {
        msg_set_seq(buff, 0);
        c->sent.fetch_add(1, std::memory_order_relaxed);
        udp_comm_send_buff(c, buff->send_lane, buff);
        free_udp_buff(buff);
        return;
    }
    if (node < 1 || node > c->nodes || !node_alive(node)) {
        free_udp_buff(buff);
        return;
    }
    int lane = buff->send_lane % c->gates;
    SendLane& l = c->sl(node, lane);
    // The atomic increment gives concurrent posters of a lane distinct numbers without the mutex;
    // the order of these numbers is the order of delivery.
    uint32_t s = ++l.last;
    if (s == 0) s = ++l.last;  // 0 marks unsequenced messages
    msg_set_seq(buff, s);
    // Window test: messages given out before this one and not yet acknowledged. Sequence
    // 0 is skipped at the wrap, so across it the distance is one less.
    auto outstanding = [&](uint32_t acked) {
        // With 5 acknowledged, sequence 8 has 6 and 7 before it: 8 - 5 - 1 = 2. With 0xFFFFFFFF
        // acknowledged, sequence 1 gives 1, less the skipped 0, so nothing is outstanding.
        uint32_t d = s - acked - 1;
        if (s - 1 < acked) d--;
        return d;
    };
    if (outstanding(l.acked.load()) >= l.window) {
        Thd* thd = _curr_thd;
        pthread_mutex_lock(&l.mu);
        for (;;) {
            // Tested again under the mutex before queueing: udp_comm_on_slip moves acked and
            // collects the waiters under the same mutex, so a wake cannot fall between the test
            // and the wait.
            if (outstanding(l.acked.load()) < l.window) break;
            if (!node_alive(node)) {
                pthread_mutex_unlock(&l.mu);
                free_udp_buff(buff);
                return;
            }
            // The record is on this stack, so the function must not leave before the semaphore is
            // posted. That is why an interrupted wait is repeated.
            WinWaiter w;
            sem_init(&w.sem, 0, 0);
            w.next = l.waiters;
            l.waiters = &w;
            int16_t old_state = thd ? thd->wait_state : 0;
            if (thd) thd->wait_state = 13;
            pthread_mutex_unlock(&l.mu);
            while (sem_wait(&w.sem) != 0 && errno == EINTR) {
            }
            sem_destroy(&w.sem);
            if (thd) thd->wait_state = old_state;
            // A dead node wakes its waiters too, so being woken does not mean there is room. All
            // waiters wake together and each tests the window again.
            if (!node_alive(node)) {
                free_udp_buff(buff);
                return;
            }
            pthread_mutex_lock(&l.mu);
        }
        pthread_mutex_unlock(&l.mu);
    }
    // Set before the slot makes the buffer visible to other threads. Otherwise an early
    // acknowledgement could free it during the send below.
    __atomic_store_n(&buff->in_flight, 1, __ATOMIC_RELEASE);
    {
        MutexGuard g(&l.mu);
        RingSlot& slot = l.ring[s % UDP_RING];
        slot.buff = buff;
        // The tick is stored before sending, since the timer and the round-trip sample both count
        // from it.
        slot.tick = c->tick.load(std::memory_order_relaxed);
        slot.timeout = uint8_t(l.timeout);
    }
    c->sent.fetch_add(1, std::memory_order_relaxed);
    udp_comm_send_buff(c, lane, buff);
    end_send(buff);  // the slot may have been released meanwhile: then it is freed here
}

// Works in three steps under the lane mutex: release up to the previous acknowledgement, release
// the newly delivered messages with round-trip samples, then apply the map to those beyond. The
// caller keeps ack and frees it.
void udp_comm_on_slip(UdpComm* c, MsgBuff* ack) {
    const uint8_t* m = msg_bytes(ack);
    int node = msg_src(ack), lane = m[MSG_OFF_LANE] & 15;
    if (msg_len(ack) != SLIP_SIZE || node < 1 || node > c->nodes || lane >= c->gates || !node_alive(node)) return;
    int map_num = m[SLIP_OFF_MAP_NUM];
    if (map_num > SLIP_MAP_MAX) return;
    SendLane& l = c->sl(node, lane);
    uint32_t prev = get_u32le(m + SLIP_OFF_PREV), delivered = get_u32le(m + SLIP_OFF_DELIVERED);
    uint64_t now = c->tick.load(std::memory_order_relaxed);
    pthread_mutex_lock(&l.mu);
    uint32_t last = l.last.load();
    uint32_t acked = l.acked.load();
    // nothing past the last sequence given out can be acknowledged
    if (seq_after(prev, acked) && !seq_after(prev, last)) {
        // Numbers up to prev were covered by an earlier acknowledgement that did not arrive, and
        // this one has no entries for them, so they are released without a sample.
        for (uint32_t s = acked + 1; s != prev + 1; s++) release_slot(l.ring[s % UDP_RING]);
        acked = prev;
    }
    if (seq_after(delivered, acked) && !seq_after(delivered, last)) {
        uint32_t i = 0;
        for (uint32_t s = acked + 1; s != delivered + 1; s++, i++) {
            RingSlot& slot = l.ring[s % UDP_RING];
            // Entries count from prev, not from acked. With prev 12 and acked 14, sequence 15 is
            // entry 2.
            uint32_t k = s - prev - 1;  // entry of s in the acknowledgement
            // Every second message of the run is sampled, and only if the send count echoed equals
            // the current one; after a resend in between, it would be unclear which transmission
            // was answered. The receiver's holding time is subtracted from the elapsed ticks.
            if (slot.buff && i < SLIP_ENTRIES && (i & 1) && k < SLIP_ENTRIES &&
                (m[SLIP_OFF_COUNTS + k] & 0x7F) == slot.buff->send_cnt) {
                int64_t r = int64_t(now - slot.tick) - int64_t(m[SLIP_OFF_AGES + k]);
                rtt_sample(l, s, uint32_t(r < 1 ? 1 : r));
            }
            release_slot(slot);
        }
        acked = delivered;
    }
    l.acked.store(acked);
    for (int k = 0; k < map_num; k++) {
        // Two bits per message, four messages to a byte, starting after the new acked value: k = 5
        // is byte 1, shifted by 2. The low bit releases the message ahead of its turn, the high
        // bit asks for a resend.
        int bits = (m[SLIP_OFF_MAP + k / 4] >> ((k % 4) * 2)) & 3;
        uint32_t s = acked + 1 + uint32_t(k);
        if (seq_after(s, last)) break;
        RingSlot& slot = l.ring[s % UDP_RING];
        if (!slot.buff) continue;
        if (bits & 1) {
            release_slot(slot);
        } else if ((bits & 2) && !__atomic_load_n(&slot.buff->in_flight, __ATOMIC_ACQUIRE)) {
            resend(c, l, slot, lane);
            c->resent_map++;
        }
    }
    // Comes after the new acked value is stored, so the woken posters see the room. It drops the
    // mutex for a while, so no work on the ring follows it.
    wake_waiters(l);
    pthread_mutex_unlock(&l.mu);
}

// The node's state must have left alive before this call: the woken posters look at it to decide
// between giving up and waiting again.
void udp_comm_node_dead(UdpComm* c, int node) {
    if (node < 1 || node > c->nodes) return;
    for (int lane = 0; lane < c->gates; lane++) {
        SendLane& l = c->sl(node, lane);
        pthread_mutex_lock(&l.mu);
        wake_waiters(l);
        for (RingSlot& s : l.ring) {
            // A buffer inside a send is left to its sender; freeing it here would pull it from
            // under the socket call.
            if (s.buff && !hand_to_sender(s.buff)) free_udp_buff(s.buff);
            s = RingSlot{};
        }
        // Both directions restart from zero, so a node that returns begins with sequence 1 on each
        // lane. Clearing srtt8 makes the next sample count as the first.
        l.last.store(0);
        l.acked.store(0);
        l.srtt8 = 0;
        l.window = UDP_DEAD_WIN;
        l.timeout = UDP_MAX_TIMEOUT;
        pthread_mutex_unlock(&l.mu);
        RecvLane& r = c->rl(node, lane);
        MutexGuard g(&r.mu);
        r.highest = r.delivered = r.acked = 0;
        r.ack_tick = r.deliver_tick = 0;
        for (HoldSlot& h : r.hold) {
            free_udp_buff(h.msg);
            h = HoldSlot{};
        }
    }
}

void udp_read_loop(UdpComm* c, int gate) {
    // The cache is sized to one batch, so buffers freed by acknowledgements on this thread can
    // serve the next receives.
    msg_cache_set_cap(UDP_RECV_BATCH);
    int room = msg_lbuff_room();
    MsgBuff* bufs[UDP_RECV_BATCH];
    mmsghdr hdrs[UDP_RECV_BATCH];
    iovec iov[UDP_RECV_BATCH];
    sockaddr_in from[UDP_RECV_BATCH];
    for (int i = 0; i < UDP_RECV_BATCH; i++) bufs[i] = alloc_udp_lbuff(gate);
    uint64_t calls = 0;
    while (!c->stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < UDP_RECV_BATCH; i++) {
            iov[i] = {msg_bytes(bufs[i]), size_t(room)};
            // The headers are rebuilt for each call because the kernel writes lengths, flags and
            // address sizes into them, and the buffers change as messages are handed on.
            memset(&hdrs[i], 0, sizeof hdrs[i]);
            hdrs[i].msg_hdr.msg_iov = &iov[i];
            hdrs[i].msg_hdr.msg_iovlen = 1;
            hdrs[i].msg_hdr.msg_name = &from[i];
            hdrs[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        // Blocks for the first datagram, then takes whatever else is already queued, so a lone
        // message is not held back to fill the batch.
        int n = recvmmsg(c->recv_fd[gate], hdrs, UDP_RECV_BATCH, MSG_WAITFORONE, nullptr);
        if (n <= 0) continue;  // time-out (stop flag check) or interruption
        bool mark = calls++ % 8 == 0;
        for (int i = 0; i < n; i++) {
            MsgBuff* b = bufs[i];
            // The slot is refilled before the old buffer is given away, since udp_on_datagram owns
            // that one from then on.
            bufs[i] = alloc_udp_lbuff(gate);
            udp_on_datagram(c, gate, b, int(hdrs[i].msg_len), hdrs[i].msg_hdr.msg_flags, from[i], mark);
        }
    }
    for (MsgBuff* b : bufs) free_udp_buff(b);
}

// One maintenance tick (the loop's body).
static void udp_maint_tick(UdpComm* c) {
    // The tick is the clock for all resend timeouts and acknowledgement ages, so those are counted
    // in maintenance rounds and not in fixed time units.
    uint64_t now = ++c->tick;
    for (int node = 1; node <= c->nodes; node++) {
        if (node == c->self) continue;
        for (int lane = 0; lane < c->gates; lane++) {
            RecvLane& r = c->rl(node, lane);
            {
                // the reader thread moves these under the lane's mutex
                MutexGuard g(&r.mu);
                // Two ticks of patience let a busy lane acknowledge in deliver_ready instead.
                if (r.delivered != r.acked && now - r.ack_tick >= 2) send_slip(c, node, lane, r, SLIP_KIND_REGULAR);
            }
            SendLane& l = c->sl(node, lane);
            uint32_t acked = l.acked.load(), last = l.last.load();
            // An idle lane is passed over without its mutex; acked is read again once the mutex is
            // held because an acknowledgement may have moved it.
            if (acked == last) continue;
            MutexGuard g(&l.mu);
            acked = l.acked.load();
            RingSlot& oldest = l.ring[(acked + 1) % UDP_RING];
            // If the oldest message is not overdue, the lane is left alone. If it is, up to
            // UDP_RESEND_BATCH messages from there are looked at, and each must have passed its
            // own timeout.
            if (!oldest.buff || now < oldest.tick + oldest.timeout) continue;
            uint32_t s = acked + 1;
            for (int k = 0; k < UDP_RESEND_BATCH && !seq_after(s, last); k++, s++) {
                RingSlot& slot = l.ring[s % UDP_RING];
                if (!slot.buff || __atomic_load_n(&slot.buff->in_flight, __ATOMIC_ACQUIRE)) continue;
                if (now < slot.tick + slot.timeout) continue;
                resend(c, l, slot, lane);
                c->resent_timer++;
            }
        }
    }
}

void udp_maint_loop(UdpComm* c) {
    // A tenth of msg_timeout in microseconds, but at least 100: 20,000 gives a tick of 2,000 and
    // 500 gives 100, not 50.
    int step_us = msg_timeout / 10;
    if (step_us < 100) step_us = 100;
    while (!c->stop.load(std::memory_order_relaxed)) {
        sleep_us(useconds_t(step_us));
        udp_maint_tick(c);
    }
}

// ---- the server's transport

bool udp_prepare() {
    if (max_send_win > UDP_MAX_WIN) max_send_win = UDP_MAX_WIN;
    // The default payload size must be settled before messages are written, since data_limit in
    // the codec reads it. data_limit also caps it at the buffer's room.
    if (msg_data_size <= 0) msg_data_size = max_msg_size - 200;
    init_msg_pools();
    return udp_comm == nullptr;
}

void udp_start() {
    // The object is made even for a single node, so udp_started is true and posts go through
    // udp_comm_post, which delivers them locally.
    udp_comm = udp_comm_create(my_node_id);
    if (max_node_num <= 1) return;  // a single node posts only to itself
    bool send_side = false;
    int g = udp_comm_open(udp_comm, &send_side);
    if (g >= 0) {
        int port = ntohs(clu_nodes[my_node_id].gates[g].port) + (send_side ? UDP_SEND_PORT_OFF : 0);
        printf(get_xmsg(send_side ? "bind udp send port %d failed.\r\n" : "bind udp recv port %d failed.\r\n"), port);
        fflush(stdout);
        reg_sys_event("SYS_START_ERR", "SYSTEM", "", send_side ? "Bind udp send port %d failed." : "Bind udp recv port %d failed.",
                      port);
        sys_exit(EXIT_ORDERLY);
    }
    // The bodies are registered before the threads that run them are made, with one receiving
    // thread per gate.
    thd_register_body(THD_UDP_RECV, udp_read_daem);
    thd_register_body(THD_UDP_MAINT, udp_maint_daem);
    make_udp_recv_thd(udp_comm->gates);
    make_udp_maint_thd();
}

bool udp_started() { return udp_comm != nullptr; }

// Each receiving thread draws the next number, so as many threads as gates cover every gate once.
static void udp_read_daem() { udp_read_loop(udp_comm, udp_comm->next_gate++ % udp_comm->gates); }
static void udp_maint_daem() { udp_maint_loop(udp_comm); }

void udp_post_msg(unsigned short node, MsgBuff* buff) {
    if (!udp_comm) {
        msg_post_local(node, buff);  // before the transport starts only this node is reached
        return;
    }
    udp_comm_post(udp_comm, node, buff);
}

void udp_send_msg(int node, int gate, uint8_t* msg) {
    if (udp_comm) udp_comm_send_raw(udp_comm, node, gate, msg);
}

void on_msg_slip(MsgBuff* ack) {
    if (udp_comm) udp_comm_on_slip(udp_comm, ack);
}

void udp_on_node_dead(int node) {
    if (udp_comm) udp_comm_node_dead(udp_comm, node);
}

int64_t udp_heard_ago_ms(int node) {
    if (!udp_comm || node < 1 || node >= int(sizeof udp_comm->heard_ms / sizeof udp_comm->heard_ms[0])) return -1;
    const int64_t at = udp_comm->heard_ms[node].load(std::memory_order_relaxed);
    // A stored 0 means nothing was heard yet and gives -1, as an unknown node does, not an age.
    return at ? mono_ms() - at : -1;
}

// True needs a refusal from every gate within wait_ms. Silence, a local socket error or an
// interrupted poll gives false, so false does not prove that the node is alive.
bool udp_node_gone(int node, int wait_ms) {
    if (!udp_comm || node < 1 || node > CLU_MAX_NODES || node == my_node_id || udp_cut_off.load()) return false;
    const int gates = udp_comm->gates < CLU_MAX_GATES ? udp_comm->gates : CLU_MAX_GATES;
    pollfd fds[CLU_MAX_GATES];
    int n = 0;
    bool gone = gates > 0;
    for (int g = 0; g < gates; g++) {
        const CluAddr addr = clu_gate_addr(clu_nodes[node].gates[g]);
        int fd = addr.ip ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = addr.ip;
        to.sin_port = addr.port;
        // An empty datagram from a port that is no gate's: a live node drops it unread
        // (I5); a closed port answers with the refusal that makes the knock worth it.
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || send(fd, "", 0, 0) < 0) {
            if (fd >= 0) close(fd);
            gone = false;
            break;
        }
        // No events are asked for: poll reports POLLERR regardless, and an ordinary reply is of no
        // interest.
        fds[n++] = {fd, 0, 0};
    }
    const int64_t until = mono_ms() + wait_ms;
    bool refused[CLU_MAX_GATES] = {};
    int left = gone ? n : 0;
    while (left > 0) {
        const int64_t now = mono_ms();
        if (now >= until || poll(fds, nfds_t(n), int(until - now)) <= 0) break;
        for (int i = 0; i < n; i++) {
            if (refused[i] || !(fds[i].revents & POLLERR)) continue;
            int err = 0;
            socklen_t len = sizeof err;
            // Reading SO_ERROR also clears it, so the next poll does not return at once for the
            // same refusal.
            getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == ECONNREFUSED) {
                refused[i] = true;
                left--;
            }
            fds[i].events = 0;
        }
    }
    for (int i = 0; i < n; i++) close(fds[i].fd);
    return gone && left == 0;
}

// Totals for the run-information view: messages sent to and received from other nodes
// (whole messages, however many datagrams; acknowledgements and posts to this node
// itself are not counted). 0 without a transport.
static uint64_t get_send_msg_num() { return udp_comm ? udp_comm->sent.load(std::memory_order_relaxed) : 0; }
static uint64_t get_recv_msg_num() { return udp_comm ? udp_comm->received.load(std::memory_order_relaxed) : 0; }

namespace {
int64_t read_send_msg_num() { return int64_t(get_send_msg_num()); }
int64_t read_recv_msg_num() { return int64_t(get_recv_msg_num()); }
}  // namespace

void install_msg_counters() {
    // The tables are static because the global pointers keep referring to them. Each starts as a
    // copy of the current table, so counters installed by others survive; those tables must
    // therefore be in place before this call.
    static RunCounterOps run;
    run = *run_counter_ops;
    run.send_msg_num = read_send_msg_num;
    run.recv_msg_num = read_recv_msg_num;
    run_counter_ops = &run;
    static MonitorCounterOps monitor;
    monitor = *monitor_counter_ops;
    monitor.msg_num = udp_msg_num;
    monitor.msg_mem = msg_pool_bytes;
    monitor_counter_ops = &monitor;
}

// Counters 0 to 3 come from the transport and read 0 without one; 4 and 5 come from the buffer
// pools, which exist independently of it. An unknown selector gives 0.
int64_t udp_msg_num(int which) {
    switch (which) {
    case 0: return int64_t(get_send_msg_num());
    case 1: return int64_t(get_recv_msg_num());
    case 2: return udp_comm ? int64_t(udp_comm->resent_timer.load()) : 0;
    case 3: return udp_comm ? int64_t(udp_comm->discards.load()) : 0;
    case 4: return msg_sbuff_count();
    case 5: return msg_lbuff_count();
    default: return 0;
    }
}

// Prints a total only when it changed since the last call and a buffer count only when it exceeds
// its highest value so far, so repeated calls stay quiet while nothing moves.
void print_resend_num() {
    static int64_t l_max = 0, s_max = 0;
    if (!g_debug_print || !udp_comm) return;
    UdpComm* c = udp_comm;
    std::string n;
    if (c->resent_timer != c->printed_resend) {
        c->printed_resend = c->resent_timer;
        printf("Resend:%s \r\n", std::to_string(c->printed_resend).c_str());
    }
    if (c->discards != c->printed_discard) {
        c->printed_discard = c->discards;
        printf("Discard:%s \r\n", std::to_string(c->printed_discard).c_str());
    }
    if (msg_lbuff_count() > l_max) {
        l_max = msg_lbuff_count();
        printf("lmsg_buff_max:%s \r\n", std::to_string(l_max).c_str());
    }
    if (msg_sbuff_count() > s_max) {
        s_max = msg_sbuff_count();
        printf("smsg_buff_max:%s \r\n", std::to_string(s_max).c_str());
    }
}
