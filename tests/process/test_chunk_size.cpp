// test_chunk_size.cpp: an instance whose chunks would hold more than 1024 blocks is not
// made: row positions keep 10 bits of block number, so it would read wrong rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness/instance.h"

TEST(ChunkSize, SizePerChunkAboveEightIsRefusedAtCreation) {
    TestInstance inst;
    inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                        "    def_undo_space_size = 64;\r\n    size_per_chunk = 16;\r\n");
    ServerProc p(inst, {"-child"});
    EXPECT_EQ(p.wait_exit(60000), 3) << p.output();
    EXPECT_NE(p.output().find("size_per_chunk 16 is too large"), std::string::npos) << p.output();
    // Nothing of an instance was made.
    EXPECT_FALSE(std::filesystem::exists(inst.path("OHOME/CATA/SARVIK.CTL")));
}
