// test_modi_log_process.cpp: the modify logs of a single server, which gathers its own
// changes: the first start maps "/MODI" to the default folder and makes it, and a clean
// stop and a second start keep the one mapping and serve again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "harness/instance.h"

namespace {

constexpr int START_BOUND_MS = 60000;
constexpr int STOP_MS = 60000;
const char* const STARTED = "All service started.\r\n";

void one_life(const TestInstance& inst, const char* label) {
    ServerProc p(inst, {"-child"});
    ASSERT_TRUE(p.wait_output(STARTED, START_BOUND_MS)) << label << "\n" << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(STOP_MS), 4) << label << "\n" << p.output();
    EXPECT_NE(p.output().find("System terminated.\r\n"), std::string::npos) << label << "\n" << p.output();
}

}  // namespace

TEST(ModiLogProcess, ASingleServerMakesTheModifyLogFolderAndRestartsCleanly) {
    TestInstance inst;
    one_life(inst, "first start");
    struct stat st;
    EXPECT_EQ(stat(inst.path("OHOME/OMODI").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(count_of(inst.read_file("SETUP/mount.ini"), "/MODI ./OHOME/OMODI"), 1);
    one_life(inst, "second start");
    EXPECT_EQ(count_of(inst.read_file("SETUP/mount.ini"), "/MODI ./OHOME/OMODI"), 1);
    EXPECT_EQ(inst.read_file("OMLOG/TRACE.LOG").find("OMODI"), std::string::npos) << inst.read_file("OMLOG/TRACE.LOG");
}
