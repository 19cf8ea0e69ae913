// test_sysops_process.cpp: system operations of one node that reach the other node of a
// two-node cluster: CHECKPOINT takes a checkpoint on both nodes, and a session of node 2
// is killed from node 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "two_nodes.h"

namespace {

// Forced checkpoints that wrote something (the event kind is padded to 12 characters,
// which tells it from the smooth checkpoint's "CKPT1").
int forced_checkpoints(const TestInstance& inst) {
    const std::string log = inst.read_file("OMLOG/EVENT.LOG");
    int n = 0;
    for (size_t at = log.find("CKPT "); at != std::string::npos; at = log.find("CKPT ", at + 1)) n++;
    return n;
}

TEST(SysOpsProcess, ACheckpointReachesBothNodesAndASessionIsKilledFromTheOtherNode) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());

    // Both logs move past their checkpoints; CHECKPOINT on node 1 checkpoints node 2 too.
    EXPECT_EQ(c.ask(1, "create table t1(id int primary key, v varchar(20))"), Rows{});
    EXPECT_EQ(c.ask(2, "insert into t1 values(1, 'one')"), Rows{});
    EXPECT_EQ(c.ask(1, "insert into t1 values(2, 'two')"), Rows{});
    const int before1 = forced_checkpoints(c.inst[0]), before2 = forced_checkpoints(c.inst[1]);
    EXPECT_EQ(c.ask(1, "checkpoint"), Rows{});
    EXPECT_GT(forced_checkpoints(c.inst[0]), before1) << c.inst[0].read_file("OMLOG/EVENT.LOG");
    EXPECT_GT(forced_checkpoints(c.inst[1]), before2) << c.inst[1].read_file("OMLOG/EVENT.LOG");

    // A session of node 2, idle between requests; node 1's administrator ends it.
    SvClient victim;
    ASSERT_TRUE(c.log_in_node(2, victim));
    ClientAnswer a;
    ASSERT_TRUE(victim.request("select session_id from sys_sessions", &a));
    ASSERT_EQ(answer_code(a), 0) << error_text(a);
    const Rows sid = answer_rows(a);
    ASSERT_EQ(sid.size(), 1u);
    SvClient admin;
    ASSERT_TRUE(c.log_in_node(1, admin));
    ASSERT_TRUE(admin.request("create procedure kill_sess(n integer, s integer) is language c name bldin_kill_session",
                              &a));
    ASSERT_EQ(answer_code(a), 0) << error_text(a);
    // a node that is not in the cluster is refused before anything is sent
    ASSERT_TRUE(admin.request("call kill_sess(3, " + sid[0] + ")", &a));
    EXPECT_NE(answer_code(a), 0);
    ASSERT_TRUE(admin.request("call kill_sess(2, " + sid[0] + ")", &a));
    EXPECT_EQ(answer_code(a), 0) << error_text(a);
    // the killed session's connection is gone: its next request gets no answer
    ClientAnswer after;
    EXPECT_FALSE(victim.request("select 1 from dual", &after) && answer_code(after) == 0);
    // node 2 serves its other sessions as before
    EXPECT_EQ(c.ask(2, "select v from t1 order by id"), (Rows{"one", "two"}));
}

}  // namespace
