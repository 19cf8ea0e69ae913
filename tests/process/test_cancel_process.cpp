// test_cancel_process.cpp: stopping work over the wire against one real server: the
// client's cancel of a running statement (which ends that statement only), DROP SESSION of a session in a long join,
// sort, hash join or procedural loop, a client that goes away mid-statement, the memory and temporary space of a
// cancelled statement given back, ABORT SESSION, the shell's Ctrl-C through a pseudo-terminal, a script's statement
// longer than 30 s, and the request handler reading the client's own mark only once the receiver has made it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "answer_code.h"
#include "pty_shell.h"
#include "server_session.h"

namespace {

constexpr int CODE_CANCELLED = 19001;         // the statement was stopped by DROP SESSION or a kill
constexpr int CODE_CLIENT_CANCELLED = 19118;  // the client's cancel ended the statement only

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Three tables of 10,000 rows: any three-way cross join of them runs for hours.
const char* const CROSS_JOIN = "select count(*) from c1, c2, c3 where c1.a + c2.a + c3.a < 0";
// One walk of the index-organised table ci (10,000 rows) whose filter takes about a
// millisecond a row and rejects every one: no operator above it sees a row, so only the
// walk itself can see the cancel (between its pages).
const char* const IOT_WALK = "select count(*) from ci where length(repeat('x', 100000 + ci.v)) < 0";

struct CancelServer : ::testing::Test {
    static TestInstance* inst;
    static std::unique_ptr<ServerProc> proc;
    static std::string set_up_failure;

    static void SetUpTestSuite() {
        inst = new TestInstance(InstanceSetup::Made);
        ::testing::AssertionResult up = start_server(*inst, &proc);
        if (!up) {
            set_up_failure = up.message();
            return;
        }
        SvClient c;
        ClientAnswer a;
        if (!c.login(login_of(*inst), &a)) {
            set_up_failure = "the set-up login failed:\n" + proc->output();
            return;
        }
        for (const char* sql :
             {"create table c1(a int)", "create table c2(a int)", "create table c3(a int)",
              "begin for i in 1..10000 loop insert into c1 values(i); end loop; end;",
              "insert into c2 select * from c1", "insert into c3 select * from c1", "create table kept(a int)",
              "create table ci(k int primary key, v int) organization index", "insert into ci select a, a from c1"})
            if (!c.request(sql, &a) || a.error()) {
                set_up_failure = std::string(sql) + ": " + error_text(a);
                return;
            }
    }
    static void TearDownTestSuite() {
        proc.reset();
        delete inst;
        inst = nullptr;
    }

    void SetUp() override {
        if (!set_up_failure.empty()) GTEST_FAIL() << set_up_failure;
    }

    static void connect(SvClient& c, const std::string& extra = "") {
        ClientLogin how = login_of(*inst);
        how.extra = extra;
        ASSERT_TRUE(log_in(c, how, *proc));
    }
    static std::string one_value(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        if (!c.request(sql, &a) || a.error()) return "error: " + error_text(a);
        std::vector<std::string> rows = answer_rows(a);
        return rows.empty() ? "" : rows[0];
    }
    static std::string session_id(SvClient& c) { return one_value(c, "select userenv('SID')"); }
    // Whether the session is still listed by the session view.
    static bool listed(SvClient& admin, const std::string& sid) {
        return one_value(admin, "select count(*) from sys_sessions where session_id = " + sid) != "0";
    }
    // Waits at most ms until the session has left the session view.
    static bool gone_within(SvClient& admin, const std::string& sid, int ms) {
        auto t0 = Clock::now();
        while (ms_since(t0) < ms) {
            if (!listed(admin, sid)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Sends sql and gives it time to get going (its answer has not come).
    static void start_long(SvClient& c, const std::string& sql) {
        ASSERT_TRUE(c.send_request(sql));
        pollfd p{c.socket(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 300), 0) << sql << " answered at once";
    }
};
TestInstance* CancelServer::inst = nullptr;
std::unique_ptr<ServerProc> CancelServer::proc;
std::string CancelServer::set_up_failure;

TEST_F(CancelServer, ClientCancelStopsLongJoinsAndTheConnectionGoesOn) {
    SvClient c;
    connect(c);
    for (const char* sql : {CROSS_JOIN, IOT_WALK}) {
        SCOPED_TRACE(sql);
        start_long(c, sql);
        auto t0 = Clock::now();
        ASSERT_TRUE(c.cancel());
        ClientAnswer a;
        ASSERT_TRUE(c.read_answer(&a));
        EXPECT_LT(ms_since(t0), 1000);
        EXPECT_EQ(answer_code(a), CODE_CLIENT_CANCELLED) << answer_codes(a);
        EXPECT_NE(error_text(a).find("cancelled by the client"), std::string::npos) << error_text(a);
        EXPECT_EQ(one_value(c, "select 1"), "1");
        // a second statement is not hit by the first one's cancel
        EXPECT_EQ(one_value(c, "select count(*) from c1"), "10000");
    }
}

// The client's cancel ends the running statement only: what it changed goes (here the
// row an INSERT ... SELECT had stored before it was stopped), the transaction's earlier
// change and the session's transaction stay, and a commit keeps that change.
TEST_F(CancelServer, CancelEndsOnlyTheStatement) {
    SvClient c, admin;
    connect(c, "AUTO_COMMIT=FALSE");
    connect(admin);
    ClientAnswer a;
    ASSERT_TRUE(c.request("insert into kept values (7)", &a));
    ASSERT_EQ(answer_code(a), 0) << error_text(a);
    // the first pair joins at once, every later one takes about a millisecond to refuse
    start_long(
        c, "insert into kept select c1.a + 100 from c1, c2 where c2.a = 1 or length(repeat('x', 100000 + c2.a)) < 0");
    ASSERT_TRUE(c.cancel());
    ASSERT_TRUE(c.read_answer(&a));
    EXPECT_EQ(answer_code(a), CODE_CLIENT_CANCELLED) << answer_codes(a);
    EXPECT_EQ(one_value(c, "select count(*) from kept"), "1");
    EXPECT_EQ(one_value(c, "select max(a) from kept"), "7");
    ASSERT_TRUE(c.request("commit", &a));
    EXPECT_EQ(answer_code(a), 0) << error_text(a);
    EXPECT_EQ(one_value(admin, "select count(*) from kept"), "1");
    // the table is not left locked
    ASSERT_TRUE(admin.request("insert into kept values (8)", &a));
    EXPECT_EQ(answer_code(a), 0) << error_text(a);
    EXPECT_EQ(one_value(admin, "select count(*) from kept"), "2");
    ASSERT_TRUE(admin.request("delete from kept", &a));
}

TEST_F(CancelServer, DropSessionEndsALongStatementAtOnce) {
    struct Case {
        const char* what;
        std::string sql;
    } cases[] = {
        {"nested-loop cross join", CROSS_JOIN},
        {"walk of an index-organised table", IOT_WALK},
        {"sort", "select c1.a, c2.a from c1, c2 order by c1.a + c2.a desc"},
        {"hash join", "select count(*) from c1 join c2 on c1.a - c1.a = c2.a - c2.a join c3 on c3.a = c2.a + c1.a"},
        {"procedural loop",
         "begin for i in 1..2000000000 loop insert into kept select count(*) from c1, c2 where c1.a = -c2.a; end loop; end;"},
    };
    SvClient admin;
    connect(admin);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (bool immediate : {false, true}) {
            SvClient c;
            connect(c);
            std::string sid = session_id(c);
            start_long(c, k.sql);
            auto t0 = Clock::now();
            ClientAnswer a;
            ASSERT_TRUE(admin.request("drop session " + sid + (immediate ? " immediate" : ""), &a));
            EXPECT_EQ(answer_code(a), 0) << error_text(a);
            EXPECT_LT(ms_since(t0), 1000);
            EXPECT_FALSE(listed(admin, sid));
            // the victim gets the cancel error, or finds its connection closed
            c.read_answer(&a);
            EXPECT_TRUE(a.closed || answer_code(a) == CODE_CANCELLED) << answer_codes(a);
            EXPECT_FALSE(c.request("select 1", &a) && !a.closed && !a.error());
        }
    }
    // nothing was left behind: only the administrator's session is listed
    EXPECT_EQ(one_value(admin, "select count(*) from sys_sessions"), "1");
}

TEST_F(CancelServer, ClientGoneMidStatementEndsItsStatement) {
    SvClient admin;
    connect(admin);
    SvClient c;
    connect(c);
    std::string sid = session_id(c);
    start_long(c, CROSS_JOIN);
    c.close();
    EXPECT_TRUE(gone_within(admin, sid, 2000));
}

// A sort that spilled and a hash join, cancelled by the client and by DROP SESSION: the
// work memory comes back, and so does the temporary space: a dropped temporary store keeps
// its chunk for the next one (free chunks are counted after the first cancelled sort), so
// each statement after it finds its room again instead of running the 64 chunks out.
TEST_F(CancelServer, CancelledStatementsGiveBackTheirMemoryAndSpill) {
    SvClient admin;
    connect(admin);
    auto temp_free = [&] {
        return atol(one_value(admin, "select free_chunk_num from sys_tablespaces where space_name = 'TEMP'").c_str());
    };
    auto sga_free = [&] { return atol(one_value(admin, "select free_sga_mem from sys_mem_status").c_str()); };
    const std::string sort = "select c1.a, c2.a from c1, c2 order by c1.a + c2.a desc";
    const std::string hash =
        "select count(*) from c1 join c2 on c1.a - c1.a = c2.a - c2.a join c3 on c3.a = c2.a + c1.a";
    // Runs sql for ms, then stops it; the statement must not have ended by itself.
    auto run_and_stop = [&](const std::string& sql, bool drop, int ms) {
        SvClient c;
        connect(c);
        std::string sid = session_id(c);
        start_long(c, sql);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ClientAnswer a;
        if (drop) {
            EXPECT_TRUE(admin.request("drop session " + sid, &a));
            EXPECT_EQ(answer_code(a), 0) << error_text(a);
            EXPECT_FALSE(listed(admin, sid));
        } else {
            EXPECT_TRUE(c.cancel());
            EXPECT_TRUE(c.read_answer(&a));
            EXPECT_EQ(answer_code(a), CODE_CLIENT_CANCELLED) << sql << ": " << answer_codes(a);
        }
    };
    // Waits at most 2 s for the work memory to come back and the temporary space to reach
    // its level.
    auto back_within = [&](long temp, long sga) {
        for (auto t0 = Clock::now(); ms_since(t0) < 2000;) {
            if (temp_free() >= temp && sga_free() == sga) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    const long first_temp = temp_free(), sga = sga_free();
    // the first sort runs until it has spilled a good part of the temporary space
    auto t0 = Clock::now();
    {
        SvClient c;
        connect(c);
        start_long(c, sort);
        while (temp_free() > first_temp / 2 && ms_since(t0) < 30000)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_LE(temp_free(), first_temp / 2) << "the sort did not spill";
        ASSERT_TRUE(c.cancel());
        ClientAnswer a;
        ASSERT_TRUE(c.read_answer(&a));
        EXPECT_EQ(answer_code(a), CODE_CLIENT_CANCELLED) << answer_codes(a);
    }
    const int spill_ms = int(ms_since(t0)) + 500;
    EXPECT_TRUE(back_within(0, sga)) << "work memory free " << sga_free() << " (was " << sga << ")";
    const long temp = temp_free();
    for (int round = 0; round < 2; round++) {
        for (bool drop : {false, true}) {
            SCOPED_TRACE(drop ? "DROP SESSION" : "the client's cancel");
            run_and_stop(sort, drop, spill_ms);
            EXPECT_TRUE(back_within(temp, sga)) << "sort: temporary chunks free " << temp_free() << " (were " << temp
                                                << "), work memory free " << sga_free() << " (was " << sga << ")";
            run_and_stop(hash, drop, 600);
            EXPECT_TRUE(back_within(temp, sga))
                << "hash join: temporary chunks free " << temp_free() << " (were " << temp << "), work memory free "
                << sga_free() << " (was " << sga << ")";
        }
    }
}

TEST_F(CancelServer, AbortSessionIsRefusedNamingDropSession) {
    SvClient admin;
    connect(admin);
    ClientAnswer a;
    ASSERT_TRUE(admin.request("abort session 12345", &a));
    ASSERT_NE(a.error(), nullptr);
    EXPECT_NE(error_text(a).find("DROP SESSION"), std::string::npos) << error_text(a);
}

// The shell through a pseudo-terminal: Ctrl-C while a statement runs cancels it and the
// shell stays; Ctrl-C at the prompt drops the line being typed.
TEST_F(CancelServer, ShellCtrlCCancelsTheStatementAndStays) {
    PtyShell sh(inst->port());
    ASSERT_GT(sh.pid, 0);
    std::string& seen = sh.seen;
    auto wait_for = [&](const std::string& text, size_t from, int ms) { return sh.wait_for(text, from, ms); };
    auto type = [&](const std::string& s) { ASSERT_TRUE(sh.type(s)); };
    size_t at = wait_for("SQL> ", 0, 20000);
    ASSERT_NE(at, std::string::npos) << seen;
    type(std::string(CROSS_JOIN) + ";\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto t0 = Clock::now();
    type("\x03");
    at = wait_for("19118", at, 5000);
    EXPECT_LT(ms_since(t0), 1500);
    ASSERT_NE(at, std::string::npos) << seen;
    at = wait_for("SQL> ", at, 5000);
    ASSERT_NE(at, std::string::npos) << seen;
    type("select 41 + 1;\r");
    at = wait_for("42", at, 5000);
    ASSERT_NE(at, std::string::npos) << seen;
    at = wait_for("SQL> ", at, 5000);
    // a line typed and then dropped with Ctrl-C does not run nor join the next statement
    type("select 'dropped' ");
    wait_for("dropped", at, 2000);
    type("\x03");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    type("select 5 * 5;\r");
    at = wait_for("25", at, 5000);
    ASSERT_NE(at, std::string::npos) << seen;
    EXPECT_EQ(seen.find("ERROR", at), std::string::npos) << seen;
    at = wait_for("SQL> ", at, 5000);
    // the same while the shell is still busy with the keys of a long line (the Ctrl-C
    // interrupts no read then): what it took so far is dropped too
    type("select '" + std::string(3000, 'x'));
    for (auto t1 = Clock::now(); std::count(seen.begin() + long(at), seen.end(), 'x') < 300 && ms_since(t1) < 5000;)
        wait_for("x", seen.size(), 100);
    type("\x03");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    type("select 6 * 7;\r");
    at = wait_for("42", at, 5000);
    ASSERT_NE(at, std::string::npos) << seen;
    EXPECT_EQ(seen.find("ERROR", at), std::string::npos) << seen;
    wait_for("SQL> ", at, 5000);
    type("\x04");
    EXPECT_EQ(sh.wait_end(5000), 0) << "the shell did not end well at end of input:\n" << seen;
}

// A script's statement runs as long as it needs: one of 31.5 s (past the client library's
// default receive time-out of 30 s) ends with its answer, not with a closed connection.
TEST_F(CancelServer, ShellScriptWaitsForALongStatement) {
    char path[] = "/tmp/sv_long_scriptXXXXXX";
    int sfd = mkstemp(path);
    ASSERT_GE(sfd, 0);
    const std::string script =
        "select sleep(10000) + sleep(10000) + sleep(10000) + sleep(1500) from dual;\nselect 6 * 7 from dual;\n";
    ASSERT_EQ(write(sfd, script.data(), script.size()), ssize_t(script.size()));
    close(sfd);
    std::string cmd = "SARVIK_PASSWORD=KOLMEN " + built_bin_dir() + "/sarvik-sql -p " + std::to_string(inst->port()) +
                      " -f " + path + " 2>&1";
    FILE* out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string seen;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) seen.append(buf, n);
    int status = pclose(out);
    unlink(path);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << seen;
    EXPECT_EQ(seen.find("closed"), std::string::npos) << seen;
    EXPECT_NE(seen.find("42"), std::string::npos) << seen;
}

// The receiver flags the running thread for the client's cancel and then marks the stop
// as the client's own, both under the bucket's mutex. Held between the two (a pause at the
// point between them), the statement has stopped but the mark is not made yet: the
// handler must wait for the mark rather than take the stop for another's and end the
// transaction. The answer comes only after the mark, and the earlier change stays.
TEST(CancelMark, TheHandlerReadsTheClientsMarkAfterTheReceiverMadeIt) {
    TestInstance inst(InstanceSetup::Made);
    std::unique_ptr<ServerProc> proc;
    ASSERT_TRUE(start_server(inst, &proc, {"SV_FAULTS=net.cancel.before_mark:pause"}));
    SvClient c, admin;
    ClientLogin how = login_of(inst);
    how.extra = "AUTO_COMMIT=FALSE";
    ASSERT_TRUE(log_in(c, how, *proc));
    ASSERT_TRUE(log_in(admin, login_of(inst), *proc));
    ClientAnswer a;
    for (const char* sql : {"create table m1(a int)", "create table kept(a int)",
                            "begin for i in 1..1000 loop insert into m1 values(i); end loop; end;", "commit",
                            "insert into kept values (7)"}) {
        ASSERT_TRUE(c.request(sql, &a)) << sql;
        ASSERT_EQ(answer_code(a), 0) << sql << ": " << error_text(a);
    }
    // stores 1,000 rows at once, then walks a billion pairs that all fail the filter
    ASSERT_TRUE(c.send_request(
        "insert into kept select m1.a + 100 from m1, m1 x, m1 y where x.a = 1 and y.a = 1 or m1.a + x.a + y.a < 0"));
    pollfd p{c.socket(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 300), 0) << "the statement answered at once";
    ASSERT_TRUE(c.cancel());
    const std::string at = inst.root() + "/net.cancel.before_mark.at";
    for (int i = 0; i < 6000 && access(at.c_str(), F_OK) != 0; i++) usleep(10 * 1000);
    ASSERT_EQ(access(at.c_str(), F_OK), 0) << "the cancel never reached the receiver";
    // the statement stops now; its answer must wait for the mark
    EXPECT_EQ(poll(&p, 1, 300), 0) << "answered before the stop was marked as the client's";
    inst.write_file("net.cancel.before_mark.go", "");
    ASSERT_TRUE(c.read_answer(&a));
    EXPECT_EQ(answer_code(a), CODE_CLIENT_CANCELLED) << answer_codes(a) << " " << error_text(a);
    ASSERT_TRUE(c.request("select count(*), max(a) from kept", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1|7"}) << error_text(a);
    ASSERT_TRUE(c.request("commit", &a));
    EXPECT_EQ(answer_code(a), 0) << error_text(a);
    ASSERT_TRUE(admin.request("select count(*) from kept", &a));
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"1"});
}

}  // namespace
