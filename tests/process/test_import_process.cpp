// test_import_process.cpp: the bulk importers on two real nodes. An IMPORT and a CREATE
// TABLE ... AS SELECT put rows in batches into every copy of the table's stores, so both
// nodes read all of them, and the node that outlives the importing one still reads all of
// them from its own copies. A rewritten index-organised table takes its rows through the
// queued importer, full lets split on the way, each row counted once; a table a RESTORE
// makes is loaded by whole chunks into every copy.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "two_nodes.h"

namespace {

TEST(ImportProcess, BulkRowsReachTheCopiesOnBothNodes) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    for (auto& inst : c.inst)  // IMPORT is off by default
        inst.write_file("SETUP/sarvik.ini", inst.read_file("SETUP/sarvik.ini") + "    enable_stream_import = true;\r\n");
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table src(id int, v varchar(20))"), Rows{});
    std::string fill = "insert into src values";
    for (int i = 1; i <= 100; i++) fill += (i == 1 ? "(" : ",(") + std::to_string(i) + ",'v" + std::to_string(i % 7) + "')";
    ASSERT_EQ(c.ask(1, fill), Rows{});
    // 12,800 rows: more than one batch of 8,192
    for (int k = 100; k < 12800; k *= 2)
        ASSERT_EQ(c.ask(1, "insert into src select id + " + std::to_string(k) + ", v from src"), Rows{});
    ASSERT_EQ(c.ask(2, "create table dst(id int, v varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(2, "import replace table dst from select id, v from src"), Rows{});
    const Rows all{"12800|81926400|12800"};
    const std::string sum = "select count(*), sum(id), max(id) from dst";
    c.expect_rows(sum, all);
    EXPECT_EQ(c.ask(1, "select count(*) from dst where v = 'v3'"), c.ask(1, "select count(*) from src where v = 'v3'"));
    // a table made and filled by a SELECT takes its rows the same way
    ASSERT_EQ(c.ask(2, "create table cpy as select id, v from src where id <= 9000"), Rows{});
    const Rows part{"9000|40504500|9000"};
    const std::string cpy = "select count(*), sum(id), max(id) from cpy";
    c.expect_rows(cpy, part);

    // the importing node dies: node 1 reads every row from the copies it holds
    c.kill({2});
    ASSERT_TRUE(c.death_done(1, 2)) << c.proc[0]->output();
    EXPECT_EQ(c.ask(1, sum), all);
    EXPECT_EQ(c.ask(1, cpy), part);
}

// Rows (id, 'v' id % 7) for id 1 to 100 doubled up to n rows, into a table made with ddl.
void fill_src(TwoNodes& c, const std::string& ddl, int n) {
    ASSERT_EQ(c.ask(1, ddl), Rows{});
    std::string fill = "insert into src values";
    for (int i = 1; i <= 100; i++) fill += (i == 1 ? "(" : ",(") + std::to_string(i) + ",'v" + std::to_string(i % 7) + "')";
    ASSERT_EQ(c.ask(1, fill), Rows{});
    for (int k = 100; k < n; k *= 2)
        ASSERT_EQ(c.ask(1, "insert into src select id + " + std::to_string(k) + ", v from src"), Rows{});
}

TEST(ImportProcess, ARewrittenIndexOrganisedTableKeepsAndCountsEveryRowOnBothNodes) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    // 6,400 rows of some 330 bytes: more than the queued importer lets be in flight, and
    // more than one let of 1 MB holds, so the rewrite's imports split full lets
    fill_src(c, "create table src(id int, v varchar(20))", 6400);
    ASSERT_EQ(c.ask(1, "create table it(id int primary key, v varchar(20), w int, x int, pad varchar(300)) "
                       "organization index"),
              Rows{});
    ASSERT_EQ(c.ask(2, "insert into it select id, v, id, id, lpad(v, 300, 'p') from src"), Rows{});
    const std::string sum = "select sum(id), sum(w), count(distinct id), count(distinct pad) from it";
    const Rows all{"20483200|20483200|6400|7"};
    ASSERT_EQ(c.ask(1, sum), all);
    // each node rewrites it once: every row back once, counted alike on both
    for (int n : {2, 1}) {
        ASSERT_EQ(c.ask(n, n == 2 ? "alter table it modify w bigint" : "alter table it modify x bigint"), Rows{});
        for (int at : {1, 2}) {
            EXPECT_EQ(c.ask(at, sum), all) << n << " " << at;
            EXPECT_EQ(c.ask(at, "select count(*) from it"), Rows{"6400"}) << n << " " << at;
        }
        EXPECT_EQ(c.ask(3 - n, "select v, w from it where id = 1234"), Rows{"v6|1234"}) << n;
        EXPECT_EQ(c.ask(n, "insert into it values (77, 'dup', 0, 0, '')"), Rows{"error 13001"}) << n;
    }
    ASSERT_EQ(c.ask(2, "insert into it values (6401, 'new', 6401, 6401, '')"), Rows{});
    EXPECT_EQ(c.ask(1, "select count(*) from it"), Rows{"6401"});
}

TEST(ImportProcess, ATableARestoreMakesIsLoadedWholeOnBothNodes) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    // partitions on both nodes, each with more rows than one 1 MB chunk holds
    fill_src(c, "create table src(id int, v varchar(20)) partition by hash(id) partitions (h1, h2, h3, h4)", 12800);
    ASSERT_EQ(c.ask(1, "create table rt(id int, v varchar(20), pad varchar(400)) partition by hash(id) "
                       "partitions (h1, h2, h3, h4)"),
              Rows{});
    // two statements: one of 12,800 changes passes the transaction's limit
    for (const char* part : {"id <= 6400", "id > 6400"})
        ASSERT_EQ(c.ask(1, std::string("insert into rt select id, v, lpad(v, 380, 'x') from src where ") + part), Rows{});
    const std::string sum = "select count(*), sum(id), count(distinct pad) from rt";
    const Rows all{"12800|81926400|7"};
    ASSERT_EQ(c.ask(2, sum), all);
    ASSERT_EQ(c.ask(1, "backup table rt to '/BACKUP/rt.dmp'"), Rows{});
    ASSERT_EQ(c.ask(2, "drop table rt"), Rows{});
    ASSERT_EQ(c.ask(1, "restore table rt from '/BACKUP/rt.dmp'"), Rows{});
    EXPECT_EQ(c.ask(1, sum), all);
    EXPECT_EQ(c.ask(2, sum), all);
    EXPECT_EQ(c.ask(2, "select v from rt where id = 12345"), Rows{"v3"});
    EXPECT_EQ(c.ask(1, "select count(*) from rt where v = 'v3'"), c.ask(2, "select count(*) from src where v = 'v3'"));
}

}  // namespace
