// udp_int.h: the transport's records, shared by udp_comm.cpp and its tests. One UdpComm
// is one node's transport; the server has one (udp_comm), tests run two on loopback.
// Lane records are guarded by their own mutex; the last sequence advances atomically.
#pragma once
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <atomic>

#include "core/base/cluster_facts.h"

struct MsgBuff;

constexpr int UDP_RING = 2048;           // resend and hold ring slots per lane
constexpr int UDP_MAX_WIN = 2046;        // largest send window
constexpr int UDP_DEAD_WIN = 32;         // window towards a node after its death
constexpr int UDP_MAX_TIMEOUT = 60;      // resend timeout cap, in ticks
constexpr int UDP_RECV_BATCH = 32;       // datagrams per receive call
constexpr int UDP_ACK_EVERY = 32;        // delivered messages per regular acknowledgement
constexpr int UDP_RESEND_BATCH = 32;     // resends per lane and tick
constexpr int UDP_SEND_PORT_OFF = 20;    // a gate sends from its port + 20
constexpr int UDP_MAX_FRAGS = 8192;      // fragments held for one message before its first arrives

// Acknowledgement (type 7) layout.
constexpr int SLIP_SIZE = 104;
constexpr int SLIP_OFF_DELIVERED = 20;
constexpr int SLIP_OFF_PREV = 24;
constexpr int SLIP_OFF_KIND = 28;
constexpr int SLIP_OFF_COUNTS = 29;
constexpr int SLIP_OFF_AGES = 61;
constexpr int SLIP_OFF_MAP_NUM = 93;
constexpr int SLIP_OFF_MAP = 94;
constexpr int SLIP_ENTRIES = 32;
constexpr int SLIP_MAP_MAX = 40;  // 10 bytes, 2 bits per message
constexpr int SLIP_KIND_DUP = 1;
constexpr int SLIP_KIND_REGULAR = 2;
constexpr int MSG_TYPE_SLIP = 7;
constexpr int MSG_TYPE_FIRST_SEQUENCED = 11;

struct RingSlot {
    MsgBuff* buff;    // the sent message (first fragment), null when free
    uint64_t tick;    // tick of the last send
    uint8_t timeout;  // timeout in ticks at that send
};

// A thread waiting for window room.
struct WinWaiter {
    WinWaiter* next;
    sem_t sem;
};

struct SendLane {
    std::atomic<uint32_t> last{0};   // last sequence given out
    std::atomic<uint32_t> acked{0};  // everything up to it is acknowledged and released
    pthread_mutex_t mu;
    WinWaiter* waiters;  // guarded by: mu
    uint32_t window;     // guarded by: mu (read without it by the window test)
    uint32_t timeout;    // current resend timeout in ticks
    // round-trip estimator (ticks): smoothed x 8, mean deviation x 4, the deviation
    // maximum of the period, the variance term, and the sequence ending the period
    uint32_t srtt8, mdev4, mdev_max, rttvar, rtt_seq;
    RingSlot ring[UDP_RING];
};

struct HoldSlot {
    MsgBuff* msg;      // first fragment (further ones chained in index order) or null
    uint64_t tick;     // arrival tick of the complete message
    uint8_t send_cnt;  // send count seen at arrival
    uint16_t total;    // fragments announced by the first fragment (0 before it came)
    uint16_t held;     // fragments held
};

struct RecvLane {
    pthread_mutex_t mu;
    uint32_t highest;    // highest sequence seen
    uint32_t delivered;  // everything up to it was handed to the dispatcher
    uint32_t acked;      // delivered sequence last reported to the sender
    uint64_t ack_tick, deliver_tick;
    HoldSlot hold[UDP_RING];
};

struct UdpComm {
    int self = 0;   // this transport's node id
    int gates = 1;  // lanes and gates
    int nodes = 0;  // highest node id served
    SendLane* send = nullptr;  // [node * gates + lane], node 0 unused
    RecvLane* recv = nullptr;
    int recv_fd[16];
    int send_fd[16];
    std::atomic<uint64_t> tick{0};
    std::atomic<int> next_gate{0};
    std::atomic<bool> stop{false};
    // The dispatcher of delivered messages (msg_handler1 for the server's transport); it
    // owns the buffer from the call on.
    void (*deliver)(MsgBuff* buff) = nullptr;
    // Test hook: true drops an outgoing datagram (loss on the wire).
    bool (*drop_out)(const uint8_t* msg, int len) = nullptr;
    std::atomic<uint64_t> resent_timer{0}, resent_map{0}, discards{0}, crc_errs{0};
    std::atomic<uint64_t> dropped_bad{0};  // datagrams refused before any use
    // Per node id: the monotonic millisecond of the last datagram taken from it.
    std::atomic<int64_t> heard_ms[CLU_MAX_NODES + 1] = {};
    // Whole messages to and from other nodes (acknowledgements not counted).
    std::atomic<uint64_t> sent{0}, received{0};
    uint64_t printed_resend = 0, printed_discard = 0;
    SendLane& sl(int node, int lane) { return send[node * gates + lane]; }
    RecvLane& rl(int node, int lane) { return recv[node * gates + lane]; }
};

extern UdpComm* udp_comm;  // the server's transport (made by init_upd_comm)

// a is after b in sequence order (modulo 2^32).
inline bool seq_after(uint32_t a, uint32_t b) {
    uint32_t d = a - b;
    return (d >= 1 && d < (1u << 30)) || (b - a) > 3u * (1u << 30);
}

// Makes a transport for node self over the node table (no sockets yet).
UdpComm* udp_comm_create(int self);
// Opens the receive and send sockets of every gate of the own node; -1 when all bound,
// else the gate that failed (*send_side tells which socket).
int udp_comm_open(UdpComm* c, bool* send_side);
// Closes the sockets and frees every held and unacknowledged message (threads stopped).
void udp_comm_destroy(UdpComm* c);
void udp_comm_post(UdpComm* c, int node, MsgBuff* buff);
void udp_comm_on_slip(UdpComm* c, MsgBuff* ack);
void udp_comm_node_dead(UdpComm* c, int node);
// Loops of the receiving thread of one gate and of the maintenance thread; they return
// once c->stop is set.
void udp_read_loop(UdpComm* c, int gate);
void udp_maint_loop(UdpComm* c);
// One received datagram of n bytes (recvmmsg's flags, sender address) on gate: checked,
// then dispatched or held; the transport owns b from the call on. mark: this receive
// call refreshes the sender's liveness counters.
void udp_on_datagram(UdpComm* c, int gate, MsgBuff* b, int n, int flags, const sockaddr_in& from, bool mark);
