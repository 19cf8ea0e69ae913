// test_program.cpp: the sarvik program's command line, run as a real process.
#include <gtest/gtest.h>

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

TEST(Program, RelativeStartIsRefused) {
    TestInstance inst;
    RunResult r = inst.run({"-child"}, "./sarvik", inst.path("BIN"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Please input full path name of program file.\n");
}

TEST(Program, VersionCountsOnlyAsFirstOption) {
    TestInstance inst;
    RunResult r = inst.run({"-child", "-version"});
    EXPECT_EQ(r.out.find("Version:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Sarvik SQL Server 1.0 (Built:"), std::string::npos) << r.out;
}
