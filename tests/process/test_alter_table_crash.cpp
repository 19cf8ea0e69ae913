// test_alter_table_crash.cpp: a rewriting ALTER TABLE across kill -9 on a real server:
// killed inside its row copy, the table keeps its old definition and every row after the
// repair at the next start (the new column is unknown, every key still taken, and the
// same ALTER then works); killed after its commit, the new definition stands with every
// row.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int ROWS = 300;
constexpr int CODE_OF_12 = 13001;   // a duplicate key
constexpr int CODE_OF_220 = 16007;  // no such column

struct AlterTableCrash : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    ClientAnswer a;
    std::unique_ptr<ServerProc> start(const std::vector<std::string>& env = {}) {
        std::unique_ptr<ServerProc> p;
        EXPECT_TRUE(start_server(inst, &p, env));
        return p;
    }
    int exec(SvClient& c, const std::string& sql) {
        EXPECT_TRUE(c.request(sql, &a)) << sql;
        return answer_code(a);
    }
    // Every key of the table is still taken: each insert of one is a duplicate.
    void expect_every_row(SvClient& c, const char* table) {
        for (int i = 1; i <= ROWS; i += 37)
            EXPECT_EQ(exec(c, std::string("insert into ") + table + " (id) values (" + std::to_string(i) + ")"), CODE_OF_12)
                << table << " row " << i;
        EXPECT_EQ(exec(c, std::string("insert into ") + table + " (id) values (" + std::to_string(ROWS) + ")"),
                  CODE_OF_12);
    }
    static std::string fill(const char* table) {
        std::string sql = std::string("insert into ") + table + " values ";
        for (int i = 1; i <= ROWS; i++) sql += (i > 1 ? ",(" : "(") + std::to_string(i) + ", 'v" + std::to_string(i) + "')";
        return sql;
    }
};

TEST_F(AlterTableCrash, AKilledCopyKeepsTheOldDefinitionAndACommittedOneTheNew) {
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        for (const char* t : {"lost_alt", "kept_alt"}) {
            ASSERT_EQ(exec(c, std::string("create table ") + t + " (id integer primary key, v varchar(20))"), 0);
            ASSERT_EQ(exec(c, fill(t)), 0) << error_text(a);
        }
        ASSERT_EQ(exec(c, "alter table kept_alt add c integer default 5"), 0) << error_text(a);
        p->signal(SIGKILL, true);
        EXPECT_EQ(p->wait_exit(60000), 128 + SIGKILL);
    }
    {
        auto p = start({"SV_FAULTS=tools.table_import.row:crash"});
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        c.request("alter table lost_alt add c integer default 5", &a);
        EXPECT_NE(p->wait_exit(60000), -1) << "the fault point ends the server";
    }
    auto p = start();
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    // the killed statement: old definition, every row
    EXPECT_EQ(exec(c, "insert into lost_alt (id, c) values (1000, 1)"), CODE_OF_220);
    expect_every_row(c, "lost_alt");
    EXPECT_EQ(exec(c, "alter table lost_alt add c integer default 5"), 0) << error_text(a);
    expect_every_row(c, "lost_alt");
    // the committed one: new definition, every row
    EXPECT_EQ(exec(c, "insert into kept_alt (id, c) values (1000, 1)"), 0) << error_text(a);
    expect_every_row(c, "kept_alt");
}

}  // namespace
