// test_space_calls.cpp: folders, tablespaces and data files on other nodes (many-node
// codes 28 to 32): what the senders write and how they combine node 2's answers with
// this node's own part, and the handlers on this node answering node 2: the folder made
// or removed, the space made, the file added, and every path through the mount table
// (nothing outside it).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "cluster/services/space_calls.h"
#include "stmt/ddl/ddl.h"
#include "storage/space_fixture.h"
#include "many_node_fixture.h"

namespace {

using B = std::vector<uint8_t>;

struct SpaceCalls : PeerCalls<SpaceTest> {
    TransCtl* own = nullptr;
    // A handler makes its space in its worker's own transaction (under the tablespace-
    // catalog name lock): the transaction manager is there before the workers start.
    void SetUp() override {
        own = begin_test_trans();
        PeerCalls<SpaceTest>::SetUp();
    }
    void TearDown() override {
        PeerCalls<SpaceTest>::TearDown();
        end_test_trans(own);
    }
    bool is_dir(const std::string& rel) {
        struct stat st;
        return stat((root + rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

TEST_F(SpaceCalls, FoldersOnEveryNodeAndOnOne) {
    // node 0: every live node; this node makes its folder through the transport too
    int err = -1;
    auto q = serve2([] { rmc_cre_dir(0, "/DATA/d1"); }, B(8), &err);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 28);
    EXPECT_EQ(B(q.begin() + 48, q.end()), Bytes().text16("/DATA/d1").b);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(is_dir("/DATA/d1"));
    // node 2 has it already: the caller gets ERR_FOLDER_EXISTS, this node's part stands
    serve2([] { rmc_cre_dir(0, "/DATA/d2"); }, B(), &err, ERR_LVL_ERROR, ERR_FOLDER_EXISTS);
    EXPECT_EQ(err, ERR_FOLDER_EXISTS);
    EXPECT_TRUE(is_dir("/DATA/d2"));
    // one named node: this node does nothing
    serve2([] { rmc_drop_dir(2, "/DATA/d1"); }, B(8), &err);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(is_dir("/DATA/d1"));
    // the statements reach the senders through their seam
    EXPECT_NE(dir_call_ops->rmc_cre_dir, dir_call_ops_default.rmc_cre_dir);
    EXPECT_EQ(dir_call_ops->rpc_get_dirs, dir_call_ops_default.rpc_get_dirs);  // the listing is left as it was
    serve2([] { dir_call_ops->rmc_drop_dir(0, "/DATA/d1"); }, B(8), &err);
    EXPECT_FALSE(is_dir("/DATA/d1"));
    // a target that is not alive, or no such node: nothing is sent
    add_node3(NODE_STATE_DEAD);
    EXPECT_TRUE(serve2([] { rmc_cre_dir(3, "/DATA/d3"); }, B(8), &err).empty());
    EXPECT_EQ(err, ERR_NODE_FAILED);
    EXPECT_TRUE(serve2([] { rmc_cre_dir(7, "/DATA/d3"); }, B(8), &err).empty());
    EXPECT_EQ(err, ERR_CLU_NOT_EXIST_NODE);
    EXPECT_FALSE(is_dir("/DATA/d3"));
}

TEST_F(SpaceCalls, FolderHandlersKeepInsideTheMounts) {
    mkdir((root + "/DATA/keep").c_str(), 0770);
    { std::ofstream f(root + "/DATA/plain"); f << "x"; }
    ASSERT_EQ(symlink("/tmp", (root + "/DATA/out").c_str()), 0);
    struct Case {
        const char* what;
        int code;
        B payload;
        int error;  // 0: the empty answer
        const char* made;     // a folder that must exist afterwards
        const char* gone;     // a path that must not exist afterwards
    };
    const Case cases[] = {
        {"make", 28, Bytes().text16("/DATA/new").b, 0, "/DATA/new", nullptr},
        {"make: exists", 28, Bytes().text16("/DATA/keep").b, ERR_FOLDER_EXISTS, "/DATA/keep", nullptr},
        {"make: parent missing", 28, Bytes().text16("/DATA/no/x").b, ERR_BAD_PATH_NAME, nullptr, "/DATA/no"},
        {"make: dot-dot", 28, Bytes().text16("/DATA/../escape").b, ERR_PATH, nullptr, "/escape"},
        {"make: through a link out of the mount", 28, Bytes().text16("/DATA/out/sv_escape").b, ERR_PATH, nullptr,
         nullptr},
        {"make: no mount", 28, Bytes().text16("/NOPE/x").b, ERR_PATH, nullptr, nullptr},
        {"make: not absolute", 28, Bytes().text16("DATA/x").b, ERR_BAD_PATH_NAME, nullptr, nullptr},
        {"make: no path", 28, Bytes().u2(0).b, ERR_BAD_PATH_NAME, nullptr, nullptr},
        {"make: text without its zero byte", 28, Bytes().u2(3).raw("/ab", 3).b, ERR_RPC_PARAM_BAD, nullptr, nullptr},
        {"drop: a plain file stays", 29, Bytes().text16("/DATA/plain").b, ERR_NO_SUPPORT, nullptr, nullptr},
        {"drop: a link out of the mount is refused", 29, Bytes().text16("/DATA/out").b, ERR_PATH, nullptr, nullptr},
        {"drop: a mount point stays", 29, Bytes().text16("/DATA").b, ERR_NO_SUPPORT, "/DATA", nullptr},
        {"drop: no mount, nothing removed", 29, Bytes().text16("/NOPE/x").b, 0, nullptr, nullptr},
        {"drop", 29, Bytes().text16("/DATA/keep").b, 0, nullptr, "/DATA/keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_answer(c.code, c.payload, c.error);
        if (c.made) {
            EXPECT_TRUE(is_dir(c.made));
        }
        if (c.gone) {
            EXPECT_FALSE(exists(c.gone));
        }
    }
    EXPECT_TRUE(exists("/DATA/plain"));
    struct stat st;
    EXPECT_NE(stat("/tmp/sv_escape", &st), 0);
    EXPECT_EQ(lstat((root + "/DATA/out").c_str(), &st), 0);
}

TEST_F(SpaceCalls, TablespacesAndDataFiles) {
    // the sender's request: name, count, each file, kind; this node is not a target
    TFile a{const_cast<char*>("/DATA/a.dbf"), 64 * MB, 4 * MB, MB};
    TFile b{const_cast<char*>("/DATA/b.dbf"), -1, 2 * MB, 0};
    int err = -1;
    auto q = serve2([&] {
        List* files = lappend(lappend(nullptr, &a), &b);
        rmc_cre_space(2, "TS2", files, 2);
    }, B(8), &err);
    EXPECT_EQ(err, 0);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 30);
    B want = Bytes().text16("TS2").i4(2).text16("/DATA/a.dbf").u8(64 * MB).u8(4 * MB).u8(MB)
                 .text16("/DATA/b.dbf").u8(uint64_t(-1)).u8(2 * MB).u8(0).i4(2).b;
    EXPECT_EQ(B(q.begin() + 48, q.end()), want);
    EXPECT_EQ(find_tablespace("TS2"), nullptr);
    // no files: count 0
    q = serve2([&] { rmc_cre_space(2, "TS3", nullptr, 4); }, B(8), &err);
    EXPECT_EQ(B(q.begin() + 48, q.end()), Bytes().text16("TS3").i4(0).i4(4).b);
    // add and change: name, path, three sizes; the error node 2 answers comes back
    q = serve2([&] { rmc_add_space_file(2, "TS2", &a); }, B(), &err, ERR_LVL_ERROR, ERR_ADD_SPACE_FILE);
    EXPECT_EQ(err, ERR_ADD_SPACE_FILE);
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 31);
    EXPECT_EQ(B(q.begin() + 48, q.end()), Bytes().text16("TS2").text16("/DATA/a.dbf").u8(64 * MB).u8(4 * MB).u8(MB).b);
    q = serve2([&] { rmc_chg_space_file(2, "TS2", &a); }, B(8), &err);
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 32);

    // node 2 asks this node: the space is made here, its file under the mount
    auto r = ask1(30, Bytes().text16("TS9").i4(1).text16("/DATA/ts9.dbf").u8(2 * MB).u8(2 * MB).u8(0).i4(2).b);
    EXPECT_EQ(err_number(r), 0);
    ASSERT_NE(find_tablespace("TS9"), nullptr);
    EXPECT_TRUE(exists("/DATA/ts9.dbf"));
    // a file added after the full first one, then its sizes changed
    r = ask1(31, Bytes().text16("TS9").text16("/DATA/ts9b.dbf").u8(8 * MB).u8(2 * MB).u8(MB).b);
    EXPECT_EQ(err_number(r), 0);
    EXPECT_TRUE(exists("/DATA/ts9b.dbf"));
    r = ask1(32, Bytes().text16("TS9").text16("/DATA/ts9b.dbf").u8(16 * MB).u8(2 * MB).u8(MB).b);
    EXPECT_EQ(err_number(r), 0);
    // refusals: no such space, a path out of the mounts, a count the message cannot hold
    EXPECT_NE(err_number(ask1(31, Bytes().text16("NONE").text16("/DATA/n.dbf").u8(0).u8(MB).u8(0).b)), 0);
    EXPECT_EQ(err_number(ask1(30, Bytes().text16("TS8").i4(1).text16("/DATA/../ts8.dbf").u8(0).u8(MB).u8(0).i4(2).b)),
              ERR_PATH);
    EXPECT_EQ(find_tablespace("TS8"), nullptr);
    EXPECT_FALSE(exists("/ts8.dbf"));
    EXPECT_EQ(err_number(ask1(30, Bytes().text16("TS7").i4(100000).b)), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(err_number(ask1(31, Bytes().text16("TS9").u2(0).u8(0).u8(0).u8(0).b)), ERR_PATH);
}

}  // namespace
