// test_cluster_heal_process.cpp: three real nodes on 127.0.0.1 to .3 that heal: every
// node, whatever its role, comes back after a kill and after an orderly stop and catches
// up with the changes made while it was away; a master that restarts while the cluster
// may run without it never serves writes beside it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <random>
#include <string>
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

// Node 3 dies, then node 1, the master: node 2 takes over alone and refuses writes. Node 1
// restarting must not become a second master beside it: it stops with a clear error, and
// node 2 keeps its rows and its refusal. Stopped and started together, all three agree.
TEST(ClusterHealProcess, AMasterRestartingBesideACutOffMirrorNeverServesWritesBesideIt) {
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

    // node 1 hears node 2 running but gets no answer to its handshake: it stops
    c.set_shake_time(1, 8);
    c.proc[0] = std::make_unique<ServerProc>(c.inst[0], std::vector<std::string>{"-child"});
    EXPECT_EQ(c.proc[0]->wait_exit(STOP_MS), 3) << c.proc[0]->output();
    EXPECT_NE(c.proc[0]->output().find("Handshake failed,node 2 of the master pair runs without answering"),
              std::string::npos)
        << c.proc[0]->output();
    EXPECT_EQ(c.proc[0]->output().find("Listening at port"), std::string::npos) << c.proc[0]->output();
    EXPECT_EQ(c.ask(2, "select id, v from t order by id"), rows);
    EXPECT_EQ(c.ask(2, "insert into t values(4, 'four')"), Rows{"error 22007"});

    // the way back: the node left running is stopped, and all three start together
    c.proc[1]->signal(SIGTERM);
    EXPECT_GE(c.proc[1]->wait_exit(STOP_MS), 0) << c.proc[1]->output();
    c.set_shake_time(1, 120);
    ASSERT_TRUE(c.start());
    c.expect_rows("select id, v from t order by id", rows);
    EXPECT_EQ(c.ask(3, "insert into t values(4, 'four')"), Rows{});
    c.expect_rows("select count(*) from t", {"4"});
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

}  // namespace
