// test_creation.cpp: a first start killed at any moment of the instance's creation. The
// next start either serves a whole instance or refuses with the documented message and
// changes no file; it never serves a half-made one.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdint.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "harness/instance.h"

namespace fs = std::filesystem;

namespace {

constexpr int START_MS = 60000;  // generous: new instances zero-fill their spaces on a loaded machine
const char* const STARTED = "All service started.\r\n";
const char* const REFUSED = "The instance was not fully created";


// After a first start that was killed: the next start is whole or refused untouched.
// Returns whether it refused.
bool check_next_start(const TestInstance& inst) {
    auto before = instance_file_digests(inst);
    // A kill during a control-file save can leave its void SARVIK.CTL.NEW (the rename never
    // came); every start removes it before reading the control file, so it is no part of
    // what a refused start must leave as it was.
    before.erase(inst.path("OHOME/CATA/SARVIK.CTL.NEW"));
    ServerProc p(inst, {"-child"});
    for (int waited = 0; waited < START_MS; waited += 50) {
        std::string out = p.output();
        if (out.find(STARTED) != std::string::npos || out.find(REFUSED) != std::string::npos) break;
        if (!p.running()) break;
        usleep(50 * 1000);
    }
    std::string out = p.output();
    if (out.find(REFUSED) != std::string::npos) {
        EXPECT_EQ(p.wait_exit(START_MS), 3) << out;
        EXPECT_EQ(instance_file_digests(inst), before);  // nothing of it opened or changed
        EXPECT_NE(out.find("remove the files under the folders of ./OHOME"), std::string::npos) << out;
        return true;
    }
    EXPECT_NE(out.find(STARTED), std::string::npos) << out;
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(30000), 4) << p.output();
    // Whole: a later start serves it again.
    ServerProc again(inst, {"-child"});
    EXPECT_TRUE(again.wait_output(STARTED, START_MS)) << again.output();
    again.signal(SIGTERM);
    EXPECT_EQ(again.wait_exit(30000), 4) << again.output();
    return false;
}

}  // namespace

TEST(Creation, KilledAtEachStepOfTheFirstStart) {
    struct Case {
        const char* point;
        bool refused;  // what the next start must do
    } cases[] = {
        {"storage.ctl.rename", false},        // before the control file exists: made afresh
        {"server.boot.create.ctl", true},     // control file "creating", nothing else
        {"server.boot.create.redo", true},    // redo files made
        {"server.boot.create.spaces", true},  // the basic spaces made
        {"server.boot.create.finish", true},  // everything but the last step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        TestInstance inst;
        ServerProc p(inst, {"-child"}, {std::string("SV_FAULTS=") + c.point + ":crash"});
        EXPECT_EQ(p.wait_exit(START_MS), 9) << p.output();  // the fault point's exit
        EXPECT_EQ(check_next_start(inst), c.refused);
    }
}

TEST(Creation, KilledAtAnyMomentOfTheFirstStart) {
    for (int delay_ms : {20, 150, 400, 1000, 2500}) {
        SCOPED_TRACE(delay_ms);
        TestInstance inst;
        ServerProc p(inst, {"-child"});
        usleep(useconds_t(delay_ms) * 1000);
        p.signal(SIGKILL);
        p.wait_exit(START_MS);
        check_next_start(inst);
    }
}
