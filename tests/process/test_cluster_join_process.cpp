// test_cluster_join_process.cpp: a node killed with transactions still open starts again
// into the running cluster. Three nodes store data; a table made with one copy keeps that
// copy on node 3, which no other node can repair, while acct has a copy on every node.
// Node 3 is killed with its own transaction open and its part of node 1's not prepared;
// then with its part prepared for a root that rolls back; then with its part prepared for
// a root that decided to commit. Once it runs again each transaction is whole or absent
// on every node, as its root ended it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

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

    // Pause points every node passes while its ".go" file is there: a participant's part
    // prepared before it answers, and a root's commit between its record and telling.
    const std::vector<std::string> points{"txn.proxy.after_prepare", "txn.commit.after_record"};

    explicit JoinRun(int port) : c(port, {"MSQW", "MSQW", "SQW"}) {
        c.env = {"SV_FAULTS=txn.proxy.after_prepare:pause,txn.commit.after_record:pause"};
        for (int node = 1; node <= 3; node++) let_go(node);
    }
    void let_go(int node) {
        for (const std::string& p : points) c.inst[node - 1].write_file(p + ".go", "");
    }
    // A transfer of node 1 in s with a part on node 3: acct's row 3 raised by add and the
    // row (id, id * 10) of the one-copy table; its COMMIT is sent with point held on node.
    // True once the point was reached there.
    bool commit_held_at(SvClient& s, int add, int id, int node, const std::string& point) {
        if (!c.log_in_node(1, s) ||
            !run(s, {"begin", "update acct set bal = bal + " + std::to_string(add) + " where id = 3",
                     "insert into " + solo + " values(" + std::to_string(id) + ", " + std::to_string(id * 10) + ")"}))
            return false;
        std::filesystem::remove(c.inst[node - 1].path(point + ".at"));
        std::filesystem::remove(c.inst[node - 1].path(point + ".go"));
        if (!s.send_request("commit")) return false;
        for (int i = 0; i < 1000; i++, usleep(10 * 1000))
            if (std::filesystem::exists(c.inst[node - 1].path(point + ".at"))) return true;
        return false;
    }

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

    // Node 3 killed and its death done on the others.
    ::testing::AssertionResult kill_3() {
        c.kill({3});
        if (!c.death_done(1, 3) || !c.death_done(2, 3)) return ::testing::AssertionFailure() << "death of node 3";
        return ::testing::AssertionSuccess();
    }
    // Node 3 started into the running cluster, until its one-copy table serves again; what
    // its start rolled back is printed.
    ::testing::AssertionResult rejoin_3() {
        let_go(3);
        if (auto r = c.restart(3); !r) return r;
        const std::string out = c.proc[2]->output();
        const size_t said = out.find(" transaction will be rollbacked.");
        if (said == std::string::npos) return ::testing::AssertionFailure() << "no roll-back at the start:\n" << out;
        const size_t line = out.rfind('\n', said) + 1;
        printf("node 3 rejoined: %s transaction(s) rolled back\n", out.substr(line, said - line).c_str());
        if (!solo_served()) return ::testing::AssertionFailure() << "the one-copy table is not served:\n" << out;
        return ::testing::AssertionSuccess();
    }

    // What every node must show: the committed rows only, and the kept count equal to them
    // (also where the start committed a part by its root's answer).
    void check(const Rows& solo_rows, const Rows& acct_rows, const std::string& acct_sum) {
        c.expect_rows("select id, v from " + solo + " order by id", solo_rows);
        c.expect_rows("select count(*) from " + solo, {std::to_string(solo_rows.size())});
        c.expect_rows("select id, bal from acct order by id", acct_rows);
        c.expect_rows("select count(*), sum(bal) from acct", {"3|" + acct_sum});
    }
};

TEST(ClusterJoinProcess, ANodeKilledWithTransactionsOpenRejoinsWithEachWholeOrAbsentAsItsRootEndedIt) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    JoinRun run(port);
    ASSERT_TRUE(run.setup());
    const std::string solo = run.solo;
    const Rows solo_rows{"1|10", "2|20"}, acct_rows{"1|100", "2|100", "3|100"};
    {
        SCOPED_TRACE("its own transaction and a part of another never prepared");
        // node 3's own transaction: a transfer half on the table only node 3 holds
        SvClient own;
        ASSERT_TRUE(run.c.log_in_node(3, own));
        ASSERT_TRUE(JoinRun::run(own, {"begin", "update acct set bal = bal - 7 where id = 1",
                                       "update " + solo + " set v = v + 7 where id = 1",
                                       "insert into " + solo + " values(3, 30)"}));
        // node 1's transaction with a part on node 3
        SvClient other;
        ASSERT_TRUE(run.c.log_in_node(1, other));
        ASSERT_TRUE(JoinRun::run(other, {"begin", "update acct set bal = bal + 5 where id = 2",
                                         "insert into " + solo + " values(4, 40)",
                                         "delete from " + solo + " where id = 2"}));
        // a commit on node 3 puts every change before it on disk
        ASSERT_EQ(run.c.ask(3, "insert into acct values(9, 0)"), Rows{});
        ASSERT_EQ(run.c.ask(3, "delete from acct where id = 9"), Rows{});
        ASSERT_TRUE(run.kill_3());
        // the root on node 1 lost a part: its commit cannot succeed
        ClientAnswer a;
        ASSERT_TRUE(other.request("commit", &a));
        EXPECT_NE(answer_code(a), 0) << "a transaction committed without its part on a dead node";
        other.request("rollback", &a);
        ASSERT_TRUE(run.rejoin_3());
        run.check(solo_rows, acct_rows, "300");
    }
    {
        SCOPED_TRACE("a part prepared for a root that rolls back");
        SvClient s;
        ASSERT_TRUE(run.commit_held_at(s, 1, 5, 3, "txn.proxy.after_prepare"));
        ASSERT_TRUE(run.kill_3());
        ClientAnswer a;
        ASSERT_TRUE(s.read_answer(&a));
        EXPECT_NE(answer_code(a), 0) << "committed without its part's answer";
        s.request("rollback", &a);
        ASSERT_TRUE(run.rejoin_3());
        run.check(solo_rows, acct_rows, "300");
    }
    {
        SCOPED_TRACE("a part prepared for a root that decided to commit");
        SvClient s;
        ASSERT_TRUE(run.commit_held_at(s, 3, 6, 1, "txn.commit.after_record"));
        ASSERT_TRUE(run.kill_3());
        run.let_go(1);
        ClientAnswer a;
        ASSERT_TRUE(s.read_answer(&a));
        printf("the root's commit, its part's node dead: %s\n", answer_code(a) ? error_text(a).c_str() : "committed");
        ASSERT_TRUE(run.rejoin_3());
        run.check({"1|10", "2|20", "6|60"}, {"1|100", "2|100", "3|103"}, "303");
    }
}

}  // namespace
