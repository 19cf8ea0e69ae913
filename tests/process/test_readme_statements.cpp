// test_readme_statements.cpp: what the top README and the tour of the dialect
// (doc/tour.md) tell a newcomer holds: the README's "SQL>" lines and every sql block of
// the tour run as written, each page as one script through the built shell (-f,
// stopping at the first error) against a fresh instance's server; the instance folder
// holds the settings files the README lists; and the shell's history keeps a multi-line
// statement whole, so that recalling it runs it again.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "harness/build_paths.h"
#include "pty_shell.h"
#include "server_session.h"

namespace {

std::string read_source(const std::string& rel) {
    std::ifstream in(std::string(sv_source_dir()) + "/" + rel);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The README's example session: the text after each "SQL> " prompt of an indented block.
std::string readme_statements(const std::string& text) {
    std::string out, line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        size_t at = line.find("SQL> ");
        if (at != std::string::npos && line.find_first_not_of(' ') == at) out += line.substr(at + 5) + "\n";
    }
    return out;
}

// Every fenced block marked sql, in page order.
std::string sql_blocks(const std::string& text) {
    std::string out, line;
    std::istringstream in(text);
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside && line == "```sql") inside = true;
        else if (inside && line == "```") inside = false;
        else if (inside) out += line + "\n";
    }
    return out;
}

struct ShellRun {
    int status = -1;
    std::string output;
};

// Runs script through the built shell in folder dir against port, stopping at the first
// failing statement.
ShellRun run_shell(const std::string& dir, const std::string& script, int port) {
    std::string path = dir + "/page.sql";
    std::ofstream(path) << script;
    std::string cmd = "cd '" + dir + "' && SARVIK_PASSWORD=KOLMEN " + built_bin_dir() + "/sarvik-sql -p " +
                      std::to_string(port) + " --stop-on-error -f page.sql 2>&1";
    ShellRun r;
    FILE* out = popen(cmd.c_str(), "r");
    if (!out) return r;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) r.output.append(buf, n);
    int st = pclose(out);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

struct Newcomer : ::testing::Test {
    static TestInstance* inst;
    static std::unique_ptr<ServerProc> proc;
    static void SetUpTestSuite() {
        inst = new TestInstance(InstanceSetup::Made);
        if (!start_server(*inst, &proc)) proc.reset();
    }
    static void TearDownTestSuite() {
        proc.reset();
        delete inst;
        inst = nullptr;
    }
    void SetUp() override {
        if (!proc) GTEST_FAIL() << "the server did not start";
    }
};
TestInstance* Newcomer::inst = nullptr;
std::unique_ptr<ServerProc> Newcomer::proc;

TEST_F(Newcomer, TheReadmeAndTheTourRunAsWrittenOnAFreshInstance) {
    // the settings files a first start writes, as the README's folder list names them
    for (const char* f : {"SETUP/sarvik.ini", "SETUP/mount.ini", "SETUP/trust.ini", "SETUP/types.ini"})
        EXPECT_TRUE(std::filesystem::exists(inst->path(f))) << f;

    const std::string readme = readme_statements(read_source("README.md"));
    const std::string tour = sql_blocks(read_source("doc/tour.md"));
    ASSERT_NE(readme.find("create table t"), std::string::npos) << "the README's example session was not found";
    ASSERT_NE(tour.find("create table dept"), std::string::npos) << "the tour's statements were not found";

    const std::string dir = inst->path("work");
    std::filesystem::create_directories(dir);
    // the file the tour's import reads from the shell's folder
    std::ofstream(dir + "/people.csv") << "1,Ann\n2,Bo\n";
    for (const auto& [name, script] : {std::pair{"README.md", readme}, std::pair{"doc/tour.md", tour}}) {
        SCOPED_TRACE(name);
        ShellRun r = run_shell(dir, script, inst->port());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    }
}

// The interactive shell with its own home folder (its history file is there).
std::map<std::string, std::string> shell_env(const std::string& home) { return {{"HOME", home}, {"TERM", "dumb"}}; }

TEST_F(Newcomer, TheShellsHistoryKeepsAMultiLineStatementWhole) {
    const std::string home = inst->path("home");
    std::filesystem::create_directories(home);
    {
        PtyShell sh(inst->port(), shell_env(home));
        ASSERT_GT(sh.pid, 0);
        size_t at = sh.wait_for("SQL> ", 0, 20000);
        ASSERT_NE(at, std::string::npos) << sh.seen;
        ASSERT_TRUE(sh.type("select 6 * 7 as answer\r"));
        ASSERT_TRUE(sh.type("from dual;\r"));
        at = sh.wait_for("(1 row)", at, 20000);
        ASSERT_NE(at, std::string::npos) << sh.seen;
        EXPECT_EQ(sh.quit(), 0) << sh.seen;
    }
    std::ifstream in(home + "/.sarvik_sql_history");
    std::stringstream h;
    h << in.rdbuf();
    // one entry holding both lines, after its time line
    EXPECT_NE(h.str().find("select 6 * 7 as answer\nfrom dual;"), std::string::npos) << h.str();
    {
        // a new shell recalls the statement whole: one Up and Enter run it again
        PtyShell sh(inst->port(), shell_env(home));
        size_t at = sh.wait_for("SQL> ", 0, 20000);
        ASSERT_NE(at, std::string::npos) << sh.seen;
        ASSERT_TRUE(sh.type("\x1b[A\r"));
        at = sh.wait_for("42", at, 20000);
        EXPECT_NE(at, std::string::npos) << sh.seen;
        EXPECT_NE(sh.wait_for("(1 row)", at == std::string::npos ? 0 : at, 20000), std::string::npos) << sh.seen;
        EXPECT_EQ(sh.quit(), 0) << sh.seen;
    }
}

}  // namespace
