// test_modi_capture_process.cpp: change capture end to end on one server, which gathers
// its own changes: a registered table's committed inserts, updates and deletes reach the
// modify log and a subscriber's poll reads them back as SQL; a rolled-back change and an
// unregistered table's changes never appear; a poll that saves its position makes the
// next one start after what it read; and a registered database (the system one included)
// keeps its catalog changes working, since catalog tables are never captured as rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server_session.h"

namespace {

constexpr int PARTIS = 8;  // the default "modify_log_parti_num"

class Capture {
public:
    Capture(SvClient& c) : c_(c) {}
    // Runs each statement; the first error fails the test with the statement named.
    ::testing::AssertionResult run(const std::vector<std::string>& sqls) {
        for (const std::string& sql : sqls) {
            ClientAnswer a;
            if (!c_.request(sql, &a)) return ::testing::AssertionFailure() << "no answer to " << sql;
            std::string e = error_text(a);
            if (!e.empty()) return ::testing::AssertionFailure() << sql << ": " << e;
        }
        return ::testing::AssertionSuccess();
    }
    // The SQL texts of the row changes of every partition, sorted (a poll reads one
    // partition; the order across partitions is not defined).
    std::vector<std::string> poll_rows(bool save) {
        std::vector<std::string> all;
        for (int p = 0; p < PARTIS; p++) {
            ClientAnswer a;
            std::string sql = "call mc_poll('MC_SUB', " + std::to_string(p) + ", 'action < 8', 1000000, " +
                              (save ? "true" : "false") + ", null, null, 1)";
            EXPECT_TRUE(c_.request(sql, &a)) << sql;
            EXPECT_EQ(error_text(a), "") << sql;
            // the columns: ... SQL is the second to last
            for (const std::string& row : answer_rows(a, "\x1f")) {
                std::vector<std::string> cells;
                size_t at = 0;
                for (size_t next; (next = row.find('\x1f', at)) != std::string::npos; at = next + 1)
                    cells.push_back(row.substr(at, next - at));
                cells.push_back(row.substr(at));
                EXPECT_EQ(cells.size(), 15u) << row;
                if (cells.size() == 15) all.push_back(cells[13]);
            }
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    // A poll right after a commit may run before the partition writers have put the
    // committed items in their files (the commit does not wait for the file write): waits
    // up to 20 s until an unsaved poll sees want, then polls with the save flag.
    std::vector<std::string> settled_poll(const std::vector<std::string>& want, bool save) {
        for (int i = 0; i < 200 && poll_rows(false) != want; i++) usleep(100000);
        return poll_rows(save);
    }

private:
    SvClient& c_;
};

TEST(ModiCaptureProcess, CommittedRowChangesArePolledAsSqlAndRolledBackOnesAreNot) {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *proc));
    Capture cap(c);
    ASSERT_TRUE(cap.run({
        "CREATE PROCEDURE mc_reg(s VARCHAR, t VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_MODIFY_SOURCE",
        "CREATE PROCEDURE mc_unreg(s VARCHAR, t VARCHAR) AS LANGUAGE C NAME BLDIN_DROP_MODIFY_SOURCE",
        "CREATE PROCEDURE mc_subs(n VARCHAR, u VARCHAR) AS LANGUAGE C NAME BLDIN_CREATE_SUBSCRIBER",
        "CREATE PROCEDURE mc_poll(subs VARCHAR, parti INT, filter VARCHAR, budget BIGINT, save BOOLEAN, fno INT, "
        "foff BIGINT, mode INT) AS LANGUAGE C NAME BLDIN_POLL_MODIFY_DATA",
        "CREATE SCHEMA MC_S",
        "CREATE TABLE MC_S.T (K INT PRIMARY KEY, V VARCHAR(10))",
        "CREATE TABLE MC_S.U (K INT PRIMARY KEY, V VARCHAR(10))",
        "BEGIN mc_reg('MC_S', 'T'); END",
        "BEGIN mc_subs('MC_SUB', 'SYSDBA'); END",
        "SET AUTO_COMMIT OFF",
        "INSERT INTO MC_S.T VALUES (1, 'one')",
        "INSERT INTO MC_S.T VALUES (2, 'two')",
        "INSERT INTO MC_S.U VALUES (1, 'not kept')",
        "COMMIT",
        "UPDATE MC_S.T SET V = 'uno' WHERE K = 1",
        "DELETE FROM MC_S.T WHERE K = 2",
        "COMMIT",
        "INSERT INTO MC_S.T VALUES (3, 'gone')",
        "ROLLBACK",
    }));
    const std::vector<std::string> first = {
        "DELETE FROM \"MC_S\".\"T\" WHERE \"K\"=2",
        "INSERT INTO \"MC_S\".\"T\" ( \"K\",\"V\" ) VALUES (1,'one')",
        "INSERT INTO \"MC_S\".\"T\" ( \"K\",\"V\" ) VALUES (2,'two')",
        "UPDATE \"MC_S\".\"T\" SET \"V\"='uno' WHERE \"K\"=1",
    };
    EXPECT_EQ(cap.settled_poll(first, false), first);
    // a poll that does not save its position reads the same again; one that saves it
    // leaves nothing for the next
    EXPECT_EQ(cap.poll_rows(true), first);
    EXPECT_EQ(cap.poll_rows(false), std::vector<std::string>{});
    ASSERT_TRUE(cap.run({"INSERT INTO MC_S.T VALUES (4, 'four')", "COMMIT"}));
    const std::vector<std::string> four = {"INSERT INTO \"MC_S\".\"T\" ( \"K\",\"V\" ) VALUES (4,'four')"};
    EXPECT_EQ(cap.settled_poll(four, true), four);

    // the whole database registered (this is the system database): catalog changes keep
    // working and reach the log as statements, not as catalog rows
    ASSERT_TRUE(cap.run({"BEGIN mc_reg(NULL, NULL); END", "COMMIT"}));
    ASSERT_TRUE(cap.run({"CREATE TABLE MC_S.W (K INT PRIMARY KEY)", "INSERT INTO MC_S.W VALUES (7)", "COMMIT",
                         "DROP TABLE MC_S.W", "COMMIT"}));
    const std::vector<std::string> seven = {"INSERT INTO \"MC_S\".\"W\" ( \"K\" ) VALUES (7)"};
    EXPECT_EQ(cap.settled_poll(seven, true), seven);
    ASSERT_TRUE(cap.run({"BEGIN mc_unreg('*', NULL); END", "COMMIT"}));
}

}  // namespace
