// test_cat_calls.cpp: catalog caches, partitions, trust rules and backup metadata on
// other nodes (many-node codes 49, 50, 52, 56, 57): the requests node 2 receives, how
// the senders treat its answers, and the handlers on this node answering node 2.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "cluster/services/cat_calls.h"
#include "cluster/services/tools_ops.h"
#include "core/base/thd.h"
#include "net/trust.h"
#include "storage/file/mount.h"
#include "tools/backup_file.h"
#include "tools/tools_init.h"
#include "types/charset.h"
#include "many_node_fixture.h"

namespace {

using B = std::vector<uint8_t>;

struct CatCalls : PeerCalls<> {
    std::string root;
    void SetUp() override {
        PeerCalls<>::SetUp();
        char tmpl[] = "/tmp/sv_catcalls_XXXXXX";
        root = mkdtemp(tmpl);
        test_trust_reset((root + "/trust.ini").c_str());
        clear_mount_info();
        add_mount("/BK", root.c_str());
        install_tools_ops();
    }
    void TearDown() override {
        tools_ops = &tools_ops_default;
        test_trust_reset(nullptr);
        clear_mount_info();
        std::string cmd = "rm -rf " + root;
        (void)system(cmd.c_str());
        PeerCalls<>::TearDown();
    }
    static XVector<unsigned short> list(std::initializer_list<int> ids) {
        XVector<unsigned short> v;
        for (int id : ids) v.append(uint16_t(id));
        return v;
    }
    void make_backup(const char* path) {
        on_thread([&] {
            BackupFile* f = create_simple_backup_file(path);
            ASSERT_NE(f, nullptr);
            f->entry_begin("META");
            f->write_file("x", 1);
            f->entry_end();
            f->close_file();
            delete f;
        });
    }
};

constexpr uint32_t IP1 = 0x0A000001, IP9 = 0x0A000009;

TEST_F(CatCalls, TrustRulesOnEveryNodeOrOne) {
    // node 0: every live node, this one through the transport; null texts are count 0
    int err = -1;
    auto q = serve2([] { rmc_alter_conn_policy(IP1, IP9, "U1", nullptr, POLICY_ADD, POLICY_WHITE, false, 0); }, B(8),
                    &err);
    EXPECT_EQ(err, 0);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 56);
    EXPECT_EQ(B(q.begin() + 48, q.end()),
              Bytes().i4(int32_t(IP1)).i4(int32_t(IP9)).text32("U1").text32(nullptr).i4(1).i4(1).u1(0).b);
    EXPECT_NE(trust_rules_text().find("whitelist||U1|10.0.0.1-10.0.0.9"), std::string::npos) << trust_rules_text();
    // an empty name is count 1 and one zero byte; node 2 alone leaves this node's rules
    std::string before = trust_rules_text();
    q = serve2([] { rmc_alter_conn_policy(IP1, IP1, "", "DB", POLICY_ADD, POLICY_BLACK, true, 2); }, B(8), &err);
    EXPECT_EQ(B(q.begin() + 48, q.end()), Bytes().i4(int32_t(IP1)).i4(int32_t(IP1)).text32("").text32("DB").i4(1).i4(2).u1(1).b);
    EXPECT_EQ(trust_rules_text(), before);
    // node 2's error comes back; a node outside the setup or not alive sends nothing
    serve2([] { rmc_alter_conn_policy(IP1, IP1, "U", "D", POLICY_ADD, POLICY_BLACK, false, 2); }, B(), &err,
           ERR_LVL_ERROR, ERR_NODE_FAILED);
    EXPECT_EQ(err, ERR_NODE_FAILED);
    add_node3(NODE_STATE_DEAD);
    EXPECT_TRUE(serve2([] { rmc_alter_conn_policy(IP1, IP1, "U", "D", 1, 1, false, 3); }, B(8), &err).empty());
    EXPECT_EQ(err, ERR_NODE_FAILED);
    EXPECT_TRUE(serve2([] { rmc_alter_conn_policy(IP1, IP1, "U", "D", 1, 1, false, 9); }, B(8), &err).empty());
    EXPECT_EQ(err, ERR_CLU_NOT_EXIST_NODE);
    // node 2 asks this node: the rule lands in this node's lists; nonsense is refused
    auto r = ask1(56, Bytes().i4(int32_t(IP1)).i4(int32_t(IP1)).text32("U7").text32("D7").i4(1).i4(2).u1(0).b);
    EXPECT_EQ(err_number(r), 0);
    EXPECT_NE(trust_rules_text().find("blacklist|D7|U7|10.0.0.1"), std::string::npos) << trust_rules_text();
    EXPECT_EQ(err_number(ask1(56, Bytes().i4(1).i4(1).text32("U").text32("D").i4(9).i4(1).u1(0).b)), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(err_number(ask1(56, Bytes().i4(1).i4(1).i4(-5).b)), ERR_RPC_PARAM_BAD);
}

TEST_F(CatCalls, BackupMetadataIsFoundOnTheFirstNodeHoldingIt) {
    // node 2 holds it, this node does not: 2
    int node = -1;
    B two(8);
    two[0] = 2;
    auto q = serve2([&] { node = rmc_check_meta_info("/BK/META.INFO"); }, two);
    EXPECT_EQ(B(q.begin() + 48, q.end()), Bytes().text16("/BK/META.INFO").b);
    EXPECT_EQ(node, 2);
    // nobody: 0
    serve2([&] { node = rmc_check_meta_info("/BK/META.INFO"); }, B(8));
    EXPECT_EQ(node, 0);
    // both: the first in node-table order
    make_backup("/BK/META.INFO");
    serve2([&] { node = rmc_check_meta_info("/BK/META.INFO"); }, two);
    EXPECT_EQ(node, 1);
    // the handler here: its id when it holds the file, else 0; never a path off the mounts
    auto r = ask1(57, Bytes().text16("/BK/META.INFO").b);
    ASSERT_EQ(r.size(), size_t(MSG_HDR_SIZE + 8));
    EXPECT_EQ(get_u16le(&r[48]), 1);
    for (const char* p : {"/BK/NONE", "/BK/../etc/passwd", "/ELSEWHERE/META.INFO"}) {
        SCOPED_TRACE(p);
        r = ask1(57, Bytes().text16(p).b);
        ASSERT_EQ(r.size(), size_t(MSG_HDR_SIZE + 8));
        EXPECT_EQ(get_u16le(&r[48]), 0);
    }
    EXPECT_EQ(get_u16le(&ask1(57, Bytes().u2(0).b)[48]), 0);
    // a node whose tools never started says so rather than answering that it holds none
    tools_ops = &tools_ops_default;
    EXPECT_EQ(err_number(ask1(57, Bytes().text16("/BK/META.INFO").b)), ERR_NO_SUPPORT);
}

TEST_F(CatCalls, PartitionsReachTheListedNodesQuietly) {
    XVector<int> ids;
    ids.append(7);
    XVector<unsigned> stores;
    stores.append(101);
    stores.append(102);
    int err = -1;
    auto q = serve2([&] { rmc_extend_parti(list({2}), 5, 0x100d00, 3, 3, "P3", "30", ids, stores); }, B(8), &err);
    EXPECT_EQ(err, 0);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 52);
    EXPECT_EQ(B(q.begin() + 48, q.end()),
              Bytes().i4(5).i4(0x100d00).i4(3).i4(3).text16("P3").text16("30").i4(1).i4(7).i4(2).i4(101).i4(102).b);
    // a dead listed node and an error answer are not reported; the live node still gets it
    add_node3(NODE_STATE_DEAD);
    q = serve2(
        [&] {
            rmc_extend_parti(list({3, 2}), 5, 9, 0, 1, nullptr, nullptr, ids, stores);
        },
        B(), &err, ERR_LVL_ERROR, ERR_ADD_SPACE_FILE);
    EXPECT_FALSE(q.empty());
    EXPECT_EQ(err, 0);
    // the handler here: a table this node has not cached changes nothing; answer empty
    auto r = ask1(52, Bytes().i4(5).i4(9).i4(0).i4(1).text16("P").u2(0).i4(0).i4(1).i4(3).b);
    EXPECT_EQ(err_number(r), 0);
    EXPECT_EQ(r.size(), size_t(MSG_HDR_SIZE + 8));
    EXPECT_EQ(err_number(ask1(52, Bytes().i4(5).i4(9).i4(0).i4(1).u2(0).u2(0).i4(1 << 30).b)), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(err_number(ask1(52, Bytes().i4(5).i4(9).b)), ERR_RPC_PARAM_BAD);
}

TEST_F(CatCalls, IndexBuildCallsCarryTheCallersCharsetAndAlterFlag) {
    int err = -1;
    Thd* thd = nullptr;
    auto q = serve2([&] {
        thd = _curr_thd;
        thd->db_charset = sys_charsets[4];
        thd->alter_fields = 1;
        rmc_nlock_open_table(list({2}), 5, 9, 11);
    }, B(8), &err);
    EXPECT_EQ(err, 0);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 49);
    EXPECT_EQ(B(q.begin() + 48, q.end()), Bytes().i4(5).i4(5).i4(9).i4(11).u8(1).b);
    q = serve2([&] { rmc_set_index_valid(list({2}), 5, 9, 11, true); }, B(8), &err);
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 50);
    EXPECT_EQ(B(q.begin() + 48, q.end()), Bytes().i4(int32_t(om_charset_utf8_general_ci->position)).i4(5).i4(9).i4(11).u1(1).b);
    // refused when a listed node is dead; the error answer of node 2 is raised
    add_node3(NODE_STATE_DEAD);
    EXPECT_TRUE(serve2([&] { rmc_set_index_valid(list({2, 3}), 5, 9, 11, false); }, B(8), &err).empty());
    EXPECT_EQ(err, ERR_NODE_FAILED);
    serve2([&] { rmc_nlock_open_table(list({2}), 5, 9, 11); }, B(), &err, ERR_LVL_ERROR, ERR_ID_TAB_NO_EXIST);
    EXPECT_EQ(err, ERR_ID_TAB_NO_EXIST);
    // the validity handler here: an uncached table has nothing to mark; a charset id off
    // the table is refused
    EXPECT_EQ(err_number(ask1(50, Bytes().i4(16).i4(5).i4(9).i4(11).u1(1).b)), 0);
    EXPECT_EQ(err_number(ask1(50, Bytes().i4(99).i4(5).i4(9).i4(11).u1(1).b)), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(err_number(ask1(49, Bytes().i4(0).i4(5).i4(9).i4(11).u8(0).b)), ERR_RPC_PARAM_BAD);
}

}  // namespace
