// test_program.cpp: the sarvik program's command line, run as a real process.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "harness/instance.h"

TEST(Program, VersionPrintsTwoLinesAndExitsZero) {
    TestInstance inst;
    for (const char* opt : {"-version", "-VERSION"}) {
        RunResult r = inst.run({opt});
        EXPECT_EQ(r.status, 0) << opt;
        EXPECT_EQ(r.out.rfind("Version:Sarvik SQL Server 1.0\nBuild Time:", 0), 0u) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
    }
}

// A refused start is no success: it ends with the orderly status (3), which a script or a
// service manager sees as a failure and a watchdog does not restart.
TEST(Program, RelativeStartIsRefused) {
    TestInstance inst;
    RunResult r = inst.run({"-child"}, "./sarvik", inst.path("BIN"));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "Please input full path name of program file.\n");
}

TEST(Program, VersionCountsOnlyAsFirstOption) {
    TestInstance inst;
    RunResult r = inst.run({"-child", "-version"});
    EXPECT_EQ(r.out.find("Version:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Sarvik SQL Server 1.0 (Built:"), std::string::npos) << r.out;
}

TEST(Program, UnknownOptionPrintsUsage) {
    TestInstance inst;
    RunResult r = inst.run({"-child", "-bogus"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("Usage:\r\n     " + inst.program() + " [-Ddirectory]  [-daemon] \r\n"), std::string::npos)
        << r.out;
}

TEST(Program, WorkDirOptionIsBoundedTo1024Characters) {
    TestInstance inst;
    std::string dir1022 = "/" + std::string(1021, 'd');
    RunResult ok = inst.run({"-child", "-D" + dir1022});  // 1,024 characters in all
    EXPECT_EQ(ok.out.find("Usage:"), std::string::npos) << ok.out;
    RunResult bad = inst.run({"-child", "-D" + dir1022 + "x"});
    EXPECT_EQ(bad.status, 3);
    EXPECT_NE(bad.out.find("Usage:"), std::string::npos);
}

TEST(Program, BackgroundStartDetachesAndWritesStdoutTxt) {
    TestInstance inst;
    RunResult r = inst.run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Start database process PID="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("output redirects to file stdout.txt.\n"), std::string::npos) << r.out;
    // The detached process writes its banner into BIN/stdout.txt.
    std::string txt;
    for (int i = 0; i < 100 && txt.find("Start at: ") == std::string::npos; i++) {
        usleep(50 * 1000);
        txt = inst.read_file("BIN/stdout.txt");
    }
    EXPECT_NE(txt.find("Sarvik SQL Server 1.0 (Built:"), std::string::npos) << txt;
    // The detached watchdog runs a real server now: stop it (it stops its worker).
    size_t at = r.out.find("PID=");
    ASSERT_NE(at, std::string::npos);
    int watchdog = atoi(r.out.c_str() + at + 4);
    EXPECT_TRUE(wait_file_text(inst, "BIN/stdout.txt", "All service started.", 60000));
    kill(watchdog, SIGTERM);
    EXPECT_TRUE(wait_file_text(inst, "BIN/stdout.txt", "System terminated.", 10000));
}
