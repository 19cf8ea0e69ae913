// test_listener.cpp: the listener thread of the select front end on a port of its own:
// a connection in the repair state reads 'F' "System repairing"; otherwise it is admitted
// into its bucket; the stop operation ends the listener and the receivers, and the stop's
// wait returns as soon as they have left.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/console/exit.h"
#include "core/threads/thd_entry.h"
#include "harness/instance.h"
#include "net/net_front_int.h"
#include "net/net_init.h"
#include "net_test_util.h"

namespace {

struct ListenerTest : NetTest {
    int saved_port = g_tcp_port, saved_state = sys_state;
    void TearDown() override {
        g_tcp_port = saved_port;
        sys_state = saved_state;
        NetTest::TearDown();
    }
};

TEST_F(ListenerTest, RepairStateRefusesThenConnectionsAreAdmittedUntilStopped) {
    g_tcp_port = free_tcp_port();
    ASSERT_GT(g_tcp_port, 0);
    test_front_end_restart();
    register_front_end_bodies();
    sys_state = 5;
    ASSERT_EQ(make_thds(THD_TCP_LISTEN, 1), 1);
    int s = -1;
    for (int i = 0; i < 200 && s < 0; i++) {
        usleep(10 * 1000);
        s = connect_loopback(g_tcp_port);
    }
    ASSERT_GE(s, 0);
    std::string got = drain(s);
    EXPECT_EQ(got, std::string("F\0\0\0\x10", 5) + "System repairing");
    close(s);
    EXPECT_EQ(conn_num.load(), 0);

    sys_state = 1;
    s = connect_loopback(g_tcp_port);
    ASSERT_GE(s, 0);
    for (int i = 0; i < 200 && conn_num.load() == 0; i++) usleep(10 * 1000);
    EXPECT_EQ(conn_num.load(), 1);
    EXPECT_EQ(test_ring_count(&dbc_list[0]), 1);
    EXPECT_EQ(drain(s), "");

    // The stop waits for the listener and the receivers to leave, not for a fixed time.
    ASSERT_EQ(make_thds(THD_TCP_RECV, 1), 1);
    EXPECT_FALSE(wait_net_stopped(20));  // running: the wait gives up
    stop_net_listen();
    EXPECT_TRUE(wait_net_stopped(5000));
    EXPECT_TRUE(test_listen_stopped());
    close(s);
}

}  // namespace
