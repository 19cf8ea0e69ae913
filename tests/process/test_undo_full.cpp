// test_undo_full.cpp: undo spaces that run out and cannot grow (a full disk, made by a
// fault point that fails every extension), on a real server. The transaction whose
// commit takes the last free unit commits as answered, a statement that then needs a unit
// answers 14028 and leaves nothing of itself, the session goes on answering the same
// clear error, and a restart keeps exactly the committed rows.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int CODE_OF_826 = 14028;  // extending the rollback tablespace failed

TEST(UndoFull, AStatementThatCannotHaveUndoLeavesNothingAndTheSessionGoesOn) {
    TestInstance inst{InstanceSetup::Made};
    // Units of ended transactions never come back while the server runs: every commit
    // uses one up, and the extension's fault point stands for a disk with no room.
    inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                        "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                                        "    def_redo_file_size = 32;\r\n"
                                        "    undo_delay_free = 86400000;\r\n");
    ClientAnswer a;
    std::string committed;
    {
        std::unique_ptr<ServerProc> p;
        ASSERT_TRUE(start_server(inst, &p, {"SV_FAULTS=txn.undo.extend:error"}));
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        ASSERT_TRUE(c.request("create table uf (id integer primary key)", &a));
        ASSERT_FALSE(a.error()) << error_text(a);
        // Autocommit inserts, one per request, until the undo spaces give out: each commit
        // leaves its unit waiting. The one that answers the error must leave no row.
        int failed = 0;
        for (int i = 1; i <= 40000 && !failed; i++) {
            ASSERT_TRUE(c.request("insert into uf values (" + std::to_string(i) + ")", &a));
            if (a.error()) failed = i;
        }
        ASSERT_GT(failed, 1);
        ASSERT_EQ(answer_code(a), CODE_OF_826) << error_text(a);
        committed = std::to_string(failed - 1);
        ASSERT_TRUE(c.request("select count(*), max(id) from uf", &a));
        ASSERT_FALSE(a.error()) << error_text(a);
        EXPECT_EQ(answer_rows(a), std::vector<std::string>{committed + "|" + committed});
        // The session is still usable: each autocommit insert answers the same clear error
        // (not a bad block of a space that does not exist) and leaves no row.
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(c.request("insert into uf values (-1)", &a));
            EXPECT_EQ(answer_code(a), CODE_OF_826) << error_text(a);
        }
        ASSERT_TRUE(c.request("select count(*) from uf where id < 0", &a));
        EXPECT_EQ(answer_rows(a), std::vector<std::string>{"0"});
        p->signal(SIGTERM);
        EXPECT_EQ(p->wait_exit(60000), 4) << p->output();
    }
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ASSERT_TRUE(c.request("select count(*), max(id), min(id) from uf", &a));
    ASSERT_FALSE(a.error()) << error_text(a);
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{committed + "|" + committed + "|1"});
    // With room again, the table takes rows.
    ASSERT_TRUE(c.request("insert into uf values (-1)", &a));
    EXPECT_FALSE(a.error()) << error_text(a);
}

}  // namespace
