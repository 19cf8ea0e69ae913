// test_request_linger.cpp: the worker that answered a request waits for the session's next
// request itself. Over a socketpair: a whole request (keep-alive bytes before it or not)
// is the worker's, and the receiver leaves it alone meanwhile; one in pieces, one that
// does not come, a client that closes and a pool with work waiting (or queued during the
// wait) go back to the receiver; new transactions held off park the request unless it only reads; a session closed meanwhile is
// closed once the worker lets it go. Then many clients over loopback TCP with real workers and a receiver thread:
// every request answered once, in order, whoever took it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/session.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "harness/quiet_trans.h"
#include "net/client.h"
#include "net/net_front_int.h"
#include "net/net_init.h"
#include "net/session_admin.h"
#include "net/trust.h"
#include "net_test_util.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "server/request.h"
#include "sql/parser/parse_request.h"
#include "stmt/dispatch/dispatch.h"
#include "types/registry.h"

namespace {

int no_workers(int) { return 0; }

std::string be32(uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return std::string(b, 4);
}

std::string request_bytes(const std::string& text) { return "?" + be32(uint32_t(text.size())) + text + '\0' + be32(0); }

void send_all(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size())); }

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct LingerTest : NetTest {
    Thd* idle_worker = nullptr;  // a stand-in seated idle, so that the pool has room
    long saved_linger = linger_ns;

    void SetUp() override {
        NetTest::SetUp();
        linger_ns = 200 * 1000000L;  // the client's thread may start late on a loaded machine
        test_front_end_restart();
        enable_net_listen(true);
        enable_net_trans(true);
        task_thd_maker = no_workers;
        init_task_pool();
        idle_worker = static_cast<Thd*>(calloc(1, sizeof(Thd)));
        sem_init(&idle_worker->sem, 0, 0);
        test_task_sit_idle(0, 0, idle_worker);
    }
    void TearDown() override {
        enable_net_trans(true);
        pthread_mutex_lock(&task_spin);
        task_pending_head = task_pending_tail = nullptr;
        pthread_mutex_unlock(&task_spin);
        test_task_pool_drain();
        test_task_pool_stop();
        task_thd_maker = make_task_thds;
        sem_destroy(&idle_worker->sem);
        free(idle_worker);
        linger_ns = saved_linger;
        NetTest::TearDown();
    }
    // The end of an answer as the request handler makes it: the watch for a cancel off
    // (and the wait for the next request marked), the session idle.
    static void answer_ends(Conn& c) {
        request_answer_ending(c.dbc);
        c.dbc->ops->set_state(c.dbc, DBC_IDLE);
    }
};

// Which texts run while new transactions are held off: a lone SELECT or SHOW that neither
// makes nor locks anything; every doubt is no read.
TEST(ReadRequest, OnlyALoneSelectOrShowWithoutIntoOrUpdateIsARead) {
    const std::pair<const char*, bool> cases[] = {
        {"select 1", true},
        {"  -- a note\n /* and one more */ SeLeCt sum(bal) from acct;  ;\n", true},
        {"((select a from t) union (select b from u))", true},
        {"show clusters", true},
        {"select 'into; update' \"into\", 'it''s' from t", true},
        {"select a from t for read only", true},
        {"select a from t for update", false},
        {"select a into b from t", false},
        {"select 1; update t set a = 1", false},
        {"(show clusters)", false},
        {"update t set a = 1", false},
        {"with w as (select 1) select * from w", false},
        {"selectx from t", false},
        {"select 'not closed", false},
        {"/* not closed select 1", false},
        {"", false},
    };
    for (const auto& [text, reads] : cases) EXPECT_EQ(sql_text_only_reads(text, strlen(text)), reads) << text;
}

// What the client does while the worker waits, and what becomes of its input.
TEST_F(LingerTest, TheWorkerTakesAWholeNextRequestAndHandsTheRestBack) {
    enum Ends { Taken, Gathered, Handed, Dropped };
    struct Case {
        const char* what;
        std::string first;  // sent before the wait
        int pause_ms;       // then, after this pause (-1: nothing)
        std::string then;
        Ends ends;
    } cases[] = {
        {"whole before the wait", request_bytes("select 1"), -1, "", Taken},
        {"whole during the wait", "", 1, request_bytes("select 2"), Taken},
        {"keep-alive bytes, then the request", ".>", 1, request_bytes("select 3"), Taken},
        {"in pieces", "?" + be32(100) + "only ten b", -1, "", Gathered},
        {"nothing comes", "", -1, "", Handed},
        {"the client closes", "", 1, "", Dropped},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Conn c = open_conn(true);
        answer_ends(c);
        ASSERT_TRUE(c.dbc->linger);
        if (!k.first.empty()) {
            send_all(c.peer, k.first);
            // a receiver pass meanwhile leaves the input to the worker
            test_recv_pass(c.dbc->bucket);
            EXPECT_EQ(c.dbc->state, DBC_IDLE);
            EXPECT_EQ(c.dbc->read_len, 0);
        }
        std::thread client;
        if (k.pause_ms >= 0)
            client = std::thread([&] {
                usleep(useconds_t(k.pause_ms) * 1000);
                if (k.then.empty()) shutdown(c.peer, SHUT_WR);
                else send_all(c.peer, k.then);
            });
        // the waiting worker's own record: a request it takes is its own
        Thd* me = static_cast<Thd*>(calloc(1, sizeof(Thd)));
        Thd* saved_thd = _curr_thd;
        _curr_thd = me;
        auto t0 = std::chrono::steady_clock::now();
        bool watching = false;
        bool taken = linger_for_request(c.dbc, &watching);
        double waited = ms_since(t0);
        _curr_thd = saved_thd;
        if (client.joinable()) client.join();
        EXPECT_EQ(taken, k.ends == Taken);
        EXPECT_FALSE(c.dbc->linger);
        EXPECT_EQ(task_queue_len.load(), 0);
        EXPECT_EQ(idle_worker->task_data, nullptr);  // nothing was handed to the pool
        if (k.ends == Taken) {
            // the thread's from the moment it was taken, watched for a cancel: it came whole
            EXPECT_EQ(c.dbc->run_thd, me);
            EXPECT_TRUE(watching);
            EXPECT_EQ(c.dbc->cancel_watch, 1);
            // read as a request the receiver queued: from just after its '?'
            EXPECT_EQ(c.dbc->state, DBC_RUNNING);
            uint8_t len[4];
            ASSERT_EQ(c.dbc->ops->read(c.dbc, len, 4), 4);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(len), 4), be32(8));
            // the client's cancel reaches it through the receiver
            send_all(c.peer, ".");
            for (int i = 0; i < 20 && !c.dbc->cancel_sent; i++) test_recv_pass(c.dbc->bucket);
            EXPECT_EQ(c.dbc->cancel_sent, 2);  // the client's own cancel: the statement only
            EXPECT_EQ(me->kill_flag, 101);
            c.dbc->run_thd = nullptr;
            close_conn(c);
            free(me);
            continue;
        }
        free(me);
        EXPECT_EQ(c.dbc->run_thd, nullptr);
        EXPECT_EQ(c.dbc->state, DBC_IDLE);
        EXPECT_EQ(c.dbc->rq_gathering, k.ends == Gathered);
        if (k.ends == Handed) {
            EXPECT_GE(waited, 190);
        }
        // the receiver watches the session again
        if (k.ends == Dropped) {
            for (int i = 0; i < 4 && c.dbc->ring; i++) test_recv_pass(c.dbc->bucket);
            EXPECT_EQ(c.dbc->ring, nullptr);
            EXPECT_EQ(conn_num.load(), 0);
            close(c.peer);
            continue;
        }
        send_all(c.peer, k.ends == Gathered ? std::string(90, 'x') + '\0' + be32(0) : request_bytes("select 4"));
        for (int i = 0; i < 20 && c.dbc->state != DBC_RUNNING; i++) test_recv_pass(c.dbc->bucket);
        EXPECT_EQ(c.dbc->state, DBC_RUNNING);
        EXPECT_EQ(idle_worker->task_data, c.dbc);  // queued by the receiver
        test_task_sit_idle(0, 0, idle_worker);
        idle_worker->task_data = nullptr;
        sem_trywait(&idle_worker->sem);
        close_conn(c);
    }
}

// The worker waits only while nothing else is waiting, and runs nothing new while new
// transactions are held off; a session closed while it waits is closed once it lets go.
TEST_F(LingerTest, WorkWaitingHeldTransactionsAndAClosedSessionEndTheWait) {
    {
        SCOPED_TRACE("work waiting in the pool");
        Conn c = open_conn(true);
        answer_ends(c);
        int job = 0;
        add_task(TASK_JOB, &job, TASK_MODE_ANY, 0);  // the idle worker takes it
        add_task(TASK_JOB, &job, TASK_MODE_ANY, 0);  // this one waits in the FIFO
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(linger_for_request(c.dbc));
        EXPECT_LT(ms_since(t0), 100);
        EXPECT_FALSE(c.dbc->linger);
        test_task_pool_drain();
        test_task_sit_idle(0, 0, idle_worker);
        sem_trywait(&idle_worker->sem);
        idle_worker->task_data = nullptr;
        close_conn(c);
    }
    {
        // A request the receiver queues while every worker is busy or waits on a silent
        // session must not wait out those waits: the waiting worker is called away.
        SCOPED_TRACE("work queued while the worker waits");
        Conn c = open_conn(true);
        answer_ends(c);
        int job = 0;
        std::thread producer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            add_task(TASK_JOB, &job, TASK_MODE_ANY, 0);  // the idle worker takes it
            add_task(TASK_JOB, &job, TASK_MODE_ANY, 0);  // this one finds nobody idle
        });
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(linger_for_request(c.dbc));
        EXPECT_LT(ms_since(t0), 150);  // the wait is 200 ms
        producer.join();
        EXPECT_FALSE(c.dbc->linger);
        EXPECT_EQ(task_away_waiters(), 0);
        test_task_pool_drain();
        test_task_sit_idle(0, 0, idle_worker);
        sem_trywait(&idle_worker->sem);
        idle_worker->task_data = nullptr;
        close_conn(c);
    }
    // A read runs at once, whichever way it comes (the waiting worker, or the receiver
    // queueing it); anything else is parked until new transactions are let in.
    for (const auto& [text, runs] :
         std::vector<std::pair<std::string, bool>>{{"select 5", true}, {"update t set a = 5", false}})
        for (bool to_worker : {true, false}) {
            SCOPED_TRACE("new transactions held off: " + text +
                         (to_worker ? ", to the waiting worker" : ", to the receiver"));
            Conn c = open_conn(true);
            if (to_worker) answer_ends(c);
            enable_net_trans(false);
            send_all(c.peer, request_bytes(text));
            if (to_worker) EXPECT_EQ(linger_for_request(c.dbc), runs);
            else
                for (int i = 0; i < 20 && c.dbc->state != DBC_RUNNING; i++) test_recv_pass(c.dbc->bucket);
            EXPECT_EQ(c.dbc->state, DBC_RUNNING);
            if (runs) {
                EXPECT_EQ(task_pending_head, nullptr);
                if (!to_worker) {
                    EXPECT_EQ(idle_worker->task_data, c.dbc);  // queued by the receiver
                    test_task_sit_idle(0, 0, idle_worker);
                    idle_worker->task_data = nullptr;
                    sem_trywait(&idle_worker->sem);
                }
            } else {
                ASSERT_NE(task_pending_head, nullptr);
                EXPECT_EQ(task_pending_head->data, c.dbc);
                EXPECT_EQ(idle_worker->task_data, nullptr);
            }
            enable_net_trans(true);
            pthread_mutex_lock(&task_spin);
            task_pending_head = task_pending_tail = nullptr;
            pthread_mutex_unlock(&task_spin);
            c.dbc->run_thd = nullptr;
            close_conn(c);
        }
    {
        // The waiting worker reads the socket without the bucket mutex: a close must not
        // pull the socket from under it. The close waits; a request sent meanwhile is read
        // whole from the still open socket and queued (the session is being closed, so
        // the worker does not run it itself), and the close ends once it is answered.
        SCOPED_TRACE("closed while the worker waits");
        Conn c = open_conn(true);
        answer_ends(c);
        uint32_t id = uint32_t(c.dbc->session_id);
        std::atomic<bool> ended{false};
        std::thread dropper([id, &ended] {
            usleep(500);
            end_session(id);
            ended = true;
        });
        std::thread client([&] {
            while (c.dbc->net_fail != 10 && !ended.load()) usleep(200);
            usleep(20 * 1000);
            send_all(c.peer, request_bytes("select 6"));
        });
        EXPECT_FALSE(linger_for_request(c.dbc));
        client.join();
        EXPECT_FALSE(ended.load());
        EXPECT_EQ(conn_num.load(), 1);
        EXPECT_EQ(c.dbc->state, DBC_RUNNING);
        EXPECT_EQ(idle_worker->task_data, c.dbc);  // queued whole, read from just after its '?'
        uint8_t len[4];
        ASSERT_EQ(c.dbc->ops->read(c.dbc, len, 4), 4);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(len), 4), be32(8));
        c.dbc->ops->set_state(c.dbc, DBC_IDLE);  // its answer ends: now the close goes on
        dropper.join();
        EXPECT_EQ(conn_num.load(), 0);
        test_task_sit_idle(0, 0, idle_worker);
        idle_worker->task_data = nullptr;
        sem_trywait(&idle_worker->sem);
        close(c.peer);
    }
}

// The client goes away just as its answer ends: the receiver sees the session busy, and
// before it marks it gone the worker sets it idle and looks for the mark (none yet). The
// session is closed all the same, once, by the receiver; before, it stayed linked, dead
// and watched by nobody, with its transaction, until the idle sweep. When the answering
// worker waits for the next request the session stays its own (it receives without the
// mutex: a socket closed under it could be the next client's by the time it reads) until
// it sees the hang-up and hands it back; the receiver closes it then.
bool mark_seen_at_end = false;
int ends_seen = 0;
void answer_ends_as_the_client_goes(DBC* d) {
    ends_seen++;
    d->ops->set_state(d, DBC_IDLE);
    mark_seen_at_end = d->net_fail == 10;
}

TEST_F(LingerTest, AClientGoneAsItsAnswerEndsIsClosedOnce) {
    for (bool waits : {true, false}) {
        SCOPED_TRACE(waits ? "its worker waits for the next request" : "handed to the receiver");
        Conn c = open_conn(true);
        c.dbc->state = DBC_RUNNING;
        if (waits) {
            request_answer_ending(c.dbc);
            ASSERT_TRUE(c.dbc->linger);
        }
        ends_seen = 0;
        test_client_gone_seen = answer_ends_as_the_client_goes;
        close(c.peer);
        for (int i = 0; i < 20 && c.dbc->ring && !ends_seen; i++) test_recv_pass(c.dbc->bucket);
        test_client_gone_seen = nullptr;
        EXPECT_EQ(ends_seen, 1);
        EXPECT_FALSE(mark_seen_at_end);
        if (waits) {
            // still open while its worker may read the socket
            EXPECT_NE(c.dbc->ring, nullptr);
            EXPECT_TRUE(c.dbc->linger);
            EXPECT_FALSE(linger_for_request(c.dbc));  // the hang-up: handed back
            EXPECT_FALSE(c.dbc->linger);
            for (int i = 0; i < 20 && c.dbc->ring; i++) test_recv_pass(c.dbc->bucket);
        }
        EXPECT_EQ(c.dbc->ring, nullptr);
        EXPECT_EQ(conn_num.load(), 0);
        EXPECT_EQ(pool.returned, pool.taken);  // its transaction control went back once
        EXPECT_EQ(test_free_records(), 16);
    }
}

// ---- many clients, real workers and a receiver thread

std::mutex runs_mutex;
std::map<int32_t, int> runs;  // parameter value -> times its request ran

List* one_stmt(DBC*, const char*) { return lappend(nullptr, newNode(sizeof(SelectStmt), T_SelectStmt)); }

// The request's one integer parameter comes back as a one-row result.
void echo_param(Node*) {
    Thd* thd = _curr_thd;
    DBC* dbc = thd->session;
    auto* p = static_cast<OMParam*>(thd->params);
    ASSERT_EQ(thd->n_params, 1);
    // whoever took the request, it is this thread's and read whole: a cancel would reach it
    EXPECT_EQ(dbc->run_thd, thd);
    EXPECT_EQ(dbc->cancel_watch, 1);
    {
        std::lock_guard<std::mutex> g(runs_mutex);
        runs[p[0].value.val.i4]++;
    }
    std::string a = "A" + be32(1) + be32(1) + "V" + be32(uint32_t(p[0].type)) + be32(uint32_t(-1)) + be32(0);
    dbc_send(dbc, a.data(), int(a.size()));
    dbc_send(dbc, "R", 1);
    get_sys_type(p[0].type)->output(&p[0].value, dbc);
}
void no_cursors(DBC*) {}
const StmtOps echo_stmt = {echo_param, no_cursors, no_cursors};

// The receiver of bucket 0 as a server thread (receivers started by the front end take
// buckets in turn over the process's life).
std::atomic<bool> rx_stop{false};
std::atomic<int> rx_live{0};
void bucket0_receiver() {
    rx_live.fetch_add(1);
    while (!rx_stop.load()) test_recv_pass(0);
    rx_live.fetch_sub(1);
}

struct ManyClients : NetTest {
    List* (*saved_parse)(DBC*, const char*) = parse_request_fn;
    void (*saved_handler)(DBC*) = task_request_handler;
    int saved_workers = g_task_thd_num, saved_grp = g_task_sched_grp;
    int lsock = -1, port = 0;

    void SetUp() override {
        NetTest::SetUp();
        if (!SysTypeChar) init_dtype_tab();
        parse_request_fn = one_stmt;
        stmt_ops = &echo_stmt;
        trans_ops = &quiet_trans;
        task_request_handler = request_handler;
        init_forbid_tab();
        test_trust_reset(nullptr);
        test_front_end_restart();
        enable_net_listen(true);
        thd_register_body(THD_TCP_RECV, bucket0_receiver);
        lsock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(lsock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(lsock, 64), 0);
        socklen_t len = sizeof a;
        getsockname(lsock, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    void TearDown() override {
        stop_receiver();
        test_task_pool_stop();
        register_front_end_bodies();
        close(lsock);
        task_thd_maker = make_task_thds;
        task_request_handler = saved_handler;
        g_task_thd_num = saved_workers;
        g_task_sched_grp = saved_grp;
        parse_request_fn = saved_parse;
        stmt_ops = &stmt_ops_default;
        trans_ops = &trans_ops_default;
        NetTest::TearDown();
    }
    static void stop_receiver() {
        rx_stop = true;
        for (int i = 0; i < 2500 && rx_live.load() > 0; i++) usleep(2000);
        rx_stop = false;
    }
};

WireParam wire_int(int32_t v) { return {"N", 1, 5, {false, be32(uint32_t(v))}}; }

// Clients that send at once, one that pauses longer than a worker waits (its receiver
// must watch it again), requests that arrive in pieces (a long text), with more workers
// than clients and with fewer (most requests then go through the receiver and the FIFO).
TEST_F(ManyClients, EveryRequestIsAnsweredOnceAndInOrder) {
    constexpr int CLIENTS = 8, REQUESTS = 250;
    for (int workers : {CLIENTS + 4, 3}) {
        SCOPED_TRACE(workers);
        g_task_thd_num = workers;
        g_task_sched_grp = 2;
        task_thd_maker = make_task_thds;
        init_task_pool();
        for (int i = 0; i < 500 && task_idle_num.load() < workers; i++) usleep(2000);
        ASSERT_EQ(task_idle_num.load(), workers);
        ASSERT_EQ(make_thds(THD_TCP_RECV, 1), 1);
        runs.clear();
        std::vector<std::thread> clients;
        std::vector<int> answered(CLIENTS, 0);
        std::vector<std::string> failures(CLIENTS);
        std::atomic<int> logged{0};
        std::atomic<bool> go{false};
        for (int k = 0; k < CLIENTS; k++)
            clients.emplace_back([&, k] {
                SvClient cl;
                ClientLogin h;
                h.port = port;
                h.user = "SYSDBA";
                h.password = "KOLMEN";
                h.timeout_ms = 10000;
                ClientAnswer la;
                bool in = cl.login(h, &la);
                logged.fetch_add(1);
                if (!in) {
                    failures[size_t(k)] = "login";
                    return;
                }
                while (!go.load()) usleep(500);
                for (int i = 0; i < REQUESTS; i++) {
                    int32_t v = k * 100000 + i;
                    std::string text = (k == 1 && i % 10 == 0) ? "q" + std::string(6000, ' ') : "q";
                    if (k == 2 && i % 25 == 0) usleep(4000);
                    ClientAnswer a;
                    if (!cl.request(text, &a, {{wire_int(v)}}) || a.msgs.size() != 3 || a.msgs[0].code != 'A' ||
                        a.msgs[1].code != 'R' || a.msgs[1].values.size() != 1 || a.msgs[2].code != 'K' ||
                        a.msgs[1].values[0].bytes != be32(uint32_t(v))) {
                        std::string codes;
                        for (const WireMsg& m : a.msgs) codes += m.code;
                        const WireMsg* e = a.error();
                        failures[size_t(k)] = "request " + std::to_string(i) + ": " + codes + " " + (e ? e->text : "");
                        return;
                    }
                    answered[size_t(k)]++;
                }
            });
        // the listener's part: admitted into the bucket as they come
        for (int k = 0; k < CLIENTS; k++) {
            int fd = accept(lsock, nullptr, nullptr);
            ASSERT_GE(fd, 0);
            TcpDBC* d = create_tcp_dbc(fd, 0x7F000001);
            ASSERT_NE(d, nullptr);
            MutexGuard g(&net_mutex[d->bucket]);
            ring_add(&dbc_list[d->bucket], d);
            conn_num.fetch_add(1);
        }
        // no catalog here: the logins' AFTER LOGON triggers are the SQL scripts' to run
        for (int i = 0; i < 5000 && logged.load() < CLIENTS; i++) usleep(2000);
        {
            MutexGuard g(&net_mutex[0]);
            std::vector<DBC*> all(size_t(test_ring_count(&dbc_list[0])));
            DBC* d = dbc_list[0].head;
            for (size_t i = 0; i < all.size(); i++, d = d->ring_next) d->logon_pending = 0;
        }
        go = true;
        for (auto& t : clients) t.join();
        for (int k = 0; k < CLIENTS; k++) {
            EXPECT_EQ(failures[size_t(k)], "") << "client " << k;
            EXPECT_EQ(answered[size_t(k)], REQUESTS) << "client " << k;
        }
        {
            std::lock_guard<std::mutex> g(runs_mutex);
            EXPECT_EQ(runs.size(), size_t(CLIENTS * REQUESTS));
            for (auto& [v, n] : runs) EXPECT_EQ(n, 1) << "request " << v << " ran " << n << " times";
        }
        // the clients are gone: every session is closed, none held by a waiting worker
        for (int i = 0; i < 1000 && conn_num.load() > 0; i++) usleep(2000);
        EXPECT_EQ(conn_num.load(), 0);
        stop_receiver();
        ASSERT_EQ(rx_live.load(), 0);
        test_task_pool_stop();
    }
}

}  // namespace
