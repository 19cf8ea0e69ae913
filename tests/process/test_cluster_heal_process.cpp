// test_cluster_heal_process.cpp: three real nodes on 127.0.0.1 to .3 that heal: every
// node, whatever its role, comes back after a kill and after an orderly stop and catches
// up with the changes made while it was away; a master that restarts while the cluster
// may run without it never serves writes beside it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "two_nodes.h"

namespace {

using ThreeNodes = LoopNodes<3>;

// Node 3 is a master outside the master pair of group 1 (the third M of the file): it has
// no mirror, yet it rejoins the running cluster after a kill -9 and sees what changed.
TEST(ClusterHealProcess, AThirdNodeRejoinsAfterAKillAndCatchesUp) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    ThreeNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table t(id int primary key, v varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(3, "insert into t values(1, 'one'), (2, 'two'), (3, 'three')"), Rows{});
    c.kill({3});
    ASSERT_TRUE(c.death_done(1, 3)) << c.proc[0]->output();
    ASSERT_TRUE(c.death_done(2, 3)) << c.proc[1]->output();
    EXPECT_EQ(c.ask(2, "insert into t values(4, 'four')"), Rows{});
    EXPECT_EQ(c.ask(1, "update t set v = 'ONE' where id = 1"), Rows{});
    ASSERT_TRUE(c.restart(3)) << c.proc[2]->output();
    EXPECT_EQ(c.ask(3, "select id, v from t order by id"), (Rows{"1|ONE", "2|two", "3|three", "4|four"}));
    EXPECT_EQ(c.ask(3, "insert into t values(5, 'five')"), Rows{});
    c.expect_rows("select count(*), sum(id) from t", {"5|15"});
}

// SIGTERM stops one node (a storage node outside the master pair) in order: it says "System terminated.", the node that watches it
// takes its leave at once (no time-out, no master switch for a node that masters nothing)
// and the others go on; started again it needs no repair and sees what changed. SHUTDOWN
// on any node then stops every node in order, and the next start repairs nothing.
TEST(ClusterHealProcess, AnOrderlyStopLeavesTheClusterAndShutdownStopsEveryNode) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    ThreeNodes c(port, {"MSQW", "MSQW", "SQW"});  // node 3 stores data and masters nothing
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table t(id int primary key, v varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(3, "insert into t values(1, 'one'), (2, 'two')"), Rows{});
    c.proc[2]->signal(SIGTERM);
    EXPECT_EQ(c.proc[2]->wait_exit(STOP_MS), 4) << c.proc[2]->output();
    EXPECT_NE(c.proc[2]->output().find("System terminated."), std::string::npos) << c.proc[2]->output();
    EXPECT_TRUE(wait_file_text(c.inst[0], "OMLOG/EVENT.LOG", "Node 3 leaves the cluster.", 10000));
    ASSERT_TRUE(c.death_done(1, 3)) << c.proc[0]->output();
    ASSERT_TRUE(c.death_done(2, 3)) << c.proc[1]->output();
    for (int i : {0, 1}) EXPECT_EQ(c.proc[i]->output().find("Switch master"), std::string::npos) << i + 1;
    EXPECT_EQ(c.ask(2, "insert into t values(3, 'three')"), Rows{});
    ASSERT_TRUE(c.restart(3)) << c.proc[2]->output();
    EXPECT_EQ(c.proc[2]->output().find("Repairing database"), std::string::npos) << c.proc[2]->output();
    EXPECT_EQ(c.ask(3, "select id, v from t order by id"), (Rows{"1|one", "2|two", "3|three"}));
    EXPECT_EQ(c.ask(3, "insert into t values(4, 'four')"), Rows{});

    // the whole cluster: SHUTDOWN on one node stops every node in order
    const Rows rows{"1|one", "2|two", "3|three", "4|four"};
    c.expect_rows("select id, v from t order by id", rows);
    EXPECT_EQ(c.ask(3, "shutdown"), Rows{});
    for (auto& p : c.proc) {
        EXPECT_EQ(p->wait_exit(STOP_MS), 3) << p->output();
        EXPECT_NE(p->output().find("System terminated."), std::string::npos) << p->output();
    }
    ASSERT_TRUE(c.start());
    for (auto& p : c.proc) EXPECT_EQ(p->output().find("Repairing database"), std::string::npos) << p->output();
    c.expect_rows("select id, v from t order by id", rows);
    EXPECT_EQ(c.ask(1, "insert into t values(5, 'five')"), Rows{});
}

// Node 3 dies, then node 1, the master: node 2 takes over alone and refuses writes, never
// a second master beside a silent one. It ran last (every other node's death was its own
// finding), so node 1 started again rejoins it as its standby and, with a majority back,
// writes are served again; node 3 rejoins too and all three agree. (Before, node 1's start
// stopped with "Handshake failed,node 2 of the master pair runs without answering" until
// node 2 was stopped and all three started together.)
TEST(ClusterHealProcess, AMasterRestartingBesideItsLoneMirrorRejoinsIt) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    ThreeNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table t(id int primary key, v varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(2, "insert into t values(1, 'one'), (2, 'two')"), Rows{});
    c.kill({3});
    ASSERT_TRUE(c.death_done(1, 3)) << c.proc[0]->output();
    ASSERT_TRUE(c.death_done(2, 3)) << c.proc[1]->output();
    ASSERT_EQ(c.ask(1, "insert into t values(3, 'three')"), Rows{});
    c.kill({1});
    ASSERT_TRUE(c.death_done(2, 1)) << c.proc[1]->output();
    const Rows rows{"1|one", "2|two", "3|three"};
    EXPECT_EQ(c.ask(2, "select id, v from t order by id"), rows);
    EXPECT_EQ(c.ask(2, "insert into t values(4, 'four')"), Rows{"error 22007"});

    c.set_shake_time(1, 8);  // a start that is not taken stops within the handshake time
    ASSERT_TRUE(c.restart(1)) << c.proc[1]->output();
    EXPECT_NE(c.proc[0]->output().find("Join cluster ok."), std::string::npos) << c.proc[0]->output();
    Rows r;
    for (int i = 0; i < 200 && (r = c.ask(2, "insert into t values(4, 'four')")) != Rows{}; i++) usleep(100 * 1000);
    EXPECT_EQ(r, Rows{});  // after the hold of a few seconds that follows the majority's return
    ASSERT_TRUE(c.restart(3)) << c.proc[2]->output();
    c.expect_rows("select id, v from t order by id", {"1|one", "2|two", "3|three", "4|four"});
    EXPECT_EQ(c.ask(3, "insert into t values(5, 'five')"), Rows{});
    c.expect_rows("select count(*) from t", {"5"});
}

// The master stopped in order: its standby takes over, and the old master, started again,
// rejoins as the standby of the new one while each node reads its own copies
// ("enable_read_copy2") and the stores it left have changed meanwhile.
TEST(ClusterHealProcess, AMasterStoppedInOrderStartsAgainAfterTheTakeOver) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    ThreeNodes c(port);
    for (int i = 0; i < 3; i++)
        c.inst[i].write_file("SETUP/sarvik.ini", c.inst[i].read_file("SETUP/sarvik.ini") + "    enable_read_copy2 = true;\r\n");
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table t(id int primary key, v varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(2, "insert into t values(1, 'one'), (2, 'two')"), Rows{});
    c.proc[0]->signal(SIGTERM);
    EXPECT_EQ(c.proc[0]->wait_exit(STOP_MS), 4) << c.proc[0]->output();
    ASSERT_TRUE(c.death_done(2, 1)) << c.proc[1]->output();
    ASSERT_TRUE(c.death_done(3, 1)) << c.proc[2]->output();
    EXPECT_EQ(c.ask(3, "insert into t values(3, 'three')"), Rows{});
    EXPECT_EQ(c.ask(2, "create table u(id int primary key)"), Rows{});
    ASSERT_TRUE(c.restart(1)) << c.proc[0]->output();
    c.expect_rows("select id, v from t order by id", {"1|one", "2|two", "3|three"});
    EXPECT_EQ(c.ask(1, "insert into t values(4, 'four')"), Rows{});
    EXPECT_EQ(c.ask(1, "insert into u values(1)"), Rows{});
    c.expect_rows("select count(*) from t, u", {"4"});
}

// A short fixed-seed run of a fault test: transfers between accounts spread over the three
// nodes' stores, from every live node, while the master is killed and restarted (it
// rejoins as the standby of the node that took over). After the fault and at the end the
// total is unchanged on every node, every acknowledged transfer is there, and every node is
// back in SHOW CLUSTERS.
TEST(ClusterHealProcess, TransfersKeepTheirTotalWhileTheMasterIsKilledAndRestarted) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    ThreeNodes c(port);
    ASSERT_TRUE(c.start());
    constexpr int ACCOUNTS = 30;
    ASSERT_EQ(c.ask(1, "create table acct(id int primary key, bal int, n int)"), Rows{});
    std::string fill = "insert into acct values";
    for (int i = 1; i <= ACCOUNTS; i++) fill += (i > 1 ? ",(" : "(") + std::to_string(i) + ", 1000, 0)";
    ASSERT_EQ(c.ask(2, fill), Rows{});
    std::mt19937 rng(96);
    int acked = 0;
    // One transfer in one statement, so it is all or nothing; n counts the transfers of a row.
    auto transfers = [&](const std::vector<int>& from, int count) {
        for (int k = 0; k < count; k++) {
            int a = int(rng() % ACCOUNTS) + 1, b = int(rng() % ACCOUNTS) + 1, x = int(rng() % 50) + 1;
            if (a == b) continue;
            const std::string sql = "update acct set bal = case when id = " + std::to_string(a) + " then bal - " +
                                    std::to_string(x) + " else bal + " + std::to_string(x) +
                                    " end, n = n + 1 where id in (" + std::to_string(a) + ", " + std::to_string(b) +
                                    ")";
            if (c.ask(from[size_t(rng() % from.size())], sql) == Rows{}) acked++;
        }
    };
    auto totals_hold = [&](const std::vector<int>& nodes) {
        c.expect_rows("select sum(bal), sum(n) from acct", {std::to_string(1000 * ACCOUNTS) + "|" + std::to_string(2 * acked)},
                      nodes);
    };
    transfers({1, 2, 3}, 20);
    totals_hold({1, 2, 3});
    for (int victim : {1}) {  // a third node's kill and rejoin: AThirdNodeRejoins... above
        SCOPED_TRACE("node " + std::to_string(victim) + " killed");
        std::vector<int> others;
        for (int i = 1; i <= 3; i++)
            if (i != victim) others.push_back(i);
        c.kill({victim});
        for (int o : others) ASSERT_TRUE(c.death_done(o, victim)) << c.proc[o - 1]->output();
        transfers(others, 10);
        totals_hold(others);
        ASSERT_TRUE(c.restart(victim)) << c.proc[victim - 1]->output();
        transfers({1, 2, 3}, 10);
        totals_hold({1, 2, 3});
        for (int i = 1; i <= 3; i++) {
            Rows nodes = c.ask(i, "show clusters");
            ASSERT_EQ(nodes.size(), 3u) << "on node " << i;
            for (const std::string& row : nodes) {
                std::vector<std::string> f;
                for (size_t at = 0, bar;; at = bar + 1) {
                    bar = row.find('|', at);
                    f.push_back(row.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
                    if (bar == std::string::npos) break;
                }
                ASSERT_GE(f.size(), 5u) << row;
                EXPECT_EQ(f[4], "2") << "on node " << i << ": " << row;  // alive
            }
        }
    }
    EXPECT_GE(acked, 30);  // of 40 drawn (a few draw one account twice); none refused but by a fault
}

// ---- the fault test

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Every storage node takes copies: with three copies each store of a table has one on
// each node, node 3 included, every copy usable. (Placement once counted only the
// masters as storage nodes: node 3 held nothing, the third copy was marked bad, and losing
// both masters lost the data.)
TEST(ClusterHealProcess, EveryStorageNodeHoldsACopyOfEveryStore) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    ThreeNodes c(port, {"MSQW", "MSQW", "SQW"});
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table t(id int primary key, v varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(3, "insert into t values(1, 'one'), (2, 'two')"), Rows{});
    {
        const Rows stores = c.ask(3, "select store_sta, store_num, node_id1, node_id2, node_id3 from sys_gstores "
                                     "where obj_id = (select table_id from sys_tables where table_name = 'T')");
        ASSERT_FALSE(stores.empty());
        for (const std::string& row : stores) {
            const auto f = fields(row);
            ASSERT_EQ(f.size(), 5u) << row;
            EXPECT_EQ(f[1], "3") << row;
            const int states = atoi(f[0].c_str());
            for (int k = 0; k < 3; k++) EXPECT_TRUE(((states >> (2 * k)) & 3) == 1 || ((states >> (2 * k)) & 3) == 2) << row;
            EXPECT_EQ((std::set<std::string>{f[2], f[3], f[4]}), (std::set<std::string>{"1", "2", "3"})) << row;
        }
    }
    // node 3 holds a local store for each of them and reads its own rows
    const Rows held = c.ask(3, "select count(*) from sys_stores where gsto_no in (select gsto_no from sys_gstores "
                               "where obj_id = (select table_id from sys_tables where table_name = 'T'))");
    const Rows all = c.ask(3, "select count(*) from sys_gstores where obj_id = (select table_id from sys_tables "
                              "where table_name = 'T')");
    EXPECT_EQ(held, all);
    c.stop_all();
}

// One event line of a node's log: its time ("YYYY-MM-DD HH:MM:SS", which sorts as text)
// and its text.
struct LogEvent {
    std::string time, text;
    int node;  // whose log
};

std::vector<LogEvent> cluster_events(const TestInstance& inst, int node) {
    std::vector<LogEvent> out;
    const std::string log = inst.read_file("OMLOG/EVENT.LOG");
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        // the time column is the first "20..-..-.. ..:..:.." of the line
        size_t t = line.find("20");
        while (t != std::string::npos &&
               !(t + 19 <= line.size() && line[t + 4] == '-' && line[t + 10] == ' ' && line[t + 13] == ':'))
            t = line.find("20", t + 1);
        if (t == std::string::npos) continue;
        LogEvent e{line.substr(t, 19), "", node};
        for (const char* key : {"acts as master.", "Switch master from", "stood still for", "is out of the cluster",
                                "System terminated."}) {
            size_t k = line.find(key);
            if (k == std::string::npos) continue;
            size_t from = line.rfind("Node ", k);
            if (from == std::string::npos || line.find("Switch master") != std::string::npos) from = k;
            if (std::string(key) == "System terminated.") from = k;
            e.text = line.substr(from);
            while (!e.text.empty() && strchr("\r\t\x1f ", e.text.back()))
                e.text.pop_back();
            out.push_back(e);
            break;
        }
    }
    return out;
}

// Who served writes as master, from the role changes each node logs with their times: a
// node's period begins at its own "Node n acts as master." and ends at the first of: a
// "Switch master from node n ..." on any node (the cluster went on without it, so it was
// dead or stood still), its own "stood still ... since T" (at T), its own "is out of the
// cluster", its own "System terminated.", or the end of its process as the test saw it. No two periods may overlap (times to the second;
// a period that ends in the second another begins does not overlap it).
::testing::AssertionResult one_master_at_a_time(ThreeNodes& c, const std::vector<LogEvent>& ends) {
    std::vector<LogEvent> all = ends;
    for (int i = 0; i < 3; i++) {
        auto e = cluster_events(c.inst[i], i + 1);
        all.insert(all.end(), e.begin(), e.end());
    }
    std::stable_sort(all.begin(), all.end(), [](const LogEvent& a, const LogEvent& b) { return a.time < b.time; });
    struct Period {
        int node;
        std::string from, to;  // to empty: still open
    };
    std::vector<Period> periods;
    auto close = [&](int node, const std::string& at) {
        for (Period& p : periods)
            if (p.node == node && p.to.empty()) p.to = std::max(at, p.from);
    };
    for (const LogEvent& e : all) {
        int a = 0, b = 0;
        char when[32] = {};
        long secs = 0;
        // (sscanf counts conversions only, so each form is told by its words first)
        auto says = [&](const char* words) { return e.text.find(words) != std::string::npos; };
        if (says("acts as master.") && sscanf(e.text.c_str(), "Node %d", &a) == 1 && a == e.node) {
            close(a, e.time);  // a node restarted after a kill begins afresh
            periods.push_back({a, e.time, ""});
        } else if (sscanf(e.text.c_str(), "Switch master from node %d to node %d.", &a, &b) == 2) {
            close(a, e.time);
        } else if (says("stood still") &&
                   sscanf(e.text.c_str(), "Node %d stood still for %ld s since %19[0-9: -]", &a, &secs, when) == 3 &&
                   a == e.node) {
            close(a, when);
        } else if (says("is out of the cluster") && sscanf(e.text.c_str(), "Node %d", &a) == 1 && a == e.node) {
            close(a, e.time);
        } else if (e.text == "System terminated." || e.text == "process ended") {
            close(e.node, e.time);
        }
    }
    if (periods.empty()) return ::testing::AssertionFailure() << "no node ever logged that it acts as master";
    for (size_t i = 0; i < periods.size(); i++)
        for (size_t j = i + 1; j < periods.size(); j++) {
            const Period &p = periods[i], &q = periods[j];
            const std::string p_to = p.to.empty() ? "9999" : p.to, q_to = q.to.empty() ? "9999" : q.to;
            if (p.node != q.node && p.from < q_to && q.from < p_to)
                return ::testing::AssertionFailure()
                       << "nodes " << p.node << " (" << p.from << " to " << (p.to.empty() ? "now" : p.to) << ") and "
                       << q.node << " (" << q.from << " to " << (q.to.empty() ? "now" : q.to)
                       << ") both acted as master";
        }
    return ::testing::AssertionSuccess();
}

// The fault test: transfers between 30 accounts (their stores' copies on all three nodes),
// one statement each, from the running nodes, while nodes are killed, paused past the
// failure detection, stopped in order and restarted, one or two at a time. Each node reads
// its own copy of every store ("enable_read_copy2"), so that a statement read on each node
// compares the copies row by row. After each fault and at the end: the total and the count
// of acknowledged transfers hold on every running node, the copies agree row by row, every
// node is back in SHOW CLUSTERS, and the logs show one master at a time.
struct FaultRun {
    static constexpr int ACCOUNTS = 30;
    ThreeNodes c;
    std::mt19937 rng;
    int acked = 0;            // acknowledged transfers
    long checked = 0;         // transfers found in place, summed over the checks
    int master = 1;           // acting master of the group (2 after a take-over, and so on)
    std::map<std::string, int> faults;
    long longest_refusal_ms = 0;  // after one fault: the longest wait for an acknowledged transfer
    std::string longest_after;
    std::string last_refusal;  // the last transfer refused: its answer and node
    std::vector<LogEvent> ends;  // process ends the test saw, for the role check

    // Node i's process has ended (its status is in): noted with the wall time.
    void ended(int i) {
        time_t now = time(nullptr);
        tm at{};
        localtime_r(&now, &at);
        char when[32];
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &at);
        ends.push_back({when, "process ended", i});
    }

    FaultRun(int port, unsigned seed) : c(port, {"MSQW", "MSQW", "SQW"}), rng(seed) {
        for (int i = 0; i < 3; i++)
            c.inst[i].write_file("SETUP/sarvik.ini",
                                 c.inst[i].read_file("SETUP/sarvik.ini") + "    enable_read_copy2 = true;\r\n");
    }
    int standby() const { return master == 1 ? 2 : 1; }
    // The failure detection of the settings' defaults ("node_dead_delay"), not the
    // tests' shorter one.
    void default_detection() {
        for (int i = 0; i < 3; i++) {
            std::string ini = c.inst[i].read_file("SETUP/sarvik.ini");
            const size_t at = ini.find("    node_dead_delay = 5;\r\n");
            if (at != std::string::npos) ini.erase(at, strlen("    node_dead_delay = 5;\r\n"));
            c.inst[i].write_file("SETUP/sarvik.ini", ini);
        }
    }

    // One statement on node i: false when no answer came (the node is down or the session
    // broke), else its rows or "error <code>".
    bool try_ask(int i, const std::string& sql, Rows* rows, int timeout_ms = 120000) {
        SvClient s;
        ClientLogin how = login_of(c.inst[i - 1]);
        how.timeout_ms = timeout_ms;
        if (!log_in(s, how, *c.proc[i - 1])) return false;
        ClientAnswer a;
        if (!s.request(sql, &a)) return false;
        *rows = answer_code(a) ? Rows{"error " + std::to_string(answer_code(a))} : answer_rows(a);
        return true;
    }

    ::testing::AssertionResult setup() {
        ::testing::AssertionResult started = c.start();
        if (!started) return started;
        if (c.ask(1, "create table acct(id int primary key, bal int, n int)") != Rows{})
            return ::testing::AssertionFailure() << "create table";
        std::string fill = "insert into acct values";
        for (int i = 1; i <= ACCOUNTS; i++) fill += (i > 1 ? ",(" : "(") + std::to_string(i) + ", 1000, 0)";
        if (c.ask(2, fill) != Rows{}) return ::testing::AssertionFailure() << "fill";
        return ::testing::AssertionSuccess();
    }

    // One transfer in one statement (all or nothing) from node; n counts a row's transfers.
    bool transfer(int node) {
        int a = int(rng() % ACCOUNTS) + 1, b = int(rng() % ACCOUNTS) + 1, x = int(rng() % 50) + 1;
        if (a == b) b = a % ACCOUNTS + 1;
        const std::string sql = "update acct set bal = case when id = " + std::to_string(a) + " then bal - " +
                                std::to_string(x) + " else bal + " + std::to_string(x) +
                                " end, n = n + 1 where id in (" + std::to_string(a) + ", " + std::to_string(b) + ")";
        Rows r;
        if (!try_ask(node, sql, &r)) {
            last_refusal = "no answer from node " + std::to_string(node);
            return false;
        }
        if (r != Rows{}) {
            last_refusal = (r.empty() ? std::string("?") : r[0]) + " from node " + std::to_string(node);
            return false;
        }
        acked++;
        return true;
    }
    void transfers(const std::vector<int>& from, int count) {
        for (int k = 0; k < count; k++) transfer(from[size_t(rng() % from.size())]);
    }

    // Transfers from the nodes `from` while the fault runs, until `done` holds; the longest
    // wait for an acknowledged transfer since the fault counts as the cluster's refusal.
    template <typename Done>
    long load_until(const std::vector<int>& from, Clock::time_point fault_at, Done done, long limit_ms = 240000) {
        Clock::time_point last_ok = fault_at;
        long longest = 0;
        bool finished = false;
        for (;;) {
            if (!finished && done()) finished = true;
            const bool ok = transfer(from[size_t(rng() % from.size())]);
            if (ok) {
                longest = std::max(longest, ms_since(last_ok));
                last_ok = Clock::now();
                if (finished) return longest;
            } else {
                usleep(100 * 1000);
            }
            if (ms_since(fault_at) > limit_ms) {
                ADD_FAILURE() << "no transfer acknowledged within " << limit_ms << " ms of the fault (last: "
                              << last_refusal << ", deaths " << (finished ? "done" : "not done") << ")" << outputs();
                return ms_since(fault_at);
            }
        }
    }
    void count_refusal(long ms, const std::string& what) {
        if (ms > longest_refusal_ms) {
            longest_refusal_ms = ms;
            longest_after = what;
        }
    }

    int deaths_seen(int on, int dead) {
        return count_of(c.inst[on - 1].read_file("OMLOG/EVENT.LOG"), "Node " + std::to_string(dead) + " deaded done.");
    }
    // Counts of "Node d deaded done." on each node, before a fault.
    std::map<std::pair<int, int>, int> death_marks() {
        std::map<std::pair<int, int>, int> m;
        for (int on = 1; on <= 3; on++)
            for (int d = 1; d <= 3; d++) m[{on, d}] = deaths_seen(on, d);
        return m;
    }
    // Whether each node of `on` has finished one more death of each node of `dead`.
    bool deaths_done(const std::map<std::pair<int, int>, int>& marks, const std::vector<int>& on,
                     const std::vector<int>& dead) {
        for (int o : on)
            for (int d : dead)
                if (deaths_seen(o, d) <= marks.at({o, d})) return false;
        return true;
    }

    // The checks after a fault, on the running nodes: the total and every acknowledged
    // transfer on each node's copies, the copies equal row by row, the membership.
    void check(const std::vector<int>& nodes, bool all_back) {
        const Rows total{std::to_string(1000 * ACCOUNTS) + "|" + std::to_string(2 * acked)};
        Rows first;
        for (int node : nodes) {
            // a copy applies the changes its major sent a moment after the commit answered
            Rows got, rows;
            for (int tries = 0; tries < 50; tries++) {
                if (try_ask(node, "select sum(bal), sum(n) from acct", &got) && got == total) break;
                usleep(200 * 1000);
            }
            EXPECT_EQ(got, total) << "total on node " << node;
            EXPECT_TRUE(try_ask(node, "select id, bal, n from acct order by id", &rows)) << node;
            EXPECT_EQ(rows.size(), size_t(ACCOUNTS)) << "on node " << node;
            if (first.empty()) first = rows;
            else EXPECT_EQ(rows, first) << "the copies read on node " << node << " differ from node " << nodes[0];
        }
        checked += acked;
        if (all_back) copies_repaired();
        if (all_back)
            for (int i = 1; i <= 3; i++) {
                Rows members;
                ASSERT_TRUE(try_ask(i, "show clusters", &members)) << i;
                ASSERT_EQ(members.size(), 3u) << "on node " << i;
                for (const std::string& row : members) {
                    auto f = fields(row);
                    ASSERT_GE(f.size(), 5u) << row;
                    EXPECT_EQ(f[4], "2") << "on node " << i << ": " << row;  // alive
                }
            }
        EXPECT_TRUE(one_master_at_a_time(c, ends)) << outputs();
    }
    // Waits until every copy of acct's stores is usable again (the master repairs the copies
    // of a node that rejoined from the major): until then one more death may leave a store
    // without a usable copy, which no cluster of three copies outlives. The longest wait
    // is a figure of the run.
    long longest_repair_ms = 0;
    void copies_repaired() {
        const auto from = Clock::now();
        Rows sta;
        for (;;) {
            bool all = try_ask(master,
                               "select store_sta, store_num from sys_gstores where obj_id = (select table_id "
                               "from sys_tables where table_name = 'ACCT')",
                               &sta) &&
                       !sta.empty() && sta[0].rfind("error", 0) != 0;
            for (const std::string& row : sta) {
                auto f = fields(row);
                if (f.size() < 2) {
                    all = false;
                    break;
                }
                const int states = atoi(f[0].c_str()), count = atoi(f[1].c_str());
                for (int k = 0; k < count; k++) {
                    const int st = (states >> (2 * k)) & 3;
                    if (st != 1 && st != 2) all = false;  // the major or a copy in step
                }
            }
            if (all) break;
            if (ms_since(from) > 180000) {
                ADD_FAILURE() << "the copies of acct were not repaired within 180 s:" << ::testing::PrintToString(sta)
                              << outputs();
                break;
            }
            usleep(500 * 1000);
        }
        longest_repair_ms = std::max(longest_repair_ms, ms_since(from));
    }

    // Every node holds a copy of every store of acct: what check() compares is all copies.
    void expect_three_copies() {
        for (int i = 1; i <= 3; i++) {
            Rows n;
            ASSERT_TRUE(try_ask(i,
                                "select count(*) from sys_stores where gsto_no in (select gsto_no from sys_gstores "
                                "where obj_id = (select table_id from sys_tables where table_name = 'ACCT'))",
                                &n));
            Rows g;
            ASSERT_TRUE(try_ask(i,
                                "select count(*) from sys_gstores where obj_id = (select table_id from sys_tables "
                                "where table_name = 'ACCT')",
                                &g));
            EXPECT_EQ(n, g) << "stores of acct held on node " << i;
        }
    }

    // Prints how long a fault's cycle took (the long run's log).
    struct Timed {
        std::string what;
        Clock::time_point at = Clock::now();
        ~Timed() {
            printf("%s: %ld s\n", what.c_str(), ms_since(at) / 1000);
            fflush(stdout);
        }
    };

    std::vector<int> others(std::vector<int> out) {
        std::vector<int> rest;
        for (int i = 1; i <= 3; i++)
            if (std::find(out.begin(), out.end(), i) == out.end()) rest.push_back(i);
        return rest;
    }
    void after_master_loss(int victim) {
        if (victim == master) master = standby();
    }

    // kill -9 of one node: the others finish its death and go on; it restarts and rejoins.
    void kill_one(int victim) {
        SCOPED_TRACE("kill -9 of node " + std::to_string(victim));
        Timed timed{"kill -9 of node " + std::to_string(victim)};
        faults["kill -9"]++;
        auto marks = death_marks();
        const auto rest = others({victim});
        auto at = Clock::now();
        c.kill({victim});
        ended(victim);
        after_master_loss(victim);
        count_refusal(load_until(rest, at, [&] { return deaths_done(marks, rest, {victim}); }),
                      "kill -9 of node " + std::to_string(victim));
        check(rest, false);
        ASSERT_TRUE(restart(victim));
        transfers({1, 2, 3}, 5);
        check({1, 2, 3}, true);
    }

    // SIGSTOP of one node past the failure detection: the others declare it dead and go on
    // (a master's standby takes over); resumed, it learns it is out and stops by itself
    // (status 1, the watchdog's restart); started again it rejoins.
    void pause_one(int victim) {
        SCOPED_TRACE("SIGSTOP of node " + std::to_string(victim));
        Timed timed{"SIGSTOP of node " + std::to_string(victim)};
        faults["SIGSTOP"]++;
        auto marks = death_marks();
        const auto rest = others({victim});
        // a session opened before the pause asks for a transfer the paused node cannot
        // answer: after the resume it must not be acknowledged unless it is in place
        SvClient held;
        ClientLogin how = login_of(c.inst[victim - 1]);
        how.timeout_ms = 60000;
        const bool have_held = log_in(held, how, *c.proc[victim - 1]);
        auto at = Clock::now();
        c.proc[victim - 1]->signal(SIGSTOP);
        after_master_loss(victim);
        count_refusal(load_until(rest, at, [&] { return deaths_done(marks, rest, {victim}); }),
                      "SIGSTOP of node " + std::to_string(victim));
        ClientAnswer a;
        bool sent = false;
        if (have_held)
            sent = held.send_request("update acct set bal = bal + 1000 where id = 1");
        c.proc[victim - 1]->signal(SIGCONT);
        if (sent && held.read_answer(&a) && answer_code(a) == 0)
            ADD_FAILURE() << "node " << victim << " acknowledged a write after the cluster went on without it";
        out_and_back(victim, rest);
    }

    // The victim, told that the cluster went on without it, stops with status 1; the rest
    // hold, and started again it rejoins and everything holds on all three.
    void out_and_back(int victim, const std::vector<int>& rest) {
        EXPECT_EQ(c.proc[victim - 1]->wait_exit(30000), 1) << c.proc[victim - 1]->output();
        ended(victim);
        EXPECT_NE(c.proc[victim - 1]->output().find("is out of the cluster"), std::string::npos)
            << c.proc[victim - 1]->output();
        check(rest, false);
        ASSERT_TRUE(restart(victim));
        transfers({1, 2, 3}, 5);
        check({1, 2, 3}, true);
    }

    // An orderly stop (SIGTERM) and a start again.
    void stop_one(int victim) {
        SCOPED_TRACE("SIGTERM of node " + std::to_string(victim));
        Timed timed{"SIGTERM of node " + std::to_string(victim)};
        faults["SIGTERM and restart"]++;
        auto marks = death_marks();
        const auto rest = others({victim});
        auto at = Clock::now();
        c.proc[victim - 1]->signal(SIGTERM);
        EXPECT_EQ(c.proc[victim - 1]->wait_exit(STOP_MS), 4) << c.proc[victim - 1]->output();
        ended(victim);
        after_master_loss(victim);
        count_refusal(load_until(rest, at, [&] { return deaths_done(marks, rest, {victim}); }),
                      "SIGTERM of node " + std::to_string(victim));
        check(rest, false);
        ASSERT_TRUE(restart(victim));
        transfers({1, 2, 3}, 5);
        check({1, 2, 3}, true);
    }

    // SIGTERM while sessions of the victim itself write: it stops in order, marks no space
    // failed, and starts again on its own data. A transfer whose answer the stop cut off
    // may or may not have committed: the totals tell, and the count goes on from them.
    void stop_one_under_load(int victim) {
        SCOPED_TRACE("SIGTERM of node " + std::to_string(victim) + " under load");
        faults["SIGTERM under load and restart"]++;
        std::atomic<bool> stop{false};
        std::atomic<int> done{0}, open{0};
        std::vector<std::thread> writers;
        for (int k = 0; k < 3; k++)
            writers.emplace_back([&, k] {
                SvClient s;
                if (!c.log_in_node(victim, s)) return;
                std::mt19937 r(unsigned(k + 17));
                while (!stop.load()) {
                    int a = int(r() % ACCOUNTS) + 1, b = a % ACCOUNTS + 1, x = int(r() % 50) + 1;
                    const std::string sql = "update acct set bal = case when id = " + std::to_string(a) +
                                            " then bal - " + std::to_string(x) + " else bal + " + std::to_string(x) +
                                            " end, n = n + 1 where id in (" + std::to_string(a) + ", " +
                                            std::to_string(b) + ")";
                    ClientAnswer ans;
                    if (!s.request(sql, &ans) || ans.closed) {
                        open++;  // cut off: committed or not
                        return;
                    }
                    if (answer_code(ans) == 0) done++;
                }
            });
        for (int i = 0; i < 3000 && done.load() < 30; i++) usleep(10 * 1000);
        EXPECT_GE(done.load(), 30) << "the victim's sessions did not write";
        auto marks = death_marks();
        const auto rest = others({victim});
        auto at = Clock::now();
        c.proc[victim - 1]->signal(SIGTERM);
        EXPECT_EQ(c.proc[victim - 1]->wait_exit(STOP_MS), 4) << c.proc[victim - 1]->output();
        stop = true;
        for (auto& w : writers) w.join();
        ended(victim);
        EXPECT_NE(c.proc[victim - 1]->output().find("System terminated."), std::string::npos)
            << c.proc[victim - 1]->output();
        const std::string events = c.inst[victim - 1].read_file("OMLOG/EVENT.LOG");
        EXPECT_EQ(events.find("media error"), std::string::npos) << events;
        after_master_loss(victim);
        load_until(rest, at, [&] { return deaths_done(marks, rest, {victim}); });
        ASSERT_TRUE(restart(victim));
        Rows got;
        ASSERT_TRUE(try_ask(victim, "select sum(bal), sum(n) from acct", &got));
        ASSERT_EQ(got.size(), 1u);
        const auto f = fields(got[0]);
        ASSERT_EQ(f.size(), 2u) << got[0];
        EXPECT_EQ(f[0], std::to_string(1000 * ACCOUNTS)) << "a transfer was half applied";
        const int n = atoi(f[1].c_str()) / 2;
        EXPECT_GE(n, acked + done.load()) << "an acknowledged transfer was lost";
        EXPECT_LE(n, acked + done.load() + open.load());
        acked = n;
        transfers({1, 2, 3}, 5);
        check({1, 2, 3}, true);
    }

    // Two faults at a time that the rules let the cluster outlive: the master stands still
    // for a few seconds (under the failure detection) while another node is killed; the
    // master, resumed, processes the death with the third node.
    void pause_master_kill_other(int victim) {
        SCOPED_TRACE("SIGSTOP of master " + std::to_string(master) + " and kill -9 of node " + std::to_string(victim));
        Timed timed{"SIGSTOP of master " + std::to_string(master) + " and kill -9 of node " + std::to_string(victim)};
        faults["SIGSTOP of the master with kill -9 of another"]++;
        const int m = master;
        auto marks = death_marks();
        const auto rest = others({victim});
        auto at = Clock::now();
        c.proc[m - 1]->signal(SIGSTOP);
        usleep(500 * 1000);
        c.kill({victim});
        ended(victim);
        after_master_loss(victim);
        usleep(2500 * 1000);
        c.proc[m - 1]->signal(SIGCONT);
        load_until(rest, at, [&] { return deaths_done(marks, rest, {victim}); });
        check(rest, false);
        ASSERT_TRUE(restart(victim));
        transfers({1, 2, 3}, 5);
        check({1, 2, 3}, true);
    }

    // A network cut of one node (the transport's fault point drops its datagrams both
    // ways) for longer than the failure detection: within a few seconds the cut-off node
    // answers every client with a refusal and never takes or announces the master's role
    // (a login is refused with a text that says so, a change of a session
    // opened before with 22007); the others go on without it (a master's standby takes over). Once
    // the cut heals it learns it is out, stops (status 1) and, started again, rejoins.
    // Needs cut_env() before setup().
    long longest_cut_answer_ms = 0;  // the slowest answer of the cut-off node to a client
    void cut_env() { c.env = {"SV_FAULTS=cluster.transport.cut_off:error"}; }
    void cut_one(int victim) {
        SCOPED_TRACE("network cut of node " + std::to_string(victim));
        Timed timed{"network cut of node " + std::to_string(victim)};
        faults["network cut"]++;
        auto marks = death_marks();
        const auto rest = others({victim});
        const std::string flag = c.inst[victim - 1].path("cluster.transport.cut_off.on");
        const size_t log_from = c.inst[victim - 1].read_file("OMLOG/EVENT.LOG").size();  // earlier faults' lines
        auto at = Clock::now();
        c.inst[victim - 1].write_file("cluster.transport.cut_off.on", "");
        after_master_loss(victim);
        // the cut-off node: every ask answered; a change refused with 22007 within seconds
        std::atomic<bool> done{false};
        long refused_after_ms = -1;
        // New clients from 5 s on (the cut is seen within 2.5 s of silence and two ticks);
        // a transaction in flight at the cut is ATransactionInFlightAtACut...'s case.
        std::thread asker([&] {
            while (!done.load() && ms_since(at) < 5000) usleep(50 * 1000);
            while (!done.load()) {
                const auto t = Clock::now();
                SvClient s;
                ClientLogin how = login_of(c.inst[victim - 1]);
                how.timeout_ms = 10000;
                ClientAnswer a;
                bool refused = false;
                if (s.login(how, &a)) {
                    ClientAnswer b;
                    refused = s.request("update acct set n = n where id = 1", &b) && answer_code(b) == 22007;
                } else {
                    refused = !a.msgs.empty() && a.msgs.back().code == 'F' &&
                              a.msgs.back().text.find("cut off from the cluster") != std::string::npos;
                }
                const long took = ms_since(t);
                longest_cut_answer_ms = std::max(longest_cut_answer_ms, took);
                if (refused && refused_after_ms < 0) refused_after_ms = ms_since(at);
                usleep(200 * 1000);
            }
        });
        count_refusal(load_until(rest, at, [&] { return deaths_done(marks, rest, {victim}); }),
                      "network cut of node " + std::to_string(victim));
        done = true;
        asker.join();
        EXPECT_GE(refused_after_ms, 0) << "the cut-off node never refused a client" << outputs();
        EXPECT_LE(refused_after_ms, 7000) << "the cut-off node refused clients only after " << refused_after_ms << " ms";
        EXPECT_LE(longest_cut_answer_ms, 4000) << "a client of the cut-off node waited " << longest_cut_answer_ms << " ms";
        const std::string own = c.inst[victim - 1].read_file("OMLOG/EVENT.LOG");
        EXPECT_EQ(own.find("to node " + std::to_string(victim) + ".", log_from), std::string::npos)
            << "a cut-off node took over";
        std::filesystem::remove(flag);
        out_and_back(victim, rest);
    }

    // Two nodes killed together: the one left alone keeps the rows and refuses writes
    // (22007), never a second master. It ran last, so the two started again rejoin it and
    // the cluster writes again within seconds, nothing lost (before, their starts hung
    // until the survivor was stopped and all three started together).
    void kill_two(int a, int b) {
        SCOPED_TRACE("kill -9 of nodes " + std::to_string(a) + " and " + std::to_string(b));
        Timed timed{"kill -9 of nodes " + std::to_string(a) + " and " + std::to_string(b)};
        faults["kill -9 of two nodes"]++;
        const int left = others({a, b})[0];
        auto marks = death_marks();
        c.kill({a, b});
        ended(a);
        ended(b);
        after_master_loss(a);
        after_master_loss(b);
        for (int i = 0; i < 1800 && !deaths_done(marks, {left}, {a, b}); i++) usleep(100 * 1000);
        ASSERT_TRUE(deaths_done(marks, {left}, {a, b})) << c.proc[left - 1]->output();
        Rows r;
        EXPECT_TRUE(try_ask(left, "update acct set n = n where id = 1", &r));
        EXPECT_EQ(r, Rows{"error 22007"});
        check({left}, false);
        const auto at = Clock::now();
        for (int i : {a, b}) ASSERT_TRUE(restart(i));
        const long back_ms = ms_since(at);
        count_refusal(back_ms + load_until({1, 2, 3}, Clock::now(), [] { return true; }),
                      "restart of nodes " + std::to_string(a) + " and " + std::to_string(b) + " after a lost majority");
        printf("nodes %d and %d killed, started again: listening after %ld ms\n", a, b, back_ms);
        copies_repaired();
        transfers({1, 2, 3}, 5);
        check({1, 2, 3}, true);
    }

    // Both masters killed: node 3 (masters nothing) keeps running without a majority. The
    // masters started again form the cluster at once, without waiting out MAX_SHAKE_TIME
    // for node 3 (it runs from before: a node of the old cluster), which they then tell it
    // is out; it stops (status 1) and, started again, rejoins.
    void kill_masters() {
        SCOPED_TRACE("kill -9 of both masters");
        Timed timed{"kill -9 of both masters"};
        faults["kill -9 of both masters"]++;
        c.kill({1, 2});
        ended(1);
        ended(2);
        const auto at = Clock::now();
        for (int i : {1, 2}) c.proc[i - 1] = std::make_unique<ServerProc>(c.inst[i - 1], std::vector<std::string>{"-child"}, c.env);
        master = 1;
        EXPECT_EQ(c.proc[2]->wait_exit(STOP_MS), 1) << outputs();
        ended(3);
        const long formed_ms = ms_since(at);
        printf("both masters killed and started again: node 3 told it is out after %ld ms\n", formed_ms);
        EXPECT_LE(formed_ms, 60000);  // MAX_SHAKE_TIME is 120 s
        ASSERT_TRUE(restart(3));
        for (int i = 1; i <= 2; i++)
            ASSERT_GT(count_of(c.proc[i - 1]->output(), "Listening at port"), 0) << outputs();
        copies_repaired();
        transfers({1, 2, 3}, 5);
        check({1, 2, 3}, true);
    }

    // Every node killed, then nodes 2 and 3 started again together: node 1, the master of
    // the setup file, stays down, so its standby takes the master's role for the majority
    // that starts (the standby alone never took it, and both starts waited for good); node
    // 1 started later rejoins as the standby.
    void kill_all_start_two() {
        SCOPED_TRACE("kill -9 of every node, nodes 2 and 3 started again");
        Timed timed{"kill -9 of every node"};
        faults["kill -9 of every node"]++;
        c.kill({1, 2, 3});
        for (int i : {1, 2, 3}) ended(i);
        const auto at = Clock::now();
        ::testing::AssertionResult back = c.restart_together(2, 3);
        if (!back) back << outputs();
        ASSERT_TRUE(back);
        master = 2;
        const long back_ms = ms_since(at);
        count_refusal(back_ms + load_until({2, 3}, Clock::now(), [] { return true; }),
                      "start of nodes 2 and 3 after every node was killed");
        printf("every node killed, nodes 2 and 3 started again: listening after %ld ms\n", back_ms);
        EXPECT_LE(back_ms, 90000);  // MAX_SHAKE_TIME is 120 s
        ASSERT_TRUE(restart(1));
        copies_repaired();
        transfers({1, 2, 3}, 5);
        check({1, 2, 3}, true);
    }

    // The last lines of every node's output, for a failure's message.
    std::string outputs() const {
        std::string all;
        for (int i = 0; i < 3; i++) {
            const std::string out = c.proc[i] ? c.proc[i]->output() : "";
            all += "\n---- node " + std::to_string(i + 1) + "\n" + out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
            // and its events, without the steps of a death
            std::string events;
            const std::string log = c.inst[i].read_file("OMLOG/EVENT.LOG");
            for (size_t at = 0; at < log.size();) {
                size_t end = log.find('\n', at);
                if (end == std::string::npos) end = log.size();
                std::string line = log.substr(at, end - at);
                at = end + 1;
                if (line.find("CLU_EVENT") == std::string::npos || line.find("-----") != std::string::npos) continue;
                for (char& ch : line)
                    if (ch == '\x1f' || ch == '\t') ch = ' ';
                events += line + "\n";
            }
            all += "---- events of node " + std::to_string(i + 1) + "\n" +
                   events.substr(events.size() > 3000 ? events.size() - 3000 : 0);
        }
        return all;
    }
    ::testing::AssertionResult restart(int victim) {
        ::testing::AssertionResult r = c.restart(victim);
        if (!r) r << outputs();
        return r;
    }

    std::string figures() const {
        std::string s = "acknowledged transfers " + std::to_string(acked) + ", transfers checked " +
                        std::to_string(checked) + ", longest write refusal after one fault " +
                        std::to_string(longest_refusal_ms) + " ms (" + longest_after +
                        "), longest wait for the copies' repair after a restart " + std::to_string(longest_repair_ms) +
                        " ms";
        for (auto& [kind, n] : faults) s += "; " + kind + ": " + std::to_string(n);
        return s;
    }
};

// The suite's short fixed-seed run: the master paused past the failure detection (its
// standby takes over; resumed, the old master learns it is out, stops and rejoins), then
// two faults at once: the new master paused for a few seconds while node 3 is killed.
TEST(ClusterHealProcess, TransfersKeepTheirTotalWhileNodesArePausedAndKilledTwoAtATime) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    FaultRun run(port, 1296);
    ASSERT_TRUE(run.setup());
    run.expect_three_copies();
    run.transfers({1, 2, 3}, 10);
    run.check({1, 2, 3}, true);
    run.pause_one(1);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(run.master, 2);
    run.pause_master_kill_other(3);
    if (::testing::Test::HasFatalFailure()) return;
    printf("fault run: %s\n", run.figures().c_str());
    EXPECT_GE(run.acked, 20);
}

// The outage a kill -9 costs at the default failure detection, the layout of the README:
// a node that is not the master is taken over and writes are acknowledged again within
// 5 s, the master within 10 s; meanwhile a login and SHOW CLUSTERS on a surviving node
// answer within a second or two (10 s allowed on a loaded machine), never waiting for the
// death's processing. (A killed node's closed gate is a death at once; before, every kill
// waited out the whole detection, 60 to 72 s by default, and the processing parked every
// request.)
TEST(ClusterHealProcess, AKilledNodeIsTakenOverWithinSecondsAtTheDefaultDetection) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    FaultRun run(port, 31);
    run.default_detection();
    ASSERT_TRUE(run.setup());
    run.transfers({1, 2, 3}, 5);
    for (const auto& [victim, bound_ms] : std::vector<std::pair<int, long>>{{3, 5000}, {1, 10000}}) {
        SCOPED_TRACE("kill -9 of node " + std::to_string(victim));
        auto marks = run.death_marks();
        const auto rest = run.others({victim});
        std::atomic<bool> done{false};
        std::atomic<long> slowest_ms{0};
        // a client of a surviving node logs in and asks for the members again and again
        std::thread asker([&] {
            while (!done.load()) {
                const auto t = Clock::now();
                Rows r;
                run.try_ask(rest[0], "show clusters", &r, 30000);
                slowest_ms = std::max(slowest_ms.load(), ms_since(t));
                usleep(100 * 1000);
            }
        });
        const auto at = Clock::now();
        run.c.kill({victim});
        run.ended(victim);
        run.after_master_loss(victim);
        const long outage = run.load_until(rest, at, [&] { return run.deaths_done(marks, rest, {victim}); });
        done = true;
        asker.join();
        printf("kill -9 of node %d: writes refused for %ld ms, slowest login and SHOW CLUSTERS %ld ms\n", victim,
               outage, slowest_ms.load());
        EXPECT_LE(outage, bound_ms);
        EXPECT_LE(slowest_ms.load(), 10000);  // parked behind the processing, it took 30 s
        run.check(rest, false);
        if (victim == 3) {
            ASSERT_TRUE(run.restart(victim));
            run.copies_repaired();
        }
    }
}

// While a death is processed, new transactions wait until the stores are settled; a read
// on a surviving node is answered at once (the processing is held at that point by a fault
// point, on both survivors). Before, every request of a logged-in session outside a
// transaction waited with the writes, reads too.
TEST(ClusterHealProcess, ReadsOnASurvivorAreAnsweredWhileADeathHoldsNewWrites) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    FaultRun run(port, 7);
    run.c.env = {"SV_FAULTS=cluster.node_dead.new_trans_held:pause"};
    ASSERT_TRUE(run.setup());
    run.transfers({1, 2, 3}, 5);
    const std::string held = "cluster.node_dead.new_trans_held";
    auto marks = run.death_marks();
    SvClient writer;  // logged in before: its next write starts a new transaction
    ASSERT_TRUE(run.c.log_in_node(2, writer));
    run.c.kill({3});
    run.ended(3);
    auto both_held = [&] {
        return std::filesystem::exists(run.c.inst[0].path(held + ".at")) &&
               std::filesystem::exists(run.c.inst[1].path(held + ".at"));
    };
    for (int i = 0; i < 600 && !both_held(); i++) usleep(100 * 1000);
    ASSERT_TRUE(both_held()) << run.outputs();
    EXPECT_TRUE(writer.send_request("update acct set bal = case when id = 1 then bal - 1 else bal + 1 end, "
                                    "n = n + 1 where id in (1, 2)"));
    const Rows total{std::to_string(1000 * FaultRun::ACCOUNTS) + "|" + std::to_string(2 * run.acked)};
    for (int node : {1, 2}) {
        const auto t = Clock::now();
        Rows r;
        EXPECT_TRUE(run.try_ask(node, "select sum(bal), sum(n) from acct", &r, 10000))
            << "no answer from node " << node;
        EXPECT_EQ(r, total) << "on node " << node;
        EXPECT_LE(ms_since(t), 5000) << "a read on node " << node << " waited for the death's processing";
    }
    pollfd answer{writer.socket(), POLLIN, 0};
    EXPECT_EQ(poll(&answer, 1, 0), 0) << "a new write was answered while the death held new transactions";
    for (int i = 0; i < 2; i++) run.c.inst[i].write_file(held + ".go", "");
    ClientAnswer a;
    ASSERT_TRUE(writer.read_answer(&a));
    EXPECT_EQ(answer_code(a), 0);
    if (answer_code(a) == 0) run.acked++;
    for (int i = 0; i < 600 && !run.deaths_done(marks, {1, 2}, {3}); i++) usleep(100 * 1000);
    EXPECT_TRUE(run.deaths_done(marks, {1, 2}, {3})) << run.outputs();
    run.check({1, 2}, false);
}

// Restarts after a lost majority heal by themselves in seconds and keep every
// acknowledged transfer: two nodes killed and started again rejoin the one left running;
// both masters killed and started again form the cluster at once, and node 3, left from
// before, rejoins; every node killed and two started again, the master of the setup file
// not among them, form the cluster under its standby. (Before, the restarted nodes waited
// at the handshake for minutes and then for good, and the masters waited out
// MAX_SHAKE_TIME.)
TEST(ClusterHealProcess, RestartsAfterALostMajorityFormTheClusterInSeconds) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    FaultRun run(port, 120);
    ASSERT_TRUE(run.setup());
    run.transfers({1, 2, 3}, 5);
    run.kill_two(3, run.master);
    if (::testing::Test::HasFatalFailure()) return;
    run.kill_masters();
    if (::testing::Test::HasFatalFailure()) return;
    run.kill_all_start_two();
    if (::testing::Test::HasFatalFailure()) return;
    printf("fault run: %s\n", run.figures().c_str());
    EXPECT_GE(run.acked, 10);
}

// A network cut of node 3 (masters nothing) and of the standby master: each refuses at once
// and never takes over, the others go on, and each rejoins after the cut. (A cut-off node 3
// answered no client for the whole cut; a cut-off standby declared its master dead, logged
// itself master and showed itself acting while the other side served writes.)
TEST(ClusterHealProcess, ACutOffNodeRefusesAtOnceAndNeverTakesTheMastersRole) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    FaultRun run(port, 57);
    run.cut_env();
    ASSERT_TRUE(run.setup());
    run.transfers({1, 2, 3}, 5);
    for (int victim : {3, run.standby()}) {
        run.cut_one(victim);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(run.master, 1);
    printf("fault run: %s\n", run.figures().c_str());
}

// A transaction in flight on a node when the network cuts it off ends within seconds: its
// commit cannot reach the other nodes holding its changes, so it is refused (1125, code
// 22001) and its rollback ends as quickly (the others roll back their parts when they
// find the node dead); after the cut heals every node shows none of it. (Before, the commit waited for the answers
// until the cut healed and the node, learning it was out, stopped without answering; and
// the session's next read waited for a table lock of the unreachable lock master.)
TEST(ClusterHealProcess, ATransactionInFlightAtACutIsRefusedWithinSecondsAndLeavesNothing) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    FaultRun run(port, 57);
    run.cut_env();
    ASSERT_TRUE(run.setup());
    ASSERT_EQ(run.c.ask(1, "create table seen(k int)"), Rows{});
    ASSERT_EQ(run.c.ask(1, "insert into seen values(1), (2), (3)"), Rows{});
    run.transfers({1, 2, 3}, 5);
    auto marks = run.death_marks();
    SvClient s;
    ClientLogin how = login_of(run.c.inst[2]);
    how.timeout_ms = 30000;
    ASSERT_TRUE(log_in(s, how, *run.c.proc[2]));
    // A session without a transaction at the cut; its read of seen before the cut leaves
    // node 3 holding that table's read lock mode (the lock master's grant stays cached).
    SvClient s2;
    ASSERT_TRUE(log_in(s2, how, *run.c.proc[2]));
    ClientAnswer a;
    for (int tries = 0; tries < 50; tries++) {
        ASSERT_TRUE(s2.request("select count(*) from seen", &a));
        if (answer_rows(a) == Rows{"3"}) break;
        usleep(200 * 1000);
    }
    ASSERT_EQ(answer_rows(a), Rows{"3"});
    ASSERT_TRUE(s.request("begin", &a));
    ASSERT_EQ(answer_code(a), 0);
    // every store of acct: its major copies lie on every node, so others take part
    ASSERT_TRUE(s.request("update acct set bal = bal + 7 where id > 0", &a));
    ASSERT_EQ(answer_code(a), 0);
    run.c.inst[2].write_file("cluster.transport.cut_off.on", "");
    run.after_master_loss(3);
    for (int i = 0; i < 300 && count_of(run.c.proc[2]->output(), "is cut off") == 0; i++) usleep(100 * 1000);
    ASSERT_GT(count_of(run.c.proc[2]->output(), "is cut off"), 0) << run.outputs();
    const auto at = Clock::now();
    ASSERT_TRUE(s.request("commit", &a)) << "no answer within 30 s of the commit";
    const long took = ms_since(at);
    printf("commit at the cut answered %d after %ld ms\n", answer_code(a), took);
    EXPECT_EQ(answer_code(a), 22001);
    EXPECT_LE(took, 10000);
    // the transaction stays open after a refused COMMIT, as after any refused statement;
    // its ROLLBACK, which cannot reach the others either, ends as soon
    const auto rb = Clock::now();
    ASSERT_TRUE(s.request("rollback", &a)) << "no answer within 30 s of the rollback";
    EXPECT_EQ(answer_code(a), 0);
    EXPECT_LE(ms_since(rb), 10000);
    // Both sessions go on, each statement answered within seconds: a read of acct needs a
    // lock mode node 3 does not hold (it holds acct's mode for changes) and only the
    // unreachable lock master grants: refused at once (22001; before, it waited for the
    // grant until the cut healed); a read under a mode node 3 holds reads its own copy; a
    // change is refused (22007).
    const struct {
        SvClient* session;
        const char* sql;
        int code;
        Rows rows;
    } after[] = {
        {&s, "select sum(bal), sum(n) from acct", 22001, {}},
        {&s2, "select count(*) from seen", 0, {"3"}},
        {&s2, "update acct set n = n + 1 where id = 2", 22007, {}},
        {&s, "select k from seen where k = 2", 0, {"2"}},
    };
    for (const auto& step : after) {
        const auto t = Clock::now();
        ASSERT_TRUE(step.session->request(step.sql, &a)) << step.sql << ": no answer within 30 s";
        printf("%s at the cut answered %d after %ld ms\n", step.sql, answer_code(a), ms_since(t));
        EXPECT_EQ(answer_code(a), step.code) << step.sql;
        EXPECT_EQ(answer_rows(a), step.rows) << step.sql;
        EXPECT_LE(ms_since(t), 3000) << step.sql;
    }
    s.close();
    s2.close();
    run.load_until({1, 2}, at, [&] { return run.deaths_done(marks, {1, 2}, {3}); });
    std::filesystem::remove(run.c.inst[2].path("cluster.transport.cut_off.on"));
    run.out_and_back(3, {1, 2});
}

// SIGTERM of a node while its own sessions and the others' write, the master and then a
// node that masters nothing: each stops in order and starts again on its own data (a stop
// once closed the redo log under the writes still in flight and marked the undo space
// failed for good).
TEST(ClusterHealProcess, ANodeStoppedInOrderUnderTransfersStartsAgainOnItsOwnData) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    FaultRun run(port, 4711);
    ASSERT_TRUE(run.setup());
    run.expect_three_copies();
    run.transfers({1, 2, 3}, 10);
    run.check({1, 2, 3}, true);
    run.stop_one_under_load(run.master);
    if (::testing::Test::HasFatalFailure()) return;
    run.stop_one_under_load(3);
    if (::testing::Test::HasFatalFailure()) return;
    printf("fault run: %s\n", run.figures().c_str());
}

// An orderly stop of the node a statement runs on, while the node holding one of the rows
// it changes has not made that change yet: the stop ends the statement's wait for it, and
// the statement's rollback first has that node stop the change (traced there) and the copies
// apply what it wrote, so that none of the statement is left on any node. Before, the
// rollback told the other nodes to undo while the change was still to come: it landed
// after their undo, and the end of the rollback committed it (half a transfer).
TEST(ClusterHealProcess, AStatementAStopCutsOffWhileAnotherNodeChangesItsRowIsUndoneWhole) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    ThreeNodes c(port, {"MSQW", "MSQW", "QW"});  // node 3 stores nothing: each row it changes is another node's
    const std::string point = "cluster.rrow_heap.before_update";
    c.env = {"SV_FAULTS=" + point + ":pause"};
    for (int i = 0; i < 3; i++) {
        c.inst[i].write_file("SETUP/sarvik.ini", c.inst[i].read_file("SETUP/sarvik.ini") + "    enable_read_copy2 = true;\r\n");
        c.inst[i].write_file(point + ".go", "");
    }
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table acct(id int primary key, bal int, n int)"), Rows{});
    ASSERT_EQ(c.ask(1, "insert into acct values (1, 1000, 0), (2, 1000, 0)"), Rows{});
    for (int i : {0, 1}) std::filesystem::remove(c.inst[i].path(point + ".go"));
    SvClient s;
    ASSERT_TRUE(c.log_in_node(3, s));
    ASSERT_TRUE(s.send_request(
        "update acct set bal = case when id = 1 then bal - 5 else bal + 5 end, n = n + 1 where id in (1, 2)"));
    int held = 0;  // the node where the statement's first change waits
    for (int k = 0; k < 3000 && !held; k++) {
        for (int i : {1, 2})
            if (std::filesystem::exists(c.inst[i - 1].path(point + ".at"))) held = i;
        if (!held) usleep(10 * 1000);
    }
    ASSERT_NE(held, 0) << "the statement changed no row";
    c.proc[2]->signal(SIGTERM);
    // The change goes on once that node is asked to stop it, or else once node 3 is gone.
    const std::string asked = "its root stops the requests still working in it";
    int status = -1;
    for (int k = 0; k < 600 && status < 0; k++) {
        if (count_of(c.inst[held - 1].read_file("OMLOG/TRACE.LOG"), asked) > 0) break;
        status = c.proc[2]->wait_exit(100);
    }
    c.inst[held - 1].write_file(point + ".go", "");
    c.inst[2 - held].write_file(point + ".go", "");
    if (status < 0) status = c.proc[2]->wait_exit(STOP_MS);
    EXPECT_EQ(status, 4) << c.proc[2]->output();
    EXPECT_NE(c.inst[held - 1].read_file("OMLOG/TRACE.LOG").find(asked), std::string::npos);
    ASSERT_TRUE(c.death_done(1, 3)) << c.proc[0]->output();
    ASSERT_TRUE(c.death_done(2, 3)) << c.proc[1]->output();
    const Rows before{"1|1000|0", "2|1000|0"};
    c.expect_rows("select id, bal, n from acct order by id", before, {1, 2});  // each node its own copy
    // nothing of it holds the rows either
    EXPECT_EQ(c.ask(1, "update acct set bal = bal + 1, n = n + 1 where id in (1, 2)"), Rows{});
    ASSERT_TRUE(c.restart(3)) << c.proc[2]->output();
    c.expect_rows("select id, bal, n from acct order by id", {"1|1001|1", "2|1001|1"});
}

// The long run, one command: SV_CLUSTER_FAULT_SECONDS=<seconds> (and SV_CLUSTER_FAULT_SEED,
// else a seed of the clock, printed) runs random faults of every kind until the time is
// spent, with the checks after each, and prints its figures. The kinds drawn are 0 to 8;
// SV_CLUSTER_FAULT_KINDS=7 draws only the first seven, the faults a seed named before
// both masters' kill (7) and every node's kill with two restarted (8) were added.
TEST(ClusterHealProcess, LongFaultRun) {
    const char* secs = getenv("SV_CLUSTER_FAULT_SECONDS");
    if (!secs || atoi(secs) <= 0) GTEST_SKIP() << "set SV_CLUSTER_FAULT_SECONDS for the long fault run";
    const char* seed_text = getenv("SV_CLUSTER_FAULT_SEED");
    const unsigned seed = seed_text ? unsigned(strtoul(seed_text, nullptr, 10)) : unsigned(time(nullptr));
    printf("fault run seed %u\n", seed);
    fflush(stdout);
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    FaultRun run(port, seed);
    run.cut_env();
    ASSERT_TRUE(run.setup());
    run.expect_three_copies();
    const char* kinds_text = getenv("SV_CLUSTER_FAULT_KINDS");
    const int kinds = kinds_text && atoi(kinds_text) >= 1 && atoi(kinds_text) <= 9 ? atoi(kinds_text) : 9;
    const auto until = Clock::now() + std::chrono::seconds(atoi(secs));
    // the faults are drawn apart from the transfers, whose number depends on timing, so
    // that a seed names the same faults again
    std::mt19937 pick(seed);
    int cycles = 0;
    while (Clock::now() < until && !::testing::Test::HasFailure()) {
        cycles++;
        run.transfers({1, 2, 3}, 10);
        const int who = int(pick() % 3);  // the master, its standby or node 3
        const int victim = who == 0 ? run.master : who == 1 ? run.standby() : 3;
        const int kind = int(pick() % unsigned(kinds));
        printf("cycle %d: kind %d, node %d (master %d)\n", cycles, kind, victim, run.master);
        fflush(stdout);
        switch (kind) {
            case 0: run.kill_one(victim); break;
            case 1: run.pause_one(victim); break;
            case 2: run.stop_one(victim); break;
            case 3: run.pause_master_kill_other(victim == run.master ? 3 : victim); break;
            case 4: run.kill_two(victim, victim == 3 ? run.master : 3); break;
            case 5: run.cut_one(victim); break;
            case 6: run.kill_one(victim == 3 ? run.master : victim); break;  // the masters more often
            case 7: run.kill_masters(); break;
            default: run.kill_all_start_two(); break;
        }
        printf("after cycle %d: %s\n", cycles, run.figures().c_str());
        fflush(stdout);
    }
    printf("fault run seed %u: %d cycles; %s\n", seed, cycles, run.figures().c_str());
}

}  // namespace
