// driver_instance.h: DriverInstance: a test instance whose program is sv_storage_driver
// (small spaces), run one life at a time with a script; has() finds a result line.
#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/instance.h"

namespace {

constexpr int DRIVER_LIFE_MS = 280000;  // a first life zero-fills the spaces; loaded machines are slow

inline bool has(const std::vector<std::string>& lines, const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
}

struct DriverInstance {
    TestInstance inst;
    DriverInstance() {
        inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                            "    def_undo_space_size = 64;\r\n    def_file_step_size = 64;\r\n"
                                            "    def_redo_file_size = 32;\r\n    size_per_chunk = 1;\r\n");
        std::filesystem::remove(inst.program());
        std::filesystem::create_symlink(built_bin_dir() + "/sv_storage_driver", inst.program());
    }
    // One life running the script; its output, and the exit status in status.
    std::string life(const std::string& script, int& status, const std::vector<std::string>& env = {}) {
        inst.write_file("script.txt", script);
        ServerProc p(inst, {inst.root(), "script.txt"}, env);
        status = p.wait_exit(DRIVER_LIFE_MS);
        return p.output();
    }
};

}  // namespace
