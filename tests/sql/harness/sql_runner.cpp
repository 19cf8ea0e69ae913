// sql_runner.cpp: runs the SQL script named by SV_SQL_FILE against a server of its own (a
// root holding a copy of an instance made once per build, and a free port), logged in as
// SYSDBA with UTF-8 texts; the first difference fails the run with the script's file and
// line.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/settings.h"
#include "harness/instance.h"
#include "harness/sql_script.h"

TEST(SqlScript, RunsToTheEnd) {
    const char* file = getenv("SV_SQL_FILE");
    ASSERT_NE(file, nullptr) << "SV_SQL_FILE names the script";
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    std::stringstream text;
    text << in.rdbuf();
    // "# pending: <why>" among the header's comment lines: the script waits for what it
    // needs (reported by CTest as skipped, never as passed)
    {
        std::istringstream head(text.str());
        std::string line;
        while (std::getline(head, line) && (line.empty() || line[0] == '#'))
            if (line.rfind("# pending", 0) == 0) GTEST_SKIP() << line;
    }
    TestInstance inst{InstanceSetup::Made};
    // "${PORT}" in a script is the server's own port (links from the server to itself)
    std::string script = text.str();
    for (size_t at; (at = script.find("${PORT}")) != std::string::npos;)
        script.replace(at, 7, std::to_string(inst.port()));
    const std::string listening = "Listening at port " + std::to_string(inst.port());
    auto proc = std::make_unique<ServerProc>(inst, std::vector<std::string>{"-child"});
    ASSERT_TRUE(proc->wait_output(listening, 60000)) << proc->output();
    auto client = std::make_unique<SvClient>();
    ClientLogin how;
    how.port = inst.port();
    how.user = "SYSDBA";
    how.password = g_sysdba_init_pass;
    how.extra = "CHAR_SET=UTF8";
    // A statement may rightly run long on a loaded machine (a whole-system backup copies
    // every data file); a server that hangs is still ended by the test's own time limit.
    how.timeout_ms = 240000;
    ClientAnswer a;
    ASSERT_TRUE(client->login(how, &a)) << proc->output();
    // "connect <words>": a new session with the words added to the first login's
    auto reconnect = [&](const std::string& words) {
        auto next = std::make_unique<SvClient>();
        ClientLogin again = how;
        if (!words.empty()) again.extra += " " + words;
        ClientAnswer ans;
        if (!next->login(again, &ans)) return false;
        // The old session is ended before the script goes on: the server leaves a session's
        // ring before it closes its socket, so once the old socket reads its end a DROP USER
        // of that session's user no longer finds it open (a plain close let the script's
        // next statement race the server's own close).
        if (client && client->is_open()) {
            int fd = client->socket();
            shutdown(fd, SHUT_WR);
            pollfd p{fd, POLLIN, 0};
            char sink[4096];
            for (int waited = 0; waited < 10000; waited += 50) {
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = recv(fd, sink, sizeof sink, 0);
                if (n <= 0) break;
            }
        }
        client = std::move(next);
        return true;
    };
    // "restart": a clean stop (SIGTERM), then the same root started again
    SqlServerHooks server;
    server.restart = [&] {
        client.reset();
        proc->signal(SIGTERM);
        if (proc->wait_exit(60000) < 0) return false;
        proc = std::make_unique<ServerProc>(inst, std::vector<std::string>{"-child"});
        if (!proc->wait_output(listening, 60000)) return false;
        client = std::make_unique<SvClient>();
        ClientAnswer ans;
        return client->login(how, &ans);
    };
    server.read_file = [&](const std::string& rel, std::string* out) {
        std::ifstream f(inst.path(rel), std::ios::binary);
        if (!f) return false;
        std::stringstream s;
        s << f.rdbuf();
        *out = s.str();
        return true;
    };
    server.write_file = [&](const std::string& rel, const std::string& text) {
        std::ofstream f(inst.path(rel), std::ios::binary | std::ios::trunc);
        f << text;
        return bool(f.flush());
    };
    server.stream = [&](const std::string& sql, int64_t number, const std::vector<std::string>& lines, int pieces,
                        int64_t* pos, ClientAnswer* out) {
        return client && client->import_stream(sql, number, lines, pieces, pos, out);
    };
    ScriptResult r = run_sql_script(
        file, script,
        [&](const std::string& sql, ClientAnswer* out) { return client && client->request(sql, out); }, reconnect,
        &server);
    EXPECT_TRUE(r.ok) << r.message;
    if (!r.ok) fprintf(stderr, "%s\n", r.message.c_str());
}
