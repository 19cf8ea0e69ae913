// test_msg_counters.cpp: the transport's message counts as the run-information and
// monitor views read them: each message to or from another node once, whatever the lossy
// wire resent; posts to this node itself and acknowledgements not at all.
#include <gtest/gtest.h>

#include "cluster/transport/udp_comm.h"
#include "exec/leaf/leaf_scans.h"
#include "many_node_fixture.h"
#include "stmt/dispatch/sys_info.h"

namespace {

using B = std::vector<uint8_t>;

struct MsgCounters : PeerCalls<> {
    const RunCounterOps* saved_run = run_counter_ops;
    const MonitorCounterOps* saved_monitor = monitor_counter_ops;
    void TearDown() override {
        run_counter_ops = saved_run;
        monitor_counter_ops = saved_monitor;
        PeerCalls<>::TearDown();
    }
};

TEST_F(MsgCounters, EachMessageOfAnotherNodeCountsOnce) {
    install_msg_counters();
    const int64_t sent = run_counter_ops->send_msg_num(), got = run_counter_ops->recv_msg_num();
    // node 2 asks three times: three requests in, three answers out
    for (int i = 0; i < 3; i++) {
        auto r = ask1(1, Bytes().u2(2).b);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(err_number(r), 0);
    }
    EXPECT_EQ(run_counter_ops->send_msg_num() - sent, 3);
    EXPECT_EQ(run_counter_ops->recv_msg_num() - got, 3);
    EXPECT_EQ(monitor_counter_ops->msg_num(0), run_counter_ops->send_msg_num());
    EXPECT_EQ(monitor_counter_ops->msg_num(1), run_counter_ops->recv_msg_num());
    // a call to this node itself goes through the transport without touching the wire
    uint16_t self[] = {1};
    EXPECT_EQ(on_thread([&] { mc_call(self, 1, 1, MC_REFUSE, [](MsgBuff*& cur) { msg_put_ui2(cur, 2); }); }), 0);
    EXPECT_EQ(run_counter_ops->send_msg_num() - sent, 3);
    EXPECT_EQ(run_counter_ops->recv_msg_num() - got, 3);
    // the message buffers' bytes: every buffer in existence with its header
    const int64_t bytes = monitor_counter_ops->msg_mem();
    EXPECT_EQ(bytes, msg_pool_bytes());
    EXPECT_GE(bytes, msg_sbuff_count() * (48 + MSG_SBUFF_ROOM) + msg_lbuff_count() * 48);
}

}  // namespace
