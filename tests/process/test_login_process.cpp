// test_login_process.cpp: logins and requests through the client library against a real
// server: plain and encrypted logins, refusals and the ban, and bad input that closes only
// its own connection while another session is still answered.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "server_session.h"

namespace {

template <size_t N>
std::string lit(const char (&s)[N]) {
    return std::string(s, N - 1);
}

struct LoginServer : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> proc;
    void SetUp() override { ASSERT_TRUE(start_server(inst, &proc)); }
    ClientLogin how(const std::string& user, const std::string& pass, bool ssl = false) {
        ClientLogin h = login_of(inst, user, pass);
        h.ssl = ssl;
        return h;
    }
    // Runs the shell on a script file of the instance; its exit status, output in *out.
    int run_shell(const std::string& name, const std::string& script, std::string* out,
                  const std::string& options = "") {
        inst.write_file(name, script);
        std::string cmd = built_bin_dir() + "/sarvik-sql -p " + std::to_string(inst.port()) +
                          " -u SYSDBA -w KOLMEN -f " + inst.path(name) + options + " > " + inst.path("shell.out") +
                          " 2>&1";
        int st = system(cmd.c_str());
        *out = inst.read_file("shell.out");
        return st;
    }
};

TEST_F(LoginServer, PlainAndEncryptedLoginsAnswerAndServeRequests) {
    for (bool ssl : {false, true}) {
        SvClient c;
        ClientAnswer a;
        ASSERT_TRUE(c.login(how("SYSDBA", "KOLMEN", ssl), &a)) << answer_codes(a) << proc->output();
        EXPECT_EQ(answer_codes(a), "NK");
        // A statement with a syntax error is answered with its error head, then 'K'.
        ASSERT_TRUE(c.request("\n\n    )", &a)) << ssl;
        ASSERT_NE(a.error(), nullptr) << answer_codes(a);
        int code, line, col;
        std::string msg;
        EXPECT_TRUE(wire_error_head(a.error()->text, &code, &line, &col, &msg)) << a.error()->text;
        EXPECT_NE(code, 0);
        EXPECT_EQ(a.msgs.back().code, 'K');
        // A request with bound parameters (two rows) is read whole and answered.
        WireParam p1{"", 1, 5, {false, std::string("\0\0\0\x07", 4)}};
        WireParam p2{"", 1, 30, {false, "text"}};
        ASSERT_TRUE(c.request("\n\n    )", &a, {{p1, p2}, {p1, p2}})) << ssl;
        EXPECT_NE(a.error(), nullptr);
        EXPECT_EQ(a.msgs.back().code, 'K');
    }
}

// A package body that does not compile answers its error followed by the failing member's
// own compile error with its line and cause, as a routine's compile error does.
TEST_F(LoginServer, APackageBodysErrorIsFollowedByItsMembersCompileError) {
    SvClient c;
    ClientAnswer a;
    ASSERT_TRUE(c.login(how("SYSDBA", "KOLMEN"), &a)) << answer_codes(a) << proc->output();
    ASSERT_TRUE(c.request("create or replace package lp_pkg as procedure p1; procedure p2; end;", &a));
    ASSERT_EQ(a.error(), nullptr) << a.error()->text;
    ASSERT_TRUE(c.request("create or replace package body lp_pkg as\n"
                          "procedure p1 as begin null; end;\n"
                          "procedure p2 as\n"
                          "begin\n"
                          "  insert into lp_no_such values (1);\n"
                          "end;\n"
                          "end;",
                          &a));
    ASSERT_NE(a.error(), nullptr) << answer_codes(a);
    int code, line, col;
    std::string msg;
    EXPECT_TRUE(wire_error_head(a.error()->text, &code, &line, &col, &msg)) << a.error()->text;
    EXPECT_EQ(code, 5348) << a.error()->text;
    EXPECT_NE(msg.find("\r\n\t[E21197 L5 C3] "), std::string::npos) << a.error()->text;
    EXPECT_NE(msg.find("LP_NO_SUCH"), std::string::npos) << a.error()->text;
}

// Errors come back with the line and column of their place in the request text.
TEST_F(LoginServer, ErrorsCarryTheirLineAndColumn) {
    SvClient c;
    ClientAnswer a;
    ASSERT_TRUE(c.login(how("SYSDBA", "KOLMEN"), &a)) << answer_codes(a) << proc->output();
    int code, line, col;
    std::string msg;
    // A syntax error sits at the end of the last good token: FROM ends at line 3, column
    // 5. The head of the whole request's syntax error has no position; the entry has.
    ASSERT_TRUE(c.request("select\n1\nfrom )", &a));
    ASSERT_NE(a.error(), nullptr) << answer_codes(a);
    EXPECT_TRUE(wire_error_head(a.error()->text, &code, &line, &col, &msg)) << a.error()->text;
    EXPECT_EQ(line, 0) << a.error()->text;
    EXPECT_NE(msg.find("\r\n\t[E19132 L3 C5] "), std::string::npos) << a.error()->text;
    EXPECT_EQ(a.msgs.back().code, 'K');
    // A lexical error is the request's error itself: its head carries the place of the
    // offending token (a quote left open at line 3, column 5) through the server's repair.
    ASSERT_TRUE(c.request("select 1\nfrom t\n    'abc", &a));
    ASSERT_NE(a.error(), nullptr) << answer_codes(a);
    EXPECT_TRUE(wire_error_head(a.error()->text, &code, &line, &col, &msg)) << a.error()->text;
    EXPECT_NE(code, 0);
    EXPECT_EQ(line, 3) << a.error()->text;
    EXPECT_EQ(col, 5) << a.error()->text;
    EXPECT_EQ(a.msgs.back().code, 'K');
    // The position does not outlive its request: the next error starts clean.
    ASSERT_TRUE(c.request("\n\n    )", &a));
    ASSERT_NE(a.error(), nullptr) << answer_codes(a);
    EXPECT_TRUE(wire_error_head(a.error()->text, &code, &line, &col, &msg)) << a.error()->text;
    EXPECT_EQ(line, 0) << a.error()->text;
    EXPECT_EQ(msg.find(" L"), std::string::npos) << a.error()->text;
}

TEST_F(LoginServer, RefusalsAndTheBanOfRepeatedFailures) {
    SvClient c;
    ClientAnswer a;
    ClientLogin bad_db = how("SYSDBA", "KOLMEN");
    bad_db.database = "NOSUCH";
    EXPECT_FALSE(c.login(bad_db, &a));
    ASSERT_EQ(answer_codes(a), "F");
    EXPECT_EQ(a.msgs[0].text, "Cann't open database:NOSUCH");
    {
        SvClient dba;
        ASSERT_TRUE(dba.login(how("SYSDBA", "KOLMEN"), &a));
        ASSERT_TRUE(dba.request("create user u2 identified by 'U2pass#2027'", &a));
        ASSERT_EQ(a.error(), nullptr) << error_text(a);
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_FALSE(c.login(how("U2", "WRONG"), &a));
        ASSERT_EQ(answer_codes(a), "F") << i;
        EXPECT_EQ(a.msgs[0].text, "Illegal user.");
    }
    // U2 from this address is held off now: even its right password is refused, unseen.
    EXPECT_FALSE(c.login(how("U2", "U2pass#2027"), &a));
    ASSERT_EQ(answer_codes(a), "F");
    EXPECT_EQ(a.msgs[0].text, "Illegal user.");
    // Another user's failures lock the administrator out of nothing.
    SvClient admin;
    ASSERT_TRUE(admin.login(how("SYSDBA", "KOLMEN"), &a)) << answer_codes(a);
    ASSERT_TRUE(admin.request("SELECT 1", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
}

// Guessing a password with USE inside a session counts as failed logins do: after
// "conn_fail_cnt" failures the session's further switches to that user are refused even
// with the right password, while the user's own login from the same address stands.
TEST_F(LoginServer, FailedSwitchesByUseAreHeldOffLikeFailedLogins) {
    SvClient dba;
    ClientAnswer a;
    ASSERT_TRUE(dba.login(how("SYSDBA", "KOLMEN"), &a));
    ASSERT_TRUE(dba.request("create user u3 identified by 'U3pass#2027'", &a));
    ASSERT_EQ(a.error(), nullptr) << error_text(a);
    SvClient u3;
    ASSERT_TRUE(u3.login(how("U3", "U3pass#2027"), &a)) << answer_codes(a);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(u3.request("use system user = sysdba password = 'guess" + std::to_string(i) + "'", &a));
        EXPECT_NE(a.error(), nullptr) << i;
    }
    ASSERT_TRUE(u3.request("use system user = sysdba password = 'KOLMEN'", &a));
    EXPECT_NE(a.error(), nullptr) << "the right password after three guesses must be refused";
    ASSERT_TRUE(u3.request("SELECT 1", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"}) << error_text(a);
    SvClient admin;
    ASSERT_TRUE(admin.login(how("SYSDBA", "KOLMEN"), &a)) << answer_codes(a);
    // the administrator's own switch is a check of its own
    ASSERT_TRUE(admin.request("use system user = sysdba password = 'KOLMEN'", &a));
    EXPECT_EQ(a.error(), nullptr) << error_text(a);
}

// With auditing on, a refused switch by USE is recorded under the login rule of the user
// it switches to, as a refused login is, although its statement fails.
TEST(LoginAuditServer, ARefusedSwitchByUseIsAudited) {
    TestInstance inst{InstanceSetup::Made};
    inst.write_file("SETUP/sarvik.ini", inst.read_file("SETUP/sarvik.ini") + "    enable_audit = true;\r\n");
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc));
    ClientAnswer a;
    SvClient dba, auditor, u5;
    ASSERT_TRUE(log_in(dba, login_of(inst), *proc));
    for (const char* sql :
         {"create user u5 identified by 'U5pass#2027'", "create user u6 identified by 'U6pass#2027'"}) {
        ASSERT_TRUE(dba.request(sql, &a));
        ASSERT_EQ(a.error(), nullptr) << error_text(a);
    }
    ASSERT_TRUE(log_in(auditor, login_of(inst, "SYSAUDITOR", "BRONTWEKAL"), *proc));
    ASSERT_TRUE(auditor.request("audit login by u6", &a));
    ASSERT_EQ(a.error(), nullptr) << error_text(a);
    ASSERT_TRUE(log_in(u5, login_of(inst, "U5", "U5pass#2027"), *proc));
    ASSERT_TRUE(u5.request("use system user = u6 password = 'Wrong#2027'", &a));
    EXPECT_NE(a.error(), nullptr);
    ASSERT_TRUE(auditor.request("select count(*) from sysauditor.sys_audit_results where audit_type = 1 and "
                                "obj_name = 'U6' and action = 44 and success = false",
                                &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"}) << error_text(a);
}

TEST_F(LoginServer, BadInputClosesOnlyItsOwnConnection) {
    SvClient keep;
    ClientAnswer a;
    ASSERT_TRUE(keep.login(how("SYSDBA", "KOLMEN"), &a));
    const std::string bad_requests[] = {
        lit("?\0\0\0\x05sel"),                                            // truncated, then closed
        lit("?\0\0\0\x01x\0\x80\0\0\0"),                                  // negative count word
        lit("?\0\0\0\x01x\0\0\0\0\x01\0\0\0\x01\0\x05\0\0\0\x02\0\x07"),  // INTEGER with L = 2
        lit("garbage"),
    };
    for (const std::string& bytes : bad_requests) {
        SvClient c;
        ASSERT_TRUE(c.login(how("SYSDBA", "KOLMEN"), &a));
        ASSERT_TRUE(c.send_raw(bytes));
        if (bytes[0] == '?' && bytes.size() == 8) c.close();
        else {
            EXPECT_FALSE(c.read_answer(&a)) << bytes.size();
            EXPECT_TRUE(a.closed);
        }
        ASSERT_TRUE(keep.request("\n\n    )", &a)) << proc->output();
        EXPECT_EQ(a.msgs.back().code, 'K');
    }
    // Garbage instead of a login text is closed without an answer.
    int s = connect_loopback(inst.port());
    ASSERT_GE(s, 0);
    ASSERT_EQ(write(s, "garbage around a login", 22), 22);
    char b[16];
    EXPECT_EQ(read(s, b, sizeof b), 0);
    close(s);
    ASSERT_TRUE(keep.request("\n\n    )", &a));
    EXPECT_EQ(a.msgs.back().code, 'K');
}

}  // namespace

namespace {
TEST(TrustFile, MalformedFileEndsTheStartWithStatus3) {
    TestInstance inst{InstanceSetup::Made};
    inst.write_file("SETUP/trust.ini", "trust db1 u1 from 10.0.0.1 # note\r\n");
    RunResult r = inst.run({"-child"}, "", "", 60000);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
}
}  // namespace

namespace {
// A script's answers come in the order of its statements, a failure names its line, the
// run goes on past it and ends with status 1; --stop-on-error ends it at the failure.
TEST_F(LoginServer, ShellScriptShowsTheFailingStatementAndEndsWithStatus1) {
    const std::string script = "select 'first' from dual;\n\n    );\nselect 'after' from dual;\n";
    for (bool stop : {false, true}) {
        std::string out;
        int st = run_shell("bad.sql", script, &out, stop ? " --stop-on-error" : "");
        ASSERT_TRUE(WIFEXITED(st)) << out;
        EXPECT_EQ(WEXITSTATUS(st), 1) << out;
        size_t first = out.find("first"), error = out.find(inst.path("bad.sql") + ":3: ERROR 19132");
        ASSERT_NE(first, std::string::npos) << out;
        ASSERT_NE(error, std::string::npos) << out;
        EXPECT_LT(first, error) << out;
        if (stop) EXPECT_EQ(out.find("after"), std::string::npos) << out;
        else EXPECT_GT(out.find("after"), error) << out;
    }
}

// A text holding a NUL byte is printed whole: the rest of the row and of the answer
// follow it.
TEST_F(LoginServer, ShellPrintsATextWithANulByteWhole) {
    std::string out;
    int st = run_shell("nul.sql",
                       "create table nul_t (c clob);\n"
                       "insert into nul_t values (rpad(chr(0), 3, 'z'));\n"
                       "select c as t, 7 as n from nul_t;\n"
                       "select 'next' from dual;\n",
                       &out);
    ASSERT_TRUE(WIFEXITED(st)) << out;
    EXPECT_EQ(WEXITSTATUS(st), 0) << out;
    EXPECT_NE(out.find(lit("\0zz | 7\n(1 row)")), std::string::npos) << out;
    EXPECT_NE(out.find("next"), std::string::npos) << out;
}

// The interactive shell through a pseudo-terminal, as a user meets it: help, DDL saying
// OK, INSERT counting its rows, headings named as the query names them, binary values in
// hexadecimal, describe, quit, and the history kept for the next run.
TEST_F(LoginServer, TheInteractiveShellAsAUserMeetsIt) {
    const std::string home = inst.path("home");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    struct Shell {
        int fd = -1;
        pid_t pid = -1;
        std::string seen;
        size_t at = 0;
        // Reads until text appears after the last match (or ms pass); false when it does not.
        bool expect(const std::string& text, int ms = 10000) {
            auto t0 = std::chrono::steady_clock::now();
            for (;;) {
                size_t f = seen.find(text, at);
                if (f != std::string::npos) return at = f + text.size(), true;
                int left =
                    ms -
                    int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                            .count());
                if (left <= 0) return false;
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, left) <= 0) continue;
                char buf[4096];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) return false;
                seen.append(buf, size_t(n));
            }
        }
        void type(const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size())); }
        // The shell's exit status once it has ended (killed after 5 s).
        int end() {
            int status = -1;
            for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(25000);
            if (waitpid(pid, &status, WNOHANG) == 0) kill(pid, SIGKILL), waitpid(pid, &status, 0);
            close(fd);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    };
    auto start = [&](Shell* sh) {
        sh->pid = forkpty(&sh->fd, nullptr, nullptr, nullptr);
        if (sh->pid == 0) {
            setenv("SARVIK_PASSWORD", "KOLMEN", 1);
            setenv("HOME", home.c_str(), 1);
            std::string shell = built_bin_dir() + "/sarvik-sql", port = std::to_string(inst.port());
            execl(shell.c_str(), "sarvik-sql", "-p", port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    };
    Shell sh;
    start(&sh);
    ASSERT_GT(sh.pid, 0);
    ASSERT_TRUE(sh.expect("SQL> ", 20000)) << sh.seen;
    sh.type("help\r");
    ASSERT_TRUE(sh.expect("describe NAME")) << sh.seen;
    sh.type("create table sh_t(id int primary key, city varchar(20) not null, b binary(2));\r");
    ASSERT_TRUE(sh.expect("OK")) << sh.seen;
    sh.type("insert into sh_t values (1, 'Oslo', cast('ab' as binary(2))), (2, 'Rome', null);\r");
    ASSERT_TRUE(sh.expect("2 rows inserted")) << sh.seen;
    sh.type("select city as town, sh_t.id, b from sh_t where id = 1;\r");
    ASSERT_TRUE(sh.expect("TOWN | ID | B")) << sh.seen;
    ASSERT_TRUE(sh.expect("Oslo | 1  | 0x6162")) << sh.seen;
    sh.type("describe sh_t\r");
    ASSERT_TRUE(sh.expect("Table SYSDBA.SH_T")) << sh.seen;
    ASSERT_TRUE(sh.expect("CITY   | VARCHAR(20) | NOT NULL")) << sh.seen;
    ASSERT_TRUE(sh.expect("PRIMARY (\"ID\")")) << sh.seen;
    sh.type("select 'from ' || 'history' from dual;\r");
    ASSERT_TRUE(sh.expect("from history")) << sh.seen;
    sh.type("quit\r");
    EXPECT_EQ(sh.end(), 0) << sh.seen;
    EXPECT_NE(inst.read_file("home/.sarvik_sql_history").find("describe sh_t"), std::string::npos);

    // The next run recalls the earlier lines: two steps back is the select before quit.
    Shell again;
    start(&again);
    ASSERT_GT(again.pid, 0);
    ASSERT_TRUE(again.expect("SQL> ", 20000)) << again.seen;
    again.type("\x10\x10\r");  // Ctrl-P twice: previous lines
    ASSERT_TRUE(again.expect("from history\r\n(1 row)")) << again.seen;
    again.type("exit\r");
    EXPECT_EQ(again.end(), 0) << again.seen;
}

// SHOW answers with a one-column result set, over a plain and an encrypted session, and
// what SET changed is what the next SHOW of the same session answers.
TEST_F(LoginServer, ShowAnswersWithAResultSetAndSetChangesOnlyItsSession) {
    for (bool ssl : {false, true}) {
        SvClient c, other;
        ClientAnswer a;
        ASSERT_TRUE(c.login(how("SYSDBA", "KOLMEN", ssl), &a)) << answer_codes(a) << proc->output();
        ASSERT_TRUE(other.login(how("SYSDBA", "KOLMEN"), &a)) << answer_codes(a);
        ASSERT_TRUE(c.request("set lock_timeout to 1234", &a));
        EXPECT_EQ(a.error(), nullptr) << a.error()->text;
        ASSERT_TRUE(c.request("show lock_timeout", &a));
        EXPECT_EQ(answer_codes(a), "ARK") << ssl;
        ASSERT_EQ(a.msgs[0].columns.size(), 1u);
        EXPECT_EQ(a.msgs[0].columns[0].name, "LOCK_TIMEOUT");  // names fold as identifiers do
        EXPECT_EQ(a.msgs[0].columns[0].type_id, 5u);
        EXPECT_EQ(wire_value_text(5, a.msgs[1].values[0]), "1234");
        ASSERT_TRUE(other.request("show lock_timeout", &a));
        ASSERT_EQ(answer_codes(a), "ARK");
        EXPECT_EQ(wire_value_text(5, a.msgs[1].values[0]), "0");
    }
    // RESULT=CHAR: the INTEGER column carries its text
    SvClient t;
    ClientLogin h = how("SYSDBA", "KOLMEN");
    h.extra = "RESULT=CHAR";
    ClientAnswer a;
    ASSERT_TRUE(t.login(h, &a));
    ASSERT_TRUE(t.request("show driver_version", &a));
    ASSERT_EQ(answer_codes(a), "ARK");
    EXPECT_EQ(a.msgs[1].values[0].bytes, "301");
    EXPECT_TRUE(a.values_as_text);
}

// A client speaking GBK logs in with a non-ASCII name and password that the catalog keeps
// in UTF-8; and a message that a procedural block raises in a GBK database reaches a UTF-8
// client as the text it wrote.
TEST_F(LoginServer, NonAsciiNamesAndMessagesCrossCharacterSets) {
    const std::string name_u8 = "\xE7\x94\xA8\xE6\x88\xB7\xE7\x94\xB2", name_gbk = "\xD3\xC3\xBB\xA7\xBC\xD7";
    const std::string pass_u8 = "Abc#1234\xE4\xB8\xADx", pass_gbk = "Abc#1234\xD6\xD0x";
    const std::string msg_u8 = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB6\x88\xE6\x81\xAF";
    auto as = [&](const std::string& user, const std::string& pass, const char* charset) {
        ClientLogin h = how(user, pass);
        h.extra = std::string("CHAR_SET=") + charset;
        return h;
    };
    SvClient admin;
    ClientAnswer a;
    ASSERT_TRUE(admin.login(as("SYSDBA", "KOLMEN", "UTF8"), &a)) << answer_codes(a) << proc->output();
    ASSERT_TRUE(admin.request("create user \"" + name_u8 + "\" identified by '" + pass_u8 + "'", &a));
    ASSERT_EQ(a.error(), nullptr) << error_text(a);
    struct Case {
        std::string user, pass;
        const char* charset;
        bool logs_in;
    } cases[] = {
        {name_gbk, pass_gbk, "GBK", true},
        {name_u8, pass_u8, "UTF8", true},
        {name_gbk, pass_gbk, "UTF8", false},  // GBK bytes read as UTF-8 name nobody
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        SvClient u;
        EXPECT_EQ(u.login(as(c.user, c.pass, c.charset), &a), c.logs_in) << answer_codes(a);
        if (c.logs_in) {
            ASSERT_TRUE(u.request("select 1", &a));
            EXPECT_EQ(a.error(), nullptr) << error_text(a);
        }
    }

    ASSERT_TRUE(admin.request("create database rae_gbk character set GBK", &a));
    ASSERT_EQ(a.error(), nullptr) << error_text(a);
    SvClient g;
    ClientLogin in_gbk = as("SYSDBA", "KOLMEN", "UTF8");
    in_gbk.database = "RAE_GBK";
    ASSERT_TRUE(g.login(in_gbk, &a)) << answer_codes(a);
    ASSERT_TRUE(g.request("begin raise_application_error(-20001, '" + msg_u8 + "'); end;", &a));
    EXPECT_NE(error_text(a).find(msg_u8), std::string::npos) << error_text(a);
}

TEST_F(LoginServer, ShellShowsAResultTable) {
    std::string out;
    int st =
        run_shell("show.sql", "show compatible_mode;\nset compatible_mode to 'oracle';\nshow compatible_mode;\n", &out);
    ASSERT_TRUE(WIFEXITED(st)) << out;
    EXPECT_EQ(WEXITSTATUS(st), 0) << out;
    size_t first = out.find("COMPATIBLE_MODE\n---------------\nNONE\n(1 row)");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("NONE", first), std::string::npos) << out;
    EXPECT_NE(out.find("ORACLE", out.find("NONE", first)), std::string::npos) << out;
}
}  // namespace

namespace {
// A fresh instance whose settings give each user two sessions and the administrator
// another initial password: the built-in account takes the setting's password, and a
// third concurrent session is refused until one of the others has ended.
TEST(LoginQuotaServer, SessionQuotaAndTheAdministratorsInitialPassword) {
    TestInstance inst;
    inst.write_file("SETUP/sarvik.ini",
                    "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                    "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                    "    def_redo_file_size = 32;\r\n    session_per_user = 2;\r\n"
                    "    conn_fail_cnt = 100;\r\n"
                    "    sysdba_init_pass = \"QuotaPass21\";\r\n");
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc));
    ClientAnswer a;
    {
        SvClient old;
        EXPECT_FALSE(old.login(login_of(inst, "SYSDBA", "KOLMEN"), &a)) << "the default is not the password";
        ASSERT_EQ(answer_codes(a), "F");
        EXPECT_EQ(a.msgs[0].text, "Illegal user.");
    }
    SvClient c1, c2;
    ASSERT_TRUE(log_in(c1, login_of(inst, "SYSDBA", "QuotaPass21"), *proc));
    ASSERT_TRUE(log_in(c2, login_of(inst, "SYSDBA", "QuotaPass21"), *proc));
    {
        SvClient c3;
        EXPECT_FALSE(c3.login(login_of(inst, "SYSDBA", "QuotaPass21"), &a)) << "a third session";
        ASSERT_EQ(answer_codes(a), "F");
        EXPECT_EQ(a.msgs[0].text, "Illegal user.");
    }
    ASSERT_TRUE(c2.request("\n\n    )", &a)) << "the two sessions still serve";
    c1.close();
    // The server sees the closed connection on its next sweep; until then the count holds.
    bool admitted = false;
    for (int i = 0; i < 100 && !admitted; i++) {
        SvClient c4;
        admitted = c4.login(login_of(inst, "SYSDBA", "QuotaPass21"), &a);
        if (!admitted) usleep(100 * 1000);
    }
    EXPECT_TRUE(admitted) << proc->output();
}
}  // namespace
