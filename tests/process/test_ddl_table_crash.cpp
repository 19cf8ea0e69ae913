// test_ddl_table_crash.cpp: CREATE TABLE across kill -9 on a real server: a statement
// killed after all its rows and stores were made, before its commit, leaves nothing of
// the table after the repair at the next start (its name is free, CREATE TABLE of it
// works); a table committed just before a kill -9 is there after the restart.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

#include "answer_code.h"
#include "harness/instance.h"
#include "net/client.h"

namespace {

constexpr int START_MS = 60000;
constexpr int CODE_OF_364 = 5275;  // an object of that name exists

struct DdlTableCrash : ::testing::Test {
    TestInstance inst;
    // The test kills the server right after an acknowledged CREATE TABLE: only with
    // "strictly_commit" is a commit acknowledged after its redo is written.
    void SetUp() override {
        inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                            "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                                            "    strictly_commit = true;\r\n");
    }
    std::unique_ptr<ServerProc> start(const std::vector<std::string>& env = {}) {
        auto p = std::make_unique<ServerProc>(inst, std::vector<std::string>{"-child"}, env);
        EXPECT_TRUE(p->wait_output("Listening at port " + std::to_string(inst.port()), START_MS)) << p->output();
        return p;
    }
    ClientLogin how() {
        ClientLogin h;
        h.port = inst.port();
        h.user = "SYSDBA";
        h.password = "KOLMEN";
        return h;
    }
    static int code_of(const ClientAnswer& a) { return answer_code(a); }
};

TEST_F(DdlTableCrash, AnInterruptedCreateLeavesNothingAndACommittedOneSurvives) {
    ClientAnswer a;
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(c.login(how(), &a)) << p->output();
        ASSERT_TRUE(c.request("create table kept1 (a integer primary key, b varchar(10) default 'x')", &a));
        ASSERT_EQ(code_of(a), 0) << (a.error() ? a.error()->text : "");
        p->signal(SIGKILL, true);
        EXPECT_EQ(p->wait_exit(60000), 128 + SIGKILL);
    }
    {
        auto p = start({"SV_FAULTS=stmt.create_table.rows:crash"});
        SvClient c;
        ASSERT_TRUE(c.login(how(), &a)) << p->output();
        c.request("create table lost1 (a integer primary key, b integer check (b > 0))", &a);
        EXPECT_NE(p->wait_exit(60000), -1) << "the fault point ends the server";
    }
    auto p = start();
    SvClient c;
    ASSERT_TRUE(c.login(how(), &a)) << p->output();
    ASSERT_TRUE(c.request("create table kept1 (x integer)", &a));
    EXPECT_EQ(code_of(a), CODE_OF_364) << "the committed table survived";
    ASSERT_TRUE(c.request("create table lost1 (a integer primary key, b integer check (b > 0))", &a));
    EXPECT_EQ(code_of(a), 0) << (a.error() ? a.error()->text : "") << "nothing of the killed statement is left";
    ASSERT_TRUE(c.request("drop table kept1", &a));
    EXPECT_EQ(code_of(a), 0) << (a.error() ? a.error()->text : "");
}

}  // namespace
