// test_remote_lets_process.cpp: two real nodes reach what the other one holds: NEXTVAL on
// either node reserves its blocks where the sequence's row is written and never hands a
// value out twice; rows inserted into and deleted from an R-tree-indexed table on either
// node keep every search right on both; SYS_GSTORES and SHOW GSTORES on the node that
// does not serve the group list what its serving node holds.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "two_nodes.h"

namespace {

TEST(RemoteLetsProcess, SequencesRtreeRowsAndStoreViewsReachTheOtherNode) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());

    // sequence blocks: each node takes its own block of 3 values at the row's holder
    ASSERT_EQ(c.ask(1, "create sequence sq cache 3"), Rows{});
    std::set<long long> seen;
    for (int round = 0; round < 3; round++) {
        for (int node = 1; node <= 2; node++) {
            for (int i = 0; i < 4; i++) {
                Rows r = c.ask(node, "select sq.nextval");
                ASSERT_EQ(r.size(), 1u) << node;
                ASSERT_NE(r[0].rfind("error ", 0), 0u) << "node " << node << ": " << r[0];
                EXPECT_TRUE(seen.insert(std::stoll(r[0])).second) << r[0] << " handed out twice";
            }
        }
    }
    EXPECT_EQ(seen.size(), 24u);

    // R-tree rows changed from both nodes: the let's holder takes them, wherever it is
    ASSERT_EQ(c.ask(1, "create table rt(id int, p point)"), Rows{});
    ASSERT_EQ(c.ask(1, "create index rt_i on rt(p) indextype is rtree"), Rows{});
    ASSERT_EQ(c.ask(1, "insert into rt values (1, point(1, 1)), (2, point(10, 10)), (3, point(25, 25))"), Rows{});
    ASSERT_EQ(c.ask(2, "insert into rt values (4, point(2, 2)), (5, point(30, 30)), (6, point(-5, 3))"), Rows{});
    const std::string near = "select id from rt where p bwithin box(0, 0, 12, 12) order by id";
    c.expect_rows(near, {"1", "2", "4"});
    ASSERT_EQ(c.ask(2, "delete from rt where id in (1, 4)"), Rows{});
    ASSERT_EQ(c.ask(1, "delete from rt where id = 2"), Rows{});
    ASSERT_EQ(c.ask(2, "insert into rt values (7, point(11, 11))"), Rows{});
    c.expect_rows(near, {"7"});
    c.expect_rows("select id from rt where p bwithin box(20, 20, 40, 40) order by id", {"3", "5"});

    // the global stores of the group, as its serving node holds them, asked on both nodes
    Rows n1 = c.ask(1, "select count(*) from sys_gstores");
    ASSERT_EQ(n1.size(), 1u);
    ASSERT_NE(n1[0].rfind("error ", 0), 0u) << n1[0];
    EXPECT_GT(std::stoll(n1[0]), 0);
    EXPECT_EQ(c.ask(2, "select count(*) from sys_gstores"), n1);
    for (int node = 1; node <= 2; node++) {
        Rows show = c.ask(node, "show gstores");
        ASSERT_FALSE(show.empty()) << node;
        ASSERT_NE(show[0].rfind("error ", 0), 0u) << "node " << node << ": " << show[0];
        EXPECT_EQ(std::to_string(show.size()), n1[0]) << node;
    }
}

}  // namespace
