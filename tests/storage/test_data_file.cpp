// test_data_file.cpp: creating data files (sizes and steps in whole chunks, nothing left
// behind on failure), opening, growing, truncating, changing limits, path checks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include "storage/file/mount.h"
#include "core/base/log.h"
#include "core/base/log_test_hooks.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/containers/list.h"
#include "storage/file/data_file.h"
#include "storage/raise_util.h"
#include "core/fault.h"
#include "storage/file/data_file_test_hooks.h"
#include "txn/redo/redo_test_hooks.h"
#include "txn/redo/redo_writer.h"

namespace {

constexpr int64_t MB = 1048576;

// A temporary folder mounted as "/DATA"; the process works inside it (for the logs).
struct DataFileTest : ::testing::Test {
    std::string root, data, old_cwd;
    int saved_dfile, saved_step, saved_mode;
    void SetUp() override {
        char tmpl[] = "/tmp/sv_dfile_XXXXXX";
        root = mkdtemp(tmpl);
        data = root + "/DATA";
        mkdir(data.c_str(), 0770);
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd);
        ASSERT_EQ(chdir(root.c_str()), 0);
        init_err_mgr();
        clear_mount_info();
        add_mount("/DATA", data.c_str());
        saved_dfile = g_def_dfile_size;
        saved_step = g_def_step_size;
        saved_mode = g_data_file_append_mode;
        g_chunk_size = int(8 * MB);
    }
    void TearDown() override {
        g_def_dfile_size = saved_dfile;
        g_def_step_size = saved_step;
        g_data_file_append_mode = saved_mode;
        test_close_logs();
        clear_mount_info();
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        std::string cmd = "rm -rf " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string os(const std::string& name) { return data + "/" + name; }
    bool exists(const std::string& name) {
        struct stat st;
        return stat(os(name).c_str(), &st) == 0;
    }
    int64_t size_of(const std::string& name) {
        struct stat st;
        return stat(os(name).c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
    }
    std::string trace() {
        std::ifstream f(root + "/OMLOG/TRACE.LOG");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TFile* tfile(const char* path, int64_t max, int64_t size, int64_t step) {
    auto* t = static_cast<TFile*>(mc_alloc0(curr_mem(), sizeof(TFile)));
    t->path = mc_strdup(curr_mem(), path);
    t->max_size = max;
    t->size = size;
    t->step = step;
    return t;
}

}  // namespace

TEST_F(DataFileTest, SizesAndStepsRoundToWholeChunks) {
    struct Case {
        const char* path;
        int64_t max, size, step;
        int64_t want_size, want_step;
    } cases[] = {
        {"/DATA/A.DBF", -1, 10 * MB, 20 * MB, 8 * MB, 16 * MB},
        {"/DATA/B.DBF", -1, 3 * MB, 2 * MB, 8 * MB, 8 * MB},
        {"/DATA/C.DBF", 64 * MB, 17 * MB, -1, 16 * MB, 16 * MB},  // step from the setting
        {"/DATA/D.DBF", -1, -1, 8 * MB, 16 * MB, 8 * MB},         // size from the setting
    };
    g_def_dfile_size = 16;
    g_def_step_size = 16;
    for (auto c : cases) {
        TFile* t = tfile(c.path, c.max, c.size, c.step);
        List* l = lappend(nullptr, t);
        EXPECT_EQ(create_data_files(l), 1);
        std::string name = std::string(c.path).substr(6);
        EXPECT_EQ(size_of(name), c.want_size) << c.path;
        EXPECT_EQ(t->size, c.want_size);
        EXPECT_EQ(t->step, c.want_step) << c.path;
        freeList(l);
    }
}

TEST_F(DataFileTest, FailuresLeaveNoNewFileBehind) {
    // The third path exists: the first two are removed again and 41 names the path.
    { std::ofstream(os("C.DBF")) << "x"; }
    List* l = nullptr;
    l = lappend(l, tfile("/DATA/A.DBF", -1, 8 * MB, -1));
    l = lappend(l, tfile("/DATA/B.DBF", -1, 8 * MB, -1));
    l = lappend(l, tfile("/DATA/C.DBF", -1, 8 * MB, -1));
    OMEx e = catch_ex([&] { create_data_files(l); });
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_FILE_EXIST);
    EXPECT_NE(last_err_text().find("/DATA/C.DBF"), std::string::npos);
    EXPECT_FALSE(exists("A.DBF"));
    EXPECT_FALSE(exists("B.DBF"));
    EXPECT_TRUE(exists("C.DBF"));  // not ours: kept
    freeList(l);

    struct Case {
        const char* second;
        int64_t max, size;
        int number;
    } cases[] = {
        {"/DATA/B.DBF", 4 * MB, 3 * MB, ERR_FILE_TOO_SMALL},  // maximum below one chunk
        {"/DATA/../B.DBF", -1, 8 * MB, ERR_PATH},             // leaves the mount
        {"/NOMOUNT/B.DBF", -1, 8 * MB, ERR_PATH},             // maps nowhere
        {"/DATA/NODIR/B.DBF", -1, 8 * MB, ERR_CRE_FILE},      // cannot be created
    };
    for (auto c : cases) {
        List* m = lappend(nullptr, tfile("/DATA/A.DBF", -1, 8 * MB, -1));
        m = lappend(m, tfile(c.second, c.max, c.size, -1));
        e = catch_ex([&] { create_data_files(m); });
        EXPECT_EQ(e.number, c.number) << c.second;
        EXPECT_FALSE(exists("A.DBF")) << c.second;
        freeList(m);
    }
}

// A write that writes less than a block is a failure (a file-size limit makes the
// kernel cut the write short).
TEST_F(DataFileTest, ShortWriteIsAFailure) {
    int fd = open(os("S.DBF").c_str(), O_RDWR | O_CREAT, 0660);
    ASSERT_GT(fd, 0);
    struct rlimit old_lim, lim;
    getrlimit(RLIMIT_FSIZE, &old_lim);
    sighandler_t old_sig = signal(SIGXFSZ, SIG_IGN);
    lim = old_lim;
    lim.rlim_cur = 12000;
    setrlimit(RLIMIT_FSIZE, &lim);
    int r = om_append_file(fd, 16384);  // second block write stops at 12,000 bytes
    setrlimit(RLIMIT_FSIZE, &old_lim);
    signal(SIGXFSZ, old_sig);
    EXPECT_EQ(r, -1);
    close(fd);
}

TEST_F(DataFileTest, AppendUpToTheMaximumThenNothing) {
    int fd = open(os("G.DBF").c_str(), O_RDWR | O_CREAT, 0660);
    ASSERT_EQ(ftruncate(fd, 250 * MB), 0);
    close(fd);
    DataFile* f = open_data_file(const_cast<char*>("/DATA/G.DBF"), 256 * MB, 64 * MB, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size, 250 * MB);
    EXPECT_EQ(f->blk_num, 0);
    EXPECT_EQ(append_data_file(f, 0), 6 * MB);
    EXPECT_EQ(f->size, 256 * MB);
    EXPECT_EQ(f->blk_num, 256 * MB / g_blk_size);
    EXPECT_EQ(size_of("G.DBF"), 256 * MB);
    EXPECT_NE(trace().find("datafile:/DATA/G.DBF append insufficient  extended size 6291456"), std::string::npos)
        << trace();
    EXPECT_EQ(append_data_file(f, 0), 0);
    trunc_data_file(f, 8);
    EXPECT_EQ(f->size, 8 * MB);
    EXPECT_EQ(f->blk_num, 1024);
    EXPECT_EQ(append_data_file(f, 24), 16 * MB);  // to 24 MB
    close_data_file(f);
    EXPECT_EQ(open_data_file(const_cast<char*>("/DATA/NONE.DBF"), -1, 8 * MB, 0), nullptr);
}

// A file opened with O_DSYNC while data files are written through gets a second
// descriptor without it for write-back, sharing the file (size, bytes); otherwise one
// descriptor serves both (a system space O_DSYNC by "catalog_write_through" alone keeps
// every write synchronous). A close closes both.
TEST_F(DataFileTest, WriteThroughFilesGetAWriteBackDescriptorWithoutODsync) {
    const int saved_flag = g_datafile_flag;
    const struct {
        int datafile_flag, open_flags;
        bool second;
    } cases[] = {{O_DSYNC, O_DSYNC, true}, {0, O_DSYNC, false}, {0, 0, false}, {O_DSYNC, 0, false}};
    int fd = open(os("W.DBF").c_str(), O_RDWR | O_CREAT, 0660);
    ASSERT_EQ(ftruncate(fd, 8 * MB), 0);
    close(fd);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "datafile flag " << c.datafile_flag << ", open flags " << c.open_flags);
        g_datafile_flag = c.datafile_flag;
        DataFile* f = open_data_file(const_cast<char*>("/DATA/W.DBF"), -1, 8 * MB, c.open_flags);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->wb_fd != f->fd, c.second);
        EXPECT_EQ(fcntl(f->fd, F_GETFL) & O_DSYNC, c.open_flags & O_DSYNC);
        EXPECT_EQ(fcntl(f->wb_fd, F_GETFL) & O_DSYNC, c.second ? 0 : c.open_flags & O_DSYNC);
        char blk[512] = {char(0x5A)};
        ASSERT_EQ(pwrite(f->wb_fd, blk, sizeof blk, 4096), ssize_t(sizeof blk));
        char back[512] = {};
        ASSERT_EQ(pread(f->fd, back, sizeof back, 4096), ssize_t(sizeof back));
        EXPECT_EQ(back[0], char(0x5A));
        EXPECT_TRUE(trunc_data_file(f, 16));
        EXPECT_EQ(f->size, 16 * MB);
        const int a = f->fd, b = f->wb_fd;
        close_data_file(f);
        EXPECT_EQ(fcntl(a, F_GETFD), -1);
        EXPECT_EQ(fcntl(b, F_GETFD), -1);
        ASSERT_EQ(truncate(os("W.DBF").c_str(), 8 * MB), 0);
    }
    g_datafile_flag = saved_flag;
}

TEST_F(DataFileTest, LargeExtensionsAreHolesOnlyInAppendMode) {
    struct Case {
        int mode;
        int64_t grow;
        bool hole;
    } cases[] = {{1, 200 * MB, true}, {1, 100 * MB, false}, {0, 200 * MB, false}};
    for (auto c : cases) {
        g_data_file_append_mode = c.mode;
        int fd = open(os("H.DBF").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
        EXPECT_EQ(om_append_file(fd, c.grow), 0);
        struct stat st;
        fstat(fd, &st);
        EXPECT_EQ(int64_t(st.st_size), c.grow);
        // Written zero blocks occupy the disk; a hole does not.
        EXPECT_EQ(int64_t(st.st_blocks) * 512 < c.grow / 2, c.hole) << c.mode << " " << c.grow;
        EXPECT_EQ(om_append_file(fd, c.grow / 2), 0);  // not above the size: nothing
        close(fd);
        unlink(os("H.DBF").c_str());
    }
}

TEST_F(DataFileTest, ChangeAttributes) {
    List* l = lappend(nullptr, tfile("/DATA/E.DBF", 64 * MB, 8 * MB, 8 * MB));
    ASSERT_EQ(create_data_files(l), 1);
    DataFile* f = open_data_file(const_cast<char*>("/DATA/E.DBF"), 64 * MB, 8 * MB, 0);
    ASSERT_NE(f, nullptr);
    struct Case {
        int64_t max, size, step;
        int64_t want_max, want_size, want_step;
    } cases[] = {
        {-5, -1, -1, -1, 8 * MB, 8 * MB},                // unlimited
        {4 * MB, -1, 16 * MB, 8 * MB, 8 * MB, 16 * MB},  // maximum below the size: the size
        {0, 16 * MB, 0, 16 * MB, 16 * MB, 0},            // grows; 0 keeps, raised to the new size
        {64 * MB, -1, -1, 64 * MB, 16 * MB, 0},
    };
    for (auto c : cases) {
        TFile want{nullptr, c.max, c.size, c.step};
        EXPECT_TRUE(chg_data_file_attr(f, &want));
        EXPECT_EQ(f->max_size, c.want_max);
        EXPECT_EQ(f->size, c.want_size);
        EXPECT_EQ(f->step, c.want_step);
    }
    delete_data_file(f);
    EXPECT_FALSE(exists("E.DBF"));
    freeList(l);
}

TEST_F(DataFileTest, PathChecks) {
    EXPECT_EQ(check_path(const_cast<char*>("/DATA/NEW.DBF")), 1);
    EXPECT_FALSE(exists("NEW.DBF"));  // the test file is removed again
    { std::ofstream(os("OLD.DBF")) << "x"; }
    EXPECT_EQ(check_path(const_cast<char*>("/DATA/OLD.DBF")), -1);
    EXPECT_EQ(check_path(const_cast<char*>("/DATA/NODIR/X.DBF")), -2);
    EXPECT_EQ(check_path(const_cast<char*>("/DATA/../X.DBF")), -2);
    EXPECT_EQ(check_path_error(const_cast<char*>("/DATA/OLD.DBF")), 0);
    EXPECT_EQ(check_path_error(const_cast<char*>("/DATA/NO.DBF")), -1);
    EXPECT_EQ(check_path_error(const_cast<char*>("/ELSE/NO.DBF")), -2);
    EXPECT_TRUE(check_db_dir(const_cast<char*>("/DATA/SUB/")));
    struct stat st;
    EXPECT_EQ(stat(os("SUB").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0770u & ~mask);
    OMEx e = catch_ex([&] { check_db_dir(const_cast<char*>("/DATA/../../etc")); });
    EXPECT_EQ(e.number, ERR_PATH);
    std::string plain = data + "/PLAIN\\";
    EXPECT_TRUE(check_dir(plain.data()));
    EXPECT_EQ(stat(os("PLAIN").c_str(), &st), 0);
}

// A growth cut short (the file-size limit stands in for a full disk) keeps only whole
// chunks, so the next growth lands on the chunk grid; a step never leaves the grid at a
// maximum that is off it.
TEST_F(DataFileTest, GrowthCutShortKeepsWholeChunks) {
    List* l = lappend(nullptr, tfile("/DATA/G.DBF", 44 * MB, 16 * MB, 16 * MB));
    ASSERT_EQ(create_data_files(l), 1);
    freeList(l);
    DataFile* f = open_data_file(const_cast<char*>("/DATA/G.DBF"), 44 * MB, 16 * MB, 0);
    ASSERT_NE(f, nullptr);
    struct rlimit old_lim, lim;
    getrlimit(RLIMIT_FSIZE, &old_lim);
    sighandler_t old_sig = signal(SIGXFSZ, SIG_IGN);
    lim = old_lim;
    lim.rlim_cur = rlim_t(28 * MB);  // 12 of the 16 MB asked for fit
    setrlimit(RLIMIT_FSIZE, &lim);
    int64_t grown = append_data_file(f, 0);
    setrlimit(RLIMIT_FSIZE, &old_lim);
    signal(SIGXFSZ, old_sig);
    EXPECT_EQ(grown, 8 * MB);  // one whole chunk kept, the partial one cut back
    EXPECT_EQ(f->size, 24 * MB);
    EXPECT_EQ(size_of("G.DBF"), 24 * MB);
    EXPECT_EQ(append_data_file(f, 0), 16 * MB);  // the next step lands on the grid
    EXPECT_EQ(size_of("G.DBF"), 40 * MB);
    EXPECT_EQ(append_data_file(f, 0), 0);  // 44 MB is off the grid: 40 is the last whole chunk
    EXPECT_EQ(size_of("G.DBF"), 40 * MB);

    // Changing the size: a growth cut short is a failure and keeps whole chunks too.
    getrlimit(RLIMIT_FSIZE, &old_lim);
    old_sig = signal(SIGXFSZ, SIG_IGN);
    lim = old_lim;
    lim.rlim_cur = rlim_t(44 * MB);
    setrlimit(RLIMIT_FSIZE, &lim);
    TFile want{nullptr, 0, 64 * MB, -1};
    bool changed = chg_data_file_attr(f, &want);
    setrlimit(RLIMIT_FSIZE, &old_lim);
    signal(SIGXFSZ, old_sig);
    EXPECT_FALSE(changed);
    EXPECT_EQ(size_of("G.DBF"), 40 * MB);
    close_data_file(f);
}

// A failed fdatasync of a data file is never a success, and it stays failed: the pages
// may be gone from the kernel, so every later sync reports it and the redo log stops
// acknowledging commits until a restart.
TEST_F(DataFileTest, AFailedSyncIsFinal) {
    List* l = lappend(nullptr, tfile("/DATA/S.DBF", -1, 8 * MB, 8 * MB));
    ASSERT_EQ(create_data_files(l), 1);
    freeList(l);
    DataFile* f = open_data_file(const_cast<char*>("/DATA/S.DBF"), -1, 8 * MB, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(sync_data_file(f));
    EXPECT_FALSE(xlog_failed());

    setenv("SV_FAULTS", "storage.file.sync:error", 1);
    init_fault_points();
    EXPECT_EQ(append_data_file(f, 0), -1);  // grown, but not known to be on disk
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_TRUE(data_sync_failed());
    EXPECT_TRUE(xlog_failed());
    EXPECT_FALSE(sync_data_file(f));  // this sync works, the state stays
    EXPECT_FALSE(trunc_data_file(f, 8));
    TFile want{nullptr, 0, 24 * MB, -1};
    EXPECT_FALSE(chg_data_file_attr(f, &want));
    EXPECT_NE(trace().find("fdatasync failed,file:/DATA/S.DBF"), std::string::npos) << trace();

    test_reset_data_sync();
    test_xlog_clear_failed();
    EXPECT_TRUE(sync_data_file(f));
    close_data_file(f);
}
