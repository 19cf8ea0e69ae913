// test_temp_tables_process.cpp: session temporary and external tables on a real server,
// through the client library: two sessions open at once each have their own table of one
// name and never see the other's rows, also after one of them is renamed; a table ends
// with its session; ALTER TABLE of a global temporary table waits for the sessions that
// have it open; an external table reads the rows of a text file of the instance's data
// folder and refuses changes.
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>

#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int CODE_OF_191 = 5021;  // no such table
constexpr int CODE_OF_246 = 5036;  // no insert into a system or file table
constexpr int CODE_OF_885 = 19279;  // the external table's file is missing
constexpr int CODE_OF_1268 = 5263;  // a global temporary table in use

struct TempTablesProcess : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> server;
    void SetUp() override { ASSERT_TRUE(start_server(inst, &server)); }
    void login(SvClient& c) { ASSERT_TRUE(log_in(c, login_of(inst), *server)); }
    // Runs a statement that must succeed.
    static void ok(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        EXPECT_EQ(answer_code(a), 0) << sql << ": " << error_text(a);
    }
    static int code(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        EXPECT_TRUE(c.request(sql, &a)) << sql;
        return answer_code(a);
    }
    // The rows of a query, each its values' texts joined by '|'.
    static std::vector<std::string> rows(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        EXPECT_TRUE(c.request(sql, &a)) << sql;
        EXPECT_EQ(answer_code(a), 0) << sql << ": " << error_text(a);
        return answer_rows(a);
    }
};

using Rows = std::vector<std::string>;

TEST_F(TempTablesProcess, TwoSessionsEachHaveTheirOwnTableOfOneName) {
    SvClient a, b;
    login(a);
    login(b);
    ok(a, "create temporary table t (id integer primary key, v varchar(10))");
    ok(a, "insert into t values (1, 'a1'), (2, 'a2')");
    EXPECT_EQ(code(b, "select count(*) from t"), CODE_OF_191) << "another session's table is not seen";
    ok(b, "create temporary table t (id integer, w integer)");
    ok(b, "insert into t values (7, 70)");
    EXPECT_EQ(rows(a, "select id, v from t order by id"), (Rows{"1|a1", "2|a2"}));
    EXPECT_EQ(rows(b, "select id, w from t"), (Rows{"7|70"}));
    ok(a, "update t set v = 'x' where id = 2");
    ok(b, "delete from t");
    EXPECT_EQ(rows(a, "select v from t where id = 2"), (Rows{"x"}));
    EXPECT_EQ(rows(b, "select count(*) from t"), (Rows{"0"}));
    // the end of a session takes its table along; the other keeps its own
    a.close();
    SvClient c;
    login(c);
    EXPECT_EQ(code(c, "select count(*) from t"), CODE_OF_191);
    ok(b, "insert into t values (8, 80)");
    EXPECT_EQ(rows(b, "select id from t"), (Rows{"8"}));
    ok(b, "drop table t");
    EXPECT_EQ(code(b, "select count(*) from t"), CODE_OF_191);
}

TEST_F(TempTablesProcess, AnExternalTableReadsItsFileAndTakesNoRows) {
    // the data folder of the instance is mounted as /DATA
    inst.write_file("OHOME/DATA/people.txt", "1,ann\n2,bob\n3,\n4,dan,extra\n");
    SvClient c;
    login(c);
    ok(c, "create table people (id integer, name varchar(10)) organization external (default dir '/DATA' "
          "access parameters (records delimited by X'0A' fields terminated by ',') location 'people.txt')");
    EXPECT_EQ(rows(c, "select id, name from people order by id"), (Rows{"1|ann", "2|bob", "3|NULL", "4|dan"}))
        << "an empty field is NULL, fields beyond the columns are ignored";
    EXPECT_EQ(rows(c, "select name from people where id > 2 order by id"), (Rows{"NULL", "dan"}));
    EXPECT_EQ(code(c, "insert into people values (5, 'eve')"), CODE_OF_246);
    // another session has no such table
    SvClient d;
    login(d);
    EXPECT_EQ(code(d, "select count(*) from people"), CODE_OF_191);
    // the file is read at each scan: a file gone is an error of the query, not of the table
    inst.write_file("OHOME/DATA/gone.txt", "1 x\n");
    ok(c, "create table gone (id integer, v varchar(4)) organization external (default dir '/DATA' "
          "location 'gone.txt')");
    EXPECT_EQ(rows(c, "select id, v from gone"), (Rows{"1|x"}));
    ASSERT_EQ(remove(inst.path("OHOME/DATA/gone.txt").c_str()), 0);
    EXPECT_EQ(code(c, "select id from gone"), CODE_OF_885);
    ok(c, "drop table gone");
    ok(c, "drop table people");
}

TEST_F(TempTablesProcess, RenamingASessionTableLeavesAnotherSessionsTableOfThatName) {
    SvClient a, b;
    login(a);
    login(b);
    ok(a, "create temporary table t (id integer primary key, v varchar(10))");
    ok(a, "insert into t values (1, 'a1'), (2, 'a2')");
    ok(b, "create temporary table t (id integer)");
    ok(b, "insert into t values (7)");
    ok(a, "alter table t rename to r");
    EXPECT_EQ(code(a, "select count(*) from t"), CODE_OF_191);
    EXPECT_EQ(rows(a, "select id, v from r order by id"), (Rows{"1|a1", "2|a2"}));
    ok(a, "insert into r values (3, 'a3')");
    EXPECT_EQ(rows(a, "select count(*) from r where id > 1"), (Rows{"2"})) << "the key index followed the table";
    EXPECT_EQ(rows(b, "select id from t"), (Rows{"7"}));
    EXPECT_EQ(code(b, "select count(*) from r"), CODE_OF_191);
    // the other session may take the old name's place, or give its own table the new one
    ok(b, "alter table t rename to r");
    EXPECT_EQ(rows(b, "select id from r"), (Rows{"7"}));
    EXPECT_EQ(rows(a, "select count(*) from r"), (Rows{"3"}));
}

// While another session has a global temporary table open, ALTER TABLE of it waits for
// the table's use lock and gives up after its wait with 1268; the session that has it
// open with its rows kept is refused at once.
TEST_F(TempTablesProcess, AlteringAGlobalTemporaryTableWaitsForTheSessionsUsingIt) {
    SvClient a, b, c;
    login(a);
    login(b);
    login(c);
    ok(a, "set support_global_tab to true");
    ok(a, "create global temporary table g (id integer) on commit preserve rows");
    ok(b, "insert into g values (1)");
    EXPECT_EQ(code(b, "alter table g reopen"), CODE_OF_1268);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(code(c, "alter table g reopen wait 400"), CODE_OF_1268);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 350) << "the statement waited for the lock";
    EXPECT_EQ(rows(b, "select id from g"), (Rows{"1"})) << "the instance and its rows are untouched";
    // once the session has gone (its end is noticed by the server a moment later) the
    // statement goes through
    b.close();
    ok(c, "alter table g reopen wait 60000");
    ok(c, "insert into g values (2)");
    EXPECT_EQ(rows(c, "select id from g"), (Rows{"2"}));
}

}  // namespace
