// test_main.cpp: the main of every test executable: sets up the process-wide memory
// contexts and a thread record for the main thread, as the boot sequence does.
#include <gtest/gtest.h>

#include "core/memctx.h"
#include "core/thd.h"

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 32 * 1024, true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
