// test_dist_select_process.cpp: SELECTs planned for distributed execution (PARALLEL n) on
// two real nodes answer the rows the same statement answers planned for one node; an
// error raised by an ejector on a data node reaches the client; a node that dies while a
// distributed SELECT runs ends it with 1125; a table read through a database link in a
// distributed plan; NOT IN over NULLs in a distributed plan; a hash-partitioned NUMERIC
// key searched at another scale.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "two_nodes.h"

namespace {

TEST(DistSelectProcess, DistributedPlansAnswerAsTheLocalPlan) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table t(id int primary key, g int, v varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(2, "create table u(id int, w varchar(10))"), Rows{});
    fill_t_u(c, 1, 1, 30);
    fill_t_u(c, 2, 31, 60);

    struct Case {
        std::string sql;
        Rows known;  // when not empty, the local plan must answer these too
    };
    const Case cases[] = {
        {"select count(*), sum(id), min(id), max(id) from t", {"60|1830|1|60"}},
        {"select g, count(*), sum(id) from t group by g order by g",
         {"0|12|390", "1|12|342", "2|12|354", "3|12|366", "4|12|378"}},
        {"select id, v from t where id > 50 order by id desc", {}},
        {"select distinct v from t order by v", {"v0", "v1", "v2", "v3", "v4", "v5", "v6"}},
        {"select t.id, u.w from t join u on t.id = u.id where t.id < 20 order by t.id",
         {"3|w3", "6|w6", "9|w9", "12|w12", "15|w15", "18|w18"}},
        {"select count(*) from t left join u on t.id = u.id where u.id is null", {"40"}},
        {"select id from t where id > (select max(id) - 3 from u) order by id", {"58", "59", "60"}},
        {"select id from t where id in (select id from u where id > 50) order by id", {"51", "54", "57", "60"}},
        {"select x from (select g * 10 as x, count(*) as n from t group by g) s where n = 12 order by x",
         {"0", "10", "20", "30", "40"}},
        {"select id from t where id < 4 union select id from u where id < 10 order by 1", {"1", "2", "3", "6", "9"}},
        {"select id from t where id < 3 union all select id from u where id < 7 order by 1", {"1", "2", "3", "6"}},
        {"select id from t where id < 4 union all select id from u where id < 10 except select id from u where id < 7 "
         "order by 1",
         {"1", "2", "9"}},
        {"select g from t where id <= 10 union all select g from t where id <= 5 except all select g from t where id <= 3 "
         "order by 1",
         {"0", "0", "0", "1", "1", "2", "2", "3", "3", "4", "4", "4"}},
        {"select g, v from t where id <= 10 order by g, v limit 3 offset 2", {}},
    };
    for (const Case& k : cases) ASSERT_NO_FATAL_FAILURE(agree(c, {1, 2}, k.sql, k.known, {2, 4}));
    // the plan is one the statement runs under a collector, not a local one
    Rows plan = c.ask(1, "explain select g, count(*) from t group by g parallel 2");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_NE(plan[0].find("EjCollector"), std::string::npos) << plan[0];

    // an error raised on a data node ends the statement with the error the local plan gives
    const std::string bad = "select id from t where 100 / (id - 45) > 1";
    Rows local_err = c.ask(1, bad);
    ASSERT_EQ(local_err.size(), 1u);
    ASSERT_EQ(local_err[0].rfind("error ", 0), 0u) << local_err[0];
    c.expect_rows(bad + " parallel 2", local_err);
    // and the nodes serve the next distributed statement
    EXPECT_EQ(c.ask(2, "select count(*) from t parallel 2"), Rows{"60"});

    // NOT IN by value: a NULL anywhere in the set, and a NULL left value against a set
    // that is not empty, decide as in the serial plan, whichever ejector the NULL's hash
    // would send it to
    ASSERT_EQ(c.ask(1, "create table nk(k int)"), Rows{});
    ASSERT_EQ(c.ask(1, "insert into t values (61, null, 'n1')"), Rows{});
    ASSERT_EQ(c.ask(2, "insert into t values (62, null, 'n2')"), Rows{});
    ASSERT_EQ(c.ask(1, "insert into nk values (1), (2)"), Rows{});
    ASSERT_EQ(c.ask(2, "insert into nk values (null)"), Rows{});
    plan = c.ask(1, "explain select id from t where g not in (select k from nk) parallel 2");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_NE(plan[0].find("HashLink"), std::string::npos) << plan[0];
    const Case not_in[] = {
        {"select count(*) from t where g not in (select k from nk)", {"0"}},
        {"select count(*) from t where g not in (select k from nk where k is not null)", {"36"}},
        {"select id from t where g not in (select k from nk where k is not null) and id > 55 order by id",
         {"58", "59", "60"}},
        {"select count(*) from t where g not in (select k from nk where k > 5)", {"62"}},
        {"select count(*) from t where g in (select k from nk)", {"24"}},
        {"select count(*) from t where id not in (select id from u)", {"42"}},
    };
    for (const Case& k : not_in) ASSERT_NO_FATAL_FAILURE(agree(c, {1, 2}, k.sql, k.known, {2, 4}));
    // a NULL joins the other set on one node
    ASSERT_EQ(c.ask(2, "insert into u values (null, 'wn')"), Rows{});
    agree(c, {1, 2}, "select count(*) from t where id not in (select id from u)", {"0"}, {2, 4});

    // a hash-partitioned NUMERIC key searched at another scale than the column's reaches
    // the partitions (and nodes) that hold the equal values, in "=" and IN lists alike
    ASSERT_EQ(c.ask(1, "create table hk(k numeric(6,2), v int) partition by hash(k) partitions 4"), Rows{});
    ASSERT_EQ(c.ask(1, "insert into hk values (1, 1), (2.5, 2), (3.25, 3), (10, 4)"), Rows{});
    ASSERT_EQ(c.ask(2, "insert into hk values (1.0, 5), (4, 6), (0.5, 7)"), Rows{});
    const Case keys[] = {
        {"select v from hk where k = 1 order by v", {"1", "5"}},
        {"select v from hk where k in (1.000, 2.50, 3.250, 4, 10.0, 0.5) order by v", {"1", "2", "3", "4", "5", "6", "7"}},
        {"select count(*) from hk where k in (1, 4.0) or k = 10", {"4"}},
    };
    for (const Case& k : keys) ASSERT_NO_FATAL_FAILURE(agree(c, {1, 2}, k.sql, k.known, {2, 4}));
}

// A table read through a database link (to the other node's client port, as another
// user) in a distributed plan: its ejector runs on the node of the statement and the
// collector answers the rows the local plan answers.
TEST(DistSelectProcess, ARemoteTableInADistributedPlanAnswersAsTheLocalPlan) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table dl_t(id int, name varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(1, "insert into dl_t values(1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e')"), Rows{});
    ASSERT_EQ(c.ask(1, "create user dl_u identified by 'Link#Pass9'"), Rows{});
    ASSERT_EQ(c.ask(1, "grant select on dl_t to dl_u"), Rows{});
    ASSERT_EQ(c.ask(1, "create database link lk connect to 'SYSTEM@127.0.0.2:" + std::to_string(c.inst[1].port()) +
                           "' user dl_u identified by 'Link#Pass9'"),
              Rows{});
    const std::string sql = "select id, name from sysdba.dl_t@lk where id > 1 order by id";
    const Rows want{"2|b", "3|c", "4|d", "5|e"};
    ASSERT_EQ(c.ask(1, sql), want);
    for (int degree : {2, 4}) {
        const std::string dist = sql + " parallel " + std::to_string(degree);
        EXPECT_EQ(c.ask(1, dist), want) << dist;
    }
    EXPECT_EQ(c.ask(2, "select count(*) from sysdba.dl_t@lk parallel 2"), Rows{"5"});
    Rows plan = c.ask(1, "explain " + sql + " parallel 2");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_NE(plan[0].find("EjCollector"), std::string::npos) << plan[0];
    EXPECT_NE(plan[0].find("RemoteScan"), std::string::npos) << plan[0];
}

TEST(DistSelectProcess, ANodeDyingDuringADistributedSelectEndsItWith1125) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table t(id int primary key, g int, v varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(1, "create table u(id int, w varchar(10))"), Rows{});
    fill_t_u(c, 1, 1, 150);
    fill_t_u(c, 2, 151, 300);
    // a cross product long enough to be running when the node goes
    Rows got;
    std::thread q([&] { got = c.ask(1, "select count(*) from t a, t b, t c where a.g + b.g + c.g >= 0 parallel 2"); });
    usleep(1500000);
    c.kill({2});
    q.join();
    EXPECT_EQ(got, Rows{"error 22001"});  // 1125, a cluster node failed, as the client sees it
}

}  // namespace
