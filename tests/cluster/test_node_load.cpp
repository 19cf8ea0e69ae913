// test_node_load.cpp: the processing-element table's order and hand-out, the node of an
// address, the load figures and session counts over the node table, and the halt: this
// node answers for itself; without a transport a call that needs another node is
// refused before anything changes, with one (node 2 scripted) it asks that node.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/services/node_load.h"
#include "cluster/membership/cluster_sync.h"
#include "cluster/membership/membership_test_hooks.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/calls/remote_call.h"
#include "cluster_fixture.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/os/host_info.h"
#include "storage/raise_util.h"
#include "peer_fixture.h"
#include "storage/store/store.h"

namespace {

struct NodeTable : ClusterTest {
    // A table of n entries, all alive with the given role bits and units; this node is 1.
    void make(std::initializer_list<std::pair<uint32_t, int>> nodes) {
        memset(clu_nodes, 0, sizeof clu_nodes);
        int id = 0;
        for (auto [bits, lpu] : nodes) {
            CluNode& e = clu_nodes[++id];
            e.node_id = id;
            e.bits = bits;
            e.lpu = uint8_t(lpu);
            e.state = NODE_STATE_ALIVE;
        }
        max_node_num = clu_node_num = id;
        my_node_id = 1;
        masters[0] = {1, 0};
    }
    static std::vector<std::pair<int, int>> table() {
        std::vector<std::pair<int, int>> t;
        for (int i = 0; i < PE_NUM; i++) t.push_back({PE_TAB[i].node, PE_TAB[i].unit});
        return t;
    }
};

using V = std::vector<std::pair<int, int>>;

TEST_F(NodeTable, ElementsSpreadOverTheWorkersFirst) {
    make({{NODE_PE, 2}, {NODE_PE, 1}, {NODE_CLIENTS, 4}});
    build_pe_tab();
    EXPECT_EQ(table(), (V{{1, 0}, {2, 0}, {1, 1}}));
    make({{NODE_PE, 3}, {NODE_PE, 1}, {NODE_PE, 2}});
    build_pe_tab();
    EXPECT_EQ(table(), (V{{1, 0}, {2, 0}, {3, 0}, {1, 1}, {3, 1}, {1, 2}}));
    // a worker that is dying or dead contributes nothing after the next rebuild
    clu_nodes[1].state = NODE_STATE_DYING;
    clu_nodes[2].state = NODE_STATE_DEAD;
    build_pe_tab();
    EXPECT_EQ(table(), (V{{3, 0}, {3, 1}}));
    clu_nodes[3].state = NODE_STATE_DEAD;
    build_pe_tab();
    EXPECT_EQ(PE_NUM, 0);
    // the dump is a copy
    make({{NODE_PE, 2}});
    build_pe_tab();
    int n = 0;
    PE* copy = dump_pe_tab(&n);
    ASSERT_EQ(n, 2);
    EXPECT_NE(copy, PE_TAB);
    EXPECT_EQ(copy[1].unit, 1);
}

TEST_F(NodeTable, HandingOutElements) {
    make({{NODE_PE, 2}, {NODE_PE, 1}});
    build_pe_tab();  // {1,0} {2,0} {1,1}
    PE out[5];
    EXPECT_EQ(alloc_work_pe(out, 3), 0);
    EXPECT_EQ(out[2].node, 1);
    EXPECT_EQ(out[2].unit, 1);
    EXPECT_EQ(alloc_work_pe(out, 5), 0);  // more than the table: from the start, repeating
    const int nodes[] = {1, 2, 1, 1, 2};
    for (int i = 0; i < 5; i++) EXPECT_EQ(out[i].node, nodes[i]) << i;
    for (int round = 0; round < 20; round++) {
        int start = alloc_work_pe(out, 2);
        ASSERT_GE(start, 0);
        ASSERT_LT(start, 3);
        EXPECT_EQ(out[0].node, PE_TAB[start].node);
        EXPECT_EQ(out[1].unit, PE_TAB[(start + 1) % 3].unit);
    }
    // no live worker: nobody can take the work
    clu_nodes[1].state = clu_nodes[2].state = NODE_STATE_DEAD;
    build_pe_tab();
    EXPECT_EQ(catch_ex([&] { alloc_work_pe(out, 1); }).number, ERR_NODE_FAILED);
}

TEST_F(NodeTable, RebuildRunsHereAndRefusesAnotherLiveNode) {
    make({{NODE_PE, 2}});
    EXPECT_EQ(rebuild_pe_tab(), 1);
    EXPECT_EQ(PE_NUM, 2);
    make({{NODE_PE, 2}, {NODE_PE, 2}});
    EXPECT_EQ(rebuild_pe_tab(), 0);  // the other node cannot be asked yet
    EXPECT_EQ(PE_NUM, 2);            // nothing rebuilt
}

TEST_F(NodeTable, NodeOfAnAddress) {
    make({{NODE_STORE_SERVER, 1}, {NODE_PE, 1}, {NODE_PE, 1}});
    msg_gate_num = 2;
    for (int id = 1; id <= 3; id++)
        for (int g = 0; g < 2; g++) {
            clu_nodes[id].gates[g].ip = inet_addr(("127.0.0." + std::to_string(id)).c_str());
            clu_nodes[id].gates[g].port = htons(uint16_t(5000 + g));
        }
    uint32_t ip2 = inet_addr("127.0.0.2");
    struct Case {
        uint32_t ip;
        int port, node;
    };
    const Case cases[] = {
        {ip2, 5020, 2},  {ip2, 5021, 2}, {ip2, 5000, 0},  // a node sends from its gate's port + 20
        {ip2, 5022, 0},                                 // a gate the setup does not use
        {inet_addr("127.0.0.9"), 5020, 0}, {inet_addr("127.0.0.3"), 5020, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(node_by_addr(c.ip, htons(uint16_t(c.port))), c.node) << c.port;
    clu_nodes[2].node_id = 0;  // an empty slot belongs to nobody
    EXPECT_EQ(node_by_addr(ip2, htons(5020)), 0);
}

TEST_F(NodeTable, LoadFiguresOfTheNodes) {
    make({{NODE_PE, 1}, {NODE_PE, 1}});
    clu_nodes[2].state = NODE_STATE_DEAD;
    clu_nodes[2].store_num = clu_nodes[2].cpu_load = 7;
    get_nodes_load();
    EXPECT_EQ(clu_nodes[1].cpu_load, get_cpu_load());
    EXPECT_EQ(clu_nodes[1].store_num, int32_t(get_store_num()));
    EXPECT_EQ(clu_nodes[1].major_num, int32_t(get_major_num()));
    EXPECT_EQ(clu_nodes[2].store_num, 0);  // not alive: cleared
    EXPECT_EQ(clu_nodes[2].cpu_load, 0);
    // another live node needs the transport: refused, nothing changed
    clu_nodes[2].state = NODE_STATE_ALIVE;
    clu_nodes[1].cpu_load = 0;
    EXPECT_EQ(catch_ex([] { get_nodes_load(); }).number, ERR_NO_SUPPORT);
    EXPECT_EQ(clu_nodes[1].cpu_load, 0);
}

TEST_F(NodeTable, SessionCountsAndTheHalt) {
    make({{NODE_PE, 1}});
    EXPECT_EQ(count_active_sessions(), 0);  // this test process serves no client
    EXPECT_EQ(count_active_sessions(1, 0), 0);
    // a one-node cluster stops itself: restart 1, else 3
    for (bool restart : {true, false}) {
        exit_signal = 0;
        halt_cluster(restart, false);
        EXPECT_EQ(exit_signal.load(), 1);
        EXPECT_EQ(exit_state.load(), restart ? EXIT_RESTART : EXIT_ORDERLY);
    }
    exit_signal = 0;
    exit_state = 0;
    // two live entries: the counts would need the other node
    make({{NODE_STORE_SERVER, 1}, {NODE_PE, 1}});
    EXPECT_EQ(catch_ex([] { count_active_sessions(); }).number, ERR_NO_SUPPORT);
    EXPECT_EQ(catch_ex([] { count_active_sessions(1, 2); }).number, ERR_NO_SUPPORT);
    // not the coordinator, and the coordinator is dead: nobody can be asked to halt
    clu_nodes[2].state = NODE_STATE_DEAD;
    masters[0] = {2, 0};
    EXPECT_EQ(catch_ex([] { halt_cluster(false, false); }).number, 1125);
    EXPECT_EQ(exit_signal.load(), 0);
    // a dead node is not asked
    masters[0] = {1, 0};
    EXPECT_EQ(count_active_sessions(), 0);
}

// ---- with the transport: node 2 is a scripted peer

struct NodeCalls : UdpTest {
    TwoTransports wire;
    TaskPoolScope pool;
    int saved_stage = my_proc_stage;
    void SetUp() override {
        UdpTest::SetUp();
        max_msg_size = 8192;
        for (int id : {1, 2}) {
            clu_nodes[id].bits = NODE_PE;
            clu_nodes[id].lpu = 1;
        }
        masters[0] = {1, 0};
        pool.start(2);
        install_msg_seams();
        install_call_handlers();
        install_node_calls();
        install_rpc_pipes();
        wire.start();
    }
    void TearDown() override {
        wire.stop();
        pool.stop();
        for (int t = 38; t <= 47; t++) msg_set_handler(t, nullptr);
        my_proc_stage = saved_stage;
        UdpTest::TearDown();
    }
    // Node 2 answers many-node call q with payload.
    void answer2(const std::vector<uint8_t>& q, const std::vector<uint8_t>& payload) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 46;
        memcpy(p + MSG_OFF_CODE, &q[MSG_OFF_CODE], 8);
        memcpy(p + MSG_OFF_COOKIE, &q[MSG_OFF_COOKIE], 8);
        memcpy(p + MSG_HDR_SIZE, payload.data(), payload.size());
        msg_set_len(m, uint32_t(MSG_HDR_SIZE + payload.size()));
        udp_comm_post(wire.b.c, 1, m);
    }
    // Runs f on a server thread while node 2 answers the one request of code it gets.
    std::vector<uint8_t> serve2(const std::function<void()>& f, int code, const std::vector<uint8_t>& answer,
                                int* err = nullptr) {
        std::vector<uint8_t> q;
        std::thread t([&] {
            int e = on_thread(f);
            if (err) *err = e;
        });
        q = inbox2().next(45);
        if (!q.empty()) {
            EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), code);
            answer2(q, answer);
        }
        t.join();
        return q;
    }
};

TEST_F(NodeCalls, LoadsCountsAndRebuildsReachTheOtherNodes) {
    // code 3: node 2's load lands in its entry, this node's from its own figures
    std::vector<uint8_t> load(12);
    put_u32le(&load[0], 55);
    put_u32le(&load[4], 6);
    put_u32le(&load[8], 7);
    ASSERT_FALSE(serve2([] { get_nodes_load(); }, 3, load).empty());
    EXPECT_EQ(clu_nodes[2].cpu_load, 55);
    EXPECT_EQ(clu_nodes[2].store_num, 6);
    EXPECT_EQ(clu_nodes[2].major_num, 7);
    EXPECT_EQ(clu_nodes[1].cpu_load, get_cpu_load());
    // code 4: the sum of the answers, the filters in the request
    std::vector<uint8_t> nine(8);
    put_u32le(&nine[0], 9);
    int sum = -1;
    auto q = serve2([&] { sum = count_active_sessions(); }, 4, nine);
    ASSERT_EQ(q.size(), size_t(MSG_HDR_SIZE + 8));
    EXPECT_EQ(get_u32le(&q[48]), 0u);
    EXPECT_EQ(get_u32le(&q[52]), 0u);
    EXPECT_EQ(sum, 9);
    q = serve2([&] { sum = count_active_sessions(3, 4); }, 4, nine);
    ASSERT_EQ(q.size(), size_t(MSG_HDR_SIZE + 8));
    EXPECT_EQ(get_u32le(&q[48]), 3u);
    EXPECT_EQ(get_u32le(&q[52]), 4u);
    // code 0: every live node rebuilds; this node's table has both workers
    int rebuilt = -1;
    ASSERT_FALSE(serve2([&] { rebuilt = rebuild_pe_tab(); }, 0, std::vector<uint8_t>(8)).empty());
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(PE_NUM, 2);
    // a listed node that is not alive refuses the call: nothing is sent
    uint16_t list[] = {1, 2, 3};
    int counts[3];
    EXPECT_EQ(on_thread([&] { rmc_get_act_sess_num(list, 3, counts, 0, 0); }), ERR_NODE_FAILED);
    EXPECT_TRUE(inbox2().next(45, 200).empty());
}

TEST_F(NodeCalls, HandlersAnswerForThisNode) {
    // node 2 asks this node: code 4 with filters, code 3
    for (int code : {4, 3, 0}) {
        SCOPED_TRACE(code);
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 45;
        put_u16le(p + MSG_OFF_CODE, uint16_t(code));
        put_u64le(p + MSG_OFF_COOKIE, 5);
        msg_set_len(m, code == 4 ? MSG_HDR_SIZE + 8 : MSG_HDR_SIZE);
        udp_comm_post(wire.b.c, 1, m);
        auto r = inbox2().next(46);
        ASSERT_EQ(r.size(), size_t(MSG_HDR_SIZE + (code == 3 ? 12 : 8)));
        if (code == 3) {
            EXPECT_EQ(int32_t(get_u32le(&r[52])), int32_t(get_store_num()));
        } else {
            EXPECT_EQ(get_u32le(&r[48]), 0u);  // no client sessions here; nothing for code 0
        }
    }
}

// A join notice (code 2) from node 2 about node: bits, repaired, units, weight as sent.
void join_from_2(UdpComm* c, int node, uint32_t bits, int lpu, int32_t weight) {
    MsgBuff* m = alloc_udp_lbuff(0);
    uint8_t* p = msg_bytes(m);
    p[MSG_OFF_TYPE] = 45;
    put_u16le(p + MSG_OFF_CODE, 2);
    put_u64le(p + MSG_OFF_COOKIE, 6);
    put_u16le(p + 48, uint16_t(node));
    put_u32le(p + 50, bits);
    p[54] = 1;
    p[55] = uint8_t(lpu);
    put_u32le(p + 56, uint32_t(weight));
    msg_set_len(m, MSG_HDR_SIZE + 12);
    udp_comm_post(c, 1, m);
}

TEST_F(NodeCalls, JoinNoticesReachEveryLiveNodeAndUpdateTheirTables) {
    // the master tells every live node, itself included; the weight travels sign-extended
    clu_nodes[2].store_weight = 200;
    clu_nodes[2].lpu = 3;
    auto q = serve2([] { notify_node_join(2); }, 2, std::vector<uint8_t>(8));
    ASSERT_EQ(q.size(), size_t(MSG_HDR_SIZE + 12));
    EXPECT_EQ(get_u16le(&q[48]), 2);
    EXPECT_EQ(get_u32le(&q[50]), uint32_t(NODE_PE));
    EXPECT_EQ(q[55], 3);
    EXPECT_EQ(int32_t(get_u32le(&q[56])), -56);
    EXPECT_EQ(clu_nodes[2].store_weight, 200);  // this node's own handler kept the low byte
    // another node joined: its entry here becomes alive with what the record says
    clu_nodes[3].node_id = 3;
    clu_nodes[3].state = NODE_STATE_DEAD;
    clu_nodes[3].missed_beats = 40;  // what this node's watch counted while node 3 was dead
    test_hold_start_id(3, 77);        // the start of node 3 that died
    max_node_num = clu_node_num = 3;
    join_from_2(wire.b.c, 3, NODE_STORAGE | NODE_PE, 4, -56);
    ASSERT_EQ(inbox2().next(46).size(), size_t(MSG_HDR_SIZE + 8));
    EXPECT_EQ(clu_nodes[3].state, NODE_STATE_ALIVE);
    EXPECT_EQ(clu_nodes[3].missed_beats, 0);  // else the next watch declares it dying again
    // else, dead again before its first beat here, the new start would not be told it is out
    EXPECT_EQ(test_start_id_held(3), 0u);
    EXPECT_EQ(clu_nodes[3].bits, uint32_t(NODE_STORAGE | NODE_PE));
    EXPECT_EQ(clu_nodes[3].lpu, 4);
    EXPECT_EQ(clu_nodes[3].store_weight, 200);
    EXPECT_EQ(clu_nodes[3].repair, 1);
    EXPECT_GT(clu_nodes[3].start_time, 0);
    // this node is the one that joined: the node table comes from the coordinator (this
    // node here), and only the first notice moves the stage
    my_proc_stage = 0;
    join_from_2(wire.b.c, 1, NODE_PE, 1, 5);
    ASSERT_EQ(inbox2().next(46).size(), size_t(MSG_HDR_SIZE + 8));
    EXPECT_EQ(my_proc_stage, 1);
    my_proc_stage = 0;
    join_from_2(wire.b.c, 1, NODE_PE, 1, 5);
    ASSERT_EQ(inbox2().next(46).size(), size_t(MSG_HDR_SIZE + 8));
    EXPECT_EQ(my_proc_stage, 0);
    // a record naming no node is answered with an error, and changes nothing
    join_from_2(wire.b.c, 9, NODE_PE, 1, 5);
    auto err = inbox2().next(47);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(get_u16le(&err[34]), ERR_RPC_PARAM_BAD);
}

}  // namespace
