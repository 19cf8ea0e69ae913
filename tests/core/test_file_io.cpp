// test_file_io.cpp: the file table's helpers (short transfers continued, EINTR retried, a
// file that takes no more bytes reported) and the test fault laid over the table (which
// calls it fails, on which files, and that everything else reaches the table under it).
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/file_io_test_hooks.h"

namespace {

struct TmpDir {
    std::string dir;
    TmpDir() {
        char tmpl[] = "/tmp/sv_fileio_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~TmpDir() { (void)!system(("rm -rf " + dir).c_str()); }
    int make(const char* name) {
        return file_ops->open((dir + "/" + name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
};

// A table under test: pwrite and pread move at most `chunk` bytes a call, and the first
// call of each is interrupted; after `room` bytes a write takes nothing.
struct Choppy {
    static inline size_t chunk = 3, room = SIZE_MAX;
    static inline int writes = 0, reads = 0;
    static ssize_t pwrite(int fd, const void* b, size_t n, off_t off) {
        if (writes++ == 0) {
            errno = EINTR;
            return -1;
        }
        if (size_t(off) >= room) return 0;
        size_t k = std::min({n, chunk, room - size_t(off)});
        return file_ops_default.pwrite(fd, b, k, off);
    }
    static ssize_t pread(int fd, void* b, size_t n, off_t off) {
        if (reads++ == 0) {
            errno = EINTR;
            return -1;
        }
        return file_ops_default.pread(fd, b, std::min(n, chunk), off);
    }
};

struct FileIoTest : ::testing::Test {
    TmpDir tmp;
    void TearDown() override {
        test_file_fault_clear();
        file_ops = &file_ops_default;
    }
};

TEST_F(FileIoTest, ShortAndInterruptedTransfersAreFinishedOnce) {
    FileOps choppy = file_ops_default;
    choppy.pwrite = Choppy::pwrite;
    choppy.pread = Choppy::pread;
    file_ops = &choppy;
    int fd = tmp.make("a");
    ASSERT_GE(fd, 0);
    const std::string text = "twenty-six letters, a to z";
    ASSERT_TRUE(file_pwrite_all(fd, text.data(), text.size(), 4));
    std::vector<char> back(40, 'x');
    // Reads stop at the end of the file, not at the first short read.
    EXPECT_EQ(file_pread_full(fd, back.data(), back.size(), 4), ssize_t(text.size()));
    EXPECT_EQ(std::string(back.data(), text.size()), text);
    std::vector<uint8_t> all;
    ASSERT_TRUE(file_read_all(fd, &all));
    EXPECT_EQ(all.size(), text.size() + 4);

    // A file that takes no more bytes is a failure with errno 0, never a success.
    Choppy::room = 10;
    errno = EIO;
    EXPECT_FALSE(file_pwrite_all(fd, text.data(), text.size(), 0));
    EXPECT_EQ(errno, 0);
    EXPECT_FALSE(file_write_all(fd, text.data(), text.size()));
    Choppy::room = SIZE_MAX;
    file_ops->close(fd);
}

TEST_F(FileIoTest, AFaultFailsTheCallsItNamesOnTheFilesItNames) {
    struct Case {
        const char* what;
        FileFault fault;
        std::vector<bool> writes_to_redo_fail;  // the redo file's writes in order
        bool data_write_fails;                  // a write to the data file after them
        bool sync_fails;                        // a sync of the redo file
    };
    const Case cases[] = {
        {"every write of the redo file", {"REDO1", FILE_OP_WRITE, 1, 0, EIO}, {true, true, true}, false, false},
        {"the second write only", {"REDO1", FILE_OP_WRITE, 2, 1, EIO}, {false, true, false}, false, false},
        {"two writes from the second", {"REDO1", FILE_OP_WRITE, 2, 2, EIO}, {false, true, true}, false, false},
        {"syncs only", {"REDO1", FILE_OP_SYNC, 1, 0, EIO}, {false, false, false}, false, true},
        {"any file", {"", FILE_OP_WRITE | FILE_OP_SYNC, 1, 0, ENOSPC}, {true, true, true}, true, true},
        {"another file", {"NOT_THERE", FILE_OP_WRITE, 1, 0, EIO}, {false, false, false}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int redo = tmp.make("REDO1.LOG"), data = tmp.make("DATA.DBF");
        ASSERT_GE(redo, 0);
        ASSERT_GE(data, 0);
        test_file_fault_arm(c.fault);
        int failed = 0;
        for (size_t i = 0; i < c.writes_to_redo_fail.size(); i++) {
            errno = 0;
            bool ok = file_pwrite_all(redo, "abcd", 4, off_t(4 * i));
            EXPECT_EQ(!ok, c.writes_to_redo_fail[i]) << "write " << i;
            if (!ok) {
                EXPECT_EQ(errno, c.fault.err);
            }
            failed += !ok;
        }
        bool data_ok = file_pwrite_all(data, "abcd", 4, 0);
        EXPECT_EQ(!data_ok, c.data_write_fails);
        failed += !data_ok;
        bool sync_ok = file_ops->fdatasync(redo) == 0;
        EXPECT_EQ(!sync_ok, c.sync_fails);
        failed += !sync_ok;
        EXPECT_EQ(test_file_fault_hits(), failed);
        // Reads were not named: they reach the file.
        char b[4];
        EXPECT_EQ(file_ops->pread(redo, b, 4, 0), c.writes_to_redo_fail[0] ? 0 : 4);
        test_file_fault_clear();
        EXPECT_EQ(file_ops, &file_ops_default);
        EXPECT_TRUE(file_pwrite_all(redo, "abcd", 4, 0));
        file_ops->close(redo);
        file_ops->close(data);
    }
}

// The fault is laid over the table in place, so a test's own table keeps working beneath
// it and comes back when the fault is cleared; an open of a named file fails too.
TEST_F(FileIoTest, AFaultStacksOverTheTableInPlace) {
    static int own_syncs;
    own_syncs = 0;
    FileOps own = file_ops_default;
    own.fdatasync = [](int fd) {
        own_syncs++;
        return file_ops_default.fdatasync(fd);
    };
    file_ops = &own;
    test_file_fault_arm({"REDO", FILE_OP_OPEN | FILE_OP_RESIZE, 1, 0, EACCES});
    errno = 0;
    EXPECT_LT(tmp.make("REDO2.LOG"), 0);
    EXPECT_EQ(errno, EACCES);
    int fd = tmp.make("CTL");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_ops->ftruncate(fd, 100), 0);  // not a named file
    EXPECT_EQ(file_ops->fdatasync(fd), 0);
    EXPECT_EQ(own_syncs, 1);
    // Armed again: the new fault replaces the old one over the same table.
    test_file_fault_arm({"CTL", FILE_OP_RESIZE, 1, 0, EIO});
    EXPECT_NE(file_ops->ftruncate(fd, 10), 0);
    int again = tmp.make("REDO2.LOG");
    EXPECT_GE(again, 0);
    if (again >= 0) file_ops->close(again);
    test_file_fault_clear();
    EXPECT_EQ(file_ops, &own);
    EXPECT_EQ(file_ops->fdatasync(fd), 0);
    EXPECT_EQ(own_syncs, 2);
    file_ops->close(fd);
}

}  // namespace
