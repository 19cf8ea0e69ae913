// test_listener_calls.cpp: the listener registry across nodes, between this node (1, a
// real transport with task workers) and a scripted node 2 (a second transport):
// registrations on both nodes of a pair, notices retried through the acting master, the
// fan-out that skips the origin, a notice to every live node, and the handlers of calls
// 19, 20, 21 and 123.
#include <gtest/gtest.h>

#include <string.h>

#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "cluster/calls/batch_call.h"
#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/services/listener_calls.h"
#include "cluster/transport/msg_dispatch.h"
#include "peer_fixture.h"
#include "types/value.h"

namespace {

// Auth notices applied on this node (the observable action of the fan-out).
std::atomic<int> auth_applied{0};
std::atomic<int> auth_len{0};
DdlNotifyOps recording_ops;

struct Listeners : UdpTest {
    TwoTransports wire;
    TaskPoolScope pool;
    const ListenerOps* saved_ops = listener_ops;
    const DdlNotifyOps* saved_notify = ddl_notify_ops;
    uint32_t seq2 = 0;

    void SetUp() override {
        UdpTest::SetUp();
        max_msg_size = 8192;
        CluNode& e = clu_nodes[3];
        e.node_id = 3;
        e.state = NODE_STATE_DEAD;
        max_node_num = clu_node_num = 3;
        master_grp_num = 1;
        masters[0] = {1, 0};
        pool.start(3);
        install_msg_seams();
        install_call_handlers();
        install_rpc_pipes();
        install_batch_calls();
        install_listener_calls();
        recording_ops = ddl_notify_ops_default;
        recording_ops.on_auth_notify = [](const void*, int len) {
            auth_len = len;
            auth_applied++;
        };
        ddl_notify_ops = &recording_ops;
        auth_applied = 0;
        wire.start();
    }
    void TearDown() override {
        wire.stop();
        pool.stop();
        for (int t = 38; t <= 50; t++) msg_set_handler(t, nullptr);
        listener_ops = saved_ops;
        listener_notify_nodes = nullptr;
        ddl_notify_ops = saved_notify;
        for (uint16_t n : {1, 2, 3}) rnt_on_node_dead(n);
        UdpTest::TearDown();
    }
    static std::vector<uint8_t> next2(int type, int ms = 3000) { return inbox2().next(type, ms); }
    // Node 2's answer to call q: its call header, the payload; or an error (level).
    void answer2(const std::vector<uint8_t>& q, int type, const std::vector<uint8_t>& payload = {}, int level = 0,
                 int number = 0) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = uint8_t(type);
        memcpy(p + MSG_OFF_CODE, &q[MSG_OFF_CODE], 8);
        memcpy(p + MSG_OFF_COOKIE, &q[MSG_OFF_COOKIE], 8);
        if (level) {
            put_u16le(p + 32, uint16_t(level));
            put_u16le(p + 34, uint16_t(number));
        }
        if (!payload.empty()) memcpy(p + MSG_HDR_SIZE, payload.data(), payload.size());
        msg_set_len(m, uint32_t(MSG_HDR_SIZE + payload.size()));
        udp_comm_post(wire.b.c, 1, m);
    }
    // A one-node call request from node 2 (code, i32 arguments).
    void call_from_2(int code, std::initializer_list<int32_t> args, uint64_t cookie) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 42;
        put_u16le(p + MSG_OFF_CODE, uint16_t(code));
        put_u64le(p + MSG_OFF_COOKIE, cookie);
        size_t off = MSG_HDR_SIZE;
        for (int32_t v : args) put_u32le(p + off, uint32_t(v)), off += 4;
        msg_set_len(m, uint32_t(off));
        udp_comm_post(wire.b.c, 1, m);
    }
    static std::vector<uint16_t> listeners_of(uint16_t excluded, int db, int obj) {
        std::vector<uint16_t> v;
        get_listen_tab(excluded, db, obj, v);
        return v;
    }
};

TEST_F(Listeners, RegistrationGoesToBothLiveNodesOfTheObjectsPair) {
    struct Case {
        const char* what;
        MasterPair pair;
        bool standby_master;          // the pair's master node carries the standby flag
        std::vector<int> remote_calls;  // calls node 2 sees (each answered)
        bool local;                   // this node's registry gets the entry
    };
    std::vector<Case> cases = {
        {"node 2 alone", {2, 0}, false, {19}, false},
        {"this node and node 2", {1, 2}, false, {19}, true},
        {"a standby master: the backup first, the dead master skipped", {3, 2}, true, {19}, false},
        {"both nodes the same", {2, 2}, false, {19}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        masters[0] = c.pair;
        clu_nodes[3].bits = c.standby_master ? uint32_t(NODE_DOWN) : 0u;
        std::atomic<bool> done{false};
        std::thread t([&] {
            on_thread([] { reg_listener(5, 7); });
            done = true;
        });
        for (int code : c.remote_calls) {
            auto q = next2(42);
            ASSERT_FALSE(q.empty());
            EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), code);
            EXPECT_EQ(get_u32le(&q[48]), 5u);
            EXPECT_EQ(get_u32le(&q[52]), 7u);
            answer2(q, 43);
        }
        t.join();
        EXPECT_TRUE(next2(42, 200).empty()) << "one call per live node of the pair";
        EXPECT_EQ(listeners_of(0, 5, 7), c.local ? std::vector<uint16_t>{1} : std::vector<uint16_t>{});
        sys_unreg_listener(1, 5, 7);
    }
    // a master that answers an error: registration is best effort
    masters[0] = {2, 0};
    std::thread t([&] { EXPECT_EQ(on_thread([] { reg_listener(5, 8); }), 0); });
    auto q = next2(42);
    ASSERT_FALSE(q.empty());
    answer2(q, 44, {}, ERR_LVL_ERROR, ERR_NODE_FAILED);
    t.join();
}

TEST_F(Listeners, NoticeIsRetriedUntilTheActingMasterTakesIt) {
    masters[0] = {2, 0};
    OMVar v{};
    const char text[] = "a value longer than eight bytes";
    std::thread t([&] {
        EXPECT_EQ(on_thread([&] {
                      var_set_bytes(&v, text, sizeof text);
                      ddl_notify(5, 7, DDL_AUTH, 3, &v);
                  }),
                  0);
    });
    auto q1 = next2(42);
    ASSERT_FALSE(q1.empty());
    EXPECT_EQ(get_u16le(&q1[MSG_OFF_CODE]), RFC_DDL_NOTIFY);
    EXPECT_EQ(get_u32le(&q1[48]), 5u);
    EXPECT_EQ(get_u32le(&q1[52]), 7u);
    EXPECT_EQ(get_u32le(&q1[56]), uint32_t(DDL_AUTH));
    EXPECT_EQ(get_u32le(&q1[60]), 3u);
    EXPECT_EQ(get_u32le(&q1[64]), 1u);  // a value follows
    EXPECT_EQ(get_u16le(&q1[68]), 24);
    EXPECT_EQ(get_u16le(&q1[94]), sizeof text);
    EXPECT_EQ(memcmp(&q1[96], text, sizeof text), 0);
    answer2(q1, 44, {}, ERR_LVL_ERROR, ERR_NODE_FAILED);  // the master failed: sent again
    auto q2 = next2(42);
    ASSERT_FALSE(q2.empty());
    EXPECT_EQ(get_u16le(&q2[MSG_OFF_CODE]), RFC_DDL_NOTIFY);
    answer2(q2, 43);
    t.join();
    EXPECT_TRUE(next2(42, 200).empty());
}

TEST_F(Listeners, FanOutOnTheActingMasterReachesEveryListenerButTheOrigin) {
    // this node is the acting master; nodes 1, 2 and 3 (dead) listen on (5, 7)
    for (uint16_t n : {3, 2, 1}) sys_reg_listener(n, 5, 7);
    // node 2 made the change: node 1 applies it, node 2 hears nothing, node 3 is skipped
    call_from_2(RFC_DDL_NOTIFY, {5, 7, DDL_AUTH, 0, 0}, 0x77);
    auto reply = next2(43);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(get_u64le(&reply[MSG_OFF_COOKIE]), 0x77u);
    EXPECT_EQ(auth_applied.load(), 1);
    EXPECT_EQ(auth_len.load(), 0);  // no value came: a NULL cell, not a missing one
    EXPECT_TRUE(next2(45, 200).empty());
    // a notice of node 3 (origin) on this node: node 2 gets the many-node call
    std::thread t([&] { EXPECT_EQ(on_thread([] { sys_ddl_notify(3, 5, 7, DDL_AUTH, 0, nullptr); }), 0); });
    auto q = next2(45);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RMC_DDL_NOTIFY);
    EXPECT_EQ(get_u32le(&q[48]), 5u);
    answer2(q, 46);
    t.join();
    EXPECT_EQ(auth_applied.load(), 2);
    // nobody but the origin listens: nothing is sent
    EXPECT_EQ(on_thread([] { EXPECT_EQ(sys_ddl_notify(1, 5, 99, DDL_AUTH, 0, nullptr), 0); }), 0);
    EXPECT_TRUE(next2(45, 200).empty());
}

// A notice to every other live node (the interval partitions' 64): one many-node call 34
// to node 2 and none to node 3, which is dead, carrying the bytes of the worked example
// in format_messages.md; the sender returns only once node 2 answered.
TEST_F(Listeners, NoticeToEveryLiveNodeCarriesTheDocumentedBytesAndWaitsForTheAnswer) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        EXPECT_EQ(on_thread([] { ddl_notify_all(2, 4097, DDL_APPEND_PARTIS, 5, nullptr); }), 0);
        done = true;
    });
    auto q = next2(45);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), RMC_DDL_NOTIFY);
    const uint8_t example[] = {0x02, 0, 0, 0, 0x01, 0x10, 0, 0, 0x40, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_GE(q.size(), MSG_HDR_SIZE + sizeof example);
    EXPECT_EQ(memcmp(&q[MSG_HDR_SIZE], example, sizeof example), 0);
    EXPECT_FALSE(done.load()) << "the sender waits for the answer";
    answer2(q, 46);
    t.join();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(next2(45, 200).empty()) << "nothing to a dead node";
}

TEST_F(Listeners, HandlersRegisterTheCallingNodeAndListTheOthers) {
    call_from_2(RFC_REG_LISTENER, {9, 11}, 1);
    ASSERT_FALSE(next2(43).empty());
    call_from_2(RFC_REG_LISTENER, {9, 11}, 2);  // twice: one entry
    ASSERT_FALSE(next2(43).empty());
    sys_reg_listener(3, 9, 11);
    EXPECT_EQ(listeners_of(0, 9, 11), (std::vector<uint16_t>{3, 2}));
    // the list for node 2 leaves node 2 out: 4 + 4n bytes
    call_from_2(RFC_GET_LISTEN_TAB, {9, 11}, 3);
    auto list = next2(43);
    ASSERT_EQ(list.size(), size_t(MSG_HDR_SIZE + 8));
    EXPECT_EQ(get_u32le(&list[48]), 1u);
    EXPECT_EQ(get_u32le(&list[52]), 3u);
    call_from_2(RFC_UNREG_LISTENER, {9, 11}, 4);
    ASSERT_FALSE(next2(43).empty());
    EXPECT_EQ(listeners_of(0, 9, 11), std::vector<uint16_t>{3});
    // and this node asks node 2 for a list
    std::vector<uint16_t> got;
    std::thread t([&] { EXPECT_EQ(on_thread([&] { rfc_get_listen_tab(2, 9, 11, got); }), 0); });
    auto q = next2(42);
    ASSERT_FALSE(q.empty());
    std::vector<uint8_t> payload(12);
    put_u32le(&payload[0], 2);
    put_u32le(&payload[4], 3);
    put_u32le(&payload[8], 1);
    answer2(q, 43, payload);
    t.join();
    EXPECT_EQ(got, (std::vector<uint16_t>{3, 1}));
}

// A pipe message from node 2: key node, the receiver's id, data (the open flagged whole).
void pipe_from_2(UdpComm* c, int type, int key, uint64_t id, const std::vector<uint8_t>& data) {
    MsgBuff* m = alloc_udp_lbuff(0);
    uint8_t* p = msg_bytes(m);
    p[MSG_OFF_TYPE] = uint8_t(type);
    put_u32le(p + 24, uint32_t(key));
    put_u64le(p + 32, id);
    put_u32le(p + 40, type == MSG_TYPE_RPC_OPEN ? 0x80000000u : 0);
    memcpy(p + 44, data.data(), data.size());
    msg_set_len(m, uint32_t(44 + data.size()));
    udp_comm_post(c, 1, m);
}

std::vector<uint8_t> entry(uint16_t node, int db, int obj) {
    std::vector<uint8_t> r(10);
    put_u16le(&r[0], node);
    put_u32le(&r[2], uint32_t(db));
    put_u32le(&r[6], uint32_t(obj));
    return r;
}

TEST_F(Listeners, RegistryCopyServedAndPulledOverAPipe) {
    // served: node 2 pulls this node's registry
    sys_reg_listener(2, 5, 7);
    sys_reg_listener(3, 5, 7);
    pipe_from_2(wire.b.c, MSG_TYPE_RPC_OPEN, 2, 1001, {2, 0});
    std::vector<uint8_t> stream;
    while (stream.size() < 2 || get_u16le(&stream[stream.size() - 2]) != 0) {
        auto d = next2(MSG_TYPE_RPC_DATA);
        ASSERT_FALSE(d.empty());
        stream.insert(stream.end(), d.begin() + 44, d.end());
    }
    std::vector<uint8_t> want;
    for (auto& e : {entry(3, 5, 7), entry(2, 5, 7)}) want.insert(want.end(), e.begin(), e.end());
    want.push_back(0);
    want.push_back(0);
    EXPECT_EQ(stream, want);
    std::vector<uint8_t> ack(2);
    put_u16le(ack.data(), 99);
    pipe_from_2(wire.b.c, MSG_TYPE_RPC_DATA, 2, 1001, ack);
    auto closing = next2(MSG_TYPE_RPC_DATA);
    ASSERT_EQ(closing.size(), 48u);
    EXPECT_EQ(get_u32le(&closing[44]), 0u);
    // pulled: this node takes node 2's registry, keeping what it holds single
    rnt_on_node_dead(3);
    std::thread t([&] { EXPECT_EQ(on_thread([] { sync_all_listener(2); }), 0); });
    auto open = next2(MSG_TYPE_RPC_OPEN);
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(get_u16le(&open[44]), RPC_SVC_LOAD_LISTENERS);
    uint64_t opener = get_u64le(&open[32]) - 1;
    std::vector<uint8_t> copy;
    for (auto& e : {entry(2, 5, 7), entry(3, 5, 7), entry(3, 6, 1)}) copy.insert(copy.end(), e.begin(), e.end());
    copy.push_back(0);
    copy.push_back(0);
    pipe_from_2(wire.b.c, MSG_TYPE_RPC_DATA, 1, opener, copy);
    auto got_ack = next2(MSG_TYPE_RPC_DATA);
    ASSERT_EQ(got_ack.size(), 46u);
    EXPECT_EQ(get_u16le(&got_ack[44]), 99);
    pipe_from_2(wire.b.c, MSG_TYPE_RPC_DATA, 1, opener, {0, 0, 0, 0});
    t.join();
    EXPECT_EQ(listeners_of(0, 5, 7), (std::vector<uint16_t>{3, 2}));
    EXPECT_EQ(listeners_of(0, 6, 1), std::vector<uint16_t>{3});
}

TEST_F(Listeners, BatchCallReachesEveryLiveListenerButThisNode) {
    for (uint16_t n : {1, 2, 3}) sys_reg_listener(n, 5, 7);  // 3 is dead
    sys_reg_listener(2, 6, 7);                               // another object, same id
    std::thread t([&] {
        EXPECT_EQ(on_thread([] {
                      RbcCtl ctl(false, true);
                      std::vector<uint8_t> d(RBC_ARG_HEAD);
                      rbc_call_listens(ctl, uint64_t(5) << 32 | 7, 6, d.data(), int(d.size()));
                      EXPECT_EQ(ctl.err_no, 0);
                      rbc_call_end(&ctl);
                  }),
                  0);
    });
    auto q = next2(48);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u32le(&q[24]), 1u);  // one call: (6, 7) is not the object
    MsgBuff* m = alloc_udp_lbuff(0);
    uint8_t* p = msg_bytes(m);
    p[MSG_OFF_TYPE] = 49;
    memcpy(p + 28, &q[28], 4);
    memcpy(p + 40, &q[40], 8);
    msg_set_len(m, MSG_HDR_SIZE);
    udp_comm_post(wire.b.c, 1, m);
    t.join();
    EXPECT_TRUE(next2(48, 200).empty());
}

}  // namespace
