// test_deadlock.cpp: the deadlock master's tables driven by messages (cycles, peeling,
// victim order, cancels, the message checks), and real lock waits of test threads in
// transactions: a two-transaction cycle broken by the checker thread, the same cycle
// ending by time-out without it, and no victim for a wait that ended before the check.
#include <fstream>
#include <sstream>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/console/exit.h"
#include "core/threads/maint_thds.h"
#include "core/threads/thd_entry.h"
#include "harness/srow_cells.h"
#include "trans_fixture.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/deadlock_test_hooks.h"

namespace {

constexpr uint64_t R1 = lock_res_id(6, 101);
constexpr uint64_t R2 = lock_res_id(6, 102);
constexpr uint64_t R3 = lock_res_id(6, 103);
constexpr uint64_t R4 = lock_res_id(6, 104);
constexpr uint64_t FREE_RES = lock_res_id(6, 999);

std::vector<uint8_t> msg_head(uint8_t type, uint32_t len, uint16_t from = 1) {
    std::vector<uint8_t> m(len, 0);
    m[2] = type;
    put_u16le(m.data() + 6, from);
    put_u32le(m.data() + 16, len);
    return m;
}

std::vector<uint8_t> own_msg(int thd, const std::vector<uint64_t>& ids, uint16_t node = 1, uint16_t holder = 1) {
    auto m = msg_head(MSG_GDL_OWN_RES, uint32_t(44 + 8 * ids.size()), holder);
    put_u16le(m.data() + 24, node);
    put_u32le(m.data() + 28, uint32_t(thd));
    put_u32le(m.data() + 32, holder);
    put_u32le(m.data() + 40, uint32_t(ids.size()));
    for (size_t i = 0; i < ids.size(); i++) put_u64le(m.data() + 44 + 8 * i, ids[i]);
    return m;
}

// A waiter (node 1, thread thd) that owns ids and waits for res, reported at sys_time.
void report(int thd, const std::vector<uint64_t>& ids, uint64_t res) {
    XVector<uint64_t> v;
    for (uint64_t id : ids) v.append(id);
    report_own_resrc(1, thd, 1, v);
    v.clear();
    report_wait_resrc(1, thd, 1, res);
}

// Threads in the node's lock wait list.
int node_waiters() {
    MutexGuard g(&wait_que_lock);
    return lock_wait_n;
}

std::vector<int> waiter_threads() {
    std::vector<int> out;
    for (auto& w : test_gdl_waiters()) out.push_back(w.thd_no);
    return out;
}

struct DeadlockTest : TransTest {
    int saved_delay = 0;
    void start() override {
        TransTest::start();
        init_trans(own, true);
        init_global_dead_lock_checker(64);
        saved_delay = g_dlchk_delay;
        sys_time = 1000;
    }
    void TearDown() override {
        stop_dlchk_server_thd();
        g_dlchk_delay = saved_delay;
        TransTest::TearDown();
    }
    std::string event_text() {
        std::ifstream f(root + "/OMLOG/EVENT.LOG");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(DeadlockTest, TwoWaitersOwningWhatTheOtherAwaitsLoseTheOlderReport) {
    struct Case {
        const char* name;
        int64_t a_time, b_time;  // report times of A (queued first) and B
        int survivor;
    } cases[] = {
        {"equal seconds: queue order", 1000, 1000, 12},
        {"B reported earlier", 1000, 999, 11},
        {"A reported earlier", 998, 999, 12},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        init_global_dead_lock_checker(64);
        sys_time = c.a_time;
        report(11, {R1}, R2);
        sys_time = c.b_time;
        report(12, {R2}, R1);
        sys_time = 1001;
        global_dead_lock_check();
        EXPECT_EQ(waiter_threads(), std::vector<int>{c.survivor});
        // the victim's records went with it; the survivor's stay
        uint64_t victim_res = c.survivor == 11 ? R2 : R1;
        EXPECT_EQ(test_gdl_owner_count(1, victim_res), -1);
        EXPECT_EQ(test_gdl_owner_count(1, c.survivor == 11 ? R1 : R2), 1);
        // the survivor alone is no cycle
        sys_time = 1005;
        global_dead_lock_check();
        EXPECT_EQ(waiter_threads().size(), 1u);
    }
    EXPECT_NE(event_text().find("gdl_jury: node_id=1,thd_id=11,wait_res=(1,6,102),depended=1"), std::string::npos);
}

TEST_F(DeadlockTest, WaitersOutsideACycleAreNeverVictims) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::vector<uint64_t>, uint64_t>> waiters;  // owned, awaited
        size_t survivors;
    } cases[] = {
        {"awaited lock without a reported owner", {{{R1}, FREE_RES}, {{R2}, R1}}, 2},
        {"chain W1 -> W2 -> W3 with an unowned end", {{{R1}, R2}, {{R2}, R3}, {{R3}, FREE_RES}}, 3},
        {"owned locks only, no wait reported", {{{R1}, 0}, {{R2}, R1}}, 2},
        {"three in a cycle lose exactly one", {{{R1}, R2}, {{R2}, R3}, {{R3}, R1}}, 2},
        {"a cycle and one waiting for it lose one", {{{R1}, R2}, {{R2}, R1}, {{R4}, R1}}, 2},
        {"a waiter awaiting its own lock", {{{R1}, R1}}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        init_global_dead_lock_checker(64);
        sys_time = 1000;
        int thd = 20;
        for (auto& w : c.waiters) {
            if (w.second) {
                report(thd++, w.first, w.second);
            } else {
                XVector<uint64_t> v;
                for (uint64_t id : w.first) v.append(id);
                report_own_resrc(1, thd++, 1, v);
                v.clear();
            }
        }
        sys_time = 1001;
        global_dead_lock_check();
        EXPECT_EQ(waiter_threads().size(), c.survivors);
    }
}

TEST_F(DeadlockTest, AWaiterReportedInTheCurrentSecondIsSkipped) {
    report(31, {R1}, R2);
    report(32, {R2}, R1);
    global_dead_lock_check();  // same second as the reports
    EXPECT_EQ(waiter_threads(), (std::vector<int>{31, 32}));
    // a new report of the older waiter moves its time: the other one is now older
    sys_time = 1001;
    report_wait_resrc(1, 31, 1, R2);
    sys_time = 1002;
    global_dead_lock_check();
    EXPECT_EQ(waiter_threads(), std::vector<int>{31});
}

TEST_F(DeadlockTest, CancelRemovesTheWaiterAndEveryOwnerCell) {
    report(41, {R1, R2, R3}, R4);
    report(42, {R3}, R1);
    EXPECT_EQ(test_gdl_owner_count(1, R3), 2);
    EXPECT_EQ(test_gdl_resource_count(), 3);
    cancel_gdl_check(41);
    EXPECT_EQ(waiter_threads(), std::vector<int>{42});
    EXPECT_EQ(test_gdl_owner_count(1, R1), -1);  // emptied records are freed
    EXPECT_EQ(test_gdl_owner_count(1, R2), -1);
    EXPECT_EQ(test_gdl_owner_count(1, R3), 1);  // still owned by the other
    cancel_gdl_check(41);                       // absent: ignored
    cancel_gdl_check(42);
    EXPECT_EQ(test_gdl_waiters().size(), 0u);
    EXPECT_EQ(test_gdl_resource_count(), 0);
    // a report after a cancel makes the waiter again
    report(41, {R1}, R2);
    EXPECT_EQ(waiter_threads(), std::vector<int>{41});
}

TEST_F(DeadlockTest, ResourceKeysByNodeAndClusterWideIds) {
    uint64_t g = R1 | LOCK_GLOBAL_BIT;
    // the same lock ids reported as owned on two nodes
    auto a = own_msg(51, {g, R2}, 1, 1);
    auto b = own_msg(52, {g, R2}, 2, 2);
    on_msg_own_res(a.data(), uint32_t(a.size()));
    on_msg_own_res(b.data(), uint32_t(b.size()));
    on_msg_own_res(a.data(), uint32_t(a.size()));  // listed once per resource
    EXPECT_EQ(test_gdl_owner_count(0, g), 2);      // one record for the cluster-wide id
    EXPECT_EQ(test_gdl_owner_count(1, R2), 1);     // one per node for a local id
    EXPECT_EQ(test_gdl_owner_count(2, R2), 1);
    EXPECT_EQ(test_gdl_owner_count(1, g), -1);
    // a wait for a cluster-wide id is reported with resource node 0
    report_wait_resrc(1, 51, 1, g);
    auto ws = test_gdl_waiters();
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_EQ(ws[0].res_node, 0);
    EXPECT_EQ(ws[0].res_id, g);
}

TEST_F(DeadlockTest, MalformedOrMisdirectedMessagesAreDropped) {
    auto good = own_msg(61, {R1, R2});
    // every truncation of a good report, and a count that does not match the ids
    for (size_t n = 0; n < good.size(); n++) {
        auto cut = std::vector<uint8_t>(good.begin(), good.begin() + long(n));
        if (n >= 20) put_u32le(cut.data() + 16, uint32_t(n));
        deliver_gdl_msg(cut.data(), uint32_t(n));
    }
    auto wrong_count = good;
    put_u32le(wrong_count.data() + 40, 1000000);
    deliver_gdl_msg(wrong_count.data(), uint32_t(wrong_count.size()));
    put_u32le(wrong_count.data() + 40, 0xFFFFFFFFu);
    deliver_gdl_msg(wrong_count.data(), uint32_t(wrong_count.size()));
    auto other_holder = own_msg(61, {R1}, 1, 1);
    put_u32le(other_holder.data() + 32, 7);  // holder is not the sender
    deliver_gdl_msg(other_holder.data(), uint32_t(other_holder.size()));
    auto wait = msg_head(MSG_GDL_WAIT_RES, GDL_WAIT_RES_SIZE);
    put_u16le(wait.data() + 24, 5);  // waiter node is not the sender
    deliver_gdl_msg(wait.data(), uint32_t(wait.size()));
    auto unknown = msg_head(36, 28);
    deliver_gdl_msg(unknown.data(), 28);
    EXPECT_EQ(test_gdl_waiters().size(), 0u);
    EXPECT_EQ(test_gdl_resource_count(), 0);
    // a victim notice from a node that is not the deadlock master changes nothing
    auto victim = msg_head(MSG_GDL_VICTIM, GDL_VICTIM_SIZE, 3);
    put_u32le(victim.data() + 24, uint32_t(_curr_thd->tid));
    deliver_gdl_msg(victim.data(), GDL_VICTIM_SIZE);
    deliver_gdl_msg(good.data(), uint32_t(good.size()));
    EXPECT_EQ(waiter_threads(), std::vector<int>{61});
    EXPECT_NE(trace_text().find("GDL_MSG"), std::string::npos);
    // the master is the backup while the master carries the standby bit
    MasterPair saved = masters[0];
    uint32_t bits = clu_nodes[1].bits;
    masters[0] = {1, 2};
    clu_nodes[1].bits |= NODE_DOWN;
    EXPECT_EQ(gdl_master_node(), 2);
    EXPECT_EQ(catch_ex([] { cancel_gdl_check(1); }).number, ERR_NO_SUPPORT);  // no transport yet
    clu_nodes[1].bits = bits;
    masters[0] = saved;
    EXPECT_EQ(gdl_master_node(), 1);
}

TEST_F(DeadlockTest, LongChainsArePeeledWithoutRecursion) {
    init_global_dead_lock_checker(8192);
    constexpr int N = 100000;
    // W(i) owns lock i and waits for lock i + 1; the last lock has no owner
    for (int i = 0; i < N; i++) report(100000 + i, {lock_res_id(6, uint64_t(i))}, lock_res_id(6, uint64_t(i + 1)));
    sys_time = 1001;
    global_dead_lock_check();
    EXPECT_EQ(test_gdl_waiters().size(), size_t(N));
    // a waiter that owns the unowned end and waits for the head closes one cycle of
    // N + 1 waiters: exactly one of them is lost
    report(99999, {lock_res_id(6, N)}, lock_res_id(6, 0));
    sys_time = 1002;
    global_dead_lock_check();
    EXPECT_EQ(test_gdl_waiters().size(), size_t(N));
}

// --- real lock waits

// Two test threads in transactions that take R1 and R2 in opposite order; each records
// the result of its second lock (or the error it raised) and its time.
struct Pair {
    std::atomic<int> phase{0};
    std::atomic<int> result[2] = {-1, -1};
    std::atomic<int> err[2] = {0, 0};
    std::atomic<int> tid[2] = {0, 0};
    std::atomic<bool> release[2] = {true, true};  // may end its transaction
    std::chrono::steady_clock::time_point start;
    double seconds[2] = {0, 0};

    std::thread run(int k, int timeout_ms) {
        return trans_thread([this, k, timeout_ms](TransCtl*) {
            tid[k] = _curr_thd->tid;
            EXPECT_EQ(lock(k == 0 ? R1 : R2, LOCK_X, 0), LOCK_GRANTED);
            phase++;
            while (phase < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            try {
                result[k] = lock(k == 0 ? R2 : R1, LOCK_X, timeout_ms);
            } catch (OMEx& e) {
                err[k] = e.level * 1000 + e.number;
            }
            seconds[k] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            while (!release[k]) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // the error path of the victim ends its transaction (trans_thread cleans it),
            // which releases its locks
        });
    }
};

// Keeps the server clock running, as the clock maintainer does.
struct Clock {
    std::atomic<bool> stop{false};
    std::thread t{[this] {
        while (!stop) {
            set_sys_clock();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }};
    ~Clock() {
        stop = true;
        t.join();
    }
};

TEST_F(DeadlockTest, CheckerThreadBreaksATwoTransactionCycle) {
    Clock clock;
    g_dlchk_delay = 3000;
    int saved_state = sys_state;
    sys_state = 1;
    start_dlchk_server_thd();
    ASSERT_TRUE(eventually([] { return test_dlchk_live() == 1; }));
    int64_t victims_before = dead_lock_n.load();
    Pair p;
    p.start = std::chrono::steady_clock::now();
    std::thread a = p.run(0, 30000);
    std::thread b = p.run(1, 30000);
    a.join();
    b.join();
    int victim = p.err[0] ? 0 : 1;
    EXPECT_EQ(p.err[victim], ERR_LVL_DLOCK * 1000 + ERR_DEADLOCK);
    EXPECT_EQ(p.err[1 - victim], 0);
    EXPECT_EQ(p.result[1 - victim], LOCK_WAITED);
    EXPECT_EQ(dead_lock_n.load() - victims_before, 1);
    // reported once it waited about the delay, chosen within the delay and one check
    EXPECT_LT(p.seconds[victim], 6.0);
    EXPECT_GT(p.seconds[victim], 2.0);
    // nothing is left waiting, on the node or on the master
    LinkMem* ctx = create_link_mem(g_mem, false);
    XVector<SRow*> rows;
    sys_lwaiters_rows_maker(ctx, rows);
    EXPECT_EQ(rows.size(), 0);
    destroy_mem_ctx(ctx);
    EXPECT_EQ(node_waiters(), 0);
    EXPECT_EQ(test_gdl_waiters().size(), 0u);
    EXPECT_EQ(test_gdl_resource_count(), 0);

    // without the checker the same pair ends by time-out
    stop_dlchk_server_thd();
    EXPECT_EQ(test_dlchk_live(), 0);
    Pair q;
    q.release[0] = q.release[1] = false;  // neither lets the other in after its time-out
    q.start = std::chrono::steady_clock::now();
    std::thread c = q.run(0, 1500);
    std::thread d = q.run(1, 1500);
    ASSERT_TRUE(eventually([&] { return q.result[0] != -1 && q.result[1] != -1; }));
    q.release[0] = q.release[1] = true;
    c.join();
    d.join();
    EXPECT_EQ(q.err[0], 0);
    EXPECT_EQ(q.err[1], 0);
    EXPECT_EQ(q.result[0], LOCK_NOT_GRANTED);
    EXPECT_EQ(q.result[1], LOCK_NOT_GRANTED);
    EXPECT_EQ(dead_lock_n.load() - victims_before, 1);
    sys_state = saved_state;
}

// Rounds of the checker driven by hand on a clock set by hand.
TEST_F(DeadlockTest, NoVictimForAWaitThatEndedBeforeTheCheck) {
    Pair p;
    p.release[1] = false;  // B keeps its lock after its time-out until told
    p.start = std::chrono::steady_clock::now();
    std::thread a = p.run(0, 30000);
    std::thread b = p.run(1, 1500);
    ASSERT_TRUE(eventually([] { return node_waiters() == 2; }));
    sys_time = 1007;  // both have waited more than 2 delays of 1 s: reported
    dead_lock_check_round(1000);
    EXPECT_EQ(test_gdl_waiters().size(), 2u);  // the cycle is known but reported this second
    // B's wait ends by its time-out, which cancels its report
    ASSERT_TRUE(eventually([&] { return p.result[1] != -1; }));
    EXPECT_EQ(p.result[1], LOCK_NOT_GRANTED);
    ASSERT_TRUE(eventually([] { return test_gdl_waiters().size() == 1; }));
    sys_time = 1008;
    global_dead_lock_check();
    EXPECT_EQ(test_gdl_waiters().size(), 1u);  // A waits for what nobody reported
    p.release[1] = true;                       // B's transaction ends: A gets its lock
    b.join();
    a.join();
    EXPECT_EQ(p.err[0], 0);
    EXPECT_EQ(p.result[0], LOCK_WAITED);
    EXPECT_EQ(test_gdl_waiters().size(), 0u);  // A's grant cancelled its report
}

TEST_F(DeadlockTest, VictimNoticesOnlyEndReportedLockWaits) {
    std::atomic<int> tid{0};
    std::atomic<int> err{0};
    std::atomic<int> result{-1};
    EXPECT_EQ(lock(R1, LOCK_X, 0), LOCK_GRANTED);
    std::thread w = trans_thread([&](TransCtl*) {
        tid = _curr_thd->tid;
        OMEx e = catch_ex([&] { result = lock(R1, LOCK_S, -1); });
        err = e.level * 1000 + e.number;
    });
    ASSERT_TRUE(eventually([] { return queued_on(R1) == 1 && lock_waits_listed() == 1; }));
    // a notice for a wait that was never reported (the reported one ended) is ignored
    abort_lock_waiter(tid, KILL_DEADLOCK_VICTIM);
    abort_lock_waiter(_curr_thd->tid, KILL_DEADLOCK_VICTIM);  // not waiting at all
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(queued_on(R1), 1);
    EXPECT_EQ(err, 0);
    // once reported, the notice ends the wait with ERR_DEADLOCK at level 5 and the entry's queue is empty
    sys_time = 1010;
    dead_lock_check_round(1000);
    EXPECT_EQ(test_gdl_waiters().size(), 1u);
    abort_lock_waiter(tid, KILL_DEADLOCK_VICTIM);
    w.join();
    EXPECT_EQ(err, ERR_LVL_DLOCK * 1000 + ERR_DEADLOCK);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(queued_on(R1), 0);
    EXPECT_EQ(test_gdl_waiters().size(), 0u);
    EXPECT_EQ(held_mode(R1), LOCK_X);
    // an administrator's kill ends any lock wait with ERR_ABORT at level 4
    std::thread k = trans_thread([&](TransCtl*) {
        tid = _curr_thd->tid;
        OMEx e = catch_ex([&] { result = lock(R1, LOCK_S, 30000); });
        err = e.level * 1000 + e.number;
    });
    ASSERT_TRUE(eventually([] { return queued_on(R1) == 1 && lock_waits_listed() == 1; }));
    abort_lock_waiter(tid, KILL_BY_ADMIN);
    k.join();
    EXPECT_EQ(err, ERR_LVL_ABORT * 1000 + ERR_ABORT);
    EXPECT_EQ(queued_on(R1), 0);
}

TEST_F(DeadlockTest, AnAutonomousWaiterReportsTheLocksOfEveryOuterTransaction) {
    EXPECT_EQ(lock(R3, LOCK_X, 0), LOCK_GRANTED);
    std::atomic<int> result{-1};
    std::atomic<bool> done{false};
    std::thread w = trans_thread([&](TransCtl*) {
        EXPECT_EQ(lock(R1, LOCK_X, 0), LOCK_GRANTED);
        begin_autonomous_trans();
        EXPECT_EQ(lock(R2, LOCK_X, 0), LOCK_GRANTED);
        result = lock(R3, LOCK_S, 30000);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        unlock(R2, LOCK_X);
        pop_autonomous_trans();
    });
    ASSERT_TRUE(eventually([] { return queued_on(R3) == 1 && lock_waits_listed() == 1; }));
    sys_time = 1010;
    dead_lock_check_round(1000);
    auto ws = test_gdl_waiters();
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0].res_id, R3);
    EXPECT_EQ(test_gdl_owner_count(1, R1), 1);  // the outer transaction's lock
    EXPECT_EQ(test_gdl_owner_count(1, R2), 1);
    EXPECT_EQ(test_gdl_owner_count(1, R3), -1);  // held by a transaction that waits for nothing
    unlock(R3, LOCK_X);
    ASSERT_TRUE(eventually([&] { return result == LOCK_WAITED; }));
    EXPECT_EQ(test_gdl_waiters().size(), 0u);  // the grant cancelled the report
    EXPECT_EQ(test_gdl_resource_count(), 0);
    done = true;
    w.join();
}

TEST_F(DeadlockTest, AWaiterOwningMoreThanAHundredLocksIsTraced) {
    EXPECT_EQ(lock(R3, LOCK_X, 0), LOCK_GRANTED);
    std::atomic<int> result{-1};
    std::thread w = trans_thread([&](TransCtl*) {
        for (int i = 0; i < 101; i++) EXPECT_EQ(lock(lock_res_id(7, uint64_t(i)), LOCK_S, 0), LOCK_GRANTED);
        result = lock(R3, LOCK_S, 30000);
    });
    ASSERT_TRUE(eventually([] { return queued_on(R3) == 1 && lock_waits_listed() == 1; }));
    sys_time = 1010;
    dead_lock_check_round(1000);
    EXPECT_EQ(test_gdl_resource_count(), 101);
    EXPECT_NE(trace_text().find("resrc_cnt 101"), std::string::npos) << trace_text();
    unlock(R3, LOCK_X);
    w.join();
    EXPECT_EQ(result, LOCK_WAITED);
    EXPECT_EQ(test_gdl_resource_count(), 0);
}

}  // namespace
