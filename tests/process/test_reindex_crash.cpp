// test_reindex_crash.cpp: REINDEX across kill -9 on a real server. One instance is made
// with a small table (its indexes rebuilt row by row) and a table large enough for the
// sorted bottom-up build, both indexed and changed since the last checkpoint; each case
// runs on a copy of it. Indexes rebuilt by an answered REINDEX come back after a kill
// right after the answer, used by plans and answering as the rows do (a unique one
// refusing a live key and taking a deleted one); a REINDEX killed in its build leaves
// the index unused until a later REINDEX rebuilds it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

namespace {

// A table of ids 1..rows: k = id mod 100, plus 1 where id mod 7 = 0 (updated after the
// checkpoint), s = 'v' || id mod 500; rows with id mod 11 = 0 deleted after it.
struct Shape {
    const char* name;
    int rows;
};
constexpr Shape SMALL{"RX_SMALL", 2000};
constexpr Shape BIG{"RX_BIG", 20000};

bool live(int id) { return id % 11 != 0; }
int k_of(int id) { return id % 100 + (id % 7 == 0 ? 1 : 0); }

// What "count(*), sum(id)" over the rows with s = 'v<m>' answers.
std::string count_sum_s(const Shape& t, int m) {
    long long n = 0, sum = 0;
    for (int id = 1; id <= t.rows; id++)
        if (live(id) && id % 500 == m) n++, sum += id;
    return std::to_string(n) + "|" + std::to_string(sum);
}

struct Session {
    SvClient c;
    // The rows of one statement, or "error <code>".
    std::vector<std::string> ask(const std::string& sql) {
        ClientAnswer a;
        EXPECT_TRUE(c.request(sql, &a)) << sql;
        if (answer_code(a)) return {"error " + std::to_string(answer_code(a))};
        return answer_rows(a);
    }
    std::string plan(const std::string& sql) {
        std::string all;
        for (const std::string& l : ask("explain " + sql)) all += l + "\n";
        return all;
    }
};

struct ReindexCrash : ::testing::Test {
    static TestInstance* made;
    static std::string set_up_failure;

    static void SetUpTestSuite() {
        made = new TestInstance(InstanceSetup::Made);
        use_durable_settings(*made);
        std::unique_ptr<ServerProc> p;
        ::testing::AssertionResult up = start_server(*made, &p);
        if (!up) {
            set_up_failure = up.message();
            return;
        }
        Session s;
        if (!log_in(s.c, login_of(*made), *p)) {
            set_up_failure = "login failed:\n" + p->output();
            return;
        }
        std::vector<std::string> steps;
        for (const Shape& t : {SMALL, BIG}) {
            const std::string n = t.name;
            steps.push_back("create table " + n + " (id integer, k integer, s varchar(20))");
            // 5,000 rows a transaction: under the cap on the rows one transaction changes
            for (int from = 1; from <= t.rows; from += 5000)
                steps.push_back("begin for i in " + std::to_string(from) + ".." +
                                std::to_string(std::min(from + 4999, t.rows)) + " loop insert into " + n +
                                " values (i, mod(i, 100), 'v' || mod(i, 500)); end loop; end;");
            steps.push_back("create unique index " + n + "_ID on " + n + " (id)");
            steps.push_back("create index " + n + "_S on " + n + " (s)");
        }
        // What follows the checkpoint reaches the old indexes only through the log.
        steps.push_back("checkpoint");
        for (const Shape& t : {SMALL, BIG}) {
            const std::string n = t.name;
            steps.push_back("update " + n + " set k = k + 1 where mod(id, 7) = 0");
            steps.push_back("delete from " + n + " where mod(id, 11) = 0");
        }
        for (const std::string& sql : steps) {
            std::vector<std::string> r = s.ask(sql);
            if (!r.empty() && r[0].rfind("error", 0) == 0) {
                set_up_failure = sql + ": " + r[0];
                return;
            }
        }
        p.reset();  // killed: every copy recovers the same log
    }
    static void TearDownTestSuite() {
        delete made;
        made = nullptr;
    }

    TestInstance inst;
    void SetUp() override {
        if (!set_up_failure.empty()) GTEST_FAIL() << set_up_failure;
        use_durable_settings(inst);
        std::string cmd = "cp -a --sparse=always " + made->path("OHOME") + " " + inst.root() + "/";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Each table answers its rows, through its indexes when used says so.
    static void expect_answers(Session& s, bool used, const std::string& what) {
        for (const Shape& t : {SMALL, BIG}) {
            const std::string n = t.name;
            for (int id : {1, 7, 11, 77, t.rows / 3, t.rows - 1, t.rows}) {
                const std::string q = "select count(*) from " + n + " where id = " + std::to_string(id);
                EXPECT_EQ(s.ask(q), std::vector<std::string>{live(id) ? "1" : "0"}) << what << ": " << q;
                EXPECT_EQ(s.plan(q).find("(index=" + n + "_ID)") != std::string::npos, used)
                    << what << ": " << s.plan(q);
                if (live(id))
                    EXPECT_EQ(s.ask("select k from " + n + " where id = " + std::to_string(id)),
                              std::vector<std::string>{std::to_string(k_of(id))})
                        << what << ": " << id;
            }
            for (int m : {0, 37, 499}) {
                const std::string q = "select count(*), sum(id) from " + n + " where s = 'v" + std::to_string(m) + "'";
                EXPECT_EQ(s.ask(q), std::vector<std::string>{count_sum_s(t, m)}) << what << ": " << q;
                EXPECT_EQ(s.plan(q).find("(index=" + n + "_S)") != std::string::npos, used)
                    << what << ": " << s.plan(q);
            }
        }
    }
};

TestInstance* ReindexCrash::made = nullptr;
std::string ReindexCrash::set_up_failure;

TEST_F(ReindexCrash, IndexesRebuiltByAnAnsweredReindexSurviveAKillRightAfter) {
    {
        std::unique_ptr<ServerProc> p;
        ASSERT_TRUE(start_server(inst, &p));
        Session s;
        ASSERT_TRUE(log_in(s.c, login_of(inst), *p));
        EXPECT_EQ(s.ask(std::string("reindex ") + SMALL.name + ".*"), std::vector<std::string>{});
        EXPECT_EQ(s.ask(std::string("reindex ") + BIG.name + "." + BIG.name + "_ID"), std::vector<std::string>{});
        EXPECT_EQ(s.ask(std::string("reindex ") + BIG.name + "." + BIG.name + "_S"), std::vector<std::string>{});
    }  // killed right after the last answer
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    Session s;
    ASSERT_TRUE(log_in(s.c, login_of(inst), *p));
    expect_answers(s, true, "after the kill");
    for (const Shape& t : {SMALL, BIG}) {
        const std::string n = t.name;
        // a live key is refused by the rebuilt unique index, a deleted one taken
        EXPECT_EQ(s.ask("insert into " + n + " values (7, 0, 'x')"), std::vector<std::string>{"error 13001"});
        EXPECT_EQ(s.ask("insert into " + n + " values (11, 5, 'new')"), std::vector<std::string>{});
        EXPECT_EQ(s.ask("select count(*), sum(k) from " + n + " where id between 10 and 12"),
                  std::vector<std::string>{"3|" + std::to_string(k_of(10) + 5 + k_of(12))});
        EXPECT_EQ(s.ask("select id from " + n + " where s = 'new'"), std::vector<std::string>{"11"});
    }
}

TEST_F(ReindexCrash, AReindexKilledInItsBuildLeavesTheIndexUnusedUntilRebuilt) {
    {
        std::unique_ptr<ServerProc> p;
        ASSERT_TRUE(start_server(inst, &p, {"SV_FAULTS=exec.index_build.row:crash"}));
        Session s;
        ASSERT_TRUE(log_in(s.c, login_of(inst), *p));
        ClientAnswer a;
        (void)s.c.request(std::string("reindex ") + BIG.name + "." + BIG.name + "_S", &a);
        EXPECT_TRUE(a.closed) << "the build went through: " << error_text(a);
        EXPECT_GE(p->wait_exit(60000), 0);
    }
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    Session s;
    ASSERT_TRUE(log_in(s.c, login_of(inst), *p));
    // the not-valid mark was committed before the index was emptied: plans pass it over
    const std::string q = std::string("select count(*), sum(id) from ") + BIG.name + " where s = 'v37'";
    EXPECT_EQ(s.ask(q), std::vector<std::string>{count_sum_s(BIG, 37)});
    EXPECT_EQ(s.plan(q).find(std::string("(index=") + BIG.name + "_S)"), std::string::npos) << s.plan(q);
    EXPECT_EQ(s.ask(std::string("reindex ") + BIG.name + "." + BIG.name + "_S"), std::vector<std::string>{});
    expect_answers(s, true, "rebuilt again");
}

}  // namespace
