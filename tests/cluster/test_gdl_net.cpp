// test_gdl_net.cpp: global locks and deadlock reports between this node (1, a real
// transport, its lock-message thread and transactions on test threads) and a scripted
// node 2 (a second transport): the lock messages both ways with their layouts, the
// checks that drop malformed ones, a dead owner's grants freed, the backup taking over
// as master with its copy of the holders, and a deadlock across the two nodes.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <set>
#include <functional>
#include <thread>

#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/services/gdl_net.h"
#include "cluster/services/sys_calls.h"
#include "cluster/transport/msg_dispatch.h"
#include "core/threads/maint_thds.h"
#include "core/base/thd_trans.h"
#include "core/base/utils.h"
#include "peer_fixture.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/deadlock_test_hooks.h"
#include "txn/lock/glock.h"
#include "txn/lock/glock_test_hooks.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "txn/txn_init.h"

namespace {

constexpr uint64_t A = lock_res_id(6, 8001);
constexpr uint64_t GA = A | LOCK_GLOBAL_BIT;
constexpr uint64_t B_ = lock_res_id(6, 8002);
constexpr uint64_t GB = B_ | LOCK_GLOBAL_BIT;

// A test thread in a transaction of its own; fn's error number lands in err.
struct TransThread {
    std::thread t;
    std::atomic<int> tid{0}, err{0}, result{-1};
    std::atomic<bool> done{false};
    void run(std::function<int()> fn) {
        t = std::thread([this, fn] {
            Thd* thd = thd_create(3, 32 * 1024, false);
            tid = thd->tid;
            TransCtl* c = alloc_trans_ctl();
            c->iso_level = 1;
            thd->own_trans = c;
            bind_trans(c);
            init_trans(c, true);
            try {
                result = fn();
            } catch (OMEx& e) {
                err = e.number;
                clear_error_slot();
            }
            clean_trans(c);
            bind_trans(nullptr);
            release_trans_ctl(c);
            thd->own_trans = nullptr;
            thd_destroy(thd);
            done = true;
        });
    }
    void join() {
        if (t.joinable()) t.join();
    }
};

struct GdlNet : UdpTest {
    TwoTransports wire;
    TaskPoolScope pool;
    std::thread msg_thd;
    const ThdTransOps* saved_ops = thd_trans_ops;

    void SetUp() override {
        UdpTest::SetUp();
        masters[0] = {1, 0};
        mirror_nid = 0;
        init_spins();
        init_lock_mgr(256);
        init_trans_mgr(8192);
        init_glock_mgr(256);
        init_global_dead_lock_checker(256);
        thd_trans_ops = &trans_thd_ops;
        pool.start(2);
        install_msg_seams();
        install_call_handlers();
        install_glock_net();
        wire.start();
        msg_thd = std::thread([] {
            Thd* thd = thd_create(19, 64 * 1024, true);
            glock_msg_handle_daem();
            thd_destroy(thd);
        });
    }
    void TearDown() override {
        stop_glock_server_thd();
        msg_thd.join();
        wire.stop();
        pool.stop();
        for (int t = MSG_GLOCK_FIRST; t <= MSG_GLOCK_LAST; t++) msg_set_handler(t, nullptr);
        for (int t = 38; t <= 47; t++) msg_set_handler(t, nullptr);
        rfc_set_handler(RFC_SYNC_OWN_GLOCK, nullptr);
        rfc_set_handler(RFC_INHERIT_GLOCK, nullptr);
        rpc_set_service(RPC_SVC_LOAD_GLOCKS, nullptr);
        glock_net_ops = &glock_net_ops_default;
        thd_trans_ops = saved_ops;
        UdpTest::TearDown();
    }
    // A lock message as node 2 sends it.
    void send2(int type, uint64_t gid, int mode, uint32_t len = GLOCK_MSG_SIZE) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        memset(p, 0, 64);
        p[MSG_OFF_TYPE] = uint8_t(type);
        put_u64le(p + 24, gid);
        put_u32le(p + 32, uint32_t(mode));
        msg_set_len(m, len);
        udp_comm_post(wire.b.c, 1, m);
    }
    void send2_raw(const std::vector<uint8_t>& bytes) {
        MsgBuff* m = alloc_udp_lbuff(0);
        memcpy(msg_bytes(m), bytes.data(), bytes.size());
        msg_set_len(m, uint32_t(bytes.size()));
        udp_comm_post(wire.b.c, 1, m);
    }
    // A one-node call of node 2 with {u16 node, u64 gid, i32 mode} (calls 150 and 155), and
    // the next message node 2 receives after it.
    std::vector<uint8_t> call_from_2(int code, uint16_t node, uint64_t gid, int mode, uint64_t cookie) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        memset(p, 0, 64);
        p[MSG_OFF_TYPE] = 42;
        put_u16le(p + MSG_OFF_CODE, uint16_t(code));
        put_u64le(p + MSG_OFF_COOKIE, cookie);
        put_u16le(p + 48, node);
        put_u64le(p + 50, gid);
        put_u32le(p + 58, uint32_t(mode));
        msg_set_len(m, 62);
        udp_comm_post(wire.b.c, 1, m);
        return inbox2().next(-1, 3000);
    }
    // The next lock message node 2 receives: type, gid, mode (type -1 when none came).
    struct Got {
        int type = -1;
        uint64_t gid = 0;
        int mode = 0;
        uint32_t len = 0;
        int src = 0;
    };
    static Got next2(int ms = 3000) { return got_of(inbox2().next(-1, ms)); }
    static Got got_of(const std::vector<uint8_t>& d) {
        Got g;
        if (d.empty()) return g;
        g.type = d[MSG_OFF_TYPE];
        g.len = get_u32le(&d[MSG_OFF_LEN]);
        g.src = get_u16le(&d[MSG_OFF_SRC]);
        if (d.size() >= 40) {
            g.gid = get_u64le(&d[24]);
            g.mode = int(get_u32le(&d[32]));
        }
        return g;
    }
    static void expect(const Got& g, int type, uint64_t gid, int mode) {
        EXPECT_EQ(g.type, type);
        EXPECT_EQ(g.gid, gid);
        EXPECT_EQ(g.mode, mode);
        EXPECT_EQ(g.len, uint32_t(GLOCK_MSG_SIZE));
        EXPECT_EQ(g.src, 1);
    }
};

// A pipe message as node 2 sends it: open (38) or data (39) for pipe (key, id).
void pipe_msg_from_2(UdpComm* c, int type, int key, uint64_t id, const std::vector<uint8_t>& data) {
    MsgBuff* m = alloc_udp_lbuff(0);
    uint8_t* p = msg_bytes(m);
    memset(p, 0, 44);
    p[MSG_OFF_TYPE] = uint8_t(type);
    put_u32le(p + 24, uint32_t(key));
    put_u64le(p + 32, id);
    put_u32le(p + 40, type == MSG_TYPE_RPC_OPEN ? 0x80000000u : 0);
    memcpy(p + 44, data.data(), data.size());
    msg_set_len(m, uint32_t(44 + data.size()));
    udp_comm_post(c, 1, m);
}

std::vector<uint8_t> load_rec(uint16_t node, uint64_t gid, int mode) {
    std::vector<uint8_t> r(14);
    put_u16le(&r[0], node);
    put_u64le(&r[2], gid);
    put_u32le(&r[10], uint32_t(mode));
    return r;
}

bool holds(uint64_t gid, uint16_t node, int mode) {
    for (auto& e : test_glock_entries())
        if (e.gid == gid)
            for (auto& o : e.owners)
                if (o.first == node) return (o.second & (1u << mode)) != 0;
    return false;
}

TEST_F(GdlNet, ANodeAsksTheMasterOnNode2AndKeepsSharedGrantsCached) {
    masters[0] = {2, 0};
    TransThread t1;
    t1.run([&] {
        int r = glock(A, LOCK_S, -1);
        gunlock(A, LOCK_S);
        // cached: no message for the second S
        int r2 = glock(A, LOCK_S, -1);
        gunlock(A, LOCK_S);
        return r * 10 + r2;
    });
    expect(next2(), MSG_GLOCK_REQ, GA, LOCK_S);
    // malformed grants change nothing: a mode outside the table, a short message, an id
    // without the global bit
    send2(MSG_GLOCK_GRANT, GA, 0);
    send2(MSG_GLOCK_GRANT, GA, 6);
    send2(MSG_GLOCK_GRANT, GA, LOCK_S, 32);
    send2(MSG_GLOCK_GRANT, A, LOCK_S);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(t1.result, -1);
    send2(MSG_GLOCK_GRANT, GA, LOCK_S);
    t1.join();
    EXPECT_EQ(t1.result, LOCK_WAITED * 10 + LOCK_GRANTED);
    EXPECT_EQ(next2(200).type, -1);
    // another node waits for X: the unheld S goes back
    send2(MSG_GLOCK_REVOKE, GA, LOCK_X);
    expect(next2(), MSG_GLOCK_RETURN, GA, LOCK_S);
    // a request that times out is withdrawn
    TransThread t2;
    t2.run([] { return glock(A, LOCK_X, 100); });
    expect(next2(), MSG_GLOCK_REQ, GA, LOCK_X);
    expect(next2(), MSG_GLOCK_CANCEL, GA, LOCK_X);
    t2.join();
    EXPECT_EQ(t2.result, LOCK_NOT_GRANTED);
}

TEST_F(GdlNet, TheMasterOnThisNodeServesNode2AndFreesADeadOwnersModes) {
    send2(MSG_GLOCK_REQ, GA, LOCK_X);
    expect(next2(), MSG_GLOCK_GRANT, GA, LOCK_X);
    TransThread t1;
    t1.run([] { return glock(A, LOCK_S, -1); });
    expect(next2(), MSG_GLOCK_REVOKE, GA, LOCK_S);
    send2(MSG_GLOCK_RETURN, GA, LOCK_X);
    t1.join();
    EXPECT_EQ(t1.result, LOCK_WAITED);

    // node 2 holds X on B; a waiter here is served when node 2 dies
    send2(MSG_GLOCK_REQ, GB, LOCK_X);
    expect(next2(), MSG_GLOCK_GRANT, GB, LOCK_X);
    TransThread t2;
    t2.run([] { return glock(B_, LOCK_IX, -1); });
    expect(next2(), MSG_GLOCK_REVOKE, GB, LOCK_IX);
    clu_nodes[2].state = NODE_STATE_DYING;
    release_node_glocks(2);
    lock_on_node_dead(2);
    t2.join();
    EXPECT_EQ(t2.result, LOCK_WAITED);
    EXPECT_FALSE(holds(GB, 2, LOCK_X));
    // messages from a node that is no longer alive are dropped
    send2(MSG_GLOCK_REQ, GA, LOCK_X);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(holds(GA, 2, LOCK_X));
}

TEST_F(GdlNet, TheBackupTakesOverWithItsCopyOfTheHolders) {
    masters[0] = {2, 1};
    mirror_nid = 2;
    // node 2, the master, copies its grants here by call 150: its own X on A and this
    // node's S on B; a copy naming no node is refused
    auto call150 = [&](uint16_t node, uint64_t gid, int mode, uint64_t cookie) {
        return call_from_2(RFC_SYNC_OWN_GLOCK, node, gid, mode, cookie);
    };
    EXPECT_EQ(call150(2, GA, LOCK_X, 11)[MSG_OFF_TYPE], 43);
    EXPECT_EQ(call150(1, GB, LOCK_S, 12)[MSG_OFF_TYPE], 43);
    EXPECT_EQ(call150(0, GB, LOCK_S, 13)[MSG_OFF_TYPE], 44);
    EXPECT_EQ(call150(1, GB, 9, 14)[MSG_OFF_TYPE], 44);
    EXPECT_TRUE(holds(GA, 2, LOCK_X));
    EXPECT_TRUE(holds(GB, 1, LOCK_S));
    // this node's own S on B, granted by node 2
    TransThread t1;
    t1.run([] {
        int r = glock(B_, LOCK_S, -1);
        gunlock(B_, LOCK_S);
        return r;
    });
    expect(next2(), MSG_GLOCK_REQ, GB, LOCK_S);
    send2(MSG_GLOCK_GRANT, GB, LOCK_S);
    t1.join();
    EXPECT_EQ(t1.result, LOCK_WAITED);
    // a request node 2 never answered
    constexpr uint64_t C = lock_res_id(6, 8003);
    TransThread t3;
    t3.run([] { return glock(C, LOCK_X, -1); });
    expect(next2(), MSG_GLOCK_REQ, C | LOCK_GLOBAL_BIT, LOCK_X);
    // node 2 dies: this node is the master now, node 2's X is gone, this node's S stays,
    // and the request that died with the old master is made again here
    clu_nodes[2].bits |= NODE_DOWN;
    clu_nodes[2].state = NODE_STATE_DYING;
    ASSERT_EQ(glock_master_node(), 1);
    release_node_glocks(2);
    lock_on_node_dead(2);
    EXPECT_FALSE(holds(GA, 2, LOCK_X));
    EXPECT_TRUE(holds(GB, 1, LOCK_S));
    t3.join();
    EXPECT_EQ(t3.result, LOCK_WAITED);
    TransThread t2;
    t2.run([] {
        int r = glock(A, LOCK_X, 1000);
        gunlock(A, LOCK_X);
        return r;
    });
    t2.join();
    EXPECT_EQ(t2.result, LOCK_GRANTED);
}

// Node 2 holds a prepared part of a transaction of node 3, which is in its death steps:
// it asks this node, the master, for node 3's IX on the part's table (call 155). Granted
// past the queue when node 3 holds a covering mode, with a grant message and the first
// waiter's revoke; refused without a change for anything else.
TEST_F(GdlNet, TheMasterPassesADyingNodesGrantToAPartsNodeOnlyAsAsked) {
    clu_nodes[3].node_id = 3;
    clu_nodes[3].state = NODE_STATE_DYING;
    on_sync_own_glock(3, GA, LOCK_IX);  // node 3's grants, as the table holds them
    on_sync_own_glock(3, GB, LOCK_IS);
    TransThread ddl;  // DDL here waits for node 3's IX
    ddl.run([] {
        int r = glock(A, LOCK_X, -1);
        gunlock(A, LOCK_X);
        return r;
    });
    auto queued = [] {
        for (auto& e : test_glock_entries())
            if (e.gid == GA && !e.waiters.empty()) return true;
        return false;
    };
    for (int i = 0; i < 3000 && !queued(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(queued());
    auto call155 = [&](uint16_t dead, uint64_t gid, int mode, uint64_t cookie) {
        return call_from_2(RFC_INHERIT_GLOCK, dead, gid, mode, cookie);
    };
    struct Case {
        const char* what;
        uint16_t dead;
        uint64_t gid;
        int mode;
        int type;     // 43 answered, 44 refused
        int granted;  // the answer's byte
    };
    const Case cases[] = {
        {"a live node's grant", 1, GA, LOCK_IX, 44, 0},
        {"the caller's own", 2, GA, LOCK_IX, 44, 0},
        {"no mode", 3, GA, 9, 44, 0},
        {"a local id", 3, A, LOCK_IX, 44, 0},
        {"a mode that does not cover IX", 3, GB, LOCK_IX, 43, 0},
    };
    uint64_t cookie = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = call155(c.dead, c.gid, c.mode, cookie++);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[MSG_OFF_TYPE], c.type);
        if (c.type == 43) EXPECT_EQ(r[48], c.granted);
    }
    EXPECT_FALSE(holds(GB, 2, LOCK_IX));
    // node 3's IX: the grant and the waiting DDL's revoke come before the answer
    expect(got_of(call155(3, GA, LOCK_IX, cookie++)), MSG_GLOCK_GRANT, GA, LOCK_IX);
    expect(next2(), MSG_GLOCK_REVOKE, GA, LOCK_X);
    auto answer = inbox2().next(-1, 3000);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[MSG_OFF_TYPE], 43);
    EXPECT_EQ(answer[48], 1);
    EXPECT_TRUE(holds(GA, 2, LOCK_IX));
    // node 3's grant goes at its death; the DDL still waits for node 2's
    release_node_glocks(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ddl.done);
    send2(MSG_GLOCK_RETURN, GA, LOCK_IX);
    ddl.join();
    EXPECT_EQ(ddl.result, LOCK_WAITED);
}

TEST_F(GdlNet, TheHoldersTravelToARejoiningMasterOverAPipe) {
    install_rpc_pipes();
    // served: node 2 rejoins as master and pulls this backup's copy
    masters[0] = {2, 1};
    on_sync_own_glock(2, GA, LOCK_X);
    on_sync_own_glock(1, GB, LOCK_S);
    on_sync_own_glock(1, GB, LOCK_IS);
    pipe_msg_from_2(wire.b.c, MSG_TYPE_RPC_OPEN, 2, 1001, {RPC_SVC_LOAD_GLOCKS, 0});
    std::vector<uint8_t> stream;
    while (stream.size() < 2 || (stream.size() - 2) % 14 != 0 || get_u16le(&stream[stream.size() - 2]) != 0) {
        auto d = inbox2().next(MSG_TYPE_RPC_DATA, 3000);
        ASSERT_FALSE(d.empty());
        stream.insert(stream.end(), d.begin() + 44, d.end());
    }
    std::multiset<std::vector<uint8_t>> recs;
    for (size_t at = 0; at + 14 <= stream.size(); at += 14) recs.insert({stream.begin() + at, stream.begin() + at + 14});
    EXPECT_EQ(recs, (std::multiset<std::vector<uint8_t>>{load_rec(2, GA, LOCK_X), load_rec(1, GB, LOCK_S),
                                                         load_rec(1, GB, LOCK_IS)}));
    std::vector<uint8_t> ack(2);
    put_u16le(ack.data(), GLOCK_LOAD_ACK);
    pipe_msg_from_2(wire.b.c, MSG_TYPE_RPC_DATA, 2, 1001, ack);
    auto closing = inbox2().next(MSG_TYPE_RPC_DATA, 3000);
    ASSERT_EQ(closing.size(), 48u);
    EXPECT_EQ(get_u32le(&closing[44]), 0u);

    // pulled: this node rejoins as master and takes node 2's copy; a record naming no
    // mode refuses the stream
    init_glock_mgr(256);
    for (bool bad : {false, true}) {
        std::atomic<int> err{-1};
        std::thread t([&] { err = on_thread([] { sync_all_glocks(2); }); });
        auto open = inbox2().next(MSG_TYPE_RPC_OPEN, 3000);
        ASSERT_FALSE(open.empty());
        EXPECT_EQ(get_u16le(&open[44]), RPC_SVC_LOAD_GLOCKS);
        uint64_t opener = get_u64le(&open[32]) - 1;
        std::vector<uint8_t> copy;
        for (auto& r : {load_rec(2, GB, LOCK_IX), load_rec(1, GA, bad ? 9 : LOCK_S)})
            copy.insert(copy.end(), r.begin(), r.end());
        copy.push_back(0);
        copy.push_back(0);
        pipe_msg_from_2(wire.b.c, MSG_TYPE_RPC_DATA, 1, opener, copy);
        if (!bad) {
            auto got_ack = inbox2().next(MSG_TYPE_RPC_DATA, 3000);
            ASSERT_EQ(got_ack.size(), 46u);
            EXPECT_EQ(get_u16le(&got_ack[44]), GLOCK_LOAD_ACK);
            pipe_msg_from_2(wire.b.c, MSG_TYPE_RPC_DATA, 1, opener, {0, 0, 0, 0});
        }
        t.join();
        EXPECT_EQ(err, bad ? ERR_BAD_STREAM_FORMAT : 0);
        EXPECT_TRUE(holds(GB, 2, LOCK_IX));
        EXPECT_TRUE(holds(GA, 1, LOCK_S));
        inbox2().clear();
    }
}

TEST_F(GdlNet, AReportOfManyLocksArrivesInChainedBuffersAndIsJoined) {
    // node 2's waiter 5 owns 300 global locks: the head, the count and 200 ids, then the
    // head repeated with the other 100
    constexpr int N = 300, FIRST = 200;
    auto frag = [](int ids_from, int ids_to, bool first) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        memset(p, 0, 44);
        p[MSG_OFF_TYPE] = MSG_GDL_OWN_RES;
        put_u16le(p + 24, 2);
        put_u32le(p + 28, 5);
        put_u32le(p + 32, 2);
        uint32_t at = 40;
        if (first) put_u32le(p + 40, N), at = 44;
        for (int i = ids_from; i < ids_to; i++, at += 8) put_u64le(p + at, lock_res_id(6, 9000 + i) | LOCK_GLOBAL_BIT);
        msg_set_len(m, at);
        return m;
    };
    MsgBuff* head = frag(0, FIRST, true);
    head->next_frag = frag(FIRST, N, false);
    udp_comm_post(wire.b.c, 1, head);
    ASSERT_TRUE(eventually([] { return test_gdl_resource_count() == N; }));
    for (int i = 0; i < N; i += 37) EXPECT_EQ(test_gdl_owner_count(0, lock_res_id(6, 9000 + i) | LOCK_GLOBAL_BIT), 1);

    // sent from here to a deadlock master on node 2, a report past one datagram is chained
    masters[0] = {2, 0};
    constexpr int MANY = 3000;
    EXPECT_EQ(on_thread([] {
                  XVector<uint64_t> ids;
                  for (int i = 0; i < MANY; i++) ids.append(lock_res_id(6, i) | LOCK_GLOBAL_BIT);
                  report_own_resrc(1, 9, 1, ids);
                  ids.clear();
              }),
              0);
    auto d = inbox2().next(MSG_GDL_OWN_RES, 3000);
    ASSERT_GE(d.size(), 44u);
    EXPECT_EQ(get_u32le(&d[40]), uint32_t(MANY));
    EXPECT_LT(d.size(), size_t(44 + 8 * MANY));  // the first buffer of the chain
    EXPECT_EQ((d.size() - 44) % 8, 0u);
}

TEST_F(GdlNet, ADeadlockAcrossTwoNodesEndsTheWaiterWithTheOlderReport) {
    // Each case: who reports first; that waiter is the victim.
    for (bool node2_first : {true, false}) {
        SCOPED_TRACE(node2_first ? "node 2 reported first" : "this node reported first");
        init_lock_mgr(256);
        init_global_dead_lock_checker(256);
        sys_time = 1000;
        send2(MSG_GLOCK_REQ, GB, LOCK_X);
        expect(next2(), MSG_GLOCK_GRANT, GB, LOCK_X);
        TransThread t1;
        std::atomic<bool> has_a{false};
        t1.run([&] {
            glock(A, LOCK_X, -1);
            has_a = true;
            return glock(B_, LOCK_X, -1);
        });
        expect(next2(), MSG_GLOCK_REVOKE, GB, LOCK_X);
        ASSERT_TRUE(has_a);
        // node 2's thread 77 owns B and waits for A
        auto report2 = [&] {
            std::vector<uint8_t> own(52, 0);
            own[MSG_OFF_TYPE] = MSG_GDL_OWN_RES;
            put_u32le(&own[MSG_OFF_LEN], 52);
            put_u16le(&own[24], 2);
            put_u32le(&own[28], 77);
            put_u32le(&own[32], 2);
            put_u32le(&own[40], 1);
            put_u64le(&own[44], GB);
            send2_raw(own);
            std::vector<uint8_t> wait(40, 0);
            wait[MSG_OFF_TYPE] = MSG_GDL_WAIT_RES;
            put_u32le(&wait[MSG_OFF_LEN], 40);
            put_u16le(&wait[24], 2);
            put_u32le(&wait[28], 77);
            put_u64le(&wait[32], GA);
            send2_raw(wait);
            ASSERT_TRUE(eventually([] {
                for (auto& w : test_gdl_waiters())
                    if (w.node == 2 && w.thd_no == 77 && w.res_id == GA) return true;
                return false;
            }));
        };
        auto report1 = [&] {
            sys_time = sys_time + 10;
            dead_lock_check_round(1000);  // reports this node's waiter (no victim yet: same second)
        };
        if (node2_first) {
            report2();
            report1();
        } else {
            report1();
            ASSERT_TRUE(eventually([] { return test_gdl_waiters().size() == 1; }));
            sys_time = sys_time + 1;
            report2();
        }
        sys_time = sys_time + 1;
        global_dead_lock_check();  // (the round above may have chosen already)
        if (node2_first) {
            auto d = inbox2().next(MSG_GDL_VICTIM, 3000);
            ASSERT_EQ(d.size(), size_t(GDL_VICTIM_SIZE));
            EXPECT_EQ(get_u32le(&d[24]), 77u);
            // node 2's victim gives B back: this node's waiter gets it
            send2(MSG_GLOCK_RETURN, GB, LOCK_X);
            t1.join();
            EXPECT_EQ(t1.result, LOCK_WAITED);
        } else {
            t1.join();
            EXPECT_EQ(t1.err, ERR_DEADLOCK);
            EXPECT_EQ(inbox2().next(MSG_GDL_VICTIM, 200).size(), 0u);
            send2(MSG_GLOCK_RETURN, GB, LOCK_X);
        }
        inbox2().clear();
    }
}

}  // namespace
