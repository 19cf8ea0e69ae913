// instance.cpp: temporary instances for process tests. The program is started by the
// symlink's full path (never resolved), so it finds this instance's SETUP folder.
#include "harness/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "harness/build_paths.h"

std::string built_bin_dir() { return sv_bin_dir(); }

namespace {

// Redo files are allocated whole at every start: at the default 500 MB each, the suite's
// instances running side by side would take tens of gigabytes of disk.
const char* const SMALL_INI = "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                              "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                              "    def_redo_file_size = 32;\r\n";

// Runs argv (searched on PATH) and waits for it: whether it ended with status 0.
bool run_quiet(const std::vector<std::string>& argv) {
    std::vector<char*> av;  // made before the fork: the child of a threaded process only execs
    for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execvp(av[0], av.data());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

uint64_t fnv1a(const std::string& s, uint64_t h = 1469598103934665603ULL) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

std::string hex(uint64_t v) {
    char buf[17];
    snprintf(buf, sizeof buf, "%016llx", (unsigned long long)v);
    return buf;
}

// Made instances live beside the build's binaries, so that each build (and each
// sanitizer build) has its own and a clean build drops them.
std::string made_folder() { return built_bin_dir() + "/../made-instances"; }

// Everything a made instance depends on: the build of the server (a rebuilt program
// makes its instances again) and the settings it was made with.
std::string made_prefix() {
    struct stat st;
    const std::string path = built_bin_dir() + "/sarvik";
    if (stat(path.c_str(), &st) != 0) throw std::runtime_error("no built program " + path);
    return "sarvik-" +
           hex(fnv1a(std::to_string(st.st_size) + "/" + std::to_string(st.st_ino) + "/" +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec))) +
           "-";
}

// Makes the instance `name` with settings ini in folder: a first start in a root of its
// own, an orderly stop, then OHOME (made sparse: the spaces are mostly zeros) and SETUP
// copied into a temporary folder renamed into place, so that a reader finds a whole
// instance or none. Called under the instance's lock.
void make_instance(const std::string& folder, const std::string& name, const std::string& ini) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // What an older build of the program made, and what a maker killed midway left.
    const std::string prefix = made_prefix();
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) != 0 || n.rfind(name + ".tmp-", 0) == 0) fs::remove_all(e.path(), ec);
    }
    TestInstance maker;
    maker.write_file("SETUP/sarvik.ini", ini);
    {
        ServerProc p(maker, {"-child"});
        bool up = p.wait_output("Listening at port " + std::to_string(maker.port()), 300000);
        p.signal(SIGTERM);
        int status = p.wait_exit(120000);
        if (!up || status != 4)  // 4: the orderly stop asked by a signal
            throw std::runtime_error("the instance to copy was not made (status " + std::to_string(status) + "):\n" +
                                     p.output());
    }
    const std::string tmp = folder + "/" + name + ".tmp-" + std::to_string(getpid());
    fs::create_directories(tmp + "/SETUP");
    bool copied = run_quiet({"cp", "-a", "--sparse=always", maker.path("OHOME"), tmp + "/"});
    for (const auto& e : fs::directory_iterator(maker.path("SETUP"), ec))
        if (copied && e.path().filename() != "sarvik.ini")
            copied = run_quiet({"cp", "-a", e.path().string(), tmp + "/SETUP/"});
    if (!copied) {
        fs::remove_all(tmp, ec);
        throw std::runtime_error("the made instance could not be copied into " + tmp);
    }
    fs::rename(tmp, folder + "/" + name);
}

}  // namespace

void TestInstance::copy_made_instance(const std::string& ini) const {
    namespace fs = std::filesystem;
    const std::string folder = made_folder();
    const std::string name = made_prefix() + hex(fnv1a(ini));
    const std::string made = folder + "/" + name;
    if (!fs::exists(made)) {
        fs::create_directories(folder);
        const std::string lock = made + ".lock";
        int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) throw std::runtime_error("cannot open " + lock);
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
        try {
            if (!fs::exists(made)) make_instance(folder, name, ini);
        } catch (...) {
            close(fd);
            throw;
        }
        close(fd);
    }
    // The made files are sparse; a plain copy keeps their holes (and shares the blocks
    // where the file system can).
    bool copied = run_quiet({"cp", "-a", "--reflink=auto", made + "/OHOME", root_ + "/"});
    for (const auto& e : fs::directory_iterator(made + "/SETUP"))
        if (copied) copied = run_quiet({"cp", "-a", e.path().string(), root_ + "/SETUP/"});
    if (!copied) throw std::runtime_error("could not copy " + made + " into " + root_);
}

TestInstance::TestInstance(InstanceSetup setup) {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/sv-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
    std::filesystem::create_directories(root_ + "/BIN");
    std::filesystem::create_directories(root_ + "/SETUP");
    std::filesystem::create_symlink(built_bin_dir() + "/sarvik", root_ + "/BIN/sarvik");
    port_ = free_tcp_port();
    // Without a settings file the server listens on the default port, so instances of
    // that kind take turns: tests run in parallel processes and a second server on the
    // same port would exit at start.
    if (setup == InstanceSetup::None) {
        std::string lock = std::string(tmp && *tmp ? tmp : "/tmp") + "/sv-default-port.lock";
        port_lock_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (port_lock_ >= 0)
            while (flock(port_lock_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    // Spaces of the settings' least size: a new instance zero-fills 3 x 64 MB instead of
    // 3 x 256 MB; chunks of 1 MB, since every store of a new instance (the 32 overflow
    // stores, the system tables' and system indexes' stores) takes a whole chunk. A test
    // that writes its own file replaces these lines.
    if (setup == InstanceSetup::SmallSpaces || setup == InstanceSetup::Made) write_file("SETUP/sarvik.ini", SMALL_INI);
    if (setup == InstanceSetup::Made) {
        try {
            copy_made_instance(SMALL_INI);
        } catch (...) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);  // no destructor runs for a throwing constructor
            throw;
        }
    }
}

TestInstance::~TestInstance() {
    // SV_KEEP_FAILED_ROOTS keeps a failed test's instance (its logs, files and whatever
    // the test saved there) for a look afterwards.
    const char* keep = getenv("SV_KEEP_FAILED_ROOTS");
    if (keep && *keep && ::testing::Test::HasFailure()) {
        fprintf(stderr, "kept the failed test's instance: %s\n", root_.c_str());
    } else {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    if (port_lock_ >= 0) close(port_lock_);  // ends the turn on the default port
}

static void drain(int fd, std::string& into) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, (size_t)n);
}

RunResult TestInstance::run(const std::vector<std::string>& args, const std::string& argv0, const std::string& cwd,
                            int timeout_ms) const {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
    std::string prog = program();
    std::string a0 = argv0.empty() ? prog : argv0;
    std::string dir = cwd.empty() ? root_ : cwd;
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);  // its own group, so a timeout also ends a watchdog's worker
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
    setpgid(pid, pid);  // also from this side: no window before the child's own call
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
            kill(-pid, SIGKILL);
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
    // Servers of parallel tests listen on ports of their own.
    if (rel == "SETUP/sarvik.ini" && text.find("listen_port") == std::string::npos)
        f << "    listen_port = " << port_ << ";\r\n";
}

int connect_loopback(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

namespace {
// Whether a socket of type can be bound to port on every address (nothing holds it).
bool port_free(int type, int port) {
    int s = socket(AF_INET, type, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Claims port for this test program until it ends: a byte-range lock on one shared file,
// byte port, so that two tests choosing at once never take the same port (each only
// binds it a second or so after the choice). Open-file-description locks, so that no
// other descriptor of the file closed in this process drops them.
bool claim_port(int port) {
    static int fd = [] {
        const char* tmp = getenv("TMPDIR");
        const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/sv-test-ports.lock";
        return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }();
    // the lock does not refuse this program itself: its own claims are kept here
    static std::mutex mine_mutex;
    static std::set<int> mine;
    std::lock_guard<std::mutex> g(mine_mutex);
    if (!mine.insert(port).second) return false;
    if (fd < 0) return true;  // no lock file: the bind checks alone
    struct flock l{};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = port;
    l.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &l) == 0;
}
}  // namespace

int free_tcp_port() {
    // Below the kernel's ephemeral range (32768 up), so that a client connection of a test
    // running beside this one cannot take the port between this choice and the server's
    // bind; drawn at random, free for TCP, for UDP and for UDP 20 above (a cluster gate
    // sends from its port + 20), and claimed so that tests choosing at once never meet.
    static std::atomic<unsigned> calls{0};
    unsigned seed = unsigned(getpid()) * 2654435761u ^ unsigned(time(nullptr)) ^ (calls.fetch_add(1) * 40503u);
    for (int i = 0; i < 1000; i++) {
        seed = seed * 1103515245u + 12345u;
        int port = 20000 + int((seed >> 8) % 12000);
        // port + 20 is claimed too: another test's port there would share its datagram port
        if (port_free(SOCK_STREAM, port) && port_free(SOCK_DGRAM, port) && port_free(SOCK_DGRAM, port + 20) &&
            claim_port(port) && claim_port(port + 20))
            return port;
    }
    return 0;
}

std::map<std::string, uint64_t> instance_file_digests(const TestInstance& inst) {
    std::map<std::string, uint64_t> out;
    if (!std::filesystem::exists(inst.path("OHOME"))) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(inst.path("OHOME"))) {
        if (!e.is_regular_file() || e.path().filename() == "SARVIK.LCK") continue;
        std::ifstream f(e.path(), std::ios::binary);
        uint64_t h = 1469598103934665603ULL;
        char buf[1 << 16];
        while (f) {
            f.read(buf, sizeof buf);
            for (std::streamsize i = 0; i < f.gcount(); i++) h = (h ^ (unsigned char)buf[i]) * 1099511628211ULL;
        }
        out[e.path().string()] = h;
    }
    return out;
}

int count_of(const std::string& s, const std::string& text) {
    int n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) n++;
    return n;
}

static long now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

bool wait_file_text(const TestInstance& inst, const std::string& rel, const std::string& text, int timeout_ms,
                    int count) {
    long end = now_ms() + timeout_ms;
    for (;;) {
        if (count_of(inst.read_file(rel), text) >= count) return true;
        if (now_ms() > end) return false;
        usleep(20 * 1000);
    }
}

bool process_alive(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    // A zombie still answers kill(0): look at its state.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    size_t close_paren = stat.rfind(')');
    return close_paren == std::string::npos || close_paren + 2 >= stat.size() || stat[close_paren + 2] != 'Z';
}

static int proc_counter = 0;

ServerProc::ServerProc(const TestInstance& inst, const std::vector<std::string>& args,
                       const std::vector<std::string>& env)
    : inst_(inst) {
    // Detached servers are reparented to this process instead of init, so that they
    // can be reaped here and a stopped group really is empty.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    out_path_ = inst.path("server-" + std::to_string(++proc_counter) + ".out");
    std::string prog = inst.program();
    std::string root = inst.root();
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        int fd = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0 || chdir(root.c_str()) != 0) _exit(126);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> av;
        av.push_back(const_cast<char*>(prog.c_str()));
        for (auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        execv(prog.c_str(), av.data());
        _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);  // also from here: no race with the first signal
}

ServerProc::~ServerProc() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    if (status_ < 0) waitpid(pid_, nullptr, 0);
    // Detached descendants (watchdog, worker) left the group's leader: wait until the
    // group is empty so that the next test's root is not shared with a dying server.
    for (int i = 0; i < 500 && kill(-pid_, 0) == 0; i++) {
        kill(-pid_, SIGKILL);
        while (waitpid(-pid_, nullptr, WNOHANG) > 0) {}
        usleep(10 * 1000);
    }
    // A sanitized server writes its reports to its output, which no test reads otherwise.
    std::string report = sanitizer_report(output());
    if (report.empty()) return;
    // A suite's server ends in TearDownTestSuite, where no test runs but a failure still
    // fails the suite (and the program): a report after the last request counts too.
    const ::testing::UnitTest* ut = ::testing::UnitTest::GetInstance();
    if (ut->current_test_info() || ut->current_test_suite())
        ADD_FAILURE() << "the server (output " << out_path_ << ") reported:\n" << report;
    else fprintf(stderr, "the server (output %s) reported:\n%s\n", out_path_.c_str(), report.c_str());
}

std::string sanitizer_report(const std::string& out) {
    static const char* const marks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                        ": runtime error: ", "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer"};
    size_t first = std::string::npos;
    for (const char* m : marks) first = std::min(first, out.find(m));
    if (first == std::string::npos) return "";
    size_t begin = out.rfind('\n', first);
    begin = begin == std::string::npos ? 0 : begin + 1;
    // the report's head and its first frames: enough to name the place
    size_t end = begin;
    for (int lines = 0; lines < 40 && end != std::string::npos && end < out.size(); lines++)
        end = out.find('\n', end + 1);
    return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::string ServerProc::output() const {
    std::ifstream f(out_path_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool ServerProc::wait_output(const std::string& text, int timeout_ms, int count) const {
    long end = now_ms() + timeout_ms;
    for (;;) {
        if (count_of(output(), text) >= count) return true;
        if (now_ms() > end) return false;
        usleep(20 * 1000);
    }
}

void ServerProc::signal(int sig, bool group) const {
    if (pid_ > 0) kill(group ? -pid_ : pid_, sig);
}

int ServerProc::wait_exit(int timeout_ms) {
    if (status_ >= 0) return status_;
    long end = now_ms() + timeout_ms;
    for (;;) {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (now_ms() > end) return -1;
        usleep(10 * 1000);
    }
}

bool ServerProc::running() { return wait_exit(0) < 0; }
