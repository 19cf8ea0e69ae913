// bench_wire.cpp: round trips of a one-byte request over 1 and 16 connections, plain and
// "~ssl~", and logins per second, against a real server; the same bytes against a plain
// TCP echo in the same run are the baseline (compare the ratios, not the times).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "harness/instance.h"
#include "net/client.h"

namespace {

// Times small exchanges over loopback TCP against a server process and against an in-process echo
// that returns the same bytes. Both peers are function-local statics, started by the first
// benchmark that asks for them and shared by the later ones. The round-trip benchmarks open their
// connections before the timed loop, while the connect and login benchmarks open a new one in each
// iteration.
struct Server {
    // Declared before proc, so it is destroyed after it: the process object goes first, while the
    // instance it was built from still exists.
    TestInstance inst;
    std::unique_ptr<ServerProc> proc;
    bool up = false;
    Server() {
        proc = std::make_unique<ServerProc>(inst, std::vector<std::string>{"-child"});
        up = proc->wait_output("Listening at port " + std::to_string(inst.port()), 60000);
    }
};
Server& server() {
    static Server s;
    return s;
}

// An echo of the same request bytes: the cost of the network path alone.
struct Echo {
    int lsock = -1, port = 0;
    Echo() {
        lsock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        // sin_port stays 0, so the kernel picks a free port at bind; getsockname below reads back
        // which one.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lsock, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(lsock, 64);
        socklen_t l = sizeof a;
        getsockname(lsock, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
        // The listening socket is captured by value, so the detached thread holds no reference to
        // this object.
        std::thread([s = lsock] {
            for (;;) {
                int c = accept(s, nullptr, nullptr);
                if (c < 0) return;
                // One thread per connection lets 16 connections be echoed side by side; each ends
                // when its client closes and read returns 0.
                std::thread([c] {
                    char b[4096];
                    ssize_t n;
                    while ((n = read(c, b, sizeof b)) > 0)
                        if (write(c, b, size_t(n)) != n) break;
                    close(c);
                }).detach();
            }
        }).detach();
    }
};
Echo& echo() {
    static Echo e;
    return e;
}

std::string one_byte_request() {
    std::string out;
    wire_put_request(out, " ", {}, 301);
    return out;
}

void BM_EchoRoundTrip(benchmark::State& st) {
    int n = int(st.range(0));
    std::vector<int> socks;
    for (int i = 0; i < n; i++) {
        socks.push_back(connect_loopback(echo().port));
        int one = 1;
        // Turns off Nagle's delay, so a small request leaves at once.
        setsockopt(socks.back(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    std::string req = one_byte_request();
    char buf[64];
    for (auto _ : st) {
        // All requests go out before any reply is read, so with n = 16 one iteration has 16
        // exchanges in flight and counts as 16 items.
        for (int s : socks)
            if (write(s, req.data(), req.size()) != ssize_t(req.size())) st.SkipWithError("write");
        for (int s : socks) {
            size_t got = 0;
            // TCP may deliver the echo in pieces, so reading goes on until as many bytes are back
            // as were sent.
            while (got < req.size()) {
                ssize_t r = read(s, buf, sizeof buf);
                if (r <= 0) break;
                got += size_t(r);
            }
        }
    }
    for (int s : socks) close(s);
    st.SetItemsProcessed(st.iterations() * n);
}

void BM_ServerRoundTrip(benchmark::State& st) {
    // The first call to server() also starts it, which keeps the startup outside the timed loop.
    if (!server().up) {
        st.SkipWithError("server did not start");
        return;
    }
    int n = int(st.range(0));
    bool ssl = st.range(1) != 0;
    std::vector<std::unique_ptr<SvClient>> cs;
    for (int i = 0; i < n; i++) {
        cs.push_back(std::make_unique<SvClient>());
        ClientLogin how;
        how.port = server().inst.port();
        how.user = "SYSDBA";
        how.password = "KOLMEN";
        how.ssl = ssl;
        ClientAnswer a;
        if (!cs.back()->login(how, &a)) {
            st.SkipWithError("login failed");
            return;
        }
    }
    std::string req = one_byte_request();
    for (auto _ : st) {
        // Same order as the echo benchmark, all sends and then all reads, so the two compare at
        // equal concurrency.
        for (auto& c : cs) c->send_raw(req);
        for (auto& c : cs) {
            ClientAnswer a;
            if (!c->read_answer(&a)) st.SkipWithError("answer");
        }
    }
    st.SetItemsProcessed(st.iterations() * n);
}

void BM_Logins(benchmark::State& st) {
    if (!server().up) {
        st.SkipWithError("server did not start");
        return;
    }
    ClientLogin how;
    how.port = server().inst.port();
    how.user = "SYSDBA";
    how.password = "KOLMEN";
    how.ssl = st.range(0) != 0;
    for (auto _ : st) {
        // The client lives for one iteration, so its construction and destruction are timed with
        // the login.
        SvClient c;
        ClientAnswer a;
        if (!c.login(how, &a)) st.SkipWithError("login failed");
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_EchoConnect(benchmark::State& st) {
    for (auto _ : st) {
        int s = connect_loopback(echo().port);
        char b = 'x';
        // connect can succeed while the connection still waits in the listen backlog; the echoed
        // byte proves that it was accepted and its thread is running.
        if (write(s, &b, 1) != 1 || read(s, &b, 1) != 1) st.SkipWithError("echo");
        close(s);
    }
    st.SetItemsProcessed(st.iterations());
}

}  // namespace

// Wall time is used because the peer works in other threads or another process, which the calling
// thread's CPU time would miss.
BENCHMARK(BM_EchoRoundTrip)->Arg(1)->Arg(16)->UseRealTime();
// Each pair is the connection count and the ssl switch: {16, 1} means 16 connections with ssl.
BENCHMARK(BM_ServerRoundTrip)->Args({1, 0})->Args({16, 0})->Args({1, 1})->Args({16, 1})->UseRealTime();
BENCHMARK(BM_EchoConnect)->UseRealTime();
BENCHMARK(BM_Logins)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK_MAIN();
