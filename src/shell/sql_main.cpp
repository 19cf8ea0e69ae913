// sql_main.cpp: sarvik-sql, the interactive SQL shell and script runner: options, login,
// readline editing with history kept across runs (whole statements), the shell's commands (help, quit,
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
        free(l);
        return true;
    }
#endif
    if (isatty(0)) fputs(prompt, stdout), fflush(stdout);
    return bool(std::getline(std::cin, *line));
}

// A whole statement (or a command line) goes into the history as one entry, so that
// recalling it brings back every line of it; the file keeps multi-line entries whole.
void remember(const std::string& text) {
#ifdef SV_HAVE_READLINE
    if (!isatty(0) || text.empty()) return;
    add_history(text.c_str());
    // appended at once: a shell that is killed keeps what was typed
    std::string h = history_path();
    // (append_history needs the file: the first entry of a new history writes it)
    if (!h.empty() && append_history(1, h.c_str()) != 0) write_history(h.c_str());
#else
    (void)text;
#endif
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
        fputs(shown.empty() ? "login failed\n" : "login failed: ", stderr);
        write_shown(stderr, shown);
        return 1;
    }
    std::fill(how.password.begin(), how.password.end(), '\0');
    client.on_message = [](const WireMsg& m) {
        write_shown(stdout, m.text + "\n");
        fflush(stdout);
    };
    auto exec = [&](const std::string& sql, ClientAnswer* ans) { return client.request(sql, ans); };
    ShellImport import = [&](const std::string& stmt, const std::vector<std::string>& lines, ClientAnswer* a) {
        // LOAD takes its lines in pieces; IMPORT one framed line at a time.
        bool load = toupper(static_cast<unsigned char>(stmt[0])) == 'L';
        int64_t pos = 0;
        interrupted = 0;
        return client.import_stream(stmt, 0, lines, load ? 1000 : 0, &pos, a);
    };
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            fprintf(stderr, "cannot read %s\n", script.c_str());
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        auto show = [](const std::string& shown) {
            write_shown(stdout, shown);
            fflush(stdout);
        };
        return run_script(text.str(), script, exec, show, stop_on_error, import);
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
        // entries are written with a time line before each, which is how the file tells
        // where a multi-line entry ends
        history_write_timestamps = 1;
        history_multiline_entries = 1;
        read_history(history.c_str());
        // the file keeps the last entries whole (a cut by lines could split a statement)
        if (history_length > HISTORY_KEPT) {
            stifle_history(HISTORY_KEPT);
            write_history(history.c_str());
            unstifle_history();
        }
    }
#endif
    ShellDisplay display;
    display.timing = true;
    StatementSplitter sp;
    std::string typed;  // the lines of the statement being typed, for the history
    // Runs one statement and shows its answer; false when the connection is lost.
    auto run = [&](const std::string& sql) {
        auto t0 = std::chrono::steady_clock::now();  // the client's own clock, not the server's table
        interrupted = 0;
        ClientAnswer ans;
        bool ok = client.request(sql, &ans);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        bool failed;
        write_shown(stdout, render_answer(ans, &failed, display.expanded));
        if (display.timing) printf("time: %.3f ms\n", ms);
        fflush(stdout);
        return ok;
    };
    std::string input;
    while (read_line(sp.pending() ? "   > " : "SQL> ", &input)) {
        if (drop_typed || interrupted) {
            // Ctrl-C at the prompt: the statement typed before it is dropped (the line
            // itself the terminal or readline has dropped already)
            drop_typed = 0;
            interrupted = 0;
            sp = StatementSplitter{};
            typed.clear();
        }
        // A recalled statement comes back as one entry holding all its lines.
        std::vector<std::string> lines;
        for (size_t at = 0;;) {
            size_t e = input.find('\n', at);
            lines.push_back(input.substr(at, e == std::string::npos ? std::string::npos : e - at));
            if (e == std::string::npos) break;
            at = e + 1;
        }
        for (const std::string& line : lines) {
            ShellCommand cmd = sp.pending() ? ShellCommand{} : shell_command(line);
            if (cmd.kind == ShellCmdKind::QUIT) return 0;
            if (cmd.kind != ShellCmdKind::NONE) {
                remember(line);
                std::string shown;
                bool failed;
                bool ok = run_shell_command(cmd, &display, exec, import, &shown, &failed);
                write_shown(stdout, shown);
                fflush(stdout);
                if (!ok || !client.is_open()) return 1;
                continue;
            }
            if (sp.pending() || !line.empty()) typed += (typed.empty() ? "" : "\n") + line;
            if (!sp.add_line(line)) continue;
            remember(typed);
            typed.clear();
            std::string sql = sp.take();
            if (needs_stream(sql)) {
                printf("a statement reading FROM STREAM needs its lines: \\import FILE %s\n", sql.c_str());
                continue;
            }
            if (!run(sql)) return 1;
        }
    }
    return 0;
}
