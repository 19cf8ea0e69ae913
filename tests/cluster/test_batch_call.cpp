// test_batch_call.cpp: batched calls served on this node (1) through its own transport
// and task workers, and answered by a scripted node 2 (a second transport in the
// process): packing, callbacks, flow control, partial failures, node death, foreign
// answers.
#include <gtest/gtest.h>

#include <string.h>

#include <map>

#include "cluster/calls/batch_call.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "peer_fixture.h"

namespace {

// Handlers on this node: 1 doubles an i32 after the head; 2 fails with 4/ERR_STORE_SWITCHING.
int h_double(int, const uint8_t* data, int n, uint8_t* out, int) {
    // The length n counts the head, so a doubling call needs RBC_ARG_HEAD + 4 bytes before its i32
    // may be read.
    if (n < RBC_ARG_HEAD + 4) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    // Only the bare result goes to out, and the return value is its length; cb_record finds that
    // result again behind the call's head.
    put_u32le(out, get_u32le(data + RBC_ARG_HEAD) * 2);
    return 4;
}
int h_fail(int, const uint8_t*, int, uint8_t*, int) {
    // Raising gives the caller an error with this level and number in place of result bytes; the
    // return below only satisfies the signature.
    om_raise2(ERR_LVL_ABORT, ERR_STORE_SWITCHING);
    return 0;
}

// What the callback saw: per (node, user value) the result.
std::mutex seen_mu;
// Guarded by seen_mu, because callbacks fill it while the test's own thread reads and clears it.
std::map<std::pair<int, uint64_t>, uint32_t> seen;
void cb_record(int node, const uint8_t* data, int len, int) {
    std::lock_guard<std::mutex> g(seen_mu);
    // The user value sits 8 bytes into the head, after the callback id. An answer too short to
    // hold an i32 is stored as 0xFFFFFFFF, which no test expects as a result.
    seen[{node, get_u64le(data + 8)}] = len >= RBC_ARG_HEAD + 4 ? get_u32le(data + RBC_ARG_HEAD) : 0xFFFFFFFFu;
}

struct Batches : UdpTest {
    TwoTransports wire;
    TaskPoolScope pool;
    ServerThreads threads;
    int cb = 0;

    // The transports start last, so handlers and the callback are in place before a message can
    // arrive.
    void SetUp() override {
        UdpTest::SetUp();
        max_msg_size = 8192;
        // Kept small so that a batch spills into several requests after a few dozen small calls,
        // and two calls padded by 800 bytes cannot share one.
        msg_data_size = 1000;
        // node 3 is configured but dead
        clu_nodes[3].node_id = 3;
        clu_nodes[3].state = NODE_STATE_DEAD;
        max_node_num = clu_node_num = 3;
        pool.start(4);
        install_msg_seams();
        install_batch_calls();
        rbc_set_handler(1, h_double);
        rbc_set_handler(2, h_fail);
        cb = rbc_callback_register(cb_record);
        wire.start();
        std::lock_guard<std::mutex> g(seen_mu);
        seen.clear();
    }
    // Calling threads are joined first because they still need the transports for their answers;
    // the wire then stops before the pool that runs the incoming work, and handlers are cleared
    // once nothing can use them.
    void TearDown() override {
        threads.join();
        wire.stop();
        pool.stop();
        rbc_set_handler(1, nullptr);
        rbc_set_handler(2, nullptr);
        rbc_callback_unregister(cb);
        // These are the request (48), its answer (49) and its error (50), as the helpers below
        // read and write them.
        for (int t = 48; t <= 50; t++) msg_set_handler(t, nullptr);
        UdpTest::TearDown();
    }
    // Runs f on a server thread and leaves a raised level and number in o. With thd_out the test
    // can also watch that thread's wait_state while it blocks.
    void run(Outcome& o, std::function<void()> f, Thd** thd_out = nullptr) { threads.run(o, std::move(f), thd_out); }
    static std::vector<uint8_t> next2(int ms = 3000) { return inbox2().next(-1, ms); }
    // One call's data: the head (callback, user value) and an i32.
    std::vector<uint8_t> arg(uint64_t user, int32_t v, size_t pad = 0) const {
        // The pad only adds bytes behind the i32 to make the call bigger; h_double and
        // echo_plus_1000 read nothing from it.
        std::vector<uint8_t> d(RBC_ARG_HEAD + 4 + pad);
        rbc_arg_head(d.data(), cb, user);
        put_u32le(&d[RBC_ARG_HEAD], uint32_t(v));
        return d;
    }
    // Node 2's answer to request q: every call echoed with result 1000 + its i32, or the
    // items given.
    struct Item {
        int16_t id;
        std::vector<uint8_t> data;
    };
    // Walks the calls packed after the header: a 2-byte id, a 2-byte length n, then n bytes, with
    // no padding between, so the next call starts 4 + n further on. The count is at offset 24.
    static std::vector<Item> items_of(const std::vector<uint8_t>& q) {
        std::vector<Item> out;
        size_t off = MSG_HDR_SIZE;
        for (uint32_t i = 0; i < get_u32le(&q[24]); i++) {
            Item it{int16_t(get_u16le(&q[off])), {}};
            size_t n = get_u16le(&q[off + 2]);
            it.data.assign(q.begin() + long(off + 4), q.begin() + long(off + 4 + n));
            off += 4 + n;
            out.push_back(it);
        }
        return out;
    }
    // Offset 28 carries the request's call tag and offset 40 eight more bytes that are returned
    // unchanged. A nonzero tag_delta makes the answer belong to some other call.
    void answer2(const std::vector<uint8_t>& q, std::vector<Item> items, uint32_t tag_delta = 0) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 49;
        msg_set_src(m, 2);
        msg_set_dst(m, 1);
        put_u32le(p + 24, uint32_t(items.size()));
        put_u32le(p + 28, get_u32le(&q[28]) + tag_delta);
        memcpy(p + 40, &q[40], 8);
        MsgBuff* cur = m;
        for (auto& it : items) {
            msg_put_i2(cur, it.id);
            msg_put_data(cur, it.data.data(), int(it.data.size()));
        }
        msg_close(cur);
        udp_comm_post(wire.b.c, 1, m);
    }
    std::vector<Item> echo_plus_1000(const std::vector<uint8_t>& q) {
        auto items = items_of(q);
        for (auto& it : items) {
            uint32_t v = get_u32le(&it.data[RBC_ARG_HEAD]);
            // The head stays, since the callback id and user value in it route the result; a pad,
            // if there was one, is cut off.
            it.data.resize(RBC_ARG_HEAD + 4);
            put_u32le(&it.data[RBC_ARG_HEAD], v + 1000);
        }
        return items;
    }
    // The error layout differs from the answer's: the tag moves from offset 28 of the request to
    // 24, and the eight bytes from 40 to 32. It carries no items, so it speaks for the request as
    // a whole.
    void error2(const std::vector<uint8_t>& q, int level, int number) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 50;
        msg_set_src(m, 2);
        msg_set_dst(m, 1);
        put_u32le(p + 24, get_u32le(&q[28]));
        put_u16le(p + 28, uint16_t(level));
        put_u16le(p + 30, uint16_t(number));
        memcpy(p + 32, &q[40], 8);
        msg_set_len(m, 40);
        udp_comm_post(wire.b.c, 1, m);
    }
    // Takes seen_mu itself, so it must not be called with that lock held.
    size_t seen_count() {
        std::lock_guard<std::mutex> g(seen_mu);
        return seen.size();
    }
};

TEST_F(Batches, ManyCallsToThisNodeArePackedAndEachAnswerReachesItsCallback) {
    Outcome o;
    run(o, [&] {
        RbcCtl ctl(false, false);
        for (int i = 0; i < 500; i++) {
            auto d = arg(uint64_t(i), i);
            rbc_add_call(&ctl, 1, 1, d.data(), int(d.size()));
        }
        rbc_call_end(&ctl);
        // about 31 calls per request: far fewer requests than calls
        EXPECT_GT(ctl.posted, 10);
        // 500 calls at about 31 each make some 17 requests; the bounds leave room for small
        // changes in packing.
        EXPECT_LT(ctl.posted, 30);
        EXPECT_EQ(ctl.answered, ctl.posted);
    });
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    EXPECT_EQ(o.number, 0);
    // The count is checked before the values because seen[...] creates a missing entry as 0, which
    // for call 0 equals the expected result.
    ASSERT_EQ(seen_count(), 500u);
    for (int i = 0; i < 500; i++) EXPECT_EQ((seen[{1, uint64_t(i)}]), uint32_t(i * 2));
}

TEST_F(Batches, EmptyBatchEndsAtOnce) {
    Outcome o;
    run(o, [&] {
        RbcCtl ctl(true, false);
        // Nothing was posted, so there is no answer to wait for; the one-second limit below
        // catches an end that waits anyway.
        rbc_call_end(&ctl);
    });
    ASSERT_TRUE(eventually([&] { return o.done.load(); }, 1000));
    EXPECT_EQ(o.number, 0);
}

TEST_F(Batches, UnansweredRequestsHoldBackTheNextOnesToTheirNode) {
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict: one unanswered" : "four unanswered");
        Outcome o;
        Thd* caller = nullptr;
        // The number of requests node 2 may leave unanswered before the caller is held; one call
        // more than that is made, so exactly one request is held back.
        const int first = strict ? 1 : 4;
        run(
            o,
            [&, strict] {
                RbcCtl ctl(strict, false);
                // each call fills a request by itself: one request per call
                for (int i = 0; i < first + 1; i++) {
                    // The 800-byte pad against msg_data_size 1000 keeps a second call from fitting
                    // in the same request.
                    auto d = arg(uint64_t(i), i, 800);
                    rbc_add_call(&ctl, 2, 1, d.data(), int(d.size()));
                }
                rbc_call_end(&ctl);
            },
            &caller);
        std::vector<std::vector<uint8_t>> reqs;
        for (int i = 0; i < first; i++) reqs.push_back(next2());
        for (auto& r : reqs) ASSERT_EQ(r[MSG_OFF_TYPE], 48);
        ASSERT_TRUE(eventually([&] { return caller->wait_state == 17; }));
        // The silence shows that the last request really is held back and not merely late.
        EXPECT_TRUE(next2(200).empty());
        // an answer with a foreign call tag changes nothing
        answer2(reqs[0], echo_plus_1000(reqs[0]), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(caller->wait_state, 17);
        // the answer to the first lets the next one go
        answer2(reqs[0], echo_plus_1000(reqs[0]));
        auto more = next2();
        ASSERT_FALSE(more.empty());
        EXPECT_EQ(more[MSG_OFF_TYPE], 48);
        // reqs again holds just the unanswered requests: without strict, 0 to 3 become 1 to 4, and
        // all of these are answered next.
        reqs.erase(reqs.begin());
        reqs.push_back(more);
        for (auto& r : reqs) answer2(r, echo_plus_1000(r));
        ASSERT_TRUE(eventually([&] { return o.done.load(); }));
        EXPECT_EQ(o.number, 0);
        for (int i = 0; i <= first; i++) EXPECT_EQ((seen[{2, uint64_t(i)}]), uint32_t(1000 + i));
        std::lock_guard<std::mutex> g(seen_mu);
        // The next pass uses the same node and user values, so old results would hide missing
        // ones.
        seen.clear();
    }
}

TEST_F(Batches, PartialFailuresKeepEveryOtherAnswer) {
    struct Case {
        const char* what;
        bool cont;
        // With spread 3, calls 1, 4 and 7 go to node 2 and 2, 5 and 8 to the dead node 3. The
        // cases that expect a raised error use 2, which leaves node 3 out, so the error can only
        // stem from node 2.
        int spread;  // calls go to nodes 1 to spread in turn (3 is dead)
        std::function<void(Batches&, const std::vector<uint8_t>&)> node2;
        int level, number;  // raised at the end (cont clear)
    };
    std::vector<Case> cases = {
        {"node 2 refuses its request, the batch continues", true, 3,
         [](Batches& t, const std::vector<uint8_t>& q) { t.error2(q, ERR_LVL_ERROR, ERR_STORE_SWITCHING); }, 0, 0},
        {"node 2 refuses its request", false, 2,
         [](Batches& t, const std::vector<uint8_t>& q) { t.error2(q, ERR_LVL_ERROR, ERR_STORE_SWITCHING); },
         ERR_LVL_ERROR, ERR_STORE_SWITCHING},
        {"node 2 dies with its request unanswered", false, 2,
         [](Batches&, const std::vector<uint8_t>&) { rbc_on_node_dead(2); }, ERR_LVL_ERROR, ERR_NODE_FAILED},
        {"node 2 answers items with id 0, no callback, or a short head", true, 3,
         [](Batches& t, const std::vector<uint8_t>& q) {
             auto items = t.echo_plus_1000(q);
             // The three items are the calls with user values 1, 4 and 7, in that order; each is
             // spoiled in a different way.
             items[0].id = 0;
             put_u64le(items[1].data.data(), 99);  // names no callback
             // Four bytes end inside the 8-byte callback id.
             items[2].data.resize(4);
             t.answer2(q, items);
         },
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o;
        int err_no = 0;
        run(o, [&] {
            RbcCtl ctl(false, c.cont);
            for (int i = 0; i < 10; i++) {
                auto d = arg(uint64_t(i), i);
                rbc_add_call(&ctl, 1 + i % c.spread, 1, d.data(), int(d.size()));
            }
            rbc_call_end(&ctl);
            // Reached only when rbc_call_end returns; if it raises, err_no stays 0 and the error
            // shows in o instead.
            err_no = ctl.err_no;
        });
        auto q = next2();
        ASSERT_EQ(q[MSG_OFF_TYPE], 48);
        // Ten calls dealt in turn give node 2 three of them (1, 4, 7) with spread 3 and five (1,
        // 3, 5, 7, 9) with spread 2.
        EXPECT_EQ(get_u32le(&q[24]), c.spread == 3 ? 3u : 5u);
        c.node2(*this, q);
        ASSERT_TRUE(eventually([&] { return o.done.load(); }));
        EXPECT_EQ(o.level, c.level);
        EXPECT_EQ(o.number, c.number);
        if (c.cont) {
            EXPECT_NE(err_no, 0);  // the dead node 3 at least
        }
        // node 1's answers all arrived
        for (int i = 0; i < 10; i += c.spread) EXPECT_EQ((seen[{1, uint64_t(i)}]), uint32_t(i * 2));
        // count is used because seen[...] would insert the very entry whose absence is checked.
        EXPECT_EQ(seen.count({3, 2}), 0u);
        if (std::string(c.what).find("id 0") != std::string::npos) {
            EXPECT_EQ(seen.count({2, 1}), 0u);  // id 0
            EXPECT_EQ(seen.count({2, 4}), 0u);  // no callback
            EXPECT_EQ(seen.count({2, 7}), 0u);  // too short to name one
        }
        std::lock_guard<std::mutex> g(seen_mu);
        seen.clear();
    }
}

TEST_F(Batches, AHandlersErrorRefusesItsNodesRequestWhole) {
    Outcome o;
    run(o, [&] {
        RbcCtl ctl(false, false);
        auto d = arg(1, 1);
        // This call would succeed alone; packed with the failing one, its result never reaches the
        // callback.
        rbc_add_call(&ctl, 1, 1, d.data(), int(d.size()));
        rbc_add_call(&ctl, 1, 2, d.data(), int(d.size()));  // fails on the serving side
        rbc_add_call(&ctl, 1, 9, d.data(), int(d.size()));  // no handler
        rbc_call_end(&ctl);
    });
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    // The level and number are those h_fail raised on the serving side, carried back unchanged to
    // the caller.
    EXPECT_EQ(o.level, ERR_LVL_ABORT);
    EXPECT_EQ(o.number, ERR_STORE_SWITCHING);
    EXPECT_EQ(seen_count(), 0u);  // one error answers the whole request
}

}  // namespace
