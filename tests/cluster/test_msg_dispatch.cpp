// test_msg_dispatch.cpp: routes of delivered messages (inline, task kinds, dropped),
// the task-side dispatcher (message 20 of SET, unknown types), ping and pong through
// this node, and the empty InfiniBand path.
#include <gtest/gtest.h>

#include <string.h>

#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "core/base/utils.h"
#include "stmt/dispatch/set_show.h"
#include "storage/btree/btidx.h"
#include "udp_fixture.h"

namespace {

int no_workers(int) { return 0; }

std::vector<MsgBuff*> handled;
void keep_handled(MsgBuff* b) { handled.push_back(b); }

struct MsgDispatch : UdpTest {
    int saved_grp = g_task_sched_grp, saved_tcp = g_tcp_thd_num;
    int (*saved_maker)(int) = task_thd_maker;
    void SetUp() override {
        UdpTest::SetUp();
        g_task_sched_grp = 2;
        g_tcp_thd_num = 1;
        task_thd_maker = no_workers;  // tasks stay where add_task put them
        init_task_pool();
        handled.clear();
    }
    void TearDown() override {
        for (MsgBuff* b : handled) free_udp_buff(b);
        handled.clear();
        for (int t = 0; t < 256; t++) msg_set_handler(t, nullptr);
        test_task_pool_stop();
        task_thd_maker = saved_maker;
        g_task_sched_grp = saved_grp;
        g_tcp_thd_num = saved_tcp;
        UdpTest::TearDown();
    }
    static MsgBuff* message(int type, int len = MSG_HDR_SIZE, int src = 2) {
        MsgBuff* b = alloc_udp_lbuff(0);
        msg_set_type(b, type);
        msg_set_src(b, src);
        msg_set_dst(b, 1);
        msg_set_len(b, uint32_t(len));
        return b;
    }
    // The queued task (kind and buffer), taken off the FIFO; kind -1 when none.
    static std::pair<int, MsgBuff*> take_task() {
        if (!task_queue_head) return {-1, nullptr};
        std::pair<int, MsgBuff*> t{task_queue_head->kind, static_cast<MsgBuff*>(task_queue_head->data)};
        EXPECT_EQ(test_task_pool_drain(), 1);
        return t;
    }
};

TEST_F(MsgDispatch, EachTypeTakesItsRoute) {
    for (int t : {15, 42, 45, 48, 52}) msg_set_handler(t, keep_handled);
    struct Case {
        int type;
        int32_t at28;   // i32 at offset 28
        int inline_calls;
        int task_kind;  // -1 none
    };
    const Case cases[] = {
        {42, 0, 0, TASK_RFC},      // a call request never runs in the receiving thread
        {45, 0, 0, TASK_RMC},
        {48, 0, 0, TASK_RBC},
        {15, 3, 1, -1},            // a "dying" notice is handled at once
        {15, 2, 0, TASK_SYS_MSG},  // other node-state notices wait for a worker
        {52, 0, 1, -1},            // inline types run in the delivering thread
        {20, 0, 0, TASK_SYS_MSG},
        {37, 0, 0, TASK_SYS_MSG},
        {90, 0, 0, TASK_SYS_MSG},
        {8, 0, 0, -1},             // dropped
        {12, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        handled.clear();
        MsgBuff* b = message(c.type, 64);
        put_u32le(msg_bytes(b) + 28, uint32_t(c.at28));
        msg_handler1(b);
        EXPECT_EQ(int(handled.size()), c.inline_calls);
        for (MsgBuff* h : handled) free_udp_buff(h);
        handled.clear();
        auto [kind, data] = take_task();
        EXPECT_EQ(kind, c.task_kind);
        if (kind >= 0) {
            EXPECT_EQ(data, b);
            free_udp_buff(data);
        }
    }
    // a call request nobody serves yet is dropped, not queued for ever
    msg_set_handler(42, nullptr);
    msg_handler1(message(42));
    EXPECT_EQ(take_task().first, -1);
}

TEST_F(MsgDispatch, TypesWithoutAHandlerArePrintedByTheWorkerAndDropped) {
    for (int t : {0, 37, 63, 66, 68, 200}) {
        testing::internal::CaptureStdout();
        msg_handler2(message(t));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "MsgErr(" + std::to_string(t) + ") \r\n");
    }
}

TEST_F(MsgDispatch, SetupChangesAreAppliedOnlyFromALiveNodesGate) {
    bool saved = g_debug_print;
    auto setup_msg = [](int src, uint8_t value) {
        MsgBuff* b = message(MSG_SETUP_TYPE, MSG_SETUP_SIZE, src);
        memset(msg_bytes(b) + MSG_HDR_SIZE, 0, MSG_SETUP_SIZE - MSG_HDR_SIZE);
        put_u32le(msg_bytes(b) + MSG_SETUP_TOKEN_OFF, 20);  // debug print
        msg_bytes(b)[MSG_SETUP_VALUE_OFF] = value;
        return b;
    };
    g_debug_print = false;
    msg_handler2(setup_msg(2, 1));
    EXPECT_TRUE(g_debug_print);
    clu_nodes[2].state = NODE_STATE_DYING;
    msg_handler2(setup_msg(2, 0));
    EXPECT_TRUE(g_debug_print);  // not from a live node: dropped
    clu_nodes[2].state = NODE_STATE_ALIVE;
    msg_handler2(setup_msg(3, 0));
    EXPECT_TRUE(g_debug_print);  // a node the setup does not name
    g_debug_print = saved;

    // SET's sender reaches the transport: the header is the transport's, the rest is kept
    const SetupMsgOps* saved_ops = setup_msg_ops;
    install_msg_seams();
    uint8_t m[MSG_SETUP_SIZE] = {};
    uint32_t type = MSG_SETUP_TYPE, len = MSG_SETUP_SIZE, token = 20;
    memcpy(m, &type, 4);
    memcpy(m + 4, &len, 4);
    memcpy(m + MSG_SETUP_TOKEN_OFF, &token, 4);
    m[MSG_SETUP_VALUE_OFF] = 1;
    EXPECT_FALSE(setup_msg_ops->post(1, m, MSG_SETUP_SIZE, true));  // no InfiniBand buffer
    EXPECT_TRUE(setup_msg_ops->post(1, m, MSG_SETUP_SIZE, false));  // to this node: dispatched
    auto [kind, b] = take_task();
    ASSERT_EQ(kind, TASK_SYS_MSG);
    EXPECT_EQ(msg_type(b), MSG_SETUP_TYPE);
    EXPECT_EQ(msg_len(b), uint32_t(MSG_SETUP_SIZE));
    EXPECT_EQ(memcmp(msg_bytes(b) + MSG_MIN_SIZE, m + MSG_MIN_SIZE, MSG_SETUP_SIZE - MSG_MIN_SIZE), 0);
    free_udp_buff(b);
    setup_msg_ops = saved_ops;
}

TEST_F(MsgDispatch, PingAndPongThroughThisNodeUpdateOnlyARegisteredTester) {
    sem_t wake;
    sem_init(&wake, 0, 0);
    PingTester t{};
    t.wake = &wake;
    uint64_t id = ping_tester_register(&t);
    ASSERT_NE(id, 0u);
    auto ping = [&](uint64_t tester, uint32_t flags, uint8_t sequenced) {
        MsgBuff* b = alloc_udp_lbuff(0);
        uint8_t* m = msg_bytes(b);
        memset(m, 0, PING_SIZE);
        m[MSG_OFF_TYPE] = 9;
        put_u32le(m + 32, flags);
        m[36] = sequenced;
        put_u64le(m + 40, uint64_t(get_sys_time()));
        put_u64le(m + 96, tester);
        msg_set_len(b, PING_SIZE);
        udp_post_msg(1, b);  // no transport running: this node answers itself
    };
    // answered and woken in the delivering thread
    ping(id, 3, 0);
    EXPECT_EQ(sem_trywait(&wake), 0);
    EXPECT_GE(t.stats[0][2], 0);   // round trip summed
    EXPECT_GE(t.stats[1][2], t.stats[2][2]);
    EXPECT_EQ(take_task().first, -1);
    // answered by a worker: the ping waits in the queue, its answer wakes inline
    ping(id, 2, 1);
    auto [kind, queued] = take_task();
    ASSERT_EQ(kind, TASK_SYS_MSG);
    msg_handler2(queued);
    EXPECT_EQ(sem_trywait(&wake), 0);
    // a tester that wants the pong gets the buffer; a sequenced answer is always sent
    // by a worker, never by the receiving thread (it could wait for window room)
    t.wants_reply = true;
    ping(id, 3, 1);
    auto [kind2, queued2] = take_task();
    ASSERT_EQ(kind2, TASK_SYS_MSG);
    msg_handler2(queued2);
    EXPECT_EQ(sem_trywait(&wake), 0);
    MsgBuff* pong = t.reply.exchange(nullptr);
    ASSERT_NE(pong, nullptr);
    EXPECT_EQ(msg_type(pong), 14);
    EXPECT_EQ(get_u64le(msg_bytes(pong) + 96), id);
    free_udp_buff(pong);
    // an id nobody registered (or one given up) wakes nobody
    ping_tester_unregister(id);
    ping(id, 3, 0);
    ping(0xFFFF, 3, 0);
    EXPECT_NE(sem_trywait(&wake), 0);
    sem_destroy(&wake);
}

TEST_F(MsgDispatch, InfinibandHasNoBuffersAndReachesOnlyThisNode) {
    EXPECT_EQ(alloc_ib_lbuff(-1), nullptr);
    msg_set_handler(52, keep_handled);
    ib_post_msg(1, message(52), 0);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(msg_dst(handled[0]), 1);
    ib_post_msg(2, message(52), 0);
    EXPECT_EQ(handled.size(), 1u);
}

}  // namespace

namespace {
std::atomic<int> slow_entered{0};
std::atomic<bool> slow_release{false};
void slow_handler(MsgBuff* b) {
    slow_entered.fetch_add(1);
    while (!slow_release.load()) usleep(1000);
    free_udp_buff(b);
}
}  // namespace

// The stop refuses other nodes' work: once refused, no handler runs for another node's
// message above type 19 (its buffer is freed), this node's own and the low system types
// still run, and the refusal returns only after a handler already running has ended.
TEST_F(MsgDispatch, TheStopRefusesOtherNodesWorkAfterTheRunningHandlersEnd) {
    msg_set_handler(52, slow_handler);
    msg_set_handler(58, keep_handled);
    slow_entered = 0;
    slow_release = false;
    std::thread running([] { msg_handler1(message(52)); });
    while (slow_entered.load() == 0) usleep(1000);
    std::atomic<bool> refused{false};
    std::thread stopper([&] { refused = msg_refuse_peer_work(10000); });
    usleep(50 * 1000);
    EXPECT_FALSE(refused.load()) << "the stop returned while a handler still ran";
    slow_release = true;
    running.join();
    stopper.join();
    EXPECT_TRUE(refused.load());

    msg_handler1(message(58));            // another node's replica change: dropped
    msg_handler1(message(58, MSG_HDR_SIZE, my_node_id));  // this node's own: handled
    EXPECT_EQ(handled.size(), 1u);
    // A call queued for a worker before the refusal is refused when the worker runs it.
    msg_set_handler(42, keep_handled);
    msg_handler2(message(42));
    EXPECT_EQ(handled.size(), 1u);
    test_msg_accept_peer_work();
    // A short wait gives up, traced, and says so.
    slow_release = false;
    slow_entered = 0;
    std::thread again([] { msg_handler1(message(52)); });
    while (slow_entered.load() == 0) usleep(1000);
    EXPECT_FALSE(msg_refuse_peer_work(20));
    slow_release = true;
    again.join();
    test_msg_accept_peer_work();
}
