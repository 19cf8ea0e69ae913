// test_main.cpp: the main of every test executable: sets up the process-wide memory
// contexts and a thread record for the main thread, as the boot sequence does, and the
// character sets, so that core converts texts (error replies, logs) and checks
// "def_charset", "def_timefmt" and "def_timezone" as in the server; and the storage
// services txn calls, so that txn's own tests (lock views) reach them without a storage;
// a crash trace goes into the build folder, never into the folder the program was run in.
#include <gtest/gtest.h>

#include <string>

#include "harness/build_paths.h"
#include "core/base/memctx.h"
#include "core/settings/setup.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry_test_hooks.h"
#include "storage/storage_init.h"
#include "txn/storage_seam.h"
#include "types/charset.h"
#include "types/datetime/date_types.h"
#include "types/datetime/dt_format.h"

int main(int argc, char** argv) {
    static const std::string trace_path = std::string(sv_bin_dir()) + "/../exception_stack.trc";
    test_set_exception_trace_path(trace_path.c_str());
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 32 * 1024, true);
    init_charsets();
    setup_charset_known = [](const char* name) { return load_charset(name) != nullptr; };
    setup_timefmt_valid = dt_fmt_setting_valid;
    setup_timez_valid = check_timez;
    setup_timez_secs = timez2sec;
    txn_storage_ops = &txn_storage_ops_storage;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
