// test_parallel_select_process.cpp: one server with four processing units ("max_parallel"
// 4, scans split four ways): a SELECT planned with PARALLEL 4 runs its parts as tasks of
// this server and answers exactly what the serial plan answers, over a table of many
// stores; an error of one part ends the statement with the serial plan's error; the
// client's cancel ends every part; four such statements at once all finish without
// waiting for the task pool's slow growth.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"
#include "thread_cpu.h"

namespace {

using Rows = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// What the task pool's slow growth prints (after five looks at a queued FIFO, a second
// apart); a statement that waited for it stood still for five seconds.
const char* const SLOW_GROWTH = "expand thd";

// The rows of one statement, or its error as "error <code>".
Rows ask(SvClient& c, const std::string& sql) {
    ClientAnswer a;
    EXPECT_TRUE(c.request(sql, &a)) << sql;
    if (answer_code(a)) return {"error " + std::to_string(answer_code(a))};
    return answer_rows(a);
}

Rows sorted(Rows r) {
    std::sort(r.begin(), r.end());
    return r;
}

struct ParallelServer : ::testing::Test {
    static TestInstance* inst;
    static std::unique_ptr<ServerProc> proc;
    static std::string set_up_failure;

    // t: 100,000 rows in about a dozen stores of 1 MB (the small instance's chunk size),
    // put in by one statement (max_trans_modify 0: no cap on the rows it changes);
    // g has 1,000 values, h 3 (fewer than the units), k 50 and NULL; u: every tenth id;
    // s: five rows, one with a NULL key (a build side small enough to be sent whole).
    static void SetUpTestSuite() {
        inst = new TestInstance(InstanceSetup::Made);
        inst->write_file("SETUP/sarvik.ini", inst->read_file("SETUP/sarvik.ini") +
                                                 "    max_parallel = 4;\r\n    para_eje_seqscan_num = 4;\r\n"
                                                 "    max_trans_modify = 0;\r\n");
        ::testing::AssertionResult up = start_server(*inst, &proc);
        if (!up) {
            set_up_failure = up.message();
            return;
        }
        SvClient c;
        ClientAnswer a;
        if (!c.login(login_of(*inst), &a)) {
            set_up_failure = "the set-up login failed:\n" + proc->output();
            return;
        }
        for (const char* sql : {
                 "create table d(i int)",
                 "insert into d values (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)",
                 "create table t(id int primary key, g int, h int, k int, v varchar(20), n numeric(8,2))",
                 "insert into t select x, mod(x, 1000), mod(x, 3), case when mod(x, 7) = 0 then null else mod(x, 50) "
                 "end, 'v' || mod(x, 13), mod(x, 400) * 0.25 from (select a.i * 10000 + b.i * 1000 + c.i * 100 + "
                 "e.i * 10 + f.i + 1 as x from d a, d b, d c, d e, d f) q",
                 "create table u(id int, w varchar(10))",
                 "insert into u select id, 'w' || mod(id, 11) from t where mod(id, 10) = 0",
                 "create table s(g int, name varchar(10))",
                 "insert into s values (1, 'a'), (2, 'b'), (3, 'c'), (500, 'x'), (null, 'n')",
                 "create procedure sv_analyze(t varchar, cols varchar, iv int, x int) as language c name "
                 "BLDIN_ANALYZE_TABLE",
                 "call sv_analyze('SYSDBA.T', null, null, null)",
             }) {
            if (!c.request(sql, &a) || answer_code(a)) {
                set_up_failure = std::string(sql) + ": " + error_text(a);
                return;
            }
        }
    }
    static void TearDownTestSuite() {
        proc.reset();
        delete inst;
        inst = nullptr;
    }
    SvClient c;
    void SetUp() override {
        ASSERT_TRUE(set_up_failure.empty()) << set_up_failure;
        ASSERT_TRUE(log_in(c, login_of(*inst), *proc));
    }
};
TestInstance* ParallelServer::inst = nullptr;
std::unique_ptr<ServerProc> ParallelServer::proc;
std::string ParallelServer::set_up_failure;

TEST_F(ParallelServer, EachQueryKindAnswersAsTheSerialPlan) {
    struct Case {
        const char* sql;
        bool ordered;          // ORDER BY fixes the order: compared as they come
        bool serial = false;  // a top-N sort or a sub-query's own LIMIT: kept serial on one server
    };
    const Case cases[] = {
        {"select g, count(*), sum(id), max(v) from t group by g", false},
        {"select h, count(*), sum(n), min(v) from t group by h", false},
        {"select k, count(*), min(id) from t group by k", false},
        {"select count(*), count(k), sum(id), min(v), max(n), sum(n) from t", false},
        {"select count(*) from t where h = 1 and v > 'v5'", false},
        {"select t.h, count(*), sum(u.id), max(u.w) from t join u on t.id = u.id group by t.h", false},
        {"select s.name, count(*), sum(t.id) from t join s on t.g = s.g group by s.name", false},
        {"select count(*), sum(t.id) from t left join s on t.k = s.g where s.g is null", false},
        {"select id, g from t order by g desc, id limit 20", true, true},
        {"select g, id from t order by g, id limit 5 offset 990", true, true},
        {"select id, n from t where id < 3000 order by n desc, id", true},
        {"select distinct v from t", false},
        {"select distinct k from t", false},
        {"select id, g, v from t where id between 40000 and 40300", false},
        {"select k from t where id < 50 union select g from s", false},
        {"select h from t where id <= 30 except all select h from t where id <= 10", false},
        // a sub-query's own LIMIT is applied once, which the parts of a distributed plan cannot
        {"select count(*) from (select id from t limit 100) x", false, true},
        {"select sum(id) from (select id from t order by id desc limit 50) x", false, true},
        {"select count(*) from t where id in (select id from t order by id limit 10)", false, true},
        {"select count(*) from t where g = (select g from t order by id limit 1)", false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        const std::string par = std::string(k.sql) + " parallel 4";
        Rows plan = ask(c, "explain " + par);
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].find("EjCollector") == std::string::npos, k.serial) << plan[0];
        Rows serial = ask(c, k.sql);
        ASSERT_FALSE(serial.empty());
        ASSERT_NE(serial[0].rfind("error ", 0), 0u) << serial[0];
        Rows parallel = ask(c, par);
        if (k.ordered) EXPECT_EQ(parallel, serial);
        else EXPECT_EQ(sorted(parallel), sorted(serial));
    }
    // the range is read through the primary key's index, under the collector
    Rows plan = ask(c, "explain select id, g, v from t where id between 40000 and 40300 parallel 4");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_NE(plan[0].find("BtIdx"), std::string::npos) << plan[0];

    // a division by zero in one row of one part: the serial plan's error
    const std::string bad = "select id from t where 100 / (id - 45000) > 1";
    Rows serial_err = ask(c, bad);
    ASSERT_EQ(serial_err.size(), 1u);
    ASSERT_EQ(serial_err[0].rfind("error ", 0), 0u) << serial_err[0];
    EXPECT_EQ(ask(c, bad + " parallel 4"), serial_err);
    EXPECT_EQ(ask(c, "select count(*) from t where h = 2 parallel 4"), Rows{"33333"});
}

// A parallel cross product stopped by the client's cancel: the statement ends within a
// second with the client's code, the session answers, and every thread that worked on a
// part goes idle (or ends).
TEST_F(ParallelServer, TheClientsCancelEndsEveryPart) {
    constexpr int CODE_CLIENT_CANCELLED = 19118;
    SvClient s;
    ASSERT_TRUE(log_in(s, login_of(*inst), *proc));
    ASSERT_TRUE(s.send_request("select count(*) from t a, t b where a.g + b.g < 0 parallel 4"));
    pollfd p{s.socket(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 0) << "answered at once";
    const pid_t pid = proc->pid();
    // a part takes a whole CPU on an idle machine, a tenth of one or less on a loaded one
    const std::vector<std::string> workers = busy_threads(pid, 500, 0.04);
    EXPECT_FALSE(workers.empty()) << "the parts work";
    const auto t0 = Clock::now();
    ASSERT_TRUE(s.cancel());
    ClientAnswer a;
    ASSERT_TRUE(s.read_answer(&a));
    EXPECT_EQ(answer_code(a), CODE_CLIENT_CANCELLED) << answer_codes(a);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(ask(s, "select 1"), Rows{"1"});
    for (const std::string& tid : workers) {
        double share = 1;
        for (int i = 0; i < 10 && share > 0.02; i++) share = thread_share(pid, tid, 300);
        EXPECT_LE(share, 0.02) << "thread " << tid << " still works on a part";
    }
    EXPECT_EQ(ask(s, "select count(*) from t where h <> 5 parallel 4"), Rows{"100000"});
}

// Four sessions each running a parallel join and grouping, three rounds, each round's
// statements sent together: they hold far more workers than the pool's 16, each producer
// waiting for a consumer that may still be queued. Every statement answers the serial rows,
// and none waited for the pool's growth by the checker's five looks.
TEST_F(ParallelServer, FourParallelQueriesAtOnceAllFinish) {
    const std::string sql = "select a.g, count(*), sum(b.id) from t a join t b on a.id = b.id group by a.g";
    const Rows want = sorted(ask(c, sql));
    ASSERT_EQ(want.size(), 1000u);
    const int slow_before = count_of(proc->output(), SLOW_GROWTH);
    constexpr int SESSIONS = 4, ROUNDS = 3;
    std::vector<std::unique_ptr<SvClient>> ss;
    for (int i = 0; i < SESSIONS; i++) {
        ss.push_back(std::make_unique<SvClient>());
        ASSERT_TRUE(log_in(*ss.back(), login_of(*inst), *proc));
    }
    for (int r = 0; r < ROUNDS; r++) {
        const auto t0 = Clock::now();
        for (auto& s : ss) ASSERT_TRUE(s->send_request(sql + " parallel 4"));
        for (int i = 0; i < SESSIONS; i++) {
            ClientAnswer a;
            ASSERT_TRUE(ss[size_t(i)]->read_answer(&a)) << "session " << i;
            EXPECT_EQ(answer_code(a), 0) << error_text(a);
            EXPECT_EQ(sorted(answer_rows(a)), want) << "session " << i << ", round " << r;
        }
        printf("round %d: %d parallel statements at once in %.2f s\n", r, SESSIONS,
               std::chrono::duration<double>(Clock::now() - t0).count());
    }
    EXPECT_EQ(count_of(proc->output(), SLOW_GROWTH), slow_before) << "a statement waited for the pool's slow growth";
}

}  // namespace
