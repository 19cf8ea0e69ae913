// test_mount.cpp: the mount table and its file, and the mapping of database paths,
// confined to their mount (".." and links leading out are refused).
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "storage/file/ctl_file.h"
#include "storage/file/mount.h"
#include "core/os/file_io_test_hooks.h"
#include "core/base/memctx.h"

namespace {

// Each test gets its own temporary tree, laid out as the loader expects: it is given the BIN
// folder and reads SETUP/mount.ini beside it. The mount table is shared by the whole process, so
// it is emptied both before and after each test. Tests fill it from a file or through add_mount,
// then check lookups, mapped paths and the file's text.
struct MountTest : ::testing::Test {
    std::string root;  // holds BIN/ and SETUP/
    void SetUp() override {
        // mkdtemp writes the generated name into this buffer, so it must be a writable array.
        char tmpl[] = "/tmp/sv_mount_XXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/BIN").c_str(), 0770);
        mkdir((root + "/SETUP").c_str(), 0770);
        mkdir((root + "/D").c_str(), 0770);
        clear_mount_info();
    }
    void TearDown() override {
        clear_mount_info();
        std::string cmd = "rm -rf " + root;
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before a load reads it. Earlier content is replaced.
    void write_mount_file(const std::string& text) { std::ofstream(root + "/SETUP/mount.ini") << text; }
    // Turns a refused path into "<null>" so results compare as strings, and frees the string that
    // the mapping returned.
    std::string mapped(const char* path) {
        char* p = db_path_to_os_path(path);
        std::string r = p ? p : "<null>";
        mc_free(p);
        return r;
    }
};

}  // namespace

TEST_F(MountTest, LoadsPairsAndMapsPaths) {
    // Mixes the separators on purpose: two spaces, a CR LF, a tab, and no newline at the end. The
    // trailing slash of the second folder must not be doubled in mapped paths, and that folder is
    // never created, so mapping doesn't depend on it.
    write_mount_file("/DATA  " + root + "/D\r\n\t/cata " + root + "/C/\n/ODD");
    load_mount_info((root + "/BIN").c_str());
    EXPECT_EQ(std::string(find_path_map("/data")), root + "/D");
    EXPECT_EQ(find_path_map("/DAT"), nullptr);
    EXPECT_EQ(find_path_map("/ODD"), nullptr);  // a word without its pair
    // Mount names match in either case, but the rest of the path keeps its spelling. A ".."
    // component is refused rather than resolved: "/DATA/a/.." would end inside the mount and is
    // still turned down.
    struct Case {
        const char* path;
        std::string want;
    } cases[] = {
        {"/DATA/X.DBF", root + "/D/X.DBF"},
        {"/data/sub/X.DBF", root + "/D/sub/X.DBF"},
        {"/DATA", root + "/D"},
        {"/CATA/SARVIK.CTL", root + "/C/SARVIK.CTL"},
        {"/DATAX/Y", "<null>"},  // a prefix must end at '/'
        {"/OTHER/Y", "<null>"},
        {"DATA/Y", "<null>"},
        {"/DATA/../etc/passwd", "<null>"},  // ".." leaves the mount
        {"/DATA/a/../../b", "<null>"},
        {"/DATA/a/..", "<null>"},
        {"/DATA/...", root + "/D/..."},  // three dots is a name
        {"/DATA/a..b", root + "/D/a..b"},
    };
    for (auto& c : cases) EXPECT_EQ(mapped(c.path), c.want) << c.path;
}

TEST_F(MountTest, LinksLeadingOutOfTheMountAreRefused) {
    add_mount("/DATA", (root + "/D").c_str());
    mkdir((root + "/OUT").c_str(), 0770);
    ASSERT_EQ(symlink((root + "/OUT").c_str(), (root + "/D/escape").c_str()), 0);
    mkdir((root + "/D/in").c_str(), 0770);
    ASSERT_EQ(symlink((root + "/D/in").c_str(), (root + "/D/inside").c_str()), 0);
    // F.DBF doesn't exist in the outside folder, so the link above it is what gets the path
    // refused.
    EXPECT_EQ(mapped("/DATA/escape/F.DBF"), "<null>");
    EXPECT_EQ(mapped("/DATA/escape"), "<null>");
    // The result keeps the link's own name instead of the folder it leads to.
    EXPECT_EQ(mapped("/DATA/inside/F.DBF"), root + "/D/inside/F.DBF");
    // A missing folder is no reason to refuse, as files and folders yet to be created need a path
    // too.
    EXPECT_EQ(mapped("/DATA/none/F.DBF"), root + "/D/none/F.DBF");
}

TEST_F(MountTest, AddMountAppendsToTheFile) {
    write_mount_file("/DATA " + root + "/D\n");
    load_mount_info((root + "/BIN").c_str());
    EXPECT_TRUE(add_mount("/REDO", (root + "/R").c_str(), true));
    EXPECT_EQ(std::string(find_path_map("/REDO")), root + "/R");
    // Emptying the table first means that the lookups below can only be answered from the file.
    clear_mount_info();
    load_mount_info((root + "/BIN").c_str());  // read back from the file
    EXPECT_EQ(std::string(find_path_map("/REDO")), root + "/R");
    EXPECT_EQ(std::string(find_path_map("/DATA")), root + "/D");
}

TEST_F(MountTest, AddMountReportsAFailedWriteOrSync) {
    const std::string before = "/DATA " + root + "/D\n";
    struct Case {
        unsigned ops;
        int err;
    } cases[] = {{FILE_OP_OPEN, EACCES}, {FILE_OP_WRITE, ENOSPC}, {FILE_OP_SYNC, EIO}};
    for (const Case& c : cases) {
        // Restores the file for each case, since a failing write or sync may leave part of the new
        // entry behind the old text.
        write_mount_file(before);
        clear_mount_info();
        load_mount_info((root + "/BIN").c_str());
        FileFault f;
        f.path_part = "mount.ini";
        f.ops = c.ops;
        f.err = c.err;
        // Armed after the load and limited to mount.ini, so that the single hit expected below
        // comes from add_mount.
        test_file_fault_arm(f);
        EXPECT_FALSE(add_mount("/REDO", (root + "/R").c_str(), true)) << c.ops;
        // Read before the fault is cleared and the file opened again, as those calls may change
        // errno.
        EXPECT_EQ(errno, c.err) << c.ops;
        EXPECT_EQ(test_file_fault_hits(), 1) << c.ops;
        test_file_fault_clear();
        std::ifstream in(root + "/SETUP/mount.ini");
        std::stringstream text;
        text << in.rdbuf();
        // Compares only the leading part, because a failed sync comes after the write and the new
        // entry may already follow the old text.
        EXPECT_EQ(text.str().substr(0, before.size()), before) << c.ops;  // what was kept stays
    }
}

TEST_F(MountTest, MissingFileIsAnEmptyTable) {
    load_mount_info((root + "/BIN").c_str());
    EXPECT_EQ(g_mount_list, nullptr);
    EXPECT_EQ(mapped("/DATA/X"), "<null>");
}

TEST_F(MountTest, DefaultMountsMadeInTheWorkingFolder) {
    write_mount_file("/REDO " + root + "/MYREDO\n");
    load_mount_info((root + "/BIN").c_str());
    char cwd[4096];
    // The default folders are made relative to the working folder, so the test moves into its own
    // tree and returns before checking the result; a failed expectation then can't leave later
    // tests in a folder that is about to be deleted.
    std::string old = getcwd(cwd, sizeof cwd);
    ASSERT_EQ(chdir(root.c_str()), 0);
    bool ok = make_default_mounts();
    ASSERT_EQ(chdir(old.c_str()), 0);
    EXPECT_TRUE(ok);
    struct stat st;
    for (const char* d : {"OMLOG", "OHOME", "OHOME/CATA", "OHOME/DATA", "OHOME/TEMP", "OVOCA", "MYREDO", "OHOME/BACKUP",
                          "OHOME/ARCH", "OHOME/UNDO"})
        EXPECT_EQ(stat((root + "/" + d).c_str(), &st), 0) << d;
    EXPECT_NE(stat((root + "/OHOME/REDO").c_str(), &st), 0);  // the mapped folder instead
    EXPECT_EQ(std::string(find_path_map("/REDO")), root + "/MYREDO");
    EXPECT_EQ(std::string(find_path_map("/ARCH")), "./OHOME/ARCH");
    EXPECT_EQ(std::string(find_path_map("/CATA")), "./OHOME/CATA");
    EXPECT_EQ(find_path_map("./OVOCA"), nullptr);
    std::ifstream f(root + "/SETUP/mount.ini");
    std::stringstream s;
    s << f.rdbuf();
    // The defaults are also added to the file, one per line as name, space, folder.
    EXPECT_NE(s.str().find("/UNDO ./OHOME/UNDO\n"), std::string::npos) << s.str();
}

// The folders are listed in table order, and the callback runs without the table's lock
// (it may raise, or look the table up again).
TEST_F(MountTest, EachMountFolderListsTheFoldersOutsideTheLock) {
    add_mount("/A", (root + "/D").c_str());
    add_mount("/B", (root + "/E").c_str());
    struct Seen {
        std::vector<std::string> folders;
        bool lock_free = true;
    } seen;
    // The lambda captures nothing, so it converts to a plain function pointer, and its state
    // travels through the void pointer.
    each_mount_folder(
        [](void* arg, const char* folder) {
            auto* s = static_cast<Seen*>(arg);
            // Copies the text, so the list doesn't depend on how long the passed pointer stays
            // valid.
            s->folders.emplace_back(folder);
            // Trying the lock instead of waiting for it lets a held lock show up as a failed
            // expectation and not as a hang. When it is obtained it is released at once, so the
            // walk can take it again.
            if (pthread_mutex_trylock(&ctl_op_lock) == 0) pthread_mutex_unlock(&ctl_op_lock);
            else s->lock_free = false;
        },
        &seen);
    EXPECT_EQ(seen.folders, (std::vector<std::string>{root + "/D", root + "/E"}));
    EXPECT_TRUE(seen.lock_free);
}
