// test_cluster_commit_process.cpp: a transaction across nodes is all or nothing when the
// nodes holding its changes crash at its commit. Three nodes; nodes 1 and 2 hold every
// copy (node 3 stores nothing), the transfers run from node 3, so both copy holders take
// part in each; after the kills all three start together and every node must show each
// transfer whole (both balances and its log row) or not at all. A root that holds copies
// (node 1) and dies after deciding (alone, or with the others, which then start without
// it) leaves its part on node 2 in doubt, which follows the decision once the root runs
// again.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "two_nodes.h"

namespace {

constexpr int ACCOUNTS = 20;

struct CommitRun {
    LoopNodes<3> c;
    int next_id = 1;               // the next transfer's log id
    std::vector<int> acked;        // log ids of acknowledged transfers
    std::vector<int> in_doubt;     // log ids whose commit answer the faults cut off
    // Pause points every node passes while its ".go" file is there: the redo writer
    // before a write, and a commit between its record and telling its participants.
    const std::vector<std::string> points{"txn.redo.write", "txn.commit.after_record"};

    explicit CommitRun(int port) : c(port, {"MSQW", "MSQW", "QW"}) {
        c.env = {"SV_FAULTS=txn.redo.write:pause,txn.commit.after_record:pause"};
        for (int i = 0; i < 3; i++) {
            c.inst[i].write_file("SETUP/sarvik.ini",
                                 c.inst[i].read_file("SETUP/sarvik.ini") + "    enable_read_copy2 = true;\r\n");
            let_go(i + 1);
        }
    }
    void let_go(int node) {
        for (const std::string& p : points) c.inst[node - 1].write_file(p + ".go", "");
    }
    void hold(int node, const std::string& point) {
        std::filesystem::remove(c.inst[node - 1].path(point + ".at"));
        std::filesystem::remove(c.inst[node - 1].path(point + ".go"));
    }
    bool held(int node, const std::string& point) {
        return std::filesystem::exists(c.inst[node - 1].path(point + ".at"));
    }

    ::testing::AssertionResult setup() {
        if (auto r = c.start(); !r) return r;
        if (c.ask(1, "create table acct(id int primary key, bal int, n int)") != Rows{})
            return ::testing::AssertionFailure() << "create acct";
        if (c.ask(1, "create table tlog(id int primary key, a int, b int, x int)") != Rows{})
            return ::testing::AssertionFailure() << "create tlog";
        std::string fill = "insert into acct values";
        for (int i = 1; i <= ACCOUNTS; i++) fill += (i > 1 ? ",(" : "(") + std::to_string(i) + ", 1000, 0)";
        if (c.ask(1, fill) != Rows{}) return ::testing::AssertionFailure() << "fill";
        const std::string of_tables =
            "from sys_gstores where obj_id in (select table_id from sys_tables where table_name in ('ACCT', 'TLOG'))";
        const Rows all = c.ask(1, "select count(*) " + of_tables);
        for (int i = 1; i <= 3; i++) {
            const Rows held = c.ask(i, "select count(*) from sys_stores where gsto_no in (select gsto_no " + of_tables + ")");
            if (held != (i == 3 ? Rows{"0"} : all))
                return ::testing::AssertionFailure() << "node " << i << " holds " << ::testing::PrintToString(held)
                                                     << " of the " << ::testing::PrintToString(all) << " stores";
        }
        return ::testing::AssertionSuccess();
    }

    // A transfer from node 3 in one transaction, up to its COMMIT, which is sent but not
    // waited for; the session is left for the caller.
    bool begin_transfer(SvClient& s, int* id) {
        *id = next_id++;
        const int a = *id % ACCOUNTS + 1, b = (*id * 7 + 3) % ACCOUNTS + 1 == a ? a % ACCOUNTS + 1
                                                                                  : (*id * 7 + 3) % ACCOUNTS + 1;
        const int x = *id % 40 + 1;
        const std::string sa = std::to_string(a), sb = std::to_string(b), sx = std::to_string(x);
        for (const std::string& sql :
             {std::string("begin"), "update acct set bal = bal - " + sx + ", n = n + 1 where id = " + sa,
              "update acct set bal = bal + " + sx + ", n = n + 1 where id = " + sb,
              "insert into tlog values (" + std::to_string(*id) + ", " + sa + ", " + sb + ", " + sx + ")"}) {
            ClientAnswer r;
            if (!s.request(sql, &r) || answer_code(r) != 0) {
                ADD_FAILURE() << sql << ": " << error_text(r);
                return false;
            }
        }
        return s.send_request("commit");
    }
    void transfers(int count) {
        SvClient s;
        ASSERT_TRUE(c.log_in_node(3, s));
        for (int k = 0; k < count; k++) {
            int id;
            ASSERT_TRUE(begin_transfer(s, &id));
            ClientAnswer r;
            ASSERT_TRUE(s.read_answer(&r));
            ASSERT_EQ(answer_code(r), 0) << error_text(r);
            acked.push_back(id);
        }
    }

    // Every node: the balances and counts are exactly what the log rows say, the log's kept
    // row count (COUNT(*) without a filter) is its rows', also where a start committed a
    // transfer's parts by its root's answer, every acknowledged transfer is logged, nothing
    // is logged that was never asked for, and the nodes agree row by row (nodes 1 and 2
    // read their own copies).
    void check() {
        Rows first_acct, first_log;
        for (int node = 1; node <= 3; node++) {
            SCOPED_TRACE("node " + std::to_string(node));
            const Rows acct = c.ask(node, "select id, bal, n from acct order by id");
            const Rows log = c.ask(node, "select id, a, b, x from tlog order by id");
            ASSERT_EQ(acct.size(), size_t(ACCOUNTS)) << ::testing::PrintToString(acct);
            EXPECT_EQ(c.ask(node, "select count(*) from tlog"), Rows{std::to_string(log.size())}) << "the kept count";
            std::map<int, int> bal, n;
            std::vector<int> ids;
            for (const std::string& row : log) {
                auto f = fields(row);
                ASSERT_EQ(f.size(), 4u) << row;
                const int id = atoi(f[0].c_str()), a = atoi(f[1].c_str()), b = atoi(f[2].c_str()),
                          x = atoi(f[3].c_str());
                ids.push_back(id);
                bal[a] -= x;
                bal[b] += x;
                n[a]++;
                n[b]++;
            }
            for (const std::string& row : acct) {
                auto f = fields(row);
                ASSERT_EQ(f.size(), 3u) << row;
                const int id = atoi(f[0].c_str());
                EXPECT_EQ(atoi(f[1].c_str()), 1000 + bal[id]) << "account " << id << ": a transfer half applied";
                EXPECT_EQ(atoi(f[2].c_str()), n[id]) << "account " << id;
            }
            for (int id : acked)
                EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << "acknowledged transfer " << id << " lost";
            for (int id : ids)
                EXPECT_TRUE(std::find(acked.begin(), acked.end(), id) != acked.end() ||
                            std::find(in_doubt.begin(), in_doubt.end(), id) != in_doubt.end())
                    << "transfer " << id;
            if (node == 1) {
                first_acct = acct;
                first_log = log;
            } else {
                EXPECT_EQ(acct, first_acct);
                EXPECT_EQ(log, first_log);
            }
        }
    }

    // Every node killed, then all three started together.
    ::testing::AssertionResult common_start() {
        c.kill({1, 2, 3});
        for (int i = 1; i <= 3; i++) let_go(i);
        const auto at = std::chrono::steady_clock::now();
        ::testing::AssertionResult r = c.start();
        printf("the common start took %ld ms\n",
               long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at).count()));
        return r;
    }

    // A transfer from node from (3 unless given) whose COMMIT is sent with point held on
    // node; returns once the point was reached there (false: never), with the transfer's
    // id in *id.
    bool commit_held_at(SvClient& s, int node, const std::string& point, int* id, int from = 3) {
        // Node 3 left without both others has no majority: its answer to the cut-off
        // commit is not waited for long (it counts as cut off).
        ClientLogin how = login_of(c.inst[from - 1]);
        how.timeout_ms = 10000;
        if (!log_in(s, how, *c.proc[from - 1])) return false;
        hold(node, point);
        if (!begin_transfer(s, id)) return false;
        for (int i = 0; i < 1000 && !held(node, point); i++) usleep(10 * 1000);
        return held(node, point);
    }

    // A participant's part has not reached its disk (its redo writer stands) when both
    // copy holders are killed at the commit: the transfer must not be half there.
    void part_not_on_disk() {
        SCOPED_TRACE("the redo of node 2 held at the commit");
        SvClient s;
        int id;
        ASSERT_TRUE(commit_held_at(s, 2, "txn.redo.write", &id));
        usleep(200 * 1000);  // the commit reaches the participants
        c.kill({1, 2});
        const auto killed_at = std::chrono::steady_clock::now();
        ClientAnswer r;
        const bool answered = s.read_answer(&r) && !r.closed;
        printf("the root answered %ld ms after the kill: %s\n",
               long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at)
                        .count()),
               answered ? (answer_code(r) ? error_text(r).c_str() : "committed") : "no answer");
        if (answered && answer_code(r) == 0) acked.push_back(id);
        else in_doubt.push_back(id);
        // node 3, left alone, goes down too: all three start together
        ASSERT_TRUE(common_start());
        check();
    }

    // The root dies after its commit record, before it tells the participants: the
    // transfer is there whole once all three started again.
    void root_dies_after_its_record() {
        SCOPED_TRACE("node 3 killed after its commit record");
        SvClient s;
        int id;
        ASSERT_TRUE(commit_held_at(s, 3, "txn.commit.after_record", &id)) << c.proc[2]->output();
        in_doubt.push_back(id);
        ASSERT_TRUE(common_start());
        check();
        const Rows got = c.ask(1, "select count(*) from tlog where id = " + std::to_string(id));
        EXPECT_EQ(got, Rows{"1"}) << "a decided commit was rolled back";
        acked.push_back(id);
    }

    // The transfer's log row on node, polled until it is there (a part in doubt follows its
    // root's answer a little after the root runs again).
    bool logged_on(int node, int id) {
        const std::string sql = "select count(*) from tlog where id = " + std::to_string(id);
        for (int i = 0; i < 1200; i++) {
            if (c.ask(node, sql) == Rows{"1"}) return true;
            usleep(100 * 1000);
        }
        return false;
    }

    // The root holds copies (node 1) and dies alone after its commit record, before it
    // tells node 2, the other copy holder: node 2 handles the death with its part
    // prepared and keeps it in doubt; once the root runs again (into the running cluster,
    // or at a start of all three together) the transfer is there whole on every node.
    void root_with_copies_dies_after_its_record(bool rejoin) {
        SCOPED_TRACE(rejoin ? "node 1 killed after its record, started into the running cluster"
                            : "node 1 killed after its record, all started together");
        SvClient s;
        int id;
        ASSERT_TRUE(commit_held_at(s, 1, "txn.commit.after_record", &id, 1)) << c.proc[0]->output();
        in_doubt.push_back(id);
        c.kill({1});
        ASSERT_TRUE(c.death_done(2, 1));
        ASSERT_TRUE(c.death_done(3, 1));
        let_go(1);
        if (rejoin) {
            // The tables the part changed stay locked for the cluster's DDL: node 3's ALTER,
            // which would rewrite the stores under the part, waits out its lock time-out.
            SvClient d;
            ASSERT_TRUE(log_in(d, login_of(c.inst[2]), *c.proc[2]));
            ClientAnswer ddl;
            ASSERT_TRUE(d.request("alter table acct add column c9 int default 0", &ddl));
            EXPECT_NE(answer_code(ddl), 0) << "DDL on node 3 went on over a part in doubt on node 2";
            printf("node 3's DDL while node 2's part is in doubt: %s\n", error_text(ddl).c_str());
            // Node 2's part keeps its rows locked while it waits for its root: a writer of
            // the debited account there gets no success before the outcome.
            SvClient w;
            ASSERT_TRUE(log_in(w, login_of(c.inst[1]), *c.proc[1]));
            const std::string touch = "update acct set n = n where id = " + std::to_string(id % ACCOUNTS + 1);
            ASSERT_TRUE(w.send_request(touch));
            pollfd pf{w.socket(), POLLIN, 0};
            ClientAnswer early;
            const bool answered = poll(&pf, 1, 1000) > 0 && w.read_answer(&early);
            EXPECT_TRUE(!answered || answer_code(early) != 0) << "a writer changed a row of a part in doubt";
            // The writer's wait, from the root's start to its answer, beside the start itself:
            // the part learns its outcome when its node sees the root join.
            using Clock = std::chrono::steady_clock;
            const auto ms = [](Clock::duration d) {
                return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
            };
            const auto start = Clock::now();
            std::atomic<long> answered_ms{-1};
            std::thread watch([&] {
                pollfd wf{w.socket(), POLLIN, 0};
                if (!answered && poll(&wf, 1, 120000) > 0) answered_ms = ms(Clock::now() - start);
            });
            const bool restarted = c.restart(1);
            const long start_ms = ms(Clock::now() - start);
            watch.join();
            ASSERT_TRUE(restarted) << c.proc[0]->output();
            ClientAnswer late;
            if (!answered) {
                ASSERT_TRUE(w.read_answer(&late));
            }
            printf("the writer of a row in doubt: %s before the outcome, then %s; the root's start took %ld ms, the "
                   "writer was answered %ld ms after it began\n",
                   answered ? (answer_code(early) ? error_text(early).c_str() : "changed it") : "waited",
                   answered ? "-" : (answer_code(late) ? error_text(late).c_str() : "changed it"), start_ms,
                   answered_ms.load());
            for (int node = 1; node <= 3; node++)
                EXPECT_TRUE(logged_on(node, id)) << "node " << node << ": a decided commit was rolled back";
            // once the part followed its root, its rows are free
            ClientAnswer after;
            ASSERT_TRUE(w.request(touch, &after));
            EXPECT_EQ(answer_code(after), 0) << error_text(after);
        } else {
            ASSERT_TRUE(common_start());
        }
        check();
        EXPECT_EQ(c.ask(2, "select count(*) from tlog where id = " + std::to_string(id)), Rows{"1"})
            << "a decided commit was rolled back";
        acked.push_back(id);
    }

    // Every node dies while the root (node 1, holding copies) is held after its record;
    // nodes 2 and 3 start together without it and node 1 joins them later: node 2's
    // prepared part stays in doubt across its start and follows node 1's decision once
    // node 1 runs, so the transfer is whole on every node.
    void all_die_and_the_root_starts_last() {
        SCOPED_TRACE("every node killed with node 1 held after its record; nodes 2 and 3 started first");
        SvClient s;
        int id;
        ASSERT_TRUE(commit_held_at(s, 1, "txn.commit.after_record", &id, 1)) << c.proc[0]->output();
        in_doubt.push_back(id);
        c.kill({1, 2, 3});
        for (int i = 1; i <= 3; i++) let_go(i);
        ASSERT_TRUE(c.restart_together(2, 3)) << c.proc[1]->output();
        // the part kept in doubt across the start holds the table for the cluster again
        {
            SvClient d;
            ASSERT_TRUE(log_in(d, login_of(c.inst[2]), *c.proc[2]));
            ClientAnswer ddl;
            ASSERT_TRUE(d.request("alter table acct add column c9 int default 0", &ddl));
            EXPECT_NE(answer_code(ddl), 0) << "DDL on node 3 went on over a part kept in doubt on node 2";
        }
        ASSERT_TRUE(c.restart(1)) << c.proc[0]->output();
        for (int node = 1; node <= 3; node++)
            EXPECT_TRUE(logged_on(node, id)) << "node " << node << ": a decided commit was rolled back";
        check();
        acked.push_back(id);
    }
};

// One cycle of each in the suite; SV_CLUSTER_COMMIT_CYCLES=<n> runs n of them.
TEST(ClusterCommitProcess, ATransferWhoseCopyHoldersCrashAtItsCommitIsWholeOrAbsentOnEveryNode) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    const char* env = getenv("SV_CLUSTER_COMMIT_CYCLES");
    const int cycles = env && atoi(env) > 0 ? atoi(env) : 1;
    CommitRun run(port);
    ASSERT_TRUE(run.setup());
    run.transfers(5);
    for (int k = 0; k < cycles && !::testing::Test::HasFailure(); k++) {
        run.part_not_on_disk();
        if (::testing::Test::HasFatalFailure()) return;
        run.transfers(3);
        run.root_dies_after_its_record();
        if (::testing::Test::HasFatalFailure()) return;
        run.transfers(3);
    }
    run.check();
    printf("commit cycles %d: acknowledged transfers %zu, cut off %zu\n", cycles, run.acked.size(),
           run.in_doubt.size());
}

// A root that holds copies dies alone after its record: its participant keeps its part in
// doubt through the death, and follows the root's decision once the root runs again, first
// started into the running cluster, then at a start of all three together; and when every
// node dies and the root starts after the others, the part stays in doubt across their
// start.
TEST(ClusterCommitProcess, APartInDoubtThroughItsRootsDeathFollowsTheRootOnceItRunsAgain) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    CommitRun run(port);
    ASSERT_TRUE(run.setup());
    run.transfers(3);
    run.root_with_copies_dies_after_its_record(true);
    if (::testing::Test::HasFatalFailure()) return;
    run.transfers(3);
    run.root_with_copies_dies_after_its_record(false);
    if (::testing::Test::HasFatalFailure()) return;
    run.transfers(3);
    run.all_die_and_the_root_starts_last();
    if (::testing::Test::HasFatalFailure()) return;
    run.transfers(3);
    run.check();
}

}  // namespace
