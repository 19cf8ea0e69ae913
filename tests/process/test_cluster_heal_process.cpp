// test_cluster_heal_process.cpp: three real nodes on 127.0.0.1 to .3 that heal: every
// node, whatever its role, comes back after a kill and after an orderly stop and catches
// up with the changes made while it was away; a master that restarts while the cluster
// may run without it never serves writes beside it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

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

}  // namespace
