// test_road_crash.cpp: sv_storage_driver changing a parent and a child table through the
// table-row roads (inserts, updates that move rows to another partition or out of a full
// place, deletes of a parent whose children its foreign key's ON DELETE CASCADE removes)
// is killed with SIGKILL at random moments and started again on the same root: after each
// recovery no child lacks its parent, every live row has its entry in every index, and
// every index entry points at a live row holding its key. Recovery finishes the removals
// a commit queued to after its record; the one exception is an entry inserted by the
// transaction a kill cut off before its commit (index entries have no undo), which the
// driver named beforehand (rtry) and the readers pass over by comparing the row's key.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "driver_lines.h"
#include "harness/instance.h"

namespace {

struct Check {
    bool done = false;
    long parents = 0, children = 0, orphans = 0, missing = 0, stale = 0;
};

Check read_check(const std::vector<std::string>& lines) {
    Check c;
    for (const std::string& l : lines) {
        if (l.rfind("roadcheck ", 0) != 0) continue;
        std::istringstream in(l.substr(10));
        if (in >> c.parents >> c.children >> c.orphans >> c.missing >> c.stale) c.done = true;
    }
    return c;
}

// The index keys the transaction in flight at the kill may have given entries: those of
// the last rtry line not followed by a commit.
void note_in_flight(const std::vector<std::string>& lines, std::set<std::string>& keys) {
    std::vector<std::string> current;
    for (const std::string& l : lines) {
        if (l.rfind("rtry", 0) == 0) {
            current.clear();
            std::istringstream in(l.substr(4));
            for (std::string k; in >> k;) current.push_back(k);
        } else if (l == "rdone" || l.rfind("rrolled", 0) == 0) {
            current.clear();
        }
    }
    keys.insert(current.begin(), current.end());
}

// The rstale lines whose index key no cut-off transaction named: removals that were lost.
std::string lost(const std::vector<std::string>& lines, const std::set<std::string>& in_flight, long* n) {
    std::string s;
    for (const std::string& l : lines) {
        if (l.rfind("rstale ", 0) != 0) continue;
        std::istringstream in(l.substr(7));
        std::string index, key;
        in >> index >> key;
        if (in_flight.count(index + ":" + key)) continue;
        ++*n;
        s += l + "\n";
    }
    return s;
}

std::string faults(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        if (l.rfind("rorphan", 0) == 0 || l.rfind("rmissing", 0) == 0 || l.rfind("rrolled", 0) == 0)
            s += l + "\n";
    return s;
}

TEST(RoadCrash, KilledDuringRowRoadsLeavesNoOrphanAndWholeIndexes) {
    TestInstance inst;
    inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                        "    def_undo_space_size = 64;\r\n    def_file_step_size = 64;\r\n"
                                        "    def_redo_file_size = 32;\r\n    size_per_chunk = 1;\r\n");
    std::filesystem::remove(inst.program());
    std::filesystem::create_symlink(built_bin_dir() + "/sv_storage_driver", inst.program());
    inst.write_file("script.txt", "roadmake\n");
    {
        ServerProc p(inst, {inst.root(), "script.txt"});
        ASSERT_EQ(p.wait_exit(180000), 3) << p.output();
        ASSERT_TRUE(p.output().find("DRV roadmake done") != std::string::npos) << p.output();
    }
    unsigned seed = unsigned(time(nullptr));
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr int LIVES = 30;
    int commits = 0, checks = 0;
    long most_rows = 0, stale = 0, cut_off = 0;
    std::set<std::string> in_flight;  // index:key of every transaction a kill cut off
    for (int life = 1; life <= LIVES; life++) {
        std::string what = "life " + std::to_string(life);
        inst.write_file("script.txt", "roadcheck\nroadrun 1000000 " + std::to_string(rng()) + "\n");
        ServerProc p(inst, {inst.root(), "script.txt"});
        ASSERT_TRUE(p.wait_output("DRV rdone", 180000)) << what << "\n" << p.output();
        usleep(useconds_t(rng() % 1500) * 1000);
        p.signal(SIGKILL, true);
        EXPECT_EQ(p.wait_exit(20000), 128 + SIGKILL) << what;
        auto lines = drv_lines(p.output());
        Check c = read_check(lines);
        ASSERT_TRUE(c.done) << what << "\n" << p.output();
        checks++;
        EXPECT_EQ(c.orphans, 0) << what << "\n" << faults(lines);
        EXPECT_EQ(c.missing, 0) << what << "\n" << faults(lines);
        EXPECT_EQ(faults(lines).find("rrolled"), std::string::npos) << what << "\n" << faults(lines);
        // The check ran before this life's work: entries it finds stale come from the
        // lives before.
        long lost_n = 0;
        std::string lost_s = lost(lines, in_flight, &lost_n);
        EXPECT_EQ(lost_n, 0) << what << ": entries of dead rows no cut-off transaction made\n" << lost_s;
        note_in_flight(lines, in_flight);
        most_rows = std::max(most_rows, c.parents + c.children);
        stale = c.stale;
        for (const std::string& l : lines) commits += l == "rdone";
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(commits, LIVES);
    EXPECT_GT(most_rows, 20);
    EXPECT_EQ(checks, LIVES);
    inst.write_file("script.txt", "roadcheck\n");
    ServerProc p(inst, {inst.root(), "script.txt"});
    ASSERT_EQ(p.wait_exit(180000), 3) << p.output();
    Check c = read_check(drv_lines(p.output()));
    ASSERT_TRUE(c.done) << p.output();
    EXPECT_EQ(c.orphans + c.missing, 0) << faults(drv_lines(p.output()));
    long lost_n = 0;
    std::string lost_s = lost(drv_lines(p.output()), in_flight, &lost_n);
    EXPECT_EQ(lost_n, 0) << lost_s;
    cut_off = long(in_flight.size());
    printf("%d commits over %d lives; %ld rows at most; %ld entries of cut-off inserts at the end (%ld keys "
           "named in flight)\n",
           commits, LIVES, most_rows, std::max(stale, c.stale), cut_off);
}

}  // namespace
