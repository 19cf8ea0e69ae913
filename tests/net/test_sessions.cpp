// test_sessions.cpp: the connection pool, the receivers and the connection I/O over
// socketpairs, with the server clock set by the test and a recording transaction pool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/session_info.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "core/base/thd.h"
#include "net/net_front_int.h"
#include "net/params.h"
#include "net/session_mgr.h"
#include "net/session_test_hooks.h"
#include "net_test_util.h"
#include "stmt/dispatch/dispatch.h"
#include "txn/trans.h"

namespace {

int no_workers(int) { return 0; }

struct SessionTest : NetTest {};

TEST_F(SessionTest, SessionIdsPickTheirBucket) {
    g_tcp_thd_num = 3;
    test_set_session_seed(7);
    const int want[] = {1, 2, 0};
    for (int bucket : want) {
        Conn c = open_conn();
        EXPECT_EQ(c.dbc->bucket, bucket) << "session " << c.dbc->session_id;
    }
}

TEST_F(SessionTest, AFullPoolGivesNullAndAReleasedSlotComesBackWithItsNumber) {
    test_reset_session_mgr(3);
    std::vector<Conn> taken;
    for (int i = 0; i < 3; i++) taken.push_back(open_conn());
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_EQ(create_tcp_dbc(fds[0], 0x7F000001), nullptr);
    int no = taken[1].dbc->dbc_no;
    {
        MutexGuard g(&net_mutex[taken[1].dbc->bucket]);
        unlink_dbc(taken[1].dbc);
    }
    free_tcp_dbc(taken[1].dbc);
    TcpDBC* again = create_tcp_dbc(fds[0], 0x7F000001);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->dbc_no, no);
    EXPECT_EQ(again->sess_type, 1);
    EXPECT_EQ(again->alive, 1);
    EXPECT_EQ(again->iso_level, 1);
    EXPECT_EQ(again->return_cursor_id, 1);
    EXPECT_EQ(again->quota[0], -1);
    EXPECT_EQ(again->quota[13], 0);
    close(fds[1]);
}

TEST(IpToStr, DottedDecimalMostSignificantFirst) {
    struct Case {
        unsigned long addr;
        const char* text;
    } cases[] = {{0x0A000001ul, "10.0.0.1"}, {0xFFFFFFFFul, "255.255.255.255"}, {0x7F000001ul, "127.0.0.1"}};
    for (const Case& c : cases) {
        char buf[16];
        EXPECT_STREQ(ip_to_str(c.addr, buf), c.text);
    }
}

TEST_F(SessionTest, UnlinkingTwiceLowersTheCountOnce) {
    Conn c = open_conn();
    ASSERT_EQ(conn_num.load(), 1);
    MutexGuard g(&net_mutex[c.dbc->bucket]);
    unlink_dbc(c.dbc);
    EXPECT_EQ(conn_num.load(), 0);
    EXPECT_EQ(c.dbc->ring_next, nullptr);
    unlink_dbc(c.dbc);
    EXPECT_EQ(conn_num.load(), 0);
}

// What one receiver pass makes of one chunk of a logged-in session.
TEST_F(SessionTest, ReceiverChunks) {
    task_thd_maker = no_workers;
    init_task_pool();
    struct Case {
        std::string chunk;
        int state;     // after the pass; -1: torn down
        int read_pos;  // when kept
        bool queued;
    } cases[] = {
        // a whole request is queued at once; the start of one is gathered, and nothing
        // is queued until it has all arrived
        {"..>?" + std::string("\0\0\0\x01x\0\0\0\0\0", 10), 4, 4, true},
        {"..>?", 2, 0, false},
        {".", 2, 0, false},
        {">.>", 2, 0, false},
        {std::string("?\0\0\0\x05", 5), 2, 0, false},
        {"..x", -1, 0, false},
    };
    for (const Case& k : cases) {
        test_task_pool_drain();
        Conn c = open_conn(true);
        int no = c.dbc->dbc_no;
        int64_t free_before = test_free_records();
        ASSERT_EQ(write(c.peer, k.chunk.data(), k.chunk.size()), ssize_t(k.chunk.size()));
        wait_readable(c.dbc->sock);
        test_recv_pass(c.dbc->bucket);
        if (k.state < 0) {
            EXPECT_EQ(test_free_records(), free_before + 1) << k.chunk;
            EXPECT_EQ(conn_num.load(), 0) << k.chunk;
            continue;
        }
        EXPECT_EQ(c.dbc->dbc_no, no);
        EXPECT_EQ(c.dbc->state, k.state) << k.chunk;
        EXPECT_EQ(c.dbc->read_pos, k.read_pos) << k.chunk;
        bool queued = task_queue_head && task_queue_head->data == c.dbc && task_queue_head->kind == TASK_REQUEST;
        EXPECT_EQ(queued, k.queued) << k.chunk;
        close_conn(c);
    }
    test_task_pool_drain();
    test_task_pool_stop();
}

// A request that arrives in pieces holds no worker: its receiver gathers it and queues it
// once whole; the worker then reads it, and what followed it, in order. A peer that
// closes halfway is torn down by the receiver.
TEST_F(SessionTest, ARequestArrivingInPiecesIsQueuedOnlyOnceWhole) {
    task_thd_maker = no_workers;
    init_task_pool();
    auto queued = [](DBC* d) { return task_queue_head && task_queue_head->data == d; };
    std::string text(3000, 't');
    std::string req = "?" + std::string("\0\0\x0b\xb8", 4) + text + std::string(5, '\0');
    Conn c = open_conn(true);
    ASSERT_EQ(write(c.peer, req.data(), 100), 100);
    wait_readable(c.dbc->sock);
    test_recv_pass(c.dbc->bucket);
    EXPECT_EQ(c.dbc->state, 2);
    EXPECT_FALSE(queued(c.dbc));
    EXPECT_TRUE(c.dbc->rq_gathering);
    std::string rest = req.substr(100) + ".";
    ASSERT_EQ(write(c.peer, rest.data(), rest.size()), ssize_t(rest.size()));
    for (int i = 0; i < 100 && c.dbc->state != 4; i++) {
        wait_readable(c.dbc->sock);
        test_recv_pass(c.dbc->bucket);
    }
    ASSERT_EQ(c.dbc->state, 4);
    EXPECT_TRUE(queued(c.dbc));
    std::string got(req.size() - 1, '\0');
    ASSERT_EQ(c.dbc->ops->read(c.dbc, got.data(), int(got.size())), int(got.size()));
    EXPECT_EQ(got, req.substr(1));
    EXPECT_EQ(c.dbc->ops->test_in(c.dbc), 1);  // the '.' sent behind it
    test_task_pool_drain();
    c.dbc->state = 2;
    close_conn(c);

    Conn d = open_conn(true);
    int64_t free_before = test_free_records();
    ASSERT_EQ(write(d.peer, req.data(), 10), 10);
    wait_readable(d.dbc->sock);
    test_recv_pass(d.dbc->bucket);
    EXPECT_EQ(conn_num.load(), 1);
    shutdown(d.peer, SHUT_WR);
    wait_readable(d.dbc->sock);
    test_recv_pass(d.dbc->bucket);
    EXPECT_EQ(conn_num.load(), 0);
    EXPECT_EQ(test_free_records(), free_before + 1);
    test_task_pool_stop();
}

// The receiver reads an idle session's socket without the bucket mutex. A close made
// meanwhile (the request handler's, whose check is the session's idle state) leaves the
// socket open under that receive: the session leaves its ring at once, and the receiver
// closes it when its receive is back, reading nothing of what came. Also while a request
// is gathered.
TEST_F(SessionTest, ASessionClosedWhileItsReceiverReadsIsClosedByThatReceiver) {
    task_thd_maker = no_workers;
    init_task_pool();
    static bool sock_open_in_hook, held_in_hook;
    static int64_t conns_in_hook;
    static void (*const close_now)(DBC*) = [](DBC* d) {
        auto* t = static_cast<TcpDBC*>(d);
        MutexGuard g(&net_mutex[t->bucket]);
        held_in_hook = held_by_worker(d);
        d->ops->close(d);
        sock_open_in_hook = t->sock > 0 && fcntl(t->sock, F_GETFD) != -1;
        conns_in_hook = conn_num.load();
    };
    const std::string whole("?\0\0\0\x01x\0\0\0\0\0", 11), start("?\0\0\x0b\xb8ttt", 8);
    for (const std::string* chunk : {&whole, &start}) {
        for (bool gather_first : {false, true}) {
            if (gather_first && chunk != &start) continue;
            test_task_pool_drain();
            Conn c = open_conn(true);
            const int64_t free_before = test_free_records();
            if (gather_first) {  // the start came in an earlier pass: this read adds to it
                test_rx_read_unlocked = nullptr;
                ASSERT_EQ(write(c.peer, start.data(), start.size()), ssize_t(start.size()));
                wait_readable(c.dbc->sock);
                test_recv_pass(c.dbc->bucket);
                ASSERT_TRUE(c.dbc->rq_gathering);
            }
            test_rx_read_unlocked = close_now;
            sock_open_in_hook = held_in_hook = false;
            conns_in_hook = -1;
            ASSERT_EQ(write(c.peer, chunk->data(), chunk->size()), ssize_t(chunk->size()));
            wait_readable(c.dbc->sock);
            test_recv_pass(c.dbc->bucket);
            EXPECT_TRUE(held_in_hook) << gather_first;
            EXPECT_TRUE(sock_open_in_hook) << gather_first;
            EXPECT_EQ(conns_in_hook, 0) << gather_first;
            EXPECT_EQ(test_free_records(), free_before + 1) << gather_first;
            EXPECT_EQ(task_queue_head, nullptr);
            char b;
            EXPECT_EQ(read(c.peer, &b, 1), 0);  // the client sees the end
            close(c.peer);
        }
    }
    test_rx_read_unlocked = nullptr;
    test_task_pool_drain();
    test_task_pool_stop();
}

TEST_F(SessionTest, ARequestIsParkedWhileNewTransactionsAreOff) {
    task_thd_maker = no_workers;
    init_task_pool();
    Conn c = open_conn(true);
    enable_net_trans(false);
    std::string req("?\0\0\0\x01x\0\0\0\0\0", 11);
    ASSERT_EQ(write(c.peer, req.data(), req.size()), ssize_t(req.size()));
    wait_readable(c.dbc->sock);
    test_recv_pass(c.dbc->bucket);
    enable_net_trans(true);
    EXPECT_EQ(c.dbc->state, 4);
    ASSERT_NE(task_pending_head, nullptr);
    EXPECT_EQ(task_pending_head->data, c.dbc);
    add_pending();
    test_task_pool_drain();
    test_task_pool_stop();
}

TEST_F(SessionTest, AnIdlePeerThatClosesGivesStateThreeThenTeardown) {
    Conn c = open_conn(true);
    int64_t free_before = test_free_records();
    close(c.peer);
    c.peer = -1;
    test_recv_pass(c.dbc->bucket);
    EXPECT_EQ(c.dbc->state, 3);
    EXPECT_EQ(conn_num.load(), 1);
    test_recv_pass(c.dbc->bucket);
    EXPECT_EQ(conn_num.load(), 0);
    EXPECT_EQ(test_free_records(), free_before + 1);
}

TEST_F(SessionTest, InputBeforeALoginClosesTheConnectionWithoutAnAnswer) {
    Conn c = open_conn(false);
    ASSERT_EQ(write(c.peer, "LOGIN", 5), 5);
    wait_readable(c.dbc->sock);
    test_recv_pass(c.dbc->bucket);
    EXPECT_EQ(conn_num.load(), 0);
    char b;
    EXPECT_LE(read(c.peer, &b, 1), 0);  // closed (or reset, its input unread), nothing said
}

TEST_F(SessionTest, LimitedReceiversServeTheirShareAndAQuietSessionGoesBack) {
    g_tcp_thd_num = 2;
    g_max_act_conn_num = 4;  // a share of 2 per receiver: up to 3 active
    test_set_session_seed(2);
    std::vector<Conn> bucket0;
    for (int i = 0; i < 10; i++) {
        Conn c = open_conn(true);
        c.dbc->trans->id = 100 + i;  // an open transaction keeps a session active
        if (c.dbc->bucket == 0) bucket0.push_back(c);
    }
    ASSERT_EQ(bucket0.size(), 5u);
    test_recv_pass(0);
    EXPECT_EQ(test_ring_count(&act_dbc_list[0]), 3);
    EXPECT_EQ(test_ring_count(&dbc_list[0]), 2);
    // The oldest three were chosen; one of them stays quiet past 10 seconds.
    DBC* quiet = nullptr;
    for (Conn& c : bucket0)
        if (c.dbc->ring == &act_dbc_list[0] && !quiet) quiet = c.dbc;
    ASSERT_NE(quiet, nullptr);
    sys_time = sys_time + 11;
    for (Conn& c : bucket0)
        if (c.dbc != quiet) c.dbc->last_time = sys_time;
    test_recv_pass(0);
    EXPECT_EQ(quiet->ring, &dbc_list[0]);
    EXPECT_EQ(test_ring_count(&act_dbc_list[0]), 3);
    EXPECT_EQ(conn_num.load(), 10);
}

// tcp_send keeps answers in io_buf and writes in few calls.
TEST_F(SessionTest, SendBuffersSmallPiecesAndWritesLargeOnes) {
    struct Case {
        int buffered;  // sent before
        int len;
        int written;  // bytes on the wire after the call
        int kept;     // send_len after it
    } cases[] = {{0, 3000, 3000, 0}, {1500, 1000, 1500, 1000}, {100, 200, 0, 300}, {1000, 1048, 0, 2048}};
    for (const Case& k : cases) {
        Conn c = open_conn(true);
        std::string a(size_t(k.buffered), 'a'), b(size_t(k.len), 'b');
        if (k.buffered) {
            ASSERT_EQ(tcp_send(c.dbc, a.data(), k.buffered), k.buffered);
        }
        ASSERT_EQ(tcp_send(c.dbc, b.data(), k.len), k.len);
        EXPECT_EQ(c.dbc->send_len, k.kept) << k.buffered << "+" << k.len;
        EXPECT_EQ(drain(c.peer).size(), size_t(k.written)) << k.buffered << "+" << k.len;
        tcp_flush(c.dbc);
        EXPECT_EQ(drain(c.peer), (a + b).substr(size_t(k.written)));
        close_conn(c);
    }
}

void xor_cipher(void*, uint8_t* bytes, int n) {
    for (int i = 0; i < n; i++) bytes[i] ^= 0x5A;
}

// A peer that reset its connection fails every kind of write with ERR_NET_SEND at level 8, and the process
// gets no SIGPIPE (it would end this test program).
TEST_F(SessionTest, WritesToAResetPeerRaiseWithoutSigpipe) {
    net_stream_crypt = xor_cipher;
    struct Case {
        const char* what;
        bool encrypted;
        int len;
        bool flush;
    } cases[] = {{"plain large", false, 3000, false},
                 {"encrypted large", true, 3000, false},
                 {"flush", false, 10, true},
                 {"encrypted flush", true, 10, true}};
    for (const Case& k : cases) {
        Conn c = open_conn(true);
        c.dbc->encrypted = k.encrypted;
        close(c.peer);
        c.peer = -1;
        std::string bytes(size_t(k.len), 'x');
        int level = 0, number = 0;
        try {
            tcp_send(c.dbc, bytes.data(), k.len);
            if (k.flush) tcp_flush(c.dbc);
        } catch (const OMEx& e) {
            level = e.level;
            number = e.number;
        }
        EXPECT_EQ(level, ERR_LVL_NETER) << k.what;
        EXPECT_EQ(number, ERR_NET_SEND) << k.what;
        EXPECT_EQ(c.dbc->alive, 0) << k.what;
        EXPECT_EQ(c.dbc->net_fail, 10) << k.what;
        EXPECT_EQ(tcp_send(c.dbc, "y", 1), -1) << k.what;
        c.dbc->encrypted = 0;
        close_conn(c);
    }
}

TEST_F(SessionTest, ReadsTakeTheBufferThenTheSocketAndADeadConnectionRaises) {
    Conn c = open_conn(true);
    memcpy(c.dbc->io_buf, "?abc", 4);
    c.dbc->read_pos = 1;
    c.dbc->read_len = 4;
    ASSERT_EQ(write(c.peer, "defg", 4), 4);
    char buf[6] = {};
    ASSERT_EQ(tcp_read(c.dbc, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "abcde");
    // The peer goes away in the middle of a read: ERR_NET_RECV at level 8, dead and out of its ring; a
    // read on the dead connection raises too, rather than pretend it read nothing.
    close(c.peer);
    c.peer = -1;
    for (int len : {4, 1}) {
        int level = 0, number = 0;
        try {
            tcp_read(c.dbc, buf, len);
        } catch (const OMEx& e) {
            level = e.level;
            number = e.number;
        }
        EXPECT_EQ(level, ERR_LVL_NETER) << len;
        EXPECT_EQ(number, ERR_NET_RECV) << len;
        EXPECT_EQ(c.dbc->alive, 0);
        EXPECT_EQ(c.dbc->net_fail, 10);
        EXPECT_EQ(conn_num.load(), 0);
    }
    delete_tcp_dbc(c.dbc);
}

void raising_close(DBC*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void no_run(Node*) {}
void no_cursors(DBC*) {}
const StmtOps raising_stmt = {no_run, raising_close, no_cursors};

TEST_F(SessionTest, ATeardownWhoseCursorStepRaisesStillReturnsTheRecord) {
    Conn c = open_conn(true);
    int64_t free_before = test_free_records();
    const StmtOps* saved = stmt_ops;
    stmt_ops = &raising_stmt;
    {
        MutexGuard g(&net_mutex[c.dbc->bucket]);
        unlink_dbc(c.dbc);
        c.dbc->ops->close(c.dbc);
    }
    stmt_ops = saved;
    EXPECT_EQ(test_free_records(), free_before + 1);
    EXPECT_EQ(c.dbc->sock, 0);
    EXPECT_EQ(c.dbc->trans, nullptr);
    EXPECT_EQ(pool.returned, 1);
    char b;
    EXPECT_EQ(read(c.peer, &b, 1), 0);  // the socket was closed
}

TEST_F(SessionTest, TheSweepClosesIdleAndUnloggedSessionsPastTheirLimits) {
    g_max_conn_idle = 100;
    g_login_timeout = 30;
    struct Case {
        bool logged_in;
        int idle_s;
        bool closed;
    } cases[] = {{true, 101, true}, {true, 50, false}, {false, 31, true}, {false, 20, false}, {true, 0, false}};
    std::vector<Conn> conns;
    for (const Case& k : cases) {
        Conn c = open_conn(k.logged_in);
        c.dbc->last_time = sys_time - k.idle_s;
        conns.push_back(c);
    }
    clear_dead_dbc(nullptr);
    for (size_t i = 0; i < conns.size(); i++) {
        char b;
        pollfd p{conns[i].peer, POLLIN, 0};
        bool closed = poll(&p, 1, 0) == 1 && read(conns[i].peer, &b, 1) == 0;
        EXPECT_EQ(closed, cases[i].closed) << "case " << i;
    }
    EXPECT_EQ(conn_num.load(), 3);
}

// Both front ends wait with poll: a session whose socket is numbered at or above
// FD_SETSIZE is watched like any other and never handed to select.
TEST_F(SessionTest, ASocketAboveFdSetsizeIsServedWithoutSelect) {
    rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < FD_SETSIZE + 16) {
        if (rl.rlim_max < FD_SETSIZE + 16) GTEST_SKIP() << "descriptor limit too low";
        rl.rlim_cur = FD_SETSIZE + 16;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    for (bool std_io : {true, false}) {
        g_std_net_io = std_io;
        Conn c = open_conn(true);
        int high = FD_SETSIZE + 5;
        ASSERT_EQ(dup2(c.dbc->sock, high), high);
        close(c.dbc->sock);
        c.dbc->sock = high;
        ASSERT_EQ(write(c.peer, ".", 1), 1);
        wait_readable(high);
        c.dbc->last_time = 0;
        test_recv_pass(c.dbc->bucket);
        EXPECT_EQ(c.dbc->last_time, sys_time) << std_io;  // it was seen readable
        EXPECT_EQ(c.dbc->state, 2) << std_io;
        close_conn(c);
    }
}

}  // namespace
