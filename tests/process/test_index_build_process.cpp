// test_index_build_process.cpp: indexes built over rows already in a table on two real
// nodes (so built in bulk: sorted sources merged into the index's parts) answer what the
// table answers; a unique index over duplicate keys fails and leaves no index behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "two_nodes.h"

namespace {

TEST(IndexBuildProcess, IndexesBuiltOverExistingRowsAnswerAsTheTable) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table t(id int, g int, v varchar(20))"), Rows{});
    for (int node = 1; node <= 2; node++) {
        std::string ins = "insert into t values";
        for (int i = node * 100; i < node * 100 + 60; i++)
            ins += (i == node * 100 ? "(" : ",(") + std::to_string(i) + "," + std::to_string(i % 4) + ",'v" +
                   std::to_string(i % 9) + "')";
        ASSERT_EQ(c.ask(node, ins), Rows{}) << ins;
    }
    ASSERT_EQ(c.ask(1, "create index t_id on t(id)"), Rows{});
    ASSERT_EQ(c.ask(2, "create index t_gv on t(g, v)"), Rows{});
    ASSERT_EQ(c.ask(1, "create index t_g on t(g) indextype is bitmap"), Rows{});
    // a full-text index of a small table on a cluster is built in bulk: each node splits
    // the texts of the rows it holds
    ASSERT_EQ(c.ask(2, "create index t_v on t(v) indextype is full_text for every 2 vocable"), Rows{});
    const char* queries[] = {
        "select count(*), sum(id) from t where id between 130 and 230",
        "select count(*), min(id), max(id) from t where g = 2 and v = 'v3'",
        "select count(*), sum(id) from t where g = 1",
        "select count(*), sum(id) from t where contains(v, 'v5')",
    };
    // each query answered through its index, on both nodes, as a full scan answers it
    for (const char* q : queries) {
        const Rows want = c.ask(1, std::string(q) + " and id + 0 = id + 0");
        ASSERT_EQ(want.size(), 1u) << q;
        c.expect_rows(q, want);
    }
    EXPECT_EQ(c.ask(1, "select count(*), sum(id) from t where contains(v, 'v5')"), Rows{"14|2527"});
    EXPECT_EQ(c.ask(2, "select id from t where id in (101, 159, 205, 999) order by id"),
              (Rows{"101", "159", "205"}));
    // a unique index over duplicate keys: refused, and no index of that name is left
    Rows dup = c.ask(1, "create unique index t_g_u on t(v, g)");
    ASSERT_EQ(dup.size(), 1u);
    // the build's own error reaches the client, not one of the clean-up after it
    EXPECT_EQ(dup[0].rfind("error 13001", 0), 0u) << dup[0];
    EXPECT_EQ(c.ask(2, "create unique index t_g_u on t(id, v)"), Rows{});
}

// A local index of a partitioned table built in parallel: each partition is handed to a
// processing element of either node by request and built there inside the statement's
// transaction; the index answers as the table does, on both nodes.
TEST(IndexBuildProcess, LocalPartitionsBuiltInParallelOnBothNodes) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table pt(id int, v varchar(20)) partition by range(id) partitions (p1 values less "
                       "than (100), p2 values less than (200), p3 values less than (300), p4 values less than "
                       "(maxvalues))"),
              Rows{});
    for (int node = 1; node <= 2; node++) {
        std::string ins = "insert into pt values";
        for (int i = node; i < 400; i += 2)
            ins += (i == node ? "(" : ",(") + std::to_string(i) + ",'v" + std::to_string(i % 11) + "')";
        ASSERT_EQ(c.ask(node, ins), Rows{}) << ins;
    }
    ASSERT_EQ(c.ask(1, "create index pt_v on pt(v) local parallel 4"), Rows{});
    ASSERT_EQ(c.ask(2, "create index pt_id on pt(id) local parallel 3"), Rows{});
    const char* queries[] = {
        "select count(*), sum(id) from pt where v = 'v7'",
        "select count(*), sum(id) from pt where id between 150 and 320",
    };
    for (const char* q : queries) {
        const Rows want = c.ask(1, std::string(q) + " and id + 0 = id + 0");
        ASSERT_EQ(want.size(), 1u) << q;
        c.expect_rows(q, want);
    }
    EXPECT_EQ(c.ask(1, "select count(*) from pt where v = 'v3'"), c.ask(2, "select count(*) from pt where v || '' = 'v3'"));
}

// A global partitioned index over rows on both nodes: every node prepares its rows of each
// partition, and each partition is built from every node's prepared files; the index
// answers as the table does, on both nodes.
TEST(IndexBuildProcess, GlobalPartitionsBuiltFromRowsPreparedOnBothNodes) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table gt(id int, g int, v varchar(20))"), Rows{});
    for (int node = 1; node <= 2; node++) {
        std::string ins = "insert into gt values";
        for (int i = node; i < 300; i += 2)
            ins += (i == node ? "(" : ",(") + std::to_string(i) + "," + std::to_string(i % 7) + ",'v" +
                   std::to_string(i % 13) + "')";
        ASSERT_EQ(c.ask(node, ins), Rows{}) << ins;
    }
    ASSERT_EQ(c.ask(1, "create index gt_gv on gt(g, v) global partition by range(id) partitions (r0 values less "
                       "than (100), r1 values less than (200), r2 values less than (maxvalues)) parallel 2"),
              Rows{});
    ASSERT_EQ(c.ask(2, "create index gt_id on gt(id) global partition by hash(id) partitions 3 parallel 2"),
              Rows{});
    const char* queries[] = {
        "select count(*), sum(id) from gt where g = 3 and v = 'v5'",
        "select count(*), sum(id) from gt where g = 4",
        "select count(*), sum(g) from gt where id between 50 and 250",
        "select count(*), sum(g) from gt where id = 77",
    };
    for (const char* q : queries) {
        const Rows want = c.ask(1, std::string(q) + " and id + 0 = id + 0");
        ASSERT_EQ(want.size(), 1u) << q;
        c.expect_rows(q, want);
    }
}

}  // namespace
