// sql_main.cpp: sarvik-sql, the interactive SQL shell and script runner: options, login,
// readline editing with history kept across runs, the shell's commands (help, quit,
// describe, timing, expanded display, import from a file), and 'M' messages shown as
// they arrive.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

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
// Drops the line being typed once a Ctrl-C was seen. Readline's own handler only notes
// the signal; ours runs at readline's next signal check, which follows the read of a key
// as well as a read the signal interrupted. Readline calls this after such a read.
int drop_line_if_interrupted() {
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

// Every key is read through here: a Ctrl-C that came while readline was busy with the
// keys before it (so no read was interrupted and the hook above never ran) drops the line
// before the next key joins it, whether readline handled it before this read or in it.
int read_key(FILE* in) {
    drop_line_if_interrupted();
    int c = rl_getc(in);
    drop_line_if_interrupted();
    return c;
}
#endif

void usage() {
    fprintf(stderr, "usage: sarvik-sql [-h host] [-p port] [-d database] [-u user] [-w password] [--ssl]\n"
                    "                  [-f script [--stop-on-error]]\n"
                    "  the password may also come from SARVIK_PASSWORD; without it the shell asks\n"
                    "  -f runs the script's statements in order and ends with status 1 when one failed;\n"
                    "  --stop-on-error ends the run at the first failing statement\n"
                    "  type help in the shell for its commands\n");
}

// The history file in the user's home folder ("" when there is no home).
std::string history_path() {
    const char* home = getenv("HOME");
    return home && *home ? std::string(home) + "/.sarvik_sql_history" : std::string();
}
constexpr int HISTORY_KEPT = 1000;

bool read_line(const char* prompt, std::string* line) {
#ifdef SV_HAVE_READLINE
    if (isatty(0)) {
        char* l = readline(prompt);
        if (!l) return false;
        *line = l;
        if (*l) {
            add_history(l);
            // appended at once: a shell that is killed keeps what was typed
            std::string h = history_path();
            // (append_history needs the file: the first line of a new history writes it)
            if (!h.empty() && append_history(1, h.c_str()) != 0) write_history(h.c_str());
        }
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
    bool have_password = false, stop_on_error = false;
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
        else if (a == "--stop-on-error") stop_on_error = true;
        else if (a == "--help") return usage(), 0;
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
    // A statement may run as long as it needs, typed by hand (Ctrl-C cancels it) or read
    // from a script: the client's receive time-out would fail a long one as if the
    // server had closed the connection.
    how.timeout_ms = -1;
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
        auto show = [](const std::string& shown) {
            fputs(shown.c_str(), stdout);
            fflush(stdout);
        };
        return run_script(text.str(), script, exec, show, stop_on_error);
    }
    catch_ctrl_c();
#ifdef SV_HAVE_READLINE
    rl_signal_event_hook = drop_line_if_interrupted;
    rl_getc_function = read_key;
#endif
    client.interrupt = &interrupted;
#ifdef SV_HAVE_READLINE
    const std::string history = history_path();
    if (isatty(0) && !history.empty()) {
        read_history(history.c_str());
        history_truncate_file(history.c_str(), HISTORY_KEPT);
    }
#endif
    bool timing = true, expanded = false;
    StatementSplitter sp;
    std::string line;
    // Runs one request (a statement or an import with its lines) and shows its answer;
    // false when the connection is lost.
    auto run = [&](const std::function<bool(ClientAnswer*)>& send) {
        auto t0 = std::chrono::steady_clock::now();
        interrupted = 0;
        ClientAnswer ans;
        bool ok = send(&ans);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        bool failed;
        fputs(render_answer(ans, &failed, expanded).c_str(), stdout);
        if (timing) printf("time: %.3f ms\n", ms);
        fflush(stdout);
        return ok;
    };
    while (read_line(sp.pending() ? "   > " : "SQL> ", &line)) {
        if (drop_typed || interrupted) {
            // Ctrl-C at the prompt: the statement typed before it is dropped (the line
            // itself the terminal or readline has dropped already)
            drop_typed = 0;
            interrupted = 0;
            sp = StatementSplitter{};
        }
        ShellCommand cmd = sp.pending() ? ShellCommand{} : shell_command(line);
        switch (cmd.kind) {
        case ShellCmdKind::NONE: break;
        case ShellCmdKind::HELP: fputs(shell_help().c_str(), stdout); continue;
        case ShellCmdKind::QUIT: return 0;
        case ShellCmdKind::BAD: printf("%s\n", cmd.arg.c_str()); continue;
        case ShellCmdKind::TIMING:
        case ShellCmdKind::EXPANDED: {
            bool& flag = cmd.kind == ShellCmdKind::TIMING ? timing : expanded;
            flag = cmd.arg.empty() ? !flag : cmd.arg == "on";
            printf("%s is %s\n", cmd.kind == ShellCmdKind::TIMING ? "Timing" : "Expanded display", flag ? "on" : "off");
            continue;
        }
        case ShellCmdKind::DESCRIBE: {
            bool failed;
            fputs(describe_object(cmd.arg, exec, &failed).c_str(), stdout);
            if (!client.is_open()) return 1;
            continue;
        }
        case ShellCmdKind::IMPORT: {
            std::ifstream in(cmd.arg, std::ios::binary);
            if (!in) {
                printf("cannot read %s\n", cmd.arg.c_str());
                continue;
            }
            std::vector<std::string> lines;
            for (std::string l; std::getline(in, l);) {
                if (!l.empty() && l.back() == '\r') l.pop_back();
                lines.push_back(l);
            }
            // LOAD takes its lines in pieces; IMPORT one framed line at a time.
            bool load = toupper(static_cast<unsigned char>(cmd.rest[0])) == 'L';
            int64_t pos = 0;
            if (!run([&](ClientAnswer* a) {
                    return client.import_stream(cmd.rest, 0, lines, load ? 1000 : 0, &pos, a);
                }))
                return 1;
            continue;
        }
        }
        if (!sp.add_line(line)) continue;
        std::string sql = sp.take();
        if (needs_stream(sql)) {
            printf("a statement reading FROM STREAM needs its lines: \\import FILE %s\n", sql.c_str());
            continue;
        }
        if (!run([&](ClientAnswer* a) { return client.request(sql, a); })) return 1;
    }
    return 0;
}
