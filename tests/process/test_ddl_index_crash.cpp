// test_ddl_index_crash.cpp: CREATE INDEX across kill -9 in sv_storage_driver, for the
// row-by-row build of a small table and the sorted bottom-up build of a larger one: a
// build killed in the middle (the fault point of either) leaves no index, no SYS_INDEXES
// row and no store of it after the repair at the next start; a committed index killed
// right after its commit comes back valid with an entry for every row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_instance.h"
#include "driver_lines.h"

namespace {

void killed_build_then_committed(int id, int rows) {
    const std::string sid = std::to_string(id), srows = std::to_string(rows);
    DriverInstance di;
    int st = 0;
    // Two partitions, two stores; the build dies at its first row, before any commit.
    std::string out = di.life("ddlfill " + sid + " " + srows + "\nddlindex " + sid + "\n", st,
                              {"SV_FAULTS=exec.index_build.row:crash"});
    ASSERT_EQ(st, 9) << out;
    auto l = drv_lines(out);
    EXPECT_TRUE(has(l, "ddlfill done " + srows)) << out;
    EXPECT_FALSE(has(l, "ddlindex done " + sid)) << out;

    // The repair drops the stores the killed statement made.
    out = di.life("ddlcheck " + sid + "\nddlindex " + sid + "\ncrash\n", st);
    ASSERT_EQ(st, 9) << out;
    l = drv_lines(out);
    EXPECT_TRUE(has(l, "ddlcheck " + sid + " rows 0 indexes 0 stores 2")) << out;
    EXPECT_TRUE(has(l, "ddlindex done " + sid)) << out;

    // Committed, then killed: whole after the restart, one store per table partition.
    out = di.life("ddlcheck " + sid + "\n", st);
    ASSERT_EQ(st, 3) << out;
    l = drv_lines(out);
    EXPECT_TRUE(has(l, "ddlcheck " + sid + " rows 1 indexes 1 stores 4")) << out;
    EXPECT_TRUE(has(l, "ddlidx IX" + sid + " 1 1 " + srows + " 0")) << out;
}

}  // namespace

TEST(DdlIndexCrash, AKilledBuildLeavesNothingAndACommittedIndexSurvivesWhole) {
    killed_build_then_committed(3000000, 2000);
}

// Enough rows for the sorted build, whose parts are filled block by block and logged
// as whole blocks.
TEST(DdlIndexCrash, AKilledSortedBuildLeavesNothingAndACommittedOneSurvivesWhole) {
    killed_build_then_committed(3000001, 20000);
}
