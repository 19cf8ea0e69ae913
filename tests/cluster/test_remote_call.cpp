// test_remote_call.cpp: one-node and many-node calls between this node (1, a real
// transport) and raw peers speaking for nodes 2 and 3: replies, errors, late and foreign
// answers, target death, and the request handlers' replies and error answers.
#include <gtest/gtest.h>

#include <string.h>

#include "cluster/calls/remote_call.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "stmt/dispatch/set_show.h"
#include "udp_fixture.h"

namespace {

// What a calling thread ended with.
struct Outcome {
    // Stored last by the calling thread, after the plain fields below are written, so a test may
    // read those once it has seen true here.
    std::atomic<bool> done{false};
    // Both stay 0 when the call returned normally; otherwise they are the level and number of the
    // error that unwound it.
    int level = 0, number = 0;
    std::vector<uint8_t> reply;  // payload of a one-node reply
};

// Fixture in which a caller thread blocks in a call while the test thread plays nodes 2 and 3:
// next() picks up the request, answer() or error_answer() builds the response from it, and
// settles() waits for the caller. Message types 42, 43 and 44 are the one-node request, reply and
// error answer; 45, 46 and 47 are the same three for many-node calls. An Outcome is held by
// reference, so it has to stay in scope until its done is set.
struct Calls : UdpTest {
    UdpNode a;
    RawPeer peer2, peer3;
    uint16_t port3 = 0;
    // Each holds the last number used; answer() increments before use, so a peer's first datagram
    // carries 1.
    uint32_t seq2 = 0, seq3 = 0;  // the peers' transport sequences towards node 1
    std::vector<std::thread> callers;
    void SetUp() override {
        UdpTest::SetUp();
        port3 = gate_port_apart({port1, port2});
        ASSERT_NE(port3, 0);
        // Node 3 gets its address and alive state here, so that calls to it are sent to the port
        // peer3 listens on.
        CluNode& e = clu_nodes[3];
        e.node_id = 3;
        e.state = NODE_STATE_ALIVE;
        e.gates[0].ip = loopback();
        e.gates[0].port = htons(port3);
        e.gates[0].is_active = 1;
        max_node_num = clu_node_num = 3;
        a.start(1, msg_handler1, false);
        udp_comm = a.c;
        install_call_handlers();
        peer2.open(port2, port1);
        peer3.open(port3, port1);
    }
    void TearDown() override {
        // Callers are joined first because they use udp_comm and the transport, both of which go
        // away in the next steps.
        for (auto& t : callers) t.join();
        udp_comm = nullptr;
        a.stop();
        peer2.close_all();
        peer3.close_all();
        for (int t = 42; t <= 47; t++) msg_set_handler(t, nullptr);
        UdpTest::TearDown();
    }
    // Runs f on a thread of its own (a server thread record), recording its outcome.
    template <class F>
    void run(Outcome& o, F f) {
        // f is copied because run() returns while the thread is still working; o is a reference
        // because the test reads it afterwards.
        callers.emplace_back([&o, f] {
            Thd* t = thd_create(20, 64 * 1024, true);
            try {
                f(o);
            } catch (OMEx&) {
                // The error is copied out of the thread record before clear_error_slot() resets
                // it.
                o.level = t->err_level;
                o.number = t->err_no;
                clear_error_slot();
            }
            // The last access to o: once done is seen, the Outcome may go out of scope even though
            // the thread is still destroying its record.
            o.done = true;
            thd_destroy(t);
        });
    }
    static bool settles(Outcome& o, int ms = 3000) {
        // Polls every 5 ms, so the default 3000 ms is up to 600 polls. done is read once more on
        // return, which counts a thread that finished during the last sleep.
        for (int i = 0; i < ms / 5 && !o.done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return o.done;
    }
    // The next datagram of the given type that node 1 sent to peer p.
    static std::vector<uint8_t> next(RawPeer& p, int type, int ms = 1000) {
        // Datagrams of other types are thrown away, not kept for a later next(). The timeout
        // applies to each receive, not to the whole search, and an empty result means nothing of
        // this type came.
        for (std::vector<uint8_t> d; !(d = p.recv(ms)).empty();)
            if (d[MSG_OFF_TYPE] == type) return d;
        return {};
    }
    // An answer of node `from` to request q: its call header copied, payload appended.
    std::vector<uint8_t> answer(const std::vector<uint8_t>& q, int type, int from, const std::vector<uint8_t>& payload) {
        // A reference, so the increment below is kept for the peer's next answer.
        uint32_t& seq = from == 2 ? seq2 : seq3;
        auto d = datagram(type, ++seq, 0, 1, int(payload.size()), from);
        // The code, call sequence, index and cookie come from q, which lets a test answer with an
        // old request's identity or change a single field of a matching one.
        memcpy(&d[MSG_OFF_CODE], &q[MSG_OFF_CODE], 8);
        memcpy(&d[MSG_OFF_COOKIE], &q[MSG_OFF_COOKIE], 8);
        // Without a payload the datagram ends at the header, and taking the address of
        // d[MSG_HDR_SIZE] would index past its end.
        if (!payload.empty()) memcpy(&d[MSG_HDR_SIZE], payload.data(), payload.size());
        return d;
    }
    // An error answer has no payload: level and number travel as 16-bit little-endian values in
    // the header at offsets 32 and 34, where the handler tests below read them back.
    std::vector<uint8_t> error_answer(const std::vector<uint8_t>& q, int type, int from, int level, int number) {
        auto d = answer(q, type, from, {});
        put_u16le(&d[32], uint16_t(level));
        put_u16le(&d[34], uint16_t(number));
        return d;
    }
    static std::vector<uint8_t> i4(int32_t v) {
        std::vector<uint8_t> b(4);
        put_u32le(b.data(), uint32_t(v));
        return b;
    }
};

// Sends one integer to handler code 13 on node 2 and blocks until the answer is in. If the call
// raises, the lines after it are skipped and o.reply stays empty.
void call_node2(Outcome& o, int32_t arg) {
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, arg);
    MsgBuff* r = rfc_call(2, 13, req);
    // msg_len() counts the header too, so this range is the payload alone. It is copied before the
    // buffer is freed, which is the caller's job.
    o.reply.assign(msg_bytes(r) + MSG_HDR_SIZE, msg_bytes(r) + msg_len(r));
    free_udp_buff(r);
}

TEST_F(Calls, OneNodeCallGetsItsReplyAndDropsStaleOnes) {
    Outcome first;
    run(first, [](Outcome& o) {
        call_node2(o, 7);
        // the next call of the same thread: a reply to the first one is stale now
        Outcome tmp;
        call_node2(tmp, 8);
        // Both payloads end up in one vector: 70 in bytes 0 to 3 and 80 in bytes 4 to 7, so a
        // stale reply taken by either call would show in the values.
        o.reply.insert(o.reply.end(), tmp.reply.begin(), tmp.reply.end());
    });
    auto q1 = next(peer2, 42);
    ASSERT_EQ(q1.size(), size_t(MSG_HDR_SIZE + 4));
    EXPECT_EQ(get_u16le(&q1[MSG_OFF_CODE]), 13);
    EXPECT_EQ(get_u32le(&q1[MSG_HDR_SIZE]), 7u);
    EXPECT_NE(get_u64le(&q1[MSG_OFF_COOKIE]), 0u);
    peer3.send(answer(q1, 43, 3, i4(-1)));  // from a node that was not asked: dropped
    // Gives the receiver time to handle the datagram; without the pause, done could still be false
    // merely because nothing had been processed yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(first.done);
    peer2.send(answer(q1, 43, 2, i4(70)));
    auto q2 = next(peer2, 42);
    ASSERT_FALSE(q2.empty());
    // Two calls of one thread differ by one in the call sequence, which is what makes the replayed
    // first answer recognisable as stale.
    EXPECT_EQ(get_u32le(&q2[MSG_OFF_CALL_SEQ]), get_u32le(&q1[MSG_OFF_CALL_SEQ]) + 1);
    peer2.send(answer(q1, 43, 2, i4(-2)));  // the first call's sequence: stale
    auto forged = answer(q2, 43, 2, i4(-3));
    // Adding 1 << 32 changes only the upper half of the cookie. The lower half, the sequence and
    // the source node all still match, so the upper half alone must cause the drop.
    put_u64le(&forged[MSG_OFF_COOKIE], get_u64le(&q2[MSG_OFF_COOKIE]) + (1ull << 32));  // another generation
    peer2.send(forged);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(first.done);
    peer2.send(answer(q2, 43, 2, i4(80)));
    ASSERT_TRUE(settles(first));
    EXPECT_EQ(first.number, 0);
    ASSERT_EQ(first.reply.size(), 8u);
    EXPECT_EQ(get_u32le(first.reply.data()), 70u);
    EXPECT_EQ(get_u32le(first.reply.data() + 4), 80u);
}

TEST_F(Calls, OneNodeCallEndsInTheTargetsErrorOrItsDeath) {
    struct Case {
        const char* what;
        int level, number;  // the answer; 0: the node dies instead
    };
    const Case cases[] = {{"handler error", 2, 50},
                          {"node failure", 3, 1125},
                          {"a level that would not unwind is raised as 3", 1, 50},
                          {"node death", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o;
        run(o, [](Outcome& out) { call_node2(out, 1); });
        // The request has to arrive before the answer or the death is played, so that the caller
        // is already past the checks made before sending.
        auto q = next(peer2, 42);
        ASSERT_FALSE(q.empty());
        if (c.number) peer2.send(error_answer(q, 44, 2, c.level, c.number));
        else rfc_on_node_dead(2);
        ASSERT_TRUE(settles(o));
        // For the answer {1, 50} this expects level 3 with number 50; for the node death, level 3
        // with 1125; levels 2 and 3 pass through unchanged.
        EXPECT_EQ(o.level, c.number && c.level >= 2 ? c.level : 3);
        EXPECT_EQ(o.number, c.number ? c.number : 1125);
        if (!c.number) peer2.send(answer(q, 43, 2, i4(5)));  // too late: dropped
    }
    // a node that is 0, not alive, or silent while this node is cut off from it is
    // refused before anything is sent
    for (int node : {0, 4, 2}) {
        // Node 4 lies above max_node_num, which is 3 here. Node 2 is still marked alive, so only
        // the silent flag can refuse the call to it.
        clu_node_silent_now[2] = node == 2;
        Outcome o;
        run(o, [node](Outcome&) {
            MsgBuff* req = rfc_new_request();
            rfc_call(node, 13, req);
        });
        ASSERT_TRUE(settles(o));
        EXPECT_EQ(o.number, 1125);
    }
    clu_node_silent_now[2] = false;
    // Checked once after the loop: a request sent to node 2 in spite of its silent flag would be
    // waiting here.
    EXPECT_TRUE(next(peer2, 42, 100).empty());
}

TEST_F(Calls, LongRepliesAreJoinedAndLongManyNodeRequestsRefused) {
    Outcome o;
    run(o, [](Outcome& out) { call_node2(out, 3); });
    auto q = next(peer2, 42);
    ASSERT_FALSE(q.empty());
    // a reply of two fragments: the caller reads it whole
    auto f0 = answer(q, 43, 2, i4(11)), f1 = answer(q, 43, 2, i4(12));
    // Fragments of one message share a transport sequence, but answer() numbered these two
    // separately; f1 takes f0's number, and the decrement below gives the spare one back so the
    // peer's numbering has no gap.
    put_u32le(&f1[MSG_OFF_SEQ], get_u32le(&f0[MSG_OFF_SEQ]));
    seq2--;
    // The first fragment carries the fragment count, 2; the later one carries 0 there and its own
    // index, 1.
    put_u16le(&f0[MSG_OFF_FRAG_NUM], 2);
    put_u16le(&f1[MSG_OFF_FRAG_NUM], 0);
    put_u16le(&f1[MSG_OFF_FRAG_IDX], 1);
    // Sent in reverse order, so the fragments have to be joined by index and not by arrival.
    peer2.send(f1);
    peer2.send(f0);
    ASSERT_TRUE(settles(o));
    EXPECT_EQ(o.number, 0);
    ASSERT_EQ(o.reply.size(), 8u);
    // Bytes 4 to 7 hold 12, the payload of fragment 1, although that fragment arrived first.
    EXPECT_EQ(get_u32le(o.reply.data() + 4), 12u);
    // every target of a many-node call gets one copy of one buffer: longer is refused
    Outcome big;
    run(big, [](Outcome&) {
        const uint16_t nodes[] = {2};
        MsgBuff* req;
        Receipt* r = rmc_begin(nodes, 1, 4, 4, nullptr, true, &req);
        // A separate write position: req has to keep pointing at the first buffer, which is the
        // one handed to rmc_call().
        MsgBuff* cur = req;
        // One byte more than a single fragment holds, the smallest argument that is too long.
        std::vector<uint8_t> args(size_t(msg_data_size) + 1);
        msg_put_any(cur, args.data(), int(args.size()));
        rmc_call(r, 3, req);
    });
    ASSERT_TRUE(settles(big));
    EXPECT_EQ(big.number, ERR_RPC_PARAM_BAD);
    EXPECT_TRUE(next(peer2, 45, 100).empty());
}

// Answers twice the integer it reads, so 21 comes back as 42. It serves both the directly called
// request handler and the worker tests.
void echo_twice(MsgBuff*& req) {
    int32_t v = msg_get_i4(req);
    MsgBuff* r = call_reply_begin(req);
    msg_put_i4(r, v * 2);
    rfc_reply_send(r);
}
void fails(MsgBuff*& req) {
    (void)msg_get_i4(req);
    call_reply_begin(req);  // a reply in the making is freed with the error
    om_raise2(ERR_LVL_USEREX, 50);
}
// Asks for eight bytes where the request carries four; the failed read unwinds the handler and
// becomes an ERR_RPC_PARAM_BAD answer.
void reads_too_much(MsgBuff*& req) { (void)msg_get_ui8(req); }

TEST_F(Calls, RequestHandlersAnswerResultsOrErrors) {
    rfc_set_handler(13, echo_twice);
    rfc_set_handler(14, fails);
    rfc_set_handler(15, reads_too_much);
    struct Case {
        int code;
        int type;           // of the answer
        int level, number;  // of an error answer
        uint32_t result;
    };
    const Case cases[] = {
        {13, 43, 0, 0, 42},
        {14, 44, 2, 50, 0},
        {15, 44, 3, ERR_RPC_PARAM_BAD, 0},
        {100, 44, 3, ERR_NO_SUPPORT, 0},  // no handler: answered, not left waiting
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A request built by hand as if node 2 had sent it, then given straight to the request
        // handler on the test's own thread, with no dispatcher or worker between.
        MsgBuff* req = alloc_udp_lbuff(0);
        msg_set_type(req, 42);
        msg_set_src(req, 2);
        put_u16le(msg_bytes(req) + MSG_OFF_CODE, uint16_t(c.code));
        put_u32le(msg_bytes(req) + MSG_OFF_CALL_SEQ, 5);
        // The shift binds tighter than the or: the upper half is 0xABCD, the lower half 9. The
        // answer has to return both unchanged, since the caller matches on them.
        put_u64le(msg_bytes(req) + MSG_OFF_COOKIE, 0xABCDull << 32 | 9);
        msg_put_i4(req, 21);
        msg_close(req);
        rfc_req_handler(req);
        auto d = next(peer2, c.type);
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(get_u64le(&d[MSG_OFF_COOKIE]), 0xABCDull << 32 | 9);
        EXPECT_EQ(get_u32le(&d[MSG_OFF_CALL_SEQ]), 5u);
        EXPECT_EQ(get_u16le(&d[MSG_OFF_SRC]), 1);
        if (c.type == 43) {
            ASSERT_EQ(d.size(), size_t(MSG_HDR_SIZE + 4));
            EXPECT_EQ(get_u32le(&d[MSG_HDR_SIZE]), c.result);
        } else {
            ASSERT_EQ(d.size(), size_t(MSG_HDR_SIZE));
            // Read as signed 16-bit values, so that a negative code would compare equal to its
            // constant.
            EXPECT_EQ(int16_t(get_u16le(&d[32])), c.level);
            EXPECT_EQ(int16_t(get_u16le(&d[34])), c.number);
        }
    }
    // The handlers ran on this thread, two of them ending in an error, and the mark has to be back
    // at 0 after those as well.
    EXPECT_EQ(_curr_thd->remote_service, 0);
    // Handler registrations are not tied to the fixture, so each test that sets one takes it out
    // again.
    for (int code : {13, 14, 15}) rfc_set_handler(code, nullptr);
}

TEST_F(Calls, ManyNodeCallCollectsEveryReplyByIndex) {
    Outcome o;
    // Static storage can be named in the lambda without a capture.
    static uint32_t results[2][2];
    // An entry that no reply filled reads as 0xFFFFFFFF, which differs from both expected values.
    memset(results, 0xFF, sizeof results);
    run(o, [](Outcome&) {
        const uint16_t nodes[] = {2, 3};
        MsgBuff* req;
        // Each result is 4 bytes and entries lie 8 bytes apart, so node i of the list fills
        // results[i][0] and results[i][1] is padding. The flag true refuses the call at once if a
        // listed node is dead.
        Receipt* r = rmc_begin(nodes, 2, 4, 8, results, true, &req);
        msg_put_i4(req, 5);
        rmc_call(r, 3, req);
    });
    auto q2 = next(peer2, 45), q3 = next(peer3, 45);
    ASSERT_FALSE(q2.empty());
    ASSERT_FALSE(q3.empty());
    EXPECT_EQ(get_u16le(&q2[MSG_OFF_INDEX]), 0);
    EXPECT_EQ(get_u16le(&q3[MSG_OFF_INDEX]), 1);
    EXPECT_EQ(get_u16le(&q3[MSG_OFF_CODE]), 3);
    EXPECT_EQ(get_u32le(&q3[MSG_HDR_SIZE]), 5u);
    peer3.send(answer(q3, 46, 3, i4(33)));
    peer3.send(answer(q3, 46, 3, i4(34)));  // a second answer for the same entry: ignored
    // Carries index 1 but comes from node 2. Were it or the duplicate counted as an answer, the
    // call would end before node 2's real reply and the check below would fail.
    peer2.send(answer(q3, 46, 2, i4(99)));  // node 2 answering for node 3's entry: ignored
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(o.done);  // one of two answered
    peer2.send(answer(q2, 46, 2, i4(22)));
    ASSERT_TRUE(settles(o));
    EXPECT_EQ(o.number, 0);
    EXPECT_EQ(results[0][0], 22u);
    EXPECT_EQ(results[1][0], 33u);  // index 1 at stride 8
}

TEST_F(Calls, ManyNodeCallRaisesErrorsAfterEveryAnswerOrBeforeSending) {
    // an error answer and a reply: the error is raised once both came
    Outcome o;
    run(o, [](Outcome&) {
        const uint16_t nodes[] = {2, 3};
        MsgBuff* req;
        // With no result array the replies only count as answers; their payload is not stored for
        // the caller.
        Receipt* r = rmc_begin(nodes, 2, 4, 4, nullptr, true, &req);
        rmc_call(r, 3, req);
    });
    auto q2 = next(peer2, 45), q3 = next(peer3, 45);
    ASSERT_FALSE(q3.empty());
    peer2.send(error_answer(q2, 47, 2, 2, 50));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Node 2's error is already in, but the call keeps waiting for node 3, so no answer is still
    // outstanding when the error unwinds the caller.
    EXPECT_FALSE(o.done);
    peer3.send(answer(q3, 46, 3, i4(1)));
    ASSERT_TRUE(settles(o));
    EXPECT_EQ(o.level, 2);
    EXPECT_EQ(o.number, 50);

    // a dead node in the list: refused before sending, or raised after the live answers
    clu_nodes[3].state = NODE_STATE_DYING;
    Outcome refused, after;
    run(refused, [](Outcome&) {
        const uint16_t nodes[] = {2, 3};
        MsgBuff* req;
        // With the flag true, rmc_begin() itself raises, which is why no rmc_call() follows.
        rmc_begin(nodes, 2, 4, 4, nullptr, true, &req);
    });
    ASSERT_TRUE(settles(refused));
    EXPECT_EQ(refused.number, 1125);
    EXPECT_TRUE(next(peer2, 45, 100).empty());
    run(after, [](Outcome&) {
        const uint16_t nodes[] = {2, 3};
        MsgBuff* req;
        // With the flag false the dead node is accepted into the list: node 2 still gets the
        // request, and 1125 is raised only after its answer.
        Receipt* r = rmc_begin(nodes, 2, 4, 4, nullptr, false, &req);
        rmc_call(r, 3, req);
    });
    auto q = next(peer2, 45);
    ASSERT_FALSE(q.empty());
    EXPECT_FALSE(after.done);
    peer2.send(answer(q, 46, 2, i4(1)));
    ASSERT_TRUE(settles(after));
    EXPECT_EQ(after.number, 1125);
    // The last part below needs node 3 alive when the call begins, so that its death falls within
    // the wait.
    clu_nodes[3].state = NODE_STATE_ALIVE;

    // a target dying during the wait counts as answered with ERR_NODE_FAILED
    Outcome died;
    run(died, [](Outcome&) {
        const uint16_t nodes[] = {2, 3};
        MsgBuff* req;
        Receipt* r = rmc_begin(nodes, 2, 4, 4, nullptr, true, &req);
        rmc_call(r, 3, req);
    });
    q2 = next(peer2, 45);
    // Node 3's request must be out before its death is reported; otherwise this would repeat the
    // case of a node dead from the start.
    ASSERT_FALSE(next(peer3, 45).empty());
    peer2.send(answer(q2, 46, 2, i4(1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Node 2 has answered, so node 3's entry is the only one open, and marking it failed is what
    // wakes the caller.
    rmc_on_node_dead(3);
    ASSERT_TRUE(settles(died));
    EXPECT_EQ(died.number, 1125);
}

void load_of_node(MsgBuff*& req) {
    MsgBuff* r = call_reply_begin(req);
    // The result is stored directly behind the header rather than appended with a msg_put call, so
    // rmc_reply_send() is told its length, 8 bytes.
    put_u64le(msg_bytes(r) + MSG_HDR_SIZE, 0x0102030405060708ull);
    rmc_reply_send(r, 8);
}

TEST_F(Calls, ManyNodeHandlerAnswersAFixedSizeResultWithItsIndex) {
    rmc_set_handler(3, load_of_node);
    MsgBuff* req = alloc_udp_lbuff(0);
    msg_set_type(req, 45);
    msg_set_src(req, 2);
    put_u16le(msg_bytes(req) + MSG_OFF_CODE, 3);
    put_u16le(msg_bytes(req) + MSG_OFF_INDEX, 1);
    put_u64le(msg_bytes(req) + MSG_OFF_COOKIE, 77);
    msg_close(req);
    rmc_req_handler(req);
    auto d = next(peer2, 46);
    ASSERT_EQ(d.size(), size_t(MSG_HDR_SIZE + 8));
    EXPECT_EQ(get_u16le(&d[MSG_OFF_INDEX]), 1);
    EXPECT_EQ(get_u64le(&d[MSG_HDR_SIZE]), 0x0102030405060708ull);
    rmc_set_handler(3, nullptr);
    // no handler for the code: an error answer carrying the index
    req = alloc_udp_lbuff(0);
    msg_set_type(req, 45);
    msg_set_src(req, 2);
    // Code 58 has no handler set by this test. The index differs from the one above, so an answer
    // cannot pass with a leftover value.
    put_u16le(msg_bytes(req) + MSG_OFF_CODE, 58);
    put_u16le(msg_bytes(req) + MSG_OFF_INDEX, 2);
    msg_close(req);
    rmc_req_handler(req);
    d = next(peer2, 47);
    ASSERT_EQ(d.size(), size_t(MSG_HDR_SIZE));
    EXPECT_EQ(get_u16le(&d[MSG_OFF_INDEX]), 2);
    EXPECT_EQ(int16_t(get_u16le(&d[34])), ERR_NO_SUPPORT);
}

}  // namespace

namespace {

// Calls to this node go through the real dispatcher and task workers: request queued as
// a task, served by a worker, answered to this node and delivered to the waiting caller.
struct LocalCalls : UdpTest {
    // Member initialisers run at construction, before SetUp() overwrites these settings, so they
    // hold the values TearDown() has to restore.
    int saved_grp = g_task_sched_grp, saved_tcp = g_tcp_thd_num, saved_thd = g_task_thd_num;
    const SetupMsgOps* saved_setup = setup_msg_ops;
    void SetUp() override {
        UdpTest::SetUp();
        // The sizes have to be set before init_task_pool(), which builds the pool from them.
        g_task_sched_grp = 2;
        g_tcp_thd_num = 1;
        g_task_thd_num = 2;
        init_task_pool();
        // Waits up to 400 times 5 ms, two seconds, for both workers to become idle, so that tests
        // start with workers ready to take requests.
        for (int i = 0; i < 400 && task_idle_num.load() < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        install_msg_seams();
        install_call_handlers();
    }
    void TearDown() override {
        // The workers stop before the handlers are cleared, so none of them can be serving a
        // request while its handler is taken away.
        test_task_pool_stop();
        for (int t = 42; t <= 47; t++) msg_set_handler(t, nullptr);
        setup_msg_ops = saved_setup;
        g_task_sched_grp = saved_grp;
        g_tcp_thd_num = saved_tcp;
        g_task_thd_num = saved_thd;
        UdpTest::TearDown();
    }
};

// Adds the serving node's id to the argument: 9 sent to node 1 gives the 10 checked below.
void sum_of_node(MsgBuff*& req) {
    int32_t v = msg_get_i4(req);
    MsgBuff* r = call_reply_begin(req);
    put_u32le(msg_bytes(r) + MSG_HDR_SIZE, uint32_t(v + my_node_id));
    rmc_reply_send(r, 4);
}

TEST_F(LocalCalls, CallsToThisNodeRunInAWorkerAndAnswerTheCaller) {
    ASSERT_EQ(task_idle_num.load(), 2);
    rfc_set_handler(13, echo_twice);
    rfc_set_handler(14, fails);
    rmc_set_handler(3, sum_of_node);
    std::thread t([] {
        Thd* thd = thd_create(20, 64 * 1024, true);
        MsgBuff* req = rfc_new_request();
        msg_put_i4(req, 21);
        MsgBuff* r = rfc_call(1, 13, req);
        EXPECT_EQ(msg_get_i4(r), 42);
        free_udp_buff(r);
        try {
            req = rfc_new_request();
            msg_put_i4(req, 1);
            rfc_call(1, 14, req);
            // Reached only if the call returns normally, which would mean that the handler's error
            // was lost on its way back.
            ADD_FAILURE() << "the handler's error was not raised";
        } catch (OMEx&) {
            EXPECT_EQ(thd->err_level, 2);
            EXPECT_EQ(thd->err_no, 50);
            clear_error_slot();
        }
        uint32_t result = 0;
        const uint16_t nodes[] = {1};
        // result may be a local variable because rmc_call() does not return before the reply has
        // been stored in it.
        Receipt* rc = rmc_begin(nodes, 1, 4, 4, &result, true, &req);
        msg_put_i4(req, 9);
        rmc_call(rc, 3, req);
        EXPECT_EQ(result, 10u);
        thd_destroy(thd);
    });
    // The handlers are removed only after the caller is done, as its requests still need them.
    t.join();
    rfc_set_handler(13, nullptr);
    rfc_set_handler(14, nullptr);
    rmc_set_handler(3, nullptr);
}

// Answers a request of any length with the sum of its bytes, its length and the bytes.
void sum_bytes(MsgBuff*& req) {
    int32_t n = msg_get_i4(req);
    // A negative count gives an empty vector instead of turning into a huge unsigned size.
    std::vector<uint8_t> b(size_t(n > 0 ? n : 0));
    msg_get_any(req, b.data(), n);
    uint32_t sum = 0;
    for (uint8_t x : b) sum += x;
    MsgBuff* r = call_reply_begin(req);
    // The reply may grow beyond one buffer, so cur moves along while r stays at the start for
    // rfc_reply_send().
    MsgBuff* cur = r;
    msg_put_ui4(cur, sum);
    msg_put_i4(cur, n);
    msg_put_any(cur, b.data(), n);
    rfc_reply_send(r);
}

// Answers 1 when the worker serving it is bound to a transaction of its own.
void own_trans_bound(MsgBuff*& req) {
    Thd* t = _curr_thd;
    MsgBuff* r = call_reply_begin(req);
    // Answers 0 when there is no thread record, when it has no transaction of its own, or when it
    // is bound to a different one.
    msg_put_i4(r, t && t->own_trans && t->trans == t->own_trans ? 1 : 0);
    rfc_reply_send(r);
}

TEST_F(LocalCalls, HandlersRunInTheWorkersOwnTransaction) {
    rfc_set_handler(13, own_trans_bound);
    std::thread t([] {
        Thd* thd = thd_create(20, 64 * 1024, true);
        // The calls run one after another; with two workers and three calls, at least one worker
        // serves a second request.
        for (int i = 0; i < 3; i++) {  // every worker, first request or later
            MsgBuff* r = rfc_call(1, 13, rfc_new_request());
            EXPECT_EQ(msg_get_i4(r), 1);
            free_udp_buff(r);
        }
        thd_destroy(thd);
    });
    t.join();
    rfc_set_handler(13, nullptr);
}

TEST_F(LocalCalls, RequestsAndRepliesOfSeveralFragmentsAreJoinedHereAsElsewhere) {
    rfc_set_handler(13, sum_bytes);
    // With the 4-byte count in front, the request carries three full fragments and 21 bytes more.
    const int n = msg_data_size * 3 + 17;  // spans four fragments
    std::vector<uint8_t> data(static_cast<size_t>(n));
    uint32_t want = 0;
    // The inner assignment yields the stored byte, so want adds values already cut to 8 bits: i =
    // 20 gives 265, stored and added as 9. sum_bytes() adds the same bytes on the other side.
    for (int i = 0; i < n; i++) want += (data[size_t(i)] = uint8_t(i * 13 + 5));
    // Stays -1 unless the call either completes, giving 0, or raises, giving the error number.
    int number = -1;
    uint32_t sum = 0;
    int32_t len = 0;
    std::vector<uint8_t> back(data.size());
    std::thread t([&] {
        Thd* thd = thd_create(20, 64 * 1024, true);
        try {
            MsgBuff* req = rfc_new_request();
            MsgBuff* cur = req;
            msg_put_i4(cur, n);
            msg_put_any(cur, data.data(), n);
            // Confirms that the request really is a chain of buffers; otherwise the test would
            // pass without joining anything.
            EXPECT_NE(req->next_frag, nullptr);
            MsgBuff* r = rfc_call(1, 13, req);
            sum = msg_get_ui4(r);
            len = msg_get_i4(r);
            msg_get_any(r, back.data(), n);
            free_udp_buff(r);
            number = 0;
        } catch (OMEx&) {
            number = thd->err_no;
            clear_error_slot();
        }
        thd_destroy(thd);
    });
    t.join();
    rfc_set_handler(13, nullptr);
    // Read after the join, so the caller's writes are complete. The number comes first, since
    // after an error the other values are still at their initial state.
    EXPECT_EQ(number, 0);
    EXPECT_EQ(len, n);
    EXPECT_EQ(sum, want);
    EXPECT_EQ(back, data);
}

}  // namespace
