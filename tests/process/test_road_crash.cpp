// test_road_crash.cpp: sv_storage_driver changing a parent and a child table through the
// table-row roads (inserts, updates that move rows to another partition or out of a full
// place, deletes of a parent whose children its foreign key's ON DELETE CASCADE removes)
// is killed with SIGKILL at random moments and started again on the same root: after each
// recovery no child lacks its parent and every live row has its entry in every index. Entries whose commit-time removal a kill
// cut off (a gone row, or a row that now holds another key) are counted, not refused:
// the index readers compare the row's key.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <random>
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
    long most_rows = 0, stale = 0;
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
    printf("%d commits over %d lives; %ld rows at most; %ld left-over entries after the last kill\n", commits,
           LIVES, most_rows, std::max(stale, c.stale));
}

}  // namespace
