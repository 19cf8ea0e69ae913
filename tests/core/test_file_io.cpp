// test_file_io.cpp: the file table's helpers (short transfers continued, EINTR retried, a
// file that takes no more bytes reported) and the test fault laid over the table (which
// calls it fails, on which files, and that everything else reaches the table under it).
#include <gtest/gtest.h>

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/os/file_io.h"
#include "core/os/file_io_test_hooks.h"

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

// Every name, status and folder call goes to the installed table: a table of the test's
// own sees each one, and what it passes on does the real work.
TEST_F(FileIoTest, NameStatusAndFolderCallsGoThroughTheTable) {
    static std::vector<std::string> seen;
    seen.clear();
    FileOps own = file_ops_default;
    own.rename = [](const char* a, const char* b) { return seen.push_back("rename"), file_ops_default.rename(a, b); };
    own.unlink = [](const char* p) { return seen.push_back("unlink"), file_ops_default.unlink(p); };
    own.mkdir = [](const char* p, mode_t m) { return seen.push_back("mkdir"), file_ops_default.mkdir(p, m); };
    own.rmdir = [](const char* p) { return seen.push_back("rmdir"), file_ops_default.rmdir(p); };
    own.stat = [](const char* p, struct stat* st) { return seen.push_back("stat"), file_ops_default.stat(p, st); };
    own.access = [](const char* p, int m) { return seen.push_back("access"), file_ops_default.access(p, m); };
    own.opendir = [](const char* p) { return seen.push_back("opendir"), file_ops_default.opendir(p); };
    own.readdir = [](DIR* d) { return seen.push_back("readdir"), file_ops_default.readdir(d); };
    own.closedir = [](DIR* d) { return seen.push_back("closedir"), file_ops_default.closedir(d); };
    file_ops = &own;
    const std::string sub = tmp.dir + "/sub", a = sub + "/a", b = sub + "/b";
    ASSERT_EQ(file_ops->mkdir(sub.c_str(), 0700), 0);
    int fd = file_ops->open(a.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    file_ops->close(fd);
    ASSERT_EQ(file_ops->rename(a.c_str(), b.c_str()), 0);
    EXPECT_NE(file_ops->access(a.c_str(), F_OK), 0);
    struct stat st;
    EXPECT_EQ(file_ops->stat(b.c_str(), &st), 0);
    std::set<std::string> names;
    DIR* d = file_ops->opendir(sub.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = file_ops->readdir(d)) names.insert(e->d_name);
    file_ops->closedir(d);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "b"}));
    EXPECT_EQ(file_ops->unlink(b.c_str()), 0);
    EXPECT_EQ(file_ops->rmdir(sub.c_str()), 0);
    const std::vector<std::string> want = {"mkdir", "rename", "access", "stat", "opendir", "readdir",
                                           "readdir", "readdir", "readdir", "closedir", "unlink", "rmdir"};
    EXPECT_EQ(seen, want);
}

// The fault fails name changes and looks on the files it names, with the errno it was
// given, and passes every other call on.
TEST_F(FileIoTest, AFaultFailsNameChangesAndLooksItNames) {
    struct Case {
        const char* what;
        FileFault fault;
        bool rename_fails, unlink_fails, mkdir_fails, stat_fails, opendir_fails, unlinkat_fails;
    };
    const Case cases[] = {
        {"name changes of the control file", {"CTL", FILE_OP_NAME, 1, 0, EROFS}, true, true, false, false, false, true},
        {"name changes anywhere", {"", FILE_OP_NAME, 1, 0, EIO}, true, true, true, false, false, true},
        {"looks of the folder", {"ARCH", FILE_OP_LOOK, 1, 0, EACCES}, false, false, false, false, true, false},
        {"looks of the control file", {"CTL", FILE_OP_LOOK, 1, 0, EACCES}, false, false, false, true, false, false},
        {"writes only", {"", FILE_OP_WRITE, 1, 0, EIO}, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string arch = tmp.dir + "/ARCH", ctl = tmp.dir + "/CTL", moved = tmp.dir + "/CTL.OLD";
        int fd = tmp.make("CTL");
        ASSERT_GE(fd, 0);
        file_ops->close(fd);
        test_file_fault_arm(c.fault);
        auto fails = [&](int r, bool want, const char* call) {
            EXPECT_EQ(r != 0, want) << call;
            if (r != 0 && want) EXPECT_EQ(errno, c.fault.err) << call;
        };
        errno = 0;
        fails(file_ops->mkdir(arch.c_str(), 0700), c.mkdir_fails, "mkdir");
        if (c.mkdir_fails) ASSERT_EQ(file_ops_default.mkdir(arch.c_str(), 0700), 0);
        struct stat st;
        fails(file_ops->stat(ctl.c_str(), &st), c.stat_fails, "stat");
        DIR* d = file_ops->opendir(arch.c_str());
        EXPECT_EQ(d == nullptr, c.opendir_fails);
        if (d) file_ops->closedir(d);
        fails(file_ops->rename(ctl.c_str(), moved.c_str()), c.rename_fails, "rename");
        // A failed rename moved nothing: the old name still holds the file.
        EXPECT_EQ(file_ops_default.access(ctl.c_str(), F_OK) == 0, c.rename_fails);
        const std::string& now = c.rename_fails ? ctl : moved;
        fails(file_ops->unlink(now.c_str()), c.unlink_fails, "unlink");
        EXPECT_EQ(file_ops_default.access(now.c_str(), F_OK) == 0, c.unlink_fails);
        // A file in the folder, removed by name relative to the open folder.
        int in = file_ops_default.open((arch + "/CTL.1").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(in, 0);
        file_ops_default.close(in);
        int dfd = file_ops_default.open(arch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        ASSERT_GE(dfd, 0);
        fails(file_ops->unlinkat(dfd, "CTL.1", 0), c.unlinkat_fails, "unlinkat");
        file_ops_default.close(dfd);
        EXPECT_GE(test_file_fault_hits(), 1 * (c.rename_fails || c.stat_fails || c.opendir_fails));
        test_file_fault_clear();
        EXPECT_EQ(file_ops, &file_ops_default);
        (void)!system(("rm -rf " + tmp.dir + "/*").c_str());
    }
}

}  // namespace
