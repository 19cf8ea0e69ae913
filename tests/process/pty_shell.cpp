// pty_shell.cpp: the shell on a pseudo-terminal (see pty_shell.h).
#include "pty_shell.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "harness/instance.h"

PtyShell::PtyShell(int port, const std::map<std::string, std::string>& env) {
    // everything the child needs is made before the fork: it only sets and execs
    const std::string shell = built_bin_dir() + "/sarvik-sql";
    const std::string p = std::to_string(port);
    pid = forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid == 0) {
        setenv("SARVIK_PASSWORD", "KOLMEN", 1);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execl(shell.c_str(), "sarvik-sql", "-p", p.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

PtyShell::~PtyShell() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
}

size_t PtyShell::wait_for(const std::string& text, size_t from, int ms) {
    const auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        size_t at = seen.find(text, from);
        if (at != std::string::npos) return at + text.size();
        int left = ms - int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                                .count());
        if (left <= 0) return std::string::npos;
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, left) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return std::string::npos;
        seen.append(buf, size_t(n));
    }
}

bool PtyShell::type(const std::string& s) { return write(fd, s.data(), s.size()) == ssize_t(s.size()); }

int PtyShell::wait_end(int ms) {
    const auto t0 = std::chrono::steady_clock::now();
    while (pid > 0) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(ms)) break;
        // keeps reading so that the shell never blocks on its output; once the shell has
        // closed the terminal the read fails at once, so it also sleeps
        wait_for("\x01never", seen.size(), 50);
        usleep(10 * 1000);
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    return -1;
}

int PtyShell::quit() {
    type("\\q\r");
    return wait_end(10000);
}
