// test_ddl_table_crash.cpp: CREATE TABLE across kill -9 on a real server: a statement
// killed after all its rows and stores were made, before its commit, leaves nothing of
// the table after the repair at the next start (its name is free, CREATE TABLE of it
// works), as does one killed while its control blocks are being written at its end; a
// table committed just before a kill -9 is there after the restart.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int CODE_OF_364 = 5275;  // an object of that name exists

struct DdlTableCrash : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    // The test kills the server right after an acknowledged CREATE TABLE.
    void SetUp() override { use_durable_settings(inst); }
    std::unique_ptr<ServerProc> start(const std::vector<std::string>& env = {}) {
        std::unique_ptr<ServerProc> p;
        EXPECT_TRUE(start_server(inst, &p, env));
        return p;
    }
};

TEST_F(DdlTableCrash, AnInterruptedCreateLeavesNothingAndACommittedOneSurvives) {
    ClientAnswer a;
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        ASSERT_TRUE(c.request("create table kept1 (a integer primary key, b varchar(10) default 'x')", &a));
        ASSERT_EQ(answer_code(a), 0) << error_text(a);
        p->signal(SIGKILL, true);
        EXPECT_EQ(p->wait_exit(60000), 128 + SIGKILL);
    }
    {
        auto p = start({"SV_FAULTS=stmt.create_table.rows:crash"});
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        c.request("create table lost1 (a integer primary key, b integer check (b > 0))", &a);
        EXPECT_NE(p->wait_exit(60000), -1) << "the fault point ends the server";
    }
    {
        // The statement's control blocks are written once, at its end: a kill with some
        // of them on disk and the rest only in the log leaves nothing either.
        auto p = start({"SV_FAULTS=storage.buffer.wt_group_end:crash"});
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        c.request("create table lost2 (a integer primary key, b varchar(20) unique)", &a);
        EXPECT_NE(p->wait_exit(60000), -1) << "the fault point ends the server";
    }
    auto p = start();
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ASSERT_TRUE(c.request("create table kept1 (x integer)", &a));
    EXPECT_EQ(answer_code(a), CODE_OF_364) << "the committed table survived";
    for (const char* ddl : {"create table lost1 (a integer primary key, b integer check (b > 0))",
                            "create table lost2 (a integer primary key, b varchar(20) unique)"}) {
        ASSERT_TRUE(c.request(ddl, &a));
        EXPECT_EQ(answer_code(a), 0) << error_text(a) << "nothing of the killed statement is left: " << ddl;
    }
    ASSERT_TRUE(c.request("insert into lost2 values (1, 'a')", &a));
    EXPECT_EQ(answer_code(a), 0) << error_text(a);
    ASSERT_TRUE(c.request("drop table kept1", &a));
    EXPECT_EQ(answer_code(a), 0) << error_text(a);
}

}  // namespace
