// test_import_process.cpp: a bulk IMPORT and a CREATE TABLE ... AS SELECT on two real
// nodes: the rows go in batches into every copy of the table's stores, so both nodes read
// all of them, and the node that outlives the importing one still reads all of them from
// its own copies.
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

}  // namespace
