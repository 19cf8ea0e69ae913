// instance.cpp: temporary instances for process tests. The program is started by the
// symlink's full path (never resolved), so it finds this instance's SETUP folder.
#include "harness/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::string built_bin_dir() { return SV_BIN_DIR; }

TestInstance::TestInstance() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/sv-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
    std::filesystem::create_directories(root_ + "/BIN");
    std::filesystem::create_directories(root_ + "/SETUP");
    std::filesystem::create_symlink(built_bin_dir() + "/sarvik", root_ + "/BIN/sarvik");
}

TestInstance::~TestInstance() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

static void drain(int fd, std::string& into) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, (size_t)n);
}

RunResult TestInstance::run(const std::vector<std::string>& args, const std::string& argv0,
                            const std::string& cwd, int timeout_ms) const {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
    std::string prog = program();
    std::string a0 = argv0.empty() ? prog : argv0;
    std::string dir = cwd.empty() ? root_ : cwd;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> av;
        av.push_back(const_cast<char*>(a0.c_str()));
        for (auto& s : args) av.push_back(const_cast<char*>(s.c_str()));
        av.push_back(nullptr);
        execv(prog.c_str(), av.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult r;
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    bool out_open = true, err_open = true, exited = false;
    int st = 0;
    long exit_ms = 0;
    // Read until both pipes close; a program that detached may leave a descendant
    // holding them, so stop 300 ms after the program itself has exited.
    while (out_open || err_open) {
        struct pollfd p[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        int rc = poll(p, 2, 50);
        if (rc > 0) {
            if (p[0].revents) {
                size_t before = r.out.size();
                drain(out_pipe[0], r.out);
                if (r.out.size() == before) out_open = false;
            }
            if (p[1].revents) {
                size_t before = r.err.size();
                drain(err_pipe[0], r.err);
                if (r.err.size() == before) err_open = false;
            }
        }
        struct timespec t1;
        clock_gettime(CLOCK_MONOTONIC, &t1);
        long ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
        if (!exited && waitpid(pid, &st, WNOHANG) == pid) exited = true, exit_ms = ms;
        if (exited && ms - exit_ms > 300) break;
        if (ms > timeout_ms) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (!exited) waitpid(pid, &st, 0);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signaled = true, r.status = 128 + WTERMSIG(st);
    return r;
}

std::string TestInstance::read_file(const std::string& rel) const {
    std::ifstream f(path(rel), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void TestInstance::write_file(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream f(path(rel), std::ios::binary);
    f << text;
}
