// instance.h: test instances: a fresh temporary root with the built program symlinked
// into <root>/BIN, and running that program by its full path, collecting what it did.
#pragma once
#include <sys/types.h>

#include <map>
#include <stdint.h>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    bool signaled = false;
    std::string out;  // standard output
    std::string err;  // standard error
};

// What a new test instance's "SETUP/sarvik.ini" holds before the first start. Small
// spaces by default: every new instance zero-fills its data files, and full-size ones
// would make each start write about a gigabyte.
enum class InstanceSetup {
    None,         // no file: the first start writes the canonical one
    SmallSpaces,  // def_data/temp/undo_space_size = 64 (MB): quick zero-filling; 32 MB redo files
    // SmallSpaces, and the files of an instance already made with those settings: a copy
    // of the one the built server made at its first start and stopped in order (made
    // once per build of the program and shared by every test program, see
    // copy_made_instance). For tests that do not test the making of an instance: a first
    // start costs seconds of CPU, a copy a fraction of one. Run-time settings may still
    // be written before the start; settings fixed when an instance is made may not.
    Made,
};

class TestInstance {
public:
    // Makes <tmp>/sv-XXXXXX with BIN/ and SETUP/ (and the settings file of `setup`).
    // An instance without a settings file waits for its turn on the default port.
    explicit TestInstance(InstanceSetup setup = InstanceSetup::SmallSpaces);
    ~TestInstance();  // removes the whole root
    TestInstance(const TestInstance&) = delete;
    TestInstance& operator=(const TestInstance&) = delete;
    const std::string& root() const { return root_; }
    std::string program() const { return root_ + "/BIN/sarvik"; }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }
    // Runs argv0 (default: the program's full path) with args in cwd (default: root),
    // waiting at most timeout_ms; a program still running then is killed.
    RunResult run(const std::vector<std::string>& args, const std::string& argv0 = "", const std::string& cwd = "",
                  int timeout_ms = 30000) const;
    std::string read_file(const std::string& rel) const;
    // Writes a file of the root; "SETUP/sarvik.ini" gets a "listen_port" line with the
    // instance's own port unless the text names one.
    void write_file(const std::string& rel, const std::string& text) const;
    // The listening port of the instance's server (a port free when the root was made).
    int port() const { return port_; }

    // Copies into this root the files that the built server made at its first start with
    // the settings `ini` and an orderly stop: OHOME and the SETUP files the start wrote, all
    // but "sarvik.ini", which stays this instance's own (its port). The made instance is
    // kept under the build folder by a name taken from the program's build and the
    // settings; the first test that needs it makes it while the others wait on a lock.
    // Throws when it cannot be made. Call it before the test writes files of its own.
    void copy_made_instance(const std::string& ini) const;

private:
    std::string root_;
    int port_ = 0;
    int port_lock_ = -1;  // held while an instance without settings may use the default port
};

// A port below the ephemeral range that was free a moment ago for TCP, for UDP and for
// UDP 20 above it (0 when none could be had).
int free_tcp_port();

// A TCP connection to port on the loopback; -1 when it cannot be made.
int connect_loopback(int port);

// The folder of the built binaries (build/BIN).
std::string built_bin_dir();

// A server started in the background in a process group of its own (so that a
// detached worker and its watchdog can be stopped together), with its standard output
// and error appended to a file in the instance's root.
class ServerProc {
public:
    // Starts inst's program (full path) with args in inst's root; env entries are
    // "NAME=value" added to the environment.
    ServerProc(const TestInstance& inst, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
    // Kills the whole process group with SIGKILL; a sanitizer report in the output fails
    // the running test with the report's first frames.
    ~ServerProc();
    pid_t pid() const { return pid_; }
    // Everything the process wrote to standard output and error so far.
    std::string output() const;
    // Waits until the output holds text at least `count` times; false on timeout.
    bool wait_output(const std::string& text, int timeout_ms, int count = 1) const;
    // Sends sig to the started process (or, with group set, to its whole group).
    void signal(int sig, bool group = false) const;
    // Waits for the started process to end: its status (128 + signal when killed), or
    // -1 when it still runs after timeout_ms.
    int wait_exit(int timeout_ms);
    bool running();

private:
    const TestInstance& inst_;
    std::string out_path_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits until the file rel of inst holds text at least count times; false on timeout.
bool wait_file_text(const TestInstance& inst, const std::string& rel, const std::string& text, int timeout_ms,
                    int count = 1);
// Number of times text occurs in s.
int count_of(const std::string& s, const std::string& text);
// The first sanitizer report in a process's output (AddressSanitizer, LeakSanitizer,
// UndefinedBehaviorSanitizer, ThreadSanitizer): its first line and the frames after it;
// empty when there is none.
std::string sanitizer_report(const std::string& out);
// Every file under inst's OHOME but the lock file "SARVIK.LCK" (it holds its holder's
// PID), with a digest of its bytes (FNV-1a): enough to tell a changed file from the same.
std::map<std::string, uint64_t> instance_file_digests(const TestInstance& inst);
// Whether a process with this id exists (and is not a zombie of ours).
bool process_alive(pid_t pid);
