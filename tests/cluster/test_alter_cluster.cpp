// test_alter_cluster.cpp: ALTER CLUSTER on this node (1, a real transport with its task
// workers) in a two-node cluster loaded from a scratch "cluster.ini", with node 2 a
// scripted peer (a second transport): the checks made before anything is sent, ADD,
// SET OFFLINE and DROP applied here and sent to node 2, changes node 2 sends applied
// here, the setup file saved and read again, and the description reader.
#include <gtest/gtest.h>

#include <string.h>

#include "cluster/membership/alter_cluster.h"
#include "cluster/membership/cluster_setup.h"
#include "cluster/transport/msg_dispatch.h"
#include "core/console/exit.h"
#include "peer_fixture.h"

namespace {

std::mutex dead_mu;
std::vector<int> dead_calls;
void record_dead(int node) {
    std::lock_guard<std::mutex> g(dead_mu);
    dead_calls.push_back(node);
}

// Cluster-change messages handled here (their handler runs on a task worker): counted
// after each one, so that a test that has seen the count reads the node table the
// handler wrote.
std::atomic<int> changes_handled{0};
void counted_sys_sync(MsgBuff* m) {
    on_msg_sys_sync(m);
    changes_handled.fetch_add(1, std::memory_order_release);
}
std::vector<int> dead_seen() {
    std::lock_guard<std::mutex> g(dead_mu);
    return dead_calls;
}

const char* const GOOD = "RACK=2 PORTS='127.0.0.1:31000' ROLE='SQW' LPU=4 STORE_WEIGHT=7 STATE=DETECT";

struct AlterCluster : ClusterTest {
    TwoTransports wire;
    uint16_t port1 = 0, port2 = 0;
    TaskPoolScope pool;
    std::string loaded;
    void (*saved_dead_fn)(int) = alter_node_dead_fn;

    void SetUp() override {
        ClusterTest::SetUp();
        port1 = free_gate_port();
        port2 = gate_port_apart({port1});
        ASSERT_TRUE(port1 && port2);
        ASSERT_EQ(load(udp_header(4, 1, 1, "1") + node_line(1, 1, "127.0.0.1:" + std::to_string(port1), "MSQW") +
                       node_line(2, 1, "127.0.0.1:" + std::to_string(port2), "SQW")),
                  "");
        loaded = read();
        clu_nodes[2].state = NODE_STATE_ALIVE;
        clu_nodes[1].gates[0].is_active = clu_nodes[2].gates[0].is_active = 1;  // as a probe would find them
        init_msg_pools();
        pool.start(2);
        install_msg_seams();
        install_alter_cluster();
        msg_set_handler(MSG_TYPE_SYS_SYNC, counted_sys_sync);
        changes_handled = 0;
        alter_node_dead_fn = record_dead;
        wire.start();
        std::lock_guard<std::mutex> g(dead_mu);
        dead_calls.clear();
    }
    void TearDown() override {
        wire.stop();
        pool.stop();
        msg_set_handler(MSG_TYPE_SYS_SYNC, nullptr);
        alter_node_dead_fn = saved_dead_fn;
        ClusterTest::TearDown();
    }
    // Runs ALTER CLUSTER on a server thread; the error number it ended with (0: none).
    static int alter(int action, int node, const char* text = nullptr, std::string* err_text = nullptr) {
        return on_thread([&] { alter_cluster_change(action, node, text); }, err_text);
    }
    static std::vector<uint8_t> next2(int ms = 2000) { return inbox2().next(-1, ms); }
    // A cluster-change message as node 2 sends it.
    void send_from_2(int action, int node, const std::string& text, int text_len = -1) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = MSG_TYPE_SYS_SYNC;
        put_u16le(p + SYNC_OFF_CODE, 0x8000 | SYS_SYNC_ALTER);  // the top bit is not read
        put_u32le(p + 56, uint32_t(action));
        put_u32le(p + 60, uint32_t(node));
        size_t len = 64;
        if (action == ALTER_CLU_ADD) {
            put_u16le(p + 64, uint16_t(text_len >= 0 ? text_len : int(text.size()) + 1));
            memcpy(p + 66, text.c_str(), text.size() + 1);
            len = 66 + text.size() + 1;
        }
        msg_set_len(m, uint32_t(len));
        udp_comm_post(wire.b.c, 1, m);
    }
};

TEST_F(AlterCluster, RefusedChangesAreSentToNobodyAndChangeNothing) {
    struct Case {
        const char* what;
        int action, node;
        const char* text;
        int number;
    };
    std::vector<Case> cases = {
        {"node 0", ALTER_CLU_DROP, 0, nullptr, ERR_BAD_CLUSTER_SETTING},
        {"a negative node", ALTER_CLU_OFFLINE, -1, nullptr, ERR_BAD_CLUSTER_SETTING},
        {"a node above MAX_NODES", ALTER_CLU_ADD, 5, GOOD, ERR_BAD_CLUSTER_SETTING},
        {"a node above those in use", ALTER_CLU_OFFLINE, 3, nullptr, ERR_BAD_CLUSTER_SETTING},
        {"ADD of a node the table holds", ALTER_CLU_ADD, 2, GOOD, ERR_CLUSTER_NODE_EXISTS},
        {"items in another order", ALTER_CLU_ADD, 3,
         "PORTS='127.0.0.1:31000' RACK=2 ROLE='SQW' LPU=4 STORE_WEIGHT=7 STATE=DETECT", ERR_BAD_CLUSTER_SETTING},
        {"RACK=4", ALTER_CLU_ADD, 3, "RACK=4 PORTS='127.0.0.1:31000' ROLE=S LPU=4 STORE_WEIGHT=7 STATE=DETECT",
         ERR_BAD_CLUSTER_SETTING},
        {"STORE_WEIGHT=0", ALTER_CLU_ADD, 3, "RACK=1 PORTS='127.0.0.1:31000' ROLE=S LPU=4 STORE_WEIGHT=0 STATE=DETECT",
         ERR_BAD_CLUSTER_SETTING},
        {"a mirror for a cluster of two", ALTER_CLU_ADD, 3,
         "RACK=1 PORTS='127.0.0.1:31000' ROLE=MS LPU=4 STORE_WEIGHT=7 STATE=DETECT", ERR_BAD_CLUSTER_SETTING},
        {"malformed ports", ALTER_CLU_ADD, 3, "RACK=1 PORTS='127.0.0.1' ROLE=S LPU=4 STORE_WEIGHT=7 STATE=DETECT",
         ERR_BAD_CLUSTER_SETTING},
        {"an item missing", ALTER_CLU_ADD, 3, "RACK=1 PORTS='127.0.0.1:31000' ROLE=S LPU=4 STORE_WEIGHT=7",
         ERR_BAD_CLUSTER_SETTING},
        {"a quote in a key", ALTER_CLU_ADD, 3,
         "RA'CK'=1 PORTS='127.0.0.1:31000' ROLE=S LPU=4 STORE_WEIGHT=7 STATE=DETECT", ERR_BAD_CLUSTER_SETTING},
        {"LPU without digits", ALTER_CLU_ADD, 3,
         "RACK=1 PORTS='127.0.0.1:31000' ROLE=S LPU=x STORE_WEIGHT=7 STATE=DETECT", ERR_BAD_CLUSTER_SETTING},
    };
    CluNode before[5];
    memcpy(before, clu_nodes, sizeof before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        EXPECT_EQ(alter(c.action, c.node, c.text, &text), c.number);
        if (c.number == ERR_CLUSTER_NODE_EXISTS) {
            EXPECT_NE(text.find('2'), std::string::npos) << text;
        }
        EXPECT_EQ(memcmp(before, clu_nodes, sizeof before), 0);
        EXPECT_EQ(read(), loaded);
        EXPECT_EQ(clu_node_num, 2);
    }
    EXPECT_TRUE(next2(300).empty());
    EXPECT_TRUE(dead_seen().empty());
}

TEST_F(AlterCluster, AddNodeIsSentAppliedSavedAndReadBack) {
    ASSERT_EQ(alter(ALTER_CLU_ADD, 3, GOOD), 0);
    auto m = next2();
    ASSERT_EQ(m.size(), 66u + strlen(GOOD) + 1);
    EXPECT_EQ(m[MSG_OFF_TYPE], MSG_TYPE_SYS_SYNC);
    EXPECT_EQ(get_u16le(&m[6]), 1);
    EXPECT_EQ(get_u16le(&m[SYNC_OFF_CODE]) & 0x7FFF, SYS_SYNC_ALTER);
    EXPECT_EQ(get_u32le(&m[56]), 1u);
    EXPECT_EQ(get_u32le(&m[60]), 3u);
    EXPECT_EQ(get_u16le(&m[64]), strlen(GOOD) + 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(&m[66]), GOOD);
    const CluNode& e = clu_nodes[3];
    EXPECT_EQ(e.node_id, 3);
    EXPECT_EQ(e.rack, 2);
    EXPECT_EQ(e.bits, uint32_t(NODE_STORAGE | NODE_CLIENTS | NODE_PE));
    EXPECT_EQ(e.lpu, 4);
    EXPECT_EQ(e.store_weight, 7);
    EXPECT_EQ(e.state, NODE_STATE_DEAD);  // not joined until its handshake
    EXPECT_EQ(ntohs(e.gates[0].port), 31000);
    EXPECT_EQ(clu_node_num, 3);
    EXPECT_EQ(stosrvs[stosrv_num - 1], 3);
    // the saved file loads as the table stands
    std::string saved = read();
    EXPECT_NE(saved, loaded);
    CluNode added = e;
    // a setup is read at start, before any transport runs: reading it under the running
    // transports would rewrite the node table under their threads
    wire.stop();
    ASSERT_EQ(load(saved), "");
    EXPECT_EQ(clu_nodes[3].node_id, 3);
    EXPECT_EQ(clu_nodes[3].rack, added.rack);
    EXPECT_EQ(clu_nodes[3].bits, added.bits);
    EXPECT_EQ(clu_nodes[3].lpu, added.lpu);
    EXPECT_EQ(clu_nodes[3].store_weight, added.store_weight);
    EXPECT_EQ(clu_nodes[3].gates[0].port, added.gates[0].port);
    EXPECT_EQ(clu_nodes[3].gates[0].ip, added.gates[0].ip);
    EXPECT_EQ(clu_node_num, 3);
}

TEST_F(AlterCluster, OfflineAndDropTakeTheNodeOverAsDead) {
    // SET OFFLINE: every other live node is told, the node is dead here, the file kept
    ASSERT_EQ(alter(ALTER_CLU_OFFLINE, 2, nullptr), 0);
    auto m = next2();
    ASSERT_EQ(m.size(), 64u);
    EXPECT_EQ(get_u32le(&m[56]), 2u);
    EXPECT_EQ(get_u32le(&m[60]), 2u);
    EXPECT_EQ(dead_seen(), std::vector<int>{2});
    EXPECT_EQ(clu_nodes[2].state, NODE_STATE_DEAD);
    EXPECT_EQ(read(), loaded);
    // DROP of a node no longer alive: nobody else to tell; the entry goes, the file too
    ASSERT_EQ(alter(ALTER_CLU_DROP, 2, nullptr), 0);
    EXPECT_TRUE(next2(300).empty());
    EXPECT_EQ(dead_seen(), (std::vector<int>{2, 2}));
    EXPECT_EQ(clu_nodes[2].node_id, 0);
    std::string saved = read();
    EXPECT_EQ(saved.find("NID=0002"), std::string::npos) << saved;
    EXPECT_NE(saved.find("NID=0001"), std::string::npos) << saved;
}

TEST_F(AlterCluster, ChangesFromALiveMemberAreAppliedHereAndUnsoundOnesAreNot) {
    // unsound: the text length runs past the message; a description this node refuses
    send_from_2(ALTER_CLU_ADD, 3, GOOD, 500);
    send_from_2(ALTER_CLU_ADD, 3, "RACK=9 PORTS='127.0.0.1:31000' ROLE=S LPU=4 STORE_WEIGHT=7 STATE=DETECT");
    // sound
    send_from_2(ALTER_CLU_ADD, 4, "rack = 3 ports=\"127.0.0.1:31010\" x=Q lpu=1 store_weight=10 state=invalid");
    ASSERT_TRUE(eventually([] { return changes_handled.load(std::memory_order_acquire) >= 3; }));
    EXPECT_EQ(clu_nodes[4].node_id, 4);
    EXPECT_EQ(clu_nodes[3].node_id, 0);
    EXPECT_EQ(clu_nodes[4].bits, uint32_t(NODE_CLIENTS));  // a role value shorter than four
    EXPECT_EQ(clu_nodes[4].rack, 3);
    EXPECT_EQ(clu_node_num, 4);
    // the file is saved after the table changes
    EXPECT_TRUE(eventually([&] { return read().find("NID=0004") != std::string::npos; }));
    // a node that is not a live member is not obeyed
    MsgBuff* m = alloc_udp_lbuff(0);
    uint8_t* p = msg_bytes(m);
    p[MSG_OFF_TYPE] = MSG_TYPE_SYS_SYNC;
    msg_set_src(m, 3);
    put_u16le(p + SYNC_OFF_CODE, SYS_SYNC_ALTER);
    put_u32le(p + 56, ALTER_CLU_DROP);
    put_u32le(p + 60, 4);
    msg_set_len(m, 64);
    on_msg_sys_sync(m);
    EXPECT_EQ(clu_nodes[4].node_id, 4);
    // node 2 drops node 4
    send_from_2(ALTER_CLU_DROP, 4, "");
    ASSERT_TRUE(eventually([] { return changes_handled.load(std::memory_order_acquire) >= 4; }));
    EXPECT_EQ(clu_nodes[4].node_id, 0);
    EXPECT_EQ(dead_seen(), std::vector<int>{4});
    EXPECT_TRUE(eventually([&] { return read().find("NID=0004") == std::string::npos; }));
}

TEST(AlterClusterSelf, TakingThisNodeOfflineEndsItWithStatus2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int action : {ALTER_CLU_OFFLINE, ALTER_CLU_DROP}) {
        EXPECT_EXIT(
            {
                init_msg_pools();
                MsgBuff* m = alloc_udp_lbuff(0);
                put_u32le(msg_bytes(m) + 56, uint32_t(action));
                put_u32le(msg_bytes(m) + 60, uint32_t(my_node_id));
                msg_set_len(m, 64);
                on_msg_alter_system(m);
            },
            ::testing::ExitedWithCode(EXIT_RESTART_CLUSTER), "");
    }
}

TEST(GetSetup, ReadsItemsAsTheSetupFileDoes) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> items;  // "" key: an invalid item
    };
    std::vector<Case> cases = {
        {"RACK=1  PORTS = '10.0.0.1:5000,10.0.0.1:5001'", {{"RACK", "1"}, {"PORTS", "10.0.0.1:5000,10.0.0.1:5001"}}},
        {"a=1 ; comment b=2\nc=\"x y\"", {{"a", "1"}, {"c", "x y"}}},
        {"'k'=1", {{"", ""}}},
        {"k= x=1", {{"k", "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char key[SETUP_KEY_MAX + 1], value[SETUP_VALUE_MAX + 1];
        int pos = 0;
        for (auto& want : c.items) {
            bool ok = get_setup(c.text, &pos, key, value);
            if (want.first.empty()) {
                EXPECT_FALSE(ok);
                continue;
            }
            ASSERT_TRUE(ok);
            EXPECT_EQ(want.first, key);
            EXPECT_EQ(want.second, value);
        }
        EXPECT_FALSE(get_setup(c.text, &pos, key, value));
    }
    // a key or value beyond its area makes the item invalid, never an overrun
    std::string long_value = "k=" + std::string(SETUP_VALUE_MAX + 10, 'v');
    char key[SETUP_KEY_MAX + 1], value[SETUP_VALUE_MAX + 1];
    int pos = 0;
    EXPECT_FALSE(get_setup(long_value.c_str(), &pos, key, value));
}

}  // namespace
