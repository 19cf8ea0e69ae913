// test_database_process.cpp: ALTER DATABASE against a real server with several
// sessions: a session of the altered database finds its connection closed, one of
// another database keeps working, a refused ALTER closes nothing, and a renamed database
// is reached under its new name only.
#include <gtest/gtest.h>

#include <string>

#include "server_session.h"

namespace {

struct DatabaseServer : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> proc;
    SvClient sys;
    void SetUp() override {
        ASSERT_TRUE(start_server(inst, &proc));
        ASSERT_TRUE(log_in(sys, login_of(inst), *proc));
        for (const char* sql : {"create database pdb_a", "create database pdb_b"}) ASSERT_TRUE(ok(sys, sql)) << sql;
    }
    ClientLogin to(const std::string& db) {
        ClientLogin h = login_of(inst);
        h.database = db;
        return h;
    }
    // The statement ran without an error.
    static bool ok(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        return c.request(sql, &a) && !a.closed && error_text(a).empty();
    }
    // The statement's error text (empty when it succeeded).
    static std::string err(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        if (!c.request(sql, &a)) return "<no answer>";
        return error_text(a);
    }
    // The connection was closed by the server: the request gets no full answer.
    static bool closed(SvClient& c) {
        ClientAnswer a;
        return !c.request("select 1", &a) || a.closed;
    }
};

TEST_F(DatabaseServer, AlterClosesOnlyTheAlteredDatabasesSessions) {
    SvClient a, b;
    ASSERT_TRUE(log_in(a, to("PDB_A"), *proc));
    ASSERT_TRUE(log_in(b, to("PDB_B"), *proc));
    ASSERT_TRUE(ok(a, "create table t1(x int)"));
    // refused: nothing is closed
    EXPECT_NE(err(sys, "alter database pdb_a rename to pdb_b").find("E2007"), std::string::npos);
    EXPECT_TRUE(ok(a, "insert into t1 values(1)"));
    ASSERT_TRUE(ok(sys, "alter database pdb_a max table 50"));
    EXPECT_TRUE(closed(a)) << proc->output();
    EXPECT_TRUE(ok(b, "select 1")) << "another database's session stays";
    EXPECT_TRUE(ok(sys, "select 1"));
    // the database is online again with its new value and its data
    SvClient a2;
    ASSERT_TRUE(log_in(a2, to("PDB_A"), *proc));
    ClientAnswer ans;
    ASSERT_TRUE(a2.request("select x from t1", &ans));
    EXPECT_EQ(answer_rows(ans), std::vector<std::string>{"1"});
}

TEST_F(DatabaseServer, RenamedDatabaseIsReachedUnderItsNewName) {
    SvClient a;
    ASSERT_TRUE(log_in(a, to("PDB_A"), *proc));
    ASSERT_TRUE(ok(sys, "alter database pdb_a rename to pdb_c"));
    EXPECT_TRUE(closed(a));
    SvClient old_name, new_name;
    ClientAnswer ans;
    EXPECT_FALSE(old_name.login(to("PDB_A"), &ans));
    EXPECT_TRUE(log_in(new_name, to("PDB_C"), *proc));
}

}  // namespace
