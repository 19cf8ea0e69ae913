// test_file_faults.cpp: one fault laid over the file table reaches every kind of file the
// server keeps (a data block write and a data file sync, the redo log's write and sync,
// the control file and its rename, a backup container and its rename), and each reports
// it with its own error.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/err_names.h"
#include "core/os/file_io.h"
#include "core/os/file_io_test_hooks.h"
#include "storage/space_fixture.h"
#include "tools/backup_file.h"
#include "txn/redo_fixture.h"

namespace {

// A data space of one file, and a running redo log beside it in the same instance.
struct FileFaultTest : SpaceTest {
    Tablespace* ts = nullptr;
    int saved_redo_persist = 0;
    void SetUp() override {
        SpaceTest::SetUp();
        ts = make("F", {{"/DATA/F1.DBF", 2, -1, 1}});
        ASSERT_NE(ts, nullptr);
        for (const char* d : {"/REDO", "/ARCH", "/BACKUP"}) {
            mkdir((root + d).c_str(), 0770);
            add_mount(d, (root + d).c_str());
        }
        g_data_persistence = 0;  // the redo log writes and syncs its files
        test_redo_file_bytes = TEST_FILE;
        test_redo_buff_mb = 1;
        init_redo_mgr();
        create_redo_log();
    }
    void TearDown() override {
        test_file_fault_clear();
        close_redo_log();
        test_xlog_clear_failed();
        test_reset_data_sync();
        test_redo_file_bytes = 0;
        test_redo_buff_mb = 0;
        SpaceTest::TearDown();
    }
};

constexpr int FAILED = -1;  // the call answered failure (a code, not a raise)

// Runs fn: the number of the error it raised, FAILED when it answered false, 0 otherwise.
int outcome(const std::function<bool()>& fn) {
    try {
        return fn() ? 0 : FAILED;
    } catch (const OMEx& e) {
        return e.number;
    }
}

TEST_F(FileFaultTest, OneFaultReachesEveryKindOfFileAndEachReportsItsOwnError) {
    struct Case {
        const char* what;
        FileFault fault;
        std::function<bool()> run;
        int want;           // error number, or FAILED
        std::string trace;  // what the trace log must then hold ("" : nothing asked)
    };
    auto redo_commit = [] {
        auto it = make_item(200, 1);
        reg_redo_item(it.data(), 200);
        xlog_reg_commit(1, 5, 5, true);
        return true;
    };
    Tablespace* space = ts;
    const int last = int(space->files->blk_num) - 1;
    const std::string backup = root + "/BACKUP/full.bak";
    auto write_backup = [&] {
        std::unique_ptr<BackupFile> f(create_backup_file_os(backup.c_str()));
        if (!f) return false;
        std::vector<uint8_t> data(100000, 0x5A);
        f->entry_begin("/DATA/F1.DBF");
        f->write_file(data.data(), int(data.size()));
        f->entry_end();
        f->close_file();
        return true;
    };
    const Case cases[] = {
        {"data block write",
         {"/DATA/F1.DBF", FILE_OP_WRITE},
         [&] {
             std::vector<uint8_t> blk(size_t(g_blk_size), 0x11);
             return write_blk(space->id, last, blk.data(), g_blk_size);
         },
         FAILED,
         "write error(size:8192)space:" + std::to_string(space->id)},
        {"data file sync",
         {"/DATA/F1.DBF", FILE_OP_SYNC},
         [&] { return sync_data_file(space->files) && !data_sync_failed(); },
         FAILED,
         "fdatasync failed,file:/DATA/F1.DBF"},
        {"redo write", {"/REDO/REDO1.LOG", FILE_OP_WRITE}, redo_commit, ERR_IO_FAILED, ""},
        {"redo sync", {"/REDO/REDO1.LOG", FILE_OP_SYNC}, redo_commit, ERR_IO_FAILED, ""},
        {"control file write",
         {"/CATA/", FILE_OP_WRITE},
         [] {
             save_ctl_all();
             return true;
         },
         ERR_DISK_SPACE,
         ""},
        // The new file's rename over the old one; the cleanup after it goes through.
        {"control file rename",
         {"/CATA/", FILE_OP_NAME, 1, 1, EXDEV},
         [] {
             save_ctl_all();
             return true;
         },
         ERR_DISK_SPACE,
         ""},
        {"backup write", {"/BACKUP/full.bak", FILE_OP_WRITE}, write_backup, ERR_BACKUP_FILE_CREATE, ""},
        // The second name change: the first removes a leftover new file before the write.
        {"backup rename", {"/BACKUP/full.bak", FILE_OP_NAME, 2, 1, EACCES}, write_backup, ERR_BACKUP_FILE_CREATE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_file_fault_arm(c.fault);
        int got = outcome(c.run);
        int hits = test_file_fault_hits();
        test_file_fault_clear();
        EXPECT_GE(hits, 1) << "the fault never reached the file";
        EXPECT_EQ(got, c.want);
        if (!c.trace.empty()) {
            EXPECT_NE(trace().find(c.trace), std::string::npos) << trace();
        }
        // What failed stays failed for this instance; the next case starts from a clean one.
        test_xlog_clear_failed();
        test_reset_data_sync();
        close_redo_log();
        for (int s = 0; s < 2; s++) unlink((root + (s == 0 ? "/REDO/REDO1.LOG" : "/REDO/REDO2.LOG")).c_str());
        init_redo_mgr();
        create_redo_log();
    }
    struct stat st;
    EXPECT_NE(stat(backup.c_str(), &st), 0) << "a failed backup left its file behind";
}

}  // namespace
