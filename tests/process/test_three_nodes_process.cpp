// test_three_nodes_process.cpp: three real nodes on 127.0.0.1 to .3: tables spread over
// them are read and changed from each node, distributed SELECTs and WITH queries answer
// what the same statement answers planned for one node, the two nodes left outlive the
// death of the third; a node that keeps no data reads and writes the tables the others
// hold; and a key over a rising value gives back the parts its deletes emptied, in rounds
// sent from node 3 at about the cost of rounds run on node 1.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "two_nodes.h"

namespace {

using ThreeNodes = LoopNodes<3>;

TEST(ThreeNodesProcess, TablesSpreadOverThreeNodesAreSharedAndOutliveANodesDeath) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    ThreeNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table t(id int primary key, g int, v varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(3, "create table u(id int, w varchar(10))"), Rows{});
    fill_t_u(c, 1, 1, 20);
    fill_t_u(c, 2, 21, 40);
    fill_t_u(c, 3, 41, 60);
    // each node changes rows another node inserted; the unique key holds across them
    EXPECT_EQ(c.ask(3, "update t set v = 'x' where id <= 5"), Rows{});
    EXPECT_EQ(c.ask(2, "delete from t where id > 58"), Rows{});
    EXPECT_EQ(c.ask(1, "update u set w = 'z' where id = 42"), Rows{});
    Rows dup = c.ask(3, "insert into t values(21, 0, 'again')");
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(dup[0].rfind("error ", 0), 0u) << dup[0];
    c.expect_rows("select count(*), sum(id) from t", {"58|1711"});
    c.expect_rows("select id, v from t where id in (1, 5, 6, 58) order by id", {"1|x", "5|x", "6|v6", "58|v2"});
    c.expect_rows("select w from u where id = 42", {"z"});

    const std::vector<int> all{1, 2, 3};
    agree(c, all, "select g, count(*), sum(id) from t group by g order by g",
          {"0|11|330", "1|12|342", "2|12|354", "3|12|366", "4|11|319"}, {2, 3});
    agree(c, all, "select t.id, u.w from t join u on t.id = u.id where t.id > 40 order by t.id",
          {"42|z", "45|w45", "48|w48", "51|w51", "54|w54", "57|w57"}, {3});
    agree(c, all, "select distinct v from t where id < 10 order by v", {"v0", "v1", "v2", "v6", "x"}, {3});
    // WITH queries over the spread tables: every reference reads the whole WITH query once
    agree(c, all,
          "with w as (select g, count(*) as n from t group by g) "
          "select a.g, a.n, b.n from w a join w b on a.g = b.g order by a.g",
          {"0|11|11", "1|12|12", "2|12|12", "3|12|12", "4|11|11"}, {2, 3});
    agree(c, all,
          "with w as (select t.id, u.w from t join u on t.id = u.id) "
          "select count(*), min(id), max(id) from w where id > 30",
          {"9|33|57"}, {3});
    // a scalar sub-query that reads a WITH query, in a statement planned for the collector
    agree(c, all,
          "with w as (select id from u where id > 50) "
          "select count(*) from t where id > (select min(id) from w)",
          {"7"}, {2, 3});

    // node 2 dies; nodes 1 and 3 finish its death and go on reading and changing the tables
    c.kill({2});
    ASSERT_TRUE(c.death_done(1, 2)) << c.proc[0]->output();
    ASSERT_TRUE(c.death_done(3, 2)) << c.proc[2]->output();
    EXPECT_EQ(c.ask(3, "insert into t values(100, 0, 'late')"), Rows{});
    EXPECT_EQ(c.ask(1, "update u set w = 'y' where id = 3"), Rows{});
    c.expect_rows("select count(*), sum(id) from t", {"59|1811"}, {1, 3});
    c.expect_rows("select w from u where id = 3", {"y"}, {1, 3});
    agree(c, {1, 3}, "select g, count(*) from t group by g order by g",
          {"0|12", "1|12", "2|12", "3|12", "4|11"}, {2});
    agree(c, {1, 3}, "with w as (select id from t where g = 0) select count(*), max(id) from w", {"12|100"}, {2});
}

// A node that keeps no data (no S among its roles) makes, fills, changes and reads tables
// that the storage nodes hold, and they see its changes.
TEST(ThreeNodesProcess, ANodeWithoutStorageReadsAndWritesTheTablesOfTheOthers) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    ThreeNodes c(port, {"MSQW", "MSQW", "QW"});
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(3, "create table t(id int primary key, g int, v varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(1, "create table u(id int, w varchar(10))"), Rows{});
    fill_t_u(c, 3, 1, 30);
    fill_t_u(c, 2, 31, 40);
    EXPECT_EQ(c.ask(3, "update t set v = 'x' where id > 35"), Rows{});
    EXPECT_EQ(c.ask(3, "delete from u where id = 3"), Rows{});
    c.expect_rows("select count(*), sum(id) from t", {"40|820"});
    c.expect_rows("select count(*) from t where v = 'x'", {"5"});
    c.expect_rows("select count(*) from u", {"12"});
    agree(c, {3}, "select g, count(*) from t group by g order by g", {"0|8", "1|8", "2|8", "3|8", "4|8"}, {2});
    agree(c, {3}, "with w as (select id from u) select count(*) from t join w on t.id = w.id", {"12"}, {2});
}

// Rounds of rows over a rising primary key and deletes of the oldest ones: the key's full
// last part splits every few rounds, and each split leaves a lower part that the deletes
// then empty. Those parts go back, and every node caching the table drops them from its
// directory, so the global stores in use stay bounded and the key answers alike on each
// node; before, each such part stayed for good on a cluster. Every other round is sent
// from node 3, whose rows and deletes go one call a row to the node holding their store
// where that is another node; such a round costs about what one run on node 1 costs (one
// once ran past the client's two minutes, going round the heap's chain a call per store).
TEST(ThreeNodesProcess, RoundsOverARisingKeyGiveBackThePartsTheirDeletesEmptied) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    ThreeNodes c(port);
    ASSERT_TRUE(c.start());
    constexpr int ROWS = 5000, WINDOW = 8;
    ASSERT_EQ(c.ask(1, "create table src(n int)"), Rows{});
    for (int from = 0; from < ROWS; from += 500) {
        std::string sql = "insert into src values ";
        for (int i = from; i < from + 500; i++) sql += (i > from ? ",(" : "(") + std::to_string(i) + ")";
        ASSERT_EQ(c.ask(1, sql), Rows{});
    }
    ASSERT_EQ(c.ask(1, "create table pk(id int primary key, n int)"), Rows{});
    // the other nodes cache the table, and so hear of its parts
    c.expect_rows("select count(*) from pk where id = 1", {"0"});
    SvClient s, s3;
    ASSERT_TRUE(c.log_in_node(1, s));
    ASSERT_TRUE(c.log_in_node(3, s3));
    auto run = [&](SvClient& on, const std::string& sql) {
        ClientAnswer a;
        EXPECT_TRUE(on.request(sql, &a)) << sql;
        EXPECT_EQ(answer_code(a), 0) << sql;
    };
    // rows of round r in, those of round r - WINDOW + 1 and before out; odd rounds from
    // node 3. The time of node 1's rounds and their count, the slowest of node 3's, in ms.
    double ms_local = 0, ms_sent_max = 0;
    int local_rounds = 0;
    auto round = [&](int r) {
        SvClient& on = r % 2 ? s3 : s;
        const auto t0 = std::chrono::steady_clock::now();
        run(on, "insert into pk select n + " + std::to_string(r * ROWS) + ", n from src");
        run(on, "delete from pk where id < " + std::to_string((r - WINDOW + 1) * ROWS));
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (r % 2) {
            ms_sent_max = std::max(ms_sent_max, ms);
        } else {
            ms_local += ms;
            local_rounds++;
        }
    };
    // the global stores of the key's chain
    auto in_use = [&] {
        Rows n = c.ask(1, "select count(*) from sys_gstores g, sys_indexes i where g.head_no = i.gsto_no and "
                          "i.is_primary and i.table_id = (select table_id from sys_tables where table_name = 'PK')");
        EXPECT_EQ(n.size(), 1u);
        return n.empty() || n[0].rfind("error ", 0) == 0 ? -1L : std::stol(n[0]);
    };
    int r = 1;
    for (; r <= WINDOW + 2; r++) round(r);
    const long base = in_use();
    ASSERT_GT(base, 0);
    for (int end = r + 16; r < end; r++) round(r);
    // a part being split holds one record more for a moment
    EXPECT_LE(in_use(), base + 1) << "after " << r - 1 << " rounds";
    // a round sent row by row costs a few calls a row more than one run on node 1
    const double ms_local_mean = ms_local / std::max(local_rounds, 1);
    printf("slowest round from node 3: %.0f ms; rounds on node 1: %.0f ms on average\n", ms_sent_max, ms_local_mean);
    EXPECT_LT(ms_sent_max, 10 * ms_local_mean + 10000);
    const int low = (r - WINDOW) * ROWS;
    // every node, node 3 too: it cached the table before the rounds, outside the group's
    // master pair, and reads the heap's chain by its cached records (it stopped at the
    // chain's first tail, 0 rows here, until a new member was told to every listener)
    c.expect_rows("select count(*) from pk", {std::to_string(WINDOW * ROWS)});
    c.expect_rows("select count(*) from pk where id between " + std::to_string(low - 20000) + " and " +
                      std::to_string(low + 9),
                  {"10"});
    for (int node = 1; node <= 3; node++) {
        Rows dup = c.ask(node, "insert into pk values(" + std::to_string(low + 5) + ", 0)");
        ASSERT_EQ(dup.size(), 1u);
        EXPECT_EQ(dup[0].rfind("error ", 0), 0u) << "node " << node << ": " << dup[0];
    }
}

}  // namespace
