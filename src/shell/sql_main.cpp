// sql_main.cpp: sarvik-sql, the interactive SQL shell and script runner: options, login,
// readline editing with history, timing, and 'M' messages shown as they arrive.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "shell/shell.h"

#ifdef SV_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace {
// Ctrl-C: while a statement runs, the client sends the server's cancel and the shell
// stays; at the prompt the line and any statement being typed are dropped.
volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t drop_typed = 0;

void on_sigint(int) { interrupted = 1; }

void catch_ctrl_c() {
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // a plain line read goes on; the answer's wait sees the flag
    sigaction(SIGINT, &sa, nullptr);
}

#ifdef SV_HAVE_READLINE
// Readline calls this when a signal interrupted its read of the terminal.
int on_readline_signal() {
    if (!interrupted) return 0;
    interrupted = 0;
    drop_typed = 1;
    rl_replace_line("", 0);
    rl_set_prompt("SQL> ");
    rl_crlf();
    rl_on_new_line();
    rl_redisplay();
    return 0;
}
#endif

void usage() {
    fprintf(stderr, "usage: sarvik-sql [-h host] [-p port] [-d database] [-u user] [-w password] [--ssl] [-f script]\n"
                    "  the password may also come from SARVIK_PASSWORD; without it the shell asks\n");
}

bool read_line(const char* prompt, std::string* line) {
#ifdef SV_HAVE_READLINE
    if (isatty(0)) {
        char* l = readline(prompt);
        if (!l) return false;
        *line = l;
        if (*l) add_history(l);
        free(l);
        return true;
    }
#endif
    if (isatty(0)) fputs(prompt, stdout), fflush(stdout);
    return bool(std::getline(std::cin, *line));
}
}  // namespace

int main(int argc, char** argv) {
    ClientLogin how;
    how.port = 5138;  // the default "listen_port"
    how.user = "SYSDBA";
    std::string script;
    bool have_password = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                exit(2);
            }
            return argv[++i];
        };
        if (a == "-h") how.host = next();
        else if (a == "-p") how.port = atoi(next().c_str());
        else if (a == "-d") how.database = next();
        else if (a == "-u") how.user = next();
        else if (a == "-w") how.password = next(), have_password = true;
        else if (a == "--ssl" || a == "~ssl~") how.ssl = true;
        else if (a == "-f") script = next();
        else {
            usage();
            return 2;
        }
    }
    if (!have_password) {
        if (const char* p = getenv("SARVIK_PASSWORD")) how.password = p;
        else if (char* p = getpass("password: ")) how.password = p;
    }
    how.extra = "CHAR_SET=UTF8";
    // A statement typed by hand may run as long as it needs (Ctrl-C cancels it); a
    // script's statement keeps the client's time-out.
    if (script.empty()) how.timeout_ms = -1;
    SvClient client;
    ClientAnswer a;
    if (!client.login(how, &a)) {
        bool failed;
        std::string shown = render_answer(a, &failed);
        fprintf(stderr, "login failed%s%s", shown.empty() ? "\n" : ": ", shown.c_str());
        return 1;
    }
    std::fill(how.password.begin(), how.password.end(), '\0');
    client.on_message = [](const WireMsg& m) {
        printf("%s\n", m.text.c_str());
        fflush(stdout);
    };
    auto exec = [&](const std::string& sql, ClientAnswer* ans) { return client.request(sql, ans); };
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            fprintf(stderr, "cannot read %s\n", script.c_str());
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string out;
        int status = run_script(text.str(), script, exec, &out);
        fputs(out.c_str(), stdout);
        return status;
    }
    catch_ctrl_c();
#ifdef SV_HAVE_READLINE
    rl_signal_event_hook = on_readline_signal;
#endif
    client.interrupt = &interrupted;
    StatementSplitter sp;
    std::string line;
    while (read_line(sp.pending() ? "   > " : "SQL> ", &line)) {
        if (drop_typed || interrupted) {
            // Ctrl-C at the prompt: the statement typed before it is dropped (the line
            // itself the terminal or readline has dropped already)
            drop_typed = 0;
            interrupted = 0;
            sp = StatementSplitter{};
        }
        if (!sp.add_line(line)) continue;
        std::string sql = sp.take();
        auto t0 = std::chrono::steady_clock::now();
        interrupted = 0;
        ClientAnswer ans;
        bool ok = client.request(sql, &ans);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        bool failed;
        fputs(render_answer(ans, &failed).c_str(), stdout);
        printf("time: %.3f ms\n", ms);
        if (!ok) return 1;
    }
    return 0;
}
