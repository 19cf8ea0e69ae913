// test_cluster_join_process.cpp: a node killed with transactions of its own still open
// starts again into the running cluster. Three nodes store data; a table made with one
// copy keeps that copy on node 3, which the others cannot repair, while acct has a copy
// on every node. Node 3 is killed with its own transaction open (changing both tables)
// and with its part of a transaction of node 1 not prepared; once it runs again neither
// has left anything on any node, the kept count of the one-copy table is its rows, and
// the totals agree everywhere.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "two_nodes.h"

namespace {

// Nodes 1 and 2 are the master pair; node 3 stores data and masters nothing, so its
// death and return switch no master.
struct JoinRun {
    LoopNodes<3> c;
    std::string solo;  // a one-copy table whose only copy node 3 holds

    explicit JoinRun(int port) : c(port, {"MSQW", "MSQW", "SQW"}) {}

    // Some one-copy table lands on node 3 within a few: majors go round the storage nodes.
    ::testing::AssertionResult setup() {
        if (auto r = c.start(); !r) return r;
        if (c.ask(1, "create table acct(id int primary key, bal int)") != Rows{})
            return ::testing::AssertionFailure() << "create acct";
        if (c.ask(1, "insert into acct values(1, 100), (2, 100), (3, 100)") != Rows{})
            return ::testing::AssertionFailure() << "fill acct";
        for (int k = 1; k <= 6 && solo.empty(); k++) {
            const std::string name = "solo" + std::to_string(k);
            if (c.ask(1, "create table " + name + "(id int, v int) copy number 1") != Rows{})
                return ::testing::AssertionFailure() << "create " << name;
            const std::string held =
                "select count(*) from sys_stores where gsto_no in (select gsto_no from sys_gstores where obj_id in "
                "(select table_id from sys_tables where table_name = '" +
                std::string("SOLO") + std::to_string(k) + "'))";
            if (c.ask(3, held) == Rows{"1"}) solo = name;
        }
        if (solo.empty()) return ::testing::AssertionFailure() << "no one-copy table landed on node 3";
        if (c.ask(1, "insert into " + solo + " values(1, 10), (2, 20)") != Rows{})
            return ::testing::AssertionFailure() << "fill " << solo;
        return ::testing::AssertionSuccess();
    }

    // Every statement of sqls in s, each answered without an error.
    static bool run(SvClient& s, const std::vector<std::string>& sqls) {
        for (const std::string& sql : sqls) {
            ClientAnswer a;
            if (!s.request(sql, &a) || answer_code(a) != 0) {
                ADD_FAILURE() << sql << ": " << error_text(a);
                return false;
            }
        }
        return true;
    }

    // Node 3's copy of the one-copy table serves again once the master's store maintainer
    // has made it the major (a pass every few seconds): until then a read answers an error.
    bool solo_served() {
        for (int i = 0; i < 600; i++) {
            bool all = true;
            for (int node = 1; node <= 3 && all; node++)
                all = c.ask(node, "select count(*) from " + solo).at(0).rfind("error ", 0) != 0;
            if (all) return true;
            usleep(200 * 1000);
        }
        return false;
    }

    // What every node must show: the committed rows only, the kept count equal to them.
    void check() {
        c.expect_rows("select id, v from " + solo + " order by id", {"1|10", "2|20"});
        c.expect_rows("select count(*) from " + solo, {"2"});
        c.expect_rows("select id, bal from acct order by id", {"1|100", "2|100", "3|100"});
        c.expect_rows("select count(*), sum(bal) from acct", {"3|300"});
    }
};

TEST(ClusterJoinProcess, ANodeKilledWithItsOwnTransactionsOpenRejoinsWithoutTheirChanges) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    JoinRun run(port);
    ASSERT_TRUE(run.setup());
    const std::string solo = run.solo;

    // node 3's own transaction: a transfer half on the table only node 3 holds
    SvClient own;
    ASSERT_TRUE(run.c.log_in_node(3, own));
    ASSERT_TRUE(JoinRun::run(own, {"begin", "update acct set bal = bal - 7 where id = 1",
                                   "update " + solo + " set v = v + 7 where id = 1",
                                   "insert into " + solo + " values(3, 30)"}));
    // node 1's transaction with a part on node 3, not prepared
    SvClient other;
    ASSERT_TRUE(run.c.log_in_node(1, other));
    ASSERT_TRUE(JoinRun::run(other, {"begin", "update acct set bal = bal + 5 where id = 2",
                                     "insert into " + solo + " values(4, 40)", "delete from " + solo + " where id = 2"}));
    // a commit on node 3 puts every change before it on disk
    ASSERT_EQ(run.c.ask(3, "insert into acct values(9, 0)"), Rows{});
    ASSERT_EQ(run.c.ask(3, "delete from acct where id = 9"), Rows{});

    run.c.kill({3});
    ASSERT_TRUE(run.c.death_done(1, 3)) << run.c.proc[0]->output();
    ASSERT_TRUE(run.c.death_done(2, 3)) << run.c.proc[1]->output();
    // the root on node 1 lost a part: its commit cannot succeed
    ClientAnswer a;
    ASSERT_TRUE(other.request("commit", &a));
    EXPECT_NE(answer_code(a), 0) << "a transaction committed without its part on a dead node";
    ClientAnswer b;
    other.request("rollback", &b);

    ASSERT_TRUE(run.c.restart(3)) << run.c.proc[2]->output();
    // the start rolled back what it found open
    const std::string out = run.c.proc[2]->output();
    const size_t said = out.find(" transaction will be rollbacked.");
    EXPECT_NE(said, std::string::npos) << out;
    if (said != std::string::npos) {
        const size_t line = out.rfind('\n', said) + 1;
        printf("node 3 rejoined: %s transaction(s) rolled back\n", out.substr(line, said - line).c_str());
    }
    ASSERT_TRUE(run.solo_served()) << run.c.proc[2]->output();
    run.check();
}

}  // namespace
