// bench_udp_comm.cpp: request/reply round trips between two cluster transports in this
// process over loopback: the caller encodes a call-sized request (code and five values),
// node 2's receiving thread dispatches it (msg_handler1 to a registered handler), which
// decodes it and posts a reply that node 1 decodes. Compared in the same run with a bare
// sendto/recv ping-pong of the same datagram sizes over two plain sockets with the same
// thread hand-offs (caller, echoing thread, receiving thread that wakes the caller), as
// round trips per second and their ratio. Design: src/cluster/README.md.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_int.h"
#include "core/base/cluster_facts.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"

namespace {

constexpr int ROUND_TRIPS = 20000;
constexpr int REQ_TYPE = 43;  // an inline type: served in the receiving thread
constexpr int REPLY_TYPE = 46;

UdpComm* node1 = nullptr;
UdpComm* node2 = nullptr;
sem_t replied;
std::atomic<uint64_t> reply_sum{0};
double comm_rt_per_s = 0, raw_rt_per_s = 0;

// node n gates on base + 10n (sending from + 20); the bare sockets on base + 5, + 6
uint16_t base_port(int n) { return uint16_t(31000 + (getpid() % 500) * 40 + n * 10); }
uint16_t raw_port() { return uint16_t(base_port(0) + 5); }

// Node 2's handler: decode the request, answer with its sum.
void serve(MsgBuff* req) {
    msg_set_cursor(req, 0);
    uint64_t sum = 0;
    for (int i = 0; i < 5; i++) sum += msg_get_ui8(req);
    uint32_t call_seq = get_u32le(msg_bytes(req) + MSG_OFF_CALL_SEQ);
    int src = msg_src(req);
    free_udp_buff(req);
    MsgBuff* r = alloc_udp_lbuff(0);
    msg_set_type(r, REPLY_TYPE);
    put_u32le(msg_bytes(r) + MSG_OFF_CALL_SEQ, call_seq);
    msg_put_ui8(r, sum);
    msg_close(r);
    udp_comm_post(node2, src, r);
}

void on_reply(MsgBuff* r) {
    msg_set_cursor(r, 0);
    reply_sum += msg_get_ui8(r);
    free_udp_buff(r);
    sem_post(&replied);
}

struct Running {
    std::vector<std::thread> thds;
    void start(UdpComm* c) {
        thds.emplace_back([c] {
            Thd* t = thd_create(16, 1 << 20, true);
            udp_read_loop(c, 0);
            thd_destroy(t);
        });
        thds.emplace_back([c] {
            Thd* t = thd_create(14, 1 << 20, true);
            udp_maint_loop(c);
            thd_destroy(t);
        });
    }
};

void BM_TransportRoundTrip(benchmark::State& st) {
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < ROUND_TRIPS; i++) {
            MsgBuff* m = alloc_udp_lbuff(0);
            msg_set_type(m, REQ_TYPE);
            put_u16le(msg_bytes(m) + MSG_OFF_CODE, 51);
            put_u32le(msg_bytes(m) + MSG_OFF_CALL_SEQ, i);
            for (uint64_t k = 0; k < 5; k++) msg_put_ui8(m, k + i);
            msg_close(m);
            udp_comm_post(node1, 2, m);
            while (sem_wait(&replied) != 0) {
            }
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        comm_rt_per_s = ROUND_TRIPS / s;
    }
    st.counters["round_trips_per_s"] = comm_rt_per_s;
}

void BM_RawUdpRoundTrip(benchmark::State& st) {
    auto sock = [](uint16_t port) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        a.sin_port = htons(port);
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) abort();
        return s;
    };
    int a = sock(uint16_t(raw_port())), b = sock(uint16_t(raw_port() + 1));
    sockaddr_in to_b{}, to_a{};
    to_b.sin_family = to_a.sin_family = AF_INET;
    to_b.sin_addr.s_addr = to_a.sin_addr.s_addr = inet_addr("127.0.0.1");
    to_b.sin_port = htons(uint16_t(raw_port() + 1));
    to_a.sin_port = htons(uint16_t(raw_port()));
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        uint8_t buf[128];
        while (!stop) {
            ssize_t n = recv(b, buf, sizeof buf, 0);
            if (n > 0) (void)!sendto(b, buf, 56, 0, reinterpret_cast<sockaddr*>(&to_a), sizeof to_a);
        }
    });
    sem_t got;
    sem_init(&got, 0, 0);
    std::thread receiver([&] {
        uint8_t rep[128];
        while (!stop) {
            if (recv(a, rep, sizeof rep, 0) > 0) sem_post(&got);
        }
    });
    for (auto _ : st) {
        uint8_t req[88] = {};
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < ROUND_TRIPS; i++) {
            (void)!sendto(a, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to_b), sizeof to_b);
            while (sem_wait(&got) != 0) {
            }
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        raw_rt_per_s = ROUND_TRIPS / s;
    }
    stop = true;
    (void)!sendto(a, "x", 1, 0, reinterpret_cast<sockaddr*>(&to_b), sizeof to_b);
    echo.join();
    receiver.join();
    close(a);
    close(b);
    st.counters["round_trips_per_s"] = raw_rt_per_s;
}

}  // namespace

BENCHMARK(BM_TransportRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawUdpRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 1 << 20, true);
    sem_init(&replied, 0, 0);
    for (int n = 1; n <= 2; n++) {
        CluNode& e = clu_nodes[n];
        e.node_id = n;
        e.state = NODE_STATE_ALIVE;
        e.gates[0].ip = inet_addr("127.0.0.1");
        e.gates[0].port = htons(base_port(n));
        e.gates[0].is_active = 1;
    }
    max_node_num = clu_node_num = 2;
    my_node_id = 2;
    msg_gate_num = 1;
    init_msg_pools();
    node1 = udp_comm_create(1);
    node2 = udp_comm_create(2);
    bool send_side;
    if (udp_comm_open(node1, &send_side) >= 0 || udp_comm_open(node2, &send_side) >= 0) {
        fprintf(stderr, "cannot bind the loopback ports\n");
        return 1;
    }
    node1->deliver = on_reply;
    node2->deliver = msg_handler1;  // the real dispatcher on the serving node
    msg_set_handler(REQ_TYPE, serve);
    Running r1, r2;
    r1.start(node1);
    r2.start(node2);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (comm_rt_per_s > 0 && raw_rt_per_s > 0)
        printf("transport / bare sockets: round trips %.2fx (1 would be no overhead over the sockets)\n",
               comm_rt_per_s / raw_rt_per_s);
    node1->stop = node2->stop = true;
    for (auto& t : r1.thds) t.join();
    for (auto& t : r2.thds) t.join();
    fflush(stdout);
    _exit(0);
}
