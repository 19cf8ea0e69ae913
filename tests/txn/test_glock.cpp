// test_glock.cpp: cluster-wide locks on one node. The node side runs against a master
// on node 2 whose messages are recorded and answered by hand (a fake transport); the
// master's table runs on this node with requests from nodes 2 to 4; the lock-message
// thread checks what it is given.
#include <algorithm>
#include <atomic>
#include <random>
#include <mutex>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/thd.h"
#include "harness/srow_cells.h"
#include "trans_fixture.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock.h"
#include "txn/lock/glock_test_hooks.h"
#include "txn/redo/redo_record.h"
#include "txn/trans/trans_hdr.h"
#include "txn/trans/trans_int.h"
#include "txn/trans/trans_proxy.h"
#include "txn/trans/trans_proxy_test_hooks.h"
#include "txn/txn_init.h"

namespace {

constexpr uint64_t ID = lock_res_id(6, 7001);
constexpr uint64_t GID = ID | LOCK_GLOBAL_BIT;
constexpr uint64_t ID2 = lock_res_id(6, 7002);
constexpr uint64_t GID2 = ID2 | LOCK_GLOBAL_BIT;

struct Sent {
    uint16_t node;
    int type;
    uint64_t gid;
    int mode;
    bool operator==(const Sent& o) const { return node == o.node && type == o.type && gid == o.gid && mode == o.mode; }
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "{node " << s.node << " type " << s.type << " gid " << s.gid << " mode " << s.mode << "}";
}

std::mutex sent_mu;
std::vector<Sent> sent;
std::vector<Sent> synced;  // copies recorded at the backup

void record_post(uint16_t node, const uint8_t* m, uint32_t len) {
    if (node == my_node_id) {
        deliver_glock_msg(m, len);  // as the transport does: into the lock-message thread
        return;
    }
    std::lock_guard<std::mutex> g(sent_mu);
    if (len == GLOCK_COPY_MSG_SIZE)
        sent.push_back({node, m[2], get_u64le(m + 32), int(get_u32le(m + 40))});
    else if (len == GLOCK_MSG_SIZE)
        sent.push_back({node, m[2], get_u64le(m + 24), int(get_u32le(m + 32))});
    else
        sent.push_back({node, m[2], 0, 0});
}
void record_sync(uint16_t node, uint64_t gid, int mode) {
    std::lock_guard<std::mutex> g(sent_mu);
    synced.push_back({node, 150, gid, mode});
}
void no_load(int) {}
// The master elsewhere passes a dead node's grant on when inherit_answer says so.
struct Inherit {
    uint16_t master, dead;
    uint64_t gid;
    int mode;
    bool operator==(const Inherit& o) const {
        return master == o.master && dead == o.dead && gid == o.gid && mode == o.mode;
    }
};
std::vector<Inherit> inherits;  // guarded by: sent_mu
std::atomic<bool> inherit_answer{true};
bool record_inherit(uint16_t master, uint16_t dead, uint64_t gid, int mode) {
    std::lock_guard<std::mutex> g(sent_mu);
    inherits.push_back({master, dead, gid, mode});
    return inherit_answer;
}
const GlockNetOps recording_ops = {record_post, record_sync, no_load, record_inherit};

std::vector<Sent> take_sent() {
    std::lock_guard<std::mutex> g(sent_mu);
    auto out = sent;
    sent.clear();
    return out;
}

struct NodeModes {
    bool exists;
    uint16_t held, asked, revoked;
};
NodeModes node_modes(uint64_t gid) {
    int b = lock_bucket(gid);
    MutexGuard g(lock_part_mutex(lock_partition(b)));
    LockItem* it = find_lock_item(b, gid);
    if (!it) return {false, 0, 0, 0};
    return {true, it->node_modes, it->req_modes, it->revoke_modes};
}
constexpr uint16_t B(int m) { return uint16_t(1u << m); }

// Keeps the facts the tests change and puts them back.
struct ClusterSave {
    MasterPair m0 = masters[0];
    int mirror = mirror_nid;
    CluNode nodes[5];
    ClusterSave() {
        for (int n = 0; n < 5; n++) nodes[n] = clu_nodes[n];
    }
    ~ClusterSave() {
        masters[0] = m0;
        mirror_nid = mirror;
        for (int n = 0; n < 5; n++) clu_nodes[n] = nodes[n];
    }
};

struct GlockTest : TransTest {
    ClusterSave saved;
    void start() override {
        TransTest::start();
        init_trans(own, true);
        init_glock_mgr(64);
        for (int n = 2; n <= 4; n++) {
            clu_nodes[n].node_id = n;
            clu_nodes[n].state = NODE_STATE_ALIVE;
        }
        mirror_nid = 0;
        glock_net_ops = &recording_ops;
        take_sent();
        std::lock_guard<std::mutex> g(sent_mu);
        synced.clear();
        inherits.clear();
        inherit_answer = true;
    }
    void TearDown() override {
        glock_net_ops = &glock_net_ops_default;
        TransTest::TearDown();
    }
    static void master_on(int node) { masters[0] = {node, 0}; }
    // Waits until the posts include want (in order, others between allowed).
    static bool posted(const std::vector<Sent>& want, std::vector<Sent>* got = nullptr) {
        std::vector<Sent> all;
        bool ok = eventually([&] {
            auto more = take_sent();
            all.insert(all.end(), more.begin(), more.end());
            size_t i = 0;
            for (auto& s : all)
                if (i < want.size() && s == want[i]) i++;
            return i == want.size();
        });
        if (got) *got = all;
        return ok;
    }
};

// --- the node side, the master on node 2

TEST_F(GlockTest, SharedAndIntentModesStayCachedWhileXGoesBackAtTheLastRelease) {
    master_on(2);
    std::atomic<int> r{-1};
    auto t = trans_thread([&](TransCtl*) {
        r = glock(ID, LOCK_S, -1);
        gunlock(ID, LOCK_S);
    });
    ASSERT_TRUE(posted({{2, MSG_GLOCK_REQ, GID, LOCK_S}}));
    EXPECT_EQ(node_modes(GID).asked, B(LOCK_S));
    on_grant_glock(GID, LOCK_S);
    t.join();
    EXPECT_EQ(r, LOCK_WAITED);
    // the last release keeps S at node level: later S requests need no message
    EXPECT_EQ(node_modes(GID).held, B(LOCK_S));
    EXPECT_EQ(glock(ID, LOCK_S, 0), LOCK_GRANTED);
    gunlock(ID, LOCK_S);
    EXPECT_TRUE(take_sent().empty());

    // X is given back as soon as no transaction here holds it
    auto x = trans_thread([&](TransCtl*) {
        r = glock(ID2, LOCK_X, -1);
        gunlock(ID2, LOCK_X);
    });
    ASSERT_TRUE(posted({{2, MSG_GLOCK_REQ, GID2, LOCK_X}}));
    on_grant_glock(GID2, LOCK_X);
    x.join();
    EXPECT_EQ(r, LOCK_WAITED);
    EXPECT_EQ(take_sent(), (std::vector<Sent>{{2, MSG_GLOCK_RETURN, GID2, LOCK_X}}));
    EXPECT_FALSE(node_modes(GID2).exists);
}

TEST_F(GlockTest, ARevokeHoldsNewRequestsUntilTheLocalHolderLeaves) {
    master_on(2);
    on_grant_glock(GID, LOCK_S);  // no entry: returned at once
    EXPECT_EQ(take_sent(), (std::vector<Sent>{{2, MSG_GLOCK_RETURN, GID, LOCK_S}}));
    std::atomic<int> r{-1};
    std::atomic<bool> release{false};
    auto holder = trans_thread([&](TransCtl*) {
        r = glock(ID, LOCK_S, -1);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gunlock(ID, LOCK_S);
    });
    ASSERT_TRUE(posted({{2, MSG_GLOCK_REQ, GID, LOCK_S}}));
    on_grant_glock(GID, LOCK_S);
    ASSERT_TRUE(eventually([&] { return r == LOCK_WAITED; }));
    // another node waits for X: nothing new is granted here, even what is compatible
    on_revoke_glock(GID, LOCK_X);
    EXPECT_EQ(node_modes(GID).revoked, B(LOCK_X));
    std::atomic<int> r2{-1};
    auto late = trans_thread([&](TransCtl*) { r2 = glock(ID, LOCK_IS, -1); });
    ASSERT_TRUE(eventually([] { return queued_on(GID) == 1; }));
    EXPECT_TRUE(take_sent().empty());
    // the holder leaves: S goes back, the revoke is done, and IS is asked for
    release = true;
    holder.join();
    ASSERT_TRUE(posted({{2, MSG_GLOCK_RETURN, GID, LOCK_S}, {2, MSG_GLOCK_REQ, GID, LOCK_IS}}));
    EXPECT_EQ(node_modes(GID).revoked, 0);
    on_grant_glock(GID, LOCK_IS);
    late.join();
    EXPECT_EQ(r2, LOCK_WAITED);
    // a withdrawn revoke lets requests through again
    EXPECT_EQ(glock(ID, LOCK_IS, 0), LOCK_GRANTED);
    on_revoke_glock(GID, LOCK_X);
    EXPECT_EQ(node_modes(GID).revoked, B(LOCK_X));
    on_cancel_revoke_glock(GID, LOCK_X);
    EXPECT_EQ(node_modes(GID).revoked, 0);
    gunlock(ID, LOCK_IS);
    EXPECT_TRUE(take_sent().empty());
}

TEST_F(GlockTest, TimeOutAndAbortWithdrawTheRequestOfTheFirstWaiter) {
    master_on(2);
    // a time-out below 10 ms still waits 10 ms
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(glock(ID, LOCK_S, 0), LOCK_NOT_GRANTED);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(10));
    EXPECT_EQ(take_sent(), (std::vector<Sent>{{2, MSG_GLOCK_REQ, GID, LOCK_S}, {2, MSG_GLOCK_CANCEL, GID, LOCK_S}}));
    EXPECT_FALSE(node_modes(GID).exists);

    // an aborted waiter withdraws its request too, and raises
    std::atomic<int> tid{0}, err{0};
    auto t = trans_thread([&](TransCtl*) {
        tid = _curr_thd->tid;
        try {
            glock(ID2, LOCK_X, -1);
        } catch (OMEx& e) {
            err = e.number;
            clear_error_slot();
        }
    });
    ASSERT_TRUE(posted({{2, MSG_GLOCK_REQ, GID2, LOCK_X}}));
    ASSERT_TRUE(eventually([&] { return queued_on(GID2) == 1; }));
    abort_lock_waiter(tid, KILL_BY_ADMIN);
    t.join();
    EXPECT_EQ(err, ERR_ABORT);
    EXPECT_EQ(take_sent(), (std::vector<Sent>{{2, MSG_GLOCK_CANCEL, GID2, LOCK_X}}));
    EXPECT_FALSE(node_modes(GID2).exists);
}

// Cut off from the master (node 2 held alive but silent), a node serves what it holds and
// refuses what only the master could grant: a new request at once, a wait already queued
// for the master at the cut's next second (ERR_NODE_FAILED, its request withdrawn; a conversion's
// at level 4, since its earlier grant went with the wait). A wait that a local release
// serves stays. (Before, each waited for the grant until the cut healed.)
TEST_F(GlockTest, ACutOffNodeRefusesAtOnceWhatOnlyTheSilentMasterCouldGrant) {
    master_on(2);
    constexpr uint64_t ID3 = lock_res_id(6, 7003), GID3 = ID3 | LOCK_GLOBAL_BIT;
    constexpr uint64_t ID4 = lock_res_id(6, 7004), GID4 = ID4 | LOCK_GLOBAL_BIT;
    constexpr uint64_t ID5 = lock_res_id(6, 7005), GID5 = ID5 | LOCK_GLOBAL_BIT;
    struct Silent {
        ~Silent() { clu_node_silent_now[2] = false; }
    } unmark;
    // S of ID is cached at node level; X of ID3 is held here by a transaction that stays
    std::atomic<int> r{-1};
    auto cache = trans_thread([&](TransCtl*) {
        r = glock(ID, LOCK_S, -1);
        gunlock(ID, LOCK_S);
    });
    ASSERT_TRUE(posted({{2, MSG_GLOCK_REQ, GID, LOCK_S}}));
    on_grant_glock(GID, LOCK_S);
    cache.join();
    std::atomic<bool> release{false};
    auto holder = trans_thread([&](TransCtl*) {
        r = glock(ID3, LOCK_X, -1);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gunlock(ID3, LOCK_X);
    });
    ASSERT_TRUE(posted({{2, MSG_GLOCK_REQ, GID3, LOCK_X}}));
    on_grant_glock(GID3, LOCK_X);
    ASSERT_TRUE(eventually([&] { return r == LOCK_WAITED; }));

    // waits before the cut: one for the master (a new mode), one for the local holder, and
    // a conversion of a cached S to X, which needs the master too
    struct Waiter {
        Waiter(uint64_t i, int m, bool c) : id(i), mode(m), convert(c) {}
        uint64_t id;
        int mode;
        bool convert;
        std::atomic<int> level{0}, number{0}, got{-1};
        std::thread t;
    };
    Waiter waiters[] = {{ID2, LOCK_X, false}, {ID3, LOCK_X, false}, {ID5, LOCK_X, true}};
    for (Waiter& w : waiters) {
        w.t = trans_thread([&w](TransCtl*) {
            try {
                if (w.convert) glock(w.id, LOCK_S, -1);
                w.got = glock(w.id, w.mode, -1);
                gunlock(w.id, w.mode);
            } catch (OMEx& e) {
                w.level = e.level;
                w.number = e.number;
                clear_error_slot();
            }
        });
        if (w.convert) {
            ASSERT_TRUE(posted({{2, MSG_GLOCK_REQ, GID5, LOCK_S}}));
            on_grant_glock(GID5, LOCK_S);
        }
        ASSERT_TRUE(eventually([&] { return queued_on(w.id | LOCK_GLOBAL_BIT) == 1; }));
    }
    EXPECT_EQ(node_modes(GID2).asked, B(LOCK_X));
    EXPECT_EQ(node_modes(GID5).asked, B(LOCK_X));

    clu_node_silent_now[2] = true;
    glock_on_node_silent(3);  // not the lock master: nothing ends
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(queued_on(GID2), 1);
    glock_on_node_silent(2);
    waiters[0].t.join();
    waiters[2].t.join();
    EXPECT_EQ(waiters[0].number, ERR_NODE_FAILED);
    EXPECT_EQ(waiters[0].level, ERR_LVL_ERROR);
    EXPECT_EQ(waiters[2].number, ERR_NODE_FAILED);
    EXPECT_EQ(waiters[2].level, ERR_LVL_ABORT);
    EXPECT_FALSE(node_modes(GID2).exists);
    EXPECT_EQ(queued_on(GID3), 1);  // the local wait stays
    EXPECT_TRUE(posted({{2, MSG_GLOCK_CANCEL, GID2, LOCK_X}}));

    // while the master is silent: a cached mode is granted, a new one refused at once
    // without a message or an entry left behind
    take_sent();
    EXPECT_EQ(glock(ID, LOCK_S, 0), LOCK_GRANTED);
    gunlock(ID, LOCK_S);
    int number = 0;
    try {
        glock(ID4, LOCK_IS, -1);
    } catch (OMEx& e) {
        number = e.number;
        clear_error_slot();
    }
    EXPECT_EQ(number, ERR_NODE_FAILED);
    EXPECT_FALSE(node_modes(GID4).exists);
    EXPECT_TRUE(take_sent().empty());

    // the local holder leaves: the local waiter is served without the master
    release = true;
    holder.join();
    waiters[1].t.join();
    EXPECT_EQ(waiters[1].got, LOCK_WAITED);
    EXPECT_EQ(waiters[1].number, 0);
}

TEST_F(GlockTest, ConversionFromSToXAsksForXAtTheHeadOfTheQueue) {
    master_on(2);
    std::atomic<int> r1{-1}, r2{-1};
    auto t = trans_thread([&](TransCtl*) {
        r1 = glock(ID, LOCK_S, -1);
        r2 = glock(ID, LOCK_X, -1);
        gunlock(ID, LOCK_X);
    });
    ASSERT_TRUE(posted({{2, MSG_GLOCK_REQ, GID, LOCK_S}}));
    on_grant_glock(GID, LOCK_S);
    // the S grant is set aside: node-level S goes back before X is asked for
    ASSERT_TRUE(posted({{2, MSG_GLOCK_RETURN, GID, LOCK_S}, {2, MSG_GLOCK_REQ, GID, LOCK_X}}));
    on_grant_glock(GID, LOCK_X);
    t.join();
    EXPECT_EQ(r1, LOCK_WAITED);
    EXPECT_EQ(r2, LOCK_CONV_WAITED);
    EXPECT_EQ(take_sent(), (std::vector<Sent>{{2, MSG_GLOCK_RETURN, GID, LOCK_X}}));
}

TEST_F(GlockTest, ReleasingWhatIsNotHeldIsTracedOnly) {
    master_on(2);
    gunlock(ID, LOCK_S);
    gunlock(ID, LOCK_NONE);
    EXPECT_NE(trace_text().find("not owned(id=" + std::to_string(long(GID)) + " type=1)"), std::string::npos);
    EXPECT_NE(trace_text().find("type=0)"), std::string::npos);
    EXPECT_TRUE(take_sent().empty());
}

// --- the master's table on this node

std::vector<std::pair<uint16_t, uint16_t>> owners(uint64_t gid) {
    for (auto& e : test_glock_entries())
        if (e.gid == gid) return e.owners;
    return {};
}
std::vector<std::pair<uint16_t, int>> waiters(uint64_t gid) {
    for (auto& e : test_glock_entries())
        if (e.gid == gid) return e.waiters;
    return {};
}
int granted(uint64_t gid, int mode) {
    for (auto& e : test_glock_entries())
        if (e.gid == gid) return e.granted[mode - 1];
    return -1;
}
bool has_entry(uint64_t gid) {
    for (auto& e : test_glock_entries())
        if (e.gid == gid) return true;
    return false;
}

TEST_F(GlockTest, MasterGrantsInQueueOrderAndRevokesOncePerHolder) {
    master_on(1);
    on_msg_glock_req(2, GID, LOCK_S);
    on_msg_glock_req(3, GID, LOCK_S);
    on_msg_glock_req(4, GID, LOCK_X);
    on_msg_glock_req(4, GID, LOCK_X);  // asked again: queued once
    EXPECT_EQ(take_sent(), (std::vector<Sent>{{2, MSG_GLOCK_GRANT, GID, LOCK_S},
                                              {3, MSG_GLOCK_GRANT, GID, LOCK_S},
                                              {2, MSG_GLOCK_REVOKE, GID, LOCK_X},
                                              {3, MSG_GLOCK_REVOKE, GID, LOCK_X}}));
    EXPECT_EQ(waiters(GID), (std::vector<std::pair<uint16_t, int>>{{4, LOCK_X}}));
    // a holder asking again for what it holds gets a second grant and no second count
    on_msg_glock_req(2, GID, LOCK_S);
    EXPECT_EQ(take_sent(), (std::vector<Sent>{{2, MSG_GLOCK_GRANT, GID, LOCK_S}}));
    EXPECT_EQ(granted(GID, LOCK_S), 2);
    // the first return grants nothing, the second grants the X
    on_msg_return_glock(2, GID, LOCK_S);
    EXPECT_TRUE(take_sent().empty());
    on_msg_return_glock(3, GID, LOCK_S);
    EXPECT_EQ(take_sent(), (std::vector<Sent>{{4, MSG_GLOCK_GRANT, GID, LOCK_X}}));
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{4, B(LOCK_X)}}));
    // returns and cancels of what the table does not hold change nothing
    on_msg_return_glock(2, GID, LOCK_S);
    on_msg_cancel_glock(3, GID, LOCK_IS);
    on_msg_return_glock(4, GID2, LOCK_X);
    EXPECT_TRUE(take_sent().empty());
    on_msg_return_glock(4, GID, LOCK_X);
    EXPECT_FALSE(has_entry(GID));
}

// The three master-table views: one SYS_GLOCKS row per entry with its node counts, one
// SYS_GOWNERS row per holding node with all its modes, SYS_GWAITERS in queue order.
TEST_F(GlockTest, TheMasterTableViewsShowEntriesHoldersAndWaiters) {
    master_on(1);
    LinkMem* ctx = create_link_mem(g_mem, false);
    XVector<SRow*> rows;
    // an empty table (any node but the master and its backup) shows nothing
    for (auto maker : {sys_glocks_rows_maker, sys_gowners_rows_maker, sys_gwaiters_rows_maker}) maker(ctx, rows);
    EXPECT_EQ(rows.size(), 0);
    on_msg_glock_req(2, GID, LOCK_S);
    on_msg_glock_req(2, GID, LOCK_IS);
    on_msg_glock_req(3, GID, LOCK_IS);
    on_msg_glock_req(4, GID, LOCK_X);
    on_msg_glock_req(3, GID, LOCK_IX);
    take_sent();
    sys_glocks_rows_maker(ctx, rows);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(srow_int(rows[0], 0), my_node_id);
    EXPECT_EQ(srow_int(rows[0], 1), 6);
    EXPECT_EQ(srow_int(rows[0], 2), int64_t(GID & LOCK_ID_MASK));  // bit 59 stays visible
    EXPECT_EQ(srow_text(rows[0], 3), "[S]1,[X]0,[IS]2,[IX]0,[SIX]0");
    rows.clear();
    sys_gowners_rows_maker(ctx, rows);
    ASSERT_EQ(rows.size(), 2);
    struct Row {
        int64_t node;
        std::string text;
        bool operator==(const Row&) const = default;
    };
    auto cells = [&] {
        std::vector<Row> out;
        for (int i = 0; i < int(rows.size()); i++) {
            SRow* r = rows[i];
            EXPECT_EQ(srow_int(r, 2), int64_t(GID & LOCK_ID_MASK));
            out.push_back({srow_int(r, 3), srow_text(r, 4)});
        }
        rows.clear();
        return out;
    };
    EXPECT_EQ(cells(), (std::vector<Row>{{2, "S,IS"}, {3, "IS"}}));
    sys_gwaiters_rows_maker(ctx, rows);
    EXPECT_EQ(cells(), (std::vector<Row>{{4, "X"}, {3, "IX"}}));
    // the views are for administrators only
    _curr_thd->user_id = 101;
    for (auto maker : {sys_glocks_rows_maker, sys_gowners_rows_maker, sys_gwaiters_rows_maker})
        EXPECT_EQ(catch_ex([&] { maker(ctx, rows); }).number, ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    destroy_mem_ctx(ctx);
}

TEST_F(GlockTest, CancellingTheFirstWaiterWithdrawsItsRevokesAndRevokesForTheNext) {
    master_on(1);
    on_msg_glock_req(2, GID, LOCK_X);
    on_msg_glock_req(3, GID, LOCK_S);
    on_msg_glock_req(4, GID, LOCK_IX);
    on_msg_cancel_glock(4, GID, LOCK_IX);  // not first: only leaves the queue
    on_msg_glock_req(4, GID, LOCK_X);
    EXPECT_EQ(take_sent(), (std::vector<Sent>{{2, MSG_GLOCK_GRANT, GID, LOCK_X}, {2, MSG_GLOCK_REVOKE, GID, LOCK_S}}));
    on_msg_cancel_glock(3, GID, LOCK_S);
    EXPECT_EQ(take_sent(),
              (std::vector<Sent>{{2, MSG_GLOCK_CANCEL_REVOKE, GID, LOCK_S}, {2, MSG_GLOCK_REVOKE, GID, LOCK_X}}));
    EXPECT_EQ(waiters(GID), (std::vector<std::pair<uint16_t, int>>{{4, LOCK_X}}));
}

TEST_F(GlockTest, ADeadNodesGrantsAndRequestsVanishAndItsWaitersAreServed) {
    master_on(1);
    mirror_nid = 3;  // the backup gets the copies of grants and releases
    on_msg_glock_req(2, GID, LOCK_X);
    on_msg_glock_req(3, GID, LOCK_S);
    on_msg_glock_req(4, GID, LOCK_X);
    on_msg_glock_req(2, GID2, LOCK_IX);  // held by the dead node alone
    on_msg_glock_req(2, GID2, LOCK_S);   // (queued behind its own IX)
    take_sent();
    release_node_glocks(2);
    // S granted to 3 (copied to the backup first), X of 4 revokes at 3; GID2 is gone
    std::vector<Sent> on1, on2;
    for (auto& m : take_sent()) (m.gid == GID ? on1 : on2).push_back(m);
    EXPECT_EQ(on1, (std::vector<Sent>{{3, MSG_GLOCK_REL, GID, LOCK_X},
                                      {3, MSG_GLOCK_GRANT, GID, LOCK_S},
                                      {3, MSG_GLOCK_REVOKE, GID, LOCK_X}}));
    EXPECT_EQ(on2, (std::vector<Sent>{{3, MSG_GLOCK_REL, GID2, LOCK_IX}}));
    EXPECT_EQ(synced.back(), (Sent{3, 150, GID, LOCK_S}));
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{3, B(LOCK_S)}}));
    EXPECT_EQ(waiters(GID), (std::vector<std::pair<uint16_t, int>>{{4, LOCK_X}}));
    EXPECT_FALSE(has_entry(GID2));
}

TEST_F(GlockTest, TheBackupsCopyCountsEachHolderOnceAndDropsEmptyEntries) {
    master_on(2);  // this node is the backup
    on_sync_own_glock(3, GID, LOCK_S);
    on_sync_own_glock(3, GID, LOCK_S);
    on_sync_own_glock(4, GID, LOCK_IS);
    on_sync_own_glock(3, GID, LOCK_IX);
    EXPECT_EQ(granted(GID, LOCK_S), 1);
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{3, B(LOCK_S) | B(LOCK_IX)}, {4, B(LOCK_IS)}}));
    auto rel = [](uint16_t node, int mode) {
        uint8_t m[GLOCK_COPY_MSG_SIZE] = {};
        m[2] = MSG_GLOCK_REL;
        put_u16le(m + 24, node);
        put_u64le(m + 32, GID);
        put_u32le(m + 40, uint32_t(mode));
        on_msg_rel_glock(m, GLOCK_COPY_MSG_SIZE);
    };
    rel(3, LOCK_S);
    rel(3, LOCK_S);  // no longer held: nothing
    rel(3, LOCK_IX);
    rel(4, LOCK_IS);
    EXPECT_FALSE(has_entry(GID));
}

struct MsgThread {
    std::thread t;
    void start() {
        t = std::thread([] {
            Thd* thd = thd_create(19, 64 * 1024, true);
            glock_msg_handle_daem();
            thd_destroy(thd);
        });
    }
    void stop() {
        stop_glock_server_thd();
        t.join();
    }
};

TEST_F(GlockTest, TheMasterNodesOwnRequestsAreAnsweredAtOnceAndItsRevokesComeThroughTheThread) {
    master_on(1);
    MsgThread mt;
    mt.start();
    EXPECT_EQ(glock(ID, LOCK_IX, -1), LOCK_GRANTED);
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{1, B(LOCK_IX)}}));
    // another node's X waits; the revoke to this node is pending while IX is held here
    on_msg_glock_req(2, GID, LOCK_X);
    ASSERT_TRUE(eventually([] { return node_modes(GID).revoked == B(LOCK_X); }));
    EXPECT_TRUE(take_sent().empty());
    // the release gives IX back, which serves node 2 at once
    gunlock(ID, LOCK_IX);
    EXPECT_EQ(take_sent(), (std::vector<Sent>{{2, MSG_GLOCK_GRANT, GID, LOCK_X}}));
    EXPECT_FALSE(node_modes(GID).exists);
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{2, B(LOCK_X)}}));
    mt.stop();
}

// The local grants of a global entry are pairwise compatible and held at node level, and
// the master's record of this node is the node's own.
void check_global_entry(uint64_t gid) {
    int b = lock_bucket(gid);
    MutexGuard g(lock_part_mutex(lock_partition(b)));
    LockItem* it = find_lock_item(b, gid);
    uint16_t held = it ? it->node_modes : 0;
    std::vector<int> modes;
    if (it)
        for (XListLink* l = it->owners.first(); l != &it->owners; l = l->next) modes.push_back(owner_of_item_link(l)->mode);
    for (size_t i = 0; i < modes.size(); i++) {
        ASSERT_TRUE(held & B(modes[i])) << "mode " << modes[i] << " not held at node level";
        for (size_t j = i + 1; j < modes.size(); j++) ASSERT_TRUE(lock_compatible(modes[i], modes[j]));
    }
    uint16_t at_master = 0;
    for (auto& o : owners(gid))
        if (o.first == 1) at_master = o.second;
    ASSERT_EQ(at_master, held);
}

TEST_F(GlockTest, EightThreadsOnTheMasterNodeKeepNodeAndLocalGrantsInStep) {
    master_on(1);
    const uint64_t ids[3] = {lock_res_id(6, 11), lock_res_id(6, 12), lock_res_id(7, 11)};
    std::atomic<int> grants{0}, failures{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++) {
        ts.push_back(trans_thread([&, t](TransCtl*) {
            std::mt19937 rng(uint32_t(t) * 7919u + 3);
            for (int i = 0; i < 300; i++) {
                uint64_t id = ids[rng() % 3];
                int mode = int(rng() % 5) + 1;
                int timeouts[] = {0, 10, 20, 50};  // cycles end by time-out
                try {
                    if (glock(id, mode, timeouts[rng() % 4]) != LOCK_NOT_GRANTED) grants++;
                    check_global_entry(id | LOCK_GLOBAL_BIT);
                } catch (OMEx& e) {
                    if (e.number != ERR_LOCK_TIMEOUT) failures++;  // a conversion's time-out
                    clear_error_slot();
                }
                if (rng() % 3 == 0) gunlock(id, LOCK_X);
                if (rng() % 8 == 0) free_trans_locks(_curr_thd->trans);
            }
            free_trans_locks(_curr_thd->trans);
        }));
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(grants.load(), 500);
    for (uint64_t id : ids) {
        check_global_entry(id | LOCK_GLOBAL_BIT);
        EXPECT_EQ(queued_on(id | LOCK_GLOBAL_BIT), 0);
        // only shared and intention modes stay cached
        EXPECT_EQ(node_modes(id | LOCK_GLOBAL_BIT).held & (B(LOCK_X) | B(LOCK_SIX)), 0);
        EXPECT_EQ(node_modes(id | LOCK_GLOBAL_BIT).asked, 0);
    }
    EXPECT_EQ(lock_wait_n, 0);
    EXPECT_TRUE(take_sent().empty());
}

// --- the lock-message thread

std::vector<uint8_t> lock_msg(int type, uint16_t from, uint64_t gid, int mode, uint32_t len = GLOCK_MSG_SIZE) {
    std::vector<uint8_t> m(len < 40 ? 40 : len, 0);
    m[2] = uint8_t(type);
    put_u16le(&m[6], from);
    put_u32le(&m[16], len);
    put_u64le(&m[24], gid);
    put_u32le(&m[32], uint32_t(mode));
    return m;
}

TEST_F(GlockTest, TheMessageThreadServesSoundMessagesAndDropsTheRest) {
    master_on(2);
    MsgThread mt;
    mt.start();
    std::atomic<int> r{-1};
    auto t = trans_thread([&](TransCtl*) { r = glock(ID, LOCK_X, -1); });
    ASSERT_TRUE(posted({{2, MSG_GLOCK_REQ, GID, LOCK_X}}));
    clu_nodes[3].state = NODE_STATE_DEAD;
    struct Case {
        const char* what;
        std::vector<uint8_t> m;
        uint32_t len;
    };
    std::vector<Case> bad = {
        {"mode 0", lock_msg(MSG_GLOCK_GRANT, 2, GID, 0), 40},
        {"mode 6", lock_msg(MSG_GLOCK_GRANT, 2, GID, 6), 40},
        {"short", lock_msg(MSG_GLOCK_GRANT, 2, GID, LOCK_X, 36), 36},
        {"local id", lock_msg(MSG_GLOCK_GRANT, 2, ID, LOCK_X), 40},
        {"not from the master", lock_msg(MSG_GLOCK_GRANT, 4, GID, LOCK_X), 40},
        {"from a dead node", lock_msg(MSG_GLOCK_GRANT, 3, GID, LOCK_X), 40},
        {"from no node", lock_msg(MSG_GLOCK_GRANT, 9, GID, LOCK_X), 40},
        {"request to a node that is not the master", lock_msg(MSG_GLOCK_REQ, 2, GID, LOCK_S), 40},
        {"own from the wire", lock_msg(MSG_GLOCK_OWN, 2, GID, LOCK_X, 48), 48},
        {"type 23", lock_msg(23, 2, GID, LOCK_X), 40},
    };
    for (auto& c : bad) deliver_glock_msg(c.m.data(), c.len);
    ASSERT_TRUE(eventually([] { return test_glock_queued_msgs() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(r, -1);
    EXPECT_EQ(node_modes(GID).held, 0);
    EXPECT_TRUE(take_sent().empty());
    EXPECT_FALSE(has_entry(GID));
    std::string tr = trace_text();
    size_t drops = 0;
    for (size_t at = tr.find("GLOCK_MSG"); at != std::string::npos; at = tr.find("GLOCK_MSG", at + 1)) drops++;
    EXPECT_GE(drops, bad.size());
    // the sound grant from the master is served
    auto good = lock_msg(MSG_GLOCK_GRANT, 2, GID, LOCK_X);
    deliver_glock_msg(good.data(), GLOCK_MSG_SIZE);
    t.join();
    EXPECT_EQ(r, LOCK_WAITED);
    mt.stop();
}

// --- a part in doubt after its root's node died

// A part of node 2's transaction root_id prepared here after its root told it the global
// lock gid it holds in IX. Returns the part.
TransCtl* prepared_part(TransCtl* own, uint64_t root_id, std::vector<uint64_t> gids) {
    touch_proxy_trans(2, root_id, 0, 0, 1, 1, false, false);
    TransCtl* part = _curr_thd->trans;
    bind_trans(own);
    for (uint64_t gid : gids)
        rtrans_handle_msg(
            RtransMsg{2, RTRANS_ROOT_GLOCK, int32_t(uint32_t(gid)), int32_t(uint32_t(gid >> 32)), root_id});
    rtrans_handle_msg(RtransMsg{2, RTRANS_PREPARE, 0, 0, root_id});
    return part;
}
void node_2_dies() {
    clu_nodes[2].state = NODE_STATE_DYING;
    mark_dead_proxy(2);
    release_node_glocks(2);
    lock_on_node_dead(2);
    trans_on_node_dead(2);
    clu_nodes[2].state = NODE_STATE_DEAD;
}
// The root's rollback reaches the part (its node runs again).
void root_rolls_back(uint64_t root_id) {
    clu_nodes[2].state = NODE_STATE_ALIVE;
    rtrans_handle_msg(RtransMsg{2, RTRANS_ABORT, 0, 0, root_id});
}

// Node 2's transaction wrote a table whose rows this node holds (node 2 holds the table's
// IX at the master, here) and died after this node prepared its part. DDL of node 3 on
// the table waits for X: the master drops node 2's grant at its death, and before the
// part took it over node 3 was granted X at once, over the rows the part still holds.
TEST_F(GlockTest, APartInDoubtTakesOverItsDeadRootsTableLockSoDdlElsewhereWaitsForItsOutcome) {
    master_on(1);
    MsgThread mt;
    mt.start();
    on_msg_glock_req(2, GID, LOCK_IX);
    TransCtl* part = prepared_part(own, 900, {GID});
    ASSERT_TRUE(part->prepared);
    on_msg_glock_req(3, GID, LOCK_X);
    take_sent();

    node_2_dies();
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{1, B(LOCK_IX)}}));
    EXPECT_EQ(waiters(GID), (std::vector<std::pair<uint16_t, int>>{{3, LOCK_X}}));
    // DDL here waits for the part as well
    EXPECT_EQ(glock(ID, LOCK_X, 30), LOCK_NOT_GRANTED);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const Sent& m : take_sent()) EXPECT_NE(m.type, MSG_GLOCK_GRANT) << m;
    // the part's mark, put again at each checkpoint, carries the lock for a start that keeps it
    {
        MutexGuard op(trans_op_mutex(part));
        bool carried = false;
        for (const PreparedLock& l : trans_kept_locks_locked(part)) carried |= l.id == GID && l.mode == LOCK_IX;
        EXPECT_TRUE(carried);
    }

    // its root's outcome ends it, and with it the lock: node 3's DDL goes on
    root_rolls_back(900);
    ASSERT_TRUE(posted({{3, MSG_GLOCK_GRANT, GID, LOCK_X}}));
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{3, B(LOCK_X)}}));
    EXPECT_FALSE(node_modes(GID).exists);
    mt.stop();
}

// The master's side: node 3 takes dying node 2's IX past node 4's queued X, counted once
// even while a request of its own for IX waited in the queue; nothing for a mode node 2
// does not cover, or for node 2's own grant.
TEST_F(GlockTest, TheMasterPassesADyingNodesGrantPastItsQueueAndCountsItOnce) {
    master_on(1);
    on_msg_glock_req(2, GID, LOCK_IX);
    on_msg_glock_req(2, GID2, LOCK_IS);
    on_msg_glock_req(4, GID, LOCK_X);
    on_msg_glock_req(3, GID, LOCK_IX);  // behind node 4
    take_sent();
    EXPECT_TRUE(on_inherit_glock(3, 2, GID, LOCK_IX));
    EXPECT_FALSE(on_inherit_glock(3, 2, GID2, LOCK_IX)) << "IS does not cover IX";
    EXPECT_FALSE(on_inherit_glock(2, 2, GID, LOCK_IX));
    EXPECT_EQ(granted(GID, LOCK_IX), 2);
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{2, B(LOCK_IX)}, {3, B(LOCK_IX)}}));
    EXPECT_EQ(waiters(GID), (std::vector<std::pair<uint16_t, int>>{{4, LOCK_X}}));
    EXPECT_EQ(take_sent(), (std::vector<Sent>{{3, MSG_GLOCK_GRANT, GID, LOCK_IX}, {3, MSG_GLOCK_REVOKE, GID, LOCK_X}}));
    release_node_glocks(2);
    EXPECT_EQ(waiters(GID), (std::vector<std::pair<uint16_t, int>>{{4, LOCK_X}})) << "node 4 waits for node 3";
    on_msg_return_glock(3, GID, LOCK_IX);
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{4, B(LOCK_X)}}));
}

// The master is node 4: the part's node asks it to pass the dead root's grant on (call
// 155), and the grant follows. A grant the master does not pass on (node 2 held no mode
// of that table any more) leaves nothing held here.
TEST_F(GlockTest, APartsNodeAsksTheMasterElsewhereForItsDeadRootsGrantAndKeepsNothingRefused) {
    master_on(4);
    TransCtl* part = prepared_part(own, 910, {GID});
    prepared_part(own, 911, {GID2});
    ASSERT_TRUE(part->prepared);
    {
        std::lock_guard<std::mutex> g(sent_mu);
        inherits.clear();
    }
    // the master passes on node 2's grant of the first table only
    struct Answer {
        static bool by_gid(uint16_t master, uint16_t dead, uint64_t gid, int mode) {
            inherit_answer = gid == GID;
            return record_inherit(master, dead, gid, mode);
        }
    };
    const GlockNetOps ops = {record_post, record_sync, no_load, Answer::by_gid};
    glock_net_ops = &ops;
    node_2_dies();
    {
        std::lock_guard<std::mutex> g(sent_mu);
        std::vector<Inherit> got = inherits;
        std::sort(got.begin(), got.end(), [](const Inherit& a, const Inherit& b) { return a.gid < b.gid; });
        std::vector<Inherit> want = {{4, 2, GID, LOCK_IX}, {4, 2, GID2, LOCK_IX}};
        std::sort(want.begin(), want.end(), [](const Inherit& a, const Inherit& b) { return a.gid < b.gid; });
        EXPECT_TRUE(got == want);
    }
    EXPECT_FALSE(node_modes(GID2).exists) << "a refused grant is not kept";
    // the step-12 request of the death goes out too; the grant arrives
    EXPECT_EQ(node_modes(GID).asked, B(LOCK_IX));
    on_grant_glock(GID, LOCK_IX);
    EXPECT_EQ(node_modes(GID).held, B(LOCK_IX));
    // DDL of node 3 waits at the master: its revoke is pending while the part holds IX
    on_revoke_glock(GID, LOCK_X);
    EXPECT_EQ(node_modes(GID).revoked, B(LOCK_X));
    take_sent();
    root_rolls_back(910);
    root_rolls_back(911);
    EXPECT_EQ(take_sent(), (std::vector<Sent>{{4, MSG_GLOCK_RETURN, GID, LOCK_IX}}));
    EXPECT_FALSE(node_modes(GID).exists);
    glock_net_ops = &recording_ops;
}

// Node 2's root had given its IX on the table back before it died (its decided commit
// owed to this part, which did not answer), so the death passes nothing on and node 3's
// DDL takes X over the rows the part still holds. While node 2 runs a round asks nothing
// (the root holds them); once it is down each round of the cleanup asks for the lock by
// an ordinary request, which waits behind the DDL and is asked again by the next round,
// so that later DDL (node 4's) waits for the part's outcome.
TEST_F(GlockTest, EachCleanupRoundTakesTheTableLocksAPartInDoubtLacksOnceItsRootsNodeIsDown) {
    master_on(1);
    MsgThread mt;
    mt.start();
    TransCtl* part = prepared_part(own, 920, {GID});
    ASSERT_TRUE(part->prepared);
    trans_take_root_glocks_in_doubt();
    EXPECT_TRUE(owners(GID).empty()) << "asked while its root's node runs";
    node_2_dies();
    EXPECT_TRUE(owners(GID).empty()) << "a grant node 2 no longer held was passed on";
    on_msg_glock_req(3, GID, LOCK_X);
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{3, B(LOCK_X)}}));

    trans_take_root_glocks_in_doubt();  // waits behind node 3's X and gives up
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{3, B(LOCK_X)}}));
    EXPECT_TRUE(waiters(GID).empty()) << "a request left queued after its wait ended";
    on_msg_return_glock(3, GID, LOCK_X);
    trans_take_root_glocks_in_doubt();
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{1, B(LOCK_IX)}}));
    trans_take_root_glocks_in_doubt();  // held: nothing asked again
    EXPECT_EQ(granted(GID, LOCK_IX), 1);
    on_msg_glock_req(4, GID, LOCK_X);
    EXPECT_EQ(waiters(GID), (std::vector<std::pair<uint16_t, int>>{{4, LOCK_X}}));
    take_sent();

    // its root's outcome ends it, and with it the lock: node 4's DDL goes on
    root_rolls_back(920);
    ASSERT_TRUE(posted({{4, MSG_GLOCK_GRANT, GID, LOCK_X}}));
    EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{4, B(LOCK_X)}}));
    mt.stop();
}

// What a round asked for, in order (part's root id, lock), and the end a round's hook
// starts while the part is marked and its request not yet made.
std::mutex asks_mu;
std::vector<std::pair<uint64_t, uint64_t>> asks;  // guarded by: asks_mu
void record_ask(TransCtl* part, uint64_t gid) {
    std::lock_guard<std::mutex> g(asks_mu);
    asks.push_back({part->root_trans_id, gid});
}
RtransMsg early_outcome;
std::thread early_end;
std::atomic<bool> early_started{false};
void end_before_the_request(TransCtl* part, uint64_t) {
    const uint64_t id = part->root_trans_id;
    clu_nodes[2].state = NODE_STATE_ALIVE;  // the root's node is back
    early_end = trans_thread([](TransCtl*) { rtrans_handle_msg(early_outcome); });
    early_started = true;
    // the end has taken the part out of the table and waits for the mark
    EXPECT_TRUE(eventually([id] { return find_proxy_trans(2, id) == nullptr; }));
}

// A round's request for a lock its part lacks waits behind node 3's DDL when its root's
// outcome ends the part (the root's node is back): the end stops that wait, also one
// whose request was not made yet when the end began, and frees the part's locks only
// after it, so that no grant reaches the ended part once node 3 returns X, and node 4's
// DDL goes on at once.
TEST_F(GlockTest, APartsEndStopsACleanupRoundsRequestInItsNameBeforeItsLocksAreFreed) {
    master_on(1);
    MsgThread mt;
    mt.start();
    uint64_t id = 930;
    for (const int outcome : {RTRANS_COMMIT, RTRANS_ABORT})
        for (const bool queued : {true, false}) {
            SCOPED_TRACE(outcome == RTRANS_COMMIT ? "committed" : "rolled back");
            SCOPED_TRACE(queued ? "its request queued" : "its request not made yet");
            id++;
            clu_nodes[2].state = NODE_STATE_ALIVE;
            TransCtl* part = prepared_part(own, id, {GID});
            ASSERT_TRUE(part->prepared);
            node_2_dies();
            on_msg_glock_req(3, GID, LOCK_X);
            ASSERT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{3, B(LOCK_X)}}));
            const RtransMsg end{2, outcome, 0, 0, id};
            early_outcome = end;
            if (!queued) test_root_glock_asking = end_before_the_request;
            std::thread round = trans_thread([](TransCtl*) { trans_take_root_glocks_in_doubt(); });
            if (queued) {
                ASSERT_TRUE(eventually([] { return queued_on(GID) == 1; }));
                clu_nodes[2].state = NODE_STATE_ALIVE;
                rtrans_handle_msg(end);
            } else {
                ASSERT_TRUE(eventually([] { return early_started.load(); }));
                early_end.join();
                early_started = false;
            }
            EXPECT_EQ(find_proxy_trans(2, id), nullptr);
            EXPECT_EQ(queued_on(GID), 0) << "the part ended with a request in its name still waiting";
            take_sent();
            on_msg_return_glock(3, GID, LOCK_X);
            round.join();
            test_root_glock_asking = nullptr;
            EXPECT_TRUE(owners(GID).empty()) << "granted to the ended part";
            on_msg_glock_req(4, GID, LOCK_X);
            EXPECT_EQ(owners(GID), (std::vector<std::pair<uint16_t, uint16_t>>{{4, B(LOCK_X)}}));
            on_msg_return_glock(4, GID, LOCK_X);
            ASSERT_TRUE(owners(GID).empty());
        }
    mt.stop();
}

// Three parts in doubt lack the table node 3's DDL holds, one of them another table as
// well: a round waits for the held table once, for the first part, and still asks for
// the free one.
TEST_F(GlockTest, ARoundAsksNoOtherPartForALockOneWaitedForInVain) {
    master_on(1);
    MsgThread mt;
    mt.start();
    for (uint64_t id : {940, 941, 942}) prepared_part(own, id, id == 941 ? std::vector<uint64_t>{GID, GID2} : std::vector<uint64_t>{GID});
    node_2_dies();
    on_msg_glock_req(3, GID, LOCK_X);
    {
        std::lock_guard<std::mutex> g(asks_mu);
        asks.clear();
    }
    test_root_glock_asking = record_ask;
    trans_take_root_glocks_in_doubt();
    test_root_glock_asking = nullptr;
    std::vector<std::pair<uint64_t, uint64_t>> got;
    {
        std::lock_guard<std::mutex> g(asks_mu);
        got = asks;
    }
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& a) { return a.second == GID; }), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), std::make_pair(uint64_t(941), GID2)), 1);
    EXPECT_EQ(owners(GID2), (std::vector<std::pair<uint16_t, uint16_t>>{{1, B(LOCK_IX)}}));
    EXPECT_TRUE(waiters(GID).empty());

    clu_nodes[2].state = NODE_STATE_ALIVE;
    for (uint64_t id : {940, 941, 942}) rtrans_handle_msg(RtransMsg{2, RTRANS_ABORT, 0, 0, id});
    on_msg_return_glock(3, GID, LOCK_X);
    mt.stop();
}

}  // namespace
