// udp_fixture.h: a two-node table on loopback (nodes 1 and 2, one gate each, on free
// ports), transports of it run in this process with their threads, a raw peer socket
// pair that speaks for node 2 byte by byte, and a recorder of delivered messages.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "cluster/transport/msg_buff.h"
#include "cluster/transport/udp_int.h"
#include "cluster_fixture.h"
#include "core/base/thd.h"
#include "harness/instance.h"

// One delivered message as the recorder saw it.
struct Delivered {
    int type, src;
    uint32_t seq;
    std::vector<int> frag_idx;       // fragment indexes in chain order
    std::vector<uint8_t> payload;    // payload bytes of every fragment, in chain order
};

struct Recorder {
    std::mutex mu;
    std::vector<Delivered> got;
    size_t size() {
        std::lock_guard<std::mutex> g(mu);
        return got.size();
    }
    bool wait_for(size_t n, int ms = 5000) {
        for (int i = 0; i < ms / 5; i++) {
            if (size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return size() >= n;
    }
};

inline Recorder& recorder(int node) {
    static Recorder r[3];
    return r[node];
}

template <int Node>
void record_delivery(MsgBuff* b) {
    Delivered d{msg_type(b), msg_src(b), msg_seq(b), {}, {}};
    for (MsgBuff* f = b; f; f = f->next_frag) {
        d.frag_idx.push_back(msg_frag_idx(f));
        uint32_t n = msg_len(f);
        if (n > uint32_t(MSG_HDR_SIZE)) d.payload.insert(d.payload.end(), msg_bytes(f) + MSG_HDR_SIZE, msg_bytes(f) + n);
    }
    free_udp_buff(b);
    std::lock_guard<std::mutex> g(recorder(Node).mu);
    recorder(Node).got.push_back(std::move(d));
}

inline uint32_t loopback() { return inet_addr("127.0.0.1"); }

inline int bind_udp(uint16_t port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = loopback();
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A base port p with p and p + 20 free: the harness's choice, below the kernel's
// ephemeral range (a client connection of a test running beside this one could take a
// port above it between this choice and the bind) and claimed across the test processes,
// so that tests choosing at once never meet.
inline uint16_t free_gate_port() { return uint16_t(free_tcp_port()); }

// A free gate port whose port and send port (port + 20) clash with none of the given
// gates' two ports; 0 when none was found.
inline uint16_t gate_port_apart(std::initializer_list<uint16_t> taken) {
    for (int i = 0; i < 100; i++) {
        uint16_t p = free_gate_port();
        bool clash = p == 0;
        for (uint16_t t : taken) clash = clash || p == t || abs(int(p) - int(t)) == 20;
        if (!clash) return p;
    }
    return 0;
}

// A running transport of one node.
struct UdpNode {
    UdpComm* c = nullptr;
    std::vector<std::thread> thds;
    void start(int self, void (*deliver)(MsgBuff*), bool maint) {
        c = udp_comm_create(self);
        bool send_side = false;
        ASSERT_EQ(udp_comm_open(c, &send_side), -1);
        c->deliver = deliver;
        thds.emplace_back([this] {
            Thd* t = thd_create(16, 64 * 1024, true);
            udp_read_loop(c, 0);
            thd_destroy(t);
        });
        if (maint)
            thds.emplace_back([this] {
                Thd* t = thd_create(14, 64 * 1024, true);
                udp_maint_loop(c);
                thd_destroy(t);
            });
    }
    // Ends the transport's threads; the transport itself stays until stop.
    void halt() {
        if (!c) return;
        c->stop = true;
        for (auto& t : thds) t.join();
        thds.clear();
    }
    void stop() {
        if (!c) return;
        halt();
        udp_comm_destroy(c);
        c = nullptr;
    }
};

// Raw sockets on node 2's gate: rx on its port, tx on its port + 20.
struct RawPeer {
    int rx = -1, tx = -1;
    uint16_t to_port = 0;  // node 1's gate port
    void open(uint16_t my_port, uint16_t peer_port) {
        rx = bind_udp(my_port);
        tx = bind_udp(uint16_t(my_port + 20));
        to_port = peer_port;
    }
    void close_all() {
        if (rx >= 0) close(rx);
        if (tx >= 0) close(tx);
        rx = tx = -1;
    }
    void send(const std::vector<uint8_t>& d, int from = -1) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = loopback();
        to.sin_port = htons(to_port);
        (void)!sendto(from >= 0 ? from : tx, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram node 1 sends to node 2, or empty after ms.
    std::vector<uint8_t> recv(int ms = 500) {
        pollfd p{rx, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return {};
        std::vector<uint8_t> d(70000);
        ssize_t n = ::recv(rx, d.data(), d.size(), 0);
        d.resize(n > 0 ? size_t(n) : 0);
        return d;
    }
};

// A datagram as node 2 would send it to node 1.
inline std::vector<uint8_t> datagram(int type, uint32_t seq, int idx = 0, int num = 1, int payload = 0, int src = 2,
                                     int dst = 1, uint8_t lane_byte = 0) {
    std::vector<uint8_t> d(size_t(MSG_HDR_SIZE + payload));
    d[MSG_OFF_TYPE] = uint8_t(type);
    d[MSG_OFF_LANE] = lane_byte;
    d[MSG_OFF_SEND_CNT] = 1;
    put_u16le(&d[MSG_OFF_SRC], uint16_t(src));
    put_u16le(&d[MSG_OFF_DST], uint16_t(dst));
    put_u16le(&d[MSG_OFF_FRAG_NUM], uint16_t(num));
    put_u16le(&d[MSG_OFF_FRAG_IDX], uint16_t(idx));
    put_u32le(&d[MSG_OFF_LEN], uint32_t(d.size()));
    put_u32le(&d[MSG_OFF_SEQ], seq);
    for (int i = 0; i < payload; i++) d[size_t(MSG_HDR_SIZE + i)] = uint8_t(seq + uint32_t(idx) * 16 + uint32_t(i));
    return d;
}

// An acknowledgement of lane 0 from node 2.
inline std::vector<uint8_t> slip(uint32_t delivered, uint32_t prev, int kind = SLIP_KIND_REGULAR) {
    std::vector<uint8_t> d(SLIP_SIZE);
    d[MSG_OFF_TYPE] = MSG_TYPE_SLIP;
    put_u16le(&d[MSG_OFF_SRC], 2);
    put_u16le(&d[MSG_OFF_DST], 1);
    put_u16le(&d[MSG_OFF_FRAG_NUM], 1);
    put_u32le(&d[MSG_OFF_LEN], SLIP_SIZE);
    put_u32le(&d[SLIP_OFF_DELIVERED], delivered);
    put_u32le(&d[SLIP_OFF_PREV], prev);
    d[SLIP_OFF_KIND] = uint8_t(kind);
    return d;
}

// The node table of nodes 1 (this node) and 2, alive on loopback gates port1 and port2.
inline void loopback_node_table(uint16_t port1, uint16_t port2) {
    memset(clu_nodes, 0, sizeof clu_nodes);
    for (int n = 1; n <= 2; n++) {
        CluNode& e = clu_nodes[n];
        e.node_id = uint16_t(n);
        e.state = NODE_STATE_ALIVE;
        e.gates[0].ip = loopback();
        e.gates[0].port = htons(n == 1 ? port1 : port2);
        e.gates[0].is_active = 1;
    }
    max_node_num = clu_node_num = 2;
    my_node_id = 1;
    msg_gate_num = 1;
    msg_have_crc = 0;
}

// Saves the cluster facts, makes the message pools and sets up nodes 1 and 2 on free
// loopback gates; false when no free ports were found.
inline bool loopback_two_nodes(ClusterFacts& facts, uint16_t& port1, uint16_t& port2) {
    facts.save();
    init_msg_pools();
    // a gate's send port is its port + 20: the two nodes' four ports must all differ
    port1 = free_gate_port();
    port2 = gate_port_apart({port1});
    if (!port1 || !port2) return false;
    loopback_node_table(port1, port2);
    return true;
}

// The two-node table on free loopback ports, with the cluster facts saved first (a
// fixture that is not a UdpTest puts them back with facts.restore()).
struct TwoNodeTable {
    ClusterFacts facts;
    uint16_t port1 = 0, port2 = 0;
    void make() {
        ASSERT_TRUE(loopback_two_nodes(facts, port1, port2));
        for (auto& r : {1, 2}) {
            std::lock_guard<std::mutex> g(recorder(r).mu);
            recorder(r).got.clear();
        }
    }
};

struct UdpTest : ::testing::Test, TwoNodeTable {
    void SetUp() override { make(); }
    void TearDown() override { facts.restore(); }
};
