// pty_shell.h: the interactive shell (sarvik-sql) on a pseudo-terminal, for the process
// tests that type at its prompt: keys, Ctrl-C, the history's Up key.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

struct PtyShell {
    int fd = -1;     // the terminal's controlling side
    pid_t pid = -1;  // the shell; -1 once it ended
    std::string seen;  // everything the shell wrote so far
    // Starts the shell against port with SYSDBA's test password and env set in the child.
    PtyShell(int port, const std::map<std::string, std::string>& env = {});
    ~PtyShell();
    PtyShell(const PtyShell&) = delete;
    PtyShell& operator=(const PtyShell&) = delete;
    // Reads until text appears after position from, at most ms; the position after it,
    // or npos when the time passed or the shell ended first.
    size_t wait_for(const std::string& text, size_t from, int ms);
    bool type(const std::string& s);
    // Waits at most ms for the shell's end: its exit status, -1 when it did not end in
    // time (then it is killed) or ended by a signal.
    int wait_end(int ms);
    // Types "\q" and waits for the end.
    int quit();
};
