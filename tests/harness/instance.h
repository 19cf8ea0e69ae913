// instance.h: test instances: a fresh temporary root with the built program symlinked
// into <root>/BIN, and running that program by its full path, collecting what it did.
#pragma once
#include <string>
#include <vector>

struct RunResult {
    int status = -1;          // exit status, or 128 + signal number
    bool signaled = false;
    std::string out;          // standard output
    std::string err;          // standard error
};

class TestInstance {
public:
    TestInstance();           // makes <tmp>/sv-XXXXXX with BIN/ and SETUP/
    ~TestInstance();          // removes the whole root
    const std::string& root() const { return root_; }
    std::string program() const { return root_ + "/BIN/sarvik"; }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }
    // Runs argv0 (default: the program's full path) with args in cwd (default: root),
    // waiting at most timeout_ms; a program still running then is killed.
    RunResult run(const std::vector<std::string>& args, const std::string& argv0 = "",
                  const std::string& cwd = "", int timeout_ms = 30000) const;
    std::string read_file(const std::string& rel) const;
    void write_file(const std::string& rel, const std::string& text) const;

private:
    std::string root_;
};

// The folder of the built binaries (build/BIN).
std::string built_bin_dir();
