// test_dist_select_process.cpp: SELECTs planned for distributed execution (PARALLEL n) on
// two real nodes answer the rows the same statement answers planned for one node; an
// error raised by an ejector on a data node reaches the client; a node that dies while a
// distributed SELECT runs ends it with 1125; a table read through a database link in a
// distributed plan; NOT IN over NULLs in a distributed plan; a hash-partitioned NUMERIC
// key searched at another scale; a distributed SELECT stopped by the client's cancel and
// by DROP SESSION, on both nodes; EXISTS over full-text and index-organised scans, and
// full-text, index-organised and bitmap scans that sub-links take to the other node.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "thread_cpu.h"
#include "two_nodes.h"

namespace {

// Tables t and u made from node 1, rows 1..per_node put in from node 1 and as many more
// from node 2.
void make_t_u(TwoNodes& c, int per_node) {
    ASSERT_EQ(c.ask(1, "create table t(id int primary key, g int, v varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(1, "create table u(id int, w varchar(10))"), Rows{});
    fill_t_u(c, 1, 1, per_node);
    fill_t_u(c, 2, per_node + 1, 2 * per_node);
}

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
        {"select v from hk where k in (1.000, 2.50, 3.250, 4, 10.0, 0.5) order by v",
         {"1", "2", "3", "4", "5", "6", "7"}},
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
    ASSERT_NO_FATAL_FAILURE(make_t_u(c, 150));
    // a cross product long enough to be running when the node goes
    Rows got;
    std::thread q([&] { got = c.ask(1, "select count(*) from t a, t b, t c where a.g + b.g + c.g >= 0 parallel 2"); });
    usleep(1500000);
    c.kill({2});
    q.join();
    EXPECT_EQ(got, Rows{"error 22001"});  // 1125, a cluster node failed, as the client sees it
}

// A distributed cross product stopped on the node of its client, by the client's cancel
// and by DROP SESSION from another session: the statement ends within a second and the
// other node's part stops too (its process goes back to idle).
TEST(DistSelectProcess, ACancelOrDropSessionStopsADistributedSelectOnBothNodes) {
    constexpr int CODE_CANCELLED = 19001;
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    ASSERT_TRUE(c.start());
    ASSERT_NO_FATAL_FAILURE(make_t_u(c, 200));
    const std::string sql = "select count(*) from t a, t b, t c where a.g + b.g + c.g >= 0 parallel 2";
    const pid_t peer = c.proc[1]->pid();
    using Clock = std::chrono::steady_clock;
    SvClient admin;
    ASSERT_TRUE(c.log_in_node(1, admin));
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "DROP SESSION" : "the client's cancel");
        SvClient s;
        ASSERT_TRUE(c.log_in_node(1, s));
        ClientAnswer a;
        ASSERT_TRUE(s.request("select userenv('SID')", &a));
        const std::string sid = answer_rows(a).at(0);
        ASSERT_TRUE(s.send_request(sql));
        pollfd p{s.socket(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 1500), 0) << "answered at once";
        // the thread of the other node that works on its part: it takes a whole CPU on an
        // idle machine, a tenth of one or less when the machine runs many other tests, and
        // an idle node's busiest own thread about 1 %
        const auto [worker, busy] = busiest_thread(peer, 500);
        EXPECT_GT(busy, 0.04) << "the other node works on its part";
        auto t0 = Clock::now();
        if (drop) {
            ASSERT_TRUE(admin.request("drop session " + sid, &a));
            EXPECT_EQ(answer_code(a), 0) << error_text(a);
            s.read_answer(&a);
            EXPECT_TRUE(a.closed || answer_code(a) == CODE_CANCELLED) << answer_codes(a);
        } else {
            ASSERT_TRUE(s.cancel());
            ASSERT_TRUE(s.read_answer(&a));
            EXPECT_EQ(answer_code(a), 19118) << answer_codes(a);  // the client's cancel: the statement only
        }
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
        if (!drop) {
            ASSERT_TRUE(s.request("select 1", &a));
            EXPECT_EQ(answer_rows(a), Rows{"1"});
        }
        // the other node's part ends with the statement: the thread that ran it idles (or
        // ends). Measured on that thread alone, since the sum of an idle node's own threads
        // grows with the load of the machine while a finished worker's share drops to
        // nothing.
        double share = 1;
        for (int i = 0; i < 10 && share > 0.02; i++) share = thread_share(peer, worker, 400);
        printf("other node's worker thread: %.2f of a CPU while the statement ran, %.2f after it ended\n", busy, share);
        EXPECT_LE(share, 0.02) << "the other node still works";
    }
    // both nodes serve the next distributed statement
    EXPECT_EQ(c.ask(2, "select count(*) from t parallel 2"), Rows{"400"});
    EXPECT_EQ(c.ask(1, "select count(*) from t parallel 2"), Rows{"400"});
}

}  // namespace

// EXISTS over a full-text search and over an index-organised table in a distributed plan:
// the semi-join's hash link ejectors are made on both nodes (an EXISTS compares no value,
// which their creation once refused with 1138), the sub-query's scan runs as its own kind
// on the nodes that hold its rows, and the answer is the local plan's. A sub-link of a
// FROM sub-query or of a set operation's input is evaluated per row by filter ejectors on
// the nodes the rows reach, and its full-text, index-organised or bitmap scan goes there
// in the plan wire: the other node rebuilds it (the fault point's pause marks the node; its
// go file is there from the start, so nothing waits). A sub-link whose plan the wire
// cannot carry (ROWNUM, LIMIT, a virtual table) keeps its query on the node of the
// statement, which answers as the local plan (these failed with 19067 and 22009 before).
TEST(DistSelectProcess, FullTextIotAndBitmapScansAnswerAsTheLocalPlanOnEveryNodeTheyReach) {
    const int port = free_tcp_port();
    ASSERT_GT(port, 0);
    TwoNodes c(port);
    const std::string mark = "exec.wire.plan_scan";
    c.env.push_back("SV_FAULTS=" + mark + ":pause");
    for (auto& in : c.inst) in.write_file(mark + ".go", "");
    ASSERT_TRUE(c.start());
    ASSERT_EQ(c.ask(1, "create table t(id int primary key, g int, v varchar(20))"), Rows{});
    ASSERT_EQ(c.ask(1, "create table u(id int, w varchar(10))"), Rows{});
    fill_t_u(c, 1, 1, 30);
    fill_t_u(c, 2, 31, 60);
    ASSERT_EQ(c.ask(1, "create table d(k int, g int, txt varchar(40))"), Rows{});
    ASSERT_EQ(c.ask(1, "insert into d values (1, 1, 'red apple'), (2, 2, 'green pear'), (3, 3, 'red cherry')"),
              Rows{});
    ASSERT_EQ(c.ask(2, "insert into d values (4, 4, 'blue plum'), (5, 0, 'red plum')"), Rows{});
    ASSERT_EQ(c.ask(1, "create index d_txt on d(txt) indextype is full_text for every 2 vocable"), Rows{});
    ASSERT_EQ(c.ask(1, "create table x(k int primary key, s varchar(10)) organization index"), Rows{});
    ASSERT_EQ(c.ask(1, "insert into x values (0, 'x0'), (2, 'x2')"), Rows{});
    ASSERT_EQ(c.ask(2, "insert into x values (4, 'x4')"), Rows{});
    // each sub-query is planned as a hash link over the scan named
    struct Case {
        const char* sql;
        const char* scan;  // the sub-query's scan, as EXPLAIN names it
        Rows known;
    };
    const Case cases[] = {
        {"select id from t where exists (select 1 from d where contains(d.txt, 'red') and d.g = t.g) and id < 12 "
         "order by id",
         "FTIdxScan", {"1", "3", "5", "6", "8", "10", "11"}},
        {"select id from t where exists (select 1 from x where x.s > 'x1' and x.k = t.g) and id < 12 order by id",
         "IotSeqScan", {"2", "4", "7", "9"}},
    };
    for (const Case& k : cases) {
        Rows plan = c.ask(1, std::string("explain ") + k.sql + " parallel 2");
        ASSERT_EQ(plan.size(), 1u) << k.sql;
        EXPECT_NE(plan[0].find("EjCollector"), std::string::npos) << plan[0];
        EXPECT_NE(plan[0].find("HashLink"), std::string::npos) << plan[0];
        EXPECT_NE(plan[0].find(k.scan), std::string::npos) << plan[0];
        ASSERT_NO_FATAL_FAILURE(agree(c, {1, 2}, k.sql, k.known, {2}));
    }
    // a text changed on the other node: its new words are the ones found there
    ASSERT_EQ(c.ask(2, "update d set txt = 'ripe plum' where k = 5"), Rows{});
    agree(c, {1, 2}, cases[0].sql, {"1", "3", "6", "8", "11"}, {2});
    ASSERT_EQ(c.ask(2, "update d set txt = 'red plum' where k = 5"), Rows{});

    ASSERT_EQ(c.ask(1, "create table b(k int, c varchar(10))"), Rows{});
    ASSERT_EQ(c.ask(1, "insert into b select a.id * 100 + e.id, 'c' || mod(a.id * 100 + e.id, 13) from t a, t e "
                       "where a.id <= 30 and e.id <= 50"),
              Rows{});
    ASSERT_EQ(c.ask(1, "create index b_c on b(c) indextype is bitmap"), Rows{});
    const std::string marked = c.inst[1].root() + "/" + mark + ".at";
    // degree 8 takes every unit of both nodes, so filter ejectors run on each
    const Case travel[] = {
        {"select s.id from (select id, count(*) n from t where exists (select 1 from d where contains(d.txt, 'red') "
         "and d.g > t.g) group by id) s where s.id < 12 order by 1",
         "FTIdxScan", {"1", "2", "5", "6", "7", "10", "11"}},
        {"select s.id from (select id, count(*) n from t where exists (select 1 from x where x.s > 'x1' and x.k > t.g) "
         "group by id) s where s.id < 12 order by 1",
         "IotSeqScan", {"1", "2", "3", "5", "6", "7", "8", "10", "11"}},
        {"select id from t where id < 3 union all select id from t where exists (select 1 from b where b.c = 'c3' and "
         "b.k < t.id * 100) and id < 12 order by 1",
         "BitmapScan", {}},
    };
    for (const Case& k : travel) {
        Rows plan = c.ask(1, std::string("explain verbose ") + k.sql + " parallel 8");
        ASSERT_EQ(plan.size(), 1u) << k.sql;
        EXPECT_NE(plan[0].find("EjCollector"), std::string::npos) << plan[0];
        const size_t sub = plan[0].find("SublkExpr_1:");
        ASSERT_NE(sub, std::string::npos) << plan[0];
        EXPECT_NE(plan[0].find(k.scan, sub), std::string::npos) << plan[0];
        unlink(marked.c_str());
        Rows local = c.ask(1, k.sql);
        ASSERT_FALSE(local.empty());
        EXPECT_NE(access(marked.c_str(), F_OK), 0) << "the local plan sends nothing";
        EXPECT_EQ(c.ask(1, std::string(k.sql) + " parallel 8"), local) << k.sql;
        EXPECT_EQ(access(marked.c_str(), F_OK), 0) << "node 2 rebuilt no scan: " << k.sql;
        ASSERT_NO_FATAL_FAILURE(agree(c, {1, 2}, k.sql, k.known, {2, 8}));
    }
    const Case stay[] = {
        {"select s.g, s.n from (select g, count(*) n from t where g in (select x.k from x where x.s > 'x1' and "
         "rownum < 3) group by g) s order by 1",
         "", {"2|12", "4|12"}},
        {"select s.id from (select id, count(*) n from t where exists (select 1 from d where d.g > t.g order by d.k "
         "limit 1) group by id) s where s.id < 12 order by 1",
         "", {"1", "2", "3", "5", "6", "7", "8", "10", "11"}},
        {"select s.id from (select id, count(*) n from t where exists (select 1 from sys_vars v where "
         "v.var_name = 'listen_port' and t.id < 4) group by id) s order by 1",
         "", {"1", "2", "3"}},
    };
    for (const Case& k : stay) {
        Rows plan = c.ask(1, "explain " + std::string(k.sql) + " parallel 8");
        ASSERT_EQ(plan.size(), 1u) << k.sql;
        EXPECT_EQ(plan[0].find("EjCollector"), std::string::npos) << plan[0];
        ASSERT_NO_FATAL_FAILURE(agree(c, {1, 2}, k.sql, k.known, {2, 8}));
    }
}
