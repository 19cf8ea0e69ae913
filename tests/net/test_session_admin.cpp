// test_session_admin.cpp: killing, closing and updating sessions from other threads, and
// internal sessions. A "request" here is a session put in state 4 by the test; it ends
// the way the request handler ends one (state 2, then close when net_fail is 10).
#include <gtest/gtest.h>

#include <sys/time.h>

#include <atomic>
#include <thread>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "net/null_dbc.h"
#include "net/session_admin.h"
#include "net_test_util.h"
#include "types/value.h"

namespace {

// Polls cond every 10 ms for up to 20 s: the closers run on their own threads, and a
// loaded machine may not schedule them within any fixed sleep.
template <class F>
bool wait_for(F cond) {
    for (int i = 0; i < 2000; i++) {
        if (cond()) return true;
        usleep(10 * 1000);
    }
    return cond();
}

int64_t now_ms() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

struct AdminTest : NetTest {
    // The end of the running request of d, as the request handler makes it.
    static void end_request(DBC* d) {
        MutexGuard g(&net_mutex[d->bucket]);
        d->state = 2;
        if (d->net_fail == 10) d->ops->close(d);
    }
    static bool in_ring(DBC* d) {
        MutexGuard g(&net_mutex[d->bucket]);
        return d->ring_next != nullptr;
    }
};

TEST_F(AdminTest, KillingAnIdleSessionClosesItAfterOnePause) {
    Conn c = open_conn(true);
    int64_t t0 = now_ms();
    kill_session(uint32_t(c.dbc->session_id));
    int64_t took = now_ms() - t0;
    EXPECT_GE(took, 45);
    EXPECT_LT(took, 1000);
    EXPECT_EQ(conn_num.load(), 0);
    EXPECT_EQ(c.dbc->sock, 0);
    EXPECT_TRUE(pool.killed.empty());
    // An unknown id: one pause, no error.
    t0 = now_ms();
    kill_session(999);
    took = now_ms() - t0;
    EXPECT_GE(took, 45);
    EXPECT_LT(took, 1000);
}

TEST_F(AdminTest, KillingABusySessionKillsItsRootTransactionAndItClosesWhenTheRequestEnds) {
    Conn other = open_conn(true);
    Conn c = open_conn(true);
    TransCtl* trans = c.dbc->trans;
    c.dbc->state = 4;
    std::atomic<bool> returned{false};
    std::thread killer([&] {
        kill_session(uint32_t(c.dbc->session_id));
        returned = true;
    });
    for (int i = 0; i < 200; i++) {
        {
            MutexGuard g(&pool.m);
            if (!pool.killed.empty()) break;
        }
        usleep(5000);
    }
    {
        MutexGuard g(&pool.m);
        ASSERT_FALSE(pool.killed.empty());
        EXPECT_EQ(pool.killed[0], trans);
    }
    EXPECT_EQ(c.dbc->net_fail, 10);
    EXPECT_TRUE(in_ring(c.dbc));
    EXPECT_FALSE(returned.load());
    end_request(c.dbc);
    killer.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(conn_num.load(), 1);
    EXPECT_TRUE(in_ring(other.dbc));
    EXPECT_EQ(c.dbc->sock, 0);
}

TEST_F(AdminTest, EndSessionCancelsTheRunningRequestAndReturnsOnceTheSessionClosed) {
    Conn other = open_conn(true);
    Conn c = open_conn(true);
    auto* worker = new Thd{};  // the thread that will run the request: not yet any
    c.dbc->state = 4;          // queued, no worker has taken it
    std::atomic<bool> returned{false};
    std::thread ender([&] {
        end_session(uint32_t(c.dbc->session_id));
        returned = true;
    });
    ASSERT_TRUE(wait_for([&] {
        MutexGuard g(&net_mutex[c.dbc->bucket]);
        return c.dbc->net_fail == 10;
    }));
    EXPECT_EQ(worker->kill_flag, 0);
    {
        // a worker takes the request: the next round of the ender flags it, once
        MutexGuard g(&net_mutex[c.dbc->bucket]);
        c.dbc->run_thd = worker;
    }
    ASSERT_TRUE(wait_for([&] { return worker->kill_flag == 101; }));
    worker->kill_flag = 0;
    usleep(100 * 1000);
    EXPECT_EQ(worker->kill_flag, 0);
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(in_ring(c.dbc));
    {
        MutexGuard g(&net_mutex[c.dbc->bucket]);
        c.dbc->run_thd = nullptr;
    }
    end_request(c.dbc);
    ender.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(c.dbc->sock, 0);
    EXPECT_TRUE(in_ring(other.dbc));
    // an idle session is closed at once, an unknown id is no error
    end_session(uint32_t(other.dbc->session_id));
    EXPECT_FALSE(in_ring(other.dbc));
    end_session(999);
    delete worker;
}

TEST_F(AdminTest, KillingASessionThatRunsAnAutonomousTransactionIsRefused) {
    Conn c = open_conn(true);
    c.dbc->state = 4;
    pool.autonomous = true;
    int number = 0;
    try {
        kill_session(uint32_t(c.dbc->session_id));
    } catch (const OMEx& e) {
        number = e.number;
    }
    EXPECT_EQ(number, ERR_SESSION_NOT_KILLABLE);
    EXPECT_EQ(c.dbc->net_fail, 10);
    // The bucket mutex was released before the raise.
    EXPECT_EQ(pthread_mutex_trylock(&net_mutex[c.dbc->bucket]), 0);
    pthread_mutex_unlock(&net_mutex[c.dbc->bucket]);
}

TEST_F(AdminTest, CloseDbcWaitsForABusySessionWithoutAbortingIt) {
    Conn c = open_conn(true);
    c.dbc->state = 4;
    std::atomic<bool> returned{false};
    std::thread closer([&] {
        close_dbc(uint32_t(c.dbc->session_id));
        returned = true;
    });
    // The closer marks the session first; on a loaded machine that can take a while.
    ASSERT_TRUE(wait_for([&] {
        MutexGuard g(&net_mutex[c.dbc->bucket]);
        return c.dbc->net_fail == 10;
    }));
    usleep(150 * 1000);  // and it keeps waiting for the busy request
    EXPECT_FALSE(returned.load());
    {
        MutexGuard g(&net_mutex[c.dbc->bucket]);  // the closer marks under it
        EXPECT_EQ(c.dbc->net_fail, 10);
        EXPECT_TRUE(pool.killed.empty());  // the running request is left to finish
        EXPECT_EQ(c.dbc->state, 4);
        c.dbc->state = 2;  // the request ends; the next attempt closes the session
    }
    closer.join();
    EXPECT_EQ(conn_num.load(), 0);
    EXPECT_EQ(c.dbc->sock, 0);
}

TEST_F(AdminTest, CloseAllRetriesUntilAStuckSessionIsGone) {
    g_tcp_thd_num = 2;
    Conn idle = open_conn(true);
    Conn stuck = open_conn(true);
    stuck.dbc->state = 4;
    std::atomic<bool> returned{false};
    std::thread closer([&] {
        close_all_dbcs();
        returned = true;
    });
    ASSERT_TRUE(wait_for([&] {
        MutexGuard g(&net_mutex[idle.dbc->bucket]);  // the closer works under it
        return idle.dbc->sock == 0;
    }));
    ASSERT_TRUE(wait_for([&] {
        MutexGuard g(&pool.m);
        return !pool.killed.empty();
    }));
    EXPECT_FALSE(returned.load());
    {
        MutexGuard g(&pool.m);
        ASSERT_FALSE(pool.killed.empty());
        EXPECT_EQ(pool.killed[0], stuck.dbc->trans);
    }
    end_request(stuck.dbc);
    closer.join();
    EXPECT_EQ(conn_num.load(), 0);
}

TEST_F(AdminTest, CloseAllOfADatabaseAndAllButTheCaller) {
    Conn a = open_conn(true), b = open_conn(true), c = open_conn(true);
    b.dbc->db_id = 7;
    close_all_dbcs(7);
    EXPECT_TRUE(in_ring(a.dbc));
    EXPECT_EQ(b.dbc->sock, 0);
    close_all_dbcs(static_cast<DBC*>(c.dbc));
    EXPECT_EQ(a.dbc->sock, 0);
    EXPECT_TRUE(in_ring(c.dbc));
    EXPECT_EQ(conn_num.load(), 1);
}

TEST_F(AdminTest, ClosingTheDebugSessionClearsIt) {
    Conn c = open_conn(true);
    g_dbg_dbc = c.dbc;
    close_dbc(uint32_t(c.dbc->session_id));
    EXPECT_EQ(g_dbg_dbc, nullptr);
}

TEST_F(AdminTest, FindAndCountSessions) {
    Conn a = open_conn(true), b = open_conn(true), c = open_conn(false);
    b.dbc->state = 4;
    EXPECT_EQ(find_dbc(uint32_t(b.dbc->session_id)), b.dbc);
    EXPECT_EQ(find_dbc(4242), nullptr);
    EXPECT_EQ(get_act_sess_num(), 1);
    EXPECT_EQ(get_act_sess_num(1, 0), 2);  // logged in: a and b (state above 1)
    EXPECT_EQ(get_act_sess_num(1, 6), 0);
    (void)a;
    (void)c;
}

TEST_F(AdminTest, UserChangesReachTheMatchingSessions) {
    Conn a = open_conn(true), b = open_conn(true);
    b.dbc->db_id = 2;
    int32_t quota[14];
    for (int i = 0; i < 14; i++) quota[i] = i;
    alter_user_dbc(1, 5, "RENAMED", quota);
    set_dbcs_policy(1, 5, 77);
    set_dbcs_encry(1, 5, 3);
    EXPECT_STREQ(a.dbc->login_user_name, "RENAMED");
    EXPECT_EQ(a.dbc->quota[13], 13);
    EXPECT_EQ(a.dbc->policy, 77);
    EXPECT_EQ(a.dbc->encryptor_id, 3);
    EXPECT_STRNE(b.dbc->login_user_name, "RENAMED");
    EXPECT_EQ(b.dbc->policy, 0);
}

PackInst* add_instance(DBC* d, int pkg, const char* value) {
    auto* e = static_cast<PackInst*>(mc_alloc0(d->heap, sizeof(PackInst)));
    e->pack_id = pkg;
    e->n_vars = 1;
    e->vars = static_cast<OMVar*>(mc_alloc0(d->heap, sizeof(OMVar)));
    SetStrVar(&e->vars[0], value);
    int chain = pkg % 32;
    e->next = d->pack_insts[chain];
    d->pack_insts[chain] = e;
    return e;
}

TEST_F(AdminTest, RemovingAPackageFreesItsInstanceInEverySession) {
    Conn a = open_conn(true), b = open_conn(true);
    for (DBC* d : {static_cast<DBC*>(a.dbc), static_cast<DBC*>(b.dbc)}) {
        add_instance(d, 5, "a value long enough to need its own buffer");
        add_instance(d, 37, "kept");  // the same chain
    }
    remove_package_instances(5);
    for (DBC* d : {static_cast<DBC*>(a.dbc), static_cast<DBC*>(b.dbc)}) {
        int n = 0;
        for (PackInst* e = d->pack_insts[5]; e; e = e->next) {
            EXPECT_EQ(e->pack_id, 37);
            n++;
        }
        EXPECT_EQ(n, 1);
    }
}

TEST(NullDbc, DiscardsSendsAndHasTheServersDefaults) {
    TransCtl* t = nullptr;
    DBC* d = new_null_dbc(g_mem);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sess_type, 3);
    EXPECT_EQ(d->session_id, 0);
    EXPECT_EQ(d->bucket, 0);
    EXPECT_EQ(d->ring_next, nullptr);
    EXPECT_EQ(d->trust, 1);
    EXPECT_EQ(d->alive, 1);
    EXPECT_EQ(d->auto_commit, 0);
    EXPECT_EQ(d->iso_level, 1);
    EXPECT_EQ(d->login_time, 0);
    EXPECT_STREQ(d->charset_name, g_client_encoding);
    EXPECT_STREQ(d->timezone_name, g_def_timezone);
    EXPECT_EQ(d->quota[6], -1);
    EXPECT_EQ(d->quota[7], 0);
    t = d->trans;
    EXPECT_NE(t, nullptr);
    char rows[5000] = {};
    EXPECT_EQ(d->ops->send(d, rows, 5000), 5000);
    EXPECT_EQ(dbc_send_u32be(d, 17), 4);
    EXPECT_EQ(d->ops->flush(d), 0);
    EXPECT_EQ(d->ops->test_in(d), 0);
    // No input and no state of its own: a clear error, never a null call.
    int refused = 0;
    try {
        char b;
        d->ops->read(d, &b, 1);
    } catch (const OMEx& e) {
        refused++;
    }
    try {
        d->ops->set_state(d, 2);
    } catch (const OMEx& e) {
        refused++;
    }
    EXPECT_EQ(refused, 2);
    d->ops->close(d);  // touches nothing
    EXPECT_EQ(d->alive, 1);
    free_null_dbc(d);
}

}  // namespace
