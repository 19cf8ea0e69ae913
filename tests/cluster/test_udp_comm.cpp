// test_udp_comm.cpp: the UDP transport over loopback. A raw peer speaks for node 2 byte
// by byte (order, duplicates, fragments, malformed and foreign datagrams, acknowledgements
// it holds back); two real transports exchange messages over a lossy wire.
#include <gtest/gtest.h>

#include <string.h>

#include <set>

#include "cluster/cluster_init.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/udp_comm.h"
#include "core/mutex_guard.h"
#include "core/base/utils.h"
#include "storage/btree/btidx.h"
#include "udp_fixture.h"

namespace {

// Runs a real transport for node 1 against a raw socket that speaks as node 2, so a test chooses
// the exact bytes and order that arrive and reads back the exact slips that go out.
struct Receiving : UdpTest {
    UdpNode a;
    RawPeer peer;
    void SetUp() override {
        UdpTest::SetUp();
        // no maintenance thread: every acknowledgement seen comes from the receiving thread
        a.start(1, record_delivery<1>, false);
        peer.open(port2, port1);
    }
    void TearDown() override {
        a.stop();
        peer.close_all();
        UdpTest::TearDown();
    }
    // Copies the sequences under the recorder's lock, because the receiving thread appends to the
    // list. Don't call it with that lock held: std::mutex is not recursive, which is why tests
    // that look into got take the lock themselves.
    std::vector<uint32_t> seqs() {
        std::lock_guard<std::mutex> g(recorder(1).mu);
        std::vector<uint32_t> s;
        for (auto& d : recorder(1).got) s.push_back(d.seq);
        return s;
    }
};

// Sends two full rounds of 32, so exactly two acknowledgements are due, and the delivery order
// must equal the sending order.
TEST_F(Receiving, DeliversInOrderAndAcknowledgesEveryThirtySecond) {
    for (uint32_t s = 1; s <= 64; s++) peer.send(datagram(42, s));
    ASSERT_TRUE(recorder(1).wait_for(64));
    std::vector<uint32_t> want;
    for (uint32_t s = 1; s <= 64; s++) want.push_back(s);
    EXPECT_EQ(seqs(), want);
    std::vector<std::pair<uint32_t, uint32_t>> acks;
    // Reads until the wire has been silent for 300 ms, not until two slips have come, so a surplus
    // acknowledgement would also be collected and fail the comparison below.
    for (std::vector<uint8_t> d; !(d = peer.recv(300)).empty();) {
        ASSERT_EQ(d.size(), size_t(SLIP_SIZE));
        EXPECT_EQ(d[MSG_OFF_TYPE], MSG_TYPE_SLIP);
        EXPECT_EQ(d[SLIP_OFF_KIND], SLIP_KIND_REGULAR);
        EXPECT_EQ(d[SLIP_OFF_COUNTS], 1);  // the send count seen
        acks.push_back({get_u32le(&d[SLIP_OFF_DELIVERED]), get_u32le(&d[SLIP_OFF_PREV])});
    }
    // Each pair is (delivered up to, previously acknowledged): the first slip moves from 0 to 32,
    // the second from 32 to 64.
    EXPECT_EQ(acks, (std::vector<std::pair<uint32_t, uint32_t>>{{32, 0}, {64, 32}}));
}

// One message is far from the 32 that bring a regular acknowledgement, so the slip read here can
// only be the reaction to the second copy. Waiting for the first delivery before the resend makes
// that copy a duplicate of something already handed over.
TEST_F(Receiving, DuplicatesAreDeliveredOnceAndAnsweredAtOnce) {
    peer.send(datagram(42, 1));
    ASSERT_TRUE(recorder(1).wait_for(1));
    peer.send(datagram(42, 1));
    std::vector<uint8_t> d = peer.recv();
    ASSERT_EQ(d.size(), size_t(SLIP_SIZE));
    EXPECT_EQ(d[SLIP_OFF_KIND], SLIP_KIND_DUP);
    EXPECT_EQ(get_u32le(&d[SLIP_OFF_DELIVERED]), 0u);  // nothing acknowledged yet
    EXPECT_EQ(get_u32le(&d[SLIP_OFF_PREV]), 0u);
    EXPECT_EQ(d[SLIP_OFF_MAP_NUM], 0);
    EXPECT_EQ(a.c->discards.load(), 1u);
    EXPECT_EQ(seqs(), (std::vector<uint32_t>{1}));
}

// Sequences 3 and 2 are held back while 1 is missing; the arrival of 1 then releases all three, in
// sequence order and not in arrival order.
TEST_F(Receiving, LaterSequencesWaitForTheMissingOne) {
    peer.send(datagram(42, 3));
    peer.send(datagram(42, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder(1).size(), 0u);
    peer.send(datagram(42, 1));
    ASSERT_TRUE(recorder(1).wait_for(3));
    EXPECT_EQ(seqs(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(Receiving, FragmentsOutOfOrderMakeOneCompleteMessage) {
    // The arguments after the sequence are fragment index, fragment count and payload length. Only
    // index 0 carries the count (3 here), so when index 2 arrives first the receiver can't know
    // yet how many to expect.
    peer.send(datagram(42, 1, 2, 0, 10));
    peer.send(datagram(42, 1, 0, 3, 10));
    peer.send(datagram(42, 1, 2, 0, 10));  // a repeated fragment is dropped
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(recorder(1).size(), 0u);
    peer.send(datagram(42, 1, 1, 0, 10));
    ASSERT_TRUE(recorder(1).wait_for(1));
    // A second wait after the delivery gives a wrongly repeated delivery time to show up, which
    // the size check below would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard<std::mutex> g(recorder(1).mu);
    ASSERT_EQ(recorder(1).got.size(), 1u);
    const Delivered& m = recorder(1).got[0];
    EXPECT_EQ(m.frag_idx, (std::vector<int>{0, 1, 2}));
    std::vector<uint8_t> want;
    for (int idx = 0; idx < 3; idx++) {
        // Rebuilds the expected payload from the same generator. The count of 0 passed for index 0
        // differs from the 3 that was sent, but that lies in the header, which is cut off here.
        auto d = datagram(42, 1, idx, 0, 10);
        want.insert(want.end(), d.begin() + MSG_HDR_SIZE, d.end());
    }
    EXPECT_EQ(m.payload, want);
}

// Sends one bad datagram per case and expects the drop counter to move by one and nothing to be
// delivered. Afterwards a good sequence 1 must still be accepted, which shows that no bad datagram
// used up the sequence most of them carried.
TEST_F(Receiving, MalformedAndForeignDatagramsAreDroppedUnused) {
    int stranger = bind_udp(free_gate_port());
    // Takes the datagram by value, so a case can bend single bytes of an otherwise well-formed one
    // inside the table's initializer.
    auto with = [](std::vector<uint8_t> d, auto change) {
        change(d);
        return d;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int from;  // -1: node 2's send socket
    };
    std::vector<Case> cases = {
        {"from an address no node sends from", datagram(42, 1), stranger},
        {"from the receiving port, not the send port", datagram(42, 1), peer.rx},
        {"a node id the setup does not name", datagram(42, 1, 0, 1, 0, 3), -1},
        {"claims to be this node", datagram(42, 1, 0, 1, 0, 1), -1},
        {"addressed to another node", datagram(42, 1, 0, 1, 0, 2, 2), -1},
        {"length field longer than the datagram", with(datagram(42, 1, 0, 1, 8), [](auto& d) { put_u32le(&d[16], 60); }), -1},
        {"length field shorter than the datagram", with(datagram(42, 1, 0, 1, 8), [](auto& d) { put_u32le(&d[16], 50); }), -1},
        {"shorter than the common header", std::vector<uint8_t>(20, 0), -1},
        {"larger than a buffer", datagram(42, 1, 0, 1, msg_lbuff_room()), -1},
        {"a gate the cluster does not have", datagram(42, 1, 0, 1, 0, 2, 1, 0x10), -1},
        {"a lane the cluster does not have", datagram(42, 1, 0, 1, 0, 2, 1, 0x01), -1},
        {"sequenced type without a sequence", datagram(42, 0), -1},
        {"first fragment announcing no fragments", datagram(42, 1, 0, 0), -1},
        {"continuation carrying a count", datagram(42, 1, 1, 2), -1},
        {"acknowledgement of the wrong size", with(slip(1, 0), [](auto& d) { d.resize(100), put_u32le(&d[16], 100); }), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before the send, since the receiving thread may count the drop at any moment after
        // it. The loop below then polls for up to 100 times 2 ms.
        uint64_t before = a.c->dropped_bad.load();
        peer.send(c.bytes, c.from);
        for (int i = 0; i < 100 && a.c->dropped_bad.load() == before; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The exemption goes by the label's text: a case with "acknowledgement" in its label isn't
        // held to the drop counter, only to the checks after the loop. Rewording a label can
        // therefore switch this check on or off.
        if (std::string(c.what).find("acknowledgement") == std::string::npos) {
            EXPECT_EQ(a.c->dropped_bad.load(), before + 1);
        }
    }
    close(stranger);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(recorder(1).size(), 0u);
    // the lane is unharmed: a sound message still arrives as the first
    peer.send(datagram(42, 1));
    ASSERT_TRUE(recorder(1).wait_for(1));
    EXPECT_EQ(seqs(), (std::vector<uint32_t>{1}));
}

// Index 2 can't exist in a message of two fragments, so the held pieces and the announcement
// exclude each other and nothing may be delivered.
TEST_F(Receiving, ContradictoryFragmentsSpoilOnlyTheirMessage) {
    peer.send(datagram(42, 1, 1, 0, 4));
    peer.send(datagram(42, 1, 2, 0, 4));
    peer.send(datagram(42, 1, 0, 2, 4));  // announces 2 fragments while index 2 is held
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(recorder(1).size(), 0u);
    // the resend of a sound copy goes through
    peer.send(datagram(42, 1, 0, 2, 4));
    // Both fragments are sent anew, so the test does not depend on whether the earlier index 1 was
    // kept.
    peer.send(datagram(42, 1, 1, 0, 4));
    ASSERT_TRUE(recorder(1).wait_for(1));
    std::lock_guard<std::mutex> g(recorder(1).mu);
    EXPECT_EQ(recorder(1).got[0].frag_idx, (std::vector<int>{0, 1}));
}

TEST_F(Receiving, SequencesTooFarAheadAreDropped) {
    // Capturing starts before the send because the receiving thread prints the line. The
    // comparison is exact, so other output in the same 50 ms would fail it too.
    testing::internal::CaptureStdout();
    peer.send(datagram(42, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MsgSnErr(2 42 0 0 3000)\r\n");
    peer.send(datagram(42, 1));
    ASSERT_TRUE(recorder(1).wait_for(1));
    EXPECT_EQ(seqs(), (std::vector<uint32_t>{1}));
}

// Fixture for the sending side: node 1 is a real transport and the raw peer decides when, or
// whether, to acknowledge. The window limit is a global, so it is saved at construction and put
// back once the transport has stopped.
struct Sending : UdpTest {
    UdpNode a;
    RawPeer peer;
    int saved_win = max_send_win;
    // Called by the tests themselves and not from SetUp, so each can first set globals such as
    // max_send_win and choose whether the maintenance thread, which resends on a timer, runs.
    void start(bool maint) {
        a.start(1, record_delivery<1>, maint);
        peer.open(port2, port1);
    }
    void TearDown() override {
        a.stop();
        peer.close_all();
        max_send_win = saved_win;
        UdpTest::TearDown();
    }
    // Builds a closed message with one u32 as payload. The caller passes it to udp_comm_post and
    // does not free it afterwards.
    static MsgBuff* message(uint32_t value, int type = 42) {
        MsgBuff* b = alloc_udp_lbuff(0);
        msg_set_type(b, type);
        msg_put_ui4(b, value);
        msg_close(b);
        return b;
    }
    // Discards datagrams of other types on the way. The time limit applies to each receive, so a
    // skipped datagram starts it again; an empty result means the wire fell silent for that long.
    std::vector<uint8_t> next_of_type(int type, int ms = 500) {
        for (std::vector<uint8_t> d; !(d = peer.recv(ms)).empty();)
            if (d[MSG_OFF_TYPE] == type) return d;
        return {};
    }
};

TEST_F(Sending, AFullWindowBlocksTheSenderUntilAnAcknowledgement) {
    max_send_win = 4;
    start(false);
    for (uint32_t i = 1; i <= 4; i++) udp_comm_post(a.c, 2, message(i));
    for (uint32_t s = 1; s <= 4; s++) {
        auto d = next_of_type(42);
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(get_u32le(&d[MSG_OFF_SEQ]), s);
        EXPECT_EQ(get_u16le(&d[MSG_OFF_SRC]), 1);
        EXPECT_EQ(get_u16le(&d[MSG_OFF_DST]), 2);
    }
    std::atomic<bool> posted{false};
    std::thread fifth([&] {
        udp_comm_post(a.c, 2, message(5));
        posted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(posted.load());
    // Acknowledges sequence 1 only, which frees one of the four places: 2, 3 and 4 stay
    // outstanding and 5 fits. If the sender weren't woken, the join below would hang.
    peer.send(slip(1, 0));
    fifth.join();
    auto d = next_of_type(42);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(get_u32le(&d[MSG_OFF_SEQ]), 5u);
    EXPECT_EQ(a.c->sl(2, 0).acked.load(), 1u);
}

TEST_F(Sending, LostMessagesAreResentUntilAcknowledged) {
    start(true);
    udp_comm_post(a.c, 2, message(7));
    auto first = next_of_type(42);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[MSG_OFF_SEND_CNT], 1);
    auto again = next_of_type(42, 1000);  // no acknowledgement: the timer resends it
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(get_u32le(&again[MSG_OFF_SEQ]), 1u);
    EXPECT_EQ(again[MSG_OFF_SEND_CNT], 2);
    // the timer counts a resend after sending it: the count may follow the message
    for (int i = 0; i < 500 && a.c->resent_timer.load() < 1u; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(a.c->resent_timer.load(), 1u);
    peer.send(slip(1, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Drains resends that were already on their way before the acknowledgement took effect;
    // otherwise the silence check below could see one of them.
    while (!peer.recv(10).empty()) {
    }
    EXPECT_TRUE(next_of_type(42, 300).empty());  // acknowledged: no more resends
    SendLane& l = a.c->sl(2, 0);
    MutexGuard g(&l.mu);  // the reader thread released the slot under it
    EXPECT_EQ(l.ring[1].buff, nullptr);
}

TEST_F(Sending, AcknowledgementsFromANodeNotAliveChangeNothing) {
    start(false);
    udp_comm_post(a.c, 2, message(1));
    ASSERT_FALSE(next_of_type(42).empty());
    clu_nodes[2].state = NODE_STATE_DYING;
    MsgBuff* ack = alloc_udp_lbuff(0);
    auto bytes = slip(1, 0);
    memcpy(msg_bytes(ack), bytes.data(), bytes.size());
    // Handing the slip over directly, not through the socket, means its effect is settled on
    // return and needs no waiting. This call leaves the buffer with the caller, hence the free
    // after it.
    udp_comm_on_slip(a.c, ack);
    free_udp_buff(ack);
    EXPECT_EQ(a.c->sl(2, 0).acked.load(), 0u);
    EXPECT_NE(a.c->sl(2, 0).ring[1].buff, nullptr);
    clu_nodes[2].state = NODE_STATE_ALIVE;
}

// With a window of 2 the third post blocks, and no acknowledgement will ever come; only the node's
// death can let it return.
TEST_F(Sending, NodeDeathReleasesWaitersAndResetsTheLane) {
    max_send_win = 2;
    start(false);
    udp_comm_post(a.c, 2, message(1));
    udp_comm_post(a.c, 2, message(2));
    std::atomic<bool> returned{false};
    std::thread blocked([&] {
        udp_comm_post(a.c, 2, message(3));
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    // The state changes before the waiters are released, so the woken sender finds the node not
    // alive and drops message 3. That is why the lane's last sequence is still 0 after the join.
    clu_nodes[2].state = NODE_STATE_DYING;
    udp_comm_node_dead(a.c, 2);
    blocked.join();
    SendLane& l = a.c->sl(2, 0);
    EXPECT_EQ(l.window, uint32_t(UDP_DEAD_WIN));
    EXPECT_EQ(l.last.load(), 0u);
    EXPECT_EQ(l.acked.load(), 0u);
    EXPECT_EQ(l.timeout, uint32_t(UDP_MAX_TIMEOUT));
    for (const RingSlot& s : l.ring) ASSERT_EQ(s.buff, nullptr);
    // messages to a node that is not alive are dropped without a sequence
    udp_comm_post(a.c, 2, message(4));
    EXPECT_EQ(l.last.load(), 0u);
}

TEST_F(Sending, MessagesToThisNodeAreDispatchedAtOnceWithoutASequence) {
    start(false);
    udp_comm_post(a.c, 1, message(9));
    // Checked without waiting: a message to the own node is delivered on the posting thread before
    // udp_comm_post returns.
    ASSERT_EQ(recorder(1).size(), 1u);
    EXPECT_EQ(recorder(1).got[0].seq, 0u);
    EXPECT_EQ(a.c->sl(1, 0).last.load(), 0u);
}

TEST_F(Sending, HeaderChecksumCoversTheDatagramWithItsFieldZeroed) {
    msg_have_crc = 1;
    start(false);
    MsgBuff* b = alloc_udp_lbuff(0);
    msg_set_type(b, 42);
    msg_put_any(b, "checksum me", 11);
    msg_close(b);
    udp_comm_post(a.c, 2, b);
    auto d = next_of_type(42);
    ASSERT_EQ(d.size(), size_t(MSG_HDR_SIZE + 11));
    uint16_t sent = get_u16le(&d[0]);
    // The checksum sits in the first two bytes and is computed while they are zero, so they must
    // be cleared before recomputing it over the whole datagram.
    d[0] = d[1] = 0;
    EXPECT_EQ(sent, crc(d.data(), int(d.size())));
    EXPECT_NE(sent, 0);
}

// Loss on the wire: about one datagram in four vanishes, by a fixed-seed generator (a
// fixed pattern could keep dropping the same fragment of every resend).
std::atomic<uint64_t> wire_state{12345};
// Count the datagrams dropped on the way out of node 1 and node 2, so the test can prove that both
// directions really lost some.
std::atomic<int> out1{0}, out2{0};
// Steps one shared generator. Threads of both transports draw from it, so the compare-exchange
// loop makes sure no step is lost or used twice.
bool lossy() {
    uint64_t x = wire_state.load(), y;
    do y = x * 6364136223846793005ull + 1442695040888963407ull;
    while (!wire_state.compare_exchange_weak(x, y));
    // Uses high bits because the low bits of such a generator repeat quickly: the lowest two have
    // a period of 4, so y % 4 would drop exactly every fourth datagram, the fixed pattern to be
    // avoided.
    return (y >> 33) % 4 == 0;
}
// The counter moves only when a drop was drawn, and its new value is nonzero, so the result stays
// true.
bool lossy1(const uint8_t*, int) { return lossy() && ++out1; }
bool lossy2(const uint8_t*, int) { return lossy() && ++out2; }

TEST_F(UdpTest, TwoNodesExchangeEveryMessageOnceInOrderOverALossyWire) {
    UdpNode a, b;
    a.start(1, record_delivery<1>, true);
    b.start(2, record_delivery<2>, true);
    a.c->drop_out = lossy1;
    b.c->drop_out = lossy2;
    constexpr uint32_t N = 400;
    // Two full fragments plus 100 bytes, and the 4-byte number in front, spill into a third
    // fragment. Messages 0, 25, ... 375 carry it, 16 of the 400.
    std::vector<uint8_t> big(size_t(msg_data_size) * 2 + 100);
    for (uint32_t i = 0; i < N; i++) {
        MsgBuff* head = alloc_udp_lbuff(0);
        msg_set_type(head, 42);
        MsgBuff* cur = head;
        msg_put_ui4(cur, i);
        if (i % 25 == 0) {  // some span three fragments
            memset(big.data(), int(i), big.size());
            msg_put_any(cur, big.data(), int(big.size()));
        }
        msg_close(cur);
        udp_comm_post(a.c, 2, head);
    }
    // Kept in a variable instead of asserted here, since a failed ASSERT leaves the function at
    // once and would skip stopping the two transports.
    bool all = recorder(2).wait_for(N, 20000);
    // the receiving side's acknowledgements come through too: the sender's ring drains
    for (int i = 0; i < 400 && a.c->sl(2, 0).acked.load() != N; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    a.stop();
    b.stop();
    ASSERT_TRUE(all) << recorder(2).size() << " of " << N;
    std::lock_guard<std::mutex> g(recorder(2).mu);
    ASSERT_EQ(recorder(2).got.size(), size_t(N));
    for (uint32_t i = 0; i < N; i++) {
        const Delivered& d = recorder(2).got[i];
        // Sequences start at 1 and a message of three fragments takes just one, so message i has
        // sequence i + 1 throughout.
        ASSERT_EQ(d.seq, i + 1);
        ASSERT_EQ(get_u32le(d.payload.data()), i);
        if (i % 25 == 0) {
            ASSERT_EQ(d.frag_idx, (std::vector<int>{0, 1, 2}));
            ASSERT_EQ(d.payload.size(), 4 + big.size());
            // The fill byte is the number modulo 256, as memset stores it: message 275 is filled
            // with 19.
            ASSERT_EQ(d.payload.back(), uint8_t(i));
        }
    }
    // Without losses in both directions the test would pass without having exercised any resend.
    EXPECT_EQ(out1.load() > 0 && out2.load() > 0, true);
}

TEST_F(UdpTest, ResendTimeoutStaysWithinItsBounds) {
    UdpNode a, b;
    a.start(1, record_delivery<1>, true);
    b.start(2, record_delivery<2>, true);
    for (uint32_t i = 0; i < 300; i++) {
        MsgBuff* m = alloc_udp_lbuff(0);
        msg_set_type(m, 42);
        msg_put_ui4(m, i);
        msg_close(m);
        udp_comm_post(a.c, 2, m);
    }
    ASSERT_TRUE(recorder(2).wait_for(300));
    // The last regular acknowledgement, one per 32 messages, covers 288 of the 300; the remaining
    // 12 are left to a later one, so allow up to two seconds.
    for (int i = 0; i < 200 && a.c->sl(2, 0).acked.load() != 300; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SendLane& l = a.c->sl(2, 0);
    {
        std::lock_guard<std::mutex> g(recorder(2).mu);
        EXPECT_GT(l.srtt8, 0u);  // round trips were sampled
        EXPECT_LE(l.timeout, uint32_t(UDP_MAX_TIMEOUT));
        // srtt8 holds the smoothed round trip times 8. A value of 80 means 10, so the timeout must
        // be at least 14; when the sum passes the maximum, the maximum is the bound.
        EXPECT_GE(l.timeout, std::min<uint32_t>(4 + l.srtt8 / 8, UDP_MAX_TIMEOUT));
    }
    a.stop();
    b.stop();
}

}  // namespace

namespace {

TEST_F(UdpTest, ResendCountersArePrintedWhenChangedAndDebugPrintIsOn) {
    bool saved = g_debug_print;
    UdpComm* c = udp_comm_create(1);
    // The printing and monitor functions take no transport and read this global, so one that was
    // created but never started is enough here.
    udp_comm = c;
    g_debug_print = false;
    c->resent_timer = 5;
    testing::internal::CaptureStdout();
    print_resend_num();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // off: nothing
    g_debug_print = true;
    testing::internal::CaptureStdout();
    print_resend_num();
    std::string first = testing::internal::GetCapturedStdout();
    // The count of 5 was set while printing was off and still appears now: the silent call must
    // not have marked it as already printed.
    EXPECT_NE(first.find("Resend:5 \r\n"), std::string::npos);
    EXPECT_EQ(first.find("Discard:"), std::string::npos);
    c->discards = 2;
    testing::internal::CaptureStdout();
    print_resend_num();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Discard:2 \r\n");  // only what changed
    // the same figures for the monitor view
    EXPECT_EQ(udp_msg_num(2), 5);
    EXPECT_EQ(udp_msg_num(3), 2);
    EXPECT_EQ(udp_msg_num(5), msg_lbuff_count());
    EXPECT_EQ(udp_msg_num(0), 0);
    g_debug_print = saved;
    // Cleared before the transport is destroyed, so the global never points to freed memory.
    udp_comm = nullptr;
    udp_comm_destroy(c);
}

}  // namespace
