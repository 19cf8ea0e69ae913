// test_buff_pool.cpp: buffer latches and the pool: FIFO grants, shared and exclusive
// latches with mode changes, double and foreign releases, the held-resource stack, a
// failed read answered with null to every waiter, new blocks, eviction by priority.
#include <algorithm>

#include "storage/raise_util.h"
#include "test_buff_fixture.h"

namespace {

constexpr int SP = 5;

// Starts a thread that latches (SP, blk) in mode, records its turn in `order` and holds
// the latch until `release` is set.
struct Latcher {
    std::atomic<bool> release{false};
    std::atomic<bool> granted{false};
    Buffer* got = nullptr;
    TestThd* t;
    Latcher(int blk, int mode, std::vector<int>* order, std::mutex* m, int id) {
        t = new TestThd([=, this] {
            got = lock_space_buff(SP, blk, mode, 0);
            {
                std::lock_guard<std::mutex> l(*m);
                order->push_back(id);
            }
            granted = true;
            while (!release) usleep(200);
            unlock_buff(got, 3, false);
        });
    }
    ~Latcher() {
        release = true;
        delete t;
    }
};

}  // namespace

TEST_F(BuffTest, WaitersAreGrantedInArrivalOrderAndNeverPastAnIncompatibleOne) {
    Buffer* b = lock_space_buff(SP, 1, BUF_LATCH_X, 0);
    ASSERT_NE(b, nullptr);
    std::vector<int> order;
    std::mutex m;
    // Queue X, S, S, X, in that order; each is queued before the next one starts.
    int modes[] = {BUF_LATCH_X, BUF_LATCH_S, BUF_LATCH_S, BUF_LATCH_X};
    std::vector<Latcher*> ls;
    for (int i = 0; i < 4; i++) {
        ls.push_back(new Latcher(1, modes[i], &order, &m, i));
        ASSERT_TRUE(eventually([&] { return waiters_of(b) == i + 1; }));
    }
    unlock_buff(b, 3, false);
    // Only the first (X) runs; the shared ones wait behind it.
    ASSERT_TRUE(eventually([&] { return ls[0]->granted.load(); }));
    usleep(20000);
    EXPECT_FALSE(ls[1]->granted || ls[2]->granted || ls[3]->granted);
    EXPECT_EQ(waiters_of(b), 3);
    ls[0]->release = true;
    // Both shared requests are granted together, the last X still waits.
    ASSERT_TRUE(eventually([&] { return ls[1]->granted && ls[2]->granted; }));
    EXPECT_EQ(ref_of(b), 2);
    EXPECT_EQ(state_of(b) & BUF_LATCH_MASK, BUF_LATCH_S);
    EXPECT_FALSE(ls[3]->granted);
    ls[1]->release = true;
    usleep(20000);
    EXPECT_FALSE(ls[3]->granted);
    ls[2]->release = true;
    ASSERT_TRUE(eventually([&] { return ls[3]->granted.load(); }));
    for (auto* l : ls) delete l;
    // The two shared requests were granted at the same release; they may record either way.
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(order[1] + order[2], 3);
    EXPECT_EQ(order[3], 3);
    EXPECT_EQ(ref_of(b), 0);
    EXPECT_TRUE(state_of(b) & BUF_ON_LRU);
}

namespace {
Gate* wake_gate = nullptr;
std::atomic<pthread_t> gated_thread{};
std::atomic<int> gated_wakes{0};
void gate_wakes(const BuffWaiter*) {
    if (!pthread_equal(pthread_self(), gated_thread.load())) return;
    gated_wakes++;
    wake_gate->pass();
}
}  // namespace

// A release wakes the oldest waiter to try again instead of handing it the latch, so a
// running thread may take the latch before the woken one runs (no convoy behind a sleeping
// grantee); a waiter that lost twice is handed the latch at the next release and holds it
// before it runs.
TEST_F(BuffTest, AReleaseLetsRunningThreadsInBeforeAWokenWaiterButServesItAfterTwoLosses) {
    constexpr int BLK = 7;
    Buffer* b = lock_space_buff(SP, BLK, BUF_LATCH_X, 0);
    ASSERT_NE(b, nullptr);
    Gate gate;
    wake_gate = &gate;
    gated_wakes = 0;
    test_buff_after_wake = gate_wakes;
    std::atomic<bool> a_granted{false}, a_release{false};
    TestThd a([&] {
        gated_thread = pthread_self();
        Buffer* got = lock_space_buff(SP, BLK, BUF_LATCH_X, 0);
        a_granted = true;
        while (!a_release) usleep(200);
        unlock_buff(got, 3, false);
    });
    std::vector<int> order;
    std::mutex m;
    std::vector<Latcher*> others;
    struct Cleanup {
        Gate& g;
        std::atomic<bool>& rel;
        ~Cleanup() {
            test_buff_after_wake = nullptr;
            g.open();
            rel = true;
        }
    } cleanup{gate, a_release};
    ASSERT_TRUE(eventually([&] { return waiters_of(b) == 1; }));
    for (int loss = 0; loss < 2; loss++) {
        gate.close();
        if (loss == 0) unlock_buff(b, 3, false);
        else others.back()->release = true;
        gate.wait_for_waiters(1);
        // Woken, not yet running: the latch is free and a newcomer takes it at once.
        others.push_back(new Latcher(BLK, BUF_LATCH_X, &order, &m, loss));
        ASSERT_TRUE(eventually([&] { return others.back()->granted.load(); }));
        gate.open();
        ASSERT_TRUE(eventually([&] { return waiters_of(b) == 1; }));  // back in line
        EXPECT_FALSE(a_granted);
    }
    // The third release hands it over: held for the waiter while it still sleeps.
    gate.close();
    others.back()->release = true;
    gate.wait_for_waiters(1);
    EXPECT_EQ(state_of(b) & BUF_LATCH_MASK, BUF_LATCH_X);
    EXPECT_EQ(ref_of(b), 1);
    others.push_back(new Latcher(BLK, BUF_LATCH_X, &order, &m, 2));
    ASSERT_TRUE(eventually([&] { return waiters_of(b) == 1; }));
    usleep(20000);
    EXPECT_FALSE(others.back()->granted);
    gate.open();
    ASSERT_TRUE(eventually([&] { return a_granted.load(); }));
    EXPECT_EQ(gated_wakes.load(), 3);
    a_release = true;
    ASSERT_TRUE(eventually([&] { return others.back()->granted.load(); }));
    for (auto* l : others) delete l;
}

// A release that wakes a request to try again leaves the latch free while a later one
// still queues: eviction must not take that (clean) buffer, or the queued request would
// sleep on a buffer that is gone.
TEST_F(BuffTest, ABufferWithRequestsStillQueuedIsNotEvictedWhileTheLatchIsFree) {
    constexpr int BLK = 8;
    // Cached and released once, so that the next hit leaves it on its LRU list.
    unlock_buff(lock_space_buff(SP, BLK, BUF_LATCH_S, 0), 3, false);
    Buffer* b = lock_space_buff(SP, BLK, BUF_LATCH_S, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(state_of(b) & (BUF_DIRTY | BUF_ON_LRU), BUF_ON_LRU);
    Gate gate;
    wake_gate = &gate;
    test_buff_after_wake = gate_wakes;
    std::atomic<bool> first_granted{false};
    TestThd first([&] {
        gated_thread = pthread_self();
        Buffer* got = lock_space_buff(SP, BLK, BUF_LATCH_X, 0);
        first_granted = true;
        unlock_buff(got, 3, false);
    });
    struct Cleanup {
        Gate& g;
        ~Cleanup() {
            test_buff_after_wake = nullptr;
            g.open();
        }
    } cleanup{gate};
    ASSERT_TRUE(eventually([&] { return waiters_of(b) == 1; }));
    std::vector<int> order;
    std::mutex m;
    auto* second = new Latcher(BLK, BUF_LATCH_X, &order, &m, 1);
    ASSERT_TRUE(eventually([&] { return waiters_of(b) == 2; }));
    gate.close();
    unlock_buff(b, 3, false);
    gate.wait_for_waiters(1);
    EXPECT_EQ(ref_of(b), 0);
    EXPECT_EQ(waiters_of(b), 1);
    while (test_buff_evict_pass(0) > 0) {}
    EXPECT_EQ(test_buff_cached(SP, BLK), b);
    gate.open();
    ASSERT_TRUE(eventually([&] { return first_granted.load(); }));
    ASSERT_TRUE(eventually([&] { return second->granted.load(); }));
    delete second;
}

TEST_F(BuffTest, SharedLatchesCoexistAndAnExclusiveOneMakesTheBufferDirty) {
    Buffer* a = lock_space_buff(SP, 2, BUF_LATCH_S, 0);
    Buffer* b = lock_space_buff(SP, 2, BUF_LATCH_S, 0);
    ASSERT_EQ(a, b);
    EXPECT_EQ(ref_of(a), 2);
    EXPECT_FALSE(state_of(a) & BUF_DIRTY);
    unlock_buff(b, 3, false);
    // The only holder upgrades at once; the upgrade dirties the buffer.
    EXPECT_EQ(chg_buff_lock(a, BUF_LATCH_X), 0);
    EXPECT_EQ(state_of(a) & (BUF_LATCH_MASK | BUF_DIRTY), BUF_LATCH_X | BUF_DIRTY);
    // Downgrade hands the latch to a queued shared requester at once.
    Latcher* r = nullptr;
    std::vector<int> order;
    std::mutex m;
    r = new Latcher(2, BUF_LATCH_S, &order, &m, 1);
    ASSERT_TRUE(eventually([&] { return waiters_of(a) == 1; }));
    EXPECT_EQ(chg_buff_lock(a, BUF_LATCH_S), 0);
    ASSERT_TRUE(eventually([&] { return r->granted.load(); }));
    EXPECT_EQ(ref_of(a), 2);
    delete r;
    unlock_buff(a, 3, false);
    EXPECT_EQ(ref_of(a), 0);
}

TEST_F(BuffTest, UpgradeWhileOthersShareWaitsBehindAnEarlierExclusiveRequest) {
    Buffer* mine = lock_space_buff(SP, 3, BUF_LATCH_S, 0);
    std::vector<int> order;
    std::mutex m;
    // Another reader holds it too; an exclusive request queues first.
    auto* reader = new Latcher(3, BUF_LATCH_S, &order, &m, 1);
    ASSERT_TRUE(eventually([&] { return reader->granted.load(); }));
    auto* writer = new Latcher(3, BUF_LATCH_X, &order, &m, 2);
    ASSERT_TRUE(eventually([&] { return waiters_of(mine) == 1; }));
    std::atomic<int> ret{-1};
    {
        std::thread up([&] {
            // chg_buff_lock runs on this thread's own latch; the record follows the latch.
            ret = chg_buff_lock(mine, BUF_LATCH_X);
            std::lock_guard<std::mutex> l(m);
            order.push_back(3);
        });
        ASSERT_TRUE(eventually([&] { return waiters_of(mine) == 2; }));
        usleep(10000);
        EXPECT_EQ(ret.load(), -1);
        reader->release = true;  // last other sharer gone: the earlier X goes first
        ASSERT_TRUE(eventually([&] { return writer->granted.load(); }));
        EXPECT_EQ(ret.load(), -1);
        writer->release = true;
        up.join();
    }
    EXPECT_EQ(ret.load(), 1);  // the caller waited and must look again
    EXPECT_EQ(state_of(mine) & BUF_LATCH_MASK, BUF_LATCH_X);
    delete reader;
    delete writer;
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    unlock_buff(mine, 3, false);
    EXPECT_EQ(ref_of(mine), 0);
    // A change of a latch nobody holds is traced, changes nothing and raises the internal
    // error: answering "granted" would let the caller change a page it has not latched.
    OMEx e = catch_ex([&] { chg_buff_lock(mine, BUF_LATCH_X); });
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(e.number, ERR_INTERNAL);
    EXPECT_EQ(state_of(mine) & BUF_LATCH_MASK, 0);
    EXPECT_NE(trace().find("CHGERR"), std::string::npos);
    // A change to the mode already held is traced and is nothing to do.
    Buffer* again = lock_space_buff(SP, 3, BUF_LATCH_S, 0);
    ASSERT_EQ(again, mine);
    EXPECT_EQ(chg_buff_lock(again, BUF_LATCH_S), 0);
    EXPECT_EQ(state_of(again) & BUF_LATCH_MASK, BUF_LATCH_S);
    unlock_buff(again, 3, false);
}

TEST_F(BuffTest, DoubleOrForeignUnlockIsTracedAndReleasesNothing) {
    Buffer* b = lock_space_buff(SP, 4, BUF_LATCH_S, 0);
    std::vector<int> order;
    std::mutex m;
    auto* other = new Latcher(4, BUF_LATCH_S, &order, &m, 1);
    ASSERT_TRUE(eventually([&] { return other->granted.load(); }));
    unlock_buff(b, 3, false);
    EXPECT_EQ(ref_of(b), 1);
    unlock_buff(b, 3, false);  // second release: the other thread's pin stays
    EXPECT_EQ(ref_of(b), 1);
    std::string t = trace();
    EXPECT_NE(t.find("UNLK_BUF_ERR"), std::string::npos) << t;
    EXPECT_NE(t.find("Not owned(space=5 blk=4)"), std::string::npos) << t;
    delete other;
    EXPECT_EQ(ref_of(b), 0);
    unlock_buff(nullptr, 3, false);  // ignored
}

TEST_F(BuffTest, HeldResourceStackRecordsLatchesAndReleasesThemOnError) {
    Thd* thd = _curr_thd;
    int base = thd->held_count;
    Buffer* b[3];
    for (int i = 0; i < 3; i++) b[i] = lock_space_buff(SP, 10 + i, BUF_LATCH_S, 0);
    ASSERT_EQ(thd->held_count, base + 3);
    // Releasing from the middle keeps the order of the others and clears the top slot.
    unlock_buff(b[1], 3, false);
    ASSERT_EQ(thd->held_count, base + 2);
    EXPECT_EQ(thd->held[base].res, b[0]);
    EXPECT_EQ(thd->held[base + 1].res, b[2]);
    EXPECT_EQ(thd->held[base + 1].kind, HELD_BUF_LATCH);
    EXPECT_EQ(thd->held[base + 2].res, nullptr);
    // A latch taken with BUF_NO_HELD is not recorded.
    Buffer* quiet = lock_space_buff(SP, 20, BUF_LATCH_X, BUF_NO_HELD);
    EXPECT_EQ(thd->held_count, base + 2);
    nochk_unlock_buff(quiet, 3);
    // The error path releases what is left.
    thd_release_held();
    EXPECT_EQ(thd->held_count, 0);
    EXPECT_EQ(ref_of(b[0]), 0);
    EXPECT_EQ(ref_of(b[2]), 0);
    // A full stack refuses (ERR_FUNC_STACK_OV at level 7) before anything is latched.
    thd->held_count = THD_MAX_HELD;
    OMEx e = catch_ex([&] { lock_space_buff(SP, 21, BUF_LATCH_X, 0); });
    thd->held_count = 0;
    EXPECT_EQ(e.level, ERR_LVL_SYSEX);
    EXPECT_EQ(e.number, ERR_FUNC_STACK_OV);
    EXPECT_EQ(test_buff_cached(SP, 21), nullptr);
}

TEST_F(BuffTest, FailedReadReturnsNullToEveryWaiterAndLeavesTheBlockUncached) {
    int free_before, x, y, z;
    get_buffer_info(x, free_before, y, z);
    io.read_gate.close();
    io.read_gate_on = true;
    io.read_fail = 1;
    std::atomic<int> nulls{0};
    std::vector<TestThd*> ts;
    int modes[] = {BUF_LATCH_S, BUF_LATCH_S, BUF_LATCH_X, BUF_LATCH_X};
    ts.push_back(new TestThd([&] {
        if (!lock_space_buff(SP, 7, modes[0], 0)) nulls++;
    }));
    io.read_gate.wait_for_waiters(1);
    Buffer* b = test_buff_cached(SP, 7);
    ASSERT_NE(b, nullptr);
    for (int i = 1; i < 4; i++) {
        ts.push_back(new TestThd([&, i] {
            if (!lock_space_buff(SP, 7, modes[i], 0)) nulls++;
        }));
        ASSERT_TRUE(eventually([&] { return waiters_of(b) == i; }));
    }
    io.read_gate.open();
    for (auto* t : ts) delete t;
    EXPECT_EQ(nulls.load(), 4);
    EXPECT_EQ(test_buff_cached(SP, 7), nullptr);
    int free_after;
    get_buffer_info(x, free_after, y, z);
    EXPECT_EQ(free_after, free_before);
    // Once the file reads again the block is there.
    io.read_gate_on = false;
    io.read_fail = 0;
    put_on_disk(SP, 7, 0x5A);
    Buffer* ok = lock_space_buff(SP, 7, BUF_LATCH_S, 0);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(page(ok)[100], 0x5A);
    unlock_buff(ok, 3, false);
}

TEST_F(BuffTest, SharedRequestsQueuedDuringARead) {
    put_on_disk(SP, 8, 0x11);
    io.read_gate.close();
    io.read_gate_on = true;
    std::atomic<int> got{0};
    std::atomic<bool> release{false};
    auto reader = [&] {
        Buffer* b = lock_space_buff(SP, 8, BUF_LATCH_S, 0);
        if (b && page(b)[5] == 0x11) got++;
        while (!release) usleep(200);
        unlock_buff(b, 3, false);
    };
    TestThd* first = new TestThd(reader);
    io.read_gate.wait_for_waiters(1);
    Buffer* b = test_buff_cached(SP, 8);
    TestThd* second = new TestThd(reader);
    ASSERT_TRUE(eventually([&] { return waiters_of(b) == 1; }));
    io.read_gate.open();
    ASSERT_TRUE(eventually([&] { return got == 2; }));  // granted together with the reader
    EXPECT_EQ(ref_of(b), 2);
    EXPECT_EQ(io.reads.load(), 1);
    release = true;
    delete first;
    delete second;
}

TEST_F(BuffTest, NewBlockFlagZeroFillsOnlyAMiss) {
    put_on_disk(SP, 9, 0x77);
    put_on_disk(SP, 30, 0x66);
    Buffer* b = lock_space_buff(SP, 9, BUF_LATCH_S, 0);
    unlock_buff(b, 3, false);
    int reads = io.reads;
    // Cached: latched exclusively, contents kept.
    Buffer* c = lock_space_buff(SP, 9, BUF_LATCH_S, BUF_NEW_BLK);
    EXPECT_EQ(c, b);
    EXPECT_EQ(state_of(c) & BUF_LATCH_MASK, BUF_LATCH_X);
    EXPECT_EQ(page(c)[0], 0x77);
    unlock_buff(c, 3, false);
    // Not cached: not read, all zeros, dirty.
    Buffer* n = lock_space_buff(SP, 30, BUF_LATCH_S, BUF_NEW_BLK);
    EXPECT_EQ(io.reads.load(), reads);
    EXPECT_EQ(page(n)[0], 0);
    EXPECT_EQ(page(n)[g_blk_size - 1], 0);
    EXPECT_TRUE(state_of(n) & BUF_DIRTY);
    unlock_buff(n, 3, false);
    // The cached-only lookup reads nothing.
    EXPECT_EQ(lock_cached_space_buff(SP, 31, BUF_LATCH_S), nullptr);
    EXPECT_EQ(test_buff_cached(SP, 31), nullptr);
    Buffer* k = lock_cached_space_buff(SP, 30, BUF_LATCH_S);
    EXPECT_EQ(k, n);
    unlock_buff(k, 3, false);
    // check_buff_ischg: cached and different only.
    blk_set_change_no(n->block, 42);
    EXPECT_FALSE(check_buff_ischg(SP, 30, 1, 42));
    EXPECT_TRUE(check_buff_ischg(SP, 30, 1, 41));
    EXPECT_FALSE(check_buff_ischg(SP, 31, 1, 41));
}

TEST_F(BuffTest, BackupMarkOnlyForAnExclusiveMarkedRelease) {
    struct Case {
        int mode;
        bool mark;
        bool want;
    } cases[] = {{BUF_LATCH_X, true, true}, {BUF_LATCH_X, false, false}, {BUF_LATCH_S, true, false}};
    int blk = 40;
    for (auto c : cases) {
        Buffer* b = lock_space_buff(SP, blk, c.mode, c.mode == BUF_LATCH_X ? BUF_NEW_BLK : 0);
        unlock_buff(b, 3, c.mark);
        EXPECT_EQ(blk_backup_mark(b->block), c.want) << blk;
        blk++;
    }
}

TEST_F(BuffTest, EvictionTakesTheHighestPriorityNumbersFirstOldestFirst) {
    // One group; sixteen blocks released with priorities 0..3 (interleaved), then one
    // eviction pass from clock 0: at most 10 buffers, at most 31 lists.
    std::vector<std::pair<int, int>> rel;  // (blk, priority) in release order
    for (int i = 0; i < 4; i++)
        for (int p : {0, 3, 1, 2}) rel.push_back({36 + int(rel.size()), p});
    for (auto [blk, p] : rel) {
        Buffer* b = lock_space_buff(SP, blk, BUF_LATCH_S, 0);
        ASSERT_NE(b, nullptr);
        unlock_buff(b, p, false);
    }
    EXPECT_EQ(test_buff_evict_pass(0), 10);
    std::vector<int> gone;
    for (auto [blk, p] : rel)
        if (!test_buff_cached(SP, blk)) gone.push_back(p);
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<int>{1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
    // Of the priority-1 buffers the two released first went.
    EXPECT_FALSE(test_buff_cached(SP, rel[2].first));
    EXPECT_FALSE(test_buff_cached(SP, rel[6].first));
    EXPECT_TRUE(test_buff_cached(SP, rel[10].first));
    EXPECT_TRUE(test_buff_cached(SP, rel[14].first));
    // Priority 0 (31 lists behind the clock) is not reached within one pass.
    EXPECT_EQ(test_buff_evict_pass(0), 6);  // the clock moved on: the rest goes next
}

TEST_F(BuffTest, ReleasePriorityChoosesTheListBehindTheClockAndWrapsAboveTen) {
    BuffGrp* g = &buff_grps[0];
    int clock = g->lru_clock;
    auto list_of = [&](Buffer* x) {
        for (int i = 0; i < BUF_LRU_LISTS; i++)
            for (BLink* l = g->lru_queue[i].next; l != &g->lru_queue[i]; l = l->next)
                if (l == &x->lru_link) return (i - clock + BUF_LRU_LISTS) % BUF_LRU_LISTS;
        return -1;
    };
    struct Case {
        int priority, ahead;
    } cases[] = {{0, 31}, {1, 28}, {2, 25}, {3, 22}, {10, 1}, {11, 30}};
    int blk = 50;
    for (auto c : cases) {
        Buffer* b = lock_space_buff(SP, blk++, BUF_LATCH_S, 0);
        unlock_buff(b, c.priority, false);
        EXPECT_EQ(list_of(b), c.ahead) << c.priority;
    }
}

TEST_F(BuffTest, SharedHitsWithoutTheMutexNeverOverlapAnExclusiveHolder) {
    // Readers take shared latches (mostly without the group mutex), writers exclusive
    // ones, while eviction and write-back run: a reader never sees a writer inside, a
    // writer never sees a reader, and every page a reader sees is whole.
    start_wb(false);
    constexpr int BLOCKS = 12;
    std::atomic<int> readers[BLOCKS], writers[BLOCKS];
    for (int i = 0; i < BLOCKS; i++) readers[i] = writers[i] = 0;
    std::atomic<int> errors{0};
    std::atomic<bool> stop{false};
    std::vector<TestThd*> ts;
    for (int t = 0; t < 6; t++)
        ts.push_back(new TestThd([&, t] {
            uint32_t x = 77u + uint32_t(t);
            while (!stop) {
                x = x * 1103515245u + 12345u;
                int blk = int((x >> 8) % BLOCKS);
                Buffer* b = lock_space_buff(SP, blk, BUF_LATCH_S, 0);
                if (!b) {
                    errors++;
                    continue;
                }
                readers[blk]++;
                if (writers[blk] != 0) errors++;
                uint8_t* p = page(b);
                if (p[100] != p[g_blk_size - 1]) errors++;
                readers[blk]--;
                unlock_buff(b, 3, false);
            }
        }));
    for (int t = 0; t < 2; t++)
        ts.push_back(new TestThd([&, t] {
            uint32_t x = 991u + uint32_t(t);
            for (int i = 0; i < 3000; i++) {
                x = x * 1103515245u + 12345u;
                int blk = int((x >> 8) % BLOCKS);
                Buffer* b = lock_space_buff(SP, blk, BUF_LATCH_X, 0);
                writers[blk]++;
                if (readers[blk] != 0 || writers[blk] != 1) errors++;
                memset(page(b) + 24, uint8_t(i), size_t(g_blk_size - 24));
                writers[blk]--;
                unlock_buff(b, 3, false);
            }
        }));
    TestThd evictor([&] {
        while (!stop) {
            test_buff_evict_pass(0);
            usleep(100);
        }
    });
    for (size_t i = 6; i < ts.size(); i++) delete ts[i];
    stop = true;
    for (int i = 0; i < 6; i++) delete ts[i];
    evictor.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(_curr_thd->held_count, 0);
    // A write the evictor queued holds its own pin until it completes: wait for every
    // write before counting pins, so only a pin a latch holder leaked is left.
    EXPECT_TRUE(flush_all_buffs_ok());
    for (int blk = 0; blk < BLOCKS; blk++) {
        Buffer* b = test_buff_cached(SP, blk);
        if (b) {
            EXPECT_EQ(ref_of(b), 0) << blk;
        }
    }
    EXPECT_GT(test_buff_fast_hits(), 0u);
}

TEST_F(BuffTest, PinsTakenWithoutTheMutexHoldOffExclusiveRequestsAndUpgrades) {
    unlock_buff(lock_space_buff(SP, 60, BUF_LATCH_S, 0), 3, false);  // cached, on its list
    uint64_t fast0 = test_buff_fast_hits();
    Buffer* a = lock_space_buff(SP, 60, BUF_LATCH_S, 0);
    std::atomic<bool> other_release{false}, other_pinned{false};
    TestThd other([&] {
        Buffer* b = lock_space_buff(SP, 60, BUF_LATCH_S, 0);
        other_pinned = b == a;
        while (!other_release) usleep(200);
        unlock_buff(b, 3, false);
    });
    ASSERT_TRUE(eventually([&] { return other_pinned.load(); }));
    EXPECT_EQ(test_buff_fast_hits(), fast0 + 2);  // both shared hits skipped the mutex
    // An exclusive request waits for both pins; the upgrade of one waits behind it.
    std::atomic<bool> x_granted{false};
    TestThd writer([&] {
        Buffer* b = lock_space_buff(SP, 60, BUF_LATCH_X, 0);
        x_granted = true;
        unlock_buff(b, 3, false);
    });
    ASSERT_TRUE(eventually([&] { return waiters_of(a) == 1; }));
    std::atomic<int> up{-1};
    std::thread upgrader([&] { up = chg_buff_lock(a, BUF_LATCH_X); });
    ASSERT_TRUE(eventually([&] { return waiters_of(a) == 2; }));
    usleep(20000);
    EXPECT_FALSE(x_granted);
    other_release = true;
    ASSERT_TRUE(eventually([&] { return x_granted.load(); }));
    upgrader.join();
    EXPECT_EQ(up.load(), 1);
    EXPECT_EQ(state_of(a) & BUF_LATCH_MASK, BUF_LATCH_X);
    other.join();
    writer.join();
    unlock_buff(a, 3, false);
    EXPECT_EQ(ref_of(a), 0);
    // Released with nobody waiting it is open again: the next shared hit skips the mutex.
    uint64_t fast1 = test_buff_fast_hits();
    unlock_buff(lock_space_buff(SP, 60, BUF_LATCH_S, 0), 3, false);
    EXPECT_EQ(test_buff_fast_hits(), fast1 + 1);
}

// Never-used blocks are written once and moved to the free list ahead of a load, only once
// the group has as many in use, never down to its low-water mark, and every block still
// serves one buffer at a time with what was written to it.
struct BuffTouchTest : BuffTest {
    BuffTouchTest() { blocks = 400; }
};

TEST_F(BuffTouchTest, NeverUsedBlocksAreTouchedAheadOnceAGroupUsesAsMany) {
    BuffGrp* g = &buff_grps[0];
    const int want = (512 << 10) / g_blk_size;
    ASSERT_LT(3 * want, blocks - blocks / 10);
    std::vector<Buffer*> used;
    auto take = [&](int n) {
        for (int i = 0; i < n; i++) {
            int blk = int(used.size());
            Buffer* b = lock_space_buff(SP, blk, BUF_LATCH_X, BUF_NEW_BLK);
            ASSERT_NE(b, nullptr);
            memset(page(b), blk & 0xFF, size_t(g_blk_size));
            unlock_buff(b, 3, false);
            used.push_back(b);
        }
    };
    auto ready = [&] { return g->free_num - g->fresh_num; };
    take(want - 1);
    int fresh = g->fresh_num, free_before = g->free_num;
    buff_touch_ahead(g);
    EXPECT_EQ(g->fresh_num, fresh);  // a group that used little: nothing moves
    EXPECT_EQ(ready(), 0);
    take(1);
    buff_touch_ahead(g);
    EXPECT_EQ(g->free_num, free_before - 1);
    EXPECT_EQ(ready(), want);
    EXPECT_EQ(g->fresh_num, fresh - 1 - want);
    buff_touch_ahead(g);  // already as many ready
    EXPECT_EQ(ready(), want);
    take(2 * want);
    buff_touch_ahead(g);
    EXPECT_EQ(ready(), want);
    std::vector<void*> pages;
    for (size_t i = 0; i < used.size(); i++) {
        Buffer* b = lock_space_buff(SP, int(i), BUF_LATCH_S, 0);
        ASSERT_EQ(b, used[i]);
        EXPECT_EQ(page(b)[0], uint8_t(i & 0xFF));
        EXPECT_EQ(page(b)[g_blk_size - 1], uint8_t(i & 0xFF));
        pages.push_back(b->block);
        unlock_buff(b, 3, false);
    }
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(std::adjacent_find(pages.begin(), pages.end()), pages.end());

    // A pool that would fall to its low-water mark keeps its never-used blocks.
    test_buff_destroy();
    used.clear();
    test_buff_build(1, want + want / 2);
    g = &buff_grps[0];
    take(want);
    fresh = g->fresh_num;
    buff_touch_ahead(g);
    EXPECT_EQ(g->fresh_num, fresh);
    EXPECT_EQ(ready(), 0);
}
