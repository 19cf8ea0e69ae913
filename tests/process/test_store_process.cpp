// test_store_process.cpp: local stores in a real server driven by sv_storage_driver:
// stores, chains and delayed drops survive an orderly stop and are found again, the
// delayed and dropped ones moved and freed at the next start, temporary numbers start
// again at 0xC0000000; a failed data-file read on a single node, and a block error in
// the system space, stop the server with status 3 and a "MEDIA_ERR" event.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "harness/instance.h"

namespace {

constexpr int RUN_MS = 180000;  // generous: boots run on a loaded machine

struct Driven {
    RunResult r;
    std::vector<std::string> lines;  // the "DRV " lines, prefix stripped
};

void write_settings(const TestInstance& inst, const std::string& extra = "") {
    inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                        "    def_undo_space_size = 64;\r\n    def_file_step_size = 64;\r\n"
                                        "    def_redo_file_size = 32;\r\n    size_per_chunk = 1;\r\n" +
                                            extra);
}

Driven drive(const TestInstance& inst, const std::string& script) {
    inst.write_file("script.txt", script);
    std::string prog = inst.path("BIN/sv_storage_driver");
    if (access(prog.c_str(), X_OK) != 0) {
        EXPECT_EQ(symlink((built_bin_dir() + "/sv_storage_driver").c_str(), prog.c_str()), 0);
    }
    Driven d;
    std::string cmd = "cd '" + inst.root() + "' && timeout -s KILL " + std::to_string(RUN_MS / 1000) + " '" + prog +
                      "' '" + inst.root() + "' script.txt 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p) return d;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) d.r.out.append(buf, n);
    int st = pclose(p);
    d.r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::istringstream in(d.r.out);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind("DRV ", 0) == 0) d.lines.push_back(l.substr(4));
    }
    return d;
}

// The number at the end of a line "<word> N".
uint32_t num_of(const std::string& l) { return uint32_t(std::stoul(l.substr(l.rfind(' ') + 1))); }

}  // namespace

TEST(StoreProcess, StoresSurviveAnOrderlyStopAndDropsAreSettledAtTheNextStart) {
    TestInstance inst;
    write_settings(inst);
    Driven first = drive(inst, "create 0 -1\ncreate 0 -1\nappend 0 -1\ncreate 0 -1\ncreate 0 -1\ntmp 0\n"
                               "list 0\nlist 1\ncounts\n");
    ASSERT_EQ(first.r.status, 3) << first.r.out;
    ASSERT_GE(first.lines.size(), 7u) << first.r.out;
    uint32_t kept = num_of(first.lines[0]), head = num_of(first.lines[1]);
    EXPECT_GE(kept, 3u);
    EXPECT_EQ(first.lines[5], "tmp 3221225504");  // after the 32 temporary overflow stores
    // Second life: a chain member appended, one store delayed, one dropped.
    std::string s2 = "append " + std::to_string(head) + " -1\n";
    uint32_t delayed = num_of(first.lines[3]), dropped = num_of(first.lines[4]);
    s2 += "delay " + std::to_string(delayed) + "\ndrop " + std::to_string(dropped) + "\n";
    s2 += "show " + std::to_string(delayed) + "\nshow " + std::to_string(dropped) + "\nlist 0\nlist 1\ntmp 0\n";
    Driven second = drive(inst, s2);
    ASSERT_EQ(second.r.status, 3) << second.r.out;
    ASSERT_GE(second.lines.size(), 9u) << second.r.out;
    uint32_t third = num_of(second.lines[0]);
    EXPECT_EQ(second.lines[3].substr(0, second.lines[3].find(" next")),
              "store " + std::to_string(delayed) + " state 2 delay 1");
    EXPECT_EQ(second.lines[4].substr(0, second.lines[4].find(" next")),
              "store " + std::to_string(dropped) + " state 3 delay 0");
    EXPECT_EQ(second.lines[5], "list 0: " + std::to_string(delayed));
    EXPECT_EQ(second.lines[6], "list 1: " + std::to_string(dropped));
    EXPECT_EQ(second.lines[7], "tmp 3221225504");  // a new process: temporary numbers anew
    // Third life: the same records; the delayed and dropped ones were freed at start.
    std::string s3 = "show " + std::to_string(kept) + "\nshow " + std::to_string(head) + "\nlist 0\nlist 1\n" +
                     "show " + std::to_string(delayed) + "\nshow " + std::to_string(dropped) + "\ncounts\n";
    Driven last = drive(inst, s3);
    ASSERT_EQ(last.r.status, 3) << last.r.out;
    ASSERT_GE(last.lines.size(), 7u) << last.r.out;
    EXPECT_NE(last.lines[0].find("state 1"), std::string::npos) << last.lines[0];
    EXPECT_NE(last.lines[1].find("head_tail " + std::to_string(third)), std::string::npos) << last.lines[1];
    EXPECT_EQ(last.lines[2], "list 0:");
    EXPECT_EQ(last.lines[3], "list 1:");
    for (int i : {4, 5}) {
        EXPECT_NE(last.lines[i].find("state 0 delay 0"), std::string::npos) << last.lines[i];
        EXPECT_EQ(last.lines[i].find("chunk 0 "), std::string::npos) << last.lines[i];  // the chunk is kept
    }
    EXPECT_NE(last.lines[6].find("dropped 0 delayed 0"), std::string::npos) << last.lines[6];
}
TEST(StoreProcess, AFailedReadOrASystemSpaceBlockErrorStopsASingleNodeWithMediaErr) {
    struct Case {
        const char* name;
        const char* settings;
        const char* script;
    } cases[] = {
        {"data-file read", "", "failread 259 40\nsleep 120000\n"},
        {"system-space block", "    ioerr_report_mode = 0;\r\n", "failread 258 2000\nsleep 120000\n"},
    };
    for (const Case& c : cases) {
        TestInstance inst;
        write_settings(inst, c.settings);
        Driven d = drive(inst, c.script);
        EXPECT_EQ(d.r.status, 3) << c.name << "\n" << d.r.out;
        // The stop may come before the driver reports the read, never a read that succeeded.
        if (!d.lines.empty()) {
            EXPECT_EQ(d.lines[0], "read failed") << c.name << "\n" << d.r.out;
        }
        std::string events = inst.read_file("OMLOG/EVENT.LOG");
        EXPECT_NE(events.find("MEDIA_ERR"), std::string::npos) << c.name << "\n" << events;
        EXPECT_EQ(d.r.out.find("DRV done"), std::string::npos) << c.name;  // stopped before the script ended
    }
}
