// test_membership.cpp: handshakes, gate probes, heartbeats, node death, barriers and
// halting between this node (1, a real transport with its dispatcher and task workers)
// and raw peers speaking for nodes 2 and 3 byte by byte.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/cluster_init.h"
#include "cluster/membership/cluster_sync.h"
#include "cluster/membership/membership.h"
#include "cluster/membership/membership_test_hooks.h"
#include "cluster/services/node_load.h"
#include "cluster/transport/msg_dispatch.h"
#include "core/base/error.h"
#include "core/threads/event_centre.h"
#include "core/console/exit.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "stmt/dispatch/sys_vars.h"
#include "storage/gstore/gstore.h"
#include "storage/storage_init.h"
#include "udp_fixture.h"

namespace {

struct Members : UdpTest {
    UdpNode a;
    RawPeer peer2, peer3;
    uint16_t port3 = 0;
    uint32_t seq[4] = {};  // the peers' transport sequences towards node 1
    int saved_grp = g_task_sched_grp, saved_tcp = g_tcp_thd_num, saved_thd = g_task_thd_num;
    int saved_delay = g_node_dead_delay;
    bool saved_degrade = g_enable_node_degrade;
    int saved_stage = clu_proc_stage, saved_my_stage = my_proc_stage;
    std::vector<std::thread> thds;

    void SetUp() override {
        UdpTest::SetUp();
        port3 = gate_port_apart({port1, port2});
        ASSERT_NE(port3, 0);
        CluNode& e = clu_nodes[3];
        e.node_id = 3;
        e.state = NODE_STATE_ALIVE;
        e.gates[0].ip = loopback();
        e.gates[0].port = htons(port3);
        e.gates[0].is_active = 1;
        max_node_num = clu_node_num = 3;
        clu_nodes[1].bits = NODE_STORE_SERVER;  // master of pair 0, the coordinator
        masters[0] = {1, 0};
        master_grp_num = 1;
        mirror_nid = 0;
        max_msg_size = 8192;
        clu_proc_stage = 0;
        my_proc_stage = 0;
        tmp_clu_stage = 0;
        deading_num = 0;
        cluster_fault_level = 0;
        test_membership_new_start();
        exit_signal = 0;
        exit_state = 0;
        g_task_sched_grp = 2;
        g_tcp_thd_num = 1;
        g_task_thd_num = 2;
        init_task_pool();
        for (int i = 0; i < 400 && task_idle_num.load() < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        install_msg_seams();
        install_membership();
        install_rpc_pipes();
        init_clu_barr();
        a.start(1, msg_handler1, false);
        udp_comm = a.c;
        peer2.open(port2, port1);
        peer3.open(port3, port1);
    }
    void TearDown() override {
        for (auto& t : thds) t.join();
        // The transport's threads still deliver into the handlers that read udp_comm:
        // they end before it is cleared.
        a.halt();
        udp_comm = nullptr;
        a.stop();
        peer2.close_all();
        peer3.close_all();
        test_task_pool_stop();
        for (int t : {1, 2, 3, 4, 5, 6, 15, 16, 17, 18, 19, 38, 39, 40, 41}) msg_set_handler(t, nullptr);
        node_dead_aux_fn = nullptr;
        g_task_sched_grp = saved_grp;
        g_tcp_thd_num = saved_tcp;
        g_task_thd_num = saved_thd;
        g_node_dead_delay = saved_delay;
        g_enable_node_degrade = saved_degrade;
        clu_proc_stage = saved_stage;
        my_proc_stage = saved_my_stage;
        deading_num = 0;
        cluster_fault_level = 0;
        exit_signal = 0;
        exit_state = 0;
        UdpTest::TearDown();
    }
    RawPeer& peer(int n) { return n == 2 ? peer2 : peer3; }
    // A message of type t with payload bytes from node `from` (sequenced from type 11 on).
    void send(int from, int type, const std::vector<uint8_t>& payload) {
        uint32_t s = type >= 11 ? ++seq[from] : 0;
        auto d = datagram(type, s, 0, 1, int(payload.size()), from);
        if (!payload.empty()) memcpy(&d[24], payload.data(), payload.size());
        put_u32le(&d[MSG_OFF_LEN], uint32_t(d.size()));
        d.resize(d.size());
        peer(from).send(d);
    }
    // The next datagram of type t that node 1 sent to peer n (others skipped), or empty.
    std::vector<uint8_t> next(int n, int type, int ms = 1500) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            auto d = peer(n).recv(50);
            if (!d.empty() && d[MSG_OFF_TYPE] == type) return d;
        }
        return {};
    }
    static std::vector<uint8_t> shake(int version, int size, uint8_t repaired = 0) {
        std::vector<uint8_t> p(SHAKE_LEN - 24);
        p[0] = repaired;
        put_u32le(&p[4], uint32_t(version));
        put_u32le(&p[8], uint32_t(size));
        return p;
    }
    static std::vector<uint8_t> i4s(std::initializer_list<int32_t> v, size_t len) {
        std::vector<uint8_t> p(len);
        size_t o = 0;
        for (int32_t x : v) put_u32le(&p[o], uint32_t(x)), o += 4;
        return p;
    }
    static bool eventually(const std::function<bool()>& f, int ms = 10000) {
        for (int i = 0; i < ms / 5; i++) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return f();
    }
    // Runs f on a server thread of its own; done is set when it returns.
    void run(std::atomic<bool>& done, std::function<void()> f) {
        thds.emplace_back([&done, f] {
            Thd* t = thd_create(20, 64 * 1024, true);
            try {
                f();
            } catch (OMEx&) {
                clear_error_slot();
            }
            done = true;
            thd_destroy(t);
        });
    }
};

// ---- handshakes

TEST_F(Members, MasterAnswersHandshakesOnlyWhenItMay) {
    struct Case {
        const char* what;
        int version, size;
        std::function<void()> setup;
        int answer;  // 1000: no answer at all
    };
    std::vector<Case> cases = {
        {"sound", CLU_PROTO_VERSION, 8192, [] {}, 1},
        {"message size differs", CLU_PROTO_VERSION, 4096, [] {}, SHAKE_BAD_SIZE},
        {"version differs", 23000, 8192, [] {}, SHAKE_BAD_VERSION},
        {"a death is being processed", CLU_PROTO_VERSION, 8192, [] { deading_num = 1; }, 1000},
        {"cut off from the others", CLU_PROTO_VERSION, 8192, [] { cluster_fault_level = 1; }, 1000},
        {"not the acting master", CLU_PROTO_VERSION, 8192, [] { clu_nodes[1].bits = NODE_STORE_SERVER | NODE_DOWN; },
         1000},
        {"running cluster, node still alive here", CLU_PROTO_VERSION, 8192, [] { clu_proc_stage = 2; }, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clu_nodes[1].bits = NODE_STORE_SERVER;
        clu_nodes[2].state = NODE_STATE_UNDETECTED;
        clu_proc_stage = 0;
        deading_num = 0;
        cluster_fault_level = 0;
        c.setup();
        if (clu_proc_stage == 2) clu_nodes[2].state = NODE_STATE_ALIVE;
        int before = clu_nodes[2].state;
        send(2, MSG_HAND_SHAKE, shake(c.version, c.size, 1));
        auto ack = next(2, MSG_SHAKE_ACK, c.answer == 1000 ? 400 : 1500);
        if (c.answer == 1000) {
            EXPECT_TRUE(ack.empty());
            EXPECT_EQ(clu_nodes[2].state, before);
            continue;
        }
        ASSERT_EQ(ack.size(), size_t(SHAKE_ACK_LEN));
        EXPECT_EQ(int32_t(get_u32le(&ack[24])), c.answer);
        if (c.answer > 0) {
            EXPECT_EQ(clu_nodes[2].state, NODE_STATE_ALIVE);
            EXPECT_EQ(clu_nodes[2].repair, 1);
            EXPECT_GT(clu_nodes[2].start_time, 0);
            EXPECT_EQ(clu_proc_stage, 1);
        } else {
            EXPECT_EQ(clu_nodes[2].state, NODE_STATE_UNDETECTED);  // never accepted
        }
    }
}

// A master left without a majority by deaths it saw (the others' processes gone, their
// deaths processed here) ran last: it takes a restarted node back although it refuses
// changes, so that the cluster heals by itself once a majority is back. Not when it may
// have been left out while the others went on: it stood still, or a node it holds alive
// is silent.
TEST_F(Members, ANodeLeftAloneByDeathsTakesRestartedNodesBack) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        bool answered;
    };
    const Case cases[] = {
        {"every other node died here", [] {}, true},
        {"it stood still meanwhile", [] { stood_still(9000, int64_t(time(nullptr)) - 9); }, false},
        {"node 3, held alive, is silent", [] { clu_nodes[3].state = NODE_STATE_ALIVE; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_membership_new_start();
        g_enable_node_degrade = true;
        my_proc_stage = 1;
        clu_proc_stage = 2;
        cluster_fault_level = 0;
        for (int n : {2, 3}) clu_nodes[n].state = NODE_STATE_DEAD;
        c.setup();
        clu_maint_tick(1);  // no majority: it finds itself cut off and refuses changes
        ASSERT_EQ(cluster_fault_level, 1);
        send(2, MSG_HAND_SHAKE, shake(CLU_PROTO_VERSION, 8192));
        auto ack = next(2, MSG_SHAKE_ACK, c.answered ? 1500 : 400);
        if (!c.answered) {
            EXPECT_TRUE(ack.empty());
            EXPECT_EQ(clu_nodes[2].state, NODE_STATE_DEAD);
            continue;
        }
        ASSERT_EQ(ack.size(), size_t(SHAKE_ACK_LEN));
        EXPECT_EQ(int32_t(get_u32le(&ack[24])), 2);
        EXPECT_EQ(clu_nodes[2].state, NODE_STATE_ALIVE);
        // back to a majority: changes are served again after the hold of a few ticks
        for (uint64_t tick = 2; tick <= 8 && cluster_fault_level != 0; tick++) {
            send(2, MSG_LIVE_NOT, {});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            clu_maint_tick(tick);
        }
        EXPECT_EQ(cluster_fault_level, 0);
        // this fixture serves no many-node call (the join notice): the master's call on
        // node 2 and on itself ends as on their deaths
        clu_nodes[2].state = NODE_STATE_DEAD;
        ASSERT_TRUE(eventually([] {
            for (int n : {1, 2}) rmc_on_node_dead(n);
            return task_idle_num.load() >= 2;
        }));
    }
}

TEST_F(Members, StartingNodeTakesTheMastersStageAndIgnoresOthers) {
    clu_nodes[1].bits = 0;  // an ordinary node; node 2 is the master of pair 0
    clu_nodes[2].bits = NODE_STORE_SERVER;
    clu_nodes[2].state = NODE_STATE_UNDETECTED;
    masters[0] = {2, 0};
    max_shake_time = 10;  // room for a slow machine: the loop ends at the master's answer
    std::atomic<bool> done{false};
    run(done, [] { udp_handshake(); });
    auto hs = next(2, MSG_HAND_SHAKE, 2500);
    ASSERT_EQ(hs.size(), size_t(SHAKE_LEN));
    EXPECT_EQ(int32_t(get_u32le(&hs[28])), CLU_PROTO_VERSION);
    EXPECT_EQ(int32_t(get_u32le(&hs[32])), 8192);
    // an answer from a node that is no master of pair 0 is not taken
    send(3, MSG_SHAKE_ACK, i4s({2}, 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(tmp_clu_stage, 0);
    send(2, MSG_SHAKE_ACK, i4s({2}, 4));
    ASSERT_TRUE(eventually([&] { return done.load(); }, 12000));
    EXPECT_EQ(clu_proc_stage, 2);
    EXPECT_EQ(clu_nodes[2].state, NODE_STATE_ALIVE);
}

TEST_F(Members, RefusedHandshakeStopsTheStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    clu_nodes[1].bits = 0;
    clu_nodes[2].bits = NODE_STORE_SERVER;
    masters[0] = {2, 0};
    max_shake_time = 2;
    tmp_clu_stage = SHAKE_BAD_SIZE;  // as the master's answer leaves it
    EXPECT_EXIT(udp_handshake(), ::testing::ExitedWithCode(3), "");
    tmp_clu_stage = SHAKE_BAD_VERSION;
    EXPECT_EXIT(udp_handshake(), ::testing::ExitedWithCode(3), "");
}

// An acting master of pair 0 whose handshake runs out without every node detected starts
// the cluster only when no other master may be serving it: a mirror heard running but
// silent to the handshake, or too few nodes for a majority of three or more, stop the
// start with status 3 and say why; a silent mirror of a two-node cluster, or two nodes of
// three, let it start.
TEST_F(Members, AMasterStartsAloneOnlyWithoutARunningMirrorAndWithAMajority) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int nodes;            // configured nodes (1 to 3)
        bool mirror;          // node 2 is the backup of pair 0
        bool mirror_heard;    // one of node 2's gates answers
        bool node3_detected;  // node 3 shook hands
        const char* refusal;  // nullptr: the start goes on
    };
    const Case cases[] = {
        {3, false, false, false, "1 of 3 nodes detected"},
        {3, false, false, true, nullptr},
        {2, true, true, false, "node 2 of the master pair runs without answering"},
        {2, true, false, false, nullptr},
        {3, true, true, true, "node 2 of the master pair runs without answering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nodes << " nodes, mirror " << c.mirror << " heard " << c.mirror_heard);
        max_shake_time = 1;
        clu_node_num = max_node_num = c.nodes;
        clu_nodes[1].bits = NODE_STORE_SERVER;
        clu_nodes[2].bits = c.mirror ? NODE_STORE_SERVER | NODE_DOWN : NODE_STORAGE;
        clu_nodes[2].state = NODE_STATE_UNDETECTED;
        clu_nodes[2].gates[0].is_active = c.mirror_heard ? 1 : 0;
        clu_nodes[3].state = c.node3_detected ? NODE_STATE_ALIVE : NODE_STATE_UNDETECTED;
        masters[0] = {1, c.mirror ? 2 : 0};
        mirror_nid = c.mirror ? 2 : 0;
        tmp_clu_stage = 0;
        if (c.refusal) {
            // the console text goes to standard output: the child sends it where the check looks
            EXPECT_EXIT((dup2(2, 1), udp_handshake()), ::testing::ExitedWithCode(3), c.refusal);
        } else {
            udp_handshake();
            EXPECT_EQ(clu_nodes[1].bits & NODE_DOWN, 0u);
        }
    }
}

// An acting master of pair 0 with more than half of the nodes shaken hands forms the
// cluster without waiting out MAX_SHAKE_TIME once every missing node's process stays gone
// or the node answers a heartbeat ask (it joined a cluster before this start); one whose
// gate is open but that has not shaken hands yet (still starting) is waited for.
TEST_F(Members, AMasterWithAMajorityFormsOnceTheMissingNodesAreGone) {
    struct Case {
        const char* what;
        bool gate_open, beats;
        bool early;
    };
    const Case cases[] = {
        {"node 2 is starting", true, false, false},
        {"node 2 runs from before", true, true, true},
        {"node 2's process is gone", false, false, true},
    };
    constexpr int SHAKE_S = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_membership_new_start();
        max_shake_time = SHAKE_S;
        clu_nodes[2].state = NODE_STATE_UNDETECTED;
        clu_nodes[3].state = NODE_STATE_ALIVE;  // shook hands
        if (!c.gate_open) {
            close(peer2.rx);
            peer2.rx = -1;
        }
        std::atomic<bool> done{false};
        const auto t0 = std::chrono::steady_clock::now();
        run(done, [] { udp_handshake(); });
        while (!done.load() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(SHAKE_S + 5)) {
            auto d = c.gate_open ? peer2.recv(50) : std::vector<uint8_t>{};
            if (!c.gate_open) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (c.beats && !d.empty() && d[MSG_OFF_TYPE] == MSG_LIVE_ASK) send(2, MSG_LIVE_NOT, {});
        }
        ASSERT_TRUE(done.load());
        const auto took = std::chrono::steady_clock::now() - t0;
        if (c.early) EXPECT_LT(took, std::chrono::milliseconds(SHAKE_S * 1000 - 1000));
        else EXPECT_GE(took, std::chrono::milliseconds(SHAKE_S * 1000 - 200));
        for (auto& t : thds) t.join();
        thds.clear();
    }
}

// A majority whose nodes hold only an out-of-service copy of a store while the store's
// valid copies lie on the missing node lacks its newest copy: the master waits for that
// node instead of forming early, and at the end of the attempts the start stops (status
// 3) with what to do; formed without it, the mount would have made the stale copy the
// major. With a valid copy here, or no copy here at all (nothing stale to serve), the
// majority forms as soon as the missing node stays gone.
TEST_F(Members, AMajorityLackingAStoresNewestCopyWaitsForItsHolderElseTheStartStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr uint32_t GSTO = 201;
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, int>> slots;  // node, state
        bool forms;
    };
    const Case cases[] = {
        {"a valid copy on node 3", {{2, GSTA_MAJOR}, {1, GSTA_BAD}, {3, GSTA_COPY}}, true},
        {"the only copy on node 2", {{2, GSTA_MAJOR}}, true},
        {"only stale copies here", {{2, GSTA_MAJOR}, {1, GSTA_BAD}, {3, GSTA_BAD}}, false},
    };
    init_gstore_mgr();  // the registry's cache, empty
    close(peer2.rx);    // node 2's process is gone
    peer2.rx = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GStore r = {};
        r.GSTO_NO = GSTO;
        r.HEAD_TAIL_NO = GSTO;
        gsto_set_key(r, uint64_t(5) << 32 | GSTO);
        gsto_set_head(r, true);
        gsto_set_store_num(r, int(c.slots.size()));
        for (size_t k = 0; k < c.slots.size(); k++) {
            r.NODE_ID[k] = c.slots[k].first;
            r.STORE_NO[k] = 40 + uint32_t(k);
            gsto_set_state(r, int(k), c.slots[k].second);
        }
        cache_set_gstore(r);
        test_membership_new_start();
        clu_nodes[2].state = NODE_STATE_UNDETECTED;
        clu_nodes[3].state = NODE_STATE_ALIVE;  // shook hands
        tmp_clu_stage = 0;
        if (c.forms) {
            max_shake_time = 12;
            const auto t0 = std::chrono::steady_clock::now();
            udp_handshake();
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << "did not form early";
        } else {
            max_shake_time = 7;
            EXPECT_EXIT((dup2(2, 1), udp_handshake()), ::testing::ExitedWithCode(3),
                        "Node 2 holds the newest copy of global store 201: waiting for it(.|\n)*node 2 holds the "
                        "newest copy of global store 201 and did not start");
        }
    }
    GStore unused = {};
    unused.GSTO_NO = GSTO;
    cache_set_gstore(unused);
}

// A standby of pair 0 whose mirror's process stays gone takes the master's role at its
// start when more than half of the nodes start with it, and answers them. Without that
// (here its mirror's gate is open: the mirror may run) and with no master answering in
// MAX_SHAKE_TIME, the start stops with status 3 instead of waiting for good.
TEST_F(Members, AStandbyWhoseMirrorIsGoneActsForAMajorityElseTheStartStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    clu_nodes[1].bits = NODE_STORE_SERVER | NODE_DOWN;  // node 1 the standby of node 2
    clu_nodes[2].bits = NODE_STORE_SERVER;
    masters[0] = {2, 1};
    mirror_nid = 2;
    clu_nodes[2].state = clu_nodes[3].state = NODE_STATE_UNDETECTED;
    max_shake_time = 3;
    EXPECT_EXIT((dup2(2, 1), udp_handshake()), ::testing::ExitedWithCode(3), "no master of the cluster answered");

    max_shake_time = 20;
    close(peer2.rx);
    peer2.rx = -1;
    std::atomic<bool> done{false};
    run(done, [] { udp_handshake(); });
    std::vector<uint8_t> ack;
    for (int i = 0; i < 60 && ack.empty(); i++) {  // node 3 shakes hands every 200 ms
        send(3, MSG_HAND_SHAKE, shake(CLU_PROTO_VERSION, 8192));
        ack = next(3, MSG_SHAKE_ACK, 200);
    }
    ASSERT_EQ(ack.size(), size_t(SHAKE_ACK_LEN));
    EXPECT_EQ(int32_t(get_u32le(&ack[24])), 1);
    ASSERT_TRUE(eventually([&] { return done.load(); }, 5000));
    EXPECT_EQ(group_acting_master(1), 1);
    EXPECT_TRUE(clu_nodes[2].bits & NODE_DOWN);
    EXPECT_EQ(clu_nodes[2].state, NODE_STATE_DEAD);
    EXPECT_EQ(clu_nodes[3].state, NODE_STATE_ALIVE);
}

TEST_F(Members, RestartingMasterStandsByForARunningMirror) {
    // node 1 is the master of pair 0 and node 2 its backup, running the cluster
    clu_nodes[2].bits = NODE_STORE_SERVER | NODE_DOWN;
    masters[0] = {1, 2};
    mirror_nid = 2;
    send(2, MSG_SHAKE_ACK, i4s({2}, 4));
    ASSERT_TRUE(eventually([] { return tmp_clu_stage == 2; }));
    EXPECT_TRUE(clu_nodes[1].bits & NODE_DOWN);
    EXPECT_FALSE(clu_nodes[2].bits & NODE_DOWN);
    EXPECT_EQ(group_acting_master(1), 2);
}

// ---- gates and heartbeats

TEST_F(Members, GateProbesMarkGatesAndAnswerBack) {
    g_node_dead_delay = 3;
    clu_nodes[2].gates[0].missed = 0;
    maint_udp_gates();  // first silent second: no probe yet
    EXPECT_TRUE(next(2, MSG_PORT_DET, 200).empty());
    maint_udp_gates();
    EXPECT_FALSE(next(2, MSG_PORT_DET).empty());
    maint_udp_gates();
    EXPECT_EQ(clu_nodes[2].gates[0].is_active, 0);  // 3 seconds unanswered
    send(2, MSG_PORT_RES, {});
    ASSERT_TRUE(eventually([] { return clu_nodes[2].gates[0].is_active == 1; }));
    EXPECT_EQ(clu_nodes[2].gates[0].missed, 0);
    // a probe from node 3 is answered on its gate and refreshes node 3's gate
    clu_nodes[3].gates[0].missed = 7;
    send(3, MSG_PORT_DET, {});
    EXPECT_FALSE(next(3, MSG_PORT_RES).empty());
    // the receiving thread refreshes the gate around its answer, not necessarily before it
    EXPECT_TRUE(eventually([] { return clu_nodes[3].gates[0].missed == 0; }));
    // a heartbeat ask is answered only once this node has joined
    send(3, MSG_LIVE_ASK, {});
    EXPECT_TRUE(next(3, MSG_LIVE_NOT, 300).empty());
    my_proc_stage = 1;
    send(3, MSG_LIVE_ASK, {});
    EXPECT_FALSE(next(3, MSG_LIVE_NOT).empty());
    clu_nodes[3].missed_beats = 9;
    send(3, MSG_LIVE_NOT, {});
    ASSERT_TRUE(eventually([] { return clu_nodes[3].missed_beats == 0; }));
}

// A node that stops in order tells its watcher it leaves: the acting master answers every
// ask at once and declares the node dying at its next tick, with no missed watch; a node
// that does not watch the sender neither answers nor declares anything.
TEST_F(Members, ALeavingNodeIsAnsweredAndDeclaredDyingAtTheNextTick) {
    g_enable_node_degrade = true;
    my_proc_stage = 1;
    const EventOps* saved_ops = event_ops;
    static EventOps ops = event_ops_default;
    ops.broadcast_node_state_msg = broadcast_node_state_msg;
    event_ops = &ops;
    auto leave = [&](int from, uint8_t tag) {
        auto d = datagram(MSG_LEAVE, 0, 0, 1, 0, from);
        d[MSG_OFF_TAG] = tag;
        peer(from).send(d);
    };
    leave(3, LEAVE_ASK);
    auto taken = next(3, MSG_LEAVE);
    ASSERT_EQ(taken.size(), size_t(MSG_MIN_SIZE));
    EXPECT_EQ(taken[MSG_OFF_TAG], LEAVE_TAKEN);
    EXPECT_EQ(clu_nodes[3].state, NODE_STATE_ALIVE);  // declared by the maintainer, not inline
    clu_maint_tick(1);                                 // an odd tick: no watch, the leave still counts
    EXPECT_EQ(clu_nodes[3].state, NODE_STATE_DYING);
    EXPECT_EQ(deading_num.load(), 1);
    leave(3, LEAVE_ASK);  // a repeated ask is answered again, and counted once
    EXPECT_FALSE(next(3, MSG_LEAVE).empty());
    clu_maint_tick(2);
    EXPECT_EQ(deading_num.load(), 1);
    drain_lost_nodes();
    // an ordinary node watches nobody: it takes no leave
    clu_nodes[1].bits = 0;
    masters[0] = {2, 0};
    clu_nodes[2].bits = NODE_STORE_SERVER;
    leave(2, LEAVE_ASK);
    EXPECT_TRUE(next(2, MSG_LEAVE, 300).empty());
    clu_maint_tick(3);
    EXPECT_EQ(clu_nodes[2].state, NODE_STATE_ALIVE);
    // leaving itself, this node asks its group's acting master (node 2) until it answers
    std::atomic<bool> done{false}, ok{false};
    run(done, [&ok] { ok = leave_cluster(3000); });
    auto ask = next(2, MSG_LEAVE, 1000);
    ASSERT_EQ(ask.size(), size_t(MSG_MIN_SIZE));
    EXPECT_EQ(ask[MSG_OFF_TAG], LEAVE_ASK);
    leave(3, LEAVE_TAKEN);  // an answer from a node it did not ask does not count
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    leave(2, LEAVE_TAKEN);
    ASSERT_TRUE(eventually([&] { return done.load(); }, 3000));
    EXPECT_TRUE(ok.load());
    event_ops = saved_ops;
}

// A node held dead here that beats or asks runs from before its death (it stood still or
// was cut off) and is told it is out, unless its beat carries a start other than the one
// held alive here: that start joined through the master, whose notice of it is still on
// its way here. The case the long run found: an orderly stop, the death done, the node
// started again and beating before this node took its join.
TEST_F(Members, ANodeHeldDeadIsToldItIsOutUnlessItStartedAnew) {
    my_proc_stage = 1;
    clu_proc_stage = 2;
    constexpr uint64_t OLD = 0x1111222233334444, NEW = 0x5555666677778888;
    auto id = [](uint64_t v) {
        std::vector<uint8_t> p;
        if (v) p.resize(BEAT_LEN - 24), put_u64le(p.data(), v);
        return p;
    };
    struct Case {
        const char* what;
        uint64_t alive_id;  // the start of node 3's asks while alive here (0: none came)
        std::function<void()> rejoin;  // between its death and its beat
        uint64_t beat_id;
        bool out;
    };
    const Case cases[] = {
        {"the start held alive beats again (stood still, cut off)", OLD, [] {}, OLD, true},
        {"a new start beats before its join notice came here", OLD, [] {}, NEW, false},
        {"an older node's beat carries no start", OLD, [] {}, 0, true},
        {"no beat came while it was alive", 0, [] {}, NEW, true},
        {"a new start joined, then was cut off before its first beat here", OLD,
         [] {
             clu_nodes[3].state = NODE_STATE_ALIVE;  // the join notice
             forget_start_id(3);
             clu_nodes[3].state = NODE_STATE_DEAD;
         },
         NEW, true},
        // this node is the master: the new start's handshake makes it alive here, and the
        // start held before is forgotten with it (a start of the cluster from here on, so
        // that the handshake sends no join notice, which this fixture does not serve)
        {"a new start shook hands with this master, then was cut off before its first beat", OLD,
         [this] {
             clu_proc_stage = 1;
             send(3, MSG_HAND_SHAKE, shake(CLU_PROTO_VERSION, 8192));
             EXPECT_EQ(next(3, MSG_SHAKE_ACK, 1500).size(), size_t(SHAKE_ACK_LEN));
             EXPECT_EQ(clu_nodes[3].state, NODE_STATE_ALIVE);
             EXPECT_EQ(test_start_id_held(3), 0u);
             clu_nodes[3].state = NODE_STATE_DEAD;
         },
         NEW, true},
    };
    for (const Case& c : cases) {
        for (int type : {MSG_LIVE_NOT, MSG_LIVE_ASK}) {
            SCOPED_TRACE(std::string(c.what) + (type == MSG_LIVE_ASK ? ", ask" : ", beat"));
            test_membership_new_start();
            clu_nodes[3].state = NODE_STATE_ALIVE;
            if (c.alive_id) {
                send(3, MSG_LIVE_ASK, id(c.alive_id));
                auto answer = next(3, MSG_LIVE_NOT);  // taken once answered
                ASSERT_EQ(answer.size(), size_t(BEAT_LEN));
                EXPECT_NE(get_u64le(&answer[24]), 0u);  // this node's own start
            }
            clu_nodes[3].state = NODE_STATE_DEAD;  // its death processed here
            c.rejoin();
            // twice: a beat taken while dead is no start held alive, or the new start's
            // second beat would pass for the one held
            send(3, type, id(c.beat_id));
            send(3, type, id(c.beat_id));
            auto leave = next(3, MSG_LEAVE, c.out ? 1500 : 300);
            if (c.out) {
                ASSERT_EQ(leave.size(), size_t(MSG_MIN_SIZE));
                EXPECT_EQ(leave[MSG_OFF_TAG], LEAVE_OUT);
            } else {
                EXPECT_TRUE(leave.empty());
            }
        }
    }
    clu_nodes[3].state = NODE_STATE_ALIVE;
}

TEST_F(Members, SilentNodeIsDeclaredDyingAndReported) {
    g_node_dead_delay = 3;
    g_enable_node_degrade = true;
    my_proc_stage = 1;
    const EventOps* saved_ops = event_ops;
    static EventOps ops = event_ops_default;
    ops.broadcast_node_state_msg = broadcast_node_state_msg;
    event_ops = &ops;
    // node 3 keeps sending heartbeats, node 2 stays silent
    uint64_t tick = 1;
    for (; tick <= 7 && clu_nodes[2].state == NODE_STATE_ALIVE; tick++) {
        send(3, MSG_LIVE_NOT, {});
        send(3, MSG_PORT_RES, {});  // and answers the gate probes
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clu_maint_tick(tick);
    }
    // watched on even ticks only: the fourth watch (tick 8) would pass 3; the third did not
    EXPECT_EQ(clu_nodes[2].state, NODE_STATE_ALIVE);
    clu_maint_tick(8);
    EXPECT_EQ(clu_nodes[2].state, NODE_STATE_DYING);
    EXPECT_EQ(clu_nodes[3].state, NODE_STATE_ALIVE);
    EXPECT_EQ(deading_num.load(), 1);
    EXPECT_FALSE(next(2, MSG_LIVE_ASK, 300).empty());  // asked before being given up
    EXPECT_EQ(cluster_fault_level, 0);  // node 3 still answers
    // the lost-node queue tells the live nodes that node 2 is dying
    drain_lost_nodes();
    auto note = next(3, MSG_STAT_NOT);
    ASSERT_EQ(note.size(), size_t(STAT_NOT_LEN));
    EXPECT_EQ(get_u32le(&note[24]), 2u);
    EXPECT_EQ(get_u32le(&note[28]), uint32_t(NODE_NOTICE_DYING));
    event_ops = saved_ops;
}

TEST_F(Members, MasterCutOffFromAllRaisesTheFaultLevelUnlessDegradeIsOff) {
    for (bool degrade : {true, false}) {
        SCOPED_TRACE(degrade);
        g_node_dead_delay = 2;
        g_enable_node_degrade = degrade;
        cluster_fault_level = 0;
        my_proc_stage = 1;
        for (int n : {2, 3}) {
            clu_nodes[n].state = NODE_STATE_ALIVE;
            clu_nodes[n].missed_beats = 0;
        }
        for (uint64_t tick = 1; tick <= 6; tick++) clu_maint_tick(tick);
        drain_lost_nodes();  // event_ops default: the report is refused and dropped
        // Cut off, the master reaches no majority: it refuses changes and declares nobody
        // dying (it may be the one left out). Without degrading it goes on as before.
        EXPECT_EQ(clu_nodes[2].state, degrade ? NODE_STATE_ALIVE : NODE_STATE_DYING);
        EXPECT_EQ(cluster_fault_level, degrade ? 1 : 0);
        EXPECT_EQ(clu_cut_off.load(), degrade);
        deading_num = 0;
        clu_cut_off = false;
    }
}

TEST_F(Members, StateNoticesCountOnlyFromLiveNodesAboutOthers) {
    // from a live node: node 3 is dying
    send(2, MSG_STAT_NOT, i4s({3, NODE_STATE_DYING}, 24));
    ASSERT_TRUE(eventually([] { return clu_nodes[3].state == NODE_STATE_DYING; }));
    EXPECT_EQ(deading_num.load(), 1);
    // a repeat changes nothing
    send(2, MSG_STAT_NOT, i4s({3, NODE_STATE_DYING}, 24));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(deading_num.load(), 1);
    // about this node itself, or from a node that is not alive: ignored
    send(2, MSG_STAT_NOT, i4s({1, NODE_STATE_DEAD}, 24));
    clu_nodes[2].state = NODE_STATE_DEAD;
    clu_nodes[3].state = NODE_STATE_ALIVE;
    send(2, MSG_STAT_NOT, i4s({3, NODE_STATE_DYING}, 24));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(clu_nodes[1].state, NODE_STATE_ALIVE);
    EXPECT_EQ(clu_nodes[3].state, NODE_STATE_ALIVE);
    EXPECT_EQ(deading_num.load(), 1);
}

// ---- barriers

TEST_F(Members, CoordinatorReleasesWhenAllLiveNodesArrive) {
    // only the coordinator alive: at once
    clu_nodes[2].state = clu_nodes[3].state = NODE_STATE_DEAD;
    cluster_barrier(0);
    clu_nodes[2].state = clu_nodes[3].state = NODE_STATE_ALIVE;
    std::atomic<bool> done{false};
    run(done, [] { cluster_barrier(1); });
    send(2, MSG_BARR_IN, {0x21, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done.load());  // node 3 has not arrived
    // node 3 dies instead: dropped from the wait
    clu_nodes[3].state = NODE_STATE_DYING;
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    auto out = next(2, MSG_BARR_OUT);
    ASSERT_EQ(out.size(), size_t(BARR_LEN));
    EXPECT_EQ(get_u64le(&out[24]), 0x21u);  // the cookie node 2 gave
    EXPECT_TRUE(next(3, MSG_BARR_OUT, 200).empty());
}

TEST_F(Members, WaiterIsReleasedOnlyByItsCoordinatorWithItsCookie) {
    clu_nodes[1].bits = NODE_STORE_SERVER | NODE_DOWN;
    clu_nodes[2].bits = NODE_STORE_SERVER;
    masters[0] = {1, 2};  // node 2 acts: it coordinates
    std::atomic<bool> done{false};
    run(done, [] { cluster_barrier(2); });
    auto in = next(2, MSG_BARR_IN);
    ASSERT_EQ(in.size(), size_t(BARR_LEN));
    EXPECT_EQ(get_u32le(&in[32]), 2u);
    uint64_t cookie = get_u64le(&in[24]);
    std::vector<uint8_t> good(16), bad(16);
    put_u64le(good.data(), cookie);
    put_u64le(bad.data(), cookie + 0x100);
    send(2, MSG_BARR_OUT, bad);   // a cookie this node never gave
    send(3, MSG_BARR_OUT, good);  // not the coordinator
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done.load());
    send(2, MSG_BARR_OUT, good);
    ASSERT_TRUE(eventually([&] { return done.load(); }));
}

TEST_F(Members, WaiterTakesOverWhenItsCoordinatorDies) {
    clu_nodes[1].bits = NODE_STORE_SERVER | NODE_DOWN;
    clu_nodes[2].bits = NODE_STORE_SERVER;
    masters[0] = {1, 2};
    clu_nodes[3].state = NODE_STATE_DEAD;
    std::atomic<bool> done{false};
    run(done, [] { cluster_barrier(0); });
    ASSERT_FALSE(next(2, MSG_BARR_IN).empty());
    // node 2 dies before answering; this node becomes the acting master and coordinates
    clu_nodes[2].state = NODE_STATE_DYING;
    clu_nodes[2].bits |= NODE_DOWN;
    clu_nodes[1].bits &= ~uint32_t(NODE_DOWN);
    ASSERT_TRUE(eventually([&] { return done.load(); }, 3000));
}

// ---- joining

TEST_F(Members, CoordinatorStartsTheClusterWithTheNodesItHeardOf) {
    max_shake_time = 1;
    clu_nodes[2].state = NODE_STATE_UNDETECTED;  // never answers
    clu_nodes[3].bits = NODE_PE;
    clu_nodes[3].lpu = 2;
    std::atomic<bool> done{false};
    run(done, [] { join_cluster(); });
    // the handshake gives up after its one attempt; then barrier 1 waits for node 3
    ASSERT_TRUE(eventually([] { return clu_nodes[2].state == NODE_STATE_DEAD; }, 10000))
        << "a node not heard of is out of the start";
    EXPECT_FALSE(done.load());
    std::vector<uint8_t> in(16);
    put_u64le(in.data(), 0x301);
    put_u32le(&in[8], 1);
    send(3, MSG_BARR_IN, in);
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    auto out = next(3, MSG_BARR_OUT);
    ASSERT_EQ(out.size(), size_t(BARR_LEN));
    EXPECT_EQ(get_u64le(&out[24]), 0x301u);
    EXPECT_EQ(my_proc_stage, 1);
    EXPECT_GT(clu_nodes[1].start_time, 0);
    EXPECT_EQ(PE_NUM, 2);  // node 3's two units
}

TEST_F(Members, OrdinaryNodeJoinsAStartingClusterThroughHandshakeAndBarrier) {
    max_shake_time = 10;  // room for a slow machine: the loop ends at the master's answer
    clu_nodes[1].bits = 0;
    clu_nodes[2].bits = NODE_STORE_SERVER;
    clu_nodes[2].state = NODE_STATE_UNDETECTED;
    masters[0] = {2, 0};
    std::atomic<bool> done{false};
    run(done, [] { join_cluster(); });
    ASSERT_FALSE(next(2, MSG_HAND_SHAKE, 2500).empty());
    send(2, MSG_SHAKE_ACK, i4s({1}, 4));  // a starting cluster
    auto in = next(2, MSG_BARR_IN, 3000);
    ASSERT_EQ(in.size(), size_t(BARR_LEN));
    EXPECT_EQ(get_u32le(&in[32]), 1u);
    EXPECT_EQ(clu_proc_stage, 1);
    EXPECT_FALSE(done.load());
    send(2, MSG_BARR_OUT, std::vector<uint8_t>(in.begin() + 24, in.begin() + 40));
    // then it fetches the coordinator's node table over a pipe (service 59) and keeps it
    auto open = next(2, MSG_TYPE_RPC_OPEN, 3000);
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(get_u16le(&open[44]), RPC_SVC_CLUSTER_CFG);
    clu_nodes[3].lpu = 9;  // the coordinator's view differs here
    std::string table;
    cluster_cfg_encode(&table);
    clu_nodes[3].lpu = 0;
    table.append(4, '\0');  // the service's closing 0
    std::vector<uint8_t> data(20 + table.size());
    put_u32le(&data[0], 1);                                  // key node: the opener
    put_u64le(&data[8], get_u64le(&open[32]) - 1);            // the opener's pipe id
    memcpy(&data[20], table.data(), table.size());
    send(2, MSG_TYPE_RPC_DATA, data);
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    EXPECT_EQ(my_proc_stage, 1);
    EXPECT_EQ(clu_nodes[3].lpu, 9);
}

// ---- halting

TEST_F(Members, CoordinatorHaltsEveryLiveNodeAndItself) {
    clu_nodes[3].state = NODE_STATE_DEAD;
    send(2, MSG_HALT_REQ, {1, 0, 0, 0});  // node 2 asks for a restart of all
    auto note = next(2, MSG_HALT_NOT);
    ASSERT_EQ(note.size(), size_t(HALT_LEN));
    EXPECT_EQ(note[24], 1);
    EXPECT_TRUE(next(3, MSG_HALT_NOT, 200).empty());  // a dead node is not told
    ASSERT_TRUE(eventually([] { return exit_signal == 1; }));
    EXPECT_EQ(exit_state.load(), EXIT_RESTART);
}

TEST_F(Members, OtherNodesForwardTheHaltAndObeyOnlyTheMasters) {
    clu_nodes[1].bits = 0;
    clu_nodes[2].bits = NODE_STORE_SERVER;
    masters[0] = {2, 0};
    halt_cluster(false, true);
    auto req = next(2, MSG_HALT_REQ);
    ASSERT_EQ(req.size(), size_t(HALT_LEN));
    EXPECT_EQ(req[24], 0);
    EXPECT_EQ(req[25], 1);
    EXPECT_EQ(exit_signal.load(), 0);  // this node stops when the notice comes
    // a halt request here is not acted on: this node does not coordinate
    send(3, MSG_HALT_REQ, {0, 0, 0, 0});
    // a notice from a node that is no master of pair 0 is ignored
    send(3, MSG_HALT_NOT, {0, 0, 0, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(exit_signal.load(), 0);
    EXPECT_TRUE(next(2, MSG_HALT_NOT, 100).empty());
    send(2, MSG_HALT_NOT, {0, 0, 0, 0});
    ASSERT_TRUE(eventually([] { return exit_signal == 1; }));
    EXPECT_EQ(exit_state, EXIT_ORDERLY);
}

// ---- node death

TEST_F(Members, NodeDeathRunsToTheEndAndMovesMastership) {
    node_dead_pauses = {0, 0, 0};
    // this node alone hears no majority; the take-over is seen with the majority rule off
    // (ANodeWithoutAMajorityTakesNoMastersRole has it on)
    g_enable_node_degrade = false;
    // two groups: pair {1, 0} and pair {2, 3}; node 2 acts for group 2 and dies
    master_grp_num = 2;
    masters[1] = {2, 3};
    clu_nodes[2].bits = NODE_STORE_SERVER | NODE_STORAGE;
    clu_nodes[3].bits = NODE_STORE_SERVER | NODE_DOWN;
    clu_nodes[3].state = NODE_STATE_DEAD;  // only this node goes through the barriers
    stosrvs[0] = 2;
    stosrv_num = 1;
    stosrv_rnum = 1;
    clu_nodes[2].state = NODE_STATE_DYING;
    deading_num = 1;
    on_node_dead(2);
    EXPECT_EQ(clu_nodes[2].state, NODE_STATE_DEAD);
    EXPECT_EQ(deading_num.load(), 0);
    EXPECT_EQ(stosrv_rnum, 0);
    // the partner comes from the pairs: node 3 acts for group 2 now (node 1 is untouched)
    EXPECT_FALSE(clu_nodes[3].bits & NODE_DOWN);
    EXPECT_TRUE(clu_nodes[2].bits & NODE_DOWN);
    EXPECT_EQ(group_acting_master(2), 3);
    EXPECT_FALSE(clu_nodes[1].bits & NODE_DOWN);
    // a notice of death without the dying notice first still balances the count
    clu_nodes[3].state = NODE_STATE_ALIVE;
    clu_nodes[3].bits = 0;
    auto t0 = std::chrono::steady_clock::now();
    on_node_dead(3);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4500));  // waited 100 x 50 ms
    EXPECT_EQ(clu_nodes[3].state, NODE_STATE_DEAD);
    EXPECT_EQ(deading_num.load(), 0);
    node_dead_pauses = {200, 500, 0};
    g_enable_node_degrade = true;
}

// The same death on a node that reaches no majority (the others silent): it goes through
// the steps but takes no master's role and announces none.
TEST_F(Members, ANodeWithoutAMajorityTakesNoMastersRole) {
    node_dead_pauses = {0, 0, 0};
    g_enable_node_degrade = true;
    master_grp_num = 2;
    masters[1] = {2, 3};
    clu_nodes[2].bits = NODE_STORE_SERVER | NODE_STORAGE;
    clu_nodes[3].bits = NODE_STORE_SERVER | NODE_DOWN;
    clu_nodes[3].state = NODE_STATE_DEAD;
    clu_nodes[2].state = NODE_STATE_DYING;
    deading_num = 1;
    ASSERT_FALSE(holds_majority());
    on_node_dead(2);
    EXPECT_EQ(clu_nodes[2].state, NODE_STATE_DEAD);
    EXPECT_EQ(deading_num.load(), 0);
    EXPECT_TRUE(clu_nodes[3].bits & NODE_DOWN);  // nobody took over
    node_dead_pauses = {200, 500, 0};
}

// Two nodes may decide the same death (an acting master and the dead one's standby): a
// notice of it that arrives while this node processes it must not start a second run,
// which would share the barriers with the first and count the death's end twice.
TEST_F(Members, ADeathIsProcessedOnceWhenItIsDecidedTwice) {
    node_dead_pauses = {600, 0, 0};  // the first run is still in its first pause
    clu_nodes[3].state = NODE_STATE_DEAD;  // only this node goes through the barriers
    clu_nodes[2].state = NODE_STATE_DYING;
    deading_num = 1;
    std::thread first([] { on_node_dead(2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto t0 = std::chrono::steady_clock::now();
    on_node_dead(2);  // as the state notice would run it
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    first.join();
    EXPECT_EQ(clu_nodes[2].state, NODE_STATE_DEAD);
    EXPECT_EQ(deading_num.load(), 0);
    node_dead_pauses = {200, 500, 0};
}

}  // namespace
