// test_stmt_process.cpp: statements that act on the server process itself, against a real
// server: SHUTDOWN refused while another session is connected and IMMEDIATE stopping
// with status 3 and its event line; SET of a setting refused to a plain user and written
// to "sarvik.ini" for the administrator; secrets of a database switch, an encryptor and
// the passwords of CREATE and ALTER USER kept out of the command and error logs; the
// instance's folders as SHOW and the system routines answer them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

namespace {

struct StmtServer : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> proc;
    void SetUp() override { ASSERT_TRUE(start_server(inst, &proc)); }
    ClientLogin how(const std::string& user, const std::string& pass) { return login_of(inst, user, pass); }
    static int code_of(const ClientAnswer& a) { return answer_code(a); }
};

constexpr int CODE_OF_46 = 19247;     // the system is in use
constexpr int CODE_NO_AUTH = 18012;  // 168

TEST_F(StmtServer, ShutdownWaitsForOtherSessionsUnlessImmediate) {
    SvClient admin, other;
    ClientAnswer a;
    ASSERT_TRUE(admin.login(how("SYSDBA", "KOLMEN"), &a)) << proc->output();
    ASSERT_TRUE(other.login(how("SYSDBA", "KOLMEN"), &a)) << proc->output();
    ASSERT_TRUE(admin.request("shutdown", &a));
    EXPECT_EQ(code_of(a), CODE_OF_46);
    EXPECT_TRUE(proc->running());
    ASSERT_TRUE(admin.request("shutdown immediate", &a));
    EXPECT_EQ(code_of(a), 0);
    EXPECT_EQ(proc->wait_exit(60000), 3) << proc->output();
    std::string events = inst.read_file("OMLOG/EVENT.LOG");
    EXPECT_NE(events.find("Recv SHUTDOWN IMMEDIATE."), std::string::npos) << events;
}

// The line of a setting in the settings file, or "" when it has none. Only that line is
// looked at: the file also holds the test's own settings (its random listen port may
// contain any digits).
std::string setting_line(const std::string& ini, const std::string& name) {
    for (size_t at = 0; at < ini.size();) {
        size_t end = ini.find('\n', at);
        if (end == std::string::npos) end = ini.size();
        std::string line = ini.substr(at, end - at);
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line.compare(first, name.size(), name) == 0 &&
            line.find_first_not_of(" \t=", first + name.size()) != first + name.size())
            return line;
        at = end + 1;
    }
    return "";
}

TEST_F(StmtServer, SettingsAreTheAdministratorsAndReachTheSettingsFile) {
    SvClient guest, admin;
    ClientAnswer a;
    ASSERT_TRUE(guest.login(how("GUEST", "PLOVERNITH"), &a)) << proc->output();
    ASSERT_TRUE(guest.request("set max_idle_time to 77", &a));
    EXPECT_EQ(code_of(a), CODE_NO_AUTH);
    std::string ini = inst.read_file("SETUP/sarvik.ini");
    EXPECT_EQ(setting_line(ini, "max_idle_time").find("77"), std::string::npos) << ini;
    ASSERT_TRUE(admin.login(how("SYSDBA", "KOLMEN"), &a)) << proc->output();
    ASSERT_TRUE(admin.request("set max_idle_time to 77", &a));
    EXPECT_EQ(code_of(a), 0) << (a.error() ? a.error()->text : "");
    ini = inst.read_file("SETUP/sarvik.ini");
    std::string line = setting_line(ini, "max_idle_time");
    ASSERT_NE(line, "") << ini;
    EXPECT_NE(line.find("77"), std::string::npos) << line;
}

TEST_F(StmtServer, SecretsOfSwitchAndEncryptorStayOutOfTheLogs) {
    SvClient admin;
    ClientAnswer a;
    ASSERT_TRUE(admin.login(how("SYSDBA", "KOLMEN"), &a)) << proc->output();
    ASSERT_TRUE(admin.request("use SYSTEM user = SYSDBA password = 'Switch0Secret'", &a));
    EXPECT_NE(a.error(), nullptr);
    SvClient sso;  // encryptors are the security officer's
    ASSERT_TRUE(sso.login(how("SYSSSO", "PARVEN"), &a)) << proc->output();
    ASSERT_TRUE(sso.request("create encryptor 'enc1' by 'Encryptor0Key'", &a));
    EXPECT_EQ(a.error(), nullptr);
    // the repeat fails (1174), so its text reaches the error log too
    ASSERT_TRUE(sso.request("create encryptor 'enc1' by 'Encryptor0Key'", &a));
    EXPECT_NE(a.error(), nullptr);
    ASSERT_TRUE(admin.request("show version", &a));  // the logs hold everything before it
    for (const char* log : {"OMLOG/COMMAND.LOG", "OMLOG/ERROR.LOG"}) {
        std::string text = inst.read_file(log);
        EXPECT_EQ(text.find("Switch0Secret"), std::string::npos) << log;
        EXPECT_EQ(text.find("Encryptor0Key"), std::string::npos) << log;
    }
    EXPECT_NE(inst.read_file("OMLOG/ERROR.LOG").find("***"), std::string::npos);
}

TEST_F(StmtServer, PasswordsOfUserStatementsStayOutOfTheLogs) {
    SvClient admin;
    ClientAnswer a;
    ASSERT_TRUE(admin.login(how("SYSDBA", "KOLMEN"), &a)) << proc->output();
    ASSERT_TRUE(admin.request("create user lg_u identified by 'Create#Secret1'", &a));
    EXPECT_EQ(a.error(), nullptr) << (a.error() ? a.error()->text : "");
    ASSERT_TRUE(admin.request("alter user lg_u identified by 'Alter#Secret2'", &a));
    EXPECT_EQ(a.error(), nullptr) << (a.error() ? a.error()->text : "");
    // the same password again fails (160), so its text reaches the error log too
    ASSERT_TRUE(admin.request("alter user lg_u identified by 'Alter#Secret2'", &a));
    EXPECT_NE(a.error(), nullptr);
    ASSERT_TRUE(admin.request("show version", &a));
    for (const char* log : {"OMLOG/COMMAND.LOG", "OMLOG/ERROR.LOG"}) {
        std::string text = inst.read_file(log);
        EXPECT_EQ(text.find("Create#Secret1"), std::string::npos) << log;
        EXPECT_EQ(text.find("Alter#Secret2"), std::string::npos) << log;
    }
}

// The server runs as <root>/BIN/sarvik: its installation folder is <root>/BIN and its work
// folder the one above.
TEST_F(StmtServer, ShowAndRoutinesAnswerTheInstancesFolders) {
    SvClient admin;
    ClientAnswer a;
    ASSERT_TRUE(admin.login(how("SYSDBA", "KOLMEN"), &a)) << proc->output();
    const std::string root = inst.root();
    struct Case {
        const char* sql;
        std::string expect;
    } cases[] = {
        {"show install_path", root + "/BIN"},
        {"show work_path", root},
        {"select get_install_path(1)", root + "/BIN"},
        {"select get_work_path(1)", root},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(admin.request(c.sql, &a)) << c.sql;
        std::vector<std::string> rows = answer_rows(a);
        ASSERT_EQ(rows.size(), 1u) << c.sql << ": " << answer_codes(a) << error_text(a);
        EXPECT_EQ(rows[0], c.expect) << c.sql;
    }
}

}  // namespace
