// test_dist_iot_process.cpp: SELECTs over an index-organised table planned for distributed
// execution (PARALLEL n) on two real nodes, whose let-walking ejectors read the table,
// answer the rows the same statement answers planned for one node: counts, groups, key
// ranges (overlapping ones too, each row once) and a filter on a column that is not the key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "two_nodes.h"

namespace {

TEST(DistIotProcess, DistributedPlansOverAnIndexOrganisedTableAnswerAsTheLocalPlan) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table it(id int primary key, g int, v varchar(20)) organization index"), Rows{});
    std::string ins = "insert into it values";
    for (int i = 1; i <= 80; i++)
        ins += (i == 1 ? "(" : ",(") + std::to_string(i) + "," + std::to_string(i % 4) + ",'v" + std::to_string(i % 6) +
               "')";
    ASSERT_EQ(c.ask(1, ins), Rows{}) << ins;
    struct Case {
        std::string sql;
        Rows known;  // when not empty, the local plan must answer these too
    };
    const Case cases[] = {
        {"select count(*), sum(id), min(id), max(id) from it", {"80|3240|1|80"}},
        {"select g, count(*) from it group by g order by g", {"0|20", "1|20", "2|20", "3|20"}},
        {"select id, v from it where id between 10 and 14 order by id", {"10|v4", "11|v5", "12|v0", "13|v1", "14|v2"}},
        {"select id from it where id between 1 and 5 or id between 3 and 7 order by id",
         {"1", "2", "3", "4", "5", "6", "7"}},
        {"select id from it where id in (3, 41, 41, 80) order by id", {"3", "41", "80"}},
        {"select id from it where id > 70 and v = 'v1' order by id", {"73", "79"}},
    };
    // Node 1 holds the table's let and plans the statements (the let's rows and count are
    // not yet read from another node by a local plan); the plans' elements are on both.
    for (const Case& k : cases) ASSERT_NO_FATAL_FAILURE(agree(c, {1}, k.sql, k.known, {2, 4}));
    // the plan runs its table scan under a collector, not as a local one
    Rows plan = c.ask(1, "explain select id from it where id between 10 and 14 parallel 2");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_NE(plan[0].find("EjCollector"), std::string::npos) << plan[0];
}

}  // namespace
