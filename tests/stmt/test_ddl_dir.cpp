// test_ddl_dir.cpp: CREATE, DROP and SHOW DIRECTORY through run_command in a temporary
// mount: the path rules with their numbers, "." and ".." refused, a link out of the
// mount neither followed by a create nor by a drop, files, links, mount points and
// system folders never removed, the DROP right, node checks, and the SHOW rows.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/base/cluster_facts.h"
#include "ddl_fixture.h"
#include "storage/file/mount.h"

namespace {

constexpr int PLAIN = 150;

// lstat does not follow links, so a symbolic link to a folder is not counted as a folder.
bool is_dir(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// Also lstat: a link counts as present by itself, whether or not its target exists. The checks on
// links left in place or removed depend on this.
bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Builds three real folders under the temporary root. UD and SYSM become mounts, while OUTSIDE
// gets none, so a link pointing there leads out of the mount.
struct DdlDirTest : DdlCataTest {
    std::string ud, sysm, outside;
    void start() override {
        DdlCataTest::start();
        ud = root + "/UD";
        sysm = root + "/SYSM";
        outside = root + "/OUTSIDE";
        for (const std::string& d : {ud, sysm, outside}) mkdir(d.c_str(), 0770);
        add_mount("/UD", ud.c_str());
        add_mount("/SYSM", sysm.c_str(), true);
        committed([] { insert_user(DB, PLAIN, "PLAIN"); });
    }
    // What the fake session received since the last clear.
    std::string sent() { return fs.sent; }
};

TEST_F(DdlDirTest, CreateDirectoryPathRules) {
    ASSERT_EQ(symlink(outside.c_str(), (ud + "/escape").c_str()), 0);
    struct Case {
        const char* sql;
        int err;
    };
    // Order matters: /UD/a must exist before /UD/a/b and before its own duplicate. The refused
    // create on node 9 must leave no /UD/c, or the later create on all nodes would report
    // ERR_FOLDER_EXISTS.
    const Case cases[] = {
        {"create dir '/UD'", ERR_ROOT_SUBFOLDER},
        {"create dir 'UD/x'", ERR_BAD_PATH_NAME},
        {"create dir '/UD/a'", 0},
        {"create dir '/UD/a/b'", 0},
        {"create dir '/UD/a'", ERR_FOLDER_EXISTS},
        {"create dir '/UD/nope/b'", ERR_BAD_PATH_NAME},  // the parent is missing
        {"create dir '/NOMOUNT/x'", ERR_PATH},
        {"create dir '/UD/../x'", ERR_PATH},
        {"create dir '/UD/a/./c'", ERR_PATH},
        {"create dir '/UD/escape/x'", ERR_PATH},  // a link out of the mount
        {"create dir '/UD/c' on node 9", ERR_CLU_NOT_EXIST_NODE},
        {"create dir '/UD/c' on all node", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_TRUE(is_dir(ud + "/a/b"));
    EXPECT_TRUE(is_dir(ud + "/c"));
    // The two places where an escape would show: here if the link were followed, and directly
    // under the root if "/UD/../x" were resolved.
    EXPECT_FALSE(exists(outside + "/x"));
    EXPECT_FALSE(exists(root + "/x"));
    _curr_thd->user_id = PLAIN;
    EXPECT_EQ(run("create dir '/UD/d'"), ERR_NO_AUTH);
    EXPECT_FALSE(exists(ud + "/d"));
}

TEST_F(DdlDirTest, DropDirectoryRemovesOnlyAUserFolderInsideItsMount) {
    // The tree holds a nested file, a link out of the mount and a link to a folder inside it, so
    // removing it has to recurse and meet both kinds of link.
    mkdir((ud + "/tree").c_str(), 0770);
    mkdir((ud + "/tree/sub").c_str(), 0770);
    close(open((ud + "/tree/sub/f").c_str(), O_CREAT | O_WRONLY, 0660));
    close(open((outside + "/keep").c_str(), O_CREAT | O_WRONLY, 0660));
    ASSERT_EQ(symlink(outside.c_str(), (ud + "/tree/link").c_str()), 0);
    mkdir((ud + "/kept").c_str(), 0770);
    ASSERT_EQ(symlink((ud + "/kept").c_str(), (ud + "/tree/inlink").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (ud + "/escape").c_str()), 0);
    close(open((ud + "/file").c_str(), O_CREAT | O_WRONLY, 0660));
    mkdir((ud + "/SYSM").c_str(), 0770);

    _curr_thd->user_id = PLAIN;
    // Tried while the tree exists, so the refusal comes from the missing right and the check after
    // it can show that nothing was removed.
    EXPECT_EQ(run("drop dir '/UD/tree'"), ERR_NO_AUTH);
    EXPECT_TRUE(is_dir(ud + "/tree"));
    _curr_thd->user_id = 1;
    struct Case {
        const char* sql;
        int err;
    };
    // The tree goes last because earlier cases name paths inside it. A 0 does not prove a removal,
    // since a missing folder and an unknown mount also give 0; the checks on disk below settle
    // that.
    const Case cases[] = {
        {"drop dir '/UD'", ERR_NO_SUPPORT},
        {"drop dir '/UD/'", ERR_NO_SUPPORT},  // the mount root itself
        {"drop dir 'UD/tree'", ERR_BAD_PATH_NAME},
        {"drop dir '/UD/file'", ERR_NO_SUPPORT},
        {"drop dir '/UD/escape'", ERR_PATH},  // a link out of the mount
        {"drop dir '/UD/escape/sub'", ERR_PATH},
        {"drop dir '/UD/tree/inlink'", ERR_NO_SUPPORT},  // a link is never followed
        {"drop dir '/UD/SYSM'", ERR_NO_SUPPORT},         // names a system folder
        {"drop dir '/UD/tree/..'", ERR_PATH},
        {"drop dir '/UD/gone'", 0},  // nothing there: nothing removed
        {"drop dir '/NOMOUNT/x'", 0},
        {"drop dir '/UD/tree' on node 2", ERR_CLU_NOT_EXIST_NODE},
        {"drop dir '/UD/tree'", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_FALSE(exists(ud + "/tree"));
    EXPECT_TRUE(exists(outside + "/keep")) << "the links inside the tree went, not what they point at";
    // The target of the link inside the mount survives as well: removing the tree unlinks the link
    // and does not descend through it.
    EXPECT_TRUE(is_dir(ud + "/kept"));
    EXPECT_TRUE(exists(ud + "/file"));
    EXPECT_TRUE(exists(ud + "/escape"));
    EXPECT_TRUE(is_dir(ud));
}

TEST_F(DdlDirTest, DeadNodeIsRefused) {
    // The cluster facts are globals shared with other tests. The checks below are EXPECTs, which
    // do not return early, so the restoring lines at the end are reached.
    const int saved_max = max_node_num;
    const CluNode saved2 = clu_nodes[2];
    max_node_num = 2;
    // Node 2 is now within the node count but not alive, which gives ERR_NODE_FAILED. A node that
    // is not part of the cluster gives ERR_CLU_NOT_EXIST_NODE instead, as in the other tests.
    clu_nodes[2].state = 0;
    EXPECT_EQ(run("create dir '/UD/n' on node 2"), ERR_NODE_FAILED);
    clu_nodes[2].state = NODE_STATE_ALIVE;
    // another live node needs the cluster transport: refused before anything is made
    EXPECT_EQ(run("create dir '/UD/n' on all node"), ERR_NO_SUPPORT);
    EXPECT_FALSE(exists(ud + "/n"));
    clu_nodes[2] = saved2;
    max_node_num = saved_max;
}

TEST_F(DdlDirTest, ShowDirectoryRowsAndVisibility) {
    mkdir((ud + "/shown").c_str(), 0770);
    close(open((ud + "/afile").c_str(), O_CREAT | O_WRONLY, 0660));
    // Output accumulates in the fake session, so it is emptied before each SHOW; otherwise an
    // earlier answer could satisfy or spoil a search.
    fs.sent.clear();
    EXPECT_EQ(run("show dir '/UD'"), 0);
    std::string all = sent();
    EXPECT_NE(all.find("NODEID"), std::string::npos);
    EXPECT_NE(all.find("IS_SYS"), std::string::npos);
    EXPECT_NE(all.find("/UD/shown"), std::string::npos);
    EXPECT_NE(all.find("/UD/afile"), std::string::npos);
    EXPECT_NE(all.find(ud + "/shown"), std::string::npos) << "with the operating-system path";

    fs.sent.clear();
    // The path "/" lists the mounts themselves, which is why /SYSM appears without being named.
    EXPECT_EQ(run("show dir '/' on all node"), 0);
    all = sent();
    EXPECT_NE(all.find("/SYSM"), std::string::npos);

    _curr_thd->user_id = PLAIN;
    fs.sent.clear();
    // Lacking the right is no error for SHOW: the statement succeeds and the rows are held back.
    EXPECT_EQ(run("show dir '/UD'"), 0);
    all = sent();
    EXPECT_NE(all.find("IS_SYS"), std::string::npos) << "the column descriptions are sent";
    EXPECT_EQ(all.find("/UD/shown"), std::string::npos) << "but no rows";
}

}  // namespace
