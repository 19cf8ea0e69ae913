// test_rpc_pipe.cpp: pipes on this node (both ends here, served by task workers) and
// between this node (1) and a second transport in the process speaking for node 2 as a
// scripted peer over a lossy wire: credits and back-pressure, whole-request opens,
// ordered delivery, errors from either side, peer death, and unsound messages.
#include <gtest/gtest.h>

#include <string.h>

#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "peer_fixture.h"

namespace {

std::atomic<uint64_t> loss_state{777};
std::atomic<bool> lossy_wire{false};
bool lossy(const uint8_t*, int) {
    if (!lossy_wire) return false;
    uint64_t x = loss_state.load(), y;
    do y = x * 6364136223846793005ull + 1442695040888963407ull;
    while (!loss_state.compare_exchange_weak(x, y));
    return (y >> 33) % 5 == 0;
}

// Test services: 1 echoes i32-counted chunks until 0; 2 writes n bytes of a pattern and
// then raises ERR_NODE_FAILED; 3 records that it ran; 4 writes a stray word; 6 keeps its worker
// until released.
std::atomic<int> ran3{0};
void svc_echo(RpcPipe* p) {
    std::vector<uint8_t> buf;
    for (;;) {
        uint8_t w[4];
        rpc_read(p, w, 4);
        int32_t n = int32_t(get_u32le(w));
        rpc_send(p, w, 4);
        if (n == 0) return;
        buf.resize(size_t(n));
        rpc_read(p, buf.data(), n);
        rpc_send(p, buf.data(), n);
        rpc_flush(p);
    }
}
void svc_fail(RpcPipe* p) {
    uint8_t w[4];
    rpc_read(p, w, 4);
    std::vector<uint8_t> d(get_u32le(w), 0x33);
    rpc_send(p, d.data(), int(d.size()));
    om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
}
void svc_mark(RpcPipe*) { ran3++; }
// 4 writes a stray word before the frame's closing 0.
void svc_stray(RpcPipe* p) {
    uint8_t w[4];
    put_u32le(w, 7);
    rpc_send(p, w, 4);
}

std::atomic<int> holding{0};
std::atomic<bool> hold_on{false};
void svc_hold(RpcPipe*) {
    holding++;
    while (hold_on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    holding--;
}

std::vector<uint8_t> pattern(size_t n, int seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 7 + size_t(seed));
    return v;
}

struct Pipes : UdpTest {
    TwoTransports wire;
    TaskPoolScope pool;
    ServerThreads threads;

    void SetUp() override {
        UdpTest::SetUp();
        max_msg_size = 8192;
        msg_data_size = 300;  // small pipe messages: a few hundred bytes span several
        rpc_wind_num = 8;
        pool.start(4);
        install_rpc_pipes();
        rpc_set_service(1, svc_echo);
        rpc_set_service(2, svc_fail);
        rpc_set_service(3, svc_mark);
        rpc_set_service(4, svc_stray);
        rpc_set_service(6, svc_hold);
        wire.start();
        wire.a.c->drop_out = lossy;
        wire.b.c->drop_out = lossy;
    }
    void TearDown() override {
        threads.join();
        lossy_wire = false;
        wire.stop();
        pool.stop();
        hold_on = false;
        for (int s : {1, 2, 3, 4, 6}) rpc_set_service(s, nullptr);
        for (int t = 38; t <= 41; t++) msg_set_handler(t, nullptr);
        UdpTest::TearDown();
    }
    void run(Outcome& o, std::function<void()> f, Thd** thd_out = nullptr) { threads.run(o, std::move(f), thd_out); }
    // The next pipe message node 2 received, or empty after ms.
    static std::vector<uint8_t> next2(int ms = 5000) { return inbox2().next(-1, ms); }
    static size_t queued2() { return inbox2().size(); }
    // A pipe message from node 2 to node 1: key node, the receiver's id, data or fields.
    void send2(int type, int key, uint64_t id, const std::vector<uint8_t>& body, uint32_t word = 0) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = uint8_t(type);
        msg_set_src(m, 2);
        msg_set_dst(m, 1);
        put_u32le(p + 24, uint32_t(key));
        put_u64le(p + 32, id);
        if (type == MSG_TYPE_RPC_RECEIPT) {
            msg_set_len(m, 40);
        } else {
            put_u32le(p + 40, word);
            memcpy(p + 44, body.data(), body.size());
            msg_set_len(m, uint32_t(44 + body.size()));
        }
        udp_comm_post(wire.b.c, 1, m);
    }
    void send2_err(int key, uint64_t id, int level, int number) {
        std::vector<uint8_t> f(4);
        put_u32le(f.data(), uint32_t(number));
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = MSG_TYPE_RPC_ERR;
        msg_set_src(m, 2);
        msg_set_dst(m, 1);
        put_u32le(p + 24, uint32_t(key));
        put_u64le(p + 32, id);
        put_u32le(p + 40, uint32_t(level));
        put_u32le(p + 44, uint32_t(number));
        msg_set_len(m, 48);
        udp_comm_post(wire.b.c, 1, m);
    }
    // Opens a pipe to node 2 on a server thread that then waits to read an i32 (and
    // aborts the pipe when it read 77); the opener's pipe id once it waits, 0 on failure.
    uint64_t open_reader(Outcome& o) {
        Thd* reader = nullptr;
        run(
            o,
            [] {
                RpcPipe* p = rpc_begin(2, 9);
                rpc_flush(p);
                uint8_t w[4];
                rpc_read(p, w, 4);
                EXPECT_EQ(get_u32le(w), 77u);
                rpc_abort(p);
            },
            &reader);
        auto open = next2();
        if (open.empty() || !eventually([&] { return reader->wait_state == 19; })) return 0;
        return get_u64le(&open[32]) - 1;
    }
    static std::vector<uint8_t> data_of(const std::vector<uint8_t>& d) { return {d.begin() + 44, d.end()}; }
    static std::vector<uint8_t> i4(int32_t v) {
        std::vector<uint8_t> b(4);
        put_u32le(b.data(), uint32_t(v));
        return b;
    }
};

// ---- both ends on this node

TEST_F(Pipes, LocalPipeCarriesManyBuffersEachWayInOrder) {
    for (int window : {3, 8}) {
        SCOPED_TRACE(window);
        rpc_wind_num = window;
        Outcome o;
        std::vector<uint8_t> got;
        auto sent = pattern(5000, window);
        run(o, [&] {
            RpcPipe* p = rpc_begin(1, 1);
            for (size_t off = 0; off < sent.size(); off += 1000) {
                auto n = i4(1000);
                rpc_send(p, n.data(), 4);
                rpc_send(p, sent.data() + off, 1000);
                rpc_flush(p);
                uint8_t w[4];
                rpc_read(p, w, 4);
                ASSERT_EQ(get_u32le(w), 1000u);
                std::vector<uint8_t> chunk(1000);
                rpc_read(p, chunk.data(), 1000);
                got.insert(got.end(), chunk.begin(), chunk.end());
            }
            auto z = i4(0);
            rpc_send(p, z.data(), 4);
            rpc_flush(p);
            uint8_t w[4];
            rpc_read(p, w, 4);
            EXPECT_EQ(get_u32le(w), 0u);
            rpc_stop(p);
        });
        ASSERT_TRUE(eventually([&] { return o.done.load(); }));
        EXPECT_EQ(o.number, 0);
        EXPECT_EQ(got, sent);
        EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
    }
}

TEST_F(Pipes, ServiceOutcomesReachTheOpener) {
    struct Case {
        const char* what;
        int service;
        int level, number;  // what the opener ends with
        int data;           // bytes the service writes before it fails
    };
    std::vector<Case> cases = {
        {"service 0 closes at once", 0, 0, 0, 0},
        {"a service above the table closes at once", 200, 0, 0, 0},
        {"a service without a handler", 5, ERR_LVL_ERROR, ERR_NO_SUPPORT, 0},
        {"the handler's error, after the data it wrote", 2, ERR_LVL_ERROR, ERR_NODE_FAILED, 900},
        {"a whole request in one open", 3, 0, 0, 0},
        {"a closing word other than 0", 4, ERR_LVL_ERROR, ERR_RPC_PARAM_BAD, 0},
        {"the sink refuses a length above its block", RPC_SVC_TEST_SINK, ERR_LVL_ERROR, ERR_RPC_PARAM_BAD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ran3 = 0;
        Outcome o;
        int read = 0;
        run(o, [&] {
            RpcPipe* p = rpc_begin(1, c.service);
            if (c.service == 2) {
                auto n = i4(c.data);
                rpc_send(p, n.data(), 4);
                rpc_flush(p);
                std::vector<uint8_t> d(size_t(c.data));
                rpc_read(p, d.data(), c.data);  // the data comes before the error
                read = c.data;
            }
            if (c.service == RPC_SVC_TEST_SINK) {
                auto n = i4(2000);
                rpc_send(p, n.data(), 4);
            }
            rpc_stop(p);
        });
        ASSERT_TRUE(eventually([&] { return o.done.load(); }));
        EXPECT_EQ(o.level, c.level);
        EXPECT_EQ(o.number, c.number);
        EXPECT_EQ(read, c.data);
        if (c.service == 3) {
            EXPECT_EQ(ran3.load(), 1);
        }
        EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
    }
}

// ---- this node opens, node 2 is scripted

TEST_F(Pipes, WriterWaitsForCreditsUntilTheReaderStartsOnItsSecondMessage) {
    rpc_wind_num = 3;
    Outcome o;
    Thd* writer = nullptr;
    auto sent = pattern(300 * 4 - 2, 1);  // with the service number: exactly four messages
    run(
        o,
        [&] {
            RpcPipe* p = rpc_begin(2, 7);
            rpc_send(p, sent.data(), int(sent.size()));
            rpc_abort(p);
        },
        &writer);
    auto open = next2();
    ASSERT_EQ(open.size(), 44u + 300);
    EXPECT_EQ(open[MSG_OFF_TYPE], MSG_TYPE_RPC_OPEN);
    EXPECT_EQ(get_u32le(&open[40]), 0u);  // more than one buffer: served as kind 6
    EXPECT_EQ(get_u32le(&open[24]), 1u);
    uint64_t server_id = get_u64le(&open[32]);
    EXPECT_EQ(server_id & 1, 1u);
    EXPECT_EQ(get_u16le(&open[44]), 7);
    auto d1 = next2(), d2 = next2();
    ASSERT_EQ(d1[MSG_OFF_TYPE], MSG_TYPE_RPC_DATA);
    ASSERT_EQ(d2[MSG_OFF_TYPE], MSG_TYPE_RPC_DATA);
    // three credits spent: the fourth message waits
    ASSERT_TRUE(eventually([&] { return writer->wait_state == 20; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(queued2(), 0u);
    EXPECT_FALSE(o.done);
    // the reader starting on its second message returns one credit
    send2(MSG_TYPE_RPC_RECEIPT, 1, server_id - 1, {});
    auto d3 = next2();
    ASSERT_EQ(d3[MSG_OFF_TYPE], MSG_TYPE_RPC_DATA);
    std::vector<uint8_t> all;
    for (auto* d : {&open, &d1, &d2, &d3}) {
        auto x = data_of(*d);
        all.insert(all.end(), x.begin(), x.end());
    }
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 2, all.end()), sent);
    auto err = next2();  // the abort
    ASSERT_EQ(err[MSG_OFF_TYPE], MSG_TYPE_RPC_ERR);
    EXPECT_EQ(get_u32le(&err[40]), uint32_t(ERR_LVL_ERROR));
    EXPECT_EQ(get_u32le(&err[44]), uint32_t(ERR_ABORT));
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    EXPECT_EQ(o.number, 0);
}

TEST_F(Pipes, SmallRequestTravelsAsOneWholeOpenAndEndsOnTheClosingZero) {
    lossy_wire = true;  // every message still arrives once, in order
    Outcome o;
    std::vector<uint8_t> reply;
    run(o, [&] {
        RpcPipe* p = rpc_begin(2, 9);
        auto n = i4(42);
        rpc_send(p, n.data(), 4);
        rpc_flush(p);
        reply.resize(700);
        rpc_read(p, reply.data(), 700);
        rpc_stop(p);
    });
    auto open = next2();
    ASSERT_EQ(open[MSG_OFF_TYPE], MSG_TYPE_RPC_OPEN);
    EXPECT_EQ(get_u32le(&open[40]), 0x80000000u);
    ASSERT_EQ(open.size(), 44u + 6);
    uint64_t opener = get_u64le(&open[32]) - 1;
    // the answer in three messages (the opener's credit back after the first), the
    // closing 0 in the last
    auto body = pattern(704, 5);
    put_u32le(&body[700], 0);
    send2(MSG_TYPE_RPC_DATA, 1, opener, {body.begin(), body.begin() + 300});
    send2(MSG_TYPE_RPC_DATA, 1, opener, {body.begin() + 300, body.begin() + 600});
    send2(MSG_TYPE_RPC_DATA, 1, opener, {body.begin() + 600, body.end()});
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(reply, std::vector<uint8_t>(body.begin(), body.begin() + 700));
    // receipts for the second and third messages, none for the first
    int receipts = 0;
    for (std::vector<uint8_t> d; !(d = next2(300)).empty();) receipts += d[MSG_OFF_TYPE] == MSG_TYPE_RPC_RECEIPT;
    EXPECT_EQ(receipts, 2);
    EXPECT_EQ(rpc_pipe_count(), 0);
}

TEST_F(Pipes, AnAbortRightAfterAWholeRequestOpenEndsTheServiceBeforeItRuns) {
    // every worker busy, so the whole request waits in the task queue while the abort
    // that follows it arrives
    hold_on = true;
    Outcome holds[4];
    for (Outcome& h : holds) run(h, [] { rpc_stop(rpc_begin(1, 6)); });
    ASSERT_TRUE(eventually([] { return holding.load() == 4; }));
    const uint64_t opener = 2000;  // node 2's end; this node's is 2001
    auto msg = [](int type, int len) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = uint8_t(type);
        msg_set_src(m, 2);
        put_u32le(p + 24, 2);
        put_u64le(p + 32, opener + 1);
        msg_set_len(m, uint32_t(len));
        return m;
    };
    MsgBuff* open = msg(MSG_TYPE_RPC_OPEN, 46);
    put_u32le(msg_bytes(open) + 40, 0x80000000u);
    put_u16le(msg_bytes(open) + 44, 1);  // service 1 then waits for a count
    auto abort_it = [&] {
        MsgBuff* err = msg(MSG_TYPE_RPC_ERR, 48);
        put_u32le(msg_bytes(err) + 40, uint32_t(ERR_LVL_ERROR));
        put_u32le(msg_bytes(err) + 44, uint32_t(ERR_ABORT));
        on_msg_rpc_err(err);
    };
    create_rpc_pipe(open);
    abort_it();
    hold_on = false;
    for (Outcome& h : holds) ASSERT_TRUE(eventually([&] { return h.done.load(); }));
    // the holds' pipes are closed; the aborted one must close too
    bool ended = eventually([] { return rpc_pipe_count() == 0; }, 3000);
    EXPECT_TRUE(ended) << "the service waits for data after its opener aborted";
    if (!ended) abort_it();  // let the stuck service go so that the workers stop
    // the service's read raised the abort, which the frame reports back
    std::vector<uint8_t> back;
    for (int i = 0; i < 20 && back.empty(); i++) {
        auto d = next2(200);
        if (!d.empty() && d[MSG_OFF_TYPE] == MSG_TYPE_RPC_ERR && get_u64le(&d[32]) == opener) back = d;
    }
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(get_u32le(&back[44]), uint32_t(ERR_ABORT));
}

TEST_F(Pipes, TheOtherEndsErrorOrDeathEndsTheOpenersWait) {
    struct Case {
        const char* what;
        std::function<void(Pipes&, uint64_t opener)> act;
        int level, number;
    };
    std::vector<Case> cases = {
        {"the other end aborts", [](Pipes& t, uint64_t id) { t.send2_err(1, id, ERR_LVL_ERROR, ERR_ABORT); },
         ERR_LVL_ERROR, ERR_ABORT},
        {"the other end reports its error", [](Pipes& t, uint64_t id) { t.send2_err(1, id, ERR_LVL_ABORT, 847); },
         ERR_LVL_ABORT, 847},
        {"an error of no unwinding level is raised as level 3",
         [](Pipes& t, uint64_t id) { t.send2_err(1, id, 1, 847); }, ERR_LVL_ERROR, 847},
        {"the peer dies", [](Pipes&, uint64_t) { rpc_on_node_dead(2); }, ERR_LVL_ERROR, ERR_NODE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o;
        uint64_t opener = open_reader(o);
        ASSERT_NE(opener, 0u);
        c.act(*this, opener);
        ASSERT_TRUE(eventually([&] { return o.done.load(); }));
        EXPECT_EQ(o.level, c.level);
        EXPECT_EQ(o.number, c.number);
        // the unwinding thread aborted its pipe; a dead peer is not told
        auto last = next2(300);
        if (c.number == ERR_NODE_FAILED) EXPECT_TRUE(last.empty());
        else ASSERT_EQ(last[MSG_OFF_TYPE], MSG_TYPE_RPC_ERR);
        EXPECT_EQ(rpc_pipe_count(), 0);
        inbox2().clear();
    }
}

// ---- node 2 opens, this node serves

TEST_F(Pipes, ServingEndEchoesInOrderOverALossyWire) {
    lossy_wire = true;
    const uint64_t opener = 1000;  // node 2's id; this node's end is 1001
    auto sent = pattern(2000, 9);
    std::vector<uint8_t> req;
    auto put = [&](const std::vector<uint8_t>& v) { req.insert(req.end(), v.begin(), v.end()); };
    put({1, 0});  // service 1
    put(i4(2000));
    put(sent);
    put(i4(0));
    // written as node 2's end would: 300-byte messages; only two are sent before a
    // credit comes back (a window of 3 less the open's)
    rpc_wind_num = 3;
    size_t off = 0;
    int sent_msgs = 0, credits = 3;
    std::vector<uint8_t> echoed;
    int answers = 0;
    auto send_next = [&] {
        size_t n = std::min<size_t>(300, req.size() - off);
        send2(sent_msgs == 0 ? MSG_TYPE_RPC_OPEN : MSG_TYPE_RPC_DATA, 2, opener + 1,
              {req.begin() + long(off), req.begin() + long(off + n)});
        off += n;
        sent_msgs++;
        credits--;
    };
    while (off < req.size() && credits > 0) send_next();
    // read the answers, return credits as a reader does, and send on as credits come
    for (int spins = 0; spins < 400 && echoed.size() < 2008; spins++) {
        auto d = next2(100);
        if (d.empty()) continue;
        ASSERT_EQ(get_u32le(&d[24]), 2u);
        ASSERT_EQ(get_u64le(&d[32]), opener);
        if (d[MSG_OFF_TYPE] == MSG_TYPE_RPC_RECEIPT) {
            credits++;
        } else {
            ASSERT_EQ(d[MSG_OFF_TYPE], MSG_TYPE_RPC_DATA);
            auto x = data_of(d);
            echoed.insert(echoed.end(), x.begin(), x.end());
            if (answers++ > 0) send2(MSG_TYPE_RPC_RECEIPT, 2, opener + 1, {});
        }
        while (off < req.size() && credits > 0) send_next();
    }
    ASSERT_EQ(off, req.size());
    ASSERT_EQ(echoed.size(), 2012u);  // count, data, the 0 echoed and the closing 0
    EXPECT_EQ(get_u32le(&echoed[0]), 2000u);
    EXPECT_EQ(std::vector<uint8_t>(echoed.begin() + 4, echoed.begin() + 2004), sent);
    EXPECT_EQ(get_u32le(&echoed[2004]), 0u);
    EXPECT_EQ(get_u32le(&echoed[2008]), 0u);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

TEST_F(Pipes, UnsoundOrForeignPipeMessagesChangeNothing) {
    // an open pipe of this node towards node 2, waiting to read
    Outcome o;
    uint64_t id = open_reader(o);
    ASSERT_NE(id, 0u);
    auto local = [](int type, int src, int key, uint64_t pid, int len, uint32_t word = 0) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = uint8_t(type);
        msg_set_src(m, src);
        put_u32le(p + 24, uint32_t(key));
        put_u64le(p + 32, pid);
        put_u32le(p + 40, word);
        put_u32le(p + 44, 0xFFFFFFFFu);
        msg_set_len(m, uint32_t(len));
        return m;
    };
    struct Case {
        const char* what;
        int type, src, key;
        uint64_t id;
        int len;
    };
    std::vector<Case> cases = {
        {"data from a node that is not the peer", 39, 3, 1, id, 48},
        {"error from a node that is not the peer", 41, 3, 1, id, 48},
        {"data shorter than its header", 39, 2, 1, id, 40},
        {"error shorter than its fields", 41, 2, 1, id, 44},
        {"data for another pipe id", 39, 2, 1, id + 2, 48},
        {"key node out of range", 39, 2, 70000, id, 48},
        {"open whose key is not its sender", 38, 2, 3, 5, 48},
        {"open naming an opener's (even) id", 38, 2, 2, 6, 48},
        {"open shorter than its header", 38, 2, 2, 7, 40},
    };
    int before = rpc_pipe_count();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MsgBuff* m = local(c.type, c.src, c.key, c.id, c.len);
        if (c.type == 38) create_rpc_pipe(m);
        else if (c.type == 39) deliver_rpc_data(m);
        else on_msg_rpc_err(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(rpc_pipe_count(), before);
        EXPECT_FALSE(o.done);
    }
    // a chained (fragmented) data message is not used either
    MsgBuff* m = local(39, 2, 1, id, 48);
    m->next_frag = local(39, 2, 1, id, 48);
    deliver_rpc_data(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(o.done);
    send2(MSG_TYPE_RPC_DATA, 1, id, i4(77));
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    EXPECT_EQ(o.number, 0);
}

TEST_F(Pipes, OpeningANodeThatIsNotAliveSendsNothing) {
    // the last, node 2 alive but silent to this cut-off node, then dead
    for (int node : {0, 3, -2, 2}) {
        SCOPED_TRACE(node);
        clu_node_silent_now[2] = node == -2;
        if (node == 2) clu_nodes[2].state = NODE_STATE_DEAD;
        Outcome o;
        const int target = node < 0 ? -node : node;
        run(o, [&] { rpc_begin(target, 9); });
        ASSERT_TRUE(eventually([&] { return o.done.load(); }));
        EXPECT_EQ(o.number, ERR_NODE_FAILED);
        EXPECT_EQ(rpc_pipe_count(), 0);
    }
    EXPECT_TRUE(next2(200).empty());
}

}  // namespace
