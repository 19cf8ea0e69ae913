// test_ddl_index_crash.cpp: CREATE INDEX across kill -9 in sv_storage_driver: a build
// killed in the middle (the fault point of the row-by-row build) leaves no index, no
// SYS_INDEXES row and no store of it after the repair at the next start; a committed
// index killed right after its commit comes back valid with an entry for every row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_instance.h"
#include "driver_lines.h"

TEST(DdlIndexCrash, AKilledBuildLeavesNothingAndACommittedIndexSurvivesWhole) {
    DriverInstance di;
    int st = 0;
    // Two partitions, two stores; the build dies at its first row, before any commit.
    std::string out = di.life("ddlfill 3000000 2000\nddlindex 3000000\n", st, {"SV_FAULTS=exec.index_build.row:crash"});
    ASSERT_EQ(st, 9) << out;
    auto l = drv_lines(out);
    EXPECT_TRUE(has(l, "ddlfill done 2000")) << out;
    EXPECT_FALSE(has(l, "ddlindex done 3000000")) << out;

    // The repair drops the stores the killed statement made.
    out = di.life("ddlcheck 3000000\nddlindex 3000000\ncrash\n", st);
    ASSERT_EQ(st, 9) << out;
    l = drv_lines(out);
    EXPECT_TRUE(has(l, "ddlcheck 3000000 rows 0 indexes 0 stores 2")) << out;
    EXPECT_TRUE(has(l, "ddlindex done 3000000")) << out;

    // Committed, then killed: whole after the restart, one store per table partition.
    out = di.life("ddlcheck 3000000\n", st);
    ASSERT_EQ(st, 3) << out;
    l = drv_lines(out);
    EXPECT_TRUE(has(l, "ddlcheck 3000000 rows 1 indexes 1 stores 4")) << out;
    EXPECT_TRUE(has(l, "ddlidx IX3000000 1 1 2000 0")) << out;
}
